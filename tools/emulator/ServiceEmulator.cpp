#include "tools/emulator/ServiceEmulator.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "injectory/SteadyDeadline.h"
#include "injectory/UniqueFd.h"
#include "protocol/EnvelopeCodec.h"
#include "protocol/Tarq.pb.h"
#include "tools/emulator/Framing.h"

namespace tarq_emulator {

namespace {

using ::Tarq::Message::Event;
using ::Tarq::Message::Message;
using ::Tarq::Message::Request;
using ::Tarq::Message::Response;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kImagePolicy = 0x2;
constexpr Milliseconds kPollSlice{50};
constexpr const char* kCircleResource = "Gestures:Circle";

// Runs closures at their due time on one thread; closures due at the same time run in the order
// they were posted. Lock order: its mutex is a leaf; closures run without it.
class Scheduler {
public:
  ~Scheduler() { Stop(); }

  void Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable())
      return;
    stopping_ = false;
    thread_ = std::thread([this] { Run(); });
  }

  // Pending closures are dropped.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      tasks_.clear();
    }
    cond_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
      thread_.join();
  }

  void Post(Clock::time_point due, std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_)
        return;
      tasks_.emplace(due, std::move(task));
    }
    cond_.notify_all();
  }

private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      if (tasks_.empty()) {
        cond_.wait(lock);
        continue;
      }
      const auto due = tasks_.begin()->first;
      if (Clock::now() < due) {
        cond_.wait_until(lock, due);
        continue;
      }
      auto task = std::move(tasks_.begin()->second);
      tasks_.erase(tasks_.begin());
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cond_;
  std::multimap<Clock::time_point, std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

// Messages queued for one connection, written by its sender thread in order; `before` runs just
// before the first is written, `after` once all of them went out, `done` learns the outcome.
struct Outgoing {
  struct Item {
    int channel = kProtobufChannel;
    std::vector<std::string> chunks;  // one data frame each (or cut into maxChunk bytes when one)
    std::size_t maxChunk = 0;
    bool raw = false;  // chunks[0] goes out exactly as it is
  };
  std::vector<Item> items;
  std::function<void()> before;
  std::function<void()> after;
  std::shared_ptr<std::promise<bool>> done;
};

// One accepted connection: its socket, reader and sender threads and send queue. The socket is
// closed when the last holder lets go, so a writer never touches a reused descriptor. A client
// that stops reading holds up only its own sender; the frame stream drops its frames for that
// client once kMaxQueuedFrames are waiting.
//
// Lock order: the emulator's state mutex may be held when queueMutex_ is taken, never the other
// way round; the writer's mutex is taken by the sender thread alone, with no other lock held.
struct Connection {
  static constexpr std::size_t kMaxQueuedFrames = 64;

  Connection(int index, int fd) : index_(index), fd_(fd), writer_(fd) {}
  ~Connection() {
    // Never joinable here: both threads are joined before the emulator lets a connection go.
    if (reader_.joinable())
      reader_.detach();
    if (sender_.joinable())
      sender_.detach();
  }

  // Ends the stream both ways; the reader and the sender wake up and leave, and whatever was
  // still queued fails.
  void Shut() {
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      open_.store(false);
    }
    queueCond_.notify_all();
    ::shutdown(fd_.get(), SHUT_RDWR);
  }

  // False when the connection is closed, or when `droppable` and the queue is full.
  bool Enqueue(Outgoing out, bool droppable) {
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      if (open_.load() && !(droppable && queue_.size() >= kMaxQueuedFrames)) {
        queue_.push_back(std::move(out));
        queueCond_.notify_all();
        return true;
      }
    }
    if (out.done)
      out.done->set_value(false);
    return false;
  }

  // Enqueues and waits for the outcome.
  bool Send(Outgoing out) {
    auto done = std::make_shared<std::promise<bool>>();
    auto result = done->get_future();
    out.done = done;
    Enqueue(std::move(out), false);
    return result.wait_for(kDefaultWait) == std::future_status::ready && result.get();
  }

  void SendLoop() {
    for (;;) {
      Outgoing out;
      {
        std::unique_lock<std::mutex> lock(queueMutex_);
        queueCond_.wait(lock, [this] { return !queue_.empty() || !open_.load(); });
        if (!open_.load()) {
          for (auto& pending : queue_)
            if (pending.done)
              pending.done->set_value(false);
          queue_.clear();
          return;
        }
        out = std::move(queue_.front());
        queue_.pop_front();
      }
      if (out.before)
        out.before();
      bool ok = true;
      for (const auto& item : out.items) {
        if (item.raw)
          ok = writer_.WriteRaw(item.chunks[0].data(), item.chunks[0].size());
        else if (item.chunks.size() == 1)
          ok = writer_.WriteMessage(item.channel, item.chunks[0].data(), item.chunks[0].size(), item.maxChunk);
        else
          ok = writer_.WriteMessage(item.channel, item.chunks.data(), item.chunks.size());
        if (!ok)
          break;
      }
      if (ok && out.after)
        out.after();
      if (out.done)
        out.done->set_value(ok);
      if (!ok)
        Shut();
    }
  }

  const int index_;
  UniqueFd fd_;
  FrameWriter writer_;
  std::thread reader_;
  std::thread sender_;
  std::atomic<bool> open_{true};
  std::atomic<bool> done_{false};  // the reader has left
  std::weak_ptr<Connection> self_;
  std::mutex queueMutex_;
  std::condition_variable queueCond_;
  std::deque<Outgoing> queue_;
};

// What the service remembers of a connection; kept after it ends so that tests can look.
struct ConnectionState {
  bool open = true;
  uint32_t sessionId = 0;
  bool events = false;  // the session's grant has been written: events may follow
  uint32_t granted = 0;
  uint32_t clientPid = 0;
  std::vector<std::string> subscriptions;
};

// A reply ready to go, and the change of service state it stands for once it is written.
struct Reply {
  std::string bytes;
  std::function<void()> effect;  // run under the state mutex before the write
  bool grantsSession = false;    // events may follow once it is written
};

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string DefaultSocketDirectory() {
  const char* dir = std::getenv("TARQ_SOCKET_DIR");
  if (dir != nullptr && dir[0] != '\0')
    return dir;
  return "/run/tarqd/";
}

class ServiceEmulator::Impl {
public:
  explicit Impl(EmulatorOptions options) : options_(std::move(options)) {
    if (!options_.devices)
      options_.devices = std::vector<::Tarq::Message::Device>{DefaultDevice()};
    if (options_.max_message == 0)
      options_.max_message = 1;
  }

  ~Impl() { Stop(); }

  // Lock order: control_ (start, stop, listening, streaming), then mutex_ (service state, log,
  // connections), then a connection's queueMutex_. scheduler_ and streamWait_ are leaves; a
  // connection's frame writer is used by its sender thread alone.
  std::mutex control_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cond_;

  EmulatorOptions options_;
  std::string path_;
  bool running_ = false;
  dev_t socketDev_ = 0;
  ino_t socketIno_ = 0;
  std::atomic<bool> listening_{false};
  UniqueFd listenFd_;
  std::thread acceptThread_;

  std::vector<ConnectionState> states_;            // by connection index
  std::vector<std::shared_ptr<Connection>> live_;  // connections whose reader may run
  std::deque<LoggedRequest> log_;
  uint64_t nextIndex_ = 0;
  std::vector<std::pair<Request::Type, ReplyOverride>> overrides_;
  std::atomic<uint64_t> malformed_{0};

  Scheduler scheduler_;

  std::mutex streamWait_;
  std::condition_variable streamCond_;
  bool streamStop_ = false;
  std::thread streamThread_;
  std::atomic<bool> streaming_{false};
  std::atomic<uint64_t> framesStreamed_{0};

  bool Start(std::string* error);
  void Stop();
  void StopListening();
  void StopStreaming();
  void StartStreaming(const StreamOptions& options);

  void AcceptLoop();
  void Reap(bool all);
  void Serve(Connection* connection);
  bool HandleRequest(Connection& connection, const std::string& bytes);
  Reply BuildReply(int index, const Request& request, const ReplyOverride* overrideReply, Message& reply);
  void Deliver(const std::shared_ptr<Connection>& connection, Reply reply);
  void StreamLoop(StreamOptions options);

  int ResolveLocked(int connection) const {
    const int count = static_cast<int>(states_.size());
    if (connection == kNewestConnection)
      return count - 1;
    return connection >= 0 && connection < count ? connection : -1;
  }

  // The open connections a send goes to.
  std::vector<std::shared_ptr<Connection>> Targets(int connection) const {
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

  // One message to each selected connection; true when every one of them took it whole.
  bool Write(int connection, Outgoing::Item item) {
    const auto targets = Targets(connection);
    bool ok = !targets.empty();
    for (const auto& c : targets) {
      Outgoing out;
      out.items.push_back(item);
      ok = c->Send(std::move(out)) && ok;
    }
    return ok;
  }

  bool WriteBuffers(int connection, const FlatBuffersMessage::BufferList& buffers) {
    Outgoing::Item item;
    item.channel = kFlatBuffersChannel;
    for (const auto& b : buffers)
      if (b && b->data && b->size > 0)
        item.chunks.emplace_back(reinterpret_cast<const char*>(b->data), b->size);
    return Write(connection, std::move(item));
  }

  // Whether a connection selector of a match or an override takes in connection `index`;
  // kNewestConnection is the connection accepted last at the moment of asking. Caller holds mutex_.
  bool SelectsLocked(int selector, int index) const {
    return selector == kAnyConnection || (selector == kNewestConnection ? ResolveLocked(selector) : selector) == index;
  }

  // Caller holds mutex_.
  bool BaseMatchLocked(const LoggedRequest& entry, const RequestMatch& match) const {
    return entry.index >= match.from_index && (!match.type || entry.type == *match.type) &&
           SelectsLocked(match.connection, entry.connection);
  }
};

bool ServiceEmulator::Impl::Start(std::string* error) {
  std::lock_guard<std::mutex> control(control_);
  auto fail = [&](const std::string& text) {
    if (error)
      *error = text;
    return false;
  };
  if (running_)
    return fail("the emulator is already running");
  std::string dir = options_.socket_dir.empty() ? DefaultSocketDirectory() : options_.socket_dir;
  if (dir.empty() || dir.back() != '/')
    dir += '/';
  const std::string path = dir + kSocketName;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    return fail("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode))
      return fail("not a socket, left alone: " + path);
    // Non-blocking, so that a live service with a full backlog cannot hold Start() up.
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe)
      return fail(std::string("socket: ") + std::strerror(errno));
    if (::connect(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      return fail("another service is listening on " + path);
    // Only a refused connection proves the owner is gone; a full backlog or a socket we may not
    // use belongs to a service that may well be alive, and is left alone.
    if (errno != ECONNREFUSED)
      return fail("cannot tell whether a service owns " + path + ": " + std::strerror(errno));
    ::unlink(path.c_str());  // stale socket of a service that is gone
  }

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd)
    return fail(std::string("socket: ") + std::strerror(errno));
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return fail("bind " + path + ": " + std::strerror(errno));
  if (::listen(fd.get(), 16) != 0) {
    const int e = errno;
    ::unlink(path.c_str());
    return fail(std::string("listen: ") + std::strerror(e));
  }
  struct stat mine {};
  ::stat(path.c_str(), &mine);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    states_.clear();
    live_.clear();
    log_.clear();
    nextIndex_ = 0;
  }
  malformed_.store(0);
  framesStreamed_.store(0);
  path_ = path;
  socketDev_ = mine.st_dev;
  socketIno_ = mine.st_ino;
  listenFd_ = std::move(fd);
  running_ = true;
  listening_.store(true);
  scheduler_.Start();
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void ServiceEmulator::Impl::StopListening() {
  listening_.store(false);
  if (acceptThread_.joinable())
    acceptThread_.join();
  if (listenFd_) {
    listenFd_.reset();
    // Only our own socket file is removed, never one a later service made at the same path.
    struct stat now {};
    if (::lstat(path_.c_str(), &now) == 0 && now.st_dev == socketDev_ && now.st_ino == socketIno_)
      ::unlink(path_.c_str());
  }
  cond_.notify_all();
}

void ServiceEmulator::Impl::Stop() {
  std::lock_guard<std::mutex> control(control_);
  StopStreaming();  // a stream may run without a socket
  if (!running_)
    return;
  StopListening();
  scheduler_.Stop();
  Reap(true);
  running_ = false;
  cond_.notify_all();
}

void ServiceEmulator::Impl::Reap(bool all) {
  std::vector<std::shared_ptr<Connection>> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = live_.begin(); it != live_.end();) {
      if (all)
        (*it)->Shut();
      if (all || (*it)->done_.load()) {
        finished.push_back(*it);
        it = live_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& c : finished) {
    if (c->reader_.joinable())
      c->reader_.join();
    if (c->sender_.joinable())
      c->sender_.join();
  }
}

void ServiceEmulator::Impl::AcceptLoop() {
  while (listening_.load()) {
    Reap(false);
    pollfd pfd{listenFd_.get(), POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(kPollSlice.count()));
    if (ready <= 0 || !listening_.load())
      continue;
    const int fd = ::accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    std::lock_guard<std::mutex> lock(mutex_);
    auto connection = std::make_shared<Connection>(static_cast<int>(states_.size()), fd);
    connection->self_ = connection;
    states_.emplace_back();
    live_.push_back(connection);
    connection->reader_ = std::thread([this, c = connection.get()] { Serve(c); });
    connection->sender_ = std::thread([c = connection.get()] { c->SendLoop(); });
    cond_.notify_all();
  }
}

void ServiceEmulator::Impl::Serve(Connection* connection) {
  FrameReader reader(connection->fd_.get(), options_.frame_timeout, options_.max_message);
  while (connection->open_.load()) {
    int channel = 0;
    std::string message;
    const auto result = reader.ReadMessage(kPollSlice, channel, message);
    if (result == FrameReader::Result::kIdle)
      continue;
    if (result == FrameReader::Result::kMessage) {
      // The client sends nothing on the FlatBuffers channel; such messages are read and dropped.
      if (channel == kProtobufChannel && !HandleRequest(*connection, message)) {
        malformed_.fetch_add(1);
        break;
      }
      continue;
    }
    if (result != FrameReader::Result::kClosed)
      malformed_.fetch_add(1);
    break;
  }
  connection->Shut();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ConnectionState& state = states_[connection->index_];
    state.open = false;
    state.events = false;
  }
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
    for (auto it = overrides_.begin(); it != overrides_.end(); ++it) {
      ReplyOverride& candidate = it->second;
      if (it->first != request.type() || candidate.count == 0 ||
          !SelectsLocked(candidate.connection, connection.index_))
        continue;
      overrideReply = candidate;
      if (candidate.count > 0 && --candidate.count == 0)
        overrides_.erase(it);
      break;
    }
  }
  cond_.notify_all();

  Message reply;
  Reply ready = BuildReply(connection.index_, request, overrideReply ? &*overrideReply : nullptr, reply);
  if (overrideReply && overrideReply->withhold)
    return true;
  auto self = connection.self_.lock();
  if (!self)
    return true;
  if (overrideReply && overrideReply->delay.count() > 0) {
    std::weak_ptr<Connection> weak = self;
    scheduler_.Post(Clock::now() + overrideReply->delay, [this, weak, ready = std::move(ready)]() mutable {
      if (auto c = weak.lock())
        Deliver(c, std::move(ready));
    });
    return true;
  }
  Deliver(self, std::move(ready));
  return true;
}

Reply ServiceEmulator::Impl::BuildReply(int index, const Request& request, const ReplyOverride* overrideReply,
                                        Message& reply) {
  reply.set_type(Message::RESPONSE);
  Response* response = reply.mutable_response();
  response->set_type(static_cast<Response::Type>(request.type() + 100));
  response->set_status(0);
  if (request.has_request_id())
    response->set_request_id(request.request_id());

  {
    std::lock_guard<std::mutex> lock(mutex_);
    const ConnectionState& state = states_[index];
    // Every request but the handshake must name the session this connection was granted.
    const bool inSession = state.sessionId != 0 && request.has_session_id() && request.session_id() == state.sessionId;
    if (request.type() != Request::AUTHENTICATE && !inSession) {
      response->set_status(1);
    } else {
      switch (request.type()) {
        case Request::AUTHENTICATE: {
          uint32_t id = options_.first_session_id + static_cast<uint32_t>(index);
          if (id == 0)
            id = 1;
          auto* auth = response->mutable_authenticate();
          auth->set_session_id(id);
          auth->set_protocol_version(options_.protocol_version);
          auth->set_version(options_.version);
          break;
        }
        case Request::SET_CONFIG: {
          auto* stored = response->mutable_set_config();
          for (const auto& setting : request.set_config().settings())
            stored->add_keys(setting.key());
          break;
        }
        case Request::GET_CONFIG: {
          auto* out = response->mutable_get_config();
          const auto& keys = request.get_config().keys();
          for (const auto& setting : options_.settings.settings())
            if (keys.empty() || std::find(keys.begin(), keys.end(), setting.key()) != keys.end())
              *out->add_settings() = setting;
          break;
        }
        case Request::SUBSCRIBE:
          *response->mutable_subscribe()->mutable_resources() = request.subscribe().resources();
          response->mutable_subscribe()->set_enable(request.subscribe().enable());
          break;
        case Request::SET_POLICY:
          response->set_policy_flags(request.policy_flags() & options_.granted_policy_mask);
          break;
        case Request::GET_DEVICES:
          for (const auto& device : *options_.devices)
            *response->mutable_devices()->add_devices() = device;
          for (const auto& device : options_.devices_aux)
            *response->mutable_devices_aux()->add_devices() = device;
          if (options_.devices->empty() && options_.devices_aux.empty())
            response->mutable_devices();  // an empty list, present
          break;
        case Request::BUG_REPORT: {
          auto* stateOut = response->mutable_bug_report();
          stateOut->set_active(request.bug_report().active());
          stateOut->set_progress(0.0f);
          stateOut->set_duration(0.0f);
          break;
        }
        default:  // PING and GET_VIEW_FRUSTUM: the status says it all
          break;
      }
    }
  }

  if (overrideReply) {
    if (overrideReply->status)
      response->set_status(*overrideReply->status);
    if (overrideReply->request_id)
      response->set_request_id(*overrideReply->request_id);
    if (overrideReply->omit_request_id)
      response->clear_request_id();
    if (overrideReply->omit_payload) {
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
      if (overrideReply->session_id)
        response->mutable_authenticate()->set_session_id(*overrideReply->session_id);
      if (overrideReply->omit_session_id)
        response->mutable_authenticate()->clear_session_id();
      if (overrideReply->omit_protocol_version)
        response->mutable_authenticate()->clear_protocol_version();
    }
    if (overrideReply->edit)
      overrideReply->edit(request, reply);  // user code: no lock held
  }

  Reply out;
  if (overrideReply && overrideReply->raw_reply)
    out.bytes = *overrideReply->raw_reply;
  else
    reply.SerializePartialToString(&out.bytes);  // edits may have left required fields out on purpose

  // What the reply changes once it goes out: service state changes only with a success reply
  // that the client can match to this request.
  const Response& r = reply.response();
  if ((overrideReply && overrideReply->raw_reply) || reply.type() != Message::RESPONSE || !reply.has_response() ||
      !r.has_status() || r.status() != 0 || r.has_request_id() != request.has_request_id() ||
      r.request_id() != request.request_id())
    return out;
  switch (request.type()) {
    case Request::AUTHENTICATE:
      if (r.authenticate().has_session_id() && r.authenticate().session_id() != 0 &&
          r.authenticate().has_protocol_version()) {
        const uint32_t id = r.authenticate().session_id();
        const uint32_t pid = request.authenticate().pid();
        out.effect = [this, index, id, pid] {
          states_[index].sessionId = id;
          states_[index].clientPid = pid;
        };
        out.grantsSession = true;
      }
      break;
    case Request::SET_POLICY:
      if (r.has_policy_flags()) {
        const uint32_t granted = r.policy_flags();
        out.effect = [this, index, granted] { states_[index].granted = granted; };
      }
      break;
    case Request::SUBSCRIBE: {
      std::vector<std::string> names(request.subscribe().resources().begin(), request.subscribe().resources().end());
      const bool enable = request.subscribe().enable();
      out.effect = [this, index, names = std::move(names), enable] {
        auto& subs = states_[index].subscriptions;
        for (const auto& name : names) {
          const bool held = Contains(subs, name);
          if (enable && !held)
            subs.push_back(name);
          if (!enable && held)
            subs.erase(std::find(subs.begin(), subs.end(), name));
        }
      };
      break;
    }
    case Request::SET_CONFIG: {
      auto settings = request.set_config();
      out.effect = [this, settings = std::move(settings)] {
        for (const auto& setting : settings.settings()) {
          auto* all = options_.settings.mutable_settings();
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
  return out;
}

void ServiceEmulator::Impl::Deliver(const std::shared_ptr<Connection>& connection, Reply reply) {
  Outgoing out;
  Outgoing::Item item;
  item.chunks.push_back(std::move(reply.bytes));
  out.items.push_back(std::move(item));
  if (reply.effect)
    out.before = [this, effect = std::move(reply.effect)] {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        effect();
      }
      cond_.notify_all();
    };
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

void ServiceEmulator::Impl::StopStreaming() {
  {
    std::lock_guard<std::mutex> lock(streamWait_);
    streamStop_ = true;
  }
  streamCond_.notify_all();
  if (streamThread_.joinable())
    streamThread_.join();
  streaming_.store(false);
}

void ServiceEmulator::Impl::StartStreaming(const StreamOptions& options) {
  StopStreaming();
  {
    std::lock_guard<std::mutex> lock(streamWait_);
    streamStop_ = false;
  }
  streaming_.store(true);
  streamThread_ = std::thread([this, options] { StreamLoop(options); });
}

void ServiceEmulator::Impl::StreamLoop(StreamOptions options) {
  const double fps = options.fps > 0 ? std::min(options.fps, 10000.0) : 120.0;
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
  SyntheticScene scene(options.scene);
  ::Tarq::Message::Frame frame;
  auto next = Clock::now();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(streamWait_);
      if (streamCond_.wait_until(lock, next, [this] { return streamStop_; }))
        return;
    }
    const int64_t timestampUs = std::chrono::duration_cast<std::chrono::microseconds>(next.time_since_epoch()).count();
    scene.NextFrame(timestampUs, frame);

    struct Target {
      std::shared_ptr<Connection> connection;
      uint32_t pid;
      uint32_t granted;
      bool circles;
    };
    std::vector<Target> targets;
    std::vector<::Tarq::Message::Device> devices;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& c : live_) {
        const ConnectionState& state = states_[c->index_];
        if (c->open_.load() && state.events)
          targets.push_back({c, state.clientPid, state.granted, Contains(state.subscriptions, kCircleResource)});
      }
      if (options.include_devices)
        devices = *options_.devices;
    }
    std::optional<Outgoing::Item> images;
    for (const Target& target : targets) {
      Outgoing out;
      if (options.images && (target.granted & kImagePolicy) != 0) {
        if (!images) {
          images.emplace();
          images->channel = kFlatBuffersChannel;
          for (const auto& b : MakeImageEvent(scene.LastSequenceId(), scene.Images()))
            images->chunks.emplace_back(reinterpret_cast<const char*>(b->data), b->size);
        }
        out.items.push_back(*images);  // images first, so that they are there when their frame is
      }
      Message envelope;
      envelope.set_type(Message::EVENT);
      Event* event = envelope.mutable_event();
      event->set_type(Event::FRAME);
      event->set_frontmost_pid(options.frontmost_pid ? *options.frontmost_pid : target.pid);
      if (options.pause_background)
        event->set_pause_background(true);
      ::Tarq::Message::Frame* copy = event->mutable_frame();
      *copy = frame;
      if (!target.circles)
        copy->clear_gestures();  // gestures go only to clients that asked for them
      for (const auto& device : devices)
        *copy->add_devices() = device;
      Outgoing::Item item;
      item.chunks.push_back(envelope.SerializeAsString());
      out.items.push_back(std::move(item));
      out.after = [this] { framesStreamed_.fetch_add(1); };
      target.connection->Enqueue(std::move(out), true);
    }
    next += period;
    // A stream that fell behind starts again from now instead of sending a burst.
    if (Clock::now() > next + period)
      next = Clock::now();
  }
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
  if (!impl_->path_.empty())
    return impl_->path_;
  std::string dir = impl_->options_.socket_dir.empty() ? DefaultSocketDirectory() : impl_->options_.socket_dir;
  if (dir.empty() || dir.back() != '/')
    dir += '/';
  return dir + kSocketName;
}

int ServiceEmulator::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  return static_cast<int>(impl_->states_.size());
}

bool ServiceEmulator::WaitForConnections(int count, Milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mutex_);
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
  return impl_->cond_.wait_until(lock, SteadyDeadline(timeout), [&] { return !impl_->states_[i].open; });
}

bool ServiceEmulator::WaitForSession(int connection, Milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mutex_);
  return impl_->cond_.wait_until(lock, SteadyDeadline(timeout), [&] {
    const int i = impl_->ResolveLocked(connection);
    return i >= 0 && impl_->states_[i].events;
  });
}

uint32_t ServiceEmulator::SessionId(int connection) const {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  const int i = impl_->ResolveLocked(connection);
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
  impl_->overrides_.emplace_back(type, std::move(reply));
}

void ServiceEmulator::ClearReplyOverrides() {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->overrides_.clear();
}

void ServiceEmulator::SetGrantedPolicyMask(uint32_t mask) {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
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
  for (const auto& c : targets)
    c->Shut();
  return !targets.empty();
}

void ServiceEmulator::StartStreaming(const StreamOptions& options) {
  std::lock_guard<std::mutex> control(impl_->control_);
  impl_->StartStreaming(options);
}

void ServiceEmulator::StopStreaming() {
  std::lock_guard<std::mutex> control(impl_->control_);
  impl_->StopStreaming();
}

bool ServiceEmulator::IsStreaming() const { return impl_->streaming_.load(); }
uint64_t ServiceEmulator::FramesStreamed() const { return impl_->framesStreamed_.load(); }

}  // namespace tarq_emulator
