// The device list: read at each connection, replaced by device events and by the device lists
// that frames carry, and the notifications each replacement raises.

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/Tarq.pb.h"
#include "tests/api/LinkTestSupport.h"
#include "tools/emulator/SyntheticScene.h"

namespace tarq_test {
namespace {

using Tarq::Controller;
using Tarq::Message::Device;
using Tarq::Message::Request;

Device Listed(const std::string& serial, bool streaming) {
  Device device = tarq_emulator::DefaultDevice();
  device.set_serial_number(serial);
  device.set_is_streaming(streaming);
  return device;
}

std::vector<std::string> Serials(const Controller& controller) {
  std::vector<std::string> serials;
  for (const Tarq::Device& device : controller.devices()) {
    const char* serial = device.serialNumberCString();
    serials.push_back(serial);
    Tarq::Interface::deleteCString(serial);
  }
  return serials;
}

TEST_F(LinkTest, DeviceListsFromTheConnectionEventsAndFramesRaiseOnlyRealChanges) {
  RecordingListener listener;
  Controller controller(listener);
  StartService();  // after the listener joined: the connection's notifications come from a pass
  ASSERT_TRUE(listener.WaitFor("connect"));
  EXPECT_EQ(listener.Count("deviceChange"), 1u);  // the list GET_DEVICES gave
  EXPECT_EQ(Serials(controller), std::vector<std::string>{"EM0000000001"});

  const Device base = tarq_emulator::DefaultDevice();
  Device wider = base;
  wider.set_horizontal_view_angle(2.9f);
  Device otherBaseline = wider;
  otherBaseline.set_baseline(55.0f);
  Device unlisted = Listed("EM0000000009", true);
  unlisted.set_is_listed(false);
  const Device idle = Listed("EM0000000002", false);
  Device widerStopped = wider;
  widerStopped.set_is_streaming(false);

  int64_t frameId = 0;
  struct Step {
    const char* what;
    std::function<bool()> send;
    std::size_t deviceChanges, connects, disconnects;  // heard in all, after the step
    std::vector<std::string> serials;                  // streaming first
  };
  const std::vector<Step> steps = {
      {"the same list again", [&] { return emulator_->SendDevicesChanged({base}); }, 1, 1, 0, {"EM0000000001"}},
      {"a changed view angle", [&] { return emulator_->SendDevicesChanged({wider}); }, 2, 1, 0, {"EM0000000001"}},
      {"a changed baseline is no change",
       [&] { return emulator_->SendDevicesChanged({otherBaseline}); },
       2,
       1,
       0,
       {"EM0000000001"}},
      {"an unlisted device is neither kept nor compared",
       [&] {
         return emulator_->SendDevicesChanged({wider, unlisted}) && emulator_->SendDevicesChanged({wider, unlisted});
       },
       2,
       1,
       0,
       {"EM0000000001"}},
      {"a second device in the auxiliary list",
       [&] { return emulator_->SendDevicesChanged({wider}, {idle}); },
       3,
       1,
       0,
       {"EM0000000001", "EM0000000002"}},
      {"a frame's device list",
       [&] {
         Tarq::Message::Frame frame;
         frame.set_id(++frameId);
         *frame.add_devices() = base;
         return emulator_->SendFrame(frame);
       },
       4,
       1,
       0,
       {"EM0000000001"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::size_t frames = listener.Count("frame");
    ASSERT_TRUE(step.send());
    // A frame sent after the step is reported in a pass no earlier than the step's notifications.
    Tarq::Message::Frame fence;
    fence.set_id(++frameId);
    ASSERT_TRUE(emulator_->SendFrame(fence));
    ASSERT_TRUE(listener.WaitFor("frame", frames + 1));
    EXPECT_EQ(listener.Count("deviceChange"), step.deviceChanges);
    EXPECT_EQ(listener.Count("connect"), step.connects);
    EXPECT_EQ(listener.Count("disconnect"), step.disconnects);
    EXPECT_EQ(Serials(controller), step.serials);
    EXPECT_TRUE(controller.isConnected());
  }

  // Every device stops streaming while staying listed, then another one starts.
  ASSERT_TRUE(emulator_->SendDevicesChanged({widerStopped, idle}));
  ASSERT_TRUE(listener.WaitFor("disconnect"));
  EXPECT_FALSE(controller.isConnected());
  EXPECT_EQ(controller.devices().count(), 2);
  ASSERT_TRUE(emulator_->SendDevicesChanged({widerStopped, Listed("EM0000000002", true)}));
  ASSERT_TRUE(listener.WaitFor("connect", 2));
  EXPECT_TRUE(controller.isConnected());
  EXPECT_EQ(Serials(controller), (std::vector<std::string>{"EM0000000002", "EM0000000001"}));
  EXPECT_EQ(listener.Count("deviceChange"), 6u);
}

// The device requests the service has logged so far.
std::size_t DeviceRequests(const tarq_emulator::ServiceEmulator& service) {
  tarq_emulator::RequestMatch match;
  match.type = Request::GET_DEVICES;
  return service.Requests(match).size();
}

// Frames are delivered only while a device streams: when the device request at connection gets
// no usable answer, the link asks again until one comes, and frames then flow.
TEST_F(LinkTest, ADeviceRequestThatFailedAtConnectionIsRepeatedUntilAnswered) {
  struct Case {
    const char* what;
    tarq_emulator::ReplyOverride reply;
    std::size_t requests;  // device requests in all, the answered one included
  };
  tarq_emulator::ReplyOverride late;
  late.delay = std::chrono::milliseconds(1300);  // past the request's deadline
  late.count = 1;
  tarq_emulator::ReplyOverride refused;
  refused.status = 1;
  refused.count = 2;
  const std::vector<Case> cases = {
      {"answered late", late, 2},
      {"refused twice", refused, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingListener listener;
    {
      Controller controller(listener);
      emulator_->OverrideReply(Request::GET_DEVICES, c.reply);
      StartService();
      tarq_emulator::StreamOptions stream;
      stream.fps = 100;
      emulator_->StartStreaming(stream);
      ASSERT_TRUE(listener.WaitFor("connect"));
      ASSERT_TRUE(listener.WaitFor("frame"));
      EXPECT_TRUE(controller.isConnected());
      EXPECT_EQ(Serials(controller), std::vector<std::string>{"EM0000000001"});
      EXPECT_EQ(DeviceRequests(*emulator_), c.requests);
      // Answered: it is not asked again.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      EXPECT_EQ(DeviceRequests(*emulator_), c.requests);
      EXPECT_EQ(emulator_->ConnectionCount(), 1);
      emulator_->StopStreaming();
    }
    emulator_->ClearReplyOverrides();
    emulator_->Stop();
  }
}

// While the service refuses, the request is repeated about once a second, not in a tight loop.
TEST_F(LinkTest, ARefusedDeviceRequestIsRepeatedAtABoundedRate) {
  RecordingListener listener;
  Controller controller(listener);
  tarq_emulator::ReplyOverride refused;
  refused.status = 1;
  emulator_->OverrideReply(Request::GET_DEVICES, refused);
  StartService();
  tarq_emulator::RequestMatch match;
  match.type = Request::GET_DEVICES;
  ASSERT_TRUE(emulator_->WaitForRequestCount(match, 3, kLinkWatchdog));
  EXPECT_TRUE(controller.isServiceConnected());
  EXPECT_FALSE(controller.isConnected());
  const std::size_t before = DeviceRequests(*emulator_);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_LE(DeviceRequests(*emulator_) - before, 2u);
  emulator_->ClearReplyOverrides();
  ASSERT_TRUE(listener.WaitFor("connect"));
  EXPECT_TRUE(controller.isConnected());
}

// A service that refuses the device request while it starts, and announces no device event once
// ready: a refusal is an answer, so the requests keep their first pace (one a second), and the
// first frame comes within 1.5 s of the service being ready, however long it took.
class LinkDevicesRefusedWhileStarting : public LinkTest, public ::testing::WithParamInterface<int> {};

TEST_P(LinkDevicesRefusedWhileStarting, FramesComeWithinASecondAndAHalfOfReady) {
  using Clock = std::chrono::steady_clock;
  const std::chrono::milliseconds ready(GetParam()), bound(1500);
  tarq_emulator::ReplyOverride refused;
  refused.status = 1;
  emulator_->OverrideReply(Request::GET_DEVICES, refused);
  RecordingListener listener;
  Controller controller(listener);
  StartStreamingService();
  ASSERT_TRUE(emulator_->WaitForRequest(Request::GET_DEVICES, kLinkWatchdog));
  const Clock::time_point first = Clock::now();
  // The service's own schedule.
  std::this_thread::sleep_until(first + ready);
  emulator_->ClearReplyOverrides();
  const Clock::time_point readyAt = Clock::now();
  const std::size_t refusedRequests = DeviceRequests(*emulator_);
  // A try a second, the first at 0 s: spaced out further, they would leave the service waiting.
  EXPECT_GE(refusedRequests, static_cast<std::size_t>((GetParam() - 500) / 1000 + 1));
  EXPECT_EQ(listener.Count("frame"), 0u) << "a frame while every device request was refused";
  ASSERT_TRUE(listener.WaitFor("frame", 1, bound + kLinkWatchdog)) << "no frame";
  const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - readyAt);
  RecordProperty("FirstFrameMsAfterReady", static_cast<int>(late.count()));
  RecordProperty("FirstFrameMs", static_cast<int>((ready + late).count()));
  EXPECT_LE(late, bound);
  // One request a second while refused (the first at 0 s), not a tight loop.
  EXPECT_LE(refusedRequests, static_cast<std::size_t>(GetParam() / 1000 + 2));
  EXPECT_EQ(Serials(controller), std::vector<std::string>{"EM0000000001"});
  emulator_->StopStreaming();
}

INSTANTIATE_TEST_SUITE_P(ReadyAfter, LinkDevicesRefusedWhileStarting, ::testing::Values(2500, 5000, 8000),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "ms"; });

}  // namespace
}  // namespace tarq_test
