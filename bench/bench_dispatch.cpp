// Post-to-run cost of a CoreThread's dispatch queue, beside a plain mutex + condition-variable
// queue of std::function served by one thread, as the baseline. The allocs_per_post counter counts
// heap allocations of the whole process per closure posted (this binary replaces operator new).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include <benchmark/benchmark.h>

#include "injectory/CoreContext.h"
#include "injectory/CoreThread.h"

namespace {
std::atomic<std::int64_t> g_allocations{0};
}  // namespace

// Kept out of line: inlined, the compiler pairs the malloc and free across the replacement.
__attribute__((noinline)) void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size))
    return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Closures per burst: below the default pending limit, so no post is dropped.
constexpr int kBurst = 512;

struct BenchMarker {};

class Worker : public CoreThread {};

// A running context holding one worker.
struct WorkerFixture {
  WorkerFixture()
      : context(
            std::make_shared<CoreContextT<BenchMarker>>(nullptr, CoreContext::ChildList::iterator(), false, nullptr)) {
    worker = context->Inject<Worker>();
    context->Start();
  }
  ~WorkerFixture() { context->Shutdown(true); }
  template <class Fn>
  void Post(Fn&& fn) {
    worker->Post(std::forward<Fn>(fn));
  }
  std::shared_ptr<CoreContext> context;
  std::shared_ptr<Worker> worker;
};

// The baseline: one consumer thread over a deque guarded by a mutex and a condition variable.
class PlainQueue {
public:
  PlainQueue() : thread_([this] { Consume(); }) {}
  ~PlainQueue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cond_.notify_all();
    thread_.join();
  }
  void Post(std::function<void()> fn) {
    bool wasEmpty;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      wasEmpty = queue_.empty();
      queue_.push_back(std::move(fn));
    }
    if (wasEmpty)
      cond_.notify_one();
  }

private:
  void Consume() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cond_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty())
        return;
      std::function<void()> fn = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::thread thread_;
};

// Waits (spinning briefly, then yielding) until `done` reaches `target`.
void AwaitCount(const std::atomic<std::int64_t>& done, std::int64_t target) {
  while (done.load(std::memory_order_acquire) < target)
    std::this_thread::yield();
}

// Posts bursts of state.range(0) closures and waits until each burst has run; the time per
// iteration is from the first post to the last closure's end, as the poster sees it. A burst of
// 512 measures throughput, a burst of one the post-to-run latency.
template <class Queue>
void BM_PostToRun(benchmark::State& state) {
  Queue queue;
  const std::int64_t burst = state.range(0);
  std::atomic<std::int64_t> done{0};
  std::int64_t posted = 0;
  const std::int64_t allocationsBefore = g_allocations.load();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t i = 0; i < burst; ++i)
      queue.Post([&done] { done.fetch_add(1, std::memory_order_release); });
    posted += burst;
    AwaitCount(done, posted);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(posted);
  state.counters["allocs_per_post"] =
      benchmark::Counter(static_cast<double>(g_allocations.load() - allocationsBefore) / static_cast<double>(posted));
}

}  // namespace

// The core thread's queue (in a running context) and the baseline, side by side.
BENCHMARK_TEMPLATE(BM_PostToRun, WorkerFixture)->Arg(kBurst)->Arg(1)->UseManualTime();
BENCHMARK_TEMPLATE(BM_PostToRun, PlainQueue)->Arg(kBurst)->Arg(1)->UseManualTime();
