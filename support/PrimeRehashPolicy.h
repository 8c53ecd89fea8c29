#pragma once
#include <cstdint>
#include <utility>

// Bucket counts of the framework's hash tables: always odd primes, at least 3; a table grows
// once its elements reach four fifths of its buckets.
class PrimeRehashPolicy {
public:
  explicit PrimeRehashPolicy(float maxLoadFactor = 1.0f) : maxLoadFactor_(maxLoadFactor) {}

  // The smallest odd prime that is at least n (and at least 3).
  uint32_t NextBucketCount(uint32_t n) const;

  // Whether inserting `inserts` elements into a table of `buckets` buckets holding `elements`
  // needs a rehash, and the new bucket count when it does (0 when it does not).
  std::pair<bool, uint32_t> NeedRehash(uint32_t buckets, uint32_t elements, uint32_t inserts) const;

  float MaxLoadFactor() const { return maxLoadFactor_; }

private:
  float maxLoadFactor_;
};

// Exact primality for 32-bit numbers.
bool IsPrime32(uint32_t n);
