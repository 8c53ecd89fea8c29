// Calibration records from the wire: any 156 bytes must either be refused with
// calibration_exception or parse into a calibration that writes back the same bytes, and the
// model built from them must map points, sample a grid and print without hanging or crashing.
// The first input byte chooses whether the record is first given a valid signature and checksum,
// so that arbitrary parameters reach the fit and the root search.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "calibration/DeviceCalibration.h"
#include "tests/calibration/CalibrationTestData.h"

namespace {

// A valid signature and checksum around whatever parameters the input holds.
void Seal(CalibrationRecord& record) {
  record.bytes[0] = 'C';
  record.bytes[1] = 'A';
  tarq_test::Seal(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 + CalibrationRecord::kSize)
    return 0;
  CalibrationRecord record(
      std::span<const unsigned char, CalibrationRecord::kSize>(data + 1, CalibrationRecord::kSize));
  if (data[0] & 1)
    Seal(record);

  DeviceCalibration calibration(100.0f, 40.0f);
  const DeviceCalibration before = calibration;
  try {
    calibration = record;
  } catch (const calibration_exception&) {
    if (!(calibration == before))
      __builtin_trap();  // a refused record must leave the calibration as it was
    return 0;
  }
  const CalibrationRecord written(calibration);
  if (written.bytes != record.bytes)
    __builtin_trap();

  // Points from the rest of the input, or a few fixed ones.
  float points[8] = {0, 0, 320, 120, -1e6f, 3e5f, 1.5f, -0.5f};
  const std::size_t extra = size - 1 - CalibrationRecord::kSize;
  std::memcpy(points, data + 1 + CalibrationRecord::kSize, extra < sizeof points ? extra : sizeof points);
  for (const CameraModel& camera : calibration.cameras) {
    alignas(16) float x[4], y[4];
    for (int i = 0; i < 4; ++i) {
      x[i] = points[2 * i];
      y[i] = points[2 * i + 1];
    }
    camera.PixelToRay4(x, y, x, y);
    camera.RayToPixel4(x, y, x, y);
    float u, v, j[4];
    camera.PixelToRayWithJacobian(points[0], points[1], &u, &v, &j[0], &j[1], &j[2], &j[3]);
    camera.RayToPixelWithJacobian(points[2], points[3], &u, &v, &j[0], &j[1], &j[2], &j[3]);
    GridMapping rays, pixels;
    const float rayRect[4] = {-4, 4, 4, -4};
    const float pixelRect[4] = {-1, -1, 639, 239};
    MakeGridMapping(rays, rayRect, 8, 8, false);
    MakeGridMapping(pixels, pixelRect, 640, 240, true);
    float grid[8 * 8 * 2];
    camera.SampleGrid(6, grid, rays, 8, 8, pixels);
  }
  float tx, ty, tz;
  calibration.TriangulateRectified(points[0], points[1], points[2], points[3], &tx, &ty, &tz);
  std::ostringstream report;
  report << calibration;
  return 0;
}
