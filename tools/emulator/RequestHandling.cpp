// A connection's reader: each request is logged, answered by the reply builder (or as an
// override says) and queued on the connection, at once or when its delay has passed.

#include "protocol/EnvelopeCodec.h"
#include "tools/emulator/ServiceEmulatorImpl.h"

namespace tarq_emulator {

using ::Tarq::Message::Message;
using ::Tarq::Message::Request;

// Reads one framed message at a time until the connection stops being open, a read fails or a
// request envelope cannot be parsed; the closing steps after the loop then mark the connection
// ended.
void ServiceEmulator::Impl::Serve(Connection* connection) {
  FrameReader reader(connection->fd_.get(), options_.frame_timeout, options_.max_message);
  while (connection->open_.load()) {
    int channel = 0;
    std::string message;
    // Waits at most kPollSlice, so an idle connection still rechecks open_ each slice and a
    // connection shut from elsewhere ends within one slice.
    const auto result = reader.ReadMessage(kPollSlice, channel, message);
    if (result == FrameReader::Result::kIdle)
      continue;
    if (result == FrameReader::Result::kMessage) {
      // The client sends nothing on the FlatBuffers channel; such messages are read and dropped.
      if (channel == kProtobufChannel && !HandleRequest(*connection, message)) {
        // Only a parse failure ends the connection; a parsed envelope that is not a request is
        // counted in HandleRequest and the loop goes on.
        malformed_.fetch_add(1);
        break;
      }
      continue;
    }
    // A clean close by the client is not counted; a timeout, an oversize message or a framing
    // fault is.
    if (result != FrameReader::Result::kClosed)
      malformed_.fetch_add(1);
    break;
  }
  connection->Shut();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // open and events are cleared together, so WaitForSession cannot report a session on a
    // connection that has ended.
    ConnectionState& state = states_[connection->index_];
    state.open = false;
    state.events = false;
  }
  // done_ is set after the state update, and the notify comes last, so WaitForClosed waiters see
  // open false when they wake.
  connection->done_.store(true);
  cond_.notify_all();
}

bool ServiceEmulator::Impl::HandleRequest(Connection& connection, const std::string& bytes) {
  Message envelope;
  if (!EnvelopeCodec::Parse(bytes.data(), bytes.size(), envelope))
    return false;  // a client that sends what cannot be parsed loses its connection
  if (envelope.type() != Message::REQUEST || !envelope.has_request()) {
    malformed_.fetch_add(1);
    return true;
  }
  const Request& request = envelope.request();
  std::optional<ReplyOverride> overrideReply;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    LoggedRequest entry;
    // Indices come from nextIndex_, which ClearRequestLog does not reset, so RequestLogMark values
    // stay comparable across clears.
    entry.index = nextIndex_++;
    entry.connection = connection.index_;
    entry.type = request.type();
    entry.has_request_id = request.has_request_id();
    entry.request_id = request.request_id();
    entry.has_session_id = request.has_session_id();
    entry.session_id = request.session_id();
    entry.request = request;
    entry.envelope_bytes = bytes;
    log_.push_back(std::move(entry));
    // The first override in insertion order that matches the type, has count left and selects this
    // connection wins; later matching ones are not consulted.
    for (auto it = overrides_.begin(); it != overrides_.end(); ++it) {
      ReplyOverride& candidate = it->second;
      if (it->first != request.type() || candidate.count == 0 ||
          !SelectsLocked(candidate.connection, connection.index_))
        continue;
      overrideReply = candidate;
      // The copy is taken before the decrement; a count of -1 is never decremented. With count 1,
      // this request gets the override, the count drops to 0 and the entry is erased, which is
      // safe only because the loop breaks at once.
      if (candidate.count > 0 && --candidate.count == 0)
        overrides_.erase(it);
      break;
    }
  }
  // Wakes WaitForRequest and WaitForRequestCount callers once the entry is in the log.
  cond_.notify_all();

  Message reply;
  SaveAnnouncement announce = SaveAnnouncement::kNone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    announce = options_.announce_saves;
    ConnectionState& state = states_[connection.index_];
    if (state.freshSessions && request.type() == Request::AUTHENTICATE) {
      // A new session from this moment on: the earlier one's id is refused.
      uint32_t id = options_.first_session_id + freshSessionsStarted_++;
      // Skips a zero id once: with first_session_id 0 and no sessions started, the first try gives
      // 0, so the counter advances again and grants 1.
      if (id == 0)
        id = options_.first_session_id + freshSessionsStarted_++;
      state.sessionId = id;
    }
    // Built under the state mutex because it reads options_ and this connection's state, which
    // setters and effects change concurrently.
    reply = DefaultReply(options_, connection.index_, state, request);
  }
  // The override's edit is user code: no lock held.
  Reply ready = FinishReply(request, overrideReply ? &*overrideReply : nullptr, reply);
  // A withheld reply is logged but never delivered, so its effect never runs and the service state
  // stays as it was.
  if (overrideReply && overrideReply->withhold)
    return true;
  // The announcement depends on the finished reply carrying an effect, so a SET_CONFIG that an
  // override turned into a failure announces nothing.
  if (announce != SaveAnnouncement::kNone && request.type() == Request::SET_CONFIG && ready.effect) {
    // A save taken: the service tells the connection that saved of the change it made.
    Message event;
    event.set_type(Message::EVENT);
    event.mutable_event()->set_type(::Tarq::Message::Event::CONFIG_CHANGED);
    *event.mutable_event()->mutable_config_settings() = request.set_config();
    event.SerializeToString(&ready.announcement);
    ready.announceFirst = announce == SaveAnnouncement::kBeforeReply;
  }
  // The connection may already be released; then the reply is dropped.
  auto self = connection.self_.lock();
  if (!self)
    return true;
  if (overrideReply && overrideReply->delay.count() > 0) {
    std::weak_ptr<Connection> weak = self;
    // The closure keeps only a weak pointer, so a connection destroyed before the due time is
    // skipped, and the scheduler thread sends it without holding up this reader.
    scheduler_.Post(Scheduler::Clock::now() + overrideReply->delay, [this, weak, ready = std::move(ready)]() mutable {
      if (auto c = weak.lock())
        Deliver(c, std::move(ready));
    });
    return true;
  }
  Deliver(self, std::move(ready));
  return true;
}

void ServiceEmulator::Impl::Deliver(const std::shared_ptr<Connection>& connection, Reply reply) {
  Outgoing out;
  Outgoing::Item item;
  item.chunks.push_back(std::move(reply.bytes));
  out.items.push_back(std::move(item));
  if (!reply.announcement.empty()) {
    Outgoing::Item event;
    event.chunks.push_back(std::move(reply.announcement));
    // kBeforeReply puts the event ahead of the reply in the same Outgoing batch; otherwise it
    // follows the reply.
    out.items.insert(reply.announceFirst ? out.items.begin() : out.items.end(), std::move(event));
  }
  // The effect is applied under the state mutex to this connection's state and the shared
  // settings, then waiters are woken.
  if (reply.effect)
    out.before = [this, index = connection->index_, effect = std::move(reply.effect)] {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        effect(states_[index], options_.settings);
      }
      cond_.notify_all();
    };
  // Marks the connection as holding a session, which is what WaitForSession waits for.
  if (reply.grantsSession)
    out.after = [this, index = connection->index_] {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        states_[index].events = true;
      }
      cond_.notify_all();
    };
  connection->Enqueue(std::move(out), false);
}

}  // namespace tarq_emulator
