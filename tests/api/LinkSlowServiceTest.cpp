// A slow service as an application meets it, where newer word keeps coming: handshakes answered
// seconds late, every other answer tens of seconds late, settings changed while they are read.
// Each answer that is the service's word must still count, and soon.
//
// Cases named Long... wait on the clock for tens of seconds; scripts/test runs them once, under
// the plain build's ctest.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "protocol/Tarq.pb.h"
#include "tests/api/LinkTestSupport.h"

namespace tarq_test {
namespace {

using Tarq::Controller;
using Tarq::Message::Request;
using tarq_emulator::Delayed;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

Ms Since(Clock::time_point start) { return std::chrono::duration_cast<Ms>(Clock::now() - start); }

// Every handshake answered the row's delay late, by a service that grants the same session again
// at each handshake of a connection or one that starts a fresh session at each (and refuses the
// earlier one from then on). The grants that come measure the delay, and the tries are spaced by
// it, so the grant of the newest try counts: one session, announced once, within twice the delay
// (7 s at 1.5 s), then frames, and no request in a dead session.
struct SlowHandshake {
  int lateMs;
  bool freshSessions;
};

// A service that answers its handshakes late, met by a controller listening with `listener`.
class LinkSlowSession : public LinkTest {
protected:
  // One session, announced once, at most `bound` after `from`; then frames, the connection kept,
  // and no request in a dead session.
  void ExpectOneSessionBy(const RecordingListener& listener, Clock::time_point from, Ms bound) {
    const Ms left = std::chrono::duration_cast<Ms>(from + bound - Clock::now());
    ASSERT_TRUE(listener.WaitFor("serviceConnect", 1, left + kLinkWatchdog)) << "no session";
    const Ms took = Since(from);
    RecordProperty("SessionMs", static_cast<int>(took.count()));
    EXPECT_LE(took, bound);
    ASSERT_TRUE(listener.WaitFor("frame"));
    EXPECT_EQ(listener.Count("serviceConnect"), 1u) << "one session, announced once";
    EXPECT_EQ(listener.Count("serviceDisconnect"), 0u);
    EXPECT_EQ(emulator_->ConnectionCount(), 1) << "the connection was kept";
    emulator_->StopStreaming();
    const auto handshakes = emulator_->Requests(tarq_emulator::RequestMatch{Request::AUTHENTICATE, 0, 0, {}});
    RecordProperty("Handshakes", static_cast<int>(handshakes.size()));
    ExpectEveryRequestInTheLiveSession();
  }
};

class LinkSlowHandshake : public LinkSlowSession, public ::testing::WithParamInterface<SlowHandshake> {};

TEST_P(LinkSlowHandshake, EndsInOneSessionWithinTwiceTheDelay) {
  const Ms late(GetParam().lateMs);
  MakeSlowService(late, {Request::AUTHENTICATE}, "tracking.handshake_probe", FreshSettingValue(),
                  GetParam().freshSessions);
  RecordingListener listener;
  Controller controller(listener);
  StartStreamingService();
  ASSERT_TRUE(emulator_->WaitForRequest(Request::AUTHENTICATE, kLinkWatchdog));
  const Clock::time_point connected = Clock::now();
  ExpectOneSessionBy(listener, connected, std::max<Ms>(Ms(7000), 2 * late));
}

std::string SlowHandshakeName(const ::testing::TestParamInfo<SlowHandshake>& info) {
  return std::to_string(info.param.lateMs) + "ms" + (info.param.freshSessions ? "FreshSessions" : "SameSession");
}

INSTANTIATE_TEST_SUITE_P(Handshake, LinkSlowHandshake,
                         ::testing::Values(SlowHandshake{1500, false}, SlowHandshake{1500, true},
                                           SlowHandshake{4000, false}, SlowHandshake{4000, true}),
                         SlowHandshakeName);
INSTANTIATE_TEST_SUITE_P(LongHandshake, LinkSlowHandshake,
                         ::testing::Values(SlowHandshake{10000, false}, SlowHandshake{10000, true},
                                           SlowHandshake{20000, false}, SlowHandshake{20000, true}),
                         SlowHandshakeName);

// A service busy for its first 20 s refuses every handshake it reads meanwhile, each refusal 20 s
// late, and grants at once from 21 s on. The tries go at 0, 1, 5 and 12 s; their refusals measure
// how late the service answers, so the round due at 25 s waits for the 12 s try's answer, which may
// be a grant until 38 s. That answer is the refusal at 32 s: nothing more can come for the try, and
// the next one goes then, not at 38 s. One session, announced once, by 33.5 s; then frames, and
// no request in a dead session.
class LongSlowServiceRefusingWhileBusy : public LinkSlowSession {};

TEST_F(LongSlowServiceRefusingWhileBusy, TheNewestTrysLateRefusalSendsTheNextTryAtOnce) {
  const Ms late(20000), busy(21000), bound(33500);
  tarq_emulator::ReplyOverride refused = Delayed(late);
  refused.status = 1;
  emulator_->OverrideReply(Request::AUTHENTICATE, refused);
  RecordingListener listener;
  Controller controller(listener);
  StartStreamingService();
  ASSERT_TRUE(emulator_->WaitForRequest(Request::AUTHENTICATE, kLinkWatchdog));
  const Clock::time_point first = Clock::now();
  // The service's own schedule: the refusals already on their way still go out late.
  std::this_thread::sleep_until(first + busy);
  emulator_->ClearReplyOverrides();
  EXPECT_EQ(listener.Count("serviceConnect"), 0u) << "a session while every handshake was refused";
  ExpectOneSessionBy(listener, first, bound);
}

// Every answer but the grant tens of seconds late, while the device request is repeated less and
// less often: the first requests' answers, which come first, are still recognised and taken, so
// devices, frames, the settings and the granted policy arrive within the delay plus 10 s. With the
// first device request never answered, the first retry's answer counts: within the delay plus 12 s.
struct DeadSlow {
  int lateMs;
  bool firstDevicesLost;
};

class LinkDeadSlowService : public LinkTest, public ::testing::WithParamInterface<DeadSlow> {};

TEST_P(LinkDeadSlowService, StillGivesDevicesFramesSettingsAndPolicy) {
  const Ms late(GetParam().lateMs);
  const int probe = FreshSettingValue();
  const auto slow = {Request::PING,       Request::SET_CONFIG,  Request::GET_CONFIG, Request::SUBSCRIBE,
                     Request::SET_POLICY, Request::GET_DEVICES, Request::BUG_REPORT};
  MakeSlowService(late, slow, "tracking.dead_slow_probe", probe);
  if (GetParam().firstDevicesLost) {
    // The first matching reply override counts: the lost answer goes before the delays.
    emulator_->ClearReplyOverrides();
    emulator_->OverrideReply(Request::GET_DEVICES, tarq_emulator::Withheld(1));
    for (Request::Type type : slow)
      emulator_->OverrideReply(type, Delayed(late));
  }
  RecordingListener listener;
  Controller controller(listener);
  controller.setPolicy(Controller::POLICY_BACKGROUND_FRAMES);
  StartStreamingService();
  ASSERT_TRUE(listener.WaitFor("serviceConnect"));
  const Clock::time_point connected = Clock::now();
  const Ms bound = late + Ms(GetParam().firstDevicesLost ? 12000 : 10000);
  ASSERT_TRUE(listener.WaitFor("frame", 1, bound + kLinkWatchdog)) << "no frame";
  const Ms firstFrame = Since(connected);
  RecordProperty("FirstFrameMs", static_cast<int>(firstFrame.count()));
  EXPECT_LE(firstFrame, bound);
  EXPECT_EQ(controller.devices().count(), 1);
  EXPECT_TRUE(Eventually([&] { return controller.config().getInt32CString("tracking.dead_slow_probe") == probe; }));
  EXPECT_TRUE(Eventually([&] { return controller.isPolicySet(Controller::POLICY_BACKGROUND_FRAMES); }));
  RecordProperty("SettingsAndPolicyMs", static_cast<int>(Since(connected).count()));
  EXPECT_LE(Since(connected), bound);
  // The device list was applied: the device request is not repeated any more.
  const uint64_t mark = emulator_->RequestLogMark();
  std::this_thread::sleep_for(Ms(2500));  // what does not happen: another device request
  EXPECT_TRUE(RequestsSince(mark, Request::GET_DEVICES).empty());
  emulator_->StopStreaming();
}

INSTANTIATE_TEST_SUITE_P(LongAnswers, LinkDeadSlowService,
                         ::testing::Values(DeadSlow{20000, false}, DeadSlow{30000, false}, DeadSlow{17000, true},
                                           DeadSlow{20000, true}),
                         [](const ::testing::TestParamInfo<DeadSlow>& info) {
                           return std::to_string(info.param.lateMs / 1000) + "sLate" +
                                  (info.param.firstDevicesLost ? "FirstDeviceAnswerLost" : "");
                         });

// A user drags a slider in the service's control panel while the application connects: a change
// announced every 50 ms or 0.5 s, the settings read answered at once, 150 ms or 1.5 s late. The
// first answer loads the settings, whatever changed since its request went out, so config() is
// readable from then on; the changes go on top of it; config() ends with the service's value;
// and the settings are read once, however fast they change (no change is lost here).
struct Slider {
  int answerMs;
  int everyMs;
  int changes;
};

class LinkSettingsWhileTheyChange : public LinkTest, public ::testing::WithParamInterface<Slider> {};

TEST_P(LinkSettingsWhileTheyChange, LoadFromTheFirstAnswerAndEndWithTheService) {
  const Slider slider = GetParam();
  // A key of its own: the link keeps the service's settings from one test to the next.
  const std::string key = "tracking.slider_" + std::to_string(FreshSettingValue());
  emulator_->SetSettings(OneSetting(key, FreshSettingValue()));
  if (slider.answerMs > 0)
    emulator_->OverrideReply(Request::GET_CONFIG, Delayed(Ms(slider.answerMs)));
  RecordingListener listener;
  Controller controller(listener);
  StartService();
  ASSERT_TRUE(emulator_->WaitForRequest(Request::GET_CONFIG, kLinkWatchdog));
  // Samples from a little after the answer went out count: it has to cross the socket.
  const Clock::time_point answered = Clock::now() + Ms(slider.answerMs) + Ms(300);
  std::atomic<int> last{0};
  std::atomic<bool> moving{true};
  std::thread drag([&] {
    for (int i = 0; i < slider.changes; ++i) {
      std::this_thread::sleep_for(Ms(slider.everyMs));
      const int value = FreshSettingValue();
      emulator_->SetSettings(OneSetting(key, value));
      emulator_->SendConfigChanged(OneSetting(key, value));
      last.store(value);
    }
    moving.store(false);
  });
  int samples = 0, readable = 0;
  while (moving.load()) {
    if (Clock::now() > answered) {
      ++samples;
      readable += controller.config().getInt32CString(key.c_str()) != 0 ? 1 : 0;
    }
    std::this_thread::sleep_for(Ms(25));
  }
  drag.join();
  RecordProperty("SamplesAfterTheAnswer", samples);
  RecordProperty("Readable", readable);
  ASSERT_GT(samples, 0);
  EXPECT_GE(readable * 10, samples * 9) << "readable in " << readable << " of " << samples
                                        << " samples from the first answer on";
  EXPECT_TRUE(Eventually([&] { return controller.config().getInt32CString(key.c_str()) == last.load(); }))
      << "ended with " << controller.config().getInt32CString(key.c_str()) << ", the service with " << last.load();
  const std::size_t reads = RequestsSince(0, Request::GET_CONFIG).size();
  RecordProperty("Reads", static_cast<int>(reads));
  EXPECT_EQ(reads, 1u) << "read again while the settings changed";
  EXPECT_EQ(emulator_->ConnectionCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Slider, LinkSettingsWhileTheyChange,
                         ::testing::Values(Slider{0, 50, 30}, Slider{150, 50, 30}, Slider{1500, 50, 45},
                                           Slider{0, 500, 4}, Slider{150, 500, 4}, Slider{1500, 500, 5}),
                         [](const ::testing::TestParamInfo<Slider>& info) {
                           return "Answer" + std::to_string(info.param.answerMs) + "msChangeEvery" +
                                  std::to_string(info.param.everyMs) + "ms";
                         });

}  // namespace
}  // namespace tarq_test
