// Lookups of a member from a child context, as done for every frame and every hand: the child's
// memo answers "not here", the parent's memo answers with the member. The threaded runs measure
// wall time and report lookups per second of all threads together: compare the items_per_second
// of threads:4 with threads:1 (the same lookups on one thread are the baseline).
#include <benchmark/benchmark.h>

#include "injectory/CoreContext.h"

namespace {

struct BenchRoot {};
struct BenchChild {};
struct Link : CoreObject {
  int value = 7;
};
// Members of distinct types, one per thread.
template <int N>
struct OwnLink : CoreObject {
  int value = N;
};

std::shared_ptr<CoreContext> MakeTree(std::shared_ptr<CoreContext>& child) {
  auto root = std::make_shared<CoreContextT<BenchRoot>>(nullptr, CoreContext::ChildList::iterator(), false, nullptr);
  root->Inject<Link>();
  root->Inject<OwnLink<0>>();
  root->Inject<OwnLink<1>>();
  root->Inject<OwnLink<2>>();
  root->Inject<OwnLink<3>>();
  child = root->CreateChild(&CoreContextT<BenchChild>::Factory, nullptr);
  return root;
}

void BM_FindUpwardFromChild(benchmark::State& state) {
  std::shared_ptr<CoreContext> child;
  auto root = MakeTree(child);
  AutoSearchLambdaDefault none;
  for (auto _ : state) {
    AnySharedPointer slot{SharedPointerSlotT<Link, true>()};
    child->FindUpward(slot, none);
    benchmark::DoNotOptimize(slot.As<Link>().get());
  }
}
BENCHMARK(BM_FindUpwardFromChild);

void BM_FindUpwardFromChildContended(benchmark::State& state) {
  static std::shared_ptr<CoreContext> root, child;
  if (state.thread_index() == 0)
    root = MakeTree(child);
  AutoSearchLambdaDefault none;
  for (auto _ : state) {
    AnySharedPointer slot{SharedPointerSlotT<Link, true>()};
    child->FindUpward(slot, none);
    benchmark::DoNotOptimize(slot.As<Link>().get());
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    child.reset();
    root.reset();
  }
}
BENCHMARK(BM_FindUpwardFromChildContended)->Threads(1)->Threads(4)->UseRealTime();

void BM_FindInOwnContext(benchmark::State& state) {
  std::shared_ptr<CoreContext> child;
  auto root = MakeTree(child);
  for (auto _ : state) {
    std::shared_ptr<Link> link;
    root->FindByType(link);
    benchmark::DoNotOptimize(link.get());
  }
}
BENCHMARK(BM_FindInOwnContext);

// The one-shot lookup the public classes make for every frame and every hand: alone, and with
// three more threads doing the same on the same contexts.
void BM_InjectedRefFromChild(benchmark::State& state) {
  static std::shared_ptr<CoreContext> root, child;
  if (state.thread_index() == 0)
    root = MakeTree(child);
  for (auto _ : state) {
    InjectedRef<Link> ref(child);
    benchmark::DoNotOptimize(ref->value);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    child.reset();
    root.reset();
  }
}
BENCHMARK(BM_InjectedRefFromChild)->Threads(1)->Threads(4)->UseRealTime();

// The same, with each thread looking up a member of its own: the contexts, their locks and memos
// are shared as above, but not the members' reference counts, which every holder of one member
// must update and which therefore bound the shared-member run above on its own.
template <int N>
void LookUpOwn(const std::shared_ptr<CoreContext>& child) {
  InjectedRef<OwnLink<N>> ref(child);
  benchmark::DoNotOptimize(ref->value);
}

void BM_InjectedRefFromChildOwnMember(benchmark::State& state) {
  static std::shared_ptr<CoreContext> root, child;
  if (state.thread_index() == 0)
    root = MakeTree(child);
  static void (*const lookUp[])(const std::shared_ptr<CoreContext>&) = {LookUpOwn<0>, LookUpOwn<1>, LookUpOwn<2>,
                                                                        LookUpOwn<3>};
  auto* const mine = lookUp[state.thread_index() % 4];
  for (auto _ : state)
    mine(child);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    child.reset();
    root.reset();
  }
}
BENCHMARK(BM_InjectedRefFromChildOwnMember)->Threads(1)->Threads(4)->UseRealTime();

// The floor under the shared-member runs: taking and dropping a reference to one shared object,
// with no lookup at all. Its threads:4 / threads:1 ratio bounds that of BM_InjectedRefFromChild
// (and of the contended FindUpward), which must do the same once per lookup.
void BM_SharedReferenceRoundTrip(benchmark::State& state) {
  static std::shared_ptr<Link> shared;
  if (state.thread_index() == 0)
    shared = std::make_shared<Link>();
  for (auto _ : state) {
    std::shared_ptr<Link> ref = shared;
    benchmark::DoNotOptimize(ref->value);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0)
    shared.reset();
}
BENCHMARK(BM_SharedReferenceRoundTrip)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
