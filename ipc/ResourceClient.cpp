#include "ipc/ResourceClient.h"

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

}  // namespace

ResourceClient::ResourceClient()
    : listeners_(GetJunctionBox<ServiceConnectionListener>(*CoreContext::GetCurrent())), uuid_(MakeUuid(this)) {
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

  EnvelopePtr response;
  if (!ExchangeLocked(request, response) || !Succeeded(response))
    return false;
  const auto& granted = response->response().authenticate();
  if (!granted.has_session_id() || !granted.has_protocol_version() || granted.session_id() == 0)
    return false;

  sessionId_.store(granted.session_id(), std::memory_order_release);
  {
    MutexLock lc(connectionMutex_);
    sessionConnection_ = connection_;
  }
  if (!ShouldStop()) {
    Post([weak = WeakSelf()] {
      if (auto self = weak.lock())
        self->FireConnected();
    });
  }
  return true;
}

void ResourceClient::AuthenticationStep() {
  MutexLock lk(requestMutex_);
  if (!AuthenticateLocked())
    AuthenticateLocked();
}

void ResourceClient::ConnectionEnded(const std::weak_ptr<CoreContext>& ended) {
  bool fire = false;
  bool newer = false;
  {
    MutexLock lk(requestMutex_);
    {
      MutexLock lc(connectionMutex_);
      if (SameContext(connection_, ended))
        connection_.reset();
    }
    // Only the end of the connection that holds the session drops it: a late notice about an
    // older connection leaves a newer session alone.
    if (running_.load(std::memory_order_acquire) && sessionId_.load(std::memory_order_acquire) != 0 &&
        SameContext(sessionConnection_, ended)) {
      sessionId_.store(0, std::memory_order_release);
      sessionConnection_.reset();
      fire = true;
      // When the old connection was let go of late, the next one may already be up, and its
      // handshake step, run while the old session still counted as held, sent nothing.
      MutexLock lc(connectionMutex_);
      newer = !connection_.expired();
    }
  }
  if (fire)
    FireDisconnected();
  if (newer)
    AuthenticationStep();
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

bool ResourceClient::ExchangeLocked(const EnvelopePtr& request, EnvelopePtr& response) {
  if (!request || request->type() != Message::REQUEST)
    return false;
  const uint32_t id = request->request().request_id();
  // The whole exchange has one deadline, counted from the send: a wake-up for another response
  // does not restart it, so unrelated traffic cannot hold a request (and the request mutex).
  const auto deadline = SteadyDeadline(kRequestTimeout);
  if (!SendMessage(request))
    return false;
  MutexLock lk(responseMutex_);
  return lk.WaitUntil(responseCond_, deadline,
                      [&]() TARQ_REQUIRES(responseMutex_) { return ResponseArrivedLocked(id, response); });
}

bool ResourceClient::ResponseArrivedLocked(uint32_t requestId, EnvelopePtr& response) {
  if (responses_.empty())
    return !running_.load(std::memory_order_acquire);
  for (auto it = responses_.begin(); it != responses_.end(); ++it) {
    const EnvelopePtr& candidate = *it;
    if (candidate && candidate->type() == Message::RESPONSE && candidate->response().request_id() == requestId) {
      response = std::move(*it);
      responses_.erase(it);
      return true;
    }
  }
  return false;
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
  const auto& answer = response->response();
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
      {
        MutexLock lk(responseMutex_);
        responses_.push_back(message);
        while (responses_.size() > kResponseQueueSize) {
          dropped.push_back(std::move(responses_.front()));
          responses_.pop_front();
        }
      }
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
    responseCond_.notify_all();
  }
  ClearEventRings();
}
