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
  AppendDevices(answer.has_devices() ? &answer.devices() : nullptr, out);
  AppendDevices(answer.has_devices_aux() ? &answer.devices_aux() : nullptr, out);
}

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

bool ResourceClient::Accepting() const {
  return running_.load(std::memory_order_acquire) && !stopping_.load(std::memory_order_acquire);
}

bool ResourceClient::AuthenticateLocked(bool replacing) {
  if (!Accepting())
    return false;
  if (sessionId_.load(std::memory_order_acquire) != 0)
    return true;
  if (!replacing) {
    // The grant may still come: the handshake step tries again in its time. Decided before the
    // rings are emptied for a handshake, which would drop the first events of that grant's session.
    MutexLock lc(connectionMutex_);
    if (word_.AwaitsNewest(NewestWord::Kind::kGrant))
      return false;
  }

  auto request = std::make_shared<Message>();
  request->set_type(Message::REQUEST);
  Request* body = request->mutable_request();
  body->set_type(Request::AUTHENTICATE);
  const uint32_t id = NextRequestId();
  body->set_request_id(id);
  AuthenticateRequestFromMap(AuthenticationParameters(), body->mutable_authenticate());

  // Emptied before the handshake leaves, not after it succeeds: events of the new session may
  // arrive with the reply or just after it, and must be kept.
  ClearEventRings();
  Outgoing out;
  {
    // Deciding to send and outdating the handshakes sent before are one step: a late grant to the
    // previous handshake either made the session before it (nothing is sent) or counts no more.
    MutexLock lc(connectionMutex_);
    if (sessionId_.load(std::memory_order_acquire) != 0)
      return true;
    out = IssueLocked(NewestWord::Kind::kGrant, id);
  }
  EnvelopePtr response;
  ExchangeLocked(request, response, out);
  if (HoldSession(out.ticket, GrantedSessionId(response)))
    AnnounceSession(out.ticket.connection);
  // Without an answer in time the session may still be held: the grant to this very handshake,
  // come just after its wait.
  return sessionId_.load(std::memory_order_acquire) != 0;
}

bool ResourceClient::IsCurrentLocked(uint64_t serial) const {
  return serial != 0 && serial == word_.current() && !connection_.expired();
}

bool ResourceClient::IsCurrent(uint64_t serial) const {
  MutexLock lc(connectionMutex_);
  return IsCurrentLocked(serial);
}

bool ResourceClient::SessionHeldOnLocked(uint64_t serial) const {
  return running_.load(std::memory_order_acquire) && sessionId_.load(std::memory_order_acquire) != 0 &&
         sessionSerial_ == serial && IsCurrentLocked(serial);
}

bool ResourceClient::HoldSession(const NewestWord::Ticket& asked, uint32_t id) {
  MutexLock lc(connectionMutex_);
  if (id == 0 || !Accepting() || sessionId_.load(std::memory_order_acquire) != 0 ||
      !IsCurrentLocked(asked.connection) || word_.Claim(asked) != NewestWord::Verdict::kTaken)
    return false;
  sessionId_.store(id, std::memory_order_release);
  sessionSerial_ = asked.connection;
  return true;
}

void ResourceClient::AnnounceSession(uint64_t serial) {
  if (ShouldStop())
    return;
  Post([weak = WeakSelf(), serial] {
    auto self = weak.lock();
    if (!self)
      return;
    {
      // The connection may have ended between the grant and this notice; its disconnect step, run
      // before, has then dropped the session quietly, and nothing is announced.
      MutexLock lc(self->connectionMutex_);
      if (!self->SessionHeldOnLocked(serial))
        return;
      self->announcedSerial_ = serial;
    }
    self->FireConnected();
  });
}

void ResourceClient::AuthenticationStep(uint64_t serial, unsigned round, uint64_t chain, uint64_t deferral) {
  std::optional<std::chrono::steady_clock::time_point> notBefore;
  uint64_t token = 0;
  {
    // Decided before the request mutex is waited for: a step whose session a late grant made
    // meanwhile does not hold up this thread, and the late answers it tells, behind a request.
    MutexLock lc(connectionMutex_);
    if (deferral != 0) {
      if (!deferredStep_ || deferredStep_->token != deferral)
        return;  // the answer it waited for came, and ran the round then
      deferredStep_.reset();
    }
    if (!IsCurrentLocked(serial) || SessionHeldOnLocked(serial))
      return;  // that connection ended (the next one has steps of its own), or has its session
    // The service was measured to answer a handshake this late: while the newest handshake's
    // grant may still come, a later round waits until it can have come, or it would outdate that
    // grant before it counts. Remembered under the same lock as the newest handshake's answer is
    // told, so that an answer that makes no session either came before (no wait) or finds the
    // round waiting and runs it.
    if (round != 0 && word_.AwaitsNewest(NewestWord::Kind::kGrant))
      notBefore = word_.NextHandshakeNotBefore();
    if (notBefore && *notBefore > std::chrono::steady_clock::now()) {
      token = ++deferrals_;
      deferredStep_ = DeferredStep{serial, round, chain, token};
    }
  }
  if (token != 0) {
    if (!ShouldStop())
      PostStep(serial, round, chain, *notBefore, token);
    return;
  }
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
    if (!IsCurrent(serial))
      return;  // that connection ended; the next one has steps of its own
    try {
      if (!AuthenticateLocked(true) && round == 0)
        AuthenticateLocked(true);
    } catch (...) {
      // A try that threw (an allocation) failed; the next round tries again.
    }
    retry = Accepting() && sessionId_.load(std::memory_order_acquire) == 0 && IsCurrent(serial);
  }
  if (!retry || ShouldStop())
    return;
  // Not left alone: the service is up (the connection holds) but slow or refusing. Tries again,
  // less and less often, so that the grant to the newest try has time to arrive before the next
  // try outdates it.
  auto delay = kHandshakeRetryFirst * (1u << std::min(round, 8u));
  if (delay > kHandshakeRetryMax)
    delay = kHandshakeRetryMax;
  PostStep(serial, round + 1, chain, SteadyDeadline(delay));
}

void ResourceClient::PostStep(uint64_t serial, unsigned round, uint64_t chain,
                              std::chrono::steady_clock::time_point due, uint64_t deferral) {
  DelayedDispatch(*this, due).Post([weak = WeakSelf(), serial, round, chain, deferral] {
    if (auto self = weak.lock())
      self->AuthenticationStep(serial, round, chain, deferral);
  });
}

std::optional<ResourceClient::DeferredStep> ResourceClient::ResumableStepLocked(const NewestWord::Ticket& told) const {
  // Only the newest handshake's answer ends the wait (NewestWord::NextHandshakeNotBefore gives
  // none from then on): an older try's answer says nothing of whether the newest one's grant may
  // still come.
  if (told.kind != NewestWord::Kind::kGrant || !deferredStep_ || deferredStep_->serial != told.connection ||
      !IsCurrentLocked(told.connection) || word_.NextHandshakeNotBefore())
    return std::nullopt;
  return deferredStep_;
}

void ResourceClient::PostResumed(const DeferredStep& step) {
  if (ShouldStop())
    return;
  // With its token: the delayed post stays as it was, should this one be dropped, and whichever
  // runs first runs the round.
  Post([weak = WeakSelf(), step] {
    if (auto self = weak.lock())
      self->AuthenticationStep(step.serial, step.round, step.chain, step.token);
  });
}

void ResourceClient::ConnectionEnded(uint64_t ended) {
  bool fire = false;
  uint64_t newer = 0;
  {
    MutexLock lk(requestMutex_);
    MutexLock lc(connectionMutex_);
    if (word_.current() == ended)
      connection_.reset();
    word_.Disconnected(ended);
    // Only the end of the connection that holds the session drops it: a late notice about an
    // older connection leaves a newer session alone.
    if (running_.load(std::memory_order_acquire) && sessionId_.load(std::memory_order_acquire) != 0 &&
        sessionSerial_ == ended) {
      sessionId_.store(0, std::memory_order_release);
      sessionSerial_ = 0;
      // Told only when its connection was: a session granted just before its connection ended,
      // whose notice had not run yet, goes unannounced both ways.
      fire = announcedSerial_ == ended;
      announcedSerial_ = 0;
      // When the old connection was let go of late, the next one may already be up, and its
      // handshake step, run while the old session still counted as held, sent nothing.
      if (IsCurrentLocked(word_.current()))
        newer = word_.current();
    }
  }
  if (fire)
    FireDisconnected();
  if (newer != 0)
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

ResourceClient::Outgoing ResourceClient::IssueLocked(NewestWord::Kind kind, uint32_t id) {
  Outgoing out;
  out.connection = connection_.lock();
  if (out.connection)
    out.ticket = word_.Sent(kind, id);
  return out;
}

bool ResourceClient::ExchangeLocked(const EnvelopePtr& request, EnvelopePtr& response, Outgoing& out) {
  if (!request || request->type() != Message::REQUEST)
    return false;
  const uint32_t id = request->request().request_id();
  // The whole exchange has one deadline, counted from the send: a wake-up for another response
  // does not restart it, so unrelated traffic cannot hold a request (and the request mutex).
  const auto deadline = SteadyDeadline(kRequestTimeout);
  std::optional<DeferredStep> resume;
  if (!SendOn(out.connection, request)) {
    {
      MutexLock lc(connectionMutex_);
      word_.Withdraw(out.ticket);
      resume = ResumableStepLocked(out.ticket);
      out.ticket = NewestWord::Ticket{};  // it never went out
    }
    if (resume)
      PostResumed(*resume);
    return false;
  }
  bool arrived;
  {
    MutexLock lk(responseMutex_);
    arrived = lk.WaitUntil(responseCond_, deadline,
                           [&]() TARQ_REQUIRES(responseMutex_) { return ResponseArrivedLocked(id, response); });
    // Under the response mutex, where the receive thread tells an answer from a late one.
    MutexLock lc(connectionMutex_);
    if (response) {
      word_.Answered(out.ticket, std::chrono::steady_clock::now());
      resume = ResumableStepLocked(out.ticket);
    } else {
      word_.Awaiting(out.ticket);
    }
  }
  if (resume)
    PostResumed(*resume);
  return arrived;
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

void ResourceClient::ApplyPolicy(const NewestWord::Ticket& asked, uint32_t granted) {
  MutexLock lc(connectionMutex_);
  if (word_.Claim(asked) == NewestWord::Verdict::kTaken)
    grantedPolicyFlags_.store(granted, std::memory_order_release);
}

NewestWord::Verdict ResourceClient::ClaimAnswer(const NewestWord::Ticket& ticket) {
  MutexLock lc(connectionMutex_);
  return word_.Claim(ticket);
}

uint64_t ResourceClient::Told(NewestWord::Kind kind) {
  MutexLock lc(connectionMutex_);
  return word_.Told(kind);
}

uint64_t ResourceClient::Stamp() const {
  MutexLock lc(connectionMutex_);
  return word_.stamp();
}

void ResourceClient::LateAnswer(const NewestWord::Ticket& late, const EnvelopePtr& answer) {
  if (late.kind == NewestWord::Kind::kGrant) {
    // A refusal counts here too: once the newest handshake has its answer, whatever it says, the
    // handshake step need not wait for its grant any more.
    if (HoldSession(late, GrantedSessionId(answer)))
      AnnounceSession(late.connection);
    return;
  }
  if (!Succeeded(answer))
    return;  // a refusal that came late changes nothing, as it would not have in time
  const Tarq::Message::Response& body = answer->response();
  switch (late.kind) {
    case NewestWord::Kind::kGrant:
      break;  // above
    case NewestWord::Kind::kPolicy:
      if (body.has_policy_flags())
        ApplyPolicy(late, body.policy_flags());
      break;
    case NewestWord::Kind::kDevices:
    case NewestWord::Kind::kSettings: {
      if (late.kind == NewestWord::Kind::kSettings && !body.has_get_config())
        break;
      // Told on the session's thread, in order with the connect and disconnect notices: the
      // connection's loss, told after this, undoes what this sets up. The listeners judge the
      // answer against what they were told since its request went out.
      Post([weak = WeakSelf(), late, answer] {
        auto self = weak.lock();
        if (!self)
          return;
        auto box = self->lateListeners_.lock();
        if (!box)
          return;
        if (late.kind == NewestWord::Kind::kDevices) {
          std::vector<DeviceInfo> devices;
          AppendDevices(answer->response(), devices);
          box->Fire(&LateAnswerListener::OnLateDevices, devices, late);
        } else {
          box->Fire(&LateAnswerListener::OnLateConfig, answer->response().get_config(), late);
        }
      });
      break;
    }
    case NewestWord::Kind::kOther:
      break;  // its success changes nothing
  }
}

bool ResourceClient::RunRequest(const EnvelopePtr& request, EnvelopePtr& response, NewestWord::Kind kind,
                                NewestWord::Ticket* asked, bool* answered) {
  if (answered)
    *answered = false;
  try {
    MutexLock lk(requestMutex_);
    if (!AuthenticateLocked())
      return false;
    Request* body = request->mutable_request();
    body->set_session_id(sessionId_.load(std::memory_order_acquire));
    const uint32_t id = NextRequestId();
    body->set_request_id(id);
    Outgoing out;
    {
      MutexLock lc(connectionMutex_);
      out = IssueLocked(kind, id);
    }
    const bool exchanged = ExchangeLocked(request, response, out);
    if (asked)
      *asked = out.ticket;
    if (answered)
      *answered = exchanged && response != nullptr;
    return exchanged && Succeeded(response);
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

bool ResourceClient::SetConfig(const std::map<std::string, Value>& settings, NewestWord::Ticket* asked,
                               bool* answered) {
  auto request = NewRequest(Request::SET_CONFIG);
  ConfigSettingsToMessage(settings, request->mutable_request()->mutable_set_config());
  EnvelopePtr response;
  return RunRequest(request, response, NewestWord::Kind::kOther, asked, answered);
}

bool ResourceClient::GetConfig(Tarq::Message::ConfigSettings& out, const std::vector<std::string>& keys,
                               NewestWord::Ticket* asked) {
  auto request = NewRequest(Request::GET_CONFIG);
  auto* wanted = request->mutable_request()->mutable_get_config();  // present even when empty
  for (const auto& key : keys)
    wanted->add_keys(key);
  EnvelopePtr response;
  // Only a read of every setting is the service's word on its settings.
  const auto kind = keys.empty() ? NewestWord::Kind::kSettings : NewestWord::Kind::kOther;
  if (!RunRequest(request, response, kind, asked) || !response->response().has_get_config())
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
  NewestWord::Ticket asked;
  if (!RunRequest(request, response, NewestWord::Kind::kPolicy, &asked) || !response->response().has_policy_flags())
    return false;
  ApplyPolicy(asked, response->response().policy_flags());
  return true;
}

bool ResourceClient::GetDevices(std::vector<DeviceInfo>& out, NewestWord::Ticket* asked, bool* answered) {
  auto request = NewRequest(Request::GET_DEVICES);
  EnvelopePtr response;
  if (!RunRequest(request, response, NewestWord::Kind::kDevices, asked, answered))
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
      std::optional<NewestWord::Ticket> late;
      std::optional<DeferredStep> resume;
      {
        MutexLock lk(responseMutex_);
        {
          MutexLock lc(connectionMutex_);
          late = word_.TakeAwaited(message->response().request_id());
          if (late) {
            word_.Answered(*late, std::chrono::steady_clock::now());
            // Decided as the answer is told: no handshake of a request can come in between.
            resume = ResumableStepLocked(*late);
          }
        }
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
      if (resume)
        PostResumed(*resume);  // a round that finds the session held returns
      break;
    }
    case Message::EVENT: {
      // Word that makes the answers to requests sent before it outdated, counted as it arrives:
      // in the order the service sent it, before an answer that came behind it is judged.
      uint64_t told = 0;
      if (message->has_event()) {
        const auto type = message->event().type();
        if (type == Tarq::Message::Event::DEVICES_CHANGED)
          told = Told(NewestWord::Kind::kDevices);
        else if (type == Tarq::Message::Event::CONFIG_CHANGED)
          told = Told(NewestWord::Kind::kSettings);
      }
      TimedEvent evicted;
      bool sleeping;
      {
        MutexLock lk(eventMutex_);
        events_.Push(TimedEvent{message, told}, evicted);
        sleeping = eventSleepers_ != 0;
        if (evicted.told != 0 && evicted.message->event().type() == Tarq::Message::Event::CONFIG_CHANGED &&
            evicted.told > settingsLost_.load(std::memory_order_relaxed))
          settingsLost_.store(evicted.told, std::memory_order_release);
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
  uint64_t told;
  return PopEvent(out, told);
}

bool ResourceClient::PopEvent(std::shared_ptr<Message>& out, uint64_t& told) {
  MutexLock lk(eventMutex_);
  const auto ready = [&]() TARQ_REQUIRES(eventMutex_) {
    return !events_.empty() || !running_.load(std::memory_order_acquire);
  };
  if (!ready()) {
    ++eventSleepers_;
    lk.Wait(eventCond_, ready);
    --eventSleepers_;
  }
  TimedEvent popped;
  if (events_.empty() || !events_.Pop(popped))
    return false;
  out = std::move(popped.message);
  told = popped.told;
  return true;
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
  // Told before the request mutex is waited for: the requests still waiting for it, and a
  // handshake's next try, return false without sending, so that the stop waits for one request,
  // not for a queue of them.
  stopping_.store(true, std::memory_order_release);
  std::deque<EnvelopePtr> responses;
  {
    // Waits for a request in progress (at most its deadline).
    MutexLock lk(requestMutex_);
    running_.store(false, std::memory_order_release);
    MutexLock lr(responseMutex_);
    responses.swap(responses_);
    {
      MutexLock lc(connectionMutex_);
      word_.ForgetAwaited();
    }
    responseCond_.notify_all();
  }
  ClearEventRings();
}
