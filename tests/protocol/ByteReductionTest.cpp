#include "protocol/ByteReduction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

uint8_t Avg(unsigned a, unsigned b) { return static_cast<uint8_t>((a + b + 1) / 2); }

// The expected one-byte pixel of four source bytes, computed without the stages.
uint8_t Expected(const uint8_t* s) { return Avg(s[2], Avg(s[1], s[3])); }

// A four-byte image over `bytes` (borrowed; 4 bytes a pixel).
FastImage<uint32_t> Source(std::vector<uint32_t>& pixels, int32_t width, int32_t height) {
  FastImage<uint32_t> image;
  image.data = pixels.data();
  image.width = width;
  image.height = height;
  image.borrowed = true;
  return image;
}

std::vector<uint32_t> RandomPixels(size_t count, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<uint32_t> pixels(count);
  for (auto& p : pixels)
    p = static_cast<uint32_t>(gen());
  return pixels;
}

std::string ReduceCapturingErrors(ByteReduction& reduction, const FastImage<uint32_t>& source, bool* ok) {
  ::testing::internal::CaptureStderr();
  *ok = reduction.Reduce(source);
  return ::testing::internal::GetCapturedStderr();
}

const std::string kWidth16 = "FAST_IMAGE_ERROR 2600: Width must be multiple of 16\n";
const std::string kDimensions = "FAST_IMAGE_ERROR 1571: Cannot operate on images with different dimensions\n";

TEST(ByteReduction, SixteenPixelRowTable) {
  // Rows of source bytes (b0, b1, b2, b3) with the one-byte result, including the rounding
  // cases and the extremes where a wider sum would overflow a byte.
  struct Row {
    uint8_t b[4];
    uint8_t result;
  };
  const std::vector<Row> rows = {
      {{10, 20, 30, 40}, 30},      {{0, 0, 1, 1}, 1},         {{0, 1, 0, 0}, 1},   {{0, 0, 0, 0}, 0},
      {{255, 255, 255, 255}, 255}, {{0, 255, 255, 255}, 255}, {{255, 0, 0, 0}, 0}, {{0, 0, 255, 0}, 128},
      {{0, 255, 0, 0}, 64},        {{0, 0, 0, 255}, 64},      {{7, 1, 2, 2}, 2},   {{0, 254, 255, 255}, 255},
      {{0, 1, 1, 0}, 1},           {{0, 3, 0, 0}, 1},         {{0, 2, 1, 1}, 2},   {{9, 100, 50, 200}, 100},
  };
  ASSERT_EQ(rows.size(), 16u);
  std::vector<uint32_t> pixels(16);
  for (size_t k = 0; k < 16; ++k)
    std::memcpy(&pixels[k], rows[k].b, 4);
  ByteReduction reduction;
  auto source = Source(pixels, 16, 1);
  ASSERT_TRUE(reduction.Reduce(source));
  const auto& result = reduction.Result();
  ASSERT_EQ(result.width, 16);
  ASSERT_EQ(result.height, 1);
  for (size_t k = 0; k < 16; ++k)
    EXPECT_EQ(result.data[k], rows[k].result) << "pixel " << k;
}

TEST(ByteReduction, MatchesTheFormulaOnWidthsOfWholeBlocks) {
  ByteReduction reduction;  // reused: the work buffers change size between calls
  for (auto [width, height] : {std::pair{16, 3}, {32, 1}, {48, 5}, {640, 240}, {16, 0}, {32, 2}}) {
    auto pixels = RandomPixels(static_cast<size_t>(width) * static_cast<size_t>(height), 7u + unsigned(width));
    auto source = Source(pixels, width, height);
    bool ok = false;
    EXPECT_EQ(ReduceCapturingErrors(reduction, source, &ok), "");
    ASSERT_TRUE(ok) << width;
    const auto& result = reduction.Result();
    ASSERT_EQ(result.width, width);
    ASSERT_EQ(result.height, height);
    const auto* bytes = reinterpret_cast<const uint8_t*>(pixels.data());
    for (size_t k = 0; k < pixels.size(); ++k)
      ASSERT_EQ(result.data[k], Expected(bytes + 4 * k)) << width << " pixel " << k;
  }
}

TEST(ByteReduction, WidthErrorsWriteTheirLinesAndFail) {
  struct Case {
    int32_t width;
    std::string lines;  // on a fresh reduction
  };
  const std::vector<Case> cases = {
      // A multiple of 8, not of 16: the first split runs (2W bytes a row), the next two
      // refuse, and C (2W wide) no longer matches the still empty E.
      {24, kWidth16 + kWidth16 + kDimensions},
      {8, kWidth16 + kWidth16 + kDimensions},
      // Not a multiple of 8: only the first split refuses; the rest runs on empty buffers.
      {20, kWidth16},
      {4, kWidth16},
  };
  for (const auto& c : cases) {
    ByteReduction reduction;
    auto pixels = RandomPixels(static_cast<size_t>(c.width) * 2, 1);
    auto source = Source(pixels, c.width, 2);
    bool ok = true;
    EXPECT_EQ(ReduceCapturingErrors(reduction, source, &ok), c.lines) << c.width;
    EXPECT_FALSE(ok) << c.width;
  }
}

TEST(ByteReduction, FailedCallAfterGoodOneReportsFailure) {
  // After a 48-wide image the work buffers have sizes a 24-wide image lines up with, so
  // only the two width errors appear; the result still must not be taken as the image.
  ByteReduction reduction;
  auto wide = RandomPixels(48 * 2, 3);
  auto wideSource = Source(wide, 48, 2);
  ASSERT_TRUE(reduction.Reduce(wideSource));
  auto narrow = RandomPixels(24 * 2, 4);
  auto narrowSource = Source(narrow, 24, 2);
  bool ok = true;
  EXPECT_EQ(ReduceCapturingErrors(reduction, narrowSource, &ok), kWidth16 + kWidth16);
  EXPECT_FALSE(ok);
}

TEST(ByteReduction, RefusesSourcesWithoutReadablePixels) {
  ByteReduction reduction;
  FastImage<uint32_t> nullData;
  nullData.width = 16;
  nullData.height = 2;
  bool ok = true;
  EXPECT_EQ(ReduceCapturingErrors(reduction, nullData, &ok), "");
  EXPECT_FALSE(ok);
  std::vector<uint32_t> pixels(32);
  auto negative = Source(pixels, 16, -2);
  EXPECT_FALSE(reduction.Reduce(negative));
  auto empty = Source(pixels, 0, 0);
  EXPECT_TRUE(reduction.Reduce(empty));
  EXPECT_EQ(reduction.Result().PixelCount(), 0u);
}

TEST(ByteKernels, SplitAndAverageOnBlockAndTailLengths) {
  for (size_t n : {0u, 1u, 15u, 16u, 17u, 33u, 64u}) {
    std::vector<uint8_t> source(2 * n), even(n), odd(n);
    for (size_t i = 0; i < source.size(); ++i)
      source[i] = static_cast<uint8_t>(i * 37 + 11);
    SplitBytes(source.data(), n, even.data(), odd.data());
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(even[i], source[2 * i]);
      ASSERT_EQ(odd[i], source[2 * i + 1]);
    }
    std::vector<uint8_t> a(even), b(odd);
    AverageBytes(a.data(), b.data(), n);
    for (size_t i = 0; i < n; ++i)
      ASSERT_EQ(a[i], Avg(even[i], odd[i]));
  }
}

// --- FastImage --------------------------------------------------------------------------

TEST(FastImage, AllocateKeepsStorageForTheSamePixelCount) {
  FastImage<uint8_t> image;
  ASSERT_TRUE(image.Allocate(32, 2));
  uint8_t* storage = image.data;
  ASSERT_TRUE(image.Allocate(16, 4));
  EXPECT_EQ(image.data, storage);
  EXPECT_EQ(image.width, 16);
  EXPECT_EQ(image.height, 4);
  ASSERT_TRUE(image.Allocate(16, 8));
  EXPECT_EQ(image.width * image.height, 128);
}

TEST(FastImage, AllocateRefusalsChangeNothing) {
  struct Case {
    int32_t width;
    int32_t height;
    std::string line;
  };
  auto check = [](auto& image, const Case& c) {
    ::testing::internal::CaptureStderr();
    const bool ok = image.Allocate(c.width, c.height);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line) << c.width << "x" << c.height;
    EXPECT_FALSE(ok);
  };
  FastImage<uint8_t> bytes;
  ASSERT_TRUE(bytes.Allocate(16, 2));
  uint8_t* storage = bytes.data;
  for (const Case& c : {Case{20, 2, kWidth16}, Case{8, 2, kWidth16}, Case{-16, 2, ""}, Case{16, -1, ""}}) {
    check(bytes, c);
    EXPECT_EQ(bytes.data, storage);
    EXPECT_EQ(bytes.width, 16);
    EXPECT_EQ(bytes.height, 2);
  }
  FastImage<uint16_t> shorts;
  check(shorts, Case{12, 1, "FAST_IMAGE_ERROR 2600: Width must be multiple of 8\n"});
  EXPECT_EQ(shorts.data, nullptr);
  EXPECT_TRUE(shorts.Allocate(8, 1));
  FastImage<uint32_t> words;
  check(words, Case{6, 1, "FAST_IMAGE_ERROR 2600: Width must be multiple of 4\n"});
}

TEST(FastImage, AllocatingReplacesBorrowedPixelsWithoutFreeingThem) {
  std::vector<uint8_t> foreign(32, 9);
  FastImage<uint8_t> image;
  image.data = foreign.data();
  image.width = 16;
  image.height = 2;
  image.borrowed = true;
  ASSERT_TRUE(image.Allocate(16, 1));  // a new count: owned storage, foreign bytes untouched
  EXPECT_NE(image.data, foreign.data());
  EXPECT_FALSE(image.borrowed);
  EXPECT_EQ(foreign[0], 9);

  FastImage<uint8_t> empty;
  empty.borrowed = true;  // null data marked borrowed still gets owned storage
  ASSERT_TRUE(empty.Allocate(16, 1));
  EXPECT_FALSE(empty.borrowed);
}

}  // namespace
