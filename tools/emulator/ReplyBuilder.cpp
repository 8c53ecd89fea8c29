/*
 * Builds the service's protobuf reply to a request and the change of state that reply stands for.
 * DefaultReply checks the session and fills the per-type payload through FillPayload. FinishReply
 * then applies any override through ApplyOverride, serialises the result, and attaches an effect
 * from TakeEffect only for an untouched success reply whose request id matches. That effect is a
 * closure that is applied to the connection and the settings later, once the reply is written.
 */
#include "tools/emulator/ReplyBuilder.h"

#include <algorithm>

namespace tarq_emulator {

namespace {

using ::Tarq::Message::ConfigSettings;
using ::Tarq::Message::Message;
using ::Tarq::Message::Request;
using ::Tarq::Message::Response;

// The payload of each request type's reply, as the service fills it for a request in session.
void FillPayload(const EmulatorOptions& service, int index, const ConnectionState& connection, const Request& request,
                 Response& response) {
  switch (request.type()) {
    case Request::AUTHENTICATE: {
      // With fresh sessions the connection's current session is reused. Otherwise the id is
      // first_session_id plus the connection index, for example 1000 + 2 = 1002, and a 0 result
      // becomes 1 so the id is never 0.
      uint32_t id =
          connection.freshSessions ? connection.sessionId : service.first_session_id + static_cast<uint32_t>(index);
      if (id == 0)
        id = 1;
      auto* auth = response.mutable_authenticate();
      auth->set_session_id(id);
      auth->set_protocol_version(service.protocol_version);
      auth->set_version(service.version);
      break;
    }
    case Request::SET_CONFIG: {
      auto* stored = response.mutable_set_config();
      // Only the keys are echoed here; the values are stored later by the SET_CONFIG effect.
      for (const auto& setting : request.set_config().settings())
        stored->add_keys(setting.key());
      break;
    }
    case Request::GET_CONFIG: {
      auto* out = response.mutable_get_config();
      const auto& keys = request.get_config().keys();
      // An empty key list returns every setting. Otherwise only matching settings are returned, in
      // the service's order, and unknown keys are simply left out.
      for (const auto& setting : service.settings.settings())
        if (keys.empty() || std::find(keys.begin(), keys.end(), setting.key()) != keys.end())
          *out->add_settings() = setting;
      break;
    }
    case Request::SUBSCRIBE:
      *response.mutable_subscribe()->mutable_resources() = request.subscribe().resources();
      response.mutable_subscribe()->set_enable(request.subscribe().enable());
      break;
    case Request::SET_POLICY:
      // The grant is the requested flags masked by the service: a request of 0x3 against a mask of
      // 0x2 grants 0x2.
      response.set_policy_flags(request.policy_flags() & service.granted_policy_mask);
      break;
    case Request::GET_DEVICES:
      if (service.devices)
        for (const auto& device : *service.devices)
          *response.mutable_devices()->add_devices() = device;
      for (const auto& device : service.devices_aux)
        *response.mutable_devices_aux()->add_devices() = device;
      // Touching the field marks it present, so a service with no devices still answers with an
      // empty list.
      if ((!service.devices || service.devices->empty()) && service.devices_aux.empty())
        response.mutable_devices();  // an empty list, present
      break;
    case Request::BUG_REPORT: {
      auto* stateOut = response.mutable_bug_report();
      stateOut->set_active(request.bug_report().active());
      stateOut->set_progress(0.0f);
      stateOut->set_duration(0.0f);
      break;
    }
    default:  // PING and GET_VIEW_FRUSTUM: the status says it all
      break;
  }
}

// Later steps win: omit_request_id undoes request_id, and after omit_payload the session-id edits
// are skipped because no authenticate payload is left. The edit runs last and sees all earlier
// changes.
void ApplyOverride(const Request& request, const ReplyOverride& overrideReply, Message& reply) {
  Response* response = reply.mutable_response();
  if (overrideReply.status)
    response->set_status(*overrideReply.status);
  if (overrideReply.request_id)
    response->set_request_id(*overrideReply.request_id);
  if (overrideReply.omit_request_id)
    response->clear_request_id();
  if (overrideReply.omit_payload) {
    response->clear_authenticate();
    response->clear_set_config();
    response->clear_get_config();
    response->clear_subscribe();
    response->clear_policy_flags();
    response->clear_devices();
    response->clear_devices_aux();
    response->clear_bug_report();
  }
  if (request.type() == Request::AUTHENTICATE && response->has_authenticate()) {
    if (overrideReply.session_id)
      response->mutable_authenticate()->set_session_id(*overrideReply.session_id);
    if (overrideReply.omit_session_id)
      response->mutable_authenticate()->clear_session_id();
    if (overrideReply.omit_protocol_version)
      response->mutable_authenticate()->clear_protocol_version();
  }
  if (overrideReply.edit)
    overrideReply.edit(request, reply);
}

// What a success reply to `request` changes once it is written; `out` learns it.
void TakeEffect(const Request& request, const Response& r, Reply& out) {
  switch (request.type()) {
    case Request::AUTHENTICATE:
      // A handshake reply counts only with a non-zero session id and a protocol version present,
      // so an override that omits either grants no session.
      if (r.authenticate().has_session_id() && r.authenticate().session_id() != 0 &&
          r.authenticate().has_protocol_version()) {
        const uint32_t id = r.authenticate().session_id();
        const uint32_t pid = request.authenticate().pid();
        out.effect = [id, pid](ConnectionState& connection, ConfigSettings&) {
          // A service of fresh sessions started this one when it read the handshake, and may have
          // started a newer one since.
          if (!connection.freshSessions)
            connection.sessionId = id;
          connection.clientPid = pid;
        };
        out.grantsSession = true;
      }
      break;
    case Request::SET_POLICY:
      if (r.has_policy_flags()) {
        const uint32_t granted = r.policy_flags();
        // The new grant replaces the old flags instead of being added to them.
        out.effect = [granted](ConnectionState& connection, ConfigSettings&) { connection.granted = granted; };
      }
      break;
    case Request::SUBSCRIBE: {
      std::vector<std::string> names(request.subscribe().resources().begin(), request.subscribe().resources().end());
      const bool enable = request.subscribe().enable();
      // Subscribing to a name already held adds no duplicate, and unsubscribing from a name not
      // held does nothing.
      out.effect = [names = std::move(names), enable](ConnectionState& connection, ConfigSettings&) {
        auto& subs = connection.subscriptions;
        for (const auto& name : names) {
          const bool held = connection.Subscribes(name);
          if (enable && !held)
            subs.push_back(name);
          if (!enable && held)
            subs.erase(std::find(subs.begin(), subs.end(), name));
        }
      };
      break;
    }
    case Request::SET_CONFIG: {
      auto stored = request.set_config();
      // Settings are updated in place by key or appended. If one request names a key twice, the
      // later value wins.
      out.effect = [stored = std::move(stored)](ConnectionState&, ConfigSettings& settings) {
        for (const auto& setting : stored.settings()) {
          auto* all = settings.mutable_settings();
          auto found = std::find_if(all->begin(), all->end(), [&](const auto& s) { return s.key() == setting.key(); });
          if (found != all->end())
            *found = setting;
          else
            *all->Add() = setting;
        }
      };
      break;
    }
    default:
      break;
  }
}

}  // namespace

bool ConnectionState::Subscribes(const std::string& name) const {
  return std::find(subscriptions.begin(), subscriptions.end(), name) != subscriptions.end();
}

Message DefaultReply(const EmulatorOptions& service, int index, const ConnectionState& connection,
                     const Request& request) {
  Message reply;
  reply.set_type(Message::RESPONSE);
  Response* response = reply.mutable_response();
  // The response type is the request type plus 100.
  response->set_type(static_cast<Response::Type>(request.type() + 100));
  response->set_status(0);
  if (request.has_request_id())
    response->set_request_id(request.request_id());
  // Every request but the handshake must name the session this connection was granted.
  const bool inSession =
      connection.sessionId != 0 && request.has_session_id() && request.session_id() == connection.sessionId;
  if (request.type() != Request::AUTHENTICATE && !inSession)
    response->set_status(1);
  else
    FillPayload(service, index, connection, request, *response);
  return reply;
}

Reply FinishReply(const Request& request, const ReplyOverride* overrideReply, Message& reply) {
  if (overrideReply)
    ApplyOverride(request, *overrideReply, reply);

  Reply out;
  // A raw reply replaces the serialised message entirely.
  if (overrideReply && overrideReply->raw_reply)
    out.bytes = *overrideReply->raw_reply;
  else
    reply.SerializePartialToString(&out.bytes);  // edits may have left required fields out on purpose

  const Response& r = reply.response();
  // No state changes for a raw reply, a non-response, a failure status, or a request id that
  // differs in presence or value. For example, an override that sets request id 7 on the reply to
  // request 6 changes nothing.
  if ((overrideReply && overrideReply->raw_reply) || reply.type() != Message::RESPONSE || !reply.has_response() ||
      !r.has_status() || r.status() != 0 || r.has_request_id() != request.has_request_id() ||
      r.request_id() != request.request_id())
    return out;
  TakeEffect(request, r, out);
  return out;
}

}  // namespace tarq_emulator
