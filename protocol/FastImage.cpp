#include "protocol/FastImage.h"

#include <iostream>

void WriteImageError(int code, const std::string& text) {
  // One write per line, so lines from several threads do not interleave.
  const std::string line = "FAST_IMAGE_ERROR " + std::to_string(code) + ": " + text + "\n";
  std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cerr.flush();
}

void WriteImageWidthError(int32_t multiple) {
  WriteImageError(kImageWidthError, "Width must be multiple of " + std::to_string(multiple));
}
