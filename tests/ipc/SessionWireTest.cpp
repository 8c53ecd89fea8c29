// The session end to end, against the service emulator.
#include <gtest/gtest.h>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <stdlib.h>

#include <atomic>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ipc/IPCClient.h"
#include "protocol/Tarq.pb.h"
#include "protocol/Tarq_generated.h"
#include "support/ProcessIdentity.h"
#include "tests/ipc/SessionTestUtil.h"
#include "tools/emulator/FlatBuffersEvents.h"
#include "tools/emulator/ServiceEmulator.h"

namespace {

using tarq_emulator::LoggedRequest;
using tarq_emulator::ReplyOverride;
using tarq_emulator::RequestMatch;
using tarq_emulator::ServiceEmulator;
using tarq_test::ConnectionRecorder;
using tarq_test::kWatchdog;
using tarq_test::SessionHome;
using Envelope = Tarq::Message::Message;
using Request = Tarq::Message::Request;

// The field numbers present in a serialised message, in wire order.
std::vector<int> FieldNumbers(const std::string& bytes) {
  using google::protobuf::internal::WireFormatLite;
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()),
                                            static_cast<int>(bytes.size()));
  std::vector<int> fields;
  while (uint32_t tag = in.ReadTag()) {
    fields.push_back(static_cast<int>(WireFormatLite::GetTagFieldNumber(tag)));
    if (!WireFormatLite::SkipField(&in, tag))
      break;
  }
  return fields;
}

std::shared_ptr<Envelope> StrayResponse(uint32_t requestId) {
  auto m = std::make_shared<Envelope>();
  m->set_type(Envelope::RESPONSE);
  m->mutable_response()->set_type(Tarq::Message::Response::SUBSCRIBE);
  m->mutable_response()->set_status(0);
  m->mutable_response()->set_request_id(requestId);
  return m;
}

Tarq::Message::Device Device(int64_t id) {
  Tarq::Message::Device d;
  d.set_id(id);
  d.set_serial_number("SN" + std::to_string(id));
  return d;
}

// Pops with a watchdog: a pop that would block for ever interrupts the session and fails.
template <class T>
std::shared_ptr<T> PopWithin(ResourceClient& session, bool (ResourceClient::*pop)(std::shared_ptr<T>&)) {
  auto popped = std::async(std::launch::async, [&session, pop] {
    std::shared_ptr<T> out;
    (session.*pop)(out);
    return out;
  });
  if (popped.wait_for(kWatchdog) != std::future_status::ready) {
    ADD_FAILURE() << "nothing to pop within the watchdog";
    session.Interrupt();
  }
  return popped.get();
}

class SessionWire : public tarq_test::EmulatedSessionTest {
protected:
  std::optional<LoggedRequest> WaitFor(Request::Type type, uint64_t from = 0) {
    RequestMatch match;
    match.type = type;
    match.from_index = from;
    return emulator_->WaitForRequest(match, std::chrono::duration_cast<std::chrono::milliseconds>(kWatchdog));
  }
  size_t Count(Request::Type type, uint64_t from = 0) {
    RequestMatch match;
    match.type = type;
    match.from_index = from;
    return emulator_->Requests(match).size();
  }
};

TEST_F(SessionWire, HandshakeCarriesOnlyItsFieldsAndEveryLaterRequestTheGrantedId) {
  StartHeldSession();
  auto auth = WaitFor(Request::AUTHENTICATE);
  ASSERT_TRUE(auth);
  EXPECT_EQ(FieldNumbers(auth->request.SerializeAsString()), (std::vector<int>{1, 3, 200}));
  EXPECT_NE(auth->request_id, 0u);

  const auto& handshake = auth->request.authenticate();
  const ProcessIdentity identity;
  EXPECT_EQ(handshake.old_version(), 99999u);
  EXPECT_EQ(handshake.protocol_version(), "1.4.1+29154");
  EXPECT_EQ(handshake.version(), "2.2.6+29154");
  EXPECT_EQ(handshake.pid(), static_cast<uint32_t>(identity.pid));
  EXPECT_EQ(handshake.uuid(), session().GetUuid());
  EXPECT_FALSE(handshake.has_app_key());
  EXPECT_FALSE(handshake.has_title());
  EXPECT_EQ(handshake.has_app(), !identity.app.empty());
  EXPECT_EQ(handshake.app(), identity.app);

  // The notice ran on the session's own thread.
  std::promise<std::thread::id> sessionThread;
  session().Post([&] { sessionThread.set_value(std::this_thread::get_id()); });
  auto id = sessionThread.get_future();
  ASSERT_EQ(id.wait_for(kWatchdog), std::future_status::ready);
  EXPECT_EQ(recorder_->LastThread(), id.get());

  const uint32_t granted = emulator_->SessionId();
  EXPECT_EQ(session().GetSessionId(), granted);
  const uint64_t mark = emulator_->RequestLogMark();
  EXPECT_TRUE(session().UpdateResourceNames(std::vector<std::string>{"FingerPoints", "PalmPoints"}, true));
  std::vector<DeviceInfo> devices;
  EXPECT_TRUE(session().GetDevices(devices));
  const auto later = emulator_->Requests(RequestMatch{std::nullopt, tarq_emulator::kAnyConnection, mark, {}});
  ASSERT_EQ(later.size(), 2u);
  for (const auto& r : later) {
    EXPECT_TRUE(r.has_session_id);
    EXPECT_EQ(r.session_id, granted);
  }
  EXPECT_EQ(later[1].request_id, later[0].request_id + 1) << "consecutive ids";
  EXPECT_EQ(Count(Request::AUTHENTICATE), 1u) << "a held session is not authenticated again";
}

// Each bad reply leaves the session unauthenticated with no notice; the next request tries the
// handshake again (unless the grant may still come: then the handshake step's next try does), and
// once the service answers properly the session is held.
TEST_F(SessionWire, BadHandshakeRepliesLeaveTheSessionUnauthenticated) {
  struct Case {
    const char* what;
    ReplyOverride reply;
    bool mayStillCome = false;  // the grant may still come: a request sends no handshake of its own
  };
  std::vector<Case> cases(6);
  cases[0] = {"status 1", {}};
  cases[0].reply.status = 1;
  cases[1] = {"session id 0", {}};
  cases[1].reply.session_id = 0u;
  cases[2] = {"no session id", {}};
  cases[2].reply.omit_session_id = true;
  cases[3] = {"no protocol version", {}};
  cases[3].reply.omit_protocol_version = true;
  cases[4] = {"no authenticate field", {}};
  cases[4].reply.omit_payload = true;
  cases[5] = {"no reply within the wait", {}};
  cases[5].reply.withhold = true;
  cases[5].mayStillCome = true;

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    emulator_->ClearReplyOverrides();
    emulator_->OverrideReply(Request::AUTHENTICATE, c.reply);
    const uint64_t mark = emulator_->RequestLogMark();
    StartSession();
    // The connection's own handshake step tries twice.
    RequestMatch match{Request::AUTHENTICATE, tarq_emulator::kAnyConnection, mark, {}};
    ASSERT_TRUE(emulator_->WaitForRequestCount(match, 2));
    EXPECT_FALSE(session().UpdateResourceNames("FingerPoints", true));
    EXPECT_EQ(Count(Request::AUTHENTICATE, mark), c.mayStillCome ? 2u : 3u)
        << (c.mayStillCome ? "the request replaced a handshake whose grant may still come"
                           : "the request tried the handshake first");
    EXPECT_EQ(Count(Request::SUBSCRIBE, mark), 0u);
    EXPECT_EQ(session().GetSessionId(), 0u);
    DrainSessionThread();
    EXPECT_EQ(recorder_->Connected(), 0) << "a refused handshake announced a session";

    emulator_->ClearReplyOverrides();
    if (c.mayStillCome) {  // the handshake step's next try makes the session
      ASSERT_TRUE(recorder_->WaitFor([](int connected, int) { return connected == 1; }));
    }
    EXPECT_TRUE(session().UpdateResourceNames("FingerPoints", true));
    EXPECT_EQ(Count(Request::AUTHENTICATE, mark), 4u - (c.mayStillCome ? 1u : 0u));
    auto subscribe = WaitFor(Request::SUBSCRIBE, mark);
    ASSERT_TRUE(subscribe);
    EXPECT_NE(session().GetSessionId(), 0u);
    EXPECT_EQ(subscribe->session_id, session().GetSessionId());
    ASSERT_TRUE(recorder_->WaitFor([](int connected, int) { return connected == 1; }));
    EXPECT_EQ(recorder_->Disconnected(), 0);
  }
}

// A drop before the handshake succeeded tells nobody; the drop of a held session is told once,
// and the reconnection uses the same client id.
TEST_F(SessionWire, DisconnectNoticeOnlyForAHeldSession) {
  ReplyOverride refuse;
  refuse.status = 1;
  emulator_->OverrideReply(Request::AUTHENTICATE, refuse);
  StartSession();
  // Both attempts of the connection's handshake step are refused; the next try on that
  // connection would come only after a pause.
  ASSERT_TRUE(emulator_->WaitForRequestCount(RequestMatch{Request::AUTHENTICATE, 0, 0, {}}, 2));
  emulator_->ClearReplyOverrides();
  ASSERT_TRUE(emulator_->CloseConnection(0));
  ASSERT_TRUE(emulator_->WaitForConnections(2));
  ASSERT_TRUE(recorder_->WaitFor([](int connected, int) { return connected == 1; }));
  EXPECT_EQ(recorder_->Disconnected(), 0);

  ASSERT_TRUE(emulator_->CloseConnection(1));
  ASSERT_TRUE(recorder_->WaitFor([](int connected, int) { return connected == 2; }));
  EXPECT_EQ(recorder_->Disconnected(), 1);
  const auto auths = emulator_->Requests(RequestMatch{Request::AUTHENTICATE, tarq_emulator::kAnyConnection, 0, {}});
  ASSERT_GE(auths.size(), 3u);
  for (const auto& a : auths)
    EXPECT_EQ(a.request.authenticate().uuid(), session().GetUuid());
  EXPECT_EQ(session().GetSessionId(), emulator_->SessionId(2));
}

// The notice that a connection ended can reach the session's thread after the next connection
// has been made (here the thread is held by a listener). It drops the old connection's session
// and leaves the new connection alone, which then gets a session of its own.
TEST_F(SessionWire, LateDisconnectNoticeSparesTheNextConnection) {
  StartSession(true);
  ASSERT_TRUE(recorder_->WaitFor([](int connected, int) { return connected == 1; }));
  const std::weak_ptr<CoreContext> first = ResourceClientTestAccess::Connection(session());
  ASSERT_FALSE(first.expired());
  ASSERT_TRUE(emulator_->CloseConnection(0));
  ASSERT_TRUE(emulator_->WaitForConnections(2));
  // Until the session has been told of the new connection.
  const auto watchdog = std::chrono::steady_clock::now() + kWatchdog;
  std::shared_ptr<CoreContext> second;
  while (std::chrono::steady_clock::now() < watchdog) {
    second = ResourceClientTestAccess::Connection(session());
    if (second && first.expired())
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(second && first.expired());
  second.reset();
  recorder_->Release();
  ASSERT_TRUE(recorder_->WaitFor([](int connected, int disconnected) { return connected == 2 && disconnected == 1; }))
      << recorder_->Connected() << " connected, " << recorder_->Disconnected() << " disconnected";
  EXPECT_EQ(session().GetSessionId(), emulator_->SessionId(1));
  EXPECT_TRUE(session().UpdateResourceNames("Motions", true));
}

// Something may hold the ended connection (here the test) until after the next connection's
// handshake step has run; that step found the old session still held and sent nothing. When the
// old connection finally goes, its session is dropped and the new connection gets its own.
TEST_F(SessionWire, OldConnectionLetGoAfterTheNextOnesHandshakeStep) {
  StartHeldSession();
  std::shared_ptr<CoreContext> first = ResourceClientTestAccess::Connection(session());
  ASSERT_TRUE(first);
  ASSERT_TRUE(emulator_->CloseConnection(0));
  ASSERT_TRUE(emulator_->WaitForConnections(2));
  const auto watchdog = std::chrono::steady_clock::now() + kWatchdog;
  while (std::chrono::steady_clock::now() < watchdog) {
    auto current = ResourceClientTestAccess::Connection(session());
    if (current && current != first)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The new connection's handshake step (due 1 ms after it) finds the old session held.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  DrainSessionThread();
  EXPECT_EQ(Count(Request::AUTHENTICATE), 1u) << "no handshake while the old session counts as held";
  EXPECT_EQ(recorder_->Disconnected(), 0);

  first.reset();  // the old connection goes now
  ASSERT_TRUE(recorder_->WaitFor([](int connected, int disconnected) { return connected == 2 && disconnected == 1; }))
      << recorder_->Connected() << " connected, " << recorder_->Disconnected() << " disconnected";
  EXPECT_EQ(session().GetSessionId(), emulator_->SessionId(1));
  EXPECT_TRUE(session().UpdateResourceNames("Motions", true));
}

// Events queued before the handshake is sent belong to no session and are dropped; events that
// arrive between the handshake and its reply belong to the new session and are kept.
TEST_F(SessionWire, HandshakeKeepsEventsThatArriveWithItsReply) {
  ReplyOverride refuse;
  refuse.status = 1;
  emulator_->OverrideReply(Request::AUTHENTICATE, refuse);
  StartSession();
  ASSERT_TRUE(emulator_->WaitForRequestCount(RequestMatch{Request::AUTHENTICATE, 0, 0, {}}, 2));
  auto event = [](uint32_t marker) {
    Tarq::Message::Event e;
    e.set_type(Tarq::Message::Event::POLICY_CHANGED);
    e.set_frontmost_pid(marker);
    return e;
  };
  ASSERT_TRUE(emulator_->SendEvent(event(1)));
  // A refused handshake's reply travels behind event 1: once Ping is back, event 1 has arrived.
  session().Ping(0, "", "");
  EXPECT_EQ(session().GetSessionId(), 0u);

  ReplyOverride late;
  late.delay = std::chrono::milliseconds(300);
  emulator_->ClearReplyOverrides();
  emulator_->OverrideReply(Request::AUTHENTICATE, late);
  const uint64_t mark = emulator_->RequestLogMark();
  auto request = std::async(std::launch::async, [&] { return session().UpdateResourceNames("Motions", true); });
  ASSERT_TRUE(WaitFor(Request::AUTHENTICATE, mark));
  ASSERT_TRUE(emulator_->SendEvent(event(2)));  // ahead of the delayed reply
  ASSERT_EQ(request.wait_for(kWatchdog), std::future_status::ready);
  ASSERT_TRUE(request.get());
  ASSERT_TRUE(emulator_->SendEvent(event(3)));
  ASSERT_TRUE(session().UpdateResourceNames("Motions", true));  // event 3 is queued once this is back

  std::vector<uint32_t> popped;
  for (int i = 0; i < 2; ++i) {
    auto out = PopWithin(session(), &ResourceClient::PopEvent);
    ASSERT_TRUE(out);
    popped.push_back(out->event().frontmost_pid());
  }
  EXPECT_EQ(popped, (std::vector<uint32_t>{2, 3}));
}

// Stopping tells nobody of the connection it ends; the same session object starts again and
// gets a new session on a new connection.
TEST_F(SessionWire, StopsQuietlyAndStartsAgain) {
  StartHeldSession();
  const uint64_t uuid = session().GetUuid();
  session().Interrupt();
  session().ShutdownClientContexts();
  EXPECT_EQ(session().GetSessionId(), 0u);
  ASSERT_TRUE(emulator_->WaitForClosed(0));
  EXPECT_FALSE(session().UpdateResourceNames("Motions", true));

  session().StartClientContext();
  ASSERT_TRUE(recorder_->WaitFor([](int connected, int) { return connected == 2; }));
  EXPECT_EQ(recorder_->Disconnected(), 0) << "the stop itself is not announced";
  EXPECT_EQ(session().GetSessionId(), emulator_->SessionId(1));
  EXPECT_TRUE(session().UpdateResourceNames("Motions", true));
  auto auth = emulator_->Requests(RequestMatch{Request::AUTHENTICATE, 1, 0, {}});
  ASSERT_FALSE(auth.empty());
  EXPECT_EQ(auth.front().request.authenticate().uuid(), uuid);
}

TEST_F(SessionWire, RequestIdsWrapToOne) {
  StartHeldSession();
  ResourceClientTestAccess::SetRequestCounter(session(), 4294967293u);
  const uint64_t mark = emulator_->RequestLogMark();
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(session().UpdateResourceNames("Motions", true));
  std::vector<uint32_t> ids;
  for (const auto& r : emulator_->Requests(RequestMatch{Request::SUBSCRIBE, tarq_emulator::kAnyConnection, mark, {}}))
    ids.push_back(r.request_id);
  EXPECT_EQ(ids, (std::vector<uint32_t>{4294967294u, 4294967295u, 1u}));
}

// Responses for nobody are trimmed to two; the requester waits its full second and fails.
TEST_F(SessionWire, UnmatchedResponsesAreTrimmedAndTheRequesterTimesOut) {
  StartHeldSession();
  ReplyOverride withhold;
  withhold.withhold = true;
  emulator_->OverrideReply(Request::SUBSCRIBE, withhold);
  const uint64_t mark = emulator_->RequestLogMark();
  const auto start = std::chrono::steady_clock::now();
  auto request = std::async(std::launch::async, [&] { return session().UpdateResourceNames("Motions", true); });
  ASSERT_TRUE(WaitFor(Request::SUBSCRIBE, mark));
  for (uint32_t stray : {900001u, 900002u, 900003u})
    ASSERT_TRUE(emulator_->SendEnvelope(*StrayResponse(stray)));
  ASSERT_EQ(request.wait_for(kWatchdog), std::future_status::ready);
  EXPECT_FALSE(request.get());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(990));
  EXPECT_EQ(ResourceClientTestAccess::QueuedResponses(session()), 2u);
  EXPECT_FALSE(ResourceClientTestAccess::TakeResponse(session(), 900001u));
  EXPECT_TRUE(ResourceClientTestAccess::TakeResponse(session(), 900003u));
}

// Unrelated responses keep arriving every 300 ms; the request still ends after its one second.
TEST_F(SessionWire, UnrelatedResponsesDoNotExtendTheWait) {
  StartHeldSession();
  ReplyOverride withhold;
  withhold.withhold = true;
  emulator_->OverrideReply(Request::SUBSCRIBE, withhold);
  const uint64_t mark = emulator_->RequestLogMark();
  std::atomic<bool> done{false};
  auto request = std::async(std::launch::async, [&] {
    const bool ok = session().UpdateResourceNames("Motions", true);
    done = true;
    return ok;
  });
  ASSERT_TRUE(WaitFor(Request::SUBSCRIBE, mark));
  // Without one deadline for the whole wait this loop would keep the request alive until the
  // watchdog.
  const auto watchdog = std::chrono::steady_clock::now() + kWatchdog;
  uint32_t stray = 800000;
  while (!done && std::chrono::steady_clock::now() < watchdog) {
    emulator_->SendEnvelope(*StrayResponse(++stray));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ASSERT_TRUE(done) << "the request outlived the watchdog";
  EXPECT_FALSE(request.get());
  EXPECT_GE(stray - 800000, 3u) << "responses kept arriving during the wait";
}

TEST_F(SessionWire, FailedPolicyRequestKeepsRequestedAndGrantedFlags) {
  StartHeldSession();
  ASSERT_TRUE(session().SetPolicyFlags(0x1));
  EXPECT_EQ(session().GetPolicyFlags(), 0x1u);
  struct Case {
    const char* what;
    ReplyOverride reply;
  };
  std::vector<Case> cases(2);
  cases[0] = {"status 1", {}};
  cases[0].reply.status = 1;
  cases[1] = {"no policy_flags", {}};
  cases[1].reply.omit_payload = true;
  uint32_t asked = 0x8000;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.reply.count = 1;
    emulator_->OverrideReply(Request::SET_POLICY, c.reply);
    EXPECT_FALSE(session().SetPolicyFlags(asked));
    EXPECT_EQ(session().GetRequestedPolicyFlags(), asked);
    EXPECT_EQ(session().GetPolicyFlags(), 0x1u);
    asked <<= 1;
  }
  emulator_->SetGrantedPolicyMask(0x2);
  EXPECT_TRUE(session().SetPolicyFlags(0x3));
  EXPECT_EQ(session().GetRequestedPolicyFlags(), 0x3u);
  EXPECT_EQ(session().GetPolicyFlags(), 0x2u) << "the granted flags are the service's answer";
}

TEST_F(SessionWire, DevicesOfBothListsAreAppended) {
  StartHeldSession();
  struct Case {
    const char* what;
    bool devices;
    bool aux;
    std::vector<int64_t> ids;  // after the record that was there before
  };
  const Case cases[] = {
      {"309 only", true, false, {11, 12}},
      {"1309 only", false, true, {21}},
      {"both", true, true, {11, 12, 21}},
      {"neither", false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReplyOverride reply;
    reply.count = 1;
    reply.edit = [c](const Request&, Envelope& envelope) {
      auto* response = envelope.mutable_response();
      response->clear_devices();
      response->clear_devices_aux();
      if (c.devices) {
        *response->mutable_devices()->add_devices() = Device(11);
        *response->mutable_devices()->add_devices() = Device(12);
      }
      if (c.aux)
        *response->mutable_devices_aux()->add_devices() = Device(21);
    };
    emulator_->OverrideReply(Request::GET_DEVICES, reply);
    std::vector<DeviceInfo> devices(1);
    devices[0].id = 99;
    ASSERT_TRUE(session().GetDevices(devices));
    std::vector<int64_t> ids;
    for (const auto& d : devices)
      ids.push_back(d.id);
    std::vector<int64_t> expected{99};
    expected.insert(expected.end(), c.ids.begin(), c.ids.end());
    EXPECT_EQ(ids, expected);
    if (devices.size() > 1) {
      EXPECT_EQ(devices[1].serial_number, "SN" + std::to_string(c.ids[0]));
    }
  }
  ReplyOverride failed;
  failed.count = 1;
  failed.status = 1;
  emulator_->OverrideReply(Request::GET_DEVICES, failed);
  std::vector<DeviceInfo> devices;
  EXPECT_FALSE(session().GetDevices(devices));
  EXPECT_TRUE(devices.empty());
}

// What each request puts on the wire and what its success needs.
TEST_F(SessionWire, RequestPayloads) {
  StartHeldSession();
  uint64_t mark = emulator_->RequestLogMark();

  Tarq::Message::ConfigSettings settings;
  ASSERT_TRUE(session().GetConfig(settings, {}));
  auto get = WaitFor(Request::GET_CONFIG, mark);
  ASSERT_TRUE(get);
  EXPECT_TRUE(get->request.has_get_config()) << "present even with no keys";

  ASSERT_TRUE(session().SetConfig({{"Gesture.Circle.MinRadius", Value(7.5)}}));
  auto set = WaitFor(Request::SET_CONFIG, mark);
  ASSERT_TRUE(set);
  ASSERT_EQ(set->request.set_config().settings_size(), 1);
  EXPECT_EQ(set->request.set_config().settings(0).key(), "Gesture.Circle.MinRadius");

  ASSERT_TRUE(session().SetBugReport(true));
  auto bug = WaitFor(Request::BUG_REPORT, mark);
  ASSERT_TRUE(bug);
  EXPECT_TRUE(bug->request.bug_report().active());
  EXPECT_EQ(bug->request.bug_report().progress(), 0.0f);
  EXPECT_EQ(bug->request.bug_report().duration(), 0.0f);
  ReplyOverride noBugReport;
  noBugReport.count = 1;
  noBugReport.omit_payload = true;
  emulator_->OverrideReply(Request::BUG_REPORT, noBugReport);
  EXPECT_FALSE(session().SetBugReport(false));

  session().Ping(7, "first", "second");
  session().Ping(0, "first", "second");
  const auto pings = emulator_->Requests(RequestMatch{Request::PING, tarq_emulator::kAnyConnection, mark, {}});
  ASSERT_EQ(pings.size(), 2u);
  ASSERT_TRUE(pings[0].request.has_ping());
  EXPECT_EQ(pings[0].request.ping().uint32_5(), 7u);
  EXPECT_EQ(pings[0].request.ping().string_6(), "second");
  EXPECT_EQ(pings[0].request.ping().string_7(), "first");
  EXPECT_FALSE(pings[1].request.has_ping()) << "no payload for the value 0";

  // A request of the caller's making gets the session id and a fresh id stamped on it.
  auto request = std::make_shared<Envelope>();
  request->set_type(Envelope::REQUEST);
  request->mutable_request()->set_type(Request::SUBSCRIBE);
  request->mutable_request()->mutable_subscribe()->add_resources("Motions");
  std::shared_ptr<Envelope> response;
  ASSERT_TRUE(session().SendRequest(request, response));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->response().request_id(), request->request().request_id());
  EXPECT_EQ(request->request().session_id(), session().GetSessionId());
}

// Events of the held session reach the ring in order; the 61st unpopped one overwrites the
// oldest.
TEST_F(SessionWire, SixtyFirstEventOverwritesTheOldest) {
  StartHeldSession();
  for (uint32_t i = 1; i <= 61; ++i) {
    Tarq::Message::Event event;
    event.set_type(Tarq::Message::Event::POLICY_CHANGED);
    event.set_frontmost_pid(i);
    ASSERT_TRUE(emulator_->SendEvent(event));
  }
  // The reply travels behind the events on the same channel: once it is in, so are they.
  ASSERT_TRUE(session().UpdateResourceNames("Motions", true));
  for (uint32_t expected = 2; expected <= 61; ++expected) {
    auto out = PopWithin(session(), &ResourceClient::PopEvent);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->event().frontmost_pid(), expected);
  }
}

// Only FlatBuffers events with a root of type EVENT and an event table are queued.
TEST_F(SessionWire, FlatBuffersMessagesThatAreNotEventsAreDropped) {
  StartHeldSession();
  auto root = [](int16_t type, bool withEvent) {
    tarq_emulator::FlatBuffersMessageBuilder builder;
    auto& fbb = builder.Builder();
    flatbuffers::Offset<EventTable> event;
    if (withEvent) {
      EventTableBuilder eb(fbb);
      eb.add_type(tarq_emulator::kBugReportEventKind);
      event = eb.Finish();
    }
    MessageTableBuilder mb(fbb);
    mb.add_type(type);
    if (withEvent)
      mb.add_event(event);
    return builder.Finish(mb.Finish());
  };
  ASSERT_TRUE(emulator_->SendFlatBuffers(root(101, true)));
  ASSERT_TRUE(emulator_->SendFlatBuffers(root(102, false)));
  ASSERT_TRUE(emulator_->SendBugReportState(true, 0.5f, 3.0f));
  auto out = PopWithin(session(), &ResourceClient::PopFlatBuffersEvent);
  ASSERT_TRUE(out);
  const MessageTable* table = out->GetRoot();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->type(), 102);
  ASSERT_NE(table->event(), nullptr);
  EXPECT_EQ(table->event()->type(), tarq_emulator::kBugReportEventKind) << "the dropped ones never reached the ring";
}

// Interrupt waits for the request in progress, then wakes the blocked pops; later requests fail.
TEST_F(SessionWire, InterruptEndsTheWaitingRequestAndWakesPops) {
  StartHeldSession();
  ReplyOverride withhold;
  withhold.withhold = true;
  emulator_->OverrideReply(Request::SUBSCRIBE, withhold);
  const uint64_t mark = emulator_->RequestLogMark();
  // The request's deadline is counted from a moment after this one, and its reply is withheld, so
  // it cannot end earlier than a full timeout from here.
  const auto requestStarted = std::chrono::steady_clock::now();
  auto request = std::async(std::launch::async, [&] { return session().UpdateResourceNames("Motions", true); });
  auto pop = std::async(std::launch::async, [&] {
    std::shared_ptr<Envelope> out;
    return session().PopEvent(out);
  });
  auto flatPop = std::async(std::launch::async, [&] {
    std::shared_ptr<FlatBuffersMessage> out;
    return session().PopFlatBuffersEvent(out);
  });
  // Not an assertion: the pops started above block until Interrupt, so the test must reach it.
  EXPECT_TRUE(WaitFor(Request::SUBSCRIBE, mark));
  auto interrupt = std::async(std::launch::async, [&] {
    session().Interrupt();
    return std::chrono::steady_clock::now();
  });
  ASSERT_EQ(interrupt.wait_for(kWatchdog), std::future_status::ready);
  // Compared by clock rather than by the request's future: the request thread may not yet have
  // returned from its call when Interrupt, which only waited for it to let go, comes back.
  EXPECT_GE(interrupt.get() - requestStarted, ResourceClient::kRequestTimeout)
      << "Interrupt returned before the request ended";
  ASSERT_EQ(request.wait_for(kWatchdog), std::future_status::ready);
  EXPECT_FALSE(request.get());
  ASSERT_EQ(pop.wait_for(kWatchdog), std::future_status::ready);
  ASSERT_EQ(flatPop.wait_for(kWatchdog), std::future_status::ready);
  EXPECT_FALSE(pop.get());
  EXPECT_FALSE(flatPop.get());
  EXPECT_FALSE(session().SetPolicyFlags(0x1));
  EXPECT_FALSE(session().IsRunning());
}

// Sessions made and dropped while their connections come and go: no notice, closure or teardown
// listener may touch a session that is gone (run under the sanitizers).
TEST_F(SessionWire, SessionsComeAndGoWithTheirConnections) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const int connection = emulator_->ConnectionCount();
    StartSession();
    ASSERT_TRUE(emulator_->WaitForConnections(connection + 1));
    if (round % 2 == 0)
      emulator_->CloseConnection(connection);
    if (round % 3 == 0)
      session().UpdateResourceNames("Motions", true);
    home_.reset();  // the session goes with its handshake step and notices possibly still queued
  }
}

}  // namespace
