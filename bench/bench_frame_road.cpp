// The frame road end to end: frame events of a realistic two-hand scene written by a sender process
// into a real Unix socket at 60, 120 and 1000 frames per second and as fast as the socket takes
// them, received through the whole library (a Controller whose listener's onFrame records each
// frame) and, as the baseline in the same binary, by one thread that reads the same framing with
// blocking recv, parses the same envelope and calls a handler directly.
//
// The sender is a child process (forked before the library starts any thread) that serves the
// session's handshake and requests and writes the frames, so its CPU time, context switches and
// allocations stay out of this process's figures. It stamps each frame's timestamp with the
// steady clock just before serialising and writing it.
//
// Counters per run (each benchmark is one run; use --benchmark_repetitions and the medians):
//   median_us, p99_us    send -> onFrame (or handler) delay of the delivered frames
//   cpu_us_per_frame     this process's CPU time over the run / frames delivered
//   vcsw_per_frame       voluntary context switches of this process (every thread) / delivered
//   ivcsw_per_frame      involuntary context switches / delivered
//   allocs_per_frame     operator new calls in this process / delivered (and kB_per_frame)
//   delivered_per_s      distinct frames delivered per second of the run
//   sent, delivered      frames written, distinct frames delivered
//   gaps                 (history runs) frame ids sent but never seen, neither as the newest frame
//                        nor in the history a listener reads back at every onFrame
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "api/Tarq.h"
#include "injectory/UniqueFd.h"
#include "protocol/EnvelopeCodec.h"
#include "protocol/Tarq.pb.h"
#include "tools/emulator/Framing.h"
#include "tools/emulator/ServiceEmulator.h"
#include "tools/emulator/SyntheticScene.h"

// ---- allocations of this process ----

namespace {
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_allocatedBytes{0};

void* Allocate(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  g_allocatedBytes.fetch_add(size, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t align) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  g_allocatedBytes.fetch_add(size, std::memory_order_relaxed);
  void* p = nullptr;
  const std::size_t alignment = std::max(static_cast<std::size_t>(align), sizeof(void*));
  if (::posix_memalign(&p, alignment, size ? size : 1) == 0)
    return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;
using Tarq::Message::Event;
using Tarq::Message::Message;
using Tarq::Message::Request;
using Tarq::Message::Response;

int64_t NowNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// ---- the sender process ----

// Parent -> child: stream for `durationMs` at `rate` frames per second (0: as fast as the socket
// takes them) to the connection accepted last. Child -> parent: what was sent.
struct StreamCommand {
  int32_t rate = 0;
  int32_t durationMs = 0;
};
struct StreamResult {
  int64_t firstId = 0;
  int64_t lastId = 0;
  int64_t sent = 0;
  int64_t frameBytes = 0;
};

bool WriteAll(int fd, const void* data, std::size_t length) {
  const auto* p = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = ::write(fd, p, length);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, std::size_t length) {
  auto* p = static_cast<char*>(data);
  while (length > 0) {
    const ssize_t n = ::read(fd, p, length);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// The service end, single-threaded: answers every request of every connection the way the
// service does (session granted, policy echoed, one device listed) and streams frames on command.
class SenderService {
public:
  SenderService(int listenFd, int controlFd) : listen_(listenFd), control_(controlFd) {
    // A few dozen distinct frames of a scene with two hands, five fingers of four bones each and
    // an arm per hand; gestures go only to clients that asked for them, and none does here.
    tarq_emulator::SceneOptions options;
    options.hands = 2;
    tarq_emulator::SyntheticScene scene(options);
    for (int i = 0; i < kFrames; ++i) {
      Message& envelope = envelopes_[i];
      envelope.set_type(Message::EVENT);
      Event* event = envelope.mutable_event();
      event->set_type(Event::FRAME);
      scene.NextFrame(1000000 + int64_t{i} * 8333, *event->mutable_frame());
      event->mutable_frame()->clear_gestures();
    }
  }

  void Run() {
    for (;;) {
      std::vector<pollfd> fds = {{listen_, POLLIN, 0}, {control_, POLLIN, 0}};
      for (const auto& c : connections_)
        fds.push_back({c->fd.get(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
        return;
      if (fds[0].revents & POLLIN)
        AcceptAll();
      ServeReadable(fds, 2);
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        StreamCommand command;
        if (!ReadAll(control_, &command, sizeof command))
          return;
        const StreamResult result = Stream(command);
        if (!WriteAll(control_, &result, sizeof result))
          return;
      }
    }
  }

private:
  static constexpr int kFrames = 64;

  struct Connection {
    explicit Connection(int descriptor)
        : fd(descriptor), writer(descriptor), reader(descriptor, std::chrono::milliseconds(5000), 64u << 20) {}
    UniqueFd fd;
    tarq_emulator::FrameWriter writer;
    tarq_emulator::FrameReader reader;
    uint32_t session = 0;
  };

  void AcceptAll() {
    for (;;) {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0)
        return;
      // Blocking writes: a full socket holds the sender up as it would the service.
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      connections_.push_back(std::make_unique<Connection>(fd));
    }
  }

  // Serves the connections whose poll entries (from `first` on) are readable; drops closed ones.
  void ServeReadable(const std::vector<pollfd>& fds, std::size_t first) {
    std::vector<int> closed;
    for (std::size_t i = first; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      Connection* c = connections_[i - first].get();
      if (!Serve(*c))
        closed.push_back(c->fd.get());
    }
    connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                      [&](const auto& c) {
                                        return std::find(closed.begin(), closed.end(), c->fd.get()) != closed.end();
                                      }),
                       connections_.end());
  }

  // Reads one message and answers it; false when the connection has ended.
  bool Serve(Connection& c) {
    int channel = 0;
    std::string bytes;
    const auto result = c.reader.ReadMessage(std::chrono::milliseconds(5), channel, bytes);
    if (result == tarq_emulator::FrameReader::Result::kIdle)
      return true;
    if (result != tarq_emulator::FrameReader::Result::kMessage)
      return false;
    Message request;
    if (channel != tarq_emulator::kProtobufChannel || !request.ParseFromString(bytes) ||
        request.type() != Message::REQUEST)
      return true;
    const Request& body = request.request();
    Message reply;
    reply.set_type(Message::RESPONSE);
    Response* response = reply.mutable_response();
    response->set_type(static_cast<Response::Type>(body.type() + 100));
    response->set_status(0);
    response->set_request_id(body.request_id());
    switch (body.type()) {
      case Request::AUTHENTICATE:
        c.session = ++sessions_;
        response->mutable_authenticate()->set_session_id(c.session);
        response->mutable_authenticate()->set_protocol_version("1.4.1+29154");
        response->mutable_authenticate()->set_version("2.2.6+29154");
        break;
      case Request::SET_CONFIG:
        response->mutable_set_config();
        break;
      case Request::GET_CONFIG:
        response->mutable_get_config();
        break;
      case Request::SUBSCRIBE:
        *response->mutable_subscribe()->mutable_resources() = body.subscribe().resources();
        response->mutable_subscribe()->set_enable(body.subscribe().enable());
        break;
      case Request::SET_POLICY:
        response->set_policy_flags(body.policy_flags());
        break;
      case Request::GET_DEVICES:
        *response->mutable_devices()->add_devices() = tarq_emulator::DefaultDevice();
        break;
      case Request::BUG_REPORT:
        response->mutable_bug_report()->set_active(body.bug_report().active());
        response->mutable_bug_report()->set_progress(0.0f);
        response->mutable_bug_report()->set_duration(0.0f);
        break;
      default:
        break;
    }
    const std::string out = reply.SerializeAsString();
    return c.writer.WriteMessage(tarq_emulator::kProtobufChannel, out.data(), out.size());
  }

  // Serves requests that are already there, without waiting.
  void ServePending() {
    std::vector<pollfd> fds;
    for (const auto& c : connections_)
      fds.push_back({c->fd.get(), POLLIN, 0});
    if (!fds.empty() && ::poll(fds.data(), fds.size(), 0) > 0)
      ServeReadable(fds, 0);
  }

  // Serves requests until `due` (steady nanoseconds).
  void ServeUntil(int64_t due) {
    for (;;) {
      const int64_t left = due - NowNs();
      if (left <= 0)
        return;
      std::vector<pollfd> fds;
      for (const auto& c : connections_)
        fds.push_back({c->fd.get(), POLLIN, 0});
      const timespec wait{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
      if (::ppoll(fds.data(), fds.size(), &wait, nullptr) > 0)
        ServeReadable(fds, 0);
    }
  }

  static bool SendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  StreamResult Stream(const StreamCommand& command) {
    AcceptAll();
    ServePending();
    StreamResult result;
    if (connections_.empty())
      return result;
    const int fd = connections_.back()->fd.get();
    result.firstId = nextId_;
    const int64_t start = NowNs();
    const int64_t end = start + int64_t{command.durationMs} * 1000000;
    const int64_t period = command.rate > 0 ? 1000000000 / command.rate : 0;
    for (int64_t i = 0;; ++i) {
      if (period > 0) {
        const int64_t due = start + i * period;
        if (due >= end)
          break;
        ServeUntil(due);
      } else {
        if (NowNs() >= end)
          break;
        if ((i & 31) == 0)
          ServePending();
      }
      // The connection may have gone while requests were served.
      if (connections_.empty() || connections_.back()->fd.get() != fd)
        break;
      Message& envelope = envelopes_[i % kFrames];
      Tarq::Message::Frame* frame = envelope.mutable_event()->mutable_frame();
      frame->set_id(nextId_);
      frame->set_timestamp(NowNs());
      envelope.SerializeToString(&bytes_);
      // The data frame and the end frame in one write, as a service that writes each frame event
      // whole does.
      const auto data =
          tarq_emulator::EncodeHeader(tarq_emulator::kProtobufChannel, false, static_cast<uint32_t>(bytes_.size()));
      const auto end = tarq_emulator::EncodeHeader(tarq_emulator::kProtobufChannel, true, 0);
      framed_.assign(data.begin(), data.end());
      framed_.append(bytes_);
      framed_.append(end.begin(), end.end());
      if (!SendAll(fd, framed_))
        break;
      result.lastId = nextId_++;
      ++result.sent;
      result.frameBytes = static_cast<int64_t>(bytes_.size());
    }
    return result;
  }

  const int listen_;
  const int control_;
  std::vector<std::unique_ptr<Connection>> connections_;
  uint32_t sessions_ = 0;
  int64_t nextId_ = 1;
  Message envelopes_[kFrames];
  std::string bytes_;
  std::string framed_;
};

// The sender process, made on first use (before any Controller exists) and ended with this one.
class Sender {
public:
  static Sender& Get() {
    static Sender sender;
    return sender;
  }

  const std::string& SocketPath() const { return path_; }
  bool Ok() const { return pid_ > 0; }

  StreamResult Stream(int rate, int durationMs) {
    StreamResult result;
    const StreamCommand command{rate, durationMs};
    if (!WriteAll(control_.get(), &command, sizeof command) || !ReadAll(control_.get(), &result, sizeof result))
      return {};
    return result;
  }

private:
  Sender() {
    char pattern[] = "/tmp/tqrXXXXXX";
    dir_ = ::mkdtemp(pattern) ? pattern : "";
    if (dir_.empty())
      return;
    ::setenv("TARQ_SOCKET_DIR", dir_.c_str(), 1);
    path_ = dir_ + "/" + tarq_emulator::kSocketName;
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 16) != 0)
      return;
    int control[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0)
      return;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(control[0]);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      {
        SenderService service(listener.get(), control[1]);
        service.Run();
      }
      ::_exit(0);
    }
    ::close(control[1]);
    control_.reset(control[0]);
    pid_ = pid;
  }
  ~Sender() {
    control_.reset();
    if (pid_ > 0)
      ::waitpid(pid_, nullptr, 0);
    std::error_code ignored;
    if (!dir_.empty())
      std::filesystem::remove_all(dir_, ignored);
  }

  std::string dir_;
  std::string path_;
  UniqueFd control_;
  pid_t pid_ = -1;
};

// ---- what the receiving side records ----

// Written by one delivering thread; read by the benchmark thread once the last frame is in (or the
// wait for it has given up, after which the figures are rough anyway).
class Recorder {
public:
  static constexpr std::size_t kIds = std::size_t{1} << 22;

  Recorder() {
    latencies_.reserve(kIds / 4);
    seen_.assign(kIds, 0);
  }

  // Frames from `firstId` on are counted; `lastId` ends the wait.
  void Begin(int64_t firstId) {
    latencies_.clear();
    std::fill(seen_.begin(), seen_.end(), 0);
    first_ = firstId;
    newest_.store(0);
    delivered_.store(0, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(mutex_);
    target_.store(INT64_MAX);
    reached_ = false;
  }

  // The newest frame delivered: its latency is recorded when it is new.
  void Newest(int64_t id, int64_t sentNs, int64_t nowNs) {
    if (id <= newest_.load())
      return;
    newest_.store(id);
    if (latencies_.size() < latencies_.capacity())
      latencies_.push_back(nowNs - sentNs);
    delivered_.fetch_add(1, std::memory_order_relaxed);
    Seen(id);
    if (id >= target_.load()) {
      std::lock_guard<std::mutex> lock(mutex_);
      reached_ = true;
      reachedCond_.notify_one();
    }
  }
  // A frame found in the history.
  void Seen(int64_t id) {
    const int64_t at = id - first_;
    if (at >= 0 && at < static_cast<int64_t>(kIds))
      seen_[static_cast<std::size_t>(at)] = 1;
  }
  int64_t NewestId() const { return newest_.load(); }

  bool WaitFor(int64_t lastId, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Either the delivery sees the new target and notifies, or this sees the delivered frame.
    target_.store(lastId);
    if (lastId <= newest_.load())
      return true;
    return reachedCond_.wait_for(lock, timeout, [&] { return reached_; });
  }

  int64_t Delivered() const { return delivered_.load(std::memory_order_relaxed); }
  int64_t Gaps(int64_t count) const {
    return count - std::count(seen_.begin(), seen_.begin() + std::min<int64_t>(count, kIds), 1);
  }
  std::vector<int64_t> Latencies() const { return latencies_; }

private:
  std::vector<int64_t> latencies_;
  std::vector<char> seen_;
  int64_t first_ = 0;
  std::atomic<int64_t> newest_{0};
  std::atomic<int64_t> delivered_{0};
  std::atomic<int64_t> target_{INT64_MAX};
  std::mutex mutex_;
  std::condition_variable reachedCond_;
  bool reached_ = false;
};

class RoadListener : public Tarq::Listener {
public:
  RoadListener(Recorder& recorder, bool readHistory) : recorder_(recorder), readHistory_(readHistory) {}

  void onConnect(const Tarq::Controller&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = true;
    cond_.notify_all();
  }
  void onFrame(const Tarq::Controller& controller) override {
    const int64_t now = NowNs();
    const Tarq::Frame frame = controller.frame(0);
    const int64_t previous = recorder_.NewestId();
    if (readHistory_) {
      for (int i = 1; i < 60; ++i) {
        const Tarq::Frame older = controller.frame(i);
        if (!older.isValid() || older.id() <= previous)
          break;
        recorder_.Seen(older.id());
      }
    }
    recorder_.Newest(frame.id(), frame.timestamp(), now);
  }
  bool WaitConnected() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::seconds(20), [&] { return connected_; });
  }

private:
  Recorder& recorder_;
  const bool readHistory_;
  std::mutex mutex_;
  std::condition_variable cond_;
  bool connected_ = false;
};

// The baseline: one thread, blocking recv of the framing, the checking parse of each envelope into
// a new shared envelope (as a consumer that keeps it needs), a direct call.
class OneThreadReader {
public:
  OneThreadReader(const std::string& path, Recorder& recorder) : recorder_(recorder) {
    fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    connected_ = ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (connected_)
      thread_ = std::thread([this] { Loop(); });
  }
  ~OneThreadReader() {
    ::shutdown(fd_.get(), SHUT_RDWR);
    if (thread_.joinable())
      thread_.join();
  }
  bool Connected() const { return connected_; }

private:
  bool ReadExactly(void* into, std::size_t length) {
    auto* p = static_cast<char*>(into);
    while (length > 0) {
      const ssize_t n = ::recv(fd_.get(), p, length, 0);
      if (n <= 0)
        return false;
      p += n;
      length -= static_cast<std::size_t>(n);
    }
    return true;
  }
  void Deliver(const std::shared_ptr<Message>& envelope) {
    if (envelope->type() == Message::EVENT && envelope->event().type() == Event::FRAME)
      recorder_.Newest(envelope->event().frame().id(), envelope->event().frame().timestamp(), NowNs());
  }
  void Loop() {
    std::string message;
    unsigned char header[8];
    while (ReadExactly(header, sizeof header)) {
      const uint32_t n =
          (uint32_t(header[4]) << 24) | (uint32_t(header[5]) << 16) | (uint32_t(header[6]) << 8) | header[7];
      const std::size_t at = message.size();
      message.resize(at + n);
      if (n != 0 && !ReadExactly(message.data() + at, n))
        return;
      if (!(header[2] & 1))
        continue;
      if (((header[2] >> 1) & 3) == 0) {
        auto envelope = std::make_shared<Message>();
        if (EnvelopeCodec::Parse(message.data(), message.size(), *envelope))
          Deliver(envelope);
      }
      message.clear();
    }
  }

  Recorder& recorder_;
  UniqueFd fd_;
  bool connected_ = false;
  std::thread thread_;
};

// ---- measuring a run ----

struct Usage {
  int64_t cpuNs = 0;
  int64_t voluntary = 0;
  int64_t involuntary = 0;
  uint64_t allocations = 0;
  uint64_t bytes = 0;
  int64_t wallNs = 0;

  static Usage Now() {
    Usage u;
    timespec cpu{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    u.cpuNs = static_cast<int64_t>(cpu.tv_sec) * 1000000000 + cpu.tv_nsec;
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);  // every thread of the process, ended ones included
    u.voluntary = r.ru_nvcsw;
    u.involuntary = r.ru_nivcsw;
    u.allocations = g_allocations.load(std::memory_order_relaxed);
    u.bytes = g_allocatedBytes.load(std::memory_order_relaxed);
    u.wallNs = NowNs();
    return u;
  }
};

double Percentile(std::vector<int64_t> values, double p) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  return static_cast<double>(values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))]);
}

constexpr auto kDrainWait = std::chrono::milliseconds(3000);

// One measured run: the sender streams; the figures cover the stream and the wait for its last
// frame.
void MeasureRun(benchmark::State& state, Recorder& recorder, int rate, int durationMs, bool countGaps) {
  Sender& sender = Sender::Get();
  // Warm-up, not measured: the first frames start the delivery (and a request or two).
  const StreamResult warm = sender.Stream(1000, 50);
  if (warm.sent == 0 || !recorder.WaitFor(warm.lastId, kDrainWait)) {
    state.SkipWithError("no frame arrived");
    return;
  }
  recorder.Begin(warm.lastId + 1);
  const Usage before = Usage::Now();
  const StreamResult result = sender.Stream(rate, durationMs);
  const bool complete = recorder.WaitFor(result.lastId, kDrainWait);
  const Usage after = Usage::Now();
  const auto delivered = static_cast<double>(std::max<int64_t>(recorder.Delivered(), 1));
  const std::vector<int64_t> latencies = recorder.Latencies();
  state.counters["median_us"] = Percentile(latencies, 0.5) / 1000.0;
  state.counters["p99_us"] = Percentile(latencies, 0.99) / 1000.0;
  state.counters["cpu_us_per_frame"] = static_cast<double>(after.cpuNs - before.cpuNs) / 1000.0 / delivered;
  state.counters["vcsw_per_frame"] = static_cast<double>(after.voluntary - before.voluntary) / delivered;
  state.counters["ivcsw_per_frame"] = static_cast<double>(after.involuntary - before.involuntary) / delivered;
  state.counters["allocs_per_frame"] = static_cast<double>(after.allocations - before.allocations) / delivered;
  state.counters["kB_per_frame"] = static_cast<double>(after.bytes - before.bytes) / 1024.0 / delivered;
  state.counters["sent"] = static_cast<double>(result.sent);
  state.counters["delivered"] = static_cast<double>(recorder.Delivered());
  state.counters["delivered_per_s"] = delivered * 1e9 / static_cast<double>(after.wallNs - before.wallNs);
  state.counters["sent_per_s"] = static_cast<double>(result.sent) * 1e3 / durationMs;
  state.counters["frame_bytes"] = static_cast<double>(result.frameBytes);
  if (countGaps)
    state.counters["gaps"] = static_cast<double>(recorder.Gaps(result.sent));
  if (!complete)
    state.counters["last_frame_lost"] = 1;
}

int DurationFor(int rate) { return rate > 0 && rate < 1000 ? 2000 : 1000; }

void LibraryRun(benchmark::State& state, int rate, bool readHistory) {
  if (!Sender::Get().Ok()) {
    state.SkipWithError("no sender process");
    return;
  }
  for (auto _ : state) {
    auto recorder = std::make_unique<Recorder>();
    RoadListener listener(*recorder, readHistory);
    Tarq::Controller controller(listener);
    if (!listener.WaitConnected()) {
      state.SkipWithError("no connection");
      break;
    }
    MeasureRun(state, *recorder, rate, DurationFor(rate), readHistory);
    controller.removeListener(listener);
  }
}

void OneThreadRun(benchmark::State& state, int rate) {
  if (!Sender::Get().Ok()) {
    state.SkipWithError("no sender process");
    return;
  }
  for (auto _ : state) {
    auto recorder = std::make_unique<Recorder>();
    OneThreadReader reader(Sender::Get().SocketPath(), *recorder);
    if (!reader.Connected()) {
      state.SkipWithError("no connection");
      break;
    }
    MeasureRun(state, *recorder, rate, DurationFor(rate), false);
  }
}

// Registered rate by rate, the library beside its baseline, so that each ratio comes from
// neighbouring runs. Rate 0 is as fast as the socket takes them.
const bool registered = [] {
  for (int rate : {60, 120, 1000, 0}) {
    const std::string suffix = rate > 0 ? "/fps:" + std::to_string(rate) : std::string("/fps:full");
    benchmark::RegisterBenchmark(("FrameRoad_Library" + suffix).c_str(),
                                 [rate](benchmark::State& s) { LibraryRun(s, rate, false); })
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("FrameRoad_OneThread" + suffix).c_str(),
                                 [rate](benchmark::State& s) { OneThreadRun(s, rate); })
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  for (int rate : {1000, 2000, 5000, 10000, 20000})
    benchmark::RegisterBenchmark(("FrameRoad_LibraryHistory/fps:" + std::to_string(rate)).c_str(),
                                 [rate](benchmark::State& s) { LibraryRun(s, rate, true); })
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
