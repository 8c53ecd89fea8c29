/*
 * Forwards ServiceEmulator's public calls to Impl and keeps the read side of the emulator: queries
 * and waits read connection state and the request log under the state mutex, waiting on the
 * condition that request handling, delivery and the connection loop notify. Send calls build an
 * Outgoing item and Write fans it out to every connection the selector picks. Control-side calls
 * take the control mutex before reaching Impl, as the lock order requires. User predicates run
 * only after the state mutex is released.
 */
#include "tools/emulator/ServiceEmulator.h"

#include <algorithm>
#include <cstdlib>

#include "injectory/SteadyDeadline.h"
#include "tools/emulator/ServiceEmulatorImpl.h"

namespace tarq_emulator {

using ::Tarq::Message::Event;
using ::Tarq::Message::Message;
using ::Tarq::Message::Request;

std::string DefaultSocketDirectory() {
  // An empty value counts as unset, so the default directory is used.
  const char* dir = std::getenv("TARQ_SOCKET_DIR");
  if (dir != nullptr && dir[0] != '\0')
    return dir;
  return "/run/tarqd/";
}

Message AnswerTo(const LoggedRequest& request) {
  Message envelope;
  envelope.set_type(Message::RESPONSE);
  ::Tarq::Message::Response* response = envelope.mutable_response();
  // Example: a request of type 5 gets a response of type 105.
  response->set_type(static_cast<::Tarq::Message::Response::Type>(request.type + 100));  // as every answer
  response->set_request_id(request.request_id);
  response->set_status(0);
  return envelope;
}

ServiceEmulator::Impl::Impl(EmulatorOptions options) : options_(std::move(options)) {
  // Only an unset list gets the default device; a list set but empty stays empty.
  if (!options_.devices)
    options_.devices = std::vector<::Tarq::Message::Device>{DefaultDevice()};
  // A limit of 0 becomes 1, so every reader gets a positive bound.
  if (options_.max_message == 0)
    options_.max_message = 1;
}

// Returns shared pointers, so callers send after the state mutex is released. kEveryConnection
// maps to -1, which matches every open connection; a selector that does not resolve gives no
// targets.
std::vector<std::shared_ptr<Connection>> ServiceEmulator::Impl::Targets(int connection) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::shared_ptr<Connection>> out;
  const int wanted = connection == kEveryConnection ? -1 : ResolveLocked(connection);
  if (connection != kEveryConnection && wanted < 0)
    return out;
  for (const auto& c : live_)
    if (c->open_.load() && (wanted < 0 || c->index_ == wanted))
      out.push_back(c);
  return out;
}

bool ServiceEmulator::Impl::Write(int connection, Outgoing::Item item) {
  const auto targets = Targets(connection);
  // With no targets the result is false. Send is written before && ok so every target is sent to
  // even after one fails.
  bool ok = !targets.empty();
  for (const auto& c : targets) {
    Outgoing out;
    // The item is copied for each target.
    out.items.push_back(item);
    ok = c->Send(std::move(out)) && ok;
  }
  return ok;
}

bool ServiceEmulator::Impl::WriteBuffers(int connection, const FlatBuffersMessage::BufferList& buffers) {
  Outgoing::Item item;
  item.channel = kFlatBuffersChannel;
  // Null and empty buffers are skipped; each remaining one is copied into its own chunk, in order.
  for (const auto& b : buffers)
    if (b && b->data && b->size > 0)
      item.chunks.emplace_back(reinterpret_cast<const char*>(b->data), b->size);
  return Write(connection, std::move(item));
}

// --- ServiceEmulator ---

ServiceEmulator::ServiceEmulator(EmulatorOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
ServiceEmulator::~ServiceEmulator() = default;

bool ServiceEmulator::Start(std::string* error) { return impl_->Start(error); }
void ServiceEmulator::Stop() { impl_->Stop(); }

void ServiceEmulator::StopListening() {
  std::lock_guard<std::mutex> control(impl_->control_);
  impl_->StopListening();
}

bool ServiceEmulator::IsListening() const { return impl_->listening_.load(); }

std::string ServiceEmulator::SocketPath() const {
  std::lock_guard<std::mutex> control(impl_->control_);
  // Until a socket path is recorded, the configured one is reported.
  return impl_->path_.empty() ? impl_->ConfiguredPath() : impl_->path_;
}

int ServiceEmulator::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  return static_cast<int>(impl_->states_.size());
}

bool ServiceEmulator::WaitForConnections(int count, Milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mutex_);
  // Returns false if fewer connections have been accepted when the deadline passes.
  return impl_->cond_.wait_until(lock, SteadyDeadline(timeout),
                                 [&] { return static_cast<int>(impl_->states_.size()) >= count; });
}

bool ServiceEmulator::IsOpen(int connection) const {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  const int i = impl_->ResolveLocked(connection);
  return i >= 0 && impl_->states_[i].open;
}

bool ServiceEmulator::WaitForClosed(int connection, Milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mutex_);
  const int i = impl_->ResolveLocked(connection);
  if (i < 0)
    return false;
  // The selector is resolved once, so kNewestConnection stays bound to the connection that was
  // newest at the call, even if another is accepted during the wait.
  return impl_->cond_.wait_until(lock, SteadyDeadline(timeout), [&] { return !impl_->states_[i].open; });
}

bool ServiceEmulator::WaitForSession(int connection, Milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mutex_);
  return impl_->cond_.wait_until(lock, SteadyDeadline(timeout), [&] {
    // Resolved inside the predicate, so kNewestConnection follows a connection accepted during the
    // wait.
    const int i = impl_->ResolveLocked(connection);
    return i >= 0 && impl_->states_[i].events;
  });
}

uint32_t ServiceEmulator::SessionId(int connection) const {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  const int i = impl_->ResolveLocked(connection);
  // An unresolved selector also gives 0, the same as no session granted.
  return i < 0 ? 0 : impl_->states_[i].sessionId;
}

uint32_t ServiceEmulator::GrantedPolicy(int connection) const {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  const int i = impl_->ResolveLocked(connection);
  return i < 0 ? 0 : impl_->states_[i].granted;
}

std::vector<std::string> ServiceEmulator::Subscriptions(int connection) const {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  const int i = impl_->ResolveLocked(connection);
  return i < 0 ? std::vector<std::string>{} : impl_->states_[i].subscriptions;
}

uint64_t ServiceEmulator::MalformedCount() const { return impl_->malformed_.load(); }

std::vector<LoggedRequest> ServiceEmulator::Requests(const RequestMatch& match) const {
  std::vector<LoggedRequest> candidates;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    // Only the base fields are matched under the lock; the user predicate runs afterwards without
    // it.
    for (const auto& entry : impl_->log_)
      if (impl_->BaseMatchLocked(entry, match))
        candidates.push_back(entry);
  }
  if (match.predicate)
    std::erase_if(candidates, [&](const LoggedRequest& e) { return !match.predicate(e); });
  return candidates;
}

uint64_t ServiceEmulator::RequestLogMark() const {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  // Not reset by ClearRequestLog, so a mark taken before a clear still bounds later queries.
  return impl_->nextIndex_;
}

std::optional<LoggedRequest> ServiceEmulator::WaitForRequest(const RequestMatch& match, Milliseconds timeout) const {
  const auto deadline = SteadyDeadline(timeout);
  RequestMatch pending = match;
  std::unique_lock<std::mutex> lock(impl_->mutex_);
  for (;;) {
    std::vector<LoggedRequest> candidates;
    for (const auto& entry : impl_->log_)
      if (impl_->BaseMatchLocked(entry, pending))
        candidates.push_back(entry);
    // Example: from_index 0, entries 0 to 4 match nothing and nextIndex_ is 5, so from_index
    // becomes 5. A wake at nextIndex_ 6 rescans only entry 5. Entries logged while unlocked
    // already make the wait predicate true, so none is missed.
    pending.from_index = std::max(pending.from_index, impl_->nextIndex_);
    lock.unlock();
    for (auto& candidate : candidates)
      if (!match.predicate || match.predicate(candidate))
        return std::move(candidate);
    lock.lock();
    if (!impl_->cond_.wait_until(lock, deadline, [&] { return impl_->nextIndex_ > pending.from_index; }))
      return std::nullopt;
  }
}

std::optional<LoggedRequest> ServiceEmulator::WaitForRequest(Request::Type type, Milliseconds timeout) const {
  RequestMatch match;
  match.type = type;
  return WaitForRequest(match, timeout);
}

bool ServiceEmulator::WaitForRequestCount(const RequestMatch& match, std::size_t count, Milliseconds timeout) const {
  const auto deadline = SteadyDeadline(timeout);
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard<std::mutex> lock(impl_->mutex_);
      // The mark is taken before counting, so a request logged during the count ends the wait at
      // once and the count is taken again.
      seen = impl_->nextIndex_;
    }
    if (Requests(match).size() >= count)
      return true;
    std::unique_lock<std::mutex> lock(impl_->mutex_);
    if (!impl_->cond_.wait_until(lock, deadline, [&] { return impl_->nextIndex_ > seen; }))
      return false;
  }
}

void ServiceEmulator::ClearRequestLog() {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->log_.clear();
}

void ServiceEmulator::OverrideReply(Request::Type type, ReplyOverride reply) {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  // Appended after any existing overrides, so an earlier override of the same type and connection
  // takes precedence until its count runs out.
  impl_->overrides_.emplace_back(type, std::move(reply));
}

void ServiceEmulator::ClearReplyOverrides() {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->overrides_.clear();
}

void ServiceEmulator::SetGrantedPolicyMask(uint32_t mask) {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  // Applies to replies built after this; flags already granted keep their value.
  impl_->options_.granted_policy_mask = mask;
}

void ServiceEmulator::SetDevices(std::vector<::Tarq::Message::Device> devices,
                                 std::vector<::Tarq::Message::Device> aux) {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->options_.devices = std::move(devices);
  impl_->options_.devices_aux = std::move(aux);
}

void ServiceEmulator::SetSettings(const ::Tarq::Message::ConfigSettings& settings) {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->options_.settings = settings;
}

void ServiceEmulator::SetSaveAnnouncement(SaveAnnouncement announce) {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->options_.announce_saves = announce;
}

::Tarq::Message::ConfigSettings ServiceEmulator::Settings() const {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  return impl_->options_.settings;
}

bool ServiceEmulator::SendEnvelope(const Message& envelope, int connection) {
  std::string bytes;
  envelope.SerializePartialToString(&bytes);  // incomplete envelopes are sent as they are, on purpose
  Outgoing::Item item;
  item.chunks.push_back(std::move(bytes));
  return impl_->Write(connection, std::move(item));
}

bool ServiceEmulator::SendEvent(const Event& event, int connection) {
  Message envelope;
  envelope.set_type(Message::EVENT);
  *envelope.mutable_event() = event;
  return SendEnvelope(envelope, connection);
}

bool ServiceEmulator::SendFrame(const ::Tarq::Message::Frame& frame, int connection) {
  Event event;
  event.set_type(Event::FRAME);
  *event.mutable_frame() = frame;
  return SendEvent(event, connection);
}

bool ServiceEmulator::SendConfigChanged(const ::Tarq::Message::ConfigSettings& settings, int connection) {
  Event event;
  event.set_type(Event::CONFIG_CHANGED);
  *event.mutable_config_settings() = settings;
  return SendEvent(event, connection);
}

bool ServiceEmulator::SendPolicyChanged(int connection) {
  Event event;
  event.set_type(Event::POLICY_CHANGED);
  return SendEvent(event, connection);
}

bool ServiceEmulator::SendDevicesChanged(const std::vector<::Tarq::Message::Device>& devices,
                                         const std::vector<::Tarq::Message::Device>& aux, int connection) {
  Event event;
  event.set_type(Event::DEVICES_CHANGED);
  for (const auto& device : devices)
    *event.mutable_devices()->add_devices() = device;
  for (const auto& device : aux)
    *event.mutable_devices_aux()->add_devices() = device;
  return SendEvent(event, connection);
}

bool ServiceEmulator::SendFlatBuffers(const FlatBuffersMessage::BufferList& buffers, int connection) {
  return impl_->WriteBuffers(connection, buffers);
}

bool ServiceEmulator::SendImages(int64_t sequenceId, const std::vector<CameraImage>& images, int connection) {
  return SendFlatBuffers(MakeImageEvent(sequenceId, images), connection);
}

bool ServiceEmulator::SendTrackedQuad(const TrackedQuadUpdate& update, int connection) {
  return SendFlatBuffers(MakeTrackedQuadEvent(update), connection);
}

bool ServiceEmulator::SendBugReportState(bool active, float progress, float duration, int connection) {
  return SendFlatBuffers(MakeBugReportEvent(active, progress, duration), connection);
}

bool ServiceEmulator::SendMessageBytes(int channel, const std::string& payload, std::size_t chunk, int connection) {
  // Any other channel is refused without sending.
  if (channel < 0 || channel > 3)
    return false;
  Outgoing::Item item;
  item.channel = channel;
  item.chunks.push_back(payload);
  item.maxChunk = chunk;
  return impl_->Write(connection, std::move(item));
}

bool ServiceEmulator::SendRaw(const std::string& bytes, int connection) {
  Outgoing::Item item;
  item.raw = true;
  item.chunks.push_back(bytes);
  return impl_->Write(connection, std::move(item));
}

bool ServiceEmulator::CloseConnection(int connection) {
  const auto targets = impl_->Targets(connection);
  // The connection's state is marked closed only when its serving loop ends, so WaitForClosed is
  // the way to wait for that.
  for (const auto& c : targets)
    c->Shut();
  return !targets.empty();
}

void ServiceEmulator::StartStreaming(const StreamOptions& options) {
  std::lock_guard<std::mutex> control(impl_->control_);
  // The control mutex comes first in the lock order, ahead of the state mutex that Impl may take.
  impl_->StartStreaming(options);
}

void ServiceEmulator::StopStreaming() {
  std::lock_guard<std::mutex> control(impl_->control_);
  impl_->StopStreaming();
}

// Atomic reads that take no mutex.
bool ServiceEmulator::IsStreaming() const { return impl_->streaming_.load(); }
uint64_t ServiceEmulator::FramesStreamed() const { return impl_->framesStreamed_.load(); }

}  // namespace tarq_emulator
