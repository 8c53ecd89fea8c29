#include "support/PrimeRehashPolicy.h"

#include <algorithm>
#include <array>

namespace {

uint32_t MulMod(uint32_t a, uint32_t b, uint32_t m) { return static_cast<uint32_t>(static_cast<uint64_t>(a) * b % m); }

uint32_t PowMod(uint32_t base, uint32_t exp, uint32_t m) {
  uint32_t result = 1 % m;
  base %= m;
  while (exp) {
    if (exp & 1)
      result = MulMod(result, base, m);
    base = MulMod(base, base, m);
    exp >>= 1;
  }
  return result;
}

// One Miller-Rabin round with a fixed base; n odd and > 2.
bool StrongProbablePrime(uint32_t n, uint32_t base) {
  uint32_t d = n - 1;
  int s = 0;
  while ((d & 1) == 0) {
    d >>= 1;
    ++s;
  }
  uint32_t x = PowMod(base, d, n);
  if (x == 1 || x == n - 1)
    return true;
  for (int i = 1; i < s; ++i) {
    x = MulMod(x, x, n);
    if (x == n - 1)
      return true;
  }
  return false;
}

// The odd primes up to 227, which settle small counts without any arithmetic test.
constexpr std::array<uint32_t, 48> kSmallOddPrimes = {3,   5,   7,   11,  13,  17,  19,  23,  29,  31,  37,  41,
                                                      43,  47,  53,  59,  61,  67,  71,  73,  79,  83,  89,  97,
                                                      101, 103, 107, 109, 113, 127, 131, 137, 139, 149, 151, 157,
                                                      163, 167, 173, 179, 181, 191, 193, 197, 199, 211, 223, 227};

}  // namespace

bool IsPrime32(uint32_t n) {
  if (n < 2)
    return false;
  if (n % 2 == 0)
    return n == 2;
  if (n <= kSmallOddPrimes.back())
    return std::binary_search(kSmallOddPrimes.begin(), kSmallOddPrimes.end(), n);
  // Bases 2, 7 and 61 decide every n below 4,759,123,141 exactly.
  for (uint32_t base : {2u, 7u, 61u}) {
    if (n == base)
      return true;
    if (!StrongProbablePrime(n, base))
      return false;
  }
  return true;
}

uint32_t PrimeRehashPolicy::NextBucketCount(uint32_t n) const {
  uint64_t m = std::max<uint64_t>(n, 3);
  if (m % 2 == 0)
    ++m;
  // The largest 32-bit prime is 4294967291; beyond it no count fits, so the search stops there.
  for (; m <= 0xFFFFFFFFull; m += 2)
    if (IsPrime32(static_cast<uint32_t>(m)))
      return static_cast<uint32_t>(m);
  return 4294967291u;
}

std::pair<bool, uint32_t> PrimeRehashPolicy::NeedRehash(uint32_t buckets, uint32_t elements, uint32_t inserts) const {
  const uint32_t s = elements + inserts;
  const uint32_t limit = 4 * buckets / 5;
  if (s < limit)
    return {false, 0};
  return {true, NextBucketCount(4 * (5 * s / 4) / 3)};
}
