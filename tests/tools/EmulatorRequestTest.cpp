// The emulator as a client meets it: requests answered by id, state kept per connection,
// overridden replies, and connections served again after they end.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include <thread>

#include "injectory/UniqueFd.h"
#include "protocol/Tarq.pb.h"
#include "tests/tools/RawClient.h"
#include "tools/emulator/ServiceEmulator.h"

namespace {

using ::Tarq::Message::Message;
using ::Tarq::Message::Request;
using ::Tarq::Message::Response;
using tarq_emulator::ReplyOverride;
using tarq_emulator::RequestMatch;
using tarq_emulator::ServiceEmulator;
using tarq_test::MakeRequest;
using tarq_test::RawClient;

RequestMatch Match(std::optional<Request::Type> type, int connection = tarq_emulator::kAnyConnection,
                   uint64_t from = 0) {
  RequestMatch match;
  match.type = type;
  match.connection = connection;
  match.from_index = from;
  return match;
}

class EmulatorTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    options_.socket_dir = dir_.path();
    ::Tarq::Message::KeyValue* setting = options_.settings.add_settings();
    setting->set_key("Gesture.Circle.MinRadius");
    setting->mutable_value()->set_double_value(5.0);
    setting = options_.settings.add_settings();
    setting->set_key("tracking_mode");
    setting->mutable_value()->set_int32_value(2);
  }

  ServiceEmulator& Started() {
    emulator_ = std::make_unique<ServiceEmulator>(options_);
    std::string error;
    EXPECT_TRUE(emulator_->Start(&error)) << error;
    return *emulator_;
  }

  tarq_test::TempDir dir_;
  tarq_emulator::EmulatorOptions options_;
  std::unique_ptr<ServiceEmulator> emulator_;
};

// Every request type the client sends gets its reply type, status 0, its own request id and the
// payload field the client requires; replies are matched by id, whatever order ids come in.
TEST_F(EmulatorTest, EveryRequestIsAnsweredWithItsIdAndPayload) {
  options_.granted_policy_mask = 0x8001;
  ServiceEmulator& emulator = Started();
  RawClient client(emulator.SocketPath());
  ASSERT_TRUE(client.connected());
  const uint32_t session = tarq_test::Authenticate(client, 77);
  ASSERT_NE(session, 0u);

  struct Case {
    Request::Type type;
    uint32_t id;
    std::function<void(Request&)> fill;
    std::function<void(const Response&)> check;
  };
  const std::vector<Case> cases = {
      {Request::SUBSCRIBE, 1000,
       [](Request& r) {
         r.mutable_subscribe()->add_resources("FingerPoints");
         r.mutable_subscribe()->add_resources("Gestures:Circle");
         r.mutable_subscribe()->set_enable(true);
       },
       [](const Response& r) { EXPECT_TRUE(r.has_subscribe()); }},
      {Request::GET_CONFIG, 3, [](Request& r) { r.mutable_get_config(); },
       [](const Response& r) {
         ASSERT_TRUE(r.has_get_config());
         ASSERT_EQ(r.get_config().settings_size(), 2);
         EXPECT_EQ(r.get_config().settings(0).key(), "Gesture.Circle.MinRadius");
         EXPECT_EQ(r.get_config().settings(0).value().double_value(), 5.0);
       }},
      {Request::GET_DEVICES, 4294967295u, [](Request&) {},
       [](const Response& r) {
         ASSERT_TRUE(r.has_devices());
         ASSERT_EQ(r.devices().devices_size(), 1);
         EXPECT_TRUE(r.devices().devices(0).is_streaming());
         EXPECT_TRUE(r.devices().devices(0).is_listed());
         EXPECT_FALSE(r.has_devices_aux());
       }},
      {Request::SET_POLICY, 9, [](Request& r) { r.set_policy_flags(0x8003); },
       [](const Response& r) {
         ASSERT_TRUE(r.has_policy_flags());
         EXPECT_EQ(r.policy_flags(), 0x8001u);
       }},
      {Request::SET_CONFIG, 10,
       [](Request& r) {
         auto* s = r.mutable_set_config()->add_settings();
         s->set_key("tracking_mode");
         s->mutable_value()->set_int32_value(7);
       },
       [](const Response& r) { EXPECT_TRUE(r.has_set_config()); }},
      {Request::BUG_REPORT, 11,
       [](Request& r) {
         r.mutable_bug_report()->set_active(true);
         r.mutable_bug_report()->set_progress(0);
         r.mutable_bug_report()->set_duration(0);
       },
       [](const Response& r) {
         ASSERT_TRUE(r.has_bug_report());
         EXPECT_TRUE(r.bug_report().IsInitialized());
       }},
      {Request::PING, 12, [](Request&) {}, [](const Response&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Request::Type_Name(c.type));
    Request request = MakeRequest(c.type, c.id, session);
    c.fill(request);
    ASSERT_TRUE(client.SendRequest(request));
    const auto response = client.ReadResponse(c.id);
    ASSERT_TRUE(response);
    EXPECT_EQ(static_cast<int>(response->type()), static_cast<int>(c.type) + 100);
    EXPECT_TRUE(response->has_status());
    EXPECT_EQ(response->status(), 0);
    c.check(*response);
  }

  // The log holds what arrived, in order, with connection and ids.
  const auto log = emulator.Requests();
  ASSERT_EQ(log.size(), cases.size() + 1);
  EXPECT_EQ(log[0].type, Request::AUTHENTICATE);
  EXPECT_FALSE(log[0].has_session_id);
  EXPECT_EQ(log[0].request.authenticate().pid(), static_cast<uint32_t>(::getpid()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(log[i + 1].index, i + 1);
    EXPECT_EQ(log[i + 1].connection, 0);
    EXPECT_EQ(log[i + 1].type, cases[i].type);
    EXPECT_EQ(log[i + 1].request_id, cases[i].id);
    EXPECT_EQ(log[i + 1].session_id, session);
  }
  // Service state followed the successful requests.
  EXPECT_EQ(emulator.GrantedPolicy(), 0x8001u);
  EXPECT_EQ(emulator.Subscriptions(), (std::vector<std::string>{"FingerPoints", "Gestures:Circle"}));
  const auto settings = emulator.Settings();
  ASSERT_EQ(settings.settings_size(), 2);
  EXPECT_EQ(settings.settings(1).value().int32_value(), 7);
}

// A request for one key answers only that key; a request naming the wrong session is refused.
TEST_F(EmulatorTest, GetConfigByKeyAndForeignSessionRefused) {
  ServiceEmulator& emulator = Started();
  RawClient client(emulator.SocketPath());
  const uint32_t session = tarq_test::Authenticate(client);
  ASSERT_NE(session, 0u);

  Request get = MakeRequest(Request::GET_CONFIG, 2, session);
  get.mutable_get_config()->add_keys("tracking_mode");
  get.mutable_get_config()->add_keys("no_such_key");
  ASSERT_TRUE(client.SendRequest(get));
  auto response = client.ReadResponse(2);
  ASSERT_TRUE(response);
  ASSERT_EQ(response->get_config().settings_size(), 1);
  EXPECT_EQ(response->get_config().settings(0).key(), "tracking_mode");

  const struct {
    const char* what;
    std::optional<uint32_t> session;
  } refused[] = {{"another session", session + 1}, {"no session", std::nullopt}};
  uint32_t id = 3;
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    Request policy = MakeRequest(Request::SET_POLICY, id, c.session.value_or(0));
    policy.set_policy_flags(2);
    ASSERT_TRUE(client.SendRequest(policy));
    response = client.ReadResponse(id++);
    ASSERT_TRUE(response);
    EXPECT_NE(response->status(), 0);
    EXPECT_FALSE(response->has_policy_flags());
  }
  EXPECT_EQ(emulator.GrantedPolicy(), 0u);
}

// A second handshake on one connection, both ways a service may take it: the same session again,
// or a fresh session from the moment the handshake is read, the earlier one refused from then on,
// even while the new grant is still delayed.
TEST_F(EmulatorTest, ASecondHandshakeOnOneConnection) {
  for (bool fresh : {false, true}) {
    SCOPED_TRACE(fresh ? "a fresh session at every handshake" : "the same session again");
    options_.fresh_session_per_handshake = fresh;
    ServiceEmulator& emulator = Started();
    RawClient client(emulator.SocketPath());
    const uint32_t first = tarq_test::Authenticate(client, 1);
    ASSERT_NE(first, 0u);
    ReplyOverride late;
    late.delay = std::chrono::milliseconds(300);
    late.count = 1;
    emulator.OverrideReply(Request::AUTHENTICATE, late);
    Request again = MakeRequest(Request::AUTHENTICATE, 2);
    again.mutable_authenticate()->set_protocol_version("1.4.1+29154");
    ASSERT_TRUE(client.SendRequest(again));
    ASSERT_TRUE(emulator.WaitForRequest(Match(Request::AUTHENTICATE, 0, 1)));
    // The earlier session, used while the second grant is on its way (the two answers may come
    // in either order when this thread is slow).
    Request ping = MakeRequest(Request::PING, 3, first);
    ASSERT_TRUE(client.SendRequest(ping));
    std::optional<Response> pinged, granted;
    for (int i = 0; i < 2; ++i) {
      auto envelope = client.ReadEnvelope();
      ASSERT_TRUE(envelope);
      (envelope->response().request_id() == 3 ? pinged : granted) = envelope->response();
    }
    ASSERT_TRUE(pinged && granted);
    EXPECT_EQ(pinged->status(), fresh ? 1 : 0);
    const uint32_t second = granted->authenticate().session_id();
    EXPECT_EQ(second != first, fresh);
    EXPECT_EQ(emulator.SessionId(), second);
    ping = MakeRequest(Request::PING, 4, second);
    ASSERT_TRUE(client.SendRequest(ping));
    const auto served = client.ReadResponse(4);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status(), 0);
    emulator.Stop();
  }
}

// Replies bent the ways a client must survive; each override lapses after its count.
TEST_F(EmulatorTest, OverriddenReplies) {
  ServiceEmulator& emulator = Started();
  struct Case {
    const char* what;
    ReplyOverride change;
    std::function<void(const std::optional<Message>&, uint32_t sent_id)> check;
  };
  auto one = [](ReplyOverride o) {
    o.count = 1;
    return o;
  };
  ReplyOverride status, stray, no_id, zero_session, no_version, no_payload, raw, edit;
  status.status = 1;
  status.connection = tarq_emulator::kNewestConnection;  // each case's client is the newest
  stray.request_id = 4242;
  no_id.omit_request_id = true;
  zero_session.session_id = 0;
  no_version.omit_protocol_version = true;
  no_payload.omit_payload = true;
  raw.raw_reply = std::string("\x08\x65\x1a\x02\x10", 5);  // a response cut short
  edit.edit = [](const Request&, Message& reply) { reply.mutable_response()->clear_status(); };
  const std::vector<Case> cases = {
      {"status 1", one(status),
       [](const auto& m, uint32_t id) {
         ASSERT_TRUE(m);
         EXPECT_EQ(m->response().request_id(), id);
         EXPECT_EQ(m->response().status(), 1);
       }},
      {"stray id", one(stray),
       [](const auto& m, uint32_t) {
         ASSERT_TRUE(m);
         EXPECT_EQ(m->response().request_id(), 4242u);
       }},
      {"no id", one(no_id),
       [](const auto& m, uint32_t) {
         ASSERT_TRUE(m);
         EXPECT_FALSE(m->response().has_request_id());
       }},
      {"session id 0", one(zero_session),
       [](const auto& m, uint32_t) {
         ASSERT_TRUE(m);
         ASSERT_TRUE(m->response().authenticate().has_session_id());
         EXPECT_EQ(m->response().authenticate().session_id(), 0u);
       }},
      {"no protocol version", one(no_version),
       [](const auto& m, uint32_t) {
         ASSERT_TRUE(m);
         EXPECT_NE(m->response().authenticate().session_id(), 0u);
         EXPECT_FALSE(m->response().authenticate().has_protocol_version());
       }},
      {"no payload", one(no_payload),
       [](const auto& m, uint32_t) {
         ASSERT_TRUE(m);
         EXPECT_EQ(m->response().status(), 0);
         EXPECT_FALSE(m->response().has_authenticate());
       }},
      {"raw bytes", one(raw), [](const auto& m, uint32_t) { EXPECT_FALSE(m); }},  // does not parse
      {"required status removed", one(edit), [](const auto& m, uint32_t) { EXPECT_FALSE(m); }},
  };
  uint32_t id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client(emulator.SocketPath());
    emulator.OverrideReply(Request::AUTHENTICATE, c.change);
    auto request = MakeRequest(Request::AUTHENTICATE, ++id);
    request.mutable_authenticate()->set_pid(1);
    ASSERT_TRUE(client.SendRequest(request));
    auto message = client.ReadMessage();
    ASSERT_TRUE(message);
    std::optional<Message> envelope(std::in_place);
    if (!envelope->ParseFromString(message->Joined()))
      envelope.reset();
    c.check(envelope, id);
    // None of these grants a session, and the next handshake gets the plain reply again.
    EXPECT_EQ(emulator.SessionId(), 0u);
    EXPECT_NE(tarq_test::Authenticate(client, ++id), 0u);
  }
}

// A withheld reply never comes; a delayed one comes later without holding up the next reply.
TEST_F(EmulatorTest, WithheldAndDelayedReplies) {
  ServiceEmulator& emulator = Started();
  RawClient client(emulator.SocketPath());
  const uint32_t session = tarq_test::Authenticate(client);
  ReplyOverride withhold;
  withhold.withhold = true;
  withhold.count = 1;
  emulator.OverrideReply(Request::PING, withhold);
  ReplyOverride delay;
  delay.delay = std::chrono::milliseconds(300);
  delay.count = 1;
  emulator.OverrideReply(Request::GET_DEVICES, delay);

  ASSERT_TRUE(client.SendRequest(MakeRequest(Request::PING, 5, session)));
  ASSERT_TRUE(client.SendRequest(MakeRequest(Request::GET_DEVICES, 6, session)));
  ASSERT_TRUE(client.SendRequest(MakeRequest(Request::PING, 7, session)));
  std::vector<uint32_t> order;
  for (int i = 0; i < 2; ++i) {
    auto envelope = client.ReadEnvelope();
    ASSERT_TRUE(envelope);
    order.push_back(envelope->response().request_id());
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{7, 6}));
  EXPECT_FALSE(client.ReadMessage(std::chrono::milliseconds(200)));  // nothing for id 5
}

// A connection ended by either side is followed by a new one that is served like the first.
TEST_F(EmulatorTest, ReconnectionIsServed) {
  ServiceEmulator& emulator = Started();
  uint32_t sessions[3] = {};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    RawClient client(emulator.SocketPath());
    ASSERT_TRUE(client.connected());
    sessions[round] = tarq_test::Authenticate(client, 1);
    ASSERT_NE(sessions[round], 0u);
    EXPECT_EQ(emulator.ConnectionCount(), round + 1);
    ASSERT_TRUE(emulator.WaitForSession(round));
    if (round == 1) {  // the service ends this one
      ASSERT_TRUE(emulator.CloseConnection());
      EXPECT_TRUE(client.WaitForEnd());
    }
    if (round == 2) {  // the service stops taking new clients, but serves this one
      emulator.StopListening();
      EXPECT_FALSE(RawClient(emulator.SocketPath()).connected());
      ASSERT_TRUE(client.SendRequest(MakeRequest(Request::PING, 2, sessions[round])));
      EXPECT_TRUE(client.ReadResponse(2));
    }
  }
  EXPECT_TRUE(emulator.WaitForClosed(0));
  EXPECT_TRUE(emulator.WaitForClosed(1));
  EXPECT_NE(sessions[0], sessions[1]);
  EXPECT_NE(sessions[1], sessions[2]);
  const auto on_second = emulator.Requests(Match(std::nullopt, 1));
  ASSERT_EQ(on_second.size(), 1u);
  EXPECT_EQ(on_second[0].type, Request::AUTHENTICATE);
  EXPECT_EQ(emulator.Requests(Match(Request::PING, tarq_emulator::kNewestConnection)).size(), 1u);

  // After a stop the socket is gone and the emulator starts again on the same path.
  emulator.Stop();
  struct stat st {};
  EXPECT_NE(::stat(emulator.SocketPath().c_str(), &st), 0);
  std::string error;
  ASSERT_TRUE(emulator.Start(&error)) << error;
  RawClient again(emulator.SocketPath());
  EXPECT_NE(tarq_test::Authenticate(again), 0u);
  EXPECT_EQ(emulator.ConnectionCount(), 1);
}

// Where the emulator refuses to start, and the stale socket it replaces.
TEST_F(EmulatorTest, StartChecksTheSocketPath) {
  ServiceEmulator& first = Started();
  ServiceEmulator second(options_);
  std::string error;
  EXPECT_FALSE(second.Start(&error));
  EXPECT_NE(error.find("another service"), std::string::npos) << error;
  first.Stop();

  {  // a socket file left by a service that died
    ServiceEmulator dead(options_);
    ASSERT_TRUE(dead.Start());
    ASSERT_EQ(::link(dead.SocketPath().c_str(), (dir_.path() + "/kept").c_str()), 0);
    dead.Stop();
    ASSERT_EQ(::rename((dir_.path() + "/kept").c_str(), dead.SocketPath().c_str()), 0);
  }
  EXPECT_TRUE(second.Start(&error)) << error;
  second.Stop();

  {  // a live service that accepts nobody: its full backlog does not make its socket look stale
    const std::string path = dir_.path() + "/Tarq Service";
    UniqueFd busy(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(busy.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(busy.get(), 0), 0);
    std::vector<UniqueFd> waiting;
    for (int i = 0; i < 64; ++i) {
      waiting.emplace_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (::connect(waiting.back().get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        break;  // the backlog is full
    }
    ServiceEmulator blocked(options_);
    EXPECT_FALSE(blocked.Start(&error));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);  // still there
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    ::unlink(path.c_str());
  }

  const struct {
    const char* what;
    std::string dir;
    bool make_file;
  } refusals[] = {
      {"path too long", dir_.path() + "/" + std::string(100, 'd'), false},
      {"a plain file in the way", dir_.path(), true},
      {"no such directory", dir_.path() + "/missing", false},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.what);
    if (c.make_file)
      std::fclose(std::fopen((c.dir + "/Tarq Service").c_str(), "w"));
    tarq_emulator::EmulatorOptions o = options_;
    o.socket_dir = c.dir;
    ServiceEmulator refused(o);
    EXPECT_FALSE(refused.Start(&error));
    EXPECT_FALSE(error.empty());
    if (c.make_file) {
      struct stat st {};
      ASSERT_EQ(::stat((c.dir + "/Tarq Service").c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));  // left alone
    }
  }
}

// The socket directory is chosen as the client chooses it.
TEST(EmulatorSocketDirectory, FollowsTheEnvironment) {
  const char* saved = std::getenv("TARQ_SOCKET_DIR");
  const std::string restore = saved ? saved : "";
  ::setenv("TARQ_SOCKET_DIR", "/tmp/somewhere/", 1);
  EXPECT_EQ(tarq_emulator::DefaultSocketDirectory(), "/tmp/somewhere/");
  ::setenv("TARQ_SOCKET_DIR", "", 1);
  EXPECT_EQ(tarq_emulator::DefaultSocketDirectory(), "/run/tarqd/");
  tarq_emulator::EmulatorOptions options;
  options.socket_dir = "/tmp/x";
  tarq_emulator::ServiceEmulator emulator(options);
  EXPECT_EQ(emulator.SocketPath(), "/tmp/x/Tarq Service");
  if (saved)
    ::setenv("TARQ_SOCKET_DIR", restore.c_str(), 1);
  else
    ::unsetenv("TARQ_SOCKET_DIR");
}

// The wait helpers see requests that arrive while they wait, from any thread.
TEST_F(EmulatorTest, WaitHelpersSeeLateRequests) {
  ServiceEmulator& emulator = Started();
  const uint64_t mark = emulator.RequestLogMark();
  std::jthread client_thread([&] {  // joined on every way out of the test
    RawClient client(emulator.SocketPath());
    const uint32_t session = tarq_test::Authenticate(client);
    for (uint32_t id = 10; id < 15; ++id) {
      Request r = MakeRequest(Request::SUBSCRIBE, id, session);
      r.mutable_subscribe()->add_resources("Motions");
      r.mutable_subscribe()->set_enable(id % 2 == 0);
      client.SendRequest(r);
      client.ReadResponse(id);
    }
  });
  RequestMatch match = Match(Request::SUBSCRIBE, tarq_emulator::kAnyConnection, mark);
  match.predicate = [](const tarq_emulator::LoggedRequest& r) { return r.request_id == 13; };
  const auto found = emulator.WaitForRequest(match);
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->request.subscribe().enable());
  EXPECT_TRUE(emulator.WaitForRequestCount(Match(Request::SUBSCRIBE), 5));
  client_thread.join();
  EXPECT_EQ(emulator.Subscriptions(), std::vector<std::string>{"Motions"});
  EXPECT_FALSE(emulator.WaitForRequest(Request::BUG_REPORT, std::chrono::milliseconds(50)));
}

}  // namespace

namespace {

// Controls used out of order neither crash nor hang: a stream with no socket, stops without a
// start, sends with no connection.
TEST(EmulatorLifecycle, ControlsOutOfOrder) {
  tarq_test::TempDir dir;
  tarq_emulator::EmulatorOptions options;
  options.socket_dir = dir.path();
  {
    tarq_emulator::ServiceEmulator idle(options);
    idle.StartStreaming(tarq_emulator::StreamOptions{});
    idle.StopListening();
    idle.Stop();
    EXPECT_FALSE(idle.IsStreaming());
    idle.StartStreaming(tarq_emulator::StreamOptions{});
  }  // destroyed while streaming
  tarq_emulator::ServiceEmulator emulator(options);
  EXPECT_FALSE(emulator.SendPolicyChanged());
  EXPECT_FALSE(emulator.CloseConnection(3));
  EXPECT_FALSE(emulator.IsOpen());
  EXPECT_FALSE(emulator.WaitForClosed(0, std::chrono::milliseconds(10)));
  ASSERT_TRUE(emulator.Start());
  emulator.StartStreaming(tarq_emulator::StreamOptions{});
  emulator.Stop();
  emulator.Stop();
  EXPECT_FALSE(emulator.SendRaw("x"));
}

}  // namespace
