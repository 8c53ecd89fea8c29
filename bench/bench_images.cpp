// The distortion map of a camera image: the first distortion() of an image builds it (calibration
// parse and 64 x 64 ray mapping); images() makes new images on every call, and those of the same
// message entry reuse the map while some image holds it. Baselines: the same parse and mapping
// called directly on the calibration layer, and images() alone.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "api/ImageImplementation.h"
#include "calibration/DeviceCalibration.h"
#include "tools/emulator/FlatBuffersEvents.h"

namespace {

// A realistic lens: focal length about 180 sensor pixels with radial and tangential distortion.
DeviceCalibration Lens() {
  CameraModel camera;
  camera.params.focal = 181.5f;
  camera.params.offset[0] = 319.2f;
  camera.params.offset[1] = 121.7f;
  camera.params.tangential[0] = 0.00031f;
  camera.params.tangential[1] = -0.00017f;
  camera.params.radial[0] = -0.065f;
  camera.params.radial[1] = 0.0011f;
  camera.params.radial[3] = -0.398f;
  camera.params.rectifiedFocal = 150.0f;
  return DeviceCalibration(3, 150, 40.0f, 0.0f, camera, camera);
}

std::shared_ptr<FlatBuffersMessage> StereoMessage() {
  const CalibrationRecord record(Lens());
  std::vector<tarq_emulator::CameraImage> cameras(2);
  for (int i = 0; i < 2; ++i) {
    auto& camera = cameras[static_cast<std::size_t>(i)];
    camera.camera_index = i;
    camera.pixels.assign(static_cast<std::size_t>(camera.width * camera.height), 0);
    camera.calibration.assign(record.bytes.begin(), record.bytes.end());
  }
  return std::make_shared<FlatBuffersMessage>(tarq_emulator::MakeImageEvent(1, cameras));
}

// Baseline: parse the record and sample the grid on the calibration layer directly.
void BM_BareMapBuild(benchmark::State& state) {
  const CalibrationRecord record(Lens());
  std::vector<float> grid(8192);
  GridMapping rays;
  const float rayRect[4] = {-4.0f, 4.0f, 4.0f, -4.0f};
  MakeGridMapping(rays, rayRect, 64, 64, false);
  GridMapping pixels;
  const float pixelRect[4] = {-1.0f, -1.0f, 639.0f, 239.0f};
  MakeGridMapping(pixels, pixelRect, 640, 240, true);
  for (auto _ : state) {
    DeviceCalibration calibration(100.0f, 40.0f);
    calibration = record;
    calibration.cameras[0].SampleGrid(6, grid.data(), rays, 64, 64, pixels);
    benchmark::DoNotOptimize(grid.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BareMapBuild);

// Baseline: images() alone, the list and its image records.
void BM_ImagesOnly(benchmark::State& state) {
  const auto message = StereoMessage();
  for (auto _ : state) {
    Tarq::ImageList images = Tarq::MakeImageList(message);
    benchmark::DoNotOptimize(images.count());
  }
}
BENCHMARK(BM_ImagesOnly);

// images() and the first distortion() of an image whose map nobody holds: a build every time.
void BM_FirstDistortion(benchmark::State& state) {
  const auto message = StereoMessage();
  for (auto _ : state) {
    const float* grid = Tarq::MakeImageList(message)[0].distortion();
    benchmark::DoNotOptimize(grid);
  }
}
BENCHMARK(BM_FirstDistortion);

// images() and distortion() again on the same message while an earlier image holds the map.
void BM_RepeatedImagesDistortion(benchmark::State& state) {
  const auto message = StereoMessage();
  const Tarq::Image held = Tarq::MakeImageList(message)[0];
  benchmark::DoNotOptimize(held.distortion());
  for (auto _ : state) {
    const float* grid = Tarq::MakeImageList(message)[0].distortion();
    benchmark::DoNotOptimize(grid);
  }
}
BENCHMARK(BM_RepeatedImagesDistortion);

}  // namespace
