// Every Controller member called from inside every callback the service can cause: each call
// returns (a deadlock ends the test at the watchdog) and does what it does outside a callback.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/FrontmostForTesting.h"
#include "tests/api/LinkTestSupport.h"

namespace tarq_test {
namespace {

using Tarq::Controller;

constexpr uint32_t kFrontmostPid = 1000003;  // the frames name it; the test's detector decides

// Calls every Controller member on `called` (and on copies and new controllers beside it);
// returns what did not work.
std::vector<std::string> CallEveryMember(const Controller& called) {
  std::vector<std::string> failed;
  const auto expect = [&](bool ok, const char* what) {
    if (!ok)
      failed.push_back(what);
  };
  Controller& controller = const_cast<Controller&>(called);

  // Queries.
  (void)controller.frame(0).id();
  expect(!controller.frame(-1).isValid(), "frame(-1)");
  (void)controller.config().getFloatCString("Gesture.Circle.MinRadius");
  (void)controller.bugReport().isActive();
  (void)controller.devices().count();
  (void)controller.locatedScreens().count();
  (void)controller.images().count();
  (void)controller.trackedQuad().isValid();
  (void)controller.isConnected();
  (void)controller.hasFocus();
  (void)controller.isPolicySet(controller.policyFlags());

  // Requests: each change is undone, the recorded policy stays POLICY_IMAGES.
  const bool enabled = controller.isGestureEnabled(Tarq::Gesture::TYPE_KEY_TAP);
  controller.enableGesture(Tarq::Gesture::TYPE_KEY_TAP, !enabled);
  expect(controller.isGestureEnabled(Tarq::Gesture::TYPE_KEY_TAP) != enabled, "enableGesture");
  controller.enableGesture(Tarq::Gesture::TYPE_KEY_TAP, enabled);
  expect(controller.isGestureEnabled(Tarq::Gesture::TYPE_KEY_TAP) == enabled, "enableGesture again");
  controller.setPolicyFlags(Controller::POLICY_IMAGES);
  controller.setPolicy(Controller::POLICY_OPTIMIZE_HMD);
  controller.clearPolicy(Controller::POLICY_OPTIMIZE_HMD);
  (void)controller.bugReport().endRecording();

  // Listeners.
  RecordingListener guest;
  expect(controller.addListener(guest), "addListener");
  expect(!controller.addListener(guest), "addListener twice");
  expect(controller.removeListener(guest), "removeListener");
  expect(!controller.removeListener(guest), "removeListener twice");

  // Handles: a copy, a new controller beside this one, assignment to it, and its destruction.
  {
    Controller copy(controller);
    expect(copy.isServiceConnected() == controller.isServiceConnected(), "copy");
    Controller beside;
    RecordingListener besideListener;
    expect(beside.addListener(besideListener), "a new controller's addListener");
    expect(besideListener.Count("init") == 1, "a new controller's onInit");
    beside = copy;  // unregisters it: its listener hears onExit
    expect(besideListener.Count("exit") == 1, "assignment");
    Controller destroyed;
  }
  return failed;
}

// Calls every member from the first call of each callback.
//
// Lock order: mutex_ is a leaf.
class MemberCallingListener : public RecordingListener {
public:
  MemberCallingListener() {
    hook = [this](const std::string& what, const Controller& controller) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failures_.count(what) != 0)
          return;
        failures_[what];
      }
      std::vector<std::string> failed = CallEveryMember(controller);
      std::lock_guard<std::mutex> lock(mutex_);
      failures_[what] = std::move(failed);
    };
  }
  std::map<std::string, std::vector<std::string>> Failures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_;
  }

private:
  std::mutex mutex_;
  std::map<std::string, std::vector<std::string>> failures_;  // per callback called from
};

TEST_F(LinkTest, EveryControllerMemberWorksFromInsideEveryCallback) {
  MemberCallingListener listener;
  std::atomic<bool> inFront{true};
  WithWatchdog([&] {
    auto controller = std::make_unique<Controller>();
    Tarq::SetFrontmostDetectorForTesting(*controller, [&](uint32_t) { return inFront.load(); });
    controller->setPolicy(Controller::POLICY_IMAGES);
    ASSERT_TRUE(controller->addListener(listener));  // onInit
    // onServiceConnect, onDeviceChange, onConnect.
    StartService();
    ASSERT_TRUE(listener.WaitFor("connect"));
    // onFocusGained, onImages, onFrame.
    tarq_emulator::StreamOptions stream;
    stream.fps = 200;
    stream.images = true;
    stream.frontmost_pid = kFrontmostPid;
    emulator_->StartStreaming(stream);
    ASSERT_TRUE(listener.WaitFor("images"));
    ASSERT_TRUE(listener.WaitFor("frame"));
    // onFocusLost.
    inFront.store(false);
    ASSERT_TRUE(listener.WaitFor("focusLost"));
    emulator_->StopStreaming();
    // onDisconnect: the device stops streaming.
    Tarq::Message::Device idle = tarq_emulator::DefaultDevice();
    idle.set_is_streaming(false);
    ASSERT_TRUE(emulator_->SendDevicesChanged({idle}));
    ASSERT_TRUE(listener.WaitFor("disconnect"));
    // onServiceDisconnect.
    ASSERT_TRUE(emulator_->CloseConnection());
    ASSERT_TRUE(listener.WaitFor("serviceDisconnect"));
    // onExit, from the last controller's destructor.
    Tarq::SetFrontmostDetectorForTesting(*controller, nullptr);
    controller.reset();
    ASSERT_TRUE(listener.WaitFor("exit"));
  });

  const std::map<std::string, std::vector<std::string>> failures = listener.Failures();
  for (const char* callback : {"init", "serviceConnect", "deviceChange", "connect", "focusGained", "images", "frame",
                               "focusLost", "disconnect", "serviceDisconnect", "exit"}) {
    SCOPED_TRACE(callback);
    const auto found = failures.find(callback);
    ASSERT_NE(found, failures.end()) << "never called";
    EXPECT_EQ(found->second, std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tarq_test
