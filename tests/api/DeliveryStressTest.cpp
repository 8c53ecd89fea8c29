// Frames at 200 per second while the service connection is dropped every 200 ms and application
// threads add and remove listeners and toggle gestures: every listener sees a sane sequence of
// callbacks and nothing deadlocks.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/api/LinkTestSupport.h"

namespace {

using Tarq::Controller;

// Checks one listener's callbacks as they come: onInit first; onServiceConnect before any
// device, focus or frame callback; device and focus callbacks only while the service connection
// they belong to is up (never after its onServiceDisconnect); nothing after onExit or after
// removeListener returned.
//
// Lock order: mutex_ is a leaf.
class CheckingListener : public Tarq::Listener {
public:
  void onInit(const Controller&) override { Note(Kind::kInit); }
  void onServiceConnect(const Controller&) override { Note(Kind::kServiceConnect); }
  void onServiceDisconnect(const Controller&) override { Note(Kind::kServiceDisconnect); }
  void onConnect(const Controller&) override { Note(Kind::kConnection); }
  void onDisconnect(const Controller&) override { Note(Kind::kConnection); }
  void onDeviceChange(const Controller&) override { Note(Kind::kConnection); }
  void onFocusGained(const Controller&) override { Note(Kind::kConnection); }
  void onFocusLost(const Controller&) override { Note(Kind::kConnection); }
  void onImages(const Controller&) override { Note(Kind::kDelivery); }
  void onFrame(const Controller& controller) override {
    Note(Kind::kDelivery);
    // Reading frames from a callback never waits for the link.
    (void)controller.frame(0).id();
    frames_.fetch_add(1, std::memory_order_relaxed);
  }
  void onExit(const Controller&) override { Note(Kind::kExit); }

  // Called once removeListener (or the controller's destruction) returned.
  void Removed() {
    std::lock_guard<std::mutex> lock(mutex_);
    removed_ = true;
  }
  std::vector<std::string> Violations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return violations_;
  }
  uint64_t frames() const { return frames_.load(std::memory_order_relaxed); }

private:
  // kConnection: device and focus callbacks; kDelivery: frames and images, which may still
  // report what arrived before the service was lost.
  enum class Kind { kInit, kServiceConnect, kServiceDisconnect, kConnection, kDelivery, kExit };

  void Note(Kind kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (removed_ || exited_) {
      violations_.push_back("a callback after removal");
    } else if (!initialised_ && kind != Kind::kInit) {
      violations_.push_back("a callback before onInit");
    } else if ((kind == Kind::kDelivery || kind == Kind::kConnection) && !serviceSeen_) {
      violations_.push_back("a delivery callback before onServiceConnect");
    } else if (kind == Kind::kConnection && !serviceUp_) {
      violations_.push_back("a device or focus callback after onServiceDisconnect");
    }
    initialised_ = initialised_ || kind == Kind::kInit;
    serviceSeen_ = serviceSeen_ || kind == Kind::kServiceConnect;
    if (kind == Kind::kServiceConnect || kind == Kind::kServiceDisconnect) {
      serviceUp_ = kind == Kind::kServiceConnect;
    }
    exited_ = exited_ || kind == Kind::kExit;
  }

  mutable std::mutex mutex_;
  bool initialised_ = false;
  bool serviceSeen_ = false;
  bool serviceUp_ = false;
  bool exited_ = false;
  bool removed_ = false;
  std::vector<std::string> violations_;
  std::atomic<uint64_t> frames_{0};
};

class DeliveryStressTest : public tarq_test::LinkTest {};

TEST_F(DeliveryStressTest, ListenersStaySaneWhileTheServiceReconnectsUnderLoad) {
  constexpr auto kRun = std::chrono::milliseconds(2500);
  constexpr auto kReconnectEvery = std::chrono::milliseconds(200);
  StartService();
  tarq_emulator::StreamOptions stream;
  stream.fps = 200;
  emulator_->StartStreaming(stream);

  std::vector<std::unique_ptr<CheckingListener>> all;  // kept to the end: the link may still hold a copy of a set
  std::mutex allMutex;
  auto make = [&] {
    std::lock_guard<std::mutex> lock(allMutex);
    all.push_back(std::make_unique<CheckingListener>());
    return all.back().get();
  };
  CheckingListener* steady = make();
  std::atomic<bool> stop{false};
  {
    Controller first(*steady);
    Controller second;
    // One application thread per controller changes its listeners and gestures.
    auto churn = [&](Controller& controller, unsigned seed) {
      std::vector<CheckingListener*> mine;
      unsigned step = seed;
      while (!stop.load(std::memory_order_acquire)) {
        step = step * 1103515245u + 12345u;
        if (mine.size() < 3 && (step & 0x100) != 0) {
          CheckingListener* listener = make();
          controller.addListener(*listener);
          mine.push_back(listener);
        } else if (!mine.empty()) {
          controller.removeListener(*mine.back());
          mine.back()->Removed();
          mine.pop_back();
        }
        const auto type = (step & 0x200) != 0 ? Tarq::Gesture::TYPE_CIRCLE : Tarq::Gesture::TYPE_SWIPE;
        controller.enableGesture(type, !controller.isGestureEnabled(type));
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
      for (CheckingListener* listener : mine) {
        controller.removeListener(*listener);
        listener->Removed();
      }
    };
    auto a = std::async(std::launch::async, churn, std::ref(first), 1u);
    auto b = std::async(std::launch::async, churn, std::ref(second), 7u);

    const auto end = std::chrono::steady_clock::now() + kRun;
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(kReconnectEvery);  // pacing of the reconnections
      emulator_->CloseConnection();
    }
    // The reconnections stop: delivery resumes (a loaded machine may not have delivered any frame
    // between them).
    const uint64_t before = steady->frames();
    const auto watchdog = std::chrono::steady_clock::now() + tarq_test::kLinkWatchdog;
    while (steady->frames() <= before && std::chrono::steady_clock::now() < watchdog)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(steady->frames(), before) << "no frame after the last reconnection";
    stop.store(true, std::memory_order_release);
    if (a.wait_for(tarq_test::kLinkWatchdog) != std::future_status::ready ||
        b.wait_for(tarq_test::kLinkWatchdog) != std::future_status::ready) {
      ADD_FAILURE() << "an application thread hangs";
      std::abort();
    }
    a.get();
    b.get();
  }
  steady->Removed();
  emulator_->StopStreaming();

  uint64_t frames = 0;
  for (const auto& listener : all) {
    for (const std::string& violation : listener->Violations())
      ADD_FAILURE() << violation;
    frames += listener->frames();
  }
  EXPECT_GT(frames, 0u);
}

}  // namespace
