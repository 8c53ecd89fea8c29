#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "injectory/SteadyDeadline.h"

// Waits on `cond` until `pred` holds or `timeout` has passed on the steady clock; returns the
// predicate. A time-out whose deadline cannot be represented waits without a deadline.
template <class Predicate>
bool WaitWithDeadline(std::condition_variable& cond, std::unique_lock<std::mutex>& lock,
                      std::chrono::nanoseconds timeout, Predicate pred) {
  const auto deadline = SteadyDeadline(timeout);
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    cond.wait(lock, pred);
    return true;
  }
  return cond.wait_until(lock, deadline, pred);
}
