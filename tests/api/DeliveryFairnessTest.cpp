// An application call that needs the controller lock while a slow onFrame keeps the delivery loop
// busy pass after pass waits for at most one pass, counted in passes rather than in time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/api/LinkTestSupport.h"

namespace tarq_test {
namespace {

using Tarq::Controller;

// Long enough that frames streamed at kFps are always pending when a pass ends, so the delivery
// loop goes straight on to the next pass instead of sleeping.
constexpr auto kPassLength = std::chrono::milliseconds(15);
constexpr double kFps = 300;
// A call that has waited through this many passes is starving: the stream is stopped so that it
// can finish and the test can report it (without the fair hand-off it would wait as long as
// frames keep coming).
constexpr std::size_t kStarving = 8;

// Counts delivery passes (each brings frames, so each calls onFrame) and the passes that begin
// while an application call is in progress.
//
// Lock order: mutex_ is a leaf.
class SlowFrameListener : public Tarq::Listener {
public:
  void onFrame(const Controller&) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++passes_;
      if (calling_)
        ++passesDuringCall_;
    }
    changed_.notify_all();
    std::this_thread::sleep_for(kPassLength);  // the slow listener, not a wait
  }

  bool WaitForPasses(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kLinkWatchdog, [&] { return passes_ >= count; });
  }
  std::size_t Passes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return passes_;
  }

  // Runs `call` as an application call; returns the passes that began while it was in progress.
  std::size_t PassesDuring(const std::function<void()>& call) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calling_ = true;
      passesDuringCall_ = 0;
    }
    call();
    std::lock_guard<std::mutex> lock(mutex_);
    calling_ = false;
    ++callsEnded_;
    changed_.notify_all();
    return passesDuringCall_;
  }
  std::size_t CallsEnded() {
    std::lock_guard<std::mutex> lock(mutex_);
    return callsEnded_;
  }
  // On another thread: true once the call in progress has seen kStarving passes, false once
  // `ended` calls have returned.
  bool WaitUntilStarving(std::size_t ended) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return callsEnded_ >= ended || (calling_ && passesDuringCall_ >= kStarving); });
    return callsEnded_ < ended;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t passes_ = 0;
  bool calling_ = false;
  std::size_t passesDuringCall_ = 0;
  std::size_t callsEnded_ = 0;
};

// The bound: a call that asks for the lock during pass P is let in before pass P+1 begins, so P+1
// may begin during the call only when P began between the start of the count and the request, or
// when the request comes between the end of P's hand-off and P+1 taking the lock; then P+2 cannot
// begin before the call is in. One more pass may begin between the call's return and the end of
// the count. Hence at most two; each member takes the lock once (at its outermost call).
TEST_F(LinkTest, ApplicationCallsWaitAtMostOnePassOfASlowListener) {
  StartService();
  SlowFrameListener slow;
  RecordingListener other;
  Controller controller(slow);
  std::unique_ptr<Controller> second;
  auto stream = [&] {
    tarq_emulator::StreamOptions options;
    options.fps = kFps;
    emulator_->StartStreaming(options);
  };
  stream();
  ASSERT_TRUE(slow.WaitForPasses(3));

  struct Row {
    const char* call;
    std::function<void()> run;
  };
  const std::vector<Row> rows = {
      {"enableGesture", [&] { controller.enableGesture(Tarq::Gesture::TYPE_SWIPE); }},
      {"setPolicy", [&] { controller.setPolicy(Controller::POLICY_IMAGES); }},
      {"clearPolicy", [&] { controller.clearPolicy(Controller::POLICY_IMAGES); }},
      {"addListener", [&] { EXPECT_TRUE(controller.addListener(other)); }},
      {"removeListener", [&] { EXPECT_TRUE(controller.removeListener(other)); }},
      {"a controller's constructor", [&] { second = std::make_unique<Controller>(); }},
      {"a controller's destructor", [&] { second.reset(); }},
  };
  WithWatchdog([&] {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.call);
      std::atomic<bool> starved{false};
      const std::size_t ended = slow.CallsEnded() + 1;
      std::thread watcher([&] {
        if (slow.WaitUntilStarving(ended)) {
          starved.store(true);
          emulator_->StopStreaming();  // lets the call finish
        }
      });
      const std::size_t passes = slow.PassesDuring(row.run);
      watcher.join();
      EXPECT_LE(passes, 2u);
      EXPECT_FALSE(starved.load()) << "the call waited through " << kStarving << " passes and more";
      if (starved.load())
        stream();
      // The loop is busy again before the next call.
      ASSERT_TRUE(slow.WaitForPasses(slow.Passes() + 2));
    }
  });
}

}  // namespace
}  // namespace tarq_test
