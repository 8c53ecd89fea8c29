#include "injectory/CoreRunnable.h"

#include "injectory/SteadyDeadline.h"

CoreRunnable::CoreRunnable() = default;
CoreRunnable::~CoreRunnable() = default;

bool CoreRunnable::Start(std::shared_ptr<CoreObject> outstanding) {
  // Declared before the lock: a refused start's token is released after unlocking, since its
  // release may run the context's bookkeeping (or destroy the context that owns this object).
  std::shared_ptr<CoreObject> refused;
  std::lock_guard<std::mutex> lk(m_lock);
  if (m_started || m_outstanding || ShouldStop())
    return true;
  m_outstanding = std::move(outstanding);
  m_started = true;
  if (!OnStart()) {
    refused = std::move(m_outstanding);
    if (!m_shouldStop.exchange(true, std::memory_order_acq_rel))
      OnStop(false);
    m_cond.notify_all();
  }
  return true;
}

void CoreRunnable::Stop(bool graceful) {
  if (!m_shouldStop.exchange(true, std::memory_order_acq_rel))
    OnStop(graceful);
  std::shared_ptr<CoreObject> token;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    token = std::move(m_outstanding);
    m_cond.notify_all();
  }
  // Released with no lock held: this may wake the context's own waiters.
}

void CoreRunnable::Wait() {
  {
    std::unique_lock<std::mutex> lk(m_lock);
    m_cond.wait(lk, [this] { return ShouldStop() && !m_outstanding; });
  }
  WaitExtra();
}

bool CoreRunnable::WaitFor(std::chrono::nanoseconds timeout) {
  const auto deadline = SteadyDeadline(timeout);
  {
    std::unique_lock<std::mutex> lk(m_lock);
    if (!m_cond.wait_until(lk, deadline, [this] { return ShouldStop() && !m_outstanding; }))
      return false;
  }
  // What remains of the time, not the whole duration again.
  auto left = deadline - std::chrono::steady_clock::now();
  return WaitExtraFor(left > std::chrono::nanoseconds::zero()
                          ? std::chrono::duration_cast<std::chrono::nanoseconds>(left)
                          : std::chrono::nanoseconds::zero());
}
