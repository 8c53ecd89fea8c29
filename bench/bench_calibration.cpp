// Costs of the calibration layer. Parsing a record runs two inverse-distortion fits and two
// root searches; the image interface parses once per image object, so this figure decides
// whether a cache keyed by the record bytes is worth having.

#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>

#include "calibration/DeviceCalibration.h"

namespace {

void PutWord(CalibrationRecord& record, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        record.bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

CalibrationRecord RealisticRecord() {
    // f, ox, oy, p1, p2, k1..k6, f', cx', cy', r0, r1, r2
    const float left[17] = {181.5f, 319.2f, 121.7f, 0.00031f, -0.00017f, 0.12f, 0.004f, 0.0001f, 0.45f,
                            0.06f,  0.002f, 150.0f, 1.25f,    -0.75f,    0.004f, -0.012f, 0.0021f};
    const float right[17] = {179.8f, 322.6f, 118.9f, -0.00022f, 0.00009f, 0.11f,   0.0052f, 0.00012f, 0.43f,
                             0.058f, 0.0021f, 150.0f, -1.1f,     0.6f,     -0.003f, 0.011f,  -0.0017f};
    CalibrationRecord record;
    record.bytes[0] = 'C';
    record.bytes[1] = 'A';
    record.bytes[2] = 3;
    record.bytes[3] = 150;
    PutWord(record, 4, 1400000000u);
    PutWord(record, 8, std::bit_cast<std::uint32_t>(40.0f));
    PutWord(record, 12, std::bit_cast<std::uint32_t>(0.05f));
    for (int i = 0; i < 17; ++i) {
        PutWord(record, 16 + 4 * i, std::bit_cast<std::uint32_t>(left[i]));
        PutWord(record, 84 + 4 * i, std::bit_cast<std::uint32_t>(right[i]));
    }
    std::uint32_t sum = 0;
    for (std::size_t offset = 0; offset < 152; offset += 4)
        sum += static_cast<std::uint32_t>(record.bytes[offset]) | record.bytes[offset + 1] << 8 |
               record.bytes[offset + 2] << 16 | static_cast<std::uint32_t>(record.bytes[offset + 3]) << 24;
    PutWord(record, 152, sum);
    return record;
}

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
