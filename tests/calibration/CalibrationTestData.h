#pragma once

// Records and models shared by the calibration tests.

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "calibration/DeviceCalibration.h"

namespace tarq_test {

inline void PutWord(CalibrationRecord& record, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    record.bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

inline void PutFloat(CalibrationRecord& record, std::size_t offset, float value) {
  PutWord(record, offset, std::bit_cast<std::uint32_t>(value));
}

inline std::uint32_t GetWord(const CalibrationRecord& record, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(record.bytes[offset + i]) << (8 * i);
  return value;
}

// Stores the wrapping sum of the 38 words before the checksum, independently of the library.
inline void Seal(CalibrationRecord& record) {
  std::uint32_t sum = 0;
  for (std::size_t offset = 0; offset < 152; offset += 4)
    sum += GetWord(record, offset);
  PutWord(record, 152, sum);
}

inline void PutCamera(CalibrationRecord& record, std::size_t offset, const float (&values)[17]) {
  for (int i = 0; i < 17; ++i)
    PutFloat(record, offset + 4 * i, values[i]);
}

// Two plausible fisheye-like cameras (the radial factor close to tan(r) / r), 40 mm apart. Order: f, ox, oy, p1, p2,
// k1..k6, f', cx', cy', r0, r1, r2.
constexpr float kRealisticLeft[17] = {181.5f,  319.2f,    121.7f,  0.00031f, -0.00017f, -0.065f,
                                      0.0011f, -0.00002f, -0.398f, 0.0012f,  -0.00003f, 150.0f,
                                      1.25f,   -0.75f,    0.004f,  -0.012f,  0.0021f};
constexpr float kRealisticRight[17] = {179.8f, 322.6f,    118.9f,  -0.00022f, 0.00009f,  -0.063f,
                                       0.001f, -0.00002f, -0.4f,   0.0013f,   -0.00003f, 150.0f,
                                       -1.1f,  0.6f,      -0.003f, 0.011f,    -0.0017f};

inline CalibrationRecord RealisticRecord() {
  CalibrationRecord record;
  record.bytes[0] = 'C';
  record.bytes[1] = 'A';
  record.bytes[2] = 3;    // version
  record.bytes[3] = 150;  // field of view
  PutWord(record, 4, 1400000000u);
  PutFloat(record, 8, 40.0f);
  PutFloat(record, 12, 0.05f);
  PutCamera(record, 16, kRealisticLeft);
  PutCamera(record, 84, kRealisticRight);
  Seal(record);
  return record;
}

// The image's 64 x 64 distortion map of a camera: ray slopes -4..4 to positions in a 640 x 240
// image, pairs in x, y order (sampling mode 6).
inline std::vector<float> DistortionGrid(const CameraModel& camera) {
  GridMapping rays, pixels;
  const float rayRect[4] = {-4, 4, 4, -4};
  const float pixelRect[4] = {-1, -1, 639, 239};
  MakeGridMapping(rays, rayRect, 64, 64, false);
  MakeGridMapping(pixels, pixelRect, 640, 240, true);
  std::vector<float> grid(64 * 64 * 2);
  camera.SampleGrid(6, grid.data(), rays, 64, 64, pixels);
  return grid;
}

// Fixes the clock behind capture times for the lifetime of the guard.
class FixedClock {
public:
  explicit FixedClock(std::uint32_t now) {
    now_ = now;
    previous_ = DeviceCalibration::SetClock([]() -> std::uint32_t { return now_.load(); });
  }
  ~FixedClock() { DeviceCalibration::SetClock(previous_); }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;

  static void Set(std::uint32_t now) { now_ = now; }

private:
  static inline std::atomic<std::uint32_t> now_{0};
  DeviceCalibration::Clock previous_;
};

}  // namespace tarq_test
