#include "api/ConfigHandler.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "api/LinkOperations.h"

namespace Tarq {

// ---------------------------------------------------------------------------------------------
// The private store

bool ConfigHandler::Load() { return true; }

bool ConfigHandler::Save() { return true; }

void ConfigHandler::Assign(const std::map<std::string, Value>& values) {
  Clear();
  values_ = values;
}

void ConfigHandler::Clear() {
  keyCache_.clear();
  values_.clear();
}

Value ConfigHandler::GetValue(const std::string& key) {
  Load();
  auto it = values_.find(key);
  return it == values_.end() ? Value(nullptr) : it->second;
}

bool ConfigHandler::SetValue(const std::string& key, const Value& value) {
  Load();
  return StoreValue(key, value);
}

const std::set<std::string>& ConfigHandler::Keys() {
  if (keyCache_.empty()) {
    for (const auto& entry : values_)
      keyCache_.insert(entry.first);
  }
  return keyCache_;
}

bool ConfigHandler::StoreValue(const std::string& key, const Value& value) {
  auto it = values_.find(key);
  if (value.IsNull()) {
    if (it == values_.end())
      return false;
    keyCache_.clear();
    values_.erase(it);
    return true;
  }
  if (it == values_.end()) {
    keyCache_.clear();
    values_.emplace(key, value);
    return true;
  }
  if (SameSetting(it->second, value))
    return false;
  it->second = value;
  return true;
}

// ---------------------------------------------------------------------------------------------
// The link's back end

void ConfigMessageHandler::SetLink(LinkOperations* link) {
  MutexLock lock(mutex_);
  link_ = link;
}

bool ConfigMessageHandler::Load() {
  MutexLock lock(mutex_);
  return LoadLocked();
}

bool ConfigMessageHandler::LoadLocked() {
  if (!loaded_) {
    changedKeys_.clear();
    edits_.Clear();
  }
  return loaded_;
}

bool ConfigMessageHandler::IsLoaded() {
  MutexLock lock(mutex_);
  return loaded_;
}

void ConfigMessageHandler::SetLoaded(bool loaded) {
  MutexLock lock(mutex_);
  loaded_ = loaded;
}

Value ConfigMessageHandler::GetValue(const std::string& key) {
  MutexLock lock(mutex_);
  if (auto it = pendingDefaults_.find(key); it != pendingDefaults_.end())
    return it->second;
  if (auto it = defaults_.find(key); it != defaults_.end())
    return it->second;
  LoadLocked();
  auto it = values_.find(key);
  return it == values_.end() ? Value(nullptr) : it->second;
}

bool ConfigMessageHandler::SetValue(const std::string& key, const Value& value) {
  MutexLock lock(mutex_);
  return SetValueLocked(key, value);
}

bool ConfigMessageHandler::SetValueLocked(const std::string& key, const Value& value) {
  if (!applyingServiceSettings_ && defaults_.count(key) != 0) {
    pendingDefaults_.insert_or_assign(key, value);
    return true;
  }
  LoadLocked();
  if (applyingServiceSettings_) {
    edits_.Replaced(key);  // the service's word is newer than the application's
    // An answer to a read laid over the settings held tells nothing of a push: it holds what the
    // service held before one that failed, or the library's own guess of one not answered in time.
    // Other word holding the value shows it taken; the service's own word on the key with another
    // value (a change it announced, another connection's first answer) replaces a pushed value until
    // the focus comes back, as it replaces any default.
    if (auto it = unconfirmed_.find(key); it != unconfirmed_.end() && applyingStand_ != EditsStand::kWhereUnchanged) {
      if (SameSetting(it->second.value, value) || (applyingStand_ == EditsStand::kNever && it->second.pushed))
        unconfirmed_.erase(it);
    }
    if (!StoreValue(key, value))
      return false;
  } else {
    const auto held = values_.find(key);
    const Value before = held == values_.end() ? Value(nullptr) : held->second;
    if (!StoreValue(key, value))
      return false;
    edits_.Edited(key, before);
  }
  changedKeys_.insert(key);
  return true;
}

bool ConfigMessageHandler::SetDefault(const std::string& key, const Value& value) {
  MutexLock lock(mutex_);
  if (value.IsNull()) {
    defaults_.erase(key);
  } else {
    defaults_.insert_or_assign(key, value);
  }
  return true;
}

void ConfigMessageHandler::ApplyServiceSettings(const std::map<std::string, Value>& settings, EditsStand edits) {
  MutexLock lock(mutex_);
  applyingServiceSettings_ = true;
  applyingStand_ = edits;
  try {
    for (const auto& [key, value] : settings) {
      if (!edits_.Stands(key, value, edits))
        SetValueLocked(key, value);
    }
  } catch (...) {
    applyingServiceSettings_ = false;
    throw;
  }
  applyingServiceSettings_ = false;
}

bool ConfigMessageHandler::Save() {
  MutexLock lock(mutex_);
  return SaveLocked(lock);
}

Value ConfigMessageHandler::ShownLocked(const std::string& key) const {
  if (auto it = defaults_.find(key); it != defaults_.end())
    return it->second;
  auto it = values_.find(key);
  return it == values_.end() ? Value(nullptr) : it->second;
}

bool ConfigMessageHandler::OwedLocked() const {
  for (const auto& entry : unconfirmed_) {
    if (entry.second.owed)
      return true;
  }
  return false;
}

void ConfigMessageHandler::CarrierOfLocked(const std::map<std::string, Value>& values, CarriedList& waits) const {
  for (const std::shared_ptr<Carried>& carried : carrying_) {
    if (std::find(waits.begin(), waits.end(), carried) != waits.end())
      continue;
    for (const auto& [key, value] : carried->values) {
      if (auto it = values.find(key); it != values.end() && SameSetting(it->second, value)) {
        waits.push_back(carried);
        break;
      }
    }
  }
}

std::shared_ptr<ConfigMessageHandler::Carried> ConfigMessageHandler::CarryLocked(std::map<std::string, Value> values) {
  auto carried = std::make_shared<Carried>();
  carried->values = std::move(values);
  carrying_.push_back(carried);
  return carried;
}

void ConfigMessageHandler::EndLocked(const std::shared_ptr<Carried>& carried, bool taken) {
  if (!carried || carried->ended)
    return;
  carried->ended = true;
  carried->taken = taken;
  carrying_.erase(std::remove(carrying_.begin(), carrying_.end(), carried), carrying_.end());
  requestEnded_.notify_all();
}

bool ConfigMessageHandler::SaveLocked(MutexLock& lock) {
  if (!loaded_ || link_ == nullptr)
    return false;

  // The values set before this call that another save's request on its way carries: what config()
  // shows of keys this save does not send itself. This save is true only once they were taken.
  CarriedList others;
  {
    std::map<std::string, Value> leftToOthers;
    for (const std::shared_ptr<Carried>& carried : carrying_) {
      for (const auto& entry : carried->values) {
        // This save sends a gesture value only from the application's pending ones, and a key of
        // the service's own from the changed keys.
        const std::string& key = entry.first;
        const bool sendsIt =
            defaults_.count(key) != 0 ? pendingDefaults_.count(key) != 0 : changedKeys_.count(key) != 0;
        if (!sendsIt)
          leftToOthers.insert_or_assign(key, ShownLocked(key));
      }
    }
    CarrierOfLocked(leftToOthers, others);
  }
  bool saved = true;
  std::map<std::string, Value> set;  // the application's gesture values this save takes
  for (auto& [key, value] : pendingDefaults_) {
    auto it = defaults_.find(key);
    if (it == defaults_.end())
      continue;
    it->second = value;
    set.emplace(key, std::move(value));
  }
  pendingDefaults_.clear();
  if ((!set.empty() || OwedLocked()) && link_->HasFocus()) {
    // The keys this save is to send; another save may take them out while this one pushes.
    std::map<std::string, Value> mine;
    for (const std::string& key : changedKeys_) {
      if (auto it = values_.find(key); it != values_.end() && defaults_.count(key) == 0)
        mine.emplace(key, it->second);
    }
    if (!PushDefaultsLocked(lock, &set)) {
      // Not known to be at the service: pending again for the next save, unless another save took
      // a newer value meanwhile or one was set anew.
      saved = false;
      for (auto& [key, value] : set) {
        if (auto it = defaults_.find(key); it != defaults_.end() && SameSetting(it->second, value))
          pendingDefaults_.emplace(key, std::move(value));
      }
    }
    for (auto it = mine.begin(); it != mine.end();)
      it = changedKeys_.count(it->first) != 0 ? mine.erase(it) : std::next(it);
    CarrierOfLocked(mine, others);
  } else {
    // Kept for the push when the focus comes back, and owed until the service takes them: a save
    // made with the focus before that push was taken sends them, or waits for it.
    for (auto& [key, value] : set)
      unconfirmed_.insert_or_assign(key, Unconfirmed{std::move(value), true, false});
  }

  if (!changedKeys_.empty()) {
    std::map<std::string, Value> settings;
    for (const std::string& key : changedKeys_) {
      // A key with a default entered the changed keys only as the service's own word, which it
      // holds: sent back, it could reach the service after a push of the default and undo it.
      if (defaults_.count(key) != 0)
        continue;
      if (auto it = values_.find(key); it != values_.end())
        settings.emplace(key, it->second);
    }
    std::set<std::string> sending = std::move(changedKeys_);
    changedKeys_.clear();
    // Carried while on its way: a save that finds its keys taken out waits for this request. Only
    // read from here on, so the link reads it too without the lock.
    std::shared_ptr<Carried> carried = settings.empty() ? nullptr : CarryLocked(std::move(settings));
    SaveOutcome outcome = SaveOutcome::kRefused;
    try {
      outcome = SendLocked(carried ? carried->values : settings);
    } catch (...) {
      EndLocked(carried, false);
      changedKeys_.insert(sending.begin(), sending.end());
      throw;
    }
    EndLocked(carried, outcome == SaveOutcome::kAccepted);
    if (outcome != SaveOutcome::kAccepted) {
      changedKeys_.insert(sending.begin(), sending.end());
      return false;
    }
  }
  if (!saved)
    return false;
  // Each such request ends within the request's wait; a refused or unanswered one leaves its values
  // for the next save.
  lock.Wait(requestEnded_, [&]() TARQ_REQUIRES(mutex_) {
    return std::all_of(others.begin(), others.end(), [](const auto& carried) { return carried->ended; });
  });
  return std::all_of(others.begin(), others.end(), [](const auto& carried) { return carried->taken; });
}

SaveOutcome ConfigMessageHandler::SendLocked(const std::map<std::string, Value>& settings) {
  const UnsavedEdits::Sending sentEdits = edits_.Saving(settings);
  LinkOperations* link = link_;
  // The request may wait up to a second for the service: nobody waits on this handler meanwhile,
  // whichever member led here (a push inside a save).
  SaveOutcome outcome = SaveOutcome::kRefused;
  mutex_.unlock();
  try {
    outcome = link->SendConfigSettings(settings);
  } catch (...) {
    mutex_.lock();
    throw;
  }
  mutex_.lock();
  // Saved, unless set again while the save was on its way.
  edits_.Saved(sentEdits, outcome);
  return outcome;
}

void ConfigMessageHandler::PushDefaults() {
  MutexLock lock(mutex_);
  PushDefaultsLocked(lock, nullptr);
}

bool ConfigMessageHandler::PushDefaultsLocked(MutexLock& lock, const std::map<std::string, Value>* own) {
  // A save made while this push waits for its turn leaves the application's values to it.
  std::shared_ptr<Carried> carried = own != nullptr && !own->empty() ? CarryLocked(*own) : nullptr;
  // One push at a time, in the order they came, each sent after the one before ended: pushes of one
  // key that overtook each other on their way to the request would leave the service with the older
  // value. Whatever way this ends, the next push gets its turn and the save waiting for these
  // values is told.
  struct Turn {
    ConfigMessageHandler& handler;
    std::shared_ptr<Carried>& carried;
    bool taken = false;
    ~Turn() TARQ_NO_THREAD_SAFETY_ANALYSIS {  // runs under mutex_, held by the caller's lock
      ++handler.pushTurn_;
      handler.EndLocked(carried, taken);
      handler.requestEnded_.notify_all();
    }
  };
  const uint64_t turn = pushTurns_++;
  lock.Wait(requestEnded_, [&]() TARQ_REQUIRES(mutex_) { return pushTurn_ == turn; });
  Turn ending{*this, carried};
  if (!loaded_ || link_ == nullptr)
    return false;
  // The push sends its own keys: the keys and gesture values the application set stay where they
  // are, for a save of its own made while the push is on its way. On this push's turn, every value
  // left unconfirmed is owed (an earlier push of it failed, or it was saved without the focus): it
  // is sent. A save with no gesture value of its own sends only those: the defaults that differ
  // go when the focus comes back, not over another application's word at any save.
  const bool owedOnly = own != nullptr && own->empty();
  std::map<std::string, Value> pushing;
  bool carriesOwn = false;
  for (const auto& [key, value] : defaults_) {
    auto unconfirmed = unconfirmed_.find(key);
    const bool owed = unconfirmed != unconfirmed_.end();
    if (values_.count(key) == 0) {
      // A key the service does not report is not pushed: the value stays the application's own.
      if (owed)
        unconfirmed_.erase(unconfirmed);
      continue;
    }
    if (owedOnly && !owed)
      continue;
    if (!StoreValue(key, value) && !owed)
      continue;
    pushing.emplace(key, value);
    if (owed) {
      unconfirmed->second.value = value;
      unconfirmed->second.pushed = true;
    } else {
      unconfirmed_.emplace(key, Unconfirmed{value, false, true});
    }
    // A save's push answers for the application's values and for the values owed.
    carriesOwn = carriesOwn || (own != nullptr && (owed || own->count(key) != 0));
  }
  if (pushing.empty()) {
    ending.taken = true;
    return true;
  }
  const auto ended = [&](SaveOutcome outcome) TARQ_REQUIRES(mutex_) {
    for (const auto& [key, value] : pushing) {
      auto it = unconfirmed_.find(key);
      if (it == unconfirmed_.end() || !SameSetting(it->second.value, value))
        continue;  // the service's word held the pushed value meanwhile
      if (outcome == SaveOutcome::kAccepted)
        unconfirmed_.erase(it);
      else
        it->second.owed = true;
    }
  };
  SaveOutcome outcome = SaveOutcome::kRefused;
  try {
    outcome = SendLocked(pushing);
  } catch (...) {
    ended(SaveOutcome::kRefused);
    throw;
  }
  ended(outcome);
  // A failed push is not retried by itself: the next save with the focus, or the next push, sends
  // its values again.
  ending.taken = outcome == SaveOutcome::kAccepted || !carriesOwn;
  return ending.taken;
}

}  // namespace Tarq
