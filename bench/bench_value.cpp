// Cost of the Value text and binary forms on a settings-sized object: the configuration store
// renders and compares such values, and the session reads and writes them. Then the cost of taking
// in a settings change while saves of its key wait for the service to announce them, against the
// same change with none waiting. Last, the configuration back end's own cost of a save.

#include <benchmark/benchmark.h>

#include <map>
#include <sstream>
#include <string>

#include "api/ConfigHandler.h"
#include "api/LinkOperations.h"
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

// A link that takes every request at once, so that a save costs only the handler's own work.
class AcceptingLink : public Tarq::LinkOperations {
public:
  bool HasFocus() const override { return true; }
  Tarq::SaveOutcome SendConfigSettings(const std::map<std::string, Value>&) override {
    return Tarq::SaveOutcome::kAccepted;
  }
  bool SetBugReport(bool) override { return true; }
};

// A key set and saved, with the focus: state.range(0) 0 sets it alone (the baseline), 1 saves it,
// 2 saves it with a gesture value, which the save pushes first.
void BM_ConfigSave(benchmark::State& state) {
  const char* const radius = "Gesture.Circle.MinRadius";
  const std::string key = "tracking.slider";
  AcceptingLink link;
  Tarq::ConfigMessageHandler handler;
  handler.SetDefault(radius, Value(5.0));
  handler.SetLink(&link);
  handler.SetLoaded(true);
  handler.ApplyServiceSettings({{key, Value(0)}, {radius, Value(5.0)}});
  handler.Save();
  int i = 0;
  for (auto _ : state) {
    handler.SetValue(key, Value(++i));
    if (state.range(0) == 2)
      handler.SetValue(radius, Value(static_cast<double>(i)));
    if (state.range(0) != 0)
      benchmark::DoNotOptimize(handler.Save());
  }
}
BENCHMARK(BM_ConfigSave)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
