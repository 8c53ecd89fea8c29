#include "api/ConfigHandler.h"

#include <limits>
#include <locale>
#include <sstream>
#include <utility>

#include "api/LinkOperations.h"

namespace Tarq {

namespace {

// Compact JSON text of a value with every number at full precision, so that two values give
// the same text exactly when they are equal as JSON (the default six digits would make 0.1234567
// and 0.1234568 look alike and refuse the change).
std::string ComparisonText(const Value& value) {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os.precision(std::numeric_limits<double>::max_digits10);
  value.Write(os, true, true, 1);
  return std::move(os).str();
}

}  // namespace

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
  if (ComparisonText(it->second) == ComparisonText(value))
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
    unsavedKeys_.clear();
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
  if (applyingServiceSettings_)
    unsavedKeys_.erase(key);  // the service's word is newer than the application's
  if (!StoreValue(key, value))
    return false;
  changedKeys_.insert(key);
  if (!applyingServiceSettings_)
    unsavedKeys_.insert_or_assign(key, ++edits_);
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

void ConfigMessageHandler::ApplyServiceSettings(const std::map<std::string, Value>& settings, bool keepUnsaved) {
  MutexLock lock(mutex_);
  applyingServiceSettings_ = true;
  try {
    for (const auto& [key, value] : settings) {
      if (!keepUnsaved || unsavedKeys_.count(key) == 0)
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
  return SaveLocked();
}

bool ConfigMessageHandler::SaveLocked() {
  if (!loaded_ || link_ == nullptr)
    return false;

  if (!pendingDefaults_.empty()) {
    bool moved = false;
    for (auto& [key, value] : pendingDefaults_) {
      auto it = defaults_.find(key);
      if (it == defaults_.end())
        continue;
      it->second = std::move(value);
      moved = true;
    }
    pendingDefaults_.clear();
    if (moved && link_->HasFocus())
      PushDefaultsLocked();
  }

  if (changedKeys_.empty())
    return true;
  std::map<std::string, Value> settings;
  for (const std::string& key : changedKeys_) {
    if (auto it = values_.find(key); it != values_.end())
      settings.emplace(key, it->second);
  }
  std::set<std::string> sending = std::move(changedKeys_);
  changedKeys_.clear();
  std::map<std::string, uint64_t> sentEdits;
  for (const std::string& key : sending) {
    if (auto it = unsavedKeys_.find(key); it != unsavedKeys_.end())
      sentEdits.insert(*it);
  }
  LinkOperations* link = link_;

  // The request may wait up to a second for the service: nobody waits on this handler meanwhile,
  // whichever member led here (a save inside PushDefaults inside a save).
  bool sent = false;
  mutex_.unlock();
  try {
    sent = link->SendConfigSettings(settings);
  } catch (...) {
    mutex_.lock();
    throw;
  }
  mutex_.lock();
  if (!sent) {
    changedKeys_.insert(sending.begin(), sending.end());
    return false;
  }
  // Saved, unless set again while the save was on its way.
  for (const auto& [key, edit] : sentEdits) {
    if (auto it = unsavedKeys_.find(key); it != unsavedKeys_.end() && it->second == edit)
      unsavedKeys_.erase(it);
  }
  return true;
}

void ConfigMessageHandler::PushDefaults() {
  MutexLock lock(mutex_);
  PushDefaultsLocked();
}

void ConfigMessageHandler::PushDefaultsLocked() {
  std::map<std::string, Value> savedPending = std::move(pendingDefaults_);
  pendingDefaults_.clear();
  std::set<std::string> savedChanged = std::move(changedKeys_);
  changedKeys_.clear();

  std::set<std::string> pushed;
  for (const auto& [key, value] : defaults_) {
    auto it = values_.find(key);
    if (it == values_.end() || ComparisonText(it->second) == ComparisonText(value))
      continue;
    LoadLocked();
    if (StoreValue(key, value)) {
      changedKeys_.insert(key);
      pushed.insert(key);
    }
  }

  SaveLocked();  // a failed push is not retried

  // The save let go of the lock while it sent: what other threads set meanwhile stays (a newer
  // pending value wins over the saved one); only the pushed keys a failed send put back go.
  for (auto& [key, value] : savedPending)
    pendingDefaults_.emplace(key, std::move(value));
  for (const std::string& key : pushed)
    changedKeys_.erase(key);
  changedKeys_.insert(savedChanged.begin(), savedChanged.end());
}

}  // namespace Tarq
