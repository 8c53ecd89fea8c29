#include "injectory/CoreRunnable.h"

#include "injectory/SteadyDeadline.h"

CoreRunnable::CoreRunnable() = default;
CoreRunnable::~CoreRunnable() = default;

bool CoreRunnable::StoppedLocked() const {
  return ShouldStop() && !outstanding_ && stopping_.load(std::memory_order_acquire) == 0;
}

bool CoreRunnable::Start(std::shared_ptr<CoreObject> outstanding) {
  // Declared before the lock: a refused start's token is released after unlocking, since its
  // release may run the context's bookkeeping (or destroy the context that owns this object).
  std::shared_ptr<CoreObject> refused;
  // One start at a time: a start waiting for the run before cannot be overtaken by another start,
  // whose new run it would then wait for instead.
  std::lock_guard<std::mutex> starting(startMutex_);
  std::unique_lock<std::mutex> lk(lock_);
  for (;;) {
    if (!ShouldStop()) {
      if (started_ || outstanding_)
        return true;  // a run is in progress
      break;          // the first run
    }
    if (!started_)
      return true;  // withdrawn before it ever ran
    // The run before was told to stop: the next begins only once it is wholly over.
    const std::uint64_t run = runs_;
    lk.unlock();
    Wait();
    lk.lock();
    if (runs_ == run && StoppedLocked()) {
      OnRestart();
      shouldStop_.store(false, std::memory_order_release);
      break;
    }
  }
  ++runs_;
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
  stopping_.fetch_add(1, std::memory_order_acq_rel);
  // Only the stop that sets the flag releases the token. A later one may find the flag of a run
  // that is over, while a start that has just seen that run wholly stopped begins the next: the
  // token it would take is then the new run's, which would go on without it.
  const bool first = !shouldStop_.exchange(true, std::memory_order_acq_rel);
  if (first)
    OnStop(graceful);
  std::shared_ptr<CoreObject> token;
  {
    std::lock_guard<std::mutex> lk(lock_);
    stopping_.fetch_sub(1, std::memory_order_acq_rel);
    if (first)
      token = std::move(outstanding_);
    cond_.notify_all();
  }
  // Released with no lock held: this may wake the context's own waiters.
}

void CoreRunnable::Wait() {
  {
    std::unique_lock<std::mutex> lk(lock_);
    cond_.wait(lk, [this] { return StoppedLocked(); });
  }
  WaitExtra();
}

bool CoreRunnable::WaitFor(std::chrono::nanoseconds timeout) {
  const auto deadline = SteadyDeadline(timeout);
  {
    std::unique_lock<std::mutex> lk(lock_);
    if (!cond_.wait_until(lk, deadline, [this] { return StoppedLocked(); }))
      return false;
  }
  // What remains of the time, not the whole duration again.
  auto left = deadline - std::chrono::steady_clock::now();
  return WaitExtraFor(left > std::chrono::nanoseconds::zero()
                          ? std::chrono::duration_cast<std::chrono::nanoseconds>(left)
                          : std::chrono::nanoseconds::zero());
}
