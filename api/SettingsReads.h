#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "support/Value.h"

namespace Tarq {

// What the service's word on its settings does to the settings a connection holds: the answers to
// reads of every setting, and the changes the service announces, each stamped on the session's
// clock (NewestWord): a read when its request went out, a change when it arrived. Changes keep
// coming while a slow service answers a read, so no answer waits for a quiet moment to count:
//   - the first answer loads the settings, however much changed since its read went out, and the
//     changes that arrived after that go on top of it (a change that arrived before it is in the
//     answer, or something newer is);
//   - once loaded, a change is applied as it is taken in, unless it arrived before the read that
//     loaded them went out;
//   - an answer to a read older than the one that loaded them changes nothing;
//   - a change the event ring lost before it was taken in may be missing from the settings held:
//     a read is owed, unless one went out after the change arrived (its answer has it).
// A plain value with no lock: its owner guards it, and forgets it when the connection ends.
class SettingsReads {
public:
  using Values = std::map<std::string, Value>;

  // What an answer does.
  struct Answer {
    std::optional<Values> apply;  // the settings to store, the answer with changes laid over it
    bool readAgain = false;       // a change after its read went out was lost
  };

  // A read went out at `sent` (on the current connection).
  void Sent(uint64_t sent);
  // The answer to the read sent at `sent` (on the current connection).
  Answer Answered(uint64_t sent, Values answer);
  // A change that arrived at `told` is taken in; returns the values to store now (none before the
  // settings are loaded: they are kept for the answer to come).
  Values Changed(uint64_t told, const Values& changed);
  // A change that arrived at `told` was lost before it was taken in. True when the settings held
  // may lack it and no read went out since, so that they are to be read again; a read on its way
  // that went out before it tells with its answer (readAgain), and so does the first answer.
  bool Lost(uint64_t told);

  bool loaded() const { return loadedBy_ != 0; }
  // Forgets the connection's word (its end, a stop).
  void Reset() { *this = SettingsReads(); }

private:
  struct Change {
    uint64_t told = 0;
    Value value;
  };
  // The newest change of each key the service named: one entry per key.
  std::map<std::string, Change> changes_;
  uint64_t loadedBy_ = 0;    // the stamp of the read whose answer counted last; 0: not loaded
  uint64_t lost_ = 0;        // the stamp of the newest change lost
  uint64_t newestRead_ = 0;  // the stamp of the newest read sent
};

}  // namespace Tarq
