#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/SettingsReads.h"
#include "injectory/Mutex.h"
#include "support/Value.h"

namespace Tarq {

class LinkOperations;

// Back end of a Config: a plain in-memory store of settings. It keeps nothing outside memory
// and has no lock; one store must not be used from two threads at once.
class ConfigHandler {
public:
  ConfigHandler() = default;
  ConfigHandler(const ConfigHandler&) = default;
  ConfigHandler& operator=(const ConfigHandler&) = default;
  virtual ~ConfigHandler() = default;

  virtual bool Load();
  virtual bool Save();
  // Replaces every setting with a copy of the given ones.
  virtual void Assign(const std::map<std::string, Value>& values);
  virtual void Clear();
  // A copy of the key's value, or a null Value when the key is absent.
  virtual Value GetValue(const std::string& key);
  // Stores the value (a null Value erases the key). True when something changed; storing a
  // value whose JSON text equals the stored one's changes nothing.
  virtual bool SetValue(const std::string& key, const Value& value);
  // Every key; the reference stays good until the next change of the key set.
  virtual const std::set<std::string>& Keys();

protected:
  // The store's rule for SetValue on values_, without the Load() that callers make first.
  bool StoreValue(const std::string& key, const Value& value);

  std::map<std::string, Value> values_;
  std::set<std::string> keyCache_;
};

// The link's configuration back end: mirrors the service's settings, keeps client-side defaults
// for the gesture settings, collects the keys that changed and sends them on Save().
//
// Lock order: the link's own mutexes before mutex_; mutex_ is the innermost lock and is never
// held while the link is called to send (SaveLocked releases it for the request) nor while a save
// or a push waits for another's request to end. The public
// members take mutex_ once; what they share runs as ...Locked functions, so the mutex is a plain
// one. The base's values_ and keyCache_ are read and written under mutex_ too, though the base
// cannot say so.
class ConfigMessageHandler final : public ConfigHandler {
public:
  ConfigMessageHandler() = default;
  ConfigMessageHandler(const ConfigMessageHandler&) = delete;
  ConfigMessageHandler& operator=(const ConfigMessageHandler&) = delete;

  // The link that owns this handler; set once while the link constructs itself.
  void SetLink(LinkOperations* link);

  // While the service's settings have not been read, forgets the changed keys. Returns whether
  // they have been read.
  bool Load() override;
  // Sends the changed keys through the link and, on focus, pushes the application's gesture values
  // (with the defaults that differ) or else the gesture values the service is owed. True only when
  // every value set before the call is at the service: the keys and gesture values the application
  // set, those another save's request on its way carries (waited for), and, on focus, the values
  // owed; false before the service's settings were read, without a link, or when a send failed, and
  // the unsent keys and values are then kept for the next Save. A push on its way hides none of them.
  bool Save() override;
  // A key with a client-side default is answered from the application's pending value or the
  // default, never from what the service reported.
  Value GetValue(const std::string& key) override;
  bool SetValue(const std::string& key, const Value& value) override;

  // A null Value removes the key's default. Always true.
  bool SetDefault(const std::string& key, const Value& value);
  // Stores every default that differs from the service's value and sends those keys, with the
  // gesture values owed to the service (saved without the focus, or whose push failed); a failed
  // push is not retried by itself. The keys and
  // pending values the application set stay where they are, for its own save.
  void PushDefaults();

  // Whether the service's full settings have been read; the link sets it after reading them and
  // clears it when the connection ends or the link stops.
  bool IsLoaded();
  void SetLoaded(bool loaded);
  // Stores settings reported by the service, in key order; keys with a default are stored too
  // (and a value that differs enters the changed keys), but reads still give the default. A key
  // the application set and has not saved yet keeps the application's value as `edits` says:
  // never against the service's own word (a change it announced, the settings' first answer), where
  // the service still holds what the application knew of the key against an answer to a read laid
  // over loaded settings, always against the application's own save coming back.
  void ApplyServiceSettings(const std::map<std::string, Value>& settings, EditsStand edits = EditsStand::kNever);

private:
  // A request of a save's on its way, with the values of the application's it carries. A save
  // that leaves some of the values set before it to that request (another save took them out
  // first) is true only once it was taken.
  struct Carried {
    std::map<std::string, Value> values;
    bool ended = false;
    bool taken = false;
  };
  using CarriedList = std::vector<std::shared_ptr<Carried>>;
  // A gesture value a push stored, or a save made without the focus kept for the next push, that
  // the service has not been seen to take.
  struct Unconfirmed {
    Value value;
    // Owed to the service: saved without the focus, or a push of it was refused or not answered in
    // time. It stays so while the value is pushed again, until a push of it is taken.
    bool owed = false;
    // A push carried it: the service's own later word on the key stands against it until the focus
    // comes back, as against any default. One saved without the focus waits for that push.
    bool pushed = true;
  };

  bool LoadLocked() TARQ_REQUIRES(mutex_);
  // These release mutex_ while the link sends (and while a push waits for the one on its way, or a
  // save for other saves' requests), and hold it again on return.
  bool SaveLocked(MutexLock& lock) TARQ_REQUIRES(mutex_);
  SaveOutcome SendLocked(const std::map<std::string, Value>& settings) TARQ_REQUIRES(mutex_);
  // Pushes the defaults that differ, and those owed. `own`, the application's gesture values a save
  // of its own made defaults, make it a save's push: true when those and the values owed that it
  // sends are at the service (sent and accepted, or held there already). A save's push with no
  // values of its own sends only the values owed.
  bool PushDefaultsLocked(MutexLock& lock, const std::map<std::string, Value>* own) TARQ_REQUIRES(mutex_);
  bool SetValueLocked(const std::string& key, const Value& value) TARQ_REQUIRES(mutex_);
  // Whether a gesture value is owed to the service.
  bool OwedLocked() const TARQ_REQUIRES(mutex_);
  // What config() shows of a key that a save sends: the default for a gesture setting, else the
  // stored value (null when absent).
  Value ShownLocked(const std::string& key) const TARQ_REQUIRES(mutex_);
  // Adds to `waits` every request on its way that carries one of `values` (key and value alike).
  void CarrierOfLocked(const std::map<std::string, Value>& values, CarriedList& waits) const TARQ_REQUIRES(mutex_);
  std::shared_ptr<Carried> CarryLocked(std::map<std::string, Value> values) TARQ_REQUIRES(mutex_);
  void EndLocked(const std::shared_ptr<Carried>& carried, bool taken) TARQ_REQUIRES(mutex_);

  Mutex mutex_;
  LinkOperations* link_ TARQ_GUARDED_BY(mutex_) = nullptr;
  std::set<std::string> changedKeys_ TARQ_GUARDED_BY(mutex_);
  // The keys the application set and has not saved yet (not sent, or in a save not answered yet),
  // with what the service may hold of each: a save clears only the edits it sent, whatever other
  // saves did to the changed keys while it was on its way.
  UnsavedEdits edits_ TARQ_GUARDED_BY(mutex_);
  std::map<std::string, Value> defaults_ TARQ_GUARDED_BY(mutex_);
  std::map<std::string, Value> pendingDefaults_ TARQ_GUARDED_BY(mutex_);
  // Until the service is seen to take the value (a push of it accepted, or its word on the key
  // holding it) or, once a push carried it, tells its own word on the key with another value; across
  // connections. One owed is sent by the next save made with the focus, or else by the next push.
  std::map<std::string, Unconfirmed> unconfirmed_ TARQ_GUARDED_BY(mutex_);
  // The requests of saves on their way.
  CarriedList carrying_ TARQ_GUARDED_BY(mutex_);
  // Pushes go one at a time, in the order they came: each takes the next turn and waits for it.
  uint64_t pushTurns_ TARQ_GUARDED_BY(mutex_) = 0;
  uint64_t pushTurn_ TARQ_GUARDED_BY(mutex_) = 0;
  // Told whenever a push or a save's request ends.
  std::condition_variable requestEnded_;
  bool applyingServiceSettings_ TARQ_GUARDED_BY(mutex_) = false;
  // How the settings being applied meet the application's edits: what kind of word they are.
  EditsStand applyingStand_ TARQ_GUARDED_BY(mutex_) = EditsStand::kNever;
  bool loaded_ TARQ_GUARDED_BY(mutex_) = false;
};

}  // namespace Tarq
