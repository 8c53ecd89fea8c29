/*
 * Checks that SaturatingCast truncates toward zero, clamps out-of-range inputs to the target's
 * minimum or maximum, and maps NaN to zero for four integer widths and for double, float and long
 * double inputs. It also checks that NarrowFloat rounds to nearest, with ties to even. A value
 * overflows to infinity only at or past half a spacing beyond the largest finite value.
 */
#include "support/SaturatingCast.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SaturatingCast, ClampsTruncatesAndMapsNaNToZero) {
  struct Row {
    double in;
    // The 32-bit expectations are stored in 64-bit fields so one row type can hold every column.
    std::int64_t i32, i64;
    std::uint64_t u32, u64;
  };
  // Worked rows: -0.9 truncates to 0, not -1. 2147483648.0 passes INT32_MAX and clamps, yet fits
  // int64. 18446744073709549568.0 is the largest double below 2^64 and converts exactly, while
  // 2^64 itself saturates to UINT64_MAX.
  const Row rows[] = {
      {0.0, 0, 0, 0, 0},
      {-0.9, 0, 0, 0, 0},
      {2.9, 2, 2, 2, 2},
      {-2.9, -2, -2, 0, 0},
      {2147483647.5, INT32_MAX, 2147483647, 2147483647, 2147483647},
      {2147483648.0, INT32_MAX, 2147483648, 2147483648, 2147483648},
      {-2147483648.5, INT32_MIN, -2147483648, 0, 0},
      {-2147483649.0, INT32_MIN, -2147483649, 0, 0},
      {4294967295.5, INT32_MAX, 4294967295, UINT32_MAX, 4294967295},
      {4294967296.0, INT32_MAX, 4294967296, UINT32_MAX, 4294967296},
      {9223372036854775808.0, INT32_MAX, INT64_MAX, UINT32_MAX, 9223372036854775808ULL},
      {-9223372036854775808.0, INT32_MIN, INT64_MIN, 0, 0},
      {-1e300, INT32_MIN, INT64_MIN, 0, 0},
      {18446744073709549568.0, INT32_MAX, INT64_MAX, UINT32_MAX, 18446744073709549568ULL},
      {18446744073709551616.0, INT32_MAX, INT64_MAX, UINT32_MAX, UINT64_MAX},
      {1e300, INT32_MAX, INT64_MAX, UINT32_MAX, UINT64_MAX},
      {kInf, INT32_MAX, INT64_MAX, UINT32_MAX, UINT64_MAX},
      {-kInf, INT32_MIN, INT64_MIN, 0, 0},
      {kNaN, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(SaturatingCast<std::int32_t>(r.in), r.i32);
    EXPECT_EQ(SaturatingCast<std::int64_t>(r.in), r.i64);
    EXPECT_EQ(SaturatingCast<std::uint32_t>(r.in), r.u32);
    EXPECT_EQ(SaturatingCast<std::uint64_t>(r.in), r.u64);
    // The long double overload must give the same int32 results as the double one.
    EXPECT_EQ(SaturatingCast<std::int32_t>(static_cast<long double>(r.in)), r.i32);
  }
  EXPECT_EQ(SaturatingCast<std::int32_t>(-2.5f), -2);
  EXPECT_EQ(SaturatingCast<std::uint64_t>(1e30f), UINT64_MAX);
}

TEST(NarrowFloat, RoundsToNearestLikeIEEE) {
  const float kMax = FLT_MAX;
  // FLT_MAX has exponent 127 and 23 fraction bits, so the spacing there is 2^104 and half of it is
  // 2^103.
  const double halfUlp = 0x1p103;  // half the spacing of floats at the top of their range
  EXPECT_EQ(NarrowFloat<float>(0.1), 0.1f);
  EXPECT_EQ(NarrowFloat<float>(static_cast<double>(kMax)), kMax);
  // A quarter spacing above FLT_MAX rounds down to FLT_MAX rather than overflowing.
  EXPECT_EQ(NarrowFloat<float>(static_cast<double>(kMax) + halfUlp / 2), kMax);
  EXPECT_EQ(NarrowFloat<float>(-(static_cast<double>(kMax) + halfUlp / 2)), -kMax);
  // This input is exactly halfway. FLT_MAX has an odd (all-ones) significand, so ties-to-even
  // rounds up to 2^128, which becomes infinity.
  EXPECT_EQ(NarrowFloat<float>(static_cast<double>(kMax) + halfUlp), std::numeric_limits<float>::infinity());
  EXPECT_EQ(NarrowFloat<float>(-1e300), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(NarrowFloat<float>(kInf), std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(NarrowFloat<float>(kNaN)));
  // Long double values beyond double's range become signed infinity.
  EXPECT_EQ(NarrowFloat<double>(1e4000L), kInf);
  EXPECT_EQ(NarrowFloat<double>(-1e4000L), -kInf);
  EXPECT_EQ(NarrowFloat<double>(0.5L), 0.5);
  // The relative excess of 1e-18 is far below half of double's spacing near DBL_MAX (about
  // 1.1e-16), so the result rounds back to DBL_MAX.
  EXPECT_EQ(NarrowFloat<double>(static_cast<long double>(DBL_MAX) * (1 + 1e-18L)), DBL_MAX);
}

}  // namespace
