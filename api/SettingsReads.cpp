#include "api/SettingsReads.h"

#include <utility>

namespace Tarq {

void SettingsReads::Sent(uint64_t sent) {
  if (sent > newestRead_)
    newestRead_ = sent;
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
  loadedBy_ = sent;
  result.apply = std::move(answer);
  // Unless a read that went out after the loss is on its way: its answer has the change.
  result.readAgain = lost_ > sent && lost_ > newestRead_;
  return result;
}

SettingsReads::Values SettingsReads::Changed(uint64_t told, const Values& changed) {
  for (const auto& [key, value] : changed)
    changes_[key] = Change{told, value};
  if (!loaded() || told <= loadedBy_)
    return {};  // kept for the answer to come, or already in the answer that loaded them
  return changed;
}

bool SettingsReads::Lost(uint64_t told) {
  if (told > lost_)
    lost_ = told;
  return loaded() && told > loadedBy_ && told > newestRead_;
}

}  // namespace Tarq
