#pragma once
#include <chrono>

// now + timeout on the steady clock, saturating instead of overflowing for huge time-outs.
inline std::chrono::steady_clock::time_point SteadyDeadline(std::chrono::nanoseconds timeout) {
  using clock = std::chrono::steady_clock;
  const auto now = clock::now();
  if (timeout <= std::chrono::nanoseconds::zero())
    return now;
  const auto room = clock::time_point::max() - now;
  if (timeout >= room)
    return clock::time_point::max();
  return now + std::chrono::duration_cast<clock::duration>(timeout);
}
