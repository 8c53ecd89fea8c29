// Cost of the handle model against what it is built from: copying and dropping a handle should
// cost one small allocation plus a reference-count change, the same as allocating a small
// record next to a shared-pointer copy. The box mapping is compared with the same arithmetic
// on bare floats.

#include <benchmark/benchmark.h>

#include <memory>

#include "api/InteractionBoxImplementation.h"
#include "api/Tarq.h"

namespace {

struct SmallRecord {
  std::shared_ptr<void> owner;
  void* pointer;
};

// Baseline: what one handle copy does at least.
void BM_SharedPointerCopyWithAllocation(benchmark::State& state) {
  const std::shared_ptr<void> owner = std::make_shared<int>(1);
  for (auto _ : state) {
    auto* record = new SmallRecord{owner, owner.get()};
    benchmark::DoNotOptimize(record);
    delete record;
  }
}
BENCHMARK(BM_SharedPointerCopyWithAllocation);

void BM_HandleCopy(benchmark::State& state) {
  const Tarq::InteractionBox box = Tarq::makeInteractionBox(
      Tarq::InteractionBoxImplementation(Tarq::Vector(0, 200, 0), Tarq::Vector(200, 200, 200)));
  for (auto _ : state) {
    Tarq::InteractionBox copy(box);
    benchmark::DoNotOptimize(copy.reference());
  }
}
BENCHMARK(BM_HandleCopy);

// Baseline: the normalisation arithmetic inline on floats.
void BM_BareNormalize(benchmark::State& state) {
  const float center[3] = {0, 200, 0};
  const float size[3] = {200, 200, 200};
  float position[3] = {10, 150, -30};
  for (auto _ : state) {
    benchmark::DoNotOptimize(position);
    float result[3];
    for (int axis = 0; axis < 3; ++axis) {
      const float n = ((position[axis] - center[axis]) + size[axis] * 0.5f) / size[axis];
      result[axis] = !(n > 0.0f) ? 0.0f : !(n < 1.0f) ? 1.0f : n;
    }
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_BareNormalize);

void BM_BoxNormalizePoint(benchmark::State& state) {
  const Tarq::InteractionBox box = Tarq::makeInteractionBox(
      Tarq::InteractionBoxImplementation(Tarq::Vector(0, 200, 0), Tarq::Vector(200, 200, 200)));
  Tarq::Vector position(10, 150, -30);
  for (auto _ : state) {
    benchmark::DoNotOptimize(position);
    benchmark::DoNotOptimize(box.normalizePoint(position, true));
  }
}
BENCHMARK(BM_BoxNormalizePoint);

}  // namespace
