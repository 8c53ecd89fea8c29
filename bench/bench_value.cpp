// Cost of the Value text and binary forms on a settings-sized object: the configuration store
// renders and compares such values, and the session reads and writes them. Then the cost of taking
// in a settings change while saves of its key wait for the service to announce them, against the
// same change with none waiting.

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "api/SettingsReads.h"
#include "support/Value.h"

namespace {

Value Settings() {
  Value::Map map;
  for (int i = 0; i < 10; ++i) {
    map.emplace("Gesture.Setting" + std::to_string(i), Value(1.5 * i));
  }
  map.emplace("screen_calibration", Value(Value::List{Value(0.25), Value(-3), Value("name/with slash")}));
  map.emplace("enabled", Value(true));
  return Value(std::move(map));
}

void BM_ToJSONCompact(benchmark::State& state) {
  const Value v = Settings();
  for (auto _ : state) {
    benchmark::DoNotOptimize(v.ToJSON(true, false));
  }
}
BENCHMARK(BM_ToJSONCompact);

void BM_ReadJSON(benchmark::State& state) {
  const std::string text = Settings().ToJSON(true, false);
  for (auto _ : state) {
    std::istringstream in(text);
    Value v;
    in >> v;
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadJSON);

void BM_StructuralEquality(benchmark::State& state) {
  const Value a = Settings();
  const Value b = Settings();
  for (auto _ : state) {
    benchmark::DoNotOptimize(a == b);
  }
}
BENCHMARK(BM_StructuralEquality);

void BM_ToMsgPack(benchmark::State& state) {
  const Value v = Settings();
  for (auto _ : state) {
    benchmark::DoNotOptimize(v.ToMsgPack());
  }
}
BENCHMARK(BM_ToMsgPack);

// A change of one key taken in by loaded settings; state.range(0) saves of the key, which the change
// does not repeat, are waiting for their announcement (0: the baseline).
void BM_SettingsChange(benchmark::State& state) {
  using Tarq::SettingsReads;
  const std::string key = "tracking.slider";
  SettingsReads reads;
  reads.Answered(1, {{key, Value(0)}});
  uint64_t stamp = 10;
  for (int i = 0; i < state.range(0); ++i, stamp += 2) {
    const SettingsReads::Values saved{{key, Value(0.25 * (i + 1))}};
    reads.Saved(reads.Saving(stamp, saved), stamp + 1, Tarq::SaveOutcome::kUnanswered, stamp + 1, saved);
  }
  const SettingsReads::Values changed{{key, Value(-1.5)}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(reads.Changed(++stamp, changed));
  }
}
BENCHMARK(BM_SettingsChange)->Arg(0)->Arg(1)->Arg(static_cast<int>(Tarq::SettingsReads::kSavesKept));

}  // namespace
