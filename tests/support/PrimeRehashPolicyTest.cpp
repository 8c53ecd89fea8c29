#include <gtest/gtest.h>

#include <vector>

#include "support/PrimeRehashPolicy.h"

namespace {

TEST(PrimeRehashPolicy, NextBucketCountExamples) {
  PrimeRehashPolicy p;
  struct Case {
    uint32_t n, want;
  };
  const Case cases[] = {{0, 3},     {1, 3},     {2, 3},     {3, 3},       {4, 5},         {10, 11},
                        {227, 227}, {228, 229}, {230, 233}, {1000, 1009}, {65536, 65537}, {4294967290u, 4294967291u}};
  for (const auto& c : cases)
    EXPECT_EQ(p.NextBucketCount(c.n), c.want) << "n = " << c.n;
}

TEST(PrimeRehashPolicy, NeedRehashExamples) {
  PrimeRehashPolicy p;
  struct Case {
    uint32_t buckets, elements, inserts;
    bool rehash;
    uint32_t count;
  };
  const Case cases[] = {
      {11, 7, 1, true, 13},                      // limit 8: 7 + 1 is not below it
      {11, 6, 1, false, 0}, {3, 1, 1, true, 3},  // told to "grow" to the same three buckets
      {13, 8, 1, false, 0},                      // limit 10
      {13, 9, 1, true, 17},                      // 5*10/4 = 12, 4*12/3 = 16 -> 17
      {13, 9, 2, true, 17},                      // 5*11/4 = 13, 4*13/3 = 17
  };
  for (const auto& c : cases) {
    auto r = p.NeedRehash(c.buckets, c.elements, c.inserts);
    EXPECT_EQ(r.first, c.rehash) << c.buckets << "/" << c.elements << "+" << c.inserts;
    EXPECT_EQ(r.second, c.count);
  }
}

// The exact test agrees with a sieve everywhere below 2^20 and on known composites that fool
// single-base tests (strong pseudoprimes to bases 2, 7 and 61 separately).
TEST(PrimeRehashPolicy, PrimalityMatchesSieve) {
  constexpr uint32_t kLimit = 1u << 20;
  std::vector<bool> composite(kLimit, false);
  composite[0] = composite[1] = true;
  for (uint32_t i = 2; i * i < kLimit; ++i)
    if (!composite[i])
      for (uint32_t j = i * i; j < kLimit; j += i)
        composite[j] = true;
  PrimeRehashPolicy p;
  uint32_t next = 0;
  for (uint32_t n = kLimit - 1; n > 0; --n) {
    ASSERT_EQ(IsPrime32(n), !composite[n]) << n;
    if (!composite[n] && n % 2 == 1 && n >= 3)
      next = n;
    if (next && n >= 3) {
      ASSERT_EQ(p.NextBucketCount(n), next) << n;
    }
  }
  // Strong pseudoprimes to base 2 (2047, 3277, 4033), to 2, 3, 5 (25326001) and to 2, 3, 5, 7.
  for (uint32_t pseudo : {2047u, 3277u, 4033u, 25326001u, 3215031751u})
    EXPECT_FALSE(IsPrime32(pseudo)) << pseudo;
  EXPECT_TRUE(IsPrime32(4294967291u));
  EXPECT_FALSE(IsPrime32(4294967295u));
}

}  // namespace
