/*
 * Checks that one const DeviceCalibration can be read from four threads while a fifth keeps
 * replacing the process-wide clock through SetClock. The expected results are computed on the main
 * thread first. Each reader then repeats grid sampling, a point mapping, a synthetic construction
 * and a parse-and-assign, counting any deviation in an atomic counter. SetClock returns the clock
 * it replaced, which lets the test restore the original once every thread has joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "calibration/DeviceCalibration.h"
#include "tests/calibration/CalibrationTestData.h"

namespace {

using namespace tarq_test;

std::uint32_t ClockA() { return 111u; }
std::uint32_t ClockB() { return 222u; }

// One shared calibration is read by several threads at once (mappings, grid, equality) while
// they also make and parse calibrations and another thread keeps replacing the clock; every
// thread must see the single-threaded results.
TEST(CalibrationConcurrency, SharedReadsAndClockChanges) {
  const DeviceCalibration shared(RealisticRecord());
  const std::vector<float> expectedGrid = DistortionGrid(shared.cameras[1]);
  float expectedU, expectedV;
  shared.cameras[0].PixelToRay(400, 80, &expectedU, &expectedV);

  // Installed before the swapper starts, so a synthetic calibration sees 111 or 222 from the first
  // iteration on.
  const DeviceCalibration::Clock original = DeviceCalibration::SetClock(&ClockA);
  std::atomic<bool> stop{false};
  std::atomic<int> mismatches{0};
  std::thread swapper([&] {
    for (int i = 0; !stop.load(); ++i)
      DeviceCalibration::SetClock(i % 2 ? &ClockA : &ClockB);
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        if (DistortionGrid(shared.cameras[1]) != expectedGrid)
          ++mismatches;
        float u, v;
        shared.cameras[0].PixelToRay(400, 80, &u, &v);
        if (u != expectedU || v != expectedV)
          ++mismatches;
        const DeviceCalibration made(100.0f, 40.0f);
        // A synthetic calibration takes its capture time from whichever clock is installed, so
        // only 111 or 222 can appear here.
        if (made.captureTime != 111u && made.captureTime != 222u)
          ++mismatches;
        DeviceCalibration parsed(50.0f, 10.0f);
        parsed = RealisticRecord();
        if (!(parsed == shared))
          ++mismatches;
      }
    });
  }
  for (std::thread& reader : readers)
    reader.join();
  stop = true;
  swapper.join();
  const DeviceCalibration::Clock last = DeviceCalibration::SetClock(original);
  EXPECT_TRUE(last == &ClockA || last == &ClockB);
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
