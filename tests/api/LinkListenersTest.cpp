// Controllers and listeners meeting the link's threads: several controllers, copies and
// assignment, a throwing onInit, listeners changed from callbacks while application threads change
// them too, and no call after removeListener returns.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/Tarq.pb.h"
#include "tests/api/LinkTestSupport.h"

namespace tarq_test {
namespace {

using Tarq::Controller;
using Tarq::Listener;
using Tarq::Message::Request;

void StreamFrames(tarq_emulator::ServiceEmulator& service, double fps) {
  tarq_emulator::StreamOptions stream;
  stream.fps = fps;
  stream.scene.hands = 1;
  service.StartStreaming(stream);
}

class ThrowingInit : public RecordingListener {
public:
  void onInit(const Controller& controller) override {
    RecordingListener::onInit(controller);
    throw std::runtime_error("refused");
  }
};

TEST_F(LinkTest, TwoControllersShareOneConnectionAndCopiesNeverDetachIt) {
  StartService();
  RecordingListener first, second, assigned;
  auto one = std::make_unique<Controller>(first);
  auto two = std::make_unique<Controller>(second);
  ASSERT_TRUE(first.WaitFor("connect"));
  ASSERT_TRUE(second.WaitFor("connect"));
  EXPECT_EQ(first.All()[1].controller, one.get());
  EXPECT_EQ(second.All()[1].controller, two.get());
  EXPECT_TRUE(one->isServiceConnected());
  EXPECT_TRUE(two->isServiceConnected());
  ASSERT_TRUE(Fence(*one));
  tarq_emulator::RequestMatch subscribe;
  subscribe.type = Request::SUBSCRIBE;
  EXPECT_EQ(emulator_->Requests(subscribe).size(), 1u);  // one subscription for both

  // Destroying one withdraws nothing the other still asks for.
  two.reset();
  EXPECT_EQ(second.Names().back(), "exit");
  ASSERT_TRUE(Fence(*one));
  EXPECT_EQ(emulator_->Requests(subscribe).size(), 1u);

  StreamFrames(*emulator_, 200);
  {
    // A copy shares the controller; destroying it leaves the original registered.
    Controller copy = *one;
    EXPECT_TRUE(copy.isConnected());
  }
  // Assigning to a registered controller unregisters it (its listeners hear onExit); the assigned
  // handle shares the other controller but is never registered itself.
  Controller third(assigned);
  ASSERT_TRUE(assigned.WaitFor("serviceConnect"));
  third = *one;
  EXPECT_EQ(assigned.Names().back(), "exit");
  RecordingListener added;
  ASSERT_TRUE(third.addListener(added));  // joins the first controller's listeners
  EXPECT_EQ(added.All().front().controller, one.get());
  { Controller dropped = third; }
  const std::size_t frames = first.Count("frame");
  ASSERT_TRUE(first.WaitFor("frame", frames + 2));
  ASSERT_TRUE(added.WaitFor("frame"));
  EXPECT_EQ(added.All().back().controller, one.get());
  const std::size_t assignedHeard = assigned.All().size();
  EXPECT_TRUE(third.removeListener(added));
  one.reset();
  EXPECT_EQ(first.Names().back(), "exit");
  EXPECT_EQ(assigned.All().size(), assignedHeard);
}

TEST_F(LinkTest, ThrowingOnInitLeavesNoControllerBehind) {
  StartService();
  ThrowingInit thrower;
  // The only controller: its constructor throws and the link stops again.
  EXPECT_THROW(Controller alone(thrower), std::runtime_error);
  EXPECT_EQ(thrower.Names(), std::vector<std::string>{"init"});

  RecordingListener listener;
  Controller controller(listener);
  ASSERT_TRUE(listener.WaitFor("connect"));
  // Beside a running controller: the failed one is gone before its storage is, so delivery to
  // the listeners that remain never meets it (the sanitizers see any use of the freed handle).
  for (int i = 0; i < 3; ++i)
    EXPECT_THROW(Controller failed(thrower), std::runtime_error);
  StreamFrames(*emulator_, 200);
  ASSERT_TRUE(listener.WaitFor("frame", 5));
  EXPECT_EQ(thrower.Count("init"), 4u);
  EXPECT_EQ(thrower.All().size(), 4u);

  // Through addListener the exception leaves before the listener is added.
  EXPECT_THROW(controller.addListener(thrower), std::runtime_error);
  EXPECT_FALSE(controller.removeListener(thrower));
  const std::size_t frames = listener.Count("frame");
  ASSERT_TRUE(listener.WaitFor("frame", frames + 3));
  EXPECT_EQ(thrower.All().size(), 5u);
}

// Listeners added and removed from onFrame on the delivery thread while application threads add
// and remove listeners of the same controllers: every thread finishes.
TEST_F(LinkTest, ListenersChangedFromCallbacksAndApplicationThreadsAtOnce) {
  StartService();
  RecordingListener driver, toggledByCallback, toggledByApp, shared;
  Controller one(driver);
  Controller two;
  std::atomic<int> callbackToggles{0};
  driver.hook = [&](const std::string& what, const Controller& controller) {
    if (what != "frame")
      return;
    Controller& mutableController = const_cast<Controller&>(controller);
    if (!mutableController.addListener(toggledByCallback))
      mutableController.removeListener(toggledByCallback);
    if (!two.addListener(shared))
      two.removeListener(shared);
    callbackToggles.fetch_add(1);
  };
  ASSERT_TRUE(driver.WaitFor("connect"));
  StreamFrames(*emulator_, 500);
  WithWatchdog([&] {
    std::vector<std::thread> threads;
    for (Controller* controller : {&one, &two}) {
      threads.emplace_back([&, controller] {
        for (int i = 0; i < 300; ++i) {
          controller->addListener(toggledByApp);
          controller->removeListener(toggledByApp);
          if (!controller->addListener(shared))
            controller->removeListener(shared);
          controller->enableGesture(Tarq::Gesture::TYPE_CIRCLE, i % 2 == 0);
        }
      });
    }
    for (std::thread& thread : threads)
      thread.join();
  });
  ASSERT_TRUE(driver.WaitFor("frame", driver.Count("frame") + 2));
  EXPECT_GT(callbackToggles.load(), 0);
  // Once this returns the hook, which uses `two`, never runs again.
  ASSERT_TRUE(one.removeListener(driver));
}

// A listener that counts its calls after removeListener returned. The test destroys each one
// right after removing it, so a late call would also touch freed memory.
//
// Lock order: mutex_ is a leaf.
class RemovedListener : public Listener {
public:
  explicit RemovedListener(std::atomic<int>& late) : late_(late) {}
  void onFrame(const Controller&) override {
    Note();
    std::lock_guard<std::mutex> lock(mutex_);
    ++frames_;
    changed_.notify_all();
  }
  void onDeviceChange(const Controller&) override { Note(); }
  void onFocusGained(const Controller&) override { Note(); }
  void onFocusLost(const Controller&) override { Note(); }
  bool WaitForFrame() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kLinkWatchdog, [this] { return frames_ > 0; });
  }
  std::atomic<bool> removed{false};

private:
  void Note() {
    if (removed.load())
      late_.fetch_add(1);
  }
  std::atomic<int>& late_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int frames_ = 0;
};

TEST_F(LinkTest, NoCallbackAfterRemoveListenerReturns) {
  StartService();
  RecordingListener keeper;
  Controller controller(keeper);
  ASSERT_TRUE(keeper.WaitFor("connect"));
  StreamFrames(*emulator_, 1000);
  std::atomic<int> late{0};
  WithWatchdog([&] {
    for (int i = 0; i < 40; ++i) {
      auto listener = std::make_unique<RemovedListener>(late);
      ASSERT_TRUE(controller.addListener(*listener));
      ASSERT_TRUE(listener->WaitForFrame());
      ASSERT_TRUE(controller.removeListener(*listener));
      listener->removed.store(true);
      listener.reset();
    }
  });
  EXPECT_EQ(late.load(), 0);
}

// A listener that repeats its own add from onInit, or its own removal from onExit: the repeated
// call is refused instead of calling the listener again (and again), and the outer call completes.
TEST_F(LinkTest, AListenerRepeatingItsOwnAddOrRemoveFromItsCallbackIsRefused) {
  StartService();
  struct Row {
    const char* callback;
    bool adding;  // which call the hook repeats
  };
  for (const Row& row : {Row{"init", true}, Row{"exit", false}}) {
    SCOPED_TRACE(row.callback);
    RecordingListener listener;
    Controller controller;
    std::vector<bool> repeated;
    listener.hook = [&](const std::string& what, const Controller& called) {
      if (what != row.callback)
        return;
      Controller& same = const_cast<Controller&>(called);
      repeated.push_back(row.adding ? same.addListener(listener) : same.removeListener(listener));
    };
    WithWatchdog([&] {
      EXPECT_TRUE(controller.addListener(listener));
      EXPECT_TRUE(controller.removeListener(listener));
    });
    EXPECT_EQ(repeated, std::vector<bool>{false});
    EXPECT_EQ(listener.Count(row.callback), 1u);
    EXPECT_FALSE(controller.removeListener(listener));  // removed by the outer call
  }
}

// Frames were being delivered when the service went away: the focus that listeners heard gained
// is reported lost, at the latest once the service is back (without frames).
TEST_F(LinkTest, FocusHeardGainedIsHeardLostAfterTheServiceWentAway) {
  StartService();
  RecordingListener listener;
  Controller controller(listener);
  ASSERT_TRUE(listener.WaitFor("connect"));
  StreamFrames(*emulator_, 200);
  ASSERT_TRUE(listener.WaitFor("focusGained"));
  emulator_->StopStreaming();
  ASSERT_TRUE(emulator_->CloseConnection());
  ASSERT_TRUE(listener.WaitFor("serviceDisconnect"));
  ASSERT_TRUE(listener.WaitFor("serviceConnect", 2));
  ASSERT_TRUE(listener.WaitFor("focusLost"));
  EXPECT_EQ(listener.Count("focusGained"), 1u);
  EXPECT_EQ(listener.Count("focusLost"), 1u);
}

}  // namespace
}  // namespace tarq_test
