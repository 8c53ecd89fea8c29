// Costs of the calibration layer. Parsing a record runs two inverse-distortion fits and two
// root searches; the image interface parses once per image object, so this figure decides
// whether a cache keyed by the record bytes is worth having. The mappings are measured in
// points per second, one point and four points per call, and as the image's 64 x 64 grid.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "calibration/DeviceCalibration.h"
#include "tests/calibration/CalibrationTestData.h"

namespace {

using tarq_test::RealisticRecord;

void BM_ParseRecord(benchmark::State& state) {
  const CalibrationRecord record = RealisticRecord();
  DeviceCalibration calibration(100.0f, 40.0f);
  for (auto _ : state) {
    calibration = record;
    benchmark::DoNotOptimize(calibration);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseRecord);

void BM_WriteRecord(benchmark::State& state) {
  const DeviceCalibration calibration(RealisticRecord());
  for (auto _ : state) {
    CalibrationRecord written(calibration);
    benchmark::DoNotOptimize(written);
  }
}
BENCHMARK(BM_WriteRecord);

// Random points around a centre.
struct Points {
  std::vector<float> x, y;
  Points(float centreX, float centreY, float halfWidth) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> offset(-halfWidth, halfWidth);
    for (int i = 0; i < 4096; ++i) {
      x.push_back(centreX + offset(random));
      y.push_back(centreY + offset(random));
    }
  }
};

using OnePoint = void (CameraModel::*)(float, float, float*, float*) const;
using FourPoints = void (CameraModel::*)(const float*, const float*, float*, float*) const;

// Pixels spread over the image and beyond it; ray slopes over the grid's range.
Points InputsFor(bool fromRays) { return fromRays ? Points(0, 0, 4) : Points(320, 120, 400); }

template <OnePoint map, bool fromRays>
void BM_OnePoint(benchmark::State& state) {
  const DeviceCalibration calibration(RealisticRecord());
  const CameraModel& m = calibration.cameras[0];
  const Points points = InputsFor(fromRays);
  for (auto _ : state) {
    for (std::size_t i = 0; i < points.x.size(); ++i) {
      float x, y;
      (m.*map)(points.x[i], points.y[i], &x, &y);
      benchmark::DoNotOptimize(x);
      benchmark::DoNotOptimize(y);
    }
  }
  state.SetItemsProcessed(state.iterations() * points.x.size());
}

template <FourPoints map, bool fromRays>
void BM_FourPoints(benchmark::State& state) {
  const DeviceCalibration calibration(RealisticRecord());
  const CameraModel& m = calibration.cameras[0];
  const Points points = InputsFor(fromRays);
  alignas(16) float x[4], y[4];
  for (auto _ : state) {
    for (std::size_t i = 0; i < points.x.size(); i += 4) {
      (m.*map)(&points.x[i], &points.y[i], x, y);
      benchmark::DoNotOptimize(x);
      benchmark::DoNotOptimize(y);
    }
  }
  state.SetItemsProcessed(state.iterations() * points.x.size());
}

BENCHMARK(BM_OnePoint<&CameraModel::PixelToRay, false>)->Name("BM_PixelToRay");
BENCHMARK(BM_FourPoints<&CameraModel::PixelToRay4, false>)->Name("BM_PixelToRay4");
BENCHMARK(BM_OnePoint<&CameraModel::RayToPixel, true>)->Name("BM_RayToPixel");
BENCHMARK(BM_FourPoints<&CameraModel::RayToPixel4, true>)->Name("BM_RayToPixel4");
BENCHMARK(BM_OnePoint<&CameraModel::PixelToRectified, false>)->Name("BM_PixelToRectified");
BENCHMARK(BM_FourPoints<&CameraModel::PixelToRectified4, false>)->Name("BM_PixelToRectified4");

// The image's distortion map: 64 x 64 ray slopes to normalised sensor positions (mode 6).
void BM_DistortionGrid64(benchmark::State& state) {
  const DeviceCalibration calibration(RealisticRecord());
  for (auto _ : state) {
    std::vector<float> grid = tarq_test::DistortionGrid(calibration.cameras[0]);
    benchmark::DoNotOptimize(grid.data());
  }
  state.SetItemsProcessed(state.iterations() * 64 * 64);
}
BENCHMARK(BM_DistortionGrid64);

}  // namespace
