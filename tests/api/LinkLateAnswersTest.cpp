// A slow service: every answer of a kind comes after the request's one-second deadline. The
// requests still report failure in time, but the late answers take effect, so the application
// gets its connection, devices, settings, policy and frames.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/ResourceClient.h"
#include "protocol/Tarq.pb.h"
#include "tests/api/LinkTestSupport.h"

namespace tarq_test {
namespace {

using Tarq::Controller;
using Tarq::Message::Request;
using tarq_emulator::Delayed;
using tarq_emulator::Withheld;

// Every device answer 1.3 s late: the first one, come late, makes the device known, and frames
// flow about that long after the connection instead of never.
TEST_F(LinkTest, EveryDeviceAnswerLateStillGivesFrames) {
  emulator_->OverrideReply(Request::GET_DEVICES, Delayed(std::chrono::milliseconds(1300)));
  RecordingListener listener;
  std::promise<std::size_t> atFirstFrame;  // device requests logged when the first frame came
  std::atomic<bool> told{false};
  listener.hook = [&](const std::string& what, const Controller&) {
    if (what == "frame" && !told.exchange(true))
      atFirstFrame.set_value(RequestsSince(0, Request::GET_DEVICES).size());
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
// grant to the newest handshake, and then the subscription, the policy, the settings and the
// devices follow from their late answers; no request is refused for its session id.
class LinkEveryAnswerLate : public LinkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LinkEveryAnswerLate, StillGivesSessionDevicesSettingsPolicyAndFrames) {
  // A key no other test reads: the link's settings outlive the test in this process.
  const int probe = FreshSettingValue();
  // A service that starts a new session at every handshake it reads refuses the earlier one's id.
  MakeSlowService(std::chrono::milliseconds(1500),
                  {Request::AUTHENTICATE, Request::PING, Request::SET_CONFIG, Request::GET_CONFIG, Request::SUBSCRIBE,
                   Request::SET_POLICY, Request::GET_DEVICES, Request::BUG_REPORT},
                  "tracking.late_probe", probe, GetParam());
  RecordingListener listener;
  Controller controller(listener);
  controller.setPolicy(Controller::POLICY_BACKGROUND_FRAMES);
  StartStreamingService();

  ASSERT_TRUE(listener.WaitFor("serviceConnect"));
  EXPECT_EQ(emulator_->ConnectionCount(), 1) << "the connection was kept, not remade";
  ASSERT_TRUE(listener.WaitFor("connect"));
  ASSERT_TRUE(listener.WaitFor("frame"));
  EXPECT_EQ(controller.devices().count(), 1);
  EXPECT_EQ(controller.config().getInt32CString("tracking.late_probe"), probe);
  EXPECT_TRUE(Eventually([&] { return controller.isPolicySet(Controller::POLICY_BACKGROUND_FRAMES); }));
  EXPECT_EQ(emulator_->GrantedPolicy(), static_cast<uint32_t>(Controller::POLICY_BACKGROUND_FRAMES));
  EXPECT_EQ(listener.Count("serviceConnect"), 1u) << "one session, announced once";
  EXPECT_EQ(listener.Count("serviceDisconnect"), 0u);
  emulator_->StopStreaming();
  ExpectEveryRequestInTheLiveSession();
}

INSTANTIATE_TEST_SUITE_P(Service, LinkEveryAnswerLate, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "FreshSessionAtEveryHandshake" : "SameSessionAgain";
                         });

// The device request at connection goes unanswered; then the service says no device is left; then
// the answers to the requests sent before that, listing the device, arrive. They are older than
// the word that none is left: no device is listed, none connects, and no further request goes out
// for the list. The next device event is taken as ever.
TEST_F(LinkTest, ADeviceAnswerOlderThanADeviceEventChangesNothing) {
  emulator_->OverrideReply(Request::GET_DEVICES, Withheld());
  RecordingListener listener;
  Controller controller(listener);
  StartService();
  ASSERT_TRUE(listener.WaitFor("serviceConnect"));  // the request at connection has given up
  const std::vector<tarq_emulator::LoggedRequest> asked = RequestsSince(0, Request::GET_DEVICES);
  ASSERT_FALSE(asked.empty());
  emulator_->SetDevices({});
  ASSERT_TRUE(emulator_->SendDevicesChanged({}));
  for (const tarq_emulator::LoggedRequest& request : asked) {
    Tarq::Message::Message answer = tarq_emulator::AnswerTo(request);
    *answer.mutable_response()->mutable_devices()->add_devices() = tarq_emulator::DefaultDevice();
    ASSERT_TRUE(emulator_->SendEnvelope(answer));
  }
  ASSERT_TRUE(Fence(controller));  // the answers have been taken in
  const uint64_t mark = emulator_->RequestLogMark();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // what does not happen: a late answer applied, a retry
  EXPECT_EQ(controller.devices().count(), 0);
  EXPECT_FALSE(controller.isConnected());
  EXPECT_EQ(listener.Count("connect"), 0u);
  EXPECT_TRUE(RequestsSince(mark, Request::GET_DEVICES).empty()) << "the list was asked for again after it was told";

  ASSERT_TRUE(emulator_->SendDevicesChanged({tarq_emulator::DefaultDevice()}));
  ASSERT_TRUE(listener.WaitFor("connect"));
  EXPECT_EQ(controller.devices().count(), 1);
}

// The service says no device is there while the connection's settings are read; then, while the
// device request at connection waits and frames stream fast, it says a device came. The link
// takes in no frame while it asks, so the frames behind that event push it out of the session's
// full event ring before the link reads it. The request's own answer, whether it never comes or
// comes in time but older than the event, is no word: the list is asked for again, and the
// device becomes known.
class LinkLostDeviceEvent : public LinkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LinkLostDeviceEvent, LeavesTheListToBeAskedAgain) {
  const bool answeredInTime = GetParam();
  emulator_->OverrideReply(Request::GET_CONFIG, Withheld(1));
  emulator_->OverrideReply(Request::GET_DEVICES, Withheld(1));  // the request at connection only
  RecordingListener listener;
  Controller controller(listener);
  StartService();
  tarq_emulator::StreamOptions stream;
  stream.fps = 500;
  emulator_->StartStreaming(stream);
  ASSERT_TRUE(emulator_->WaitForRequest(Request::GET_CONFIG, kLinkWatchdog));
  emulator_->SetDevices({});
  ASSERT_TRUE(emulator_->SendDevicesChanged({}));
  const auto asked = emulator_->WaitForRequest(Request::GET_DEVICES, kLinkWatchdog);
  ASSERT_TRUE(asked);
  // Frames behind the request: the link's event thread waits on one of them.
  const uint64_t streamed = emulator_->FramesStreamed();
  ASSERT_TRUE(Eventually([&] { return emulator_->FramesStreamed() >= streamed + 20; }));
  emulator_->SetDevices({tarq_emulator::DefaultDevice()});
  ASSERT_TRUE(emulator_->SendDevicesChanged({tarq_emulator::DefaultDevice()}));
  if (answeredInTime) {
    // Behind enough frames to push the event out (the ring holds 60), within the request's wait.
    const uint64_t behind = emulator_->FramesStreamed();
    ASSERT_TRUE(Eventually([&] { return emulator_->FramesStreamed() >= behind + 100; }));
    Tarq::Message::Message answer = tarq_emulator::AnswerTo(*asked);
    answer.mutable_response()->mutable_devices();  // none, as when the request was read
    ASSERT_TRUE(emulator_->SendEnvelope(answer));
  }
  ASSERT_TRUE(listener.WaitFor("connect"));
  EXPECT_EQ(controller.devices().count(), 1);
  EXPECT_TRUE(listener.WaitFor("frame"));
  emulator_->StopStreaming();
}

INSTANTIATE_TEST_SUITE_P(Answer, LinkLostDeviceEvent, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "InTimeButOlder" : "NeverComes";
                         });

// A device list told while the connection's settings are read stays when the device request that
// follows gets no answer: no answer is no word.
TEST_F(LinkTest, AnUnansweredDeviceRequestLeavesTheListToldBeforeIt) {
  emulator_->OverrideReply(Request::GET_CONFIG, Withheld(1));
  emulator_->OverrideReply(Request::GET_DEVICES, Withheld());
  RecordingListener listener;
  Controller controller(listener);
  StartService();
  ASSERT_TRUE(emulator_->WaitForRequest(Request::GET_CONFIG, kLinkWatchdog));  // the device request comes after it
  ASSERT_TRUE(emulator_->SendDevicesChanged({tarq_emulator::DefaultDevice()}));
  ASSERT_TRUE(listener.WaitFor("serviceConnect"));
  ASSERT_TRUE(listener.WaitFor("connect"));
  EXPECT_EQ(controller.devices().count(), 1);
  EXPECT_TRUE(controller.isConnected());
}

// The settings read at connection goes unanswered; a change is then announced, and taken in while
// the settings are unread; then the answer to the read, from before the change, arrives. It loads
// the settings, and the change goes on top of it: the change is what the controller ends with,
// without another read.
TEST_F(LinkTest, ASettingsAnswerOlderThanAnAnnouncedChangeGetsTheChangeOnTop) {
  const std::string key = "tracking.change_probe";  // no other test reads it
  const int before = FreshSettingValue(), after = FreshSettingValue();
  emulator_->SetSettings(OneSetting(key, before));
  emulator_->OverrideReply(Request::GET_CONFIG, Withheld(1));  // the read at connection only
  RecordingListener listener;
  Controller controller(listener);
  StartService();
  ASSERT_TRUE(listener.WaitFor("serviceConnect"));  // the read at connection has given up
  const std::vector<tarq_emulator::LoggedRequest> asked = RequestsSince(0, Request::GET_CONFIG);
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_TRUE(listener.WaitFor("connect"));
  emulator_->SetSettings(OneSetting(key, after));
  ASSERT_TRUE(emulator_->SendConfigChanged(OneSetting(key, after)));
  // A device event behind the change: once its notification is heard, the change was taken in.
  const std::size_t deviceChanges = listener.Count("deviceChange");
  ASSERT_TRUE(emulator_->SendDevicesChanged({}));
  ASSERT_TRUE(listener.WaitFor("deviceChange", deviceChanges + 1));
  Tarq::Message::Message answer = tarq_emulator::AnswerTo(asked.front());
  *answer.mutable_response()->mutable_get_config() = OneSetting(key, before);
  ASSERT_TRUE(emulator_->SendEnvelope(answer));
  EXPECT_TRUE(Eventually([&] { return controller.config().getInt32CString(key.c_str()) == after; }))
      << "the controller kept the settings from before the change: "
      << controller.config().getInt32CString(key.c_str());
  EXPECT_EQ(RequestsSince(0, Request::GET_CONFIG).size(), 1u) << "the settings were read again";
}

// The device request at connection is made without the link's lock, so events keep being taken
// in while the service takes its time: a settings change announced behind a frame and followed by
// more frames than the event ring holds, all while that request waits for its answer (800 ms, in
// time), is applied, not pushed out of the ring by the frames.
TEST_F(LinkTest, EventsAreTakenInWhileTheDeviceRequestAtConnectionWaits) {
  const std::string key = "tracking.intake_probe";  // no other test reads it
  const int before = FreshSettingValue(), after = FreshSettingValue();
  emulator_->SetSettings(OneSetting(key, before));
  emulator_->OverrideReply(Request::GET_DEVICES, Delayed(std::chrono::milliseconds(800), 1));
  RecordingListener listener;
  Controller controller(listener);
  StartService();
  ASSERT_TRUE(emulator_->WaitForRequest(Request::GET_DEVICES, kLinkWatchdog));  // the settings are read
  tarq_emulator::StreamOptions stream;
  stream.fps = 500;
  emulator_->StartStreaming(stream);
  ASSERT_TRUE(Eventually([&] { return emulator_->FramesStreamed() >= 5; }));
  emulator_->SetSettings(OneSetting(key, after));
  ASSERT_TRUE(emulator_->SendConfigChanged(OneSetting(key, after)));
  const uint64_t behind = emulator_->FramesStreamed();
  ASSERT_TRUE(Eventually([&] { return emulator_->FramesStreamed() >= behind + ResourceClient::kEventRingSize + 10; }));
  // All of it while the request waited: the connection is announced only after its answer.
  ASSERT_EQ(listener.Count("serviceConnect"), 0u) << "the frames took longer than the answer";
  ASSERT_TRUE(listener.WaitFor("serviceConnect"));
  EXPECT_TRUE(Eventually([&] { return controller.config().getInt32CString(key.c_str()) == after; }))
      << "the change was lost while the device request waited";
  EXPECT_EQ(RequestsSince(0, Request::GET_DEVICES).size(), 1u);
  emulator_->StopStreaming();
}

// The settings are loaded; then the link's event thread is held up (a policy change waits for the
// library's lock, which a slow frame callback holds) while the service announces a settings change
// and streams more frames than the event ring holds behind it. The change is pushed out of the
// ring before the link takes it in: the settings are read again, and the controller ends with the
// change, not with the value it held before.
TEST_F(LinkSettingsWord, ASettingsChangeLostFromTheFullRingIsReadAgain) {
  const std::string key = "tracking.lost_probe";  // no other test reads it
  const int before = FreshSettingValue(), after = FreshSettingValue();
  SetServiceSettings({{key, Value(before)}});
  Controller controller(listener_);
  Connect();
  ASSERT_EQ(controller.config().getInt32CString(key.c_str()), before);
  const uint64_t mark = emulator_->RequestLogMark();
  LoseChange({{key, Value(after)}});
  EXPECT_TRUE(Eventually([&] { return controller.config().getInt32CString(key.c_str()) == after; }))
      << "the lost change was never read: " << controller.config().getInt32CString(key.c_str());
  ASSERT_TRUE(Fence(controller));  // every request posted so far has been answered
  EXPECT_EQ(RequestsSince(mark, Request::GET_CONFIG).size(), 1u) << "read again once";
  emulator_->StopStreaming();
}

// A device request that is never answered is repeated less and less often: a second after it went
// out, then each try twice as long after the one before as that one after its own (1, 2, 4 s).
TEST_F(LinkTest, AnUnansweredDeviceRequestIsRepeatedLessAndLessOften) {
  emulator_->OverrideReply(Request::GET_DEVICES, Withheld());
  RecordingListener listener;
  Controller controller(listener);
  StartService();
  tarq_emulator::RequestMatch match;
  match.type = Request::GET_DEVICES;
  ASSERT_TRUE(emulator_->WaitForRequestCount(match, 2, kLinkWatchdog));
  const auto second = std::chrono::steady_clock::now();
  ASSERT_TRUE(emulator_->WaitForRequestCount(match, 3, kLinkWatchdog));
  const auto third = std::chrono::steady_clock::now();
  ASSERT_TRUE(emulator_->WaitForRequestCount(match, 4, kLinkWatchdog));
  const auto fourth = std::chrono::steady_clock::now();
  // 2 s and 4 s apart; a try a second would give 1 s and 1 s.
  EXPECT_GT(third - second, std::chrono::milliseconds(1500));
  EXPECT_LT(third - second, std::chrono::milliseconds(3500));
  EXPECT_GT(fourth - third, std::chrono::milliseconds(3500));
  EXPECT_LT(fourth - third, std::chrono::milliseconds(6000));
  EXPECT_FALSE(controller.isConnected());
  emulator_->ClearReplyOverrides();
  ASSERT_TRUE(listener.WaitFor("connect"));
}

}  // namespace
}  // namespace tarq_test
