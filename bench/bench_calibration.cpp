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

using calibration_test::RealisticRecord;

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

// Sensor pixels spread over the image and beyond it, and ray slopes over the grid's range.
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

void BM_PixelToRay(benchmark::State& state) {
    const DeviceCalibration calibration(RealisticRecord());
    const CameraModel& m = calibration.cameras[0];
    const Points points(320, 120, 400);
    for (auto _ : state) {
        for (std::size_t i = 0; i < points.x.size(); ++i) {
            float u, v;
            m.PixelToRay(points.x[i], points.y[i], &u, &v);
            benchmark::DoNotOptimize(u);
            benchmark::DoNotOptimize(v);
        }
    }
    state.SetItemsProcessed(state.iterations() * points.x.size());
}
BENCHMARK(BM_PixelToRay);

void BM_PixelToRay4(benchmark::State& state) {
    const DeviceCalibration calibration(RealisticRecord());
    const CameraModel& m = calibration.cameras[0];
    const Points points(320, 120, 400);
    alignas(16) float u[4], v[4];
    for (auto _ : state) {
        for (std::size_t i = 0; i < points.x.size(); i += 4) {
            m.PixelToRay4(&points.x[i], &points.y[i], u, v);
            benchmark::DoNotOptimize(u);
            benchmark::DoNotOptimize(v);
        }
    }
    state.SetItemsProcessed(state.iterations() * points.x.size());
}
BENCHMARK(BM_PixelToRay4);

void BM_RayToPixel(benchmark::State& state) {
    const DeviceCalibration calibration(RealisticRecord());
    const CameraModel& m = calibration.cameras[0];
    const Points points(0, 0, 4);
    for (auto _ : state) {
        for (std::size_t i = 0; i < points.x.size(); ++i) {
            float x, y;
            m.RayToPixel(points.x[i], points.y[i], &x, &y);
            benchmark::DoNotOptimize(x);
            benchmark::DoNotOptimize(y);
        }
    }
    state.SetItemsProcessed(state.iterations() * points.x.size());
}
BENCHMARK(BM_RayToPixel);

void BM_RayToPixel4(benchmark::State& state) {
    const DeviceCalibration calibration(RealisticRecord());
    const CameraModel& m = calibration.cameras[0];
    const Points points(0, 0, 4);
    alignas(16) float x[4], y[4];
    for (auto _ : state) {
        for (std::size_t i = 0; i < points.x.size(); i += 4) {
            m.RayToPixel4(&points.x[i], &points.y[i], x, y);
            benchmark::DoNotOptimize(x);
            benchmark::DoNotOptimize(y);
        }
    }
    state.SetItemsProcessed(state.iterations() * points.x.size());
}
BENCHMARK(BM_RayToPixel4);

// The image's distortion map: 64 x 64 ray slopes to normalised sensor positions (mode 6).
void BM_DistortionGrid64(benchmark::State& state) {
    const DeviceCalibration calibration(RealisticRecord());
    GridMapping rays, pixels;
    const float rayRect[4] = {-4, 4, 4, -4};
    const float pixelRect[4] = {-1, -1, 639, 239};
    MakeGridMapping(rays, rayRect, 64, 64, false);
    MakeGridMapping(pixels, pixelRect, 640, 240, true);
    std::vector<float> grid(64 * 64 * 2);
    for (auto _ : state) {
        calibration.cameras[0].SampleGrid(6, grid.data(), rays, 64, 64, pixels);
        benchmark::DoNotOptimize(grid.data());
    }
    state.SetItemsProcessed(state.iterations() * 64 * 64);
}
BENCHMARK(BM_DistortionGrid64);

}  // namespace
