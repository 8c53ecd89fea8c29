#include "protocol/ByteReduction.h"

#include <limits>

// The loops below are written for the compiler's vectoriser: whole blocks of 16 output
// bytes with restrict pointers, which becomes de-interleaving loads and rounding averages
// on both x86 and ARM.
namespace {
constexpr size_t kBlock = 16;
}

void SplitBytes(const uint8_t* __restrict source, size_t pairs, uint8_t* __restrict even, uint8_t* __restrict odd) {
  size_t i = 0;
  for (; i + kBlock <= pairs; i += kBlock) {
    const uint8_t* __restrict s = source + 2 * i;
    uint8_t* __restrict e = even + i;
    uint8_t* __restrict o = odd + i;
    for (size_t k = 0; k < kBlock; ++k) {
      e[k] = s[2 * k];
      o[k] = s[2 * k + 1];
    }
  }
  for (; i < pairs; ++i) {
    even[i] = source[2 * i];
    odd[i] = source[2 * i + 1];
  }
}

void AverageBytes(uint8_t* __restrict a, const uint8_t* __restrict b, size_t count) {
  size_t i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    uint8_t* __restrict x = a + i;
    const uint8_t* __restrict y = b + i;
    for (size_t k = 0; k < kBlock; ++k)
      x[k] = static_cast<uint8_t>((unsigned{x[k]} + y[k] + 1) >> 1);
  }
  for (; i < count; ++i)
    a[i] = static_cast<uint8_t>((unsigned{a[i]} + b[i] + 1) >> 1);
}

namespace {

// Splits `from` (width 2w) into `even` and `odd` (width w each). Allocate checks the width
// and writes the width error once when it is not whole 16-byte blocks.
bool SplitStage(int32_t halfWidth, int32_t height, const uint8_t* from, FastImage<uint8_t>& even,
                FastImage<uint8_t>& odd) {
  if (!even.Allocate(halfWidth, height) || !odd.Allocate(halfWidth, height))
    return false;
  SplitBytes(from, even.PixelCount(), even.data, odd.data);
  return true;
}

// target = avg(target, other), byte by byte, when both have the same size.
bool AverageStage(FastImage<uint8_t>& target, const FastImage<uint8_t>& other) {
  if (target.width != other.width || target.height != other.height) {
    WriteImageError(kImageDimensionsError, "Cannot operate on images with different dimensions");
    return false;
  }
  if (target.width % FastImage<uint8_t>::kWidthMultiple != 0) {
    WriteImageWidthError(FastImage<uint8_t>::kWidthMultiple);
    return false;
  }
  if (target.PixelCount() != 0)
    AverageBytes(target.data, other.data, target.PixelCount());
  return true;
}

}  // namespace

bool ByteReduction::Reduce(const FastImage<uint32_t>& source) {
  if (source.width < 0 || source.height < 0)
    return false;
  if (source.data == nullptr && source.PixelCount() != 0)
    return false;
  if (source.width > std::numeric_limits<int32_t>::max() / 2)
    return false;

  bool ok = true;
  // 1. Source (4W bytes a row) into C (even bytes) and A (odd bytes), 2W bytes a row each.
  const auto* sourceBytes = reinterpret_cast<const uint8_t*>(source.data);
  ok &= SplitStage(2 * source.width, source.height, sourceBytes, c_, a_);
  // 2. C into B (source byte 0) and D (byte 2).
  ok &= SplitStage(c_.width / 2, c_.height, c_.data, b_, d_);
  // 3. A into C (byte 1) and E (byte 3).
  ok &= SplitStage(a_.width / 2, a_.height, a_.data, c_, e_);
  // 4. E = avg(byte 3, byte 1); 5. D = avg(byte 2, E).
  ok &= AverageStage(e_, c_);
  ok &= AverageStage(d_, e_);
  return ok;
}
