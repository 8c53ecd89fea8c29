#include "injectory/CoreRunnable.h"

#include "injectory/SteadyDeadline.h"

CoreRunnable::CoreRunnable() = default;
CoreRunnable::~CoreRunnable() = default;

bool CoreRunnable::Start(std::shared_ptr<CoreObject> outstanding) {
  // Declared before the lock: a refused start's token is released after unlocking, since its
  // release may run the context's bookkeeping (or destroy the context that owns this object).
  std::shared_ptr<CoreObject> refused;
  std::lock_guard<std::mutex> lk(lock_);
  if (started_ || outstanding_ || ShouldStop())
    return true;
  outstanding_ = std::move(outstanding);
  started_ = true;
  if (!OnStart()) {
    refused = std::move(outstanding_);
    if (!shouldStop_.exchange(true, std::memory_order_acq_rel))
      OnStop(false);
    cond_.notify_all();
  }
  return true;
}

void CoreRunnable::Stop(bool graceful) {
  if (!shouldStop_.exchange(true, std::memory_order_acq_rel))
    OnStop(graceful);
  std::shared_ptr<CoreObject> token;
  {
    std::lock_guard<std::mutex> lk(lock_);
    token = std::move(outstanding_);
    cond_.notify_all();
  }
  // Released with no lock held: this may wake the context's own waiters.
}

void CoreRunnable::Wait() {
  {
    std::unique_lock<std::mutex> lk(lock_);
    cond_.wait(lk, [this] { return ShouldStop() && !outstanding_; });
  }
  WaitExtra();
}

bool CoreRunnable::WaitFor(std::chrono::nanoseconds timeout) {
  const auto deadline = SteadyDeadline(timeout);
  {
    std::unique_lock<std::mutex> lk(lock_);
    if (!cond_.wait_until(lk, deadline, [this] { return ShouldStop() && !outstanding_; }))
      return false;
  }
  // What remains of the time, not the whole duration again.
  auto left = deadline - std::chrono::steady_clock::now();
  return WaitExtraFor(left > std::chrono::nanoseconds::zero()
                          ? std::chrono::duration_cast<std::chrono::nanoseconds>(left)
                          : std::chrono::nanoseconds::zero());
}
