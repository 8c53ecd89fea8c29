#pragma once
// Floating-point to integer and floating-point narrowing conversions with defined results for
// every input. A plain cast is undefined outside the target's range; these truncate toward zero,
// clamp to the target's bounds and give 0 for NaN.

#include <cmath>
#include <concepts>
#include <limits>

template <std::integral To, std::floating_point From>
To SaturatingCast(From v) noexcept {
  if (std::isnan(v)) {
    return 0;
  }
  // 2^digits is exactly representable and is the first value above the target's maximum;
  // -2^digits is the minimum of a signed target.
  const From bound = std::ldexp(From(1), std::numeric_limits<To>::digits);
  const From t = std::trunc(v);
  if (t >= bound) {
    return std::numeric_limits<To>::max();
  }
  if constexpr (std::is_signed_v<To>) {
    if (t < -bound) {
      return std::numeric_limits<To>::min();
    }
  } else {
    if (t < 0) {
      return 0;
    }
  }
  return static_cast<To>(t);
}

// Rounds to the nearest value of the narrower floating type as IEEE 754 does: beyond the largest
// finite value by half a unit or more gives infinity, NaN stays NaN.
template <std::floating_point To, std::floating_point From>
To NarrowFloat(From v) noexcept {
  if constexpr (std::numeric_limits<To>::max_exponent >= std::numeric_limits<From>::max_exponent) {
    return static_cast<To>(v);
  } else {
    if (std::isnan(v)) {
      return std::numeric_limits<To>::quiet_NaN();
    }
    constexpr To top = std::numeric_limits<To>::max();
    if (std::fabs(v) <= From(top)) {
      return static_cast<To>(v);
    }
    // Half a unit in the last place above the largest finite value; a tie rounds to even,
    // which is infinity because the largest finite value has an odd significand.
    const From halfUlp =
        std::ldexp(From(1), std::numeric_limits<To>::max_exponent - std::numeric_limits<To>::digits - 1);
    const To result = std::fabs(v) < From(top) + halfUlp ? top : std::numeric_limits<To>::infinity();
    return std::signbit(v) ? -result : result;
  }
}
