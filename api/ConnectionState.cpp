#include "api/ConnectionState.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace Tarq {

namespace {

bool SameVector(const Vec3d& a, const Vec3d& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

bool SameMatrix(const Mat3d& a, const Mat3d& b) { return std::equal(std::begin(a.m), std::end(a.m), std::begin(b.m)); }

// The fields whose change is a device change; the id, baseline, version text and the carried
// float are not among them.
bool SameDevice(const DeviceInfo& a, const DeviceInfo& b) {
  return a.vertical_view_angle == b.vertical_view_angle && a.horizontal_view_angle == b.horizontal_view_angle &&
         a.range == b.range && SameVector(a.position, b.position) && SameMatrix(a.orientation, b.orientation) &&
         a.device_class == b.device_class && a.uint32_13 == b.uint32_13 && a.type_code == b.type_code &&
         a.is_streaming == b.is_streaming && a.is_listed == b.is_listed && a.bool_10 == b.bool_10 &&
         a.is_flipped == b.is_flipped && a.bool_12 == b.bool_12;
}

}  // namespace

bool ConnectionState::ServiceConnected() {
  if (!sessionUp_) {
    return false;
  }
  serviceConnected_ = true;
  // Raised, never cleared here: a change not yet reported (the focus lost at the last
  // disconnection) waits for this connection's first delivery.
  if (delivering_) {
    delivering_ = false;
    raised_ |= kFocusChange;
  }
  return true;
}

bool ConnectionState::ServiceDisconnected() {
  const bool connectPending = (raised_ & kConnect) != 0;
  const bool disconnectNow = streamingCount_ != 0 && !connectPending;
  raised_ &= ~kConnect;
  if (disconnectNow) {
    raised_ &= ~kDisconnect;
  }
  sessionUp_ = false;
  serviceConnected_ = false;
  devices_.clear();
  streamingCount_ = 0;
  if (delivering_) {
    delivering_ = false;
    raised_ |= kFocusChange;
  }
  return disconnectNow;
}

void ConnectionState::Stop() {
  sessionUp_ = false;
  serviceConnected_ = false;
  delivering_ = false;
  devices_.clear();
  streamingCount_ = 0;
  raised_ = 0;
}

bool ConnectionState::DevicesUpdated(const std::vector<DeviceInfo>& records) {
  ++deviceLists_;
  bool changed = false;
  std::vector<DeviceImplementation> next;
  for (const DeviceInfo& record : records) {
    // A record the service does not list is neither kept nor compared, so that it cannot raise a
    // device change on every update.
    if (!record.is_listed) {
      continue;
    }
    const auto current = std::find_if(devices_.begin(), devices_.end(), [&](const DeviceImplementation& device) {
      return device.info().serial_number == record.serial_number;
    });
    if (current == devices_.end() || !SameDevice(current->info(), record)) {
      changed = true;
    }
    next.emplace_back(record);
  }
  if (!changed && next.size() == devices_.size()) {
    return (raised_ & kDisconnect) != 0 && (raised_ & kConnect) == 0;
  }
  raised_ |= kDeviceChange;
  devices_.swap(next);
  const auto streaming = static_cast<uint32_t>(std::count_if(
      devices_.begin(), devices_.end(), [](const DeviceImplementation& device) { return device.info().is_streaming; }));
  const uint32_t before = streamingCount_;
  if (devices_.empty() || (before != 0 && streaming == 0)) {
    if (before != 0) {
      raised_ |= kDisconnect;
    }
    streamingCount_ = 0;
  } else {
    if (before == 0 && streaming > 0) {
      raised_ |= kConnect;
    }
    streamingCount_ = streaming;
  }
  return true;
}

ConnectionState::FrameVerdict ConnectionState::FrameArrived(const FrameEvent& event) {
  FrameVerdict verdict;
  bool deliverable = true;
  if (event.frontmostPid == 0) {
    // No frontmost application known: this process counts as in front, so that hasFocus() agrees
    // with the onFocusGained that the first delivered frame raises.
    focus_ = true;
  } else {
    focus_ = event.frontmost;
    if ((event.granted & kPolicyBackground) == 0) {
      deliverable = focus_;
    } else if ((event.granted & kPolicyPauseResume) == 0) {
      const bool background = focus_ ? false : event.pauseBackground;
      if (background != background_) {
        background_ = background;
        verdict.dropPending = true;
      }
      deliverable = !background_;
    }
  }
  if (deliverable && IsConnected()) {
    verdict.deliver = true;
    if (!delivering_) {
      delivering_ = true;
      raised_ |= kFocusChange;
      verdict.started = true;
    }
  } else if (delivering_) {
    // Any frame not delivered ends delivering: listeners hear the focus lost, and gained again
    // (with the defaults pushed again) when frames come back.
    delivering_ = false;
    raised_ |= kFocusChange;
    verdict.stopped = true;
  }
  return verdict;
}

unsigned ConnectionState::TakeNotices() {
  if (!serviceConnected_) {
    return 0;
  }
  return std::exchange(raised_, 0u);
}

}  // namespace Tarq
