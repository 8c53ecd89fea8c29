// Costs of the calibration layer. Parsing a record runs two inverse-distortion fits and two
// root searches; the image interface parses once per image object, so this figure decides
// whether a cache keyed by the record bytes is worth having.

#include <benchmark/benchmark.h>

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

}  // namespace
