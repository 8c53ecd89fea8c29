#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/FastImage.h"

// Splits `pairs` byte pairs of `source`: byte 2i goes to even[i], byte 2i + 1 to odd[i].
void SplitBytes(const uint8_t* source, size_t pairs, uint8_t* even, uint8_t* odd);

// a[i] becomes the rounding average (a[i] + b[i] + 1) / 2 for i below `count`.
void AverageBytes(uint8_t* a, const uint8_t* b, size_t count);

// Reduces an image of four-byte pixels to one byte per pixel through five work buffers
// that keep their storage from call to call. With source bytes s, pixel k of the result is
// avg(s[4k + 2], avg(s[4k + 1], s[4k + 3])); byte 4k does not contribute.
//
// The stages split the source into halves (A odd, C even bytes), C into B and D, A into
// C and E, then average E with C and D with E. A stage whose width is not a multiple of 16
// bytes, or whose buffers differ in size, writes its image error and is skipped; the
// later stages still run, as the error lines of one call tell what went wrong where.
// One object must not be used by two threads at once.
class ByteReduction {
public:
  // False when the source has no pixels to read (null data or a negative size) or when a
  // stage failed; the result is then not an image of the source.
  bool Reduce(const FastImage<uint32_t>& source);
  const FastImage<uint8_t>& Result() const { return d_; }

private:
  FastImage<uint8_t> a_, b_, c_, d_, e_;
};
