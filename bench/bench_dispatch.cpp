// Post-to-run cost of a CoreThread's dispatch queue, beside a plain mutex + condition-variable
// queue of std::function served by one thread, as the baseline.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "injectory/CoreContext.h"
#include "injectory/CoreThread.h"

namespace {

// Closures per burst: below the default pending limit, so no post is dropped.
constexpr int kBurst = 512;

struct BenchMarker {};

class Worker : public CoreThread {};

// A running context holding one worker.
struct WorkerFixture {
  WorkerFixture()
      : context(std::make_shared<CoreContextT<BenchMarker>>(nullptr, CoreContext::ChildList::iterator(), false, nullptr)) {
    worker = context->Inject<Worker>();
    context->Start();
  }
  ~WorkerFixture() { context->Shutdown(true); }
  std::shared_ptr<CoreContext> context;
  std::shared_ptr<Worker> worker;
};

// The baseline: one consumer thread over a deque guarded by a mutex and a condition variable.
class PlainQueue {
public:
  PlainQueue() : m_thread([this] { Consume(); }) {}
  ~PlainQueue() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_cond.notify_all();
    m_thread.join();
  }
  void Post(std::function<void()> fn) {
    bool wasEmpty;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      wasEmpty = m_queue.empty();
      m_queue.push_back(std::move(fn));
    }
    if (wasEmpty)
      m_cond.notify_one();
  }

private:
  void Consume() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_cond.wait(lock, [this] { return m_stop || !m_queue.empty(); });
      if (m_queue.empty())
        return;
      std::function<void()> fn = std::move(m_queue.front());
      m_queue.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::deque<std::function<void()>> m_queue;
  bool m_stop = false;
  std::thread m_thread;
};

// Waits (spinning briefly, then yielding) until `done` reaches `target`.
void AwaitCount(const std::atomic<std::int64_t>& done, std::int64_t target) {
  while (done.load(std::memory_order_acquire) < target)
    std::this_thread::yield();
}

template <class Queue>
void Throughput(benchmark::State& state, Queue& queue) {
  std::atomic<std::int64_t> done{0};
  std::int64_t posted = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i)
      queue.Post([&done] { done.fetch_add(1, std::memory_order_release); });
    posted += kBurst;
    AwaitCount(done, posted);
  }
  state.SetItemsProcessed(posted);
}

// One closure at a time: the time from posting until the closure has run, as the poster sees it.
template <class Queue>
void Latency(benchmark::State& state, Queue& queue) {
  std::atomic<std::int64_t> done{0};
  std::int64_t posted = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    queue.Post([&done] { done.fetch_add(1, std::memory_order_release); });
    AwaitCount(done, ++posted);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void BM_CoreThreadThroughput(benchmark::State& state) {
  WorkerFixture fixture;
  Throughput(state, *fixture.worker);
}

void BM_PlainQueueThroughput(benchmark::State& state) {
  PlainQueue queue;
  Throughput(state, queue);
}

void BM_CoreThreadLatency(benchmark::State& state) {
  WorkerFixture fixture;
  Latency(state, *fixture.worker);
}

void BM_PlainQueueLatency(benchmark::State& state) {
  PlainQueue queue;
  Latency(state, queue);
}

}  // namespace

BENCHMARK(BM_CoreThreadThroughput)->UseRealTime();
BENCHMARK(BM_PlainQueueThroughput)->UseRealTime();
BENCHMARK(BM_CoreThreadLatency)->UseManualTime();
BENCHMARK(BM_PlainQueueLatency)->UseManualTime();
