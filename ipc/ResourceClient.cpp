#include "ipc/ResourceClient.h"

#include <algorithm>
#include <sstream>
#include <thread>
#include <utility>

#include "injectory/SteadyDeadline.h"
#include "protocol/ConfigConversions.h"
#include "protocol/EnvelopeCodec.h"
#include "protocol/FlatBuffersMessage.h"
#include "protocol/GeometryConversions.h"
#include "protocol/Tarq.pb.h"
#include "protocol/Tarq_generated.h"
#include "support/ProcessIdentity.h"
#include "support/Sha1.h"

namespace {

using Tarq::Message::Message;
using Tarq::Message::Request;

// A client id that differs between session objects: the steady clock, the constructing thread
// and the object's address, hashed.
uint64_t MakeUuid(const void* self) {
  std::ostringstream text;
  text << std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
              .count()
       << '|' << std::this_thread::get_id() << '|' << self;
  const std::string bytes = text.str();
  return Sha1ClientId(bytes.data(), static_cast<int>(bytes.size()));
}

bool SameContext(const std::weak_ptr<CoreContext>& a, const std::weak_ptr<CoreContext>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

// True for a RESPONSE envelope that carries a response with status 0.
bool Succeeded(const std::shared_ptr<Message>& response) {
  return response && response->type() == Message::RESPONSE && response->has_response() &&
         response->response().status() == 0;
}

// The session id a handshake answer grants; 0 when it grants none.
uint32_t GrantedSessionId(const std::shared_ptr<Message>& response) {
  if (!Succeeded(response))
    return 0;
  const auto& granted = response->response().authenticate();
  if (!granted.has_session_id() || !granted.has_protocol_version())
    return 0;
  return granted.session_id();
}

// The devices of both lists of a GET_DEVICES answer, in order.
void AppendDevices(const Tarq::Message::Response& answer, std::vector<DeviceInfo>& out) {
  for (const auto* list : {answer.has_devices() ? &answer.devices() : nullptr,
                           answer.has_devices_aux() ? &answer.devices_aux() : nullptr}) {
    if (!list)
      continue;
    for (const auto& device : list->devices()) {
      DeviceInfo info;
      DeviceFromMessage(device, info);
      out.push_back(std::move(info));
    }
  }
}

// Request ids count up and wrap past 0: `a` was issued before `b` when it lies less than half the
// id space behind it.
bool IssuedBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

}  // namespace

ResourceClient::ResourceClient()
    : listeners_(GetJunctionBox<ServiceConnectionListener>(*CoreContext::GetCurrent())),
      lateListeners_(GetJunctionBox<LateAnswerListener>(*CoreContext::GetCurrent())),
      uuid_(MakeUuid(this)) {
  EnvelopeCodec::SilenceRuntimeLog();
}

ResourceClient::~ResourceClient() = default;

std::weak_ptr<ResourceClient> ResourceClient::WeakSelf() {
  return std::static_pointer_cast<ResourceClient>(shared_from_this());
}

std::shared_ptr<CoreContext> ResourceClient::CurrentConnection() const {
  MutexLock lk(connectionMutex_);
  return connection_.lock();
}

// ---------------------------------------------------------------------------------------------
// Handshake

std::map<std::string, Value> ResourceClient::AuthenticationParameters() const {
  const ProcessIdentity identity;
  std::map<std::string, Value> parameters;
  parameters[kOldVersionKey] = Value(kOldVersion);
  parameters[kProtocolVersionKey] = Value(std::string(kProtocolVersion));
  parameters[kVersionKey] = Value(std::string(kVersion));
  parameters[ProcessIdentity::kPidKey] = Value(identity.pid);
  parameters[kUuidKey] = Value(static_cast<unsigned long long>(uuid_));
  if (!identity.title.empty())
    parameters[ProcessIdentity::kTitleKey] = Value(identity.title);
  if (!identity.app.empty())
    parameters[ProcessIdentity::kAppKey] = Value(identity.app);
  return parameters;
}

uint32_t ResourceClient::NextRequestId() {
  uint32_t id;
  do {
    id = requestCounter_.fetch_add(1, std::memory_order_acq_rel) + 1;
  } while (id == 0);
  return id;
}

bool ResourceClient::AuthenticateLocked() {
  if (!running_.load(std::memory_order_acquire))
    return false;
  if (sessionId_.load(std::memory_order_acquire) != 0)
    return true;

  auto request = std::make_shared<Message>();
  request->set_type(Message::REQUEST);
  Request* body = request->mutable_request();
  body->set_type(Request::AUTHENTICATE);
  body->set_request_id(NextRequestId());
  AuthenticateRequestFromMap(AuthenticationParameters(), body->mutable_authenticate());

  // Emptied before the handshake leaves, not after it succeeds: events of the new session may
  // arrive with the reply or just after it, and must be kept.
  ClearEventRings();
  if (sessionId_.load(std::memory_order_acquire) != 0)
    return true;  // a late grant to an earlier try came meanwhile: nothing to send

  const std::weak_ptr<CoreContext> connection = CurrentConnection();
  EnvelopePtr response;
  ExchangeLocked(request, response, true);
  const uint32_t granted = GrantedSessionId(response);
  if (granted == 0)
    // No answer of its own; a late grant to an earlier try may have made the session meanwhile.
    return sessionId_.load(std::memory_order_acquire) != 0;
  if (HoldSession(connection, granted))
    AnnounceSession(connection);
  return sessionId_.load(std::memory_order_acquire) != 0;
}

bool ResourceClient::IsCurrentLocked(const std::weak_ptr<CoreContext>& connection) const {
  return !connection.expired() && SameContext(connection_, connection);
}

bool ResourceClient::SessionHeldOnLocked(const std::weak_ptr<CoreContext>& connection) const {
  return running_.load(std::memory_order_acquire) && sessionId_.load(std::memory_order_acquire) != 0 &&
         !connection.expired() && SameContext(sessionConnection_, connection);
}

bool ResourceClient::HoldSession(const std::weak_ptr<CoreContext>& connection, uint32_t id) {
  MutexLock lc(connectionMutex_);
  if (id == 0 || !running_.load(std::memory_order_acquire) || sessionId_.load(std::memory_order_acquire) != 0 ||
      !IsCurrentLocked(connection))
    return false;
  sessionId_.store(id, std::memory_order_release);
  sessionConnection_ = connection;
  return true;
}

bool ResourceClient::HoldsSessionOn(const std::weak_ptr<CoreContext>& connection) const {
  MutexLock lc(connectionMutex_);
  return SessionHeldOnLocked(connection) && IsCurrentLocked(connection);
}

void ResourceClient::AnnounceSession(const std::weak_ptr<CoreContext>& connection) {
  if (ShouldStop())
    return;
  Post([weak = WeakSelf(), connection] {
    auto self = weak.lock();
    if (!self)
      return;
    {
      // The connection may have ended between the grant and this notice; its disconnect step, run
      // before, has then dropped the session quietly, and nothing is announced.
      MutexLock lc(self->connectionMutex_);
      if (!self->SessionHeldOnLocked(connection))
        return;
      self->announcedConnection_ = connection;
    }
    self->FireConnected();
  });
}

void ResourceClient::AuthenticationStep(const std::weak_ptr<CoreContext>& connection, unsigned round, uint64_t chain) {
  bool retry;
  {
    MutexLock lk(requestMutex_);
    // One chain of tries per connection: a step that starts a chain (round 0) ends the retries of
    // the one before, so a connection told of twice (its own step and the end of the connection
    // before it) does not try twice as often.
    if (round == 0)
      chain = ++handshakeChain_;
    else if (chain != handshakeChain_)
      return;
    {
      MutexLock lc(connectionMutex_);
      if (!IsCurrentLocked(connection))
        return;  // that connection ended; the next one has steps of its own
    }
    if (!AuthenticateLocked() && round == 0)
      AuthenticateLocked();
    MutexLock lc(connectionMutex_);
    retry = running_.load(std::memory_order_acquire) && sessionId_.load(std::memory_order_acquire) == 0 &&
            IsCurrentLocked(connection);
  }
  if (!retry || ShouldStop())
    return;
  // Not left alone: the service is up (the connection holds) but slow or refusing. Tries again,
  // less and less often, while a late grant to the tries made so far can still arrive.
  auto delay = kHandshakeRetryFirst * (1u << std::min(round, 8u));
  if (delay > kHandshakeRetryMax)
    delay = kHandshakeRetryMax;
  DelayedDispatch(*this, SteadyDeadline(delay)).Post([weak = WeakSelf(), connection, round, chain] {
    if (auto self = weak.lock())
      self->AuthenticationStep(connection, round + 1, chain);
  });
}

void ResourceClient::ConnectionEnded(const std::weak_ptr<CoreContext>& ended) {
  bool fire = false;
  std::weak_ptr<CoreContext> newer;
  {
    MutexLock lk(requestMutex_);
    MutexLock lc(connectionMutex_);
    if (SameContext(connection_, ended))
      connection_.reset();
    // Only the end of the connection that holds the session drops it: a late notice about an
    // older connection leaves a newer session alone.
    if (running_.load(std::memory_order_acquire) && sessionId_.load(std::memory_order_acquire) != 0 &&
        SameContext(sessionConnection_, ended)) {
      sessionId_.store(0, std::memory_order_release);
      sessionConnection_.reset();
      // Told only when its connection was: a session granted just before its connection ended,
      // whose notice had not run yet, goes unannounced both ways.
      fire = SameContext(announcedConnection_, ended);
      announcedConnection_.reset();
      // When the old connection was let go of late, the next one may already be up, and its
      // handshake step, run while the old session still counted as held, sent nothing.
      if (!connection_.expired())
        newer = connection_;
    }
  }
  if (fire)
    FireDisconnected();
  if (!newer.expired())
    AuthenticationStep(newer, 0);
}

void ResourceClient::FireConnected() {
  if (auto box = listeners_.lock())
    box->Fire(&ServiceConnectionListener::OnServiceConnected);
}

void ResourceClient::FireDisconnected() {
  if (auto box = listeners_.lock())
    box->Fire(&ServiceConnectionListener::OnServiceDisconnected);
}

// ---------------------------------------------------------------------------------------------
// Requests

ResourceClient::EnvelopePtr ResourceClient::NewRequest(int type) {
  auto request = std::make_shared<Message>();
  request->set_type(Message::REQUEST);
  request->mutable_request()->set_type(static_cast<Request::Type>(type));
  return request;
}

bool ResourceClient::ExchangeLocked(const EnvelopePtr& request, EnvelopePtr& response, bool untilSessionHeld) {
  if (!request || request->type() != Message::REQUEST)
    return false;
  const uint32_t id = request->request().request_id();
  const int type = request->request().type();
  // The whole exchange has one deadline, counted from the send: a wake-up for another response
  // does not restart it, so unrelated traffic cannot hold a request (and the request mutex).
  const auto deadline = SteadyDeadline(kRequestTimeout);
  const std::shared_ptr<CoreContext> connection = CurrentConnection();
  if (!SendOn(connection, request))
    return false;
  MutexLock lk(responseMutex_);
  const bool arrived = lk.WaitUntil(responseCond_, deadline, [&]() TARQ_REQUIRES(responseMutex_) {
    return ResponseArrivedLocked(id, type, response) ||
           (untilSessionHeld && sessionId_.load(std::memory_order_acquire) != 0);
  });
  if (!response && running_.load(std::memory_order_acquire))
    RememberLateLocked(LateRequest{id, type, connection});
  return arrived;
}

bool ResourceClient::ResponseArrivedLocked(uint32_t requestId, int type, EnvelopePtr& response) {
  if (responses_.empty())
    return !running_.load(std::memory_order_acquire);
  for (auto it = responses_.begin(); it != responses_.end(); ++it) {
    const EnvelopePtr& candidate = *it;
    if (candidate && candidate->type() == Message::RESPONSE && candidate->response().request_id() == requestId) {
      response = std::move(*it);
      responses_.erase(it);
      ForgetOutdatedLocked(type, requestId);
      return true;
    }
  }
  return false;
}

void ResourceClient::RememberLateLocked(LateRequest late) {
  // Requests of connections that are gone can never be answered now.
  lateRequests_.erase(std::remove_if(lateRequests_.begin(), lateRequests_.end(),
                                     [](const LateRequest& kept) { return kept.connection.expired(); }),
                      lateRequests_.end());
  while (lateRequests_.size() >= kLateRequestsKept)
    lateRequests_.pop_front();
  lateRequests_.push_back(std::move(late));
}

std::optional<ResourceClient::LateRequest> ResourceClient::TakeLateLocked(uint32_t requestId) {
  const auto it = std::find_if(lateRequests_.begin(), lateRequests_.end(),
                               [&](const LateRequest& kept) { return kept.id == requestId; });
  if (it == lateRequests_.end())
    return std::nullopt;
  LateRequest late = std::move(*it);
  lateRequests_.erase(it);
  ForgetOutdatedLocked(late.type, late.id);
  return late;
}

void ResourceClient::ForgetOutdatedLocked(int type, uint32_t requestId) {
  lateRequests_.erase(
      std::remove_if(lateRequests_.begin(), lateRequests_.end(),
                     [&](const LateRequest& kept) { return kept.type == type && IssuedBefore(kept.id, requestId); }),
      lateRequests_.end());
}

void ResourceClient::LateAnswer(const LateRequest& late, const EnvelopePtr& answer) {
  if (!Succeeded(answer))
    return;  // a refusal that came late changes nothing, as it would not have in time
  const Tarq::Message::Response& body = answer->response();
  switch (late.type) {
    case Request::AUTHENTICATE:
      if (HoldSession(late.connection, GrantedSessionId(answer))) {
        // A handshake still waiting (a later try) ends now with the session held.
        { MutexLock lk(responseMutex_); }
        responseCond_.notify_all();
        AnnounceSession(late.connection);
      }
      break;
    case Request::SET_POLICY:
      if (body.has_policy_flags() && HoldsSessionOn(late.connection))
        grantedPolicyFlags_.store(body.policy_flags(), std::memory_order_release);
      break;
    case Request::GET_DEVICES:
    case Request::GET_CONFIG: {
      if (late.type == Request::GET_CONFIG && !body.has_get_config())
        break;
      // Told on the session's thread, in order with the connect and disconnect notices: the
      // connection's loss, told after this, undoes what this sets up.
      Post([weak = WeakSelf(), late, answer] {
        auto self = weak.lock();
        if (!self || !self->HoldsSessionOn(late.connection))
          return;
        auto box = self->lateListeners_.lock();
        if (!box)
          return;
        if (late.type == Request::GET_DEVICES) {
          std::vector<DeviceInfo> devices;
          AppendDevices(answer->response(), devices);
          box->Fire(&LateAnswerListener::OnLateDevices, devices);
        } else {
          box->Fire(&LateAnswerListener::OnLateConfig, answer->response().get_config());
        }
      });
      break;
    }
    default:
      break;  // requests whose success changes nothing here
  }
}

bool ResourceClient::RunRequest(const EnvelopePtr& request, EnvelopePtr& response) {
  try {
    MutexLock lk(requestMutex_);
    if (!AuthenticateLocked())
      return false;
    Request* body = request->mutable_request();
    body->set_session_id(sessionId_.load(std::memory_order_acquire));
    body->set_request_id(NextRequestId());
    return ExchangeLocked(request, response) && Succeeded(response);
  } catch (...) {
    // A request reports failure, never an exception (an allocation or a pump that threw).
    return false;
  }
}

bool ResourceClient::SendRequest(const EnvelopePtr& request, EnvelopePtr& response) {
  if (!request || request->type() != Message::REQUEST)
    return false;
  return RunRequest(request, response);
}

void ResourceClient::Ping(uint32_t value, const std::string& first, const std::string& second) {
  auto request = NewRequest(Request::PING);
  if (value != 0) {
    auto* ping = request->mutable_request()->mutable_ping();
    ping->set_uint32_5(value);
    ping->set_string_6(second);
    ping->set_string_7(first);
  }
  EnvelopePtr response;
  RunRequest(request, response);
}

bool ResourceClient::SetConfig(const std::map<std::string, Value>& settings) {
  auto request = NewRequest(Request::SET_CONFIG);
  ConfigSettingsToMessage(settings, request->mutable_request()->mutable_set_config());
  EnvelopePtr response;
  return RunRequest(request, response);
}

bool ResourceClient::GetConfig(Tarq::Message::ConfigSettings& out, const std::vector<std::string>& keys) {
  auto request = NewRequest(Request::GET_CONFIG);
  auto* wanted = request->mutable_request()->mutable_get_config();  // present even when empty
  for (const auto& key : keys)
    wanted->add_keys(key);
  EnvelopePtr response;
  if (!RunRequest(request, response) || !response->response().has_get_config())
    return false;
  out.CopyFrom(response->response().get_config());
  return true;
}

bool ResourceClient::UpdateResourceNames(const std::vector<std::string>& names, bool enable) {
  auto request = NewRequest(Request::SUBSCRIBE);
  auto* subscribe = request->mutable_request()->mutable_subscribe();
  for (const auto& name : names)
    subscribe->add_resources(name);
  subscribe->set_enable(enable);
  EnvelopePtr response;
  return RunRequest(request, response);
}

bool ResourceClient::UpdateResourceNames(const std::string& name, bool enable) {
  return UpdateResourceNames(std::vector<std::string>{name}, enable);
}

bool ResourceClient::SetPolicyFlags(uint32_t flags) {
  requestedPolicyFlags_.store(flags, std::memory_order_release);
  auto request = NewRequest(Request::SET_POLICY);
  request->mutable_request()->set_policy_flags(flags);
  EnvelopePtr response;
  if (!RunRequest(request, response) || !response->response().has_policy_flags())
    return false;
  grantedPolicyFlags_.store(response->response().policy_flags(), std::memory_order_release);
  return true;
}

bool ResourceClient::GetDevices(std::vector<DeviceInfo>& out) {
  auto request = NewRequest(Request::GET_DEVICES);
  EnvelopePtr response;
  if (!RunRequest(request, response))
    return false;
  AppendDevices(response->response(), out);
  return true;
}

bool ResourceClient::SetBugReport(bool start) {
  auto request = NewRequest(Request::BUG_REPORT);
  BugReportToMessage(start, 0.0, 0.0, request->mutable_request()->mutable_bug_report());
  EnvelopePtr response;
  return RunRequest(request, response) && response->response().has_bug_report();
}

// ---------------------------------------------------------------------------------------------
// Intake and event queues

void ResourceClient::HandleMessage(const std::shared_ptr<Message>& message) {
  if (!message)
    return;
  switch (message->type()) {
    case Message::RESPONSE: {
      std::deque<EnvelopePtr> dropped;  // released after unlocking
      std::optional<LateRequest> late;
      {
        MutexLock lk(responseMutex_);
        late = TakeLateLocked(message->response().request_id());
        if (!late) {
          responses_.push_back(message);
          while (responses_.size() > kResponseQueueSize) {
            dropped.push_back(std::move(responses_.front()));
            responses_.pop_front();
          }
        }
      }
      if (late)
        LateAnswer(*late, message);
      else
        responseCond_.notify_all();
      break;
    }
    case Message::EVENT: {
      EnvelopePtr evicted;
      bool sleeping;
      {
        MutexLock lk(eventMutex_);
        events_.Push(message, evicted);
        sleeping = eventSleepers_ != 0;
      }
      // Only a popper that sleeps needs the system call; one that is busy finds the entry itself.
      if (sleeping)
        eventCond_.notify_one();
      break;
    }
    default:
      break;
  }
}

void ResourceClient::HandleFlatBuffersMessage(const std::shared_ptr<FlatBuffersMessage>& message) {
  if (!message)
    return;
  const MessageTable* root = message->GetRoot();
  if (!root || root->type() != Message::EVENT || !root->event())
    return;
  std::shared_ptr<FlatBuffersMessage> evicted;
  bool sleeping;
  {
    MutexLock lk(flatBuffersMutex_);
    flatBuffersEvents_.Push(message, evicted);
    sleeping = flatBuffersSleepers_ != 0;
  }
  if (sleeping)
    flatBuffersCond_.notify_one();
}

bool ResourceClient::PopEvent(std::shared_ptr<Message>& out) {
  MutexLock lk(eventMutex_);
  const auto ready = [&]() TARQ_REQUIRES(eventMutex_) {
    return !events_.empty() || !running_.load(std::memory_order_acquire);
  };
  if (!ready()) {
    ++eventSleepers_;
    lk.Wait(eventCond_, ready);
    --eventSleepers_;
  }
  return !events_.empty() && events_.Pop(out);
}

bool ResourceClient::PopFlatBuffersEvent(std::shared_ptr<FlatBuffersMessage>& out) {
  MutexLock lk(flatBuffersMutex_);
  const auto ready = [&]() TARQ_REQUIRES(flatBuffersMutex_) {
    return !flatBuffersEvents_.empty() || !running_.load(std::memory_order_acquire);
  };
  if (!ready()) {
    ++flatBuffersSleepers_;
    lk.Wait(flatBuffersCond_, ready);
    --flatBuffersSleepers_;
  }
  return !flatBuffersEvents_.empty() && flatBuffersEvents_.Pop(out);
}

void ResourceClient::ClearEventRings() {
  // The entries are released after unlocking: a FlatBuffers message hands its buffers back to
  // their pool.
  decltype(events_) events;
  {
    MutexLock lk(eventMutex_);
    std::swap(events, events_);
    eventCond_.notify_all();
  }
  decltype(flatBuffersEvents_) flatBuffers;
  {
    MutexLock lk(flatBuffersMutex_);
    std::swap(flatBuffers, flatBuffersEvents_);
    flatBuffersCond_.notify_all();
  }
}

void ResourceClient::Interrupt() {
  std::deque<EnvelopePtr> responses;
  {
    // Waits for a request in progress (at most its deadline).
    MutexLock lk(requestMutex_);
    running_.store(false, std::memory_order_release);
    MutexLock lr(responseMutex_);
    responses.swap(responses_);
    lateRequests_.clear();
    responseCond_.notify_all();
  }
  ClearEventRings();
}
