// Cost of the Value text and binary forms on a settings-sized object: the configuration store
// renders and compares such values, and the session reads and writes them.

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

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

}  // namespace
