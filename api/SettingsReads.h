#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "support/Value.h"

namespace Tarq {

// What the service's word on its settings does to the settings a connection holds: the answers to
// reads of every setting, the changes the service announces and the application's own saves, each
// stamped on the session's clock (NewestWord): a read and a save when their request went out, a
// change when it arrived. Changes keep coming while a slow service answers a read, so no answer
// waits for a quiet moment to count:
//   - the first answer loads the settings, however much changed since its read went out, and the
//     changes that arrived after that go on top of it (a change that arrived before it is in the
//     answer, or something newer is);
//   - once loaded, a change is applied as it is taken in, unless it arrived before the read that
//     loaded them went out, or before a save of its key went out;
//   - an answer to a read older than the one that loaded them changes nothing; one to a newer read
//     is laid over the settings held, and leaves alone every key the application set and has not
//     saved yet (its holder keeps those), while the saves that went out after the read went out
//     are laid over it: the service holds them, or something newer that it announces after them;
//   - a change the event ring lost before it was taken in may be missing from the settings held:
//     a read is owed, unless one went out after the change arrived (its answer has it), or one is
//     on its way (it tells: its answer, or its failing to come in time, owes the read when the
//     change arrived after the read went out).
// A plain value with no lock: its owner guards it, and forgets it when the connection ends.
class SettingsReads {
public:
  using Values = std::map<std::string, Value>;

  // What an answer does.
  struct Answer {
    std::optional<Values> apply;  // the settings to store, the answer with changes laid over it
    // The settings were loaded before: the keys the application set and has not saved yet stand.
    bool keepUnsaved = false;
    bool readAgain = false;  // a change after its read went out was lost
  };

  // A read is about to go out: until Sent, a lost change owes no read, since the read's answer tells
  // whether it lacks the change.
  void Sending();
  // The read announced by Sending went out at `sent` (on the current connection; 0: it did not go
  // out), and was `answered` in time or not. True when a read is owed now for a change lost
  // meanwhile: the read did not go out, or its answer did not come in time and will lack the
  // change (which arrived after the read went out) if it comes at all.
  bool Sent(uint64_t sent, bool answered);
  // The answer to the read sent at `sent` (on the current connection).
  Answer Answered(uint64_t sent, Values answer);
  // A change that arrived at `told` is taken in; returns the values to store now: those of its keys
  // whose newest word it is (none before the settings are loaded: they are kept for the answer to
  // come).
  Values Changed(uint64_t told, const Values& changed);
  // The application's save of `saved` went out at `sent`: as of then it is the application's word
  // on those keys (accepted, or to be sent again), so an answer to a read sent before it gets these
  // values on top, and a change that arrived before it is not applied. Returns the values of the
  // keys whose newest word it is: a change older than it may have been applied while it was on its
  // way, and they are to be stored again.
  Values Saved(uint64_t sent, const Values& saved);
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
  // The newest word on each key, a change the service announced or a save of the application's:
  // one entry per key.
  std::map<std::string, Change> changes_;
  // Keeps `value` as the word on `key` at `told` unless newer word on the key is kept; true when kept.
  bool Note(const std::string& key, uint64_t told, const Value& value);
  uint64_t loadedBy_ = 0;    // the stamp of the read whose answer counted last; 0: not loaded
  uint64_t lost_ = 0;        // the stamp of the newest change lost
  uint64_t newestRead_ = 0;  // the stamp of the newest read sent
  int reading_ = 0;          // reads announced by Sending and not yet Sent
};

}  // namespace Tarq
