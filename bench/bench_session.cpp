// Event intake and hand-over through the session's event ring (a receive thread's HandleMessage,
// then the link's PopEvent), beside a plain mutex-guarded deque of shared pointers with a
// condition variable, as the baseline. One thread does both sides, so the figures are the
// bookkeeping cost per event, not a scheduling cost.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include <benchmark/benchmark.h>

#include "injectory/CoreContext.h"
#include "ipc/ResourceClient.h"
#include "protocol/Tarq.pb.h"

// Sets the session running without a connection, so that pops do not return at once.
class ResourceClientTestAccess {
public:
  static void SetRunning(ResourceClient& session, bool running) { session.running_.store(running); }
};

namespace {

struct BenchMarker {};

// Events per burst: below the ring's 60 entries, so nothing is overwritten.
constexpr int kBurst = 50;

std::shared_ptr<Tarq::Message::Message> MakeEvent() {
  auto m = std::make_shared<Tarq::Message::Message>();
  m->set_type(Tarq::Message::Message::EVENT);
  m->mutable_event()->set_type(Tarq::Message::Event::FRAME);
  return m;
}

void BM_SessionEventRing(benchmark::State& state) {
  auto context =
      std::make_shared<CoreContextT<BenchMarker>>(nullptr, CoreContext::ChildList::iterator(), false, nullptr);
  std::shared_ptr<ResourceClient> session;
  {
    ContextScope scope(context);
    session = context->Inject<ResourceClient>();
  }
  ResourceClientTestAccess::SetRunning(*session, true);
  const auto event = MakeEvent();
  std::shared_ptr<Tarq::Message::Message> out;
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i)
      session->HandleMessage(event);
    for (int i = 0; i < kBurst; ++i)
      session->PopEvent(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
  session->Interrupt();
  context->Shutdown(true);
}
BENCHMARK(BM_SessionEventRing);

void BM_BaselineMutexDeque(benchmark::State& state) {
  std::mutex lock;
  std::condition_variable cond;
  std::deque<std::shared_ptr<Tarq::Message::Message>> queue;
  const auto event = MakeEvent();
  std::shared_ptr<Tarq::Message::Message> out;
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) {
      {
        std::lock_guard<std::mutex> lk(lock);
        queue.push_back(event);
      }
      cond.notify_all();
    }
    for (int i = 0; i < kBurst; ++i) {
      std::unique_lock<std::mutex> lk(lock);
      cond.wait(lk, [&] { return !queue.empty(); });
      out = std::move(queue.front());
      queue.pop_front();
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_BaselineMutexDeque);

}  // namespace
