#pragma once
#include <chrono>

// now + timeout on the steady clock, saturating at the clock's end instead of overflowing for huge
// time-outs (a deadline of time_point::max() means "no deadline"); a time-out of zero or less is
// now. The one place where time-outs become deadlines: every wait in the framework goes through it.
template <class Rep, class Period>
std::chrono::steady_clock::time_point SteadyDeadline(std::chrono::duration<Rep, Period> timeout) {
  using clock = std::chrono::steady_clock;
  const auto now = clock::now();
  if (timeout <= timeout.zero())
    return now;
  // Compared in the time-out's own unit, rounded down, so that converting a long unit (hours,
  // milliseconds::max()) to the clock's unit cannot overflow.
  const auto room = std::chrono::duration_cast<std::chrono::duration<Rep, Period>>(clock::time_point::max() - now);
  if (timeout >= room)
    return clock::time_point::max();
  return now + std::chrono::duration_cast<clock::duration>(timeout);
}
