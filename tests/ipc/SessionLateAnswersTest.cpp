// Answers that come after their request's deadline, against the service emulator: the request
// still fails in time, but the answer takes effect when it arrives on the connection it was
// asked on; answers of earlier connections, and answers a newer one replaced, change nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc/IPCClient.h"
#include "protocol/ConfigConversions.h"
#include "protocol/GeometryConversions.h"
#include "protocol/Tarq.pb.h"
#include "support/Value.h"
#include "tests/ipc/SessionTestUtil.h"
#include "tools/emulator/ServiceEmulator.h"
#include "tools/emulator/SyntheticScene.h"

namespace {

using tarq_emulator::Delayed;
using tarq_emulator::LoggedRequest;
using tarq_emulator::ReplyOverride;
using tarq_emulator::RequestMatch;
using tarq_emulator::Withheld;
using tarq_test::kWatchdog;
using tarq_test::SessionHome;
using Envelope = Tarq::Message::Message;
using Request = Tarq::Message::Request;
using Response = Tarq::Message::Response;

// Records what the session tells of late device and settings answers.
class LateRecorder : public CoreObject, public LateAnswerListener {
public:
  void OnLateDevices(const std::vector<DeviceInfo>& devices, const NewestWord::Ticket&) override {
    std::lock_guard<std::mutex> lk(lock_);
    std::vector<std::string> serials;
    for (const DeviceInfo& device : devices)
      serials.push_back(device.serial_number);
    devices_.push_back(serials);
    cond_.notify_all();
  }
  void OnLateConfig(const Tarq::Message::ConfigSettings& settings, const NewestWord::Ticket&) override {
    std::lock_guard<std::mutex> lk(lock_);
    configs_.push_back(settings.settings_size());
    cond_.notify_all();
  }
  bool WaitFor(const std::function<bool(std::size_t devices, std::size_t configs)>& done) {
    std::unique_lock<std::mutex> lk(lock_);
    return cond_.wait_for(lk, kWatchdog, [&] { return done(devices_.size(), configs_.size()); });
  }
  std::vector<std::vector<std::string>> Devices() const {
    std::lock_guard<std::mutex> lk(lock_);
    return devices_;
  }
  std::vector<int> Configs() const {
    std::lock_guard<std::mutex> lk(lock_);
    return configs_;
  }

private:
  mutable std::mutex lock_;
  std::condition_variable cond_;
  std::vector<std::vector<std::string>> devices_;
  std::vector<int> configs_;
};

Tarq::Message::Device Device(const std::string& serial) {
  Tarq::Message::Device device = tarq_emulator::DefaultDevice();
  device.set_serial_number(serial);
  return device;
}

// A successful answer to a request the service never answered, sent as the service would.
Envelope Answer(const LoggedRequest& request, const std::function<void(Response&)>& fill) {
  Envelope envelope = tarq_emulator::AnswerTo(request);
  fill(*envelope.mutable_response());
  return envelope;
}

class SessionLateAnswers : public tarq_test::EmulatedSessionTest {
protected:
  void AddMembers(SessionHome& home) override { late_ = home.Add<LateRecorder>(); }

  // True once everything the service sent before now has been taken in by the session: the
  // answer to a request travels behind it on the connection and is handled after it. False when
  // the connection failed meanwhile.
  bool Sync() { return session().UpdateResourceNames("Motions", true); }
  std::optional<LoggedRequest> Last(Request::Type type, int connection = tarq_emulator::kAnyConnection) {
    auto logged = emulator_->Requests(RequestMatch{type, connection, 0, {}});
    if (logged.empty())
      return std::nullopt;
    return logged.back();
  }
  // Waits until the emulator has sent the answer that makes `done` true of its state.
  bool Eventually(const std::function<bool()>& done) {
    const auto watchdog = std::chrono::steady_clock::now() + kWatchdog;
    while (!done()) {
      if (std::chrono::steady_clock::now() > watchdog)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  std::shared_ptr<LateRecorder> late_;
};

// Every handshake answer 1.5 s late: both tries of the connection's step time out, and the grant
// that arrives afterwards makes the session, announced once, on the same connection.
TEST_F(SessionLateAnswers, ALateGrantMakesTheSession) {
  emulator_->OverrideReply(Request::AUTHENTICATE, Delayed(std::chrono::milliseconds(1500)));
  StartSession();
  ASSERT_TRUE(recorder_->WaitFor([](int connected, int) { return connected == 1; }))
      << "no session from a service that answers the handshake late";
  EXPECT_EQ(session().GetSessionId(), emulator_->SessionId(0));
  EXPECT_EQ(emulator_->ConnectionCount(), 1);
  // The other try's grant, later still, is the same session: nothing more is announced.
  RequestMatch auths{Request::AUTHENTICATE, 0, 0, {}};
  const std::size_t tries = emulator_->Requests(auths).size();
  EXPECT_GE(tries, 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));  // past every grant still travelling
  DrainSessionThread();
  EXPECT_EQ(recorder_->Connected(), 1);
  EXPECT_EQ(recorder_->Disconnected(), 0);
  EXPECT_EQ(emulator_->Requests(auths).size(), tries) << "no handshake once the session is held";
  emulator_->ClearReplyOverrides();
  EXPECT_TRUE(session().UpdateResourceNames("Motions", true));
}

// A service that starts a new session at every handshake it reads, and refuses the earlier one
// from then on, with every grant late by the row's delay: only the grant to the newest handshake
// sent makes the session, announced once, and requests in it are served. At 1.5 s the first try's
// grant comes while the second try waits, and the second's a second later, and at 3 s before the
// next try is due. At 4 s and 4.5 s the second grant would come just as (or after) the next try is
// due, 5 s in; the first grant, come before it, shows how late the service answers, and the next
// try waits until the second's grant has come.
struct SlowGrant {
  int lateMs;
  std::size_t handshakes;  // sent until the session is made
};

class SessionFreshSessions : public SessionLateAnswers, public ::testing::WithParamInterface<SlowGrant> {
protected:
  void ConfigureService(tarq_emulator::EmulatorOptions& options) override {
    options.fresh_session_per_handshake = true;
  }
};

TEST_P(SessionFreshSessions, OnlyTheNewestHandshakesGrantMakesTheSession) {
  emulator_->OverrideReply(Request::AUTHENTICATE, Delayed(std::chrono::milliseconds(GetParam().lateMs)));
  StartSession();
  ASSERT_TRUE(recorder_->WaitFor([](int connected, int) { return connected == 1; }, std::chrono::seconds(40)))
      << "no session from a service that grants a fresh one at every handshake";
  EXPECT_EQ(session().GetSessionId(), emulator_->SessionId(0)) << "the session of an outdated handshake was taken";
  EXPECT_TRUE(Sync()) << "a request in the session was refused";
  DrainSessionThread();
  EXPECT_EQ(recorder_->Connected(), 1);
  EXPECT_EQ(recorder_->Disconnected(), 0);
  EXPECT_EQ(emulator_->ConnectionCount(), 1);
  EXPECT_EQ(emulator_->Requests(RequestMatch{Request::AUTHENTICATE, 0, 0, {}}).size(), GetParam().handshakes);
}

INSTANTIATE_TEST_SUITE_P(GrantsLate, SessionFreshSessions,
                         ::testing::Values(SlowGrant{1500, 2}, SlowGrant{3000, 2}, SlowGrant{4000, 2},
                                           SlowGrant{4500, 2}),
                         [](const ::testing::TestParamInfo<SlowGrant>& info) {
                           return std::to_string(info.param.lateMs) + "ms";
                         });

// While the grant to the newest handshake may still come, the requests made meanwhile fail
// without a handshake of their own: each would start a new session at such a service and
// outdate the grant on its way, and the session would never come.
TEST_F(SessionFreshSessions, RequestsWhileAGrantIsOnItsWaySendNoHandshake) {
  emulator_->OverrideReply(Request::AUTHENTICATE, Delayed(std::chrono::milliseconds(1500)));
  StartSession();
  ASSERT_TRUE(emulator_->WaitForRequest(Request::AUTHENTICATE));  // the handshake step's, under way
  std::atomic<bool> connected{false};
  std::atomic<int> failed{0};
  std::thread application([&] {
    while (!connected.load()) {
      if (!session().UpdateResourceNames("Motions", true))
        failed.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const bool made = recorder_->WaitFor([](int c, int) { return c == 1; }, std::chrono::seconds(20));
  connected.store(true);
  application.join();
  ASSERT_TRUE(made) << "requests made while the grant was on its way kept outdating it";
  EXPECT_GT(failed.load(), 0);
  EXPECT_EQ(emulator_->Requests(RequestMatch{Request::AUTHENTICATE, 0, 0, {}}).size(), 2u)
      << "a request sent a handshake of its own";
  EXPECT_TRUE(Sync());
}

// A connection whose handshake step got no answer at all is not left alone: without any request
// of the application, the handshake is tried again after a pause, and the session is made.
TEST_F(SessionLateAnswers, AConnectionWithoutASessionTriesTheHandshakeAgain) {
  emulator_->OverrideReply(Request::AUTHENTICATE, Withheld(2));  // the step's two tries
  StartSession();
  ASSERT_TRUE(recorder_->WaitFor([](int connected, int) { return connected == 1; }))
      << "the connection was left without a session";
  EXPECT_EQ(emulator_->Requests(RequestMatch{Request::AUTHENTICATE, 0, 0, {}}).size(), 3u);
  EXPECT_EQ(emulator_->ConnectionCount(), 1);
  EXPECT_EQ(session().GetSessionId(), emulator_->SessionId(0));
}

// A grant that comes 4.5 s late to the first try, which the second outdated, shows how late the
// service answers: the round due 5 s in waits for the second try's grant, which may come until
// 7.6 s. That try is refused at 5.5 s instead: nothing more can come for it, so the next try goes
// out at once, not at 7.6 s, and is granted.
TEST_F(SessionLateAnswers, ALateRefusalOfTheNewestHandshakeSendsTheNextTryAtOnce) {
  using std::chrono::milliseconds;
  emulator_->OverrideReply(Request::AUTHENTICATE, Withheld());
  StartSession();
  const RequestMatch handshakes{Request::AUTHENTICATE, 0, 0, {}};
  ASSERT_TRUE(emulator_->WaitForRequestCount(handshakes, 2));  // the step's two tries, a second apart
  const auto second = std::chrono::steady_clock::now();
  const std::vector<LoggedRequest> tries = emulator_->Requests(handshakes);
  // The service's schedule against the step's, whose next round is due 4 s after the second try:
  // the outdated grant comes before that round, the refusal after it.
  std::this_thread::sleep_until(second + milliseconds(3500));
  constexpr uint32_t kOutdatedSession = 0x0dd;
  ASSERT_TRUE(emulator_->SendEnvelope(Answer(tries[0], [](Response& r) {
    r.mutable_authenticate()->set_session_id(kOutdatedSession);
    r.mutable_authenticate()->set_protocol_version(ResourceClient::kProtocolVersion);
  })));
  std::this_thread::sleep_until(second + milliseconds(4500));
  emulator_->ClearReplyOverrides();
  Envelope refusal = tarq_emulator::AnswerTo(tries[1]);
  refusal.mutable_response()->set_status(1);
  ASSERT_TRUE(emulator_->SendEnvelope(refusal));
  const auto refused = std::chrono::steady_clock::now();
  ASSERT_TRUE(emulator_->WaitForRequestCount(handshakes, 3));
  const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - refused);
  RecordProperty("NextTryAfterTheRefusalMs", static_cast<int>(took.count()));
  EXPECT_LT(took, milliseconds(1000)) << "the next try waited for a grant that could no longer come";
  ASSERT_TRUE(recorder_->WaitFor([](int connected, int) { return connected == 1; }));
  EXPECT_EQ(session().GetSessionId(), emulator_->SessionId(0));
  EXPECT_EQ(emulator_->Requests(handshakes).size(), 3u);
  EXPECT_EQ(emulator_->ConnectionCount(), 1);
}

// A handshake left unanswered for a minute, then answered at once: the connection is still tried
// at the back-off's pace, and the session comes within one pause of the answers resuming.
class LongSlowService : public SessionLateAnswers {};

TEST_F(LongSlowService, AHandshakeUnansweredForAMinuteThenAnsweredMakesTheSessionWithinAPause) {
  emulator_->OverrideReply(Request::AUTHENTICATE, Withheld());
  StartSession();
  std::this_thread::sleep_for(std::chrono::seconds(60));  // what does not happen: a session
  EXPECT_EQ(recorder_->Connected(), 0);
  emulator_->ClearReplyOverrides();
  const auto resumed = std::chrono::steady_clock::now();
  ASSERT_TRUE(recorder_->WaitFor([](int connected, int) { return connected == 1; }, std::chrono::seconds(30)));
  const auto took = std::chrono::steady_clock::now() - resumed;
  RecordProperty("SessionAfterResumeMs",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_LE(took, ResourceClient::kHandshakeRetryMax + ResourceClient::kRequestTimeout);
  EXPECT_EQ(emulator_->ConnectionCount(), 1);
  EXPECT_EQ(session().GetSessionId(), emulator_->SessionId(0));
}

// Once a late grant made the session, a round of the handshake step still to come does not wait
// for the request mutex: the session's thread, which tells the late device and settings answers,
// is not held up behind a request in progress.
TEST_F(SessionLateAnswers, AHandshakeRoundAfterTheSessionWaitsForNoRequest) {
  StartHeldSession();
  emulator_->OverrideReply(Request::SUBSCRIBE, Withheld(1));
  auto inProgress = std::async(std::launch::async, [this] { return session().UpdateResourceNames("Motions", true); });
  ASSERT_TRUE(emulator_->WaitForRequest(RequestMatch{Request::SUBSCRIBE, 0, 0, {}}));
  ResourceClientTestAccess::PostHandshakeStep(session(), 1);
  DrainSessionThread();
  EXPECT_EQ(inProgress.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the session's thread waited for the request in progress";
  EXPECT_FALSE(inProgress.get());
}

// Late answers of the session's own state and of the link's take effect; one that a newer answer
// already replaced does not.
TEST_F(SessionLateAnswers, LateAnswersTakeEffectUnlessANewerOneCameFirst) {
  StartHeldSession();

  // A late policy grant sets the granted flags.
  emulator_->OverrideReply(Request::SET_POLICY, Delayed(std::chrono::milliseconds(1300), 1));
  EXPECT_FALSE(session().SetPolicyFlags(0x1));
  EXPECT_EQ(session().GetPolicyFlags(), 0u);
  ASSERT_TRUE(Eventually([&] { return emulator_->GrantedPolicy() == 0x1; }));
  ASSERT_TRUE(Sync());
  EXPECT_EQ(session().GetPolicyFlags(), 0x1u);

  // A late grant older than the answer of a later request changes nothing.
  emulator_->OverrideReply(Request::SET_POLICY, Delayed(std::chrono::milliseconds(1500), 1));
  EXPECT_FALSE(session().SetPolicyFlags(0x8000));
  EXPECT_TRUE(session().SetPolicyFlags(0x2));
  EXPECT_EQ(session().GetPolicyFlags(), 0x2u);
  ASSERT_TRUE(Eventually([&] { return emulator_->GrantedPolicy() == 0x8000; }));
  ASSERT_TRUE(Sync());
  EXPECT_EQ(session().GetPolicyFlags(), 0x2u) << "an outdated late grant replaced a newer one";

  // Late device and settings answers are told to the link's side.
  emulator_->SetDevices({Device("SN-LATE")});
  emulator_->OverrideReply(Request::GET_DEVICES, Delayed(std::chrono::milliseconds(1300), 1));
  emulator_->OverrideReply(Request::GET_CONFIG, Delayed(std::chrono::milliseconds(1300), 1));
  std::vector<DeviceInfo> devices;
  EXPECT_FALSE(session().GetDevices(devices));
  EXPECT_TRUE(devices.empty());
  Tarq::Message::ConfigSettings settings;
  EXPECT_FALSE(session().GetConfig(settings, {}));
  ASSERT_TRUE(late_->WaitFor([](std::size_t d, std::size_t c) { return d == 1 && c == 1; }));
  EXPECT_EQ(late_->Devices().front(), std::vector<std::string>{"SN-LATE"});

  // A refusal that comes late is no answer either.
  ReplyOverride refused = Delayed(std::chrono::milliseconds(1300), 1);
  refused.status = 1;
  emulator_->OverrideReply(Request::GET_DEVICES, refused);
  EXPECT_FALSE(session().GetDevices(devices));
  ASSERT_TRUE(Eventually([&] {
    return emulator_->Requests(RequestMatch{Request::GET_DEVICES, 0, 0, {}}).size() == 2;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the refusal's arrival
  ASSERT_TRUE(Sync());
  DrainSessionThread();
  EXPECT_EQ(late_->Devices().size(), 1u);
}

// The late answers of requests whose answers are no word a late answer can still change (a
// subscription, stored settings, a ping, a bug report, a read of some settings, and requests of a
// caller's own making, even for the devices or a policy) change nothing, and are not left in the
// response queue either, where they would push out an answer that a later request waits for.
TEST_F(SessionLateAnswers, LateAnswersOfOtherRequestsChangeNothing) {
  StartHeldSession();
  const auto callersOwn = [this](Request::Type type, const std::function<void(Request&)>& fill = {}) {
    return [this, type, fill] {
      auto request = std::make_shared<Envelope>();
      request->set_type(Envelope::REQUEST);
      request->mutable_request()->set_type(type);
      if (fill)
        fill(*request->mutable_request());
      std::shared_ptr<Envelope> response;
      return session().SendRequest(request, response);
    };
  };
  struct Row {
    const char* what;
    Request::Type type;
    std::function<bool()> ask;
    std::function<void(Response&)> answer;
  };
  const Row rows[] = {
      {"a subscription", Request::SUBSCRIBE, [this] { return session().UpdateResourceNames("Motions", true); },
       [](Response& r) {
         r.mutable_subscribe()->add_resources("Motions");
         r.mutable_subscribe()->set_enable(true);
       }},
      {"stored settings", Request::SET_CONFIG,
       [this] {
         return session().SetConfig({{"tracking.mode", Value(1)}});
       },
       [](Response& r) { r.mutable_set_config()->add_keys("tracking.mode"); }},
      {"a ping", Request::PING,
       [this] {
         session().Ping(7, "a", "b");
         return false;
       },
       [](Response&) {}},
      {"a bug report", Request::BUG_REPORT, [this] { return session().SetBugReport(true); },
       [](Response& r) { BugReportToMessage(true, 0.0, 0.0, r.mutable_bug_report()); }},
      {"a read of some settings", Request::GET_CONFIG,
       [this] {
         Tarq::Message::ConfigSettings settings;
         return session().GetConfig(settings, {"tracking.mode"});
       },
       [](Response& r) {
         ConfigSettingsToMessage({{"tracking.mode", Value(1)}}, r.mutable_get_config());
       }},
      {"the caller's own device request", Request::GET_DEVICES, callersOwn(Request::GET_DEVICES),
       [](Response& r) { *r.mutable_devices()->add_devices() = Device("SN-OWN"); }},
      {"the caller's own policy request", Request::SET_POLICY,
       callersOwn(Request::SET_POLICY, [](Request& r) { r.set_policy_flags(0x8000); }),
       [](Response& r) { r.set_policy_flags(0x8000); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    emulator_->OverrideReply(row.type, Withheld(1));
    const uint64_t mark = emulator_->RequestLogMark();
    EXPECT_FALSE(row.ask());
    const auto asked = emulator_->Requests(RequestMatch{row.type, 0, mark, {}});
    ASSERT_EQ(asked.size(), 1u);
    ASSERT_TRUE(emulator_->SendEnvelope(Answer(asked.front(), row.answer)));
    ASSERT_TRUE(Sync());  // the late answer has been taken in
    DrainSessionThread();
    EXPECT_EQ(ResourceClientTestAccess::QueuedResponses(session()), 0u) << "the late answer was left in the queue";
  }
  EXPECT_TRUE(late_->Devices().empty());
  EXPECT_TRUE(late_->Configs().empty());
  EXPECT_EQ(session().GetPolicyFlags(), 0u);
}

// An answer, come late, to a request made on a connection that has ended changes nothing on the
// next one; the same answer to a request of the current connection does (the control).
TEST_F(SessionLateAnswers, ALateAnswerOfAnEarlierConnectionChangesNothing) {
  StartHeldSession();
  emulator_->OverrideReply(Request::SET_POLICY, Withheld(1));
  emulator_->OverrideReply(Request::GET_DEVICES, Withheld(1));
  std::vector<DeviceInfo> devices;
  EXPECT_FALSE(session().SetPolicyFlags(0x1));
  EXPECT_FALSE(session().GetDevices(devices));
  const auto oldPolicy = Last(Request::SET_POLICY, 0);
  const auto oldDevices = Last(Request::GET_DEVICES, 0);
  ASSERT_TRUE(oldPolicy && oldDevices);

  ASSERT_TRUE(emulator_->CloseConnection(0));
  ASSERT_TRUE(recorder_->WaitFor([](int connected, int disconnected) { return connected == 2 && disconnected == 1; }));
  ASSERT_NE(session().GetSessionId(), 0u);
  // The service answers the old requests on the new connection.
  ASSERT_TRUE(emulator_->SendEnvelope(Answer(*oldPolicy, [](Response& r) { r.set_policy_flags(0x8000); })));
  ASSERT_TRUE(emulator_->SendEnvelope(
      Answer(*oldDevices, [](Response& r) { *r.mutable_devices()->add_devices() = Device("SN-OLD"); })));
  ASSERT_TRUE(Sync());
  DrainSessionThread();
  EXPECT_EQ(session().GetPolicyFlags(), 0u);
  EXPECT_TRUE(late_->Devices().empty());

  // The control: the same kind of answer to a request of this connection is taken.
  emulator_->OverrideReply(Request::SET_POLICY, Withheld(1));
  emulator_->OverrideReply(Request::GET_DEVICES, Withheld(1));
  EXPECT_FALSE(session().SetPolicyFlags(0x1));
  EXPECT_FALSE(session().GetDevices(devices));
  const auto policy = Last(Request::SET_POLICY, 1);
  const auto current = Last(Request::GET_DEVICES, 1);
  ASSERT_TRUE(policy && current);
  ASSERT_TRUE(emulator_->SendEnvelope(Answer(*policy, [](Response& r) { r.set_policy_flags(0x8000); }), 1));
  ASSERT_TRUE(emulator_->SendEnvelope(
      Answer(*current, [](Response& r) { *r.mutable_devices()->add_devices() = Device("SN-NEW"); }), 1));
  ASSERT_TRUE(Sync());
  EXPECT_EQ(session().GetPolicyFlags(), 0x8000u);
  ASSERT_TRUE(late_->WaitFor([](std::size_t d, std::size_t) { return d == 1; }));
  EXPECT_EQ(late_->Devices().front(), std::vector<std::string>{"SN-NEW"});
}

// A grant that comes late to a handshake of a connection that has ended makes no session on the
// next one, not even while that one's own handshake still waits; the grant to its own does.
TEST_F(SessionLateAnswers, ALateGrantOfAnEarlierConnectionMakesNoSession) {
  emulator_->OverrideReply(Request::AUTHENTICATE, Withheld());
  StartSession();
  const RequestMatch first{Request::AUTHENTICATE, 0, 0, {}};
  ASSERT_TRUE(emulator_->WaitForRequestCount(first, 2));  // the step's two tries, both unanswered
  const LoggedRequest old = emulator_->Requests(first).front();
  ASSERT_TRUE(emulator_->CloseConnection(0));
  // Sent while the next connection's handshake waits, so that the session still remembers the
  // earlier connection's tries.
  const auto current = emulator_->WaitForRequest(RequestMatch{Request::AUTHENTICATE, 1, 0, {}});
  ASSERT_TRUE(current);
  const auto grant = [](uint32_t id) {
    return [id](Response& r) {
      r.mutable_authenticate()->set_session_id(id);
      r.mutable_authenticate()->set_protocol_version(ResourceClient::kProtocolVersion);
    };
  };
  constexpr uint32_t kOldSession = 0x0dd, kNewSession = 0x2e;
  ASSERT_TRUE(emulator_->SendEnvelope(Answer(old, grant(kOldSession)), 1));
  ASSERT_TRUE(emulator_->SendEnvelope(Answer(*current, grant(kNewSession)), 1));
  ASSERT_TRUE(recorder_->WaitFor([](int connected, int) { return connected == 1; }));
  EXPECT_EQ(session().GetSessionId(), kNewSession) << "the earlier connection's grant was taken";
  DrainSessionThread();
  EXPECT_EQ(recorder_->Connected(), 1);
  EXPECT_EQ(recorder_->Disconnected(), 0);
}

// A stop waits for the request in progress, not for the requests queued behind it for the
// session: they return false and send nothing.
TEST_F(SessionLateAnswers, AStopWaitsForTheRequestInProgressOnly) {
  StartHeldSession();
  emulator_->OverrideReply(Request::SUBSCRIBE, Withheld());
  const auto request = [this] { return session().UpdateResourceNames("Motions", true); };
  auto inProgress = std::async(std::launch::async, request);
  ASSERT_TRUE(emulator_->WaitForRequest(RequestMatch{Request::SUBSCRIBE, 0, 0, {}}));
  std::vector<std::future<bool>> queued;
  for (int i = 0; i < 3; ++i)
    queued.push_back(std::async(std::launch::async, request));
  // Time to queue for the session; the stop sends nothing more whether or not they have.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const uint64_t mark = emulator_->RequestLogMark();
  const auto began = std::chrono::steady_clock::now();
  session().Interrupt();
  RecordProperty(
      "InterruptMs",
      static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count()));
  ASSERT_EQ(inProgress.wait_for(kWatchdog), std::future_status::ready);
  EXPECT_FALSE(inProgress.get());
  for (auto& waiting : queued) {
    ASSERT_EQ(waiting.wait_for(kWatchdog), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
  }
  EXPECT_TRUE(emulator_->Requests(RequestMatch{std::nullopt, 0, mark, {}}).empty())
      << "a request queued behind the one in progress was sent";
}

// The handshake step's second try sees a stop that began during the first, and is not sent.
TEST_F(SessionLateAnswers, AStopEndsTheHandshakeStepAfterTheTryInProgress) {
  emulator_->OverrideReply(Request::AUTHENTICATE, Withheld());
  StartSession();
  ASSERT_TRUE(emulator_->WaitForRequest(Request::AUTHENTICATE));
  const uint64_t mark = emulator_->RequestLogMark();
  session().Interrupt();
  DrainSessionThread();
  EXPECT_TRUE(emulator_->Requests(RequestMatch{std::nullopt, 0, mark, {}}).empty()) << "the next try was sent";
  EXPECT_EQ(recorder_->Connected(), 0);
}

}  // namespace
