#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "support/Value.h"

namespace Tarq {

// A setting's compact JSON text with numbers at full precision: equal exactly for the same setting.
std::string SettingText(const Value& value);
// Whether two values of a setting are the same setting: their texts are equal.
bool SameSetting(const Value& a, const Value& b);

// How the service took one of the application's saves.
enum class SaveOutcome {
  kAccepted,    // taken
  kRefused,     // refused in time, or never sent: the service's word stays as it was
  kUnanswered,  // no answer in time: the service may have taken it
};

// How the service's word on a key meets an edit of the application's that is not saved yet.
enum class EditsStand {
  kNever,           // the service's own word: it replaces the edit
  kWhereUnchanged,  // an answer to a read: the edit stands where the service still holds what the
                    // application knew of the key when it made the edit (UnsavedEdits::Stands)
  kAlways,          // a save of the application's coming back: an edit made since stands
};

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
//     is laid over the settings held, and leaves alone a key the application set and has not saved
//     yet where it still holds what the application knew of the key (UnsavedEdits::Stands: the
//     service did not change it meanwhile), while the saves that went out after the read went out
//     are laid over it: the service holds them, or something newer that it announces after them;
//   - a change the event ring lost before it was taken in may be missing from the settings held:
//     a read is owed, unless one went out after the change arrived (its answer has it), or one is
//     on its way (it tells: its answer, or its failing to come in time, owes the read when the
//     change arrived after the read went out);
//   - a save is word on its keys once the service took it, or may have (no answer in time); a
//     refused one changes nothing of the service's word;
//   - a service may announce each save it takes: a change of a key that repeats the value of a save
//     of the application's that went out before it arrived and was not refused is that save coming
//     back, once per save. It leaves the value of a newer save of the key alone, and an edit the
//     application made since stands against it (UnsavedEdits); a change that repeats no save is the
//     service's own word and replaces the edit. A service announces in order, so such a change also
//     ends the wait for the saves of its key that were accepted before it arrived: a later change
//     back to one of their values is the service's own word too.
// A plain value with no lock: its owner guards it, and forgets it when the connection ends.
class SettingsReads {
public:
  using Values = std::map<std::string, Value>;
  // How many saves of one key are remembered for the service announcing them: more are out only
  // against a service that never does, and the oldest gives way.
  static constexpr std::size_t kSavesKept = 8;

  // What an answer does.
  struct Answer {
    std::optional<Values> apply;  // the settings to store, the answer with changes laid over it
    // Laid over settings already loaded, the answer leaves alone an unsaved edit where it still
    // holds what the application knew of the key; the first answer replaces every edit.
    EditsStand edits = EditsStand::kNever;
    bool readAgain = false;  // a change after its read went out was lost
  };

  // What a change does: the values to store, the service's own word and the application's saves
  // coming back (against which an unsaved edit made since stands).
  struct Word {
    Values service;
    Values echoed;
    bool empty() const { return service.empty() && echoed.empty(); }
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
  // come), apart from the saves it repeats.
  Word Changed(uint64_t told, const Values& changed);
  // The application's save of `saved` is about to go out, at a stamp later than `from` (the
  // session's clock now): a change that arrives from then on may be the service announcing it.
  // Returns the save's serial, for Saved.
  uint64_t Saving(uint64_t from, const Values& saved);
  // The save `serial` of `saved` went out at `sent` (0: it did not) and ended with `outcome`, told
  // by `answered` (the session's clock as it ended). Taken, or maybe taken, it is the application's
  // word on those keys as of `sent`, so an answer to a read sent before it gets these values on
  // top, and a change that arrived before it is not applied; its older saves' announcements, which
  // came before its answer, are no longer waited for. Returns the values of the keys whose newest
  // word it is: a change older than it may have been applied while it was on its way, and they are
  // to be stored again. Refused, it changes nothing.
  Values Saved(uint64_t serial, uint64_t sent, SaveOutcome outcome, uint64_t answered, const Values& saved);
  // A change that arrived at `told` was lost before it was taken in. True when the settings held
  // may lack it and no read went out since, so that they are to be read again; a read on its way
  // that went out before it tells with its answer (readAgain), and so does the first answer.
  bool Lost(uint64_t told);

  bool loaded() const { return loadedBy_ != 0; }
  // Forgets the connection's word (its end, a stop); saves still on their way stay unknown.
  void Reset() {
    const uint64_t saves = saves_;
    *this = SettingsReads();
    saves_ = saves;
  }

private:
  struct Change {
    uint64_t told = 0;
    Value value;
  };
  // A save of one key, until the service announces it. Requests go out one at a time, so the saves
  // that ended are in the order of their `sent` stamps; of a save still on its way (its requester
  // has not told how it ended) nothing is known of its order: threads race to the request, and to
  // tell how their saves ended.
  struct Save {
    uint64_t serial = 0;
    uint64_t after = 0;     // its announcement arrives later than this: when it went out, once known
    uint64_t until = 0;     // ... and not later than this; 0: no bound yet
    uint64_t accepted = 0;  // when its acceptance was told; 0: not accepted (yet)
    bool onItsWay = true;
    std::string text;  // the value's SettingText
    // Whether it is known to have gone out before `other`.
    bool Before(const Save& other) const { return !onItsWay && !other.onItsWay && after < other.after; }
  };
  std::map<std::string, std::deque<Save>> unannounced_;
  uint64_t saves_ = 0;  // the serial of the newest save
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

// The keys the application set and has not saved yet, and for each what the service may hold of
// it as far as the application knows: the value config() held when the application began editing
// it, and the values of the application's saves of the key that went out since and were not
// refused. A plain value with no lock: its owner guards it.
class UnsavedEdits {
public:
  using Values = SettingsReads::Values;
  // How many values of saves are kept per key: more are out only against a service that never
  // answers, and the oldest gives way.
  static constexpr std::size_t kSavesKept = 8;

  // What a save carried: its serial, and the newest edit of each edited key it sent.
  struct Sending {
    uint64_t save = 0;
    std::map<std::string, uint64_t> edits;
  };

  // The application set `key`; `held` is what config() held of it before (null: nothing).
  void Edited(const std::string& key, const Value& held);
  // A save of `sent` goes out.
  Sending Saving(const Values& sent);
  // The save ended. Taken, the edits it carried are saved, and where a key was set again meanwhile
  // the service holds the save's value (or a newer save's); refused, its values are not the
  // service's; unanswered, they may be.
  void Saved(const Sending& save, SaveOutcome outcome);
  // Whether the application's edit of `key` stands against the service's `value`, as `stand` says
  // (kWhereUnchanged: the service still holds what the application knew of the key). False
  // without an edit.
  bool Stands(const std::string& key, const Value& value, EditsStand stand) const;
  bool Has(const std::string& key) const { return edits_.count(key) != 0; }
  // The service's word replaced the edit of `key`.
  void Replaced(const std::string& key) { edits_.erase(key); }
  void Clear() { edits_.clear(); }

private:
  struct Edit {
    uint64_t serial = 0;  // the newest edit's
    // What config() held at the first edit, unless a save taken since outdated it, and the serial
    // of the newest save sent before that edit.
    std::optional<Value> base;
    uint64_t baseAfter = 0;
    std::deque<std::pair<uint64_t, Value>> saved;  // (serial, value) of each save sent since
  };
  std::map<std::string, Edit> edits_;
  uint64_t serial_ = 0;  // of the newest edit
  uint64_t saves_ = 0;   // of the newest save
};

}  // namespace Tarq
