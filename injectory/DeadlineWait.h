#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

// Waits on `cond` until `pred` holds or `timeout` has passed on the steady clock; returns the
// predicate. A time-out whose deadline cannot be represented waits without a deadline.
template <class Predicate>
bool WaitWithDeadline(std::condition_variable& cond, std::unique_lock<std::mutex>& lock,
                      std::chrono::nanoseconds timeout, Predicate pred) {
  using clock = std::chrono::steady_clock;
  const auto now = clock::now();
  if (timeout > std::chrono::nanoseconds::zero() &&
      timeout >= std::chrono::duration_cast<std::chrono::nanoseconds>(clock::time_point::max() - now)) {
    cond.wait(lock, pred);
    return true;
  }
  const auto deadline =
      timeout > std::chrono::nanoseconds::zero() ? now + std::chrono::duration_cast<clock::duration>(timeout) : now;
  return cond.wait_until(lock, deadline, pred);
}
