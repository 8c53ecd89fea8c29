#include "api/SettingsReads.h"

#include <utility>

namespace Tarq {

void SettingsReads::Sending() { ++reading_; }

bool SettingsReads::Sent(uint64_t sent, bool answered) {
  if (reading_ > 0)
    --reading_;
  if (sent > newestRead_)
    newestRead_ = sent;
  // A loss while the read was on its way owed nothing yet. An answer in time tells for itself; a read
  // that did not go out, or whose answer may never come, leaves the change missing.
  return !answered && reading_ == 0 && loaded() && lost_ > loadedBy_ && lost_ > newestRead_;
}

bool SettingsReads::Note(const std::string& key, uint64_t told, const Value& value) {
  Change& newest = changes_[key];
  if (newest.told > told)
    return false;
  newest = Change{told, value};
  return true;
}

SettingsReads::Answer SettingsReads::Answered(uint64_t sent, Values answer) {
  Answer result;
  if (sent == 0 || sent <= loadedBy_)
    return result;  // a newer read's answer (or this one's) counted already
  // A change that arrived after the read went out is at least as new as the answer, whether or
  // not the service read the request before making it.
  for (const auto& [key, change] : changes_) {
    if (change.told > sent)
      answer[key] = change.value;
  }
  result.keepUnsaved = loaded();
  loadedBy_ = sent;
  if (sent > newestRead_)
    newestRead_ = sent;  // answered before its requester counted it as sent
  result.apply = std::move(answer);
  // Unless a read that went out after the loss is on its way: its answer has the change.
  result.readAgain = lost_ > sent && lost_ > newestRead_;
  return result;
}

SettingsReads::Values SettingsReads::Changed(uint64_t told, const Values& changed) {
  Values apply;
  for (const auto& [key, value] : changed) {
    // A save of the key that went out after the change arrived is newer word.
    if (Note(key, told, value))
      apply.emplace(key, value);
  }
  if (!loaded() || told <= loadedBy_)
    return {};  // kept for the answer to come, or already in the answer that loaded them
  return apply;
}

SettingsReads::Values SettingsReads::Saved(uint64_t sent, const Values& saved) {
  Values newest;
  if (!loaded() || sent == 0)
    return newest;  // a save of a connection that ended, or that never went out
  for (const auto& [key, value] : saved) {
    if (Note(key, sent, value))
      newest.emplace(key, value);
  }
  return newest;
}

bool SettingsReads::Lost(uint64_t told) {
  if (told > lost_)
    lost_ = told;
  return reading_ == 0 && loaded() && told > loadedBy_ && told > newestRead_;
}

}  // namespace Tarq
