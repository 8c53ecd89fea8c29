#include "api/ConfigHandler.h"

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
    unconfirmed_.clear();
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
    unconfirmed_.erase(key);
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

bool ConfigMessageHandler::SaveLocked(MutexLock& lock) {
  if (!loaded_ || link_ == nullptr)
    return false;

  bool gesturesSaved = true;
  if (!pendingDefaults_.empty()) {
    std::map<std::string, Value> set;  // the application's gesture values this save takes
    for (auto& [key, value] : pendingDefaults_) {
      auto it = defaults_.find(key);
      if (it == defaults_.end())
        continue;
      it->second = value;
      set.emplace(key, std::move(value));
    }
    pendingDefaults_.clear();
    if (!set.empty() && link_->HasFocus() && !PushDefaultsLocked(lock, &set)) {
      // Not known to be at the service: pending again for the next save, unless another save took
      // a newer value meanwhile or one was set anew.
      gesturesSaved = false;
      for (auto& [key, value] : set) {
        if (auto it = defaults_.find(key); it != defaults_.end() && SameSetting(it->second, value))
          pendingDefaults_.emplace(key, std::move(value));
      }
    }
  }

  if (changedKeys_.empty())
    return gesturesSaved;
  std::map<std::string, Value> settings;
  for (const std::string& key : changedKeys_) {
    // A key with a default entered the changed keys only as the service's own word, which it holds:
    // sent back, it could reach the service after a push of the default and undo it.
    if (defaults_.count(key) != 0)
      continue;
    if (auto it = values_.find(key); it != values_.end())
      settings.emplace(key, it->second);
  }
  std::set<std::string> sending = std::move(changedKeys_);
  changedKeys_.clear();
  if (SendLocked(settings) != SaveOutcome::kAccepted) {
    changedKeys_.insert(sending.begin(), sending.end());
    return false;
  }
  return gesturesSaved;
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
  // One push at a time, each sent after the one before ended: pushes of one key that overtook each
  // other on their way to the request would leave the service with the older value.
  lock.Wait(pushEnded_, [this]() TARQ_REQUIRES(mutex_) { return !pushing_; });
  if (!loaded_ || link_ == nullptr)
    return false;
  // The push sends its own keys: the keys and gesture values the application set stay where they
  // are, for a save of its own made while the push is on its way.
  std::map<std::string, Value> pushing;
  bool carriesOwn = false;
  for (const auto& [key, value] : defaults_) {
    if (values_.count(key) == 0)
      continue;
    // An application's value that a push on its way (or one that failed) carries is sent again
    // for its own save: that push's answer tells nothing of this save.
    const bool mine = own != nullptr && own->count(key) != 0;
    if (!StoreValue(key, value) && !(mine && unconfirmed_.count(key) != 0))
      continue;
    pushing.emplace(key, value);
    unconfirmed_.insert_or_assign(key, value);
    carriesOwn = carriesOwn || mine;
  }
  if (pushing.empty())
    return true;
  pushing_ = true;
  SaveOutcome outcome = SaveOutcome::kRefused;
  try {
    outcome = SendLocked(pushing);
  } catch (...) {
    pushing_ = false;
    pushEnded_.notify_all();
    throw;
  }
  pushing_ = false;
  pushEnded_.notify_all();
  if (outcome != SaveOutcome::kAccepted)
    return !carriesOwn;  // a failed push is not retried
  for (const auto& [key, value] : pushing) {
    if (auto it = unconfirmed_.find(key); it != unconfirmed_.end() && SameSetting(it->second, value))
      unconfirmed_.erase(it);
  }
  return true;
}

}  // namespace Tarq
