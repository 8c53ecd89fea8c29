#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "api/Tarq.h"
#include "injectory/ContextMember.h"

namespace Tarq {

// The process-wide link between the application's controllers and the tracking service, a member
// of the global context. Frames reach it from wherever they are built or read (the calling
// thread's context and its ancestors) for two things: the enabled-gesture mask, which decides
// which gestures a new frame keeps, and the delivered-frame history with the buffer of built
// frames waiting to enter it.
//
// Lock order: linkMutex_ (recursive) is taken alone; no other lock is taken while it is held.
// Frames dropped from the buffers are destroyed under it, which takes no lock either.
class LinkController : public ContextMember {
public:
  // Capacity of the history and of the pending buffer.
  static constexpr std::size_t kHistorySize = 60;

  LinkController();
  ~LinkController() override;
  LinkController(const LinkController&) = delete;
  LinkController& operator=(const LinkController&) = delete;

  // Bit t is set when some registered controller has gesture type t enabled.
  uint32_t GetEnabledGestureMask() const { return enabledGestureMask_.load(std::memory_order_acquire); }
  // Recomputes the mask from the merged requested resource names: bit t for every name that
  // names gesture type t (0 to 31); all other bits clear.
  void UpdateGestureMask(const std::set<std::string>& merged);

  // Appends a built frame to the pending buffer; when it already holds kHistorySize frames the
  // oldest is dropped.
  void QueueFrame(const Frame& frame);
  // Moves every pending frame to the front of the history, the newest first, and drops the
  // oldest history entries beyond kHistorySize. True when any frame moved.
  bool MovePendingToHistory();

  // History entry `history`, 0 the newest; the invalid frame when out of range.
  Frame GetFrame(int history) const;
  // The whole history, newest first, as one consistent copy.
  std::vector<Frame> GetHistory() const;

private:
  mutable std::recursive_mutex linkMutex_;
  std::deque<Frame> history_;  // newest first
  std::deque<Frame> pending_;  // oldest first
  std::atomic<uint32_t> enabledGestureMask_{0};
};

}  // namespace Tarq
