// The service's answer worked out from its state and the request alone: the default reply of
// every request type in and out of session, what each override changes, and the change of
// service state a reply stands for (none unless it is a success the client can match).

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/Tarq.pb.h"
#include "tests/tools/RawClient.h"
#include "tools/emulator/ReplyBuilder.h"
#include "tools/emulator/SyntheticScene.h"

namespace {

using ::Tarq::Message::ConfigSettings;
using ::Tarq::Message::Message;
using ::Tarq::Message::Request;
using ::Tarq::Message::Response;
using tarq_emulator::ConnectionState;
using tarq_emulator::DefaultReply;
using tarq_emulator::EmulatorOptions;
using tarq_emulator::FinishReply;
using tarq_emulator::Reply;
using tarq_emulator::ReplyOverride;
using tarq_test::MakeRequest;

// The session id that InSession holds and that in-session requests name.
constexpr uint32_t kSession = 9;
// The connection index passed to DefaultReply; the handshake grants first_session_id plus this
// index.
constexpr int kIndex = 2;

void AddSetting(ConfigSettings& settings, const std::string& key, double value) {
  auto* setting = settings.add_settings();
  setting->set_key(key);
  setting->mutable_value()->set_double_value(value);
}

std::vector<std::pair<std::string, double>> Entries(const ConfigSettings& settings) {
  std::vector<std::pair<std::string, double>> entries;
  for (const auto& setting : settings.settings())
    entries.emplace_back(setting.key(), setting.value().double_value());
  return entries;
}

// Both tests start from this service state: first session id 40, so index 2 grants 42, a policy
// mask of 0x8001, one default device, and settings A = 1 and B = 2, in that order.
EmulatorOptions Service() {
  EmulatorOptions service;
  service.first_session_id = 40;
  service.granted_policy_mask = 0x8001;
  service.devices = std::vector<::Tarq::Message::Device>{tarq_emulator::DefaultDevice()};
  AddSetting(service.settings, "A", 1.0);
  AddSetting(service.settings, "B", 2.0);
  return service;
}

// A connection that already holds session kSession, with nothing granted and no subscriptions.
ConnectionState InSession() {
  ConnectionState state;
  state.sessionId = kSession;
  return state;
}

// Every type's reply: its response type, the echoed id and the payload filled from the service's
// state; outside the session, status 1 and no payload.
TEST(ReplyBuilderTest, DefaultReplyOfEveryType) {
  struct Case {
    const char* name;
    std::function<void(EmulatorOptions&)> service;  // changes to Service()
    ConnectionState connection;
    Request request;
    int32_t status;
    std::function<void(const Response&)> check;
  };
  // Returns a modified copy of a request, so cases can be built inline.
  auto with = [](Request request, const std::function<void(Request&)>& fill) {
    fill(request);
    return request;
  };
  const auto none = [](EmulatorOptions&) {};
  // Passes only when no payload field of any response type is set.
  const auto noPayload = [](const Response& r) {
    EXPECT_FALSE(r.has_authenticate() || r.has_set_config() || r.has_get_config() || r.has_subscribe() ||
                 r.has_policy_flags() || r.has_devices() || r.has_devices_aux() || r.has_bug_report());
  };
  // With first_session_id at 0xFFFFFFFE, adding index 2 wraps a 32-bit id to 0, and the reply
  // grants 1 instead. A session id set explicitly to 0 is a case apart from one left unset, and
  // both are refused with status 1.
  const std::vector<Case> cases = {
      {"handshake grants first id plus index",
       none,
       {},
       MakeRequest(Request::AUTHENTICATE, 5),
       0,
       [](const Response& r) {
         // First id 40 plus index 2.
         EXPECT_EQ(r.authenticate().session_id(), 42u);
         EXPECT_EQ(r.authenticate().protocol_version(), "1.4.1+29154");
         EXPECT_EQ(r.authenticate().version(), "2.2.6+29154");
       }},
      {"handshake never grants 0",
       [](EmulatorOptions& s) { s.first_session_id = 0xFFFFFFFEu; },
       {},
       MakeRequest(Request::AUTHENTICATE, 5),
       0,
       [](const Response& r) { EXPECT_EQ(r.authenticate().session_id(), 1u); }},
      {"ping in session", none, InSession(), MakeRequest(Request::PING, 6, kSession), 0, noPayload},
      {"view frustum in session", none, InSession(), MakeRequest(Request::GET_VIEW_FRUSTUM, 6, kSession), 0, noPayload},
      {"ping naming another session", none, InSession(), MakeRequest(Request::PING, 6, kSession + 1), 1, noPayload},
      {"ping naming no session", none, InSession(), MakeRequest(Request::PING, 6), 1, noPayload},
      {"ping before any grant",
       none,
       {},
       with(MakeRequest(Request::PING, 6), [](Request& r) { r.set_session_id(0); }),
       1,
       noPayload},
      {"subscribe out of session",
       none,
       {},
       with(MakeRequest(Request::SUBSCRIBE, 6, kSession),
            [](Request& r) { r.mutable_subscribe()->add_resources("X"); }),
       1,
       noPayload},
      {"set config lists the keys stored", none, InSession(),
       with(MakeRequest(Request::SET_CONFIG, 7, kSession),
            [](Request& r) {
              // B is already held and C is new, yet both are listed as stored.
              AddSetting(*r.mutable_set_config(), "B", 5.0);
              AddSetting(*r.mutable_set_config(), "C", 6.0);
            }),
       0,
       [](const Response& r) {
         ASSERT_EQ(r.set_config().keys_size(), 2);
         EXPECT_EQ(r.set_config().keys(0), "B");
         EXPECT_EQ(r.set_config().keys(1), "C");
       }},
      {"get config without keys returns all", none, InSession(),
       with(MakeRequest(Request::GET_CONFIG, 8, kSession), [](Request& r) { r.mutable_get_config(); }), 0,
       [](const Response& r) {
         EXPECT_EQ(Entries(r.get_config()), (std::vector<std::pair<std::string, double>>{{"A", 1.0}, {"B", 2.0}}));
       }},
      {"get config returns the keys that exist", none, InSession(),
       with(MakeRequest(Request::GET_CONFIG, 8, kSession),
            [](Request& r) {
              // "missing" is absent from the service's settings and is dropped, so only B comes
              // back.
              r.mutable_get_config()->add_keys("missing");
              r.mutable_get_config()->add_keys("B");
            }),
       0,
       [](const Response& r) {
         EXPECT_EQ(Entries(r.get_config()), (std::vector<std::pair<std::string, double>>{{"B", 2.0}}));
       }},
      {"subscribe echoes resources and enable", none, InSession(),
       with(MakeRequest(Request::SUBSCRIBE, 9, kSession),
            [](Request& r) {
              r.mutable_subscribe()->add_resources("X");
              r.mutable_subscribe()->add_resources("Y");
              r.mutable_subscribe()->set_enable(true);
            }),
       0,
       [](const Response& r) {
         ASSERT_EQ(r.subscribe().resources_size(), 2);
         EXPECT_EQ(r.subscribe().resources(1), "Y");
         EXPECT_TRUE(r.subscribe().enable());
       }},
      {"set policy grants within the mask", none, InSession(),
       with(MakeRequest(Request::SET_POLICY, 10, kSession), [](Request& r) { r.set_policy_flags(0x8003); }), 0,
       [](const Response& r) {
         ASSERT_TRUE(r.has_policy_flags());
         // The request 0x8003 masked by 0x8001 gives 0x8001.
         EXPECT_EQ(r.policy_flags(), 0x8001u);
       }},
      {"devices lists the service's devices", none, InSession(), MakeRequest(Request::GET_DEVICES, 11, kSession), 0,
       [](const Response& r) {
         ASSERT_EQ(r.devices().devices_size(), 1);
         EXPECT_EQ(r.devices().devices(0).serial_number(), tarq_emulator::DefaultDevice().serial_number());
         // devices_aux is left out when the service has no aux devices.
         EXPECT_FALSE(r.has_devices_aux());
       }},
      {"no devices is an empty list, present",
       [](EmulatorOptions& s) { s.devices = std::vector<::Tarq::Message::Device>{}; }, InSession(),
       MakeRequest(Request::GET_DEVICES, 11, kSession), 0,
       [](const Response& r) {
         // With no aux devices, an empty device list is still present in the reply.
         EXPECT_TRUE(r.has_devices());
         EXPECT_EQ(r.devices().devices_size(), 0);
       }},
      {"aux devices alone",
       [](EmulatorOptions& s) {
         s.devices = std::vector<::Tarq::Message::Device>{};
         s.devices_aux = {tarq_emulator::DefaultDevice()};
       },
       InSession(), MakeRequest(Request::GET_DEVICES, 11, kSession), 0,
       [](const Response& r) {
         // With aux devices configured, the empty main list is left out entirely.
         EXPECT_FALSE(r.has_devices());
         EXPECT_EQ(r.devices_aux().devices_size(), 1);
       }},
      {"bug report echoes active", none, InSession(),
       with(MakeRequest(Request::BUG_REPORT, 12, kSession),
            [](Request& r) { r.mutable_bug_report()->set_active(true); }),
       0,
       [](const Response& r) {
         EXPECT_TRUE(r.bug_report().active());
         // Progress and duration stay zero; only active is echoed.
         EXPECT_EQ(r.bug_report().progress(), 0.0f);
         EXPECT_EQ(r.bug_report().duration(), 0.0f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmulatorOptions service = Service();
    // Each case's changes apply to a fresh copy of Service.
    c.service(service);
    const Message reply = DefaultReply(service, kIndex, c.connection, c.request);
    ASSERT_EQ(reply.type(), Message::RESPONSE);
    const Response& r = reply.response();
    // Each response type is the request's type plus 100.
    EXPECT_EQ(static_cast<int>(r.type()), static_cast<int>(c.request.type()) + 100);
    EXPECT_EQ(r.status(), c.status);
    EXPECT_EQ(r.request_id(), c.request.request_id());
    c.check(r);
  }
}

// What an override makes of the reply, and the state change the reply then stands for, applied
// to the answered connection and the service's settings.
TEST(ReplyBuilderTest, OverridesAndTheStateChangeTheyLeave) {
  struct Case {
    const char* name;
    Request request;
    // An empty optional means the default reply is used as it is.
    std::optional<ReplyOverride> overrideReply;
    bool changes;  // the reply carries a change of state
    bool grantsSession;
    std::function<void(const ConnectionState&, const ConfigSettings&)> check;  // after the change
  };
  auto with = [](Request request, const std::function<void(Request&)>& fill) {
    fill(request);
    return request;
  };
  // Wraps an override filled inline into the optional the cases hold.
  auto override = [](const std::function<void(ReplyOverride&)>& fill) {
    ReplyOverride reply;
    fill(reply);
    return std::optional<ReplyOverride>(reply);
  };
  const Request handshake =
      with(MakeRequest(Request::AUTHENTICATE, 5), [](Request& r) { r.mutable_authenticate()->set_pid(77); });
  const Request policy =
      with(MakeRequest(Request::SET_POLICY, 10, kSession), [](Request& r) { r.set_policy_flags(0x8003); });
  // Passes when the connection still holds kSession, nothing granted and subscriptions {"Y"}, and
  // the settings are as the service began; the handshake cases reach it through the sessionId set
  // below.
  const auto unchanged = [](const ConnectionState& state, const ConfigSettings& settings) {
    EXPECT_EQ(state.sessionId, kSession);
    EXPECT_EQ(state.granted, 0u);
    EXPECT_EQ(state.subscriptions, std::vector<std::string>{"Y"});
    EXPECT_EQ(Entries(settings), (std::vector<std::pair<std::string, double>>{{"A", 1.0}, {"B", 2.0}}));
  };
  // Every override that leaves the client unable to match or read the reply leaves no change of
  // state. These are a zero or missing session id, a missing protocol version, a missing payload,
  // a failed status, a different or missing request id, raw bytes, or a cleared status.
  const std::vector<Case> cases = {
      {"handshake takes the session and pid", handshake, std::nullopt, true, true,
       [](const ConnectionState& state, const ConfigSettings&) {
         // The default grant, 42 = 40 + index 2.
         EXPECT_EQ(state.sessionId, 42u);
         EXPECT_EQ(state.clientPid, 77u);
       }},
      {"handshake granting a chosen id", handshake, override([](ReplyOverride& o) { o.session_id = 7; }), true, true,
       [](const ConnectionState& state, const ConfigSettings&) { EXPECT_EQ(state.sessionId, 7u); }},
      {"handshake granting 0", handshake, override([](ReplyOverride& o) { o.session_id = 0; }), false, false,
       unchanged},
      {"handshake without session id", handshake, override([](ReplyOverride& o) { o.omit_session_id = true; }), false,
       false, unchanged},
      {"handshake without protocol version", handshake,
       override([](ReplyOverride& o) { o.omit_protocol_version = true; }), false, false, unchanged},
      {"policy granted", policy, std::nullopt, true, false,
       [](const ConnectionState& state, const ConfigSettings&) { EXPECT_EQ(state.granted, 0x8001u); }},
      {"policy without payload", policy, override([](ReplyOverride& o) { o.omit_payload = true; }), false, false,
       unchanged},
      {"policy failed", policy, override([](ReplyOverride& o) { o.status = 1; }), false, false, unchanged},
      {"policy with a stray id", policy, override([](ReplyOverride& o) { o.request_id = 99; }), false, false,
       unchanged},
      {"policy without id", policy, override([](ReplyOverride& o) { o.omit_request_id = true; }), false, false,
       unchanged},
      {"policy as raw bytes", policy, override([](ReplyOverride& o) { o.raw_reply = std::string("\x08\x02", 2); }),
       false, false, unchanged},
      {"policy edited to lack its status", policy, override([](ReplyOverride& o) {
         o.edit = [](const Request&, Message& m) { m.mutable_response()->clear_status(); };
       }),
       false, false, unchanged},
      {"policy edited to another grant", policy, override([](ReplyOverride& o) {
         // The change follows the reply as edited: the client is granted 0x4, not the default
         // 0x8001.
         o.edit = [](const Request&, Message& m) { m.mutable_response()->set_policy_flags(0x4); };
       }),
       true, false, [](const ConnectionState& state, const ConfigSettings&) { EXPECT_EQ(state.granted, 0x4u); }},
      {"subscribe adds what is not held",
       with(MakeRequest(Request::SUBSCRIBE, 9, kSession),
            [](Request& r) {
              r.mutable_subscribe()->add_resources("X");
              r.mutable_subscribe()->add_resources("Y");
              r.mutable_subscribe()->set_enable(true);
            }),
       std::nullopt, true, false,
       [](const ConnectionState& state, const ConfigSettings&) {
         // X is appended after the held Y, and the requested Y is not added twice.
         EXPECT_EQ(state.subscriptions, (std::vector<std::string>{"Y", "X"}));
       }},
      {"unsubscribe removes what is held",
       with(MakeRequest(Request::SUBSCRIBE, 9, kSession),
            [](Request& r) {
              // Without enable set, the request unsubscribes: Y is removed and Z, never held, is
              // ignored.
              r.mutable_subscribe()->add_resources("Y");
              r.mutable_subscribe()->add_resources("Z");
            }),
       std::nullopt, true, false,
       [](const ConnectionState& state, const ConfigSettings&) { EXPECT_TRUE(state.subscriptions.empty()); }},
      {"set config replaces and adds",
       with(MakeRequest(Request::SET_CONFIG, 7, kSession),
            [](Request& r) {
              AddSetting(*r.mutable_set_config(), "B", 5.0);
              AddSetting(*r.mutable_set_config(), "C", 6.0);
            }),
       std::nullopt, true, false,
       [](const ConnectionState&, const ConfigSettings& settings) {
         // B is replaced in place and C is appended after the existing keys.
         EXPECT_EQ(Entries(settings),
                   (std::vector<std::pair<std::string, double>>{{"A", 1.0}, {"B", 5.0}, {"C", 6.0}}));
       }},
      {"ping changes nothing", MakeRequest(Request::PING, 6, kSession), std::nullopt, false, false, unchanged},
      {"withheld reply is still built", MakeRequest(Request::PING, 6, kSession),
       override([](ReplyOverride& o) { o.withhold = true; }), false, false, unchanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EmulatorOptions service = Service();
    // Handshakes start from a connection without a session; every other request starts from one
    // already in session.
    ConnectionState state = c.request.type() == Request::AUTHENTICATE ? ConnectionState{} : InSession();
    state.subscriptions = {"Y"};
    // The test later serializes reply and expects the edited bytes, so FinishReply's overrides and
    // edits must land in this same message.
    Message reply = DefaultReply(service, kIndex, state, c.request);
    const Reply out = FinishReply(c.request, c.overrideReply ? &*c.overrideReply : nullptr, reply);

    // The bytes are the raw reply when one is given, else the reply as finally edited.
    if (c.overrideReply && c.overrideReply->raw_reply) {
      EXPECT_EQ(out.bytes, *c.overrideReply->raw_reply);
    } else {
      std::string expected;
      // Partial serialization skips the check for unset required fields, so a reply whose fields
      // an edit cleared still serializes.
      reply.SerializePartialToString(&expected);
      EXPECT_EQ(out.bytes, expected);
    }
    // effect is a callable that is set only when the reply stands for a change of state.
    EXPECT_EQ(static_cast<bool>(out.effect), c.changes);
    EXPECT_EQ(out.grantsSession, c.grantsSession);

    if (c.request.type() == Request::AUTHENTICATE)
      state.sessionId = kSession;  // what `unchanged` expects when the handshake changes nothing
    // A copy of the service's settings, so the effect's changes are checked without touching
    // service.
    ConfigSettings settings = service.settings;
    // Applying the effect to the state and settings is the only way the test sees what the reply
    // changes.
    if (out.effect)
      out.effect(state, settings);
    c.check(state, settings);
  }
}

}  // namespace
