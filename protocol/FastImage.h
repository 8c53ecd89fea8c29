#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

// Image errors are reported as one flushed line on the standard error stream:
// "FAST_IMAGE_ERROR <code>: <text>".
constexpr int kImageWidthError = 2600;
constexpr int kImageDimensionsError = 1571;
void WriteImageError(int code, const std::string& text);
// The width error of an image whose width is not a multiple of `multiple` pixels.
void WriteImageWidthError(int32_t multiple);

// An image buffer of pixels of type T (uint8_t, uint16_t or uint32_t), row after row.
// Widths are multiples of 16 bytes' worth of pixels, since the pixel loops work on whole
// 16-byte blocks. `borrowed` pixels belong to someone else and are never freed here.
template <typename T>
struct FastImage {
  static constexpr int32_t kWidthMultiple = static_cast<int32_t>(16 / sizeof(T));

  T* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  bool borrowed = false;

  FastImage() = default;
  FastImage(const FastImage&) = delete;
  FastImage& operator=(const FastImage&) = delete;
  FastImage(FastImage&& other) noexcept
      : data(std::exchange(other.data, nullptr)),
        width(std::exchange(other.width, 0)),
        height(std::exchange(other.height, 0)),
        borrowed(std::exchange(other.borrowed, false)) {}
  FastImage& operator=(FastImage&& other) noexcept {
    if (this != &other) {
      Release();
      data = std::exchange(other.data, nullptr);
      width = std::exchange(other.width, 0);
      height = std::exchange(other.height, 0);
      borrowed = std::exchange(other.borrowed, false);
    }
    return *this;
  }
  ~FastImage() { Release(); }

  // Pixels in the image (0 when a dimension is not positive).
  size_t PixelCount() const {
    return width > 0 && height > 0 ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0;
  }

  // Makes the image `newWidth` x `newHeight`. A width that is not a multiple of
  // kWidthMultiple writes the width error; it and negative sizes return false and change
  // nothing. Storage is kept when the pixel count stays the same, otherwise replaced by
  // an owned array (new pixels are not cleared).
  bool Allocate(int32_t newWidth, int32_t newHeight) {
    if (newWidth < 0 || newHeight < 0)
      return false;
    if (newWidth % kWidthMultiple != 0) {
      WriteImageWidthError(kWidthMultiple);
      return false;
    }
    const size_t count = static_cast<size_t>(newWidth) * static_cast<size_t>(newHeight);
    const int64_t current = int64_t{width} * int64_t{height};
    if (data == nullptr || static_cast<int64_t>(count) != current) {
      T* fresh = new T[count];
      Release();
      data = fresh;
      borrowed = false;
    }
    width = newWidth;
    height = newHeight;
    return true;
  }

private:
  void Release() {
    if (data != nullptr && !borrowed)
      delete[] data;
    data = nullptr;
  }
};
