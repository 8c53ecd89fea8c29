#include "api/LinkController.h"

#include "api/GestureTypes.h"

namespace Tarq {

LinkController::LinkController() = default;
LinkController::~LinkController() = default;

void LinkController::UpdateGestureMask(const std::set<std::string>& merged) {
  uint32_t mask = 0;
  for (const std::string& name : merged) {
    const int32_t type = GestureTypeFromResourceName(name);
    if (type >= 0 && type < 32) {
      mask |= uint32_t{1} << type;
    }
  }
  enabledGestureMask_.store(mask, std::memory_order_release);
}

void LinkController::QueueFrame(const Frame& frame) {
  std::lock_guard<std::recursive_mutex> lock(linkMutex_);
  if (pending_.size() >= kHistorySize) {
    pending_.pop_front();
  }
  pending_.push_back(frame);
}

bool LinkController::MovePendingToHistory() {
  std::lock_guard<std::recursive_mutex> lock(linkMutex_);
  if (pending_.empty()) {
    return false;
  }
  // The pending buffer is oldest first: pushing each to the front leaves the newest at index 0.
  for (const Frame& frame : pending_) {
    history_.push_front(frame);
  }
  pending_.clear();
  while (history_.size() > kHistorySize) {
    history_.pop_back();
  }
  return true;
}

Frame LinkController::GetFrame(int history) const {
  std::lock_guard<std::recursive_mutex> lock(linkMutex_);
  if (history < 0 || static_cast<std::size_t>(history) >= history_.size()) {
    return Frame::invalid();
  }
  return history_[static_cast<std::size_t>(history)];
}

std::vector<Frame> LinkController::GetHistory() const {
  std::lock_guard<std::recursive_mutex> lock(linkMutex_);
  return std::vector<Frame>(history_.begin(), history_.end());
}

}  // namespace Tarq
