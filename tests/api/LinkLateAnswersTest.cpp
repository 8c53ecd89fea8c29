// A slow service: every answer of a kind comes after the request's one-second deadline. The
// requests still report failure in time, but the late answers take effect, so the application
// gets its connection, devices, settings, policy and frames.

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/ConfigConversions.h"
#include "protocol/Tarq.pb.h"
#include "tests/api/LinkTestSupport.h"

namespace tarq_test {
namespace {

using Tarq::Controller;
using Tarq::Message::Request;

tarq_emulator::ReplyOverride Late(std::chrono::milliseconds delay) {
  tarq_emulator::ReplyOverride reply;
  reply.delay = delay;  // every reply of the type, not only the first
  return reply;
}

std::size_t Logged(const tarq_emulator::ServiceEmulator& service, Request::Type type) {
  tarq_emulator::RequestMatch match;
  match.type = type;
  return service.Requests(match).size();
}

// Every device answer 1.3 s late: the first one, come late, makes the device known, and frames
// flow about that long after the connection instead of never.
TEST_F(LinkTest, EveryDeviceAnswerLateStillGivesFrames) {
  emulator_->OverrideReply(Request::GET_DEVICES, Late(std::chrono::milliseconds(1300)));
  RecordingListener listener;
  std::promise<std::size_t> atFirstFrame;  // device requests logged when the first frame came
  std::atomic<bool> told{false};
  listener.hook = [&](const std::string& what, const Controller&) {
    if (what == "frame" && !told.exchange(true))
      atFirstFrame.set_value(Logged(*emulator_, Request::GET_DEVICES));
  };
  Controller controller(listener);
  StartService();
  tarq_emulator::StreamOptions stream;
  stream.fps = 100;
  emulator_->StartStreaming(stream);
  ASSERT_TRUE(listener.WaitFor("serviceConnect"));
  const auto connected = std::chrono::steady_clock::now();
  ASSERT_TRUE(listener.WaitFor("connect"));
  ASSERT_TRUE(listener.WaitFor("frame"));
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - connected);
  RecordProperty("FirstFrameAfterConnectMs", static_cast<int>(waited.count()));
  EXPECT_TRUE(controller.isConnected());
  EXPECT_EQ(controller.devices().count(), 1);
  std::future<std::size_t> requests = atFirstFrame.get_future();
  ASSERT_EQ(requests.wait_for(kLinkWatchdog), std::future_status::ready);
  const std::size_t requestsAtFirstFrame = requests.get();
  // The answer to the request made at connection came 1.3 s after it; by then at most the one
  // retry a second after it had gone out.
  EXPECT_GE(requestsAtFirstFrame, 1u);
  EXPECT_LE(requestsAtFirstFrame, 2u);
  emulator_->StopStreaming();
}

// Every answer of every kind 1.5 s late, the handshake's included: the session is made by the
// late grant, and then the subscription, the policy, the settings and the devices follow from
// their late answers.
TEST_F(LinkTest, EveryAnswerLateStillGivesSessionDevicesSettingsPolicyAndFrames) {
  // A key no other test reads: the link's settings outlive the test in this process.
  std::map<std::string, Value> values{{"tracking.late_probe", Value(321)}};
  Tarq::Message::ConfigSettings settings;
  ConfigSettingsToMessage(values, settings);
  emulator_->SetSettings(settings);
  for (Request::Type type : {Request::AUTHENTICATE, Request::PING, Request::SET_CONFIG, Request::GET_CONFIG,
                             Request::SUBSCRIBE, Request::SET_POLICY, Request::GET_DEVICES, Request::BUG_REPORT})
    emulator_->OverrideReply(type, Late(std::chrono::milliseconds(1500)));
  RecordingListener listener;
  Controller controller(listener);
  controller.setPolicy(Controller::POLICY_BACKGROUND_FRAMES);
  StartService();
  tarq_emulator::StreamOptions stream;
  stream.fps = 100;
  emulator_->StartStreaming(stream);

  ASSERT_TRUE(listener.WaitFor("serviceConnect"));
  EXPECT_EQ(emulator_->ConnectionCount(), 1) << "the connection was kept, not remade";
  ASSERT_TRUE(listener.WaitFor("connect"));
  ASSERT_TRUE(listener.WaitFor("frame"));
  EXPECT_EQ(controller.devices().count(), 1);
  EXPECT_EQ(controller.config().getInt32CString("tracking.late_probe"), 321);
  EXPECT_TRUE(Eventually([&] { return controller.isPolicySet(Controller::POLICY_BACKGROUND_FRAMES); }));
  EXPECT_EQ(emulator_->GrantedPolicy(), static_cast<uint32_t>(Controller::POLICY_BACKGROUND_FRAMES));
  EXPECT_EQ(listener.Count("serviceConnect"), 1u) << "one session, announced once";
  EXPECT_EQ(listener.Count("serviceDisconnect"), 0u);
  emulator_->StopStreaming();
}

// A device request that is never answered is repeated about once a second, each try counted from
// when the one before went out, not from when it gave up.
TEST_F(LinkTest, AnUnansweredDeviceRequestIsRepeatedAboutOnceASecond) {
  tarq_emulator::ReplyOverride withheld;
  withheld.withhold = true;
  emulator_->OverrideReply(Request::GET_DEVICES, withheld);
  RecordingListener listener;
  Controller controller(listener);
  StartService();
  tarq_emulator::RequestMatch match;
  match.type = Request::GET_DEVICES;
  ASSERT_TRUE(emulator_->WaitForRequestCount(match, 2, kLinkWatchdog));
  const auto second = std::chrono::steady_clock::now();
  ASSERT_TRUE(emulator_->WaitForRequestCount(match, 4, kLinkWatchdog));
  const auto gap = std::chrono::steady_clock::now() - second;
  // Two more tries: 2 s at one a second, 4 s when each waited its deadline and then a second.
  EXPECT_LT(gap, std::chrono::milliseconds(3000));
  EXPECT_FALSE(controller.isConnected());
  emulator_->ClearReplyOverrides();
  ASSERT_TRUE(listener.WaitFor("connect"));
}

}  // namespace
}  // namespace tarq_test
