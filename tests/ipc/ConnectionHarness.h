#pragma once
// A client stack like the session's (a client context with the connection client and the
// micro-bolts for the pool and both pumps), a recorder of what the pumps deliver, a watcher of
// connection contexts, a hand-driven service socket and raw frame reading and writing, for the
// connection client and pump tests.

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "injectory/Bolt.h"
#include "injectory/ContextMember.h"
#include "injectory/CoreContext.h"
#include "injectory/UniqueFd.h"
#include "ipc/IPCClient.h"
#include "ipc/IPCContext.h"
#include "ipc/IPCFlatBuffers.h"
#include "ipc/IPCMessageHandler.h"
#include "ipc/IPCProtobuf.h"
#include "ipc/RawBufferPool.h"
#include "protocol/FlatBuffersMessage.h"
#include "protocol/Tarq.pb.h"
#include "tests/protocol/SampleMessages.h"

namespace tarq_test {

using namespace std::chrono_literals;

// Bound of every wait: generous for sanitizer builds, yet a hang fails the test.
inline constexpr std::chrono::milliseconds kWatchdog = 20s;

// Polls a condition that has no event of its own (a counter, a /proc listing) until it holds.
template <class Predicate>
bool PollUntil(Predicate predicate, std::chrono::milliseconds limit = kWatchdog) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return predicate();
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

inline size_t CountDirectoryEntries(const char* path) {
  size_t count = 0;
  if (DIR* dir = ::opendir(path)) {
    while (dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.')
        ++count;
    ::closedir(dir);
  }
  return count;
}

// Open descriptors of this process (the listing's own descriptor excluded).
inline size_t CountOpenFds() { return CountDirectoryEntries("/proc/self/fd") - 1; }
inline size_t CountThreads() { return CountDirectoryEntries("/proc/self/task"); }
// The thread count to compare with later: a sanitizer runtime starts a helper thread of its own
// when the process first starts one, so one is started (and joined) first.
inline size_t ThreadBaseline() {
  std::thread([] {}).join();
  return CountThreads();
}

// A short private directory under /tmp, removed with everything in it.
class TempDir {
public:
  TempDir() {
    char pattern[] = "/tmp/tqXXXXXX";
    if (::mkdtemp(pattern))
      path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty())
      std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

// What the pumps delivered, in order of arrival.
class Recorder : public ContextMember, public IPCMessageHandler {
public:
  void HandleMessage(const std::shared_ptr<Tarq::Message::Message>& message) override {
    if (throwNext_.exchange(false))
      throw std::runtime_error("the handler failed");
    std::lock_guard<std::mutex> lock(mutex_);
    arrived_.push_back(message->SerializeAsString());
    // Let go of every other envelope when asked, recording only what it held on arrival.
    messages_.push_back(keepEveryOther_ && arrived_.size() % 2 == 0 ? nullptr : message);
    cond_.notify_all();
  }
  void HandleFlatBuffersMessage(const std::shared_ptr<FlatBuffersMessage>& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    flatBuffers_.push_back(message);
    cond_.notify_all();
  }

  // The next envelope makes HandleMessage throw instead of recording it.
  void ThrowOnNext() { throwNext_ = true; }
  // From now on the second, fourth... envelope is recorded as null and released at once.
  void KeepEveryOther() { keepEveryOther_ = true; }
  // Each envelope's encoding when it arrived.
  std::vector<std::string> Arrived() {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrived_;
  }

  bool WaitForMessages(size_t count, std::chrono::milliseconds limit = kWatchdog) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, limit, [&] { return messages_.size() >= count; });
  }
  bool WaitForFlatBuffers(size_t count, std::chrono::milliseconds limit = kWatchdog) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, limit, [&] { return flatBuffers_.size() >= count; });
  }
  std::vector<std::shared_ptr<Tarq::Message::Message>> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  std::vector<std::shared_ptr<FlatBuffersMessage>> FlatBuffers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return flatBuffers_;
  }

private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<std::shared_ptr<Tarq::Message::Message>> messages_;
  std::vector<std::string> arrived_;
  std::vector<std::shared_ptr<FlatBuffersMessage>> flatBuffers_;
  std::atomic<bool> throwNext_{false};
  std::atomic<bool> keepEveryOther_{false};
};

// Told of every connection context: counts those made and those destroyed, and keeps the newest.
class ConnectionWatcher : public ContextMember, public Bolt<IPCContextClient> {
public:
  void ContextCreated() override {
    std::shared_ptr<CoreContext> context = CoreContext::GetCurrent();
    // The listener may outlive the watcher: it holds only the shared counts.
    std::shared_ptr<Counts> counts = counts_;
    context->AddTeardownListener([counts] {
      std::lock_guard<std::mutex> lock(counts->mutex);
      ++counts->ended;
      counts->cond.notify_all();
    });
    std::lock_guard<std::mutex> lock(counts_->mutex);
    ++counts_->created;
    counts_->newest = context;
    counts_->cond.notify_all();
  }

  bool WaitForCreated(size_t count, std::chrono::milliseconds limit = kWatchdog) {
    std::unique_lock<std::mutex> lock(counts_->mutex);
    return counts_->cond.wait_for(lock, limit, [&] { return counts_->created >= count; });
  }
  bool WaitForEnded(size_t count, std::chrono::milliseconds limit = kWatchdog) {
    std::unique_lock<std::mutex> lock(counts_->mutex);
    return counts_->cond.wait_for(lock, limit, [&] { return counts_->ended >= count; });
  }
  size_t Created() {
    std::lock_guard<std::mutex> lock(counts_->mutex);
    return counts_->created;
  }
  size_t Ended() {
    std::lock_guard<std::mutex> lock(counts_->mutex);
    return counts_->ended;
  }
  // The newest connection context while it lives.
  std::shared_ptr<CoreContext> Newest() {
    std::lock_guard<std::mutex> lock(counts_->mutex);
    return counts_->newest.lock();
  }

private:
  struct Counts {
    std::mutex mutex;
    std::condition_variable cond;
    size_t created = 0;
    size_t ended = 0;
    std::weak_ptr<CoreContext> newest;
  };
  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
};

template <class Pump>
std::shared_ptr<Pump> PumpOf(const std::shared_ptr<CoreContext>& connection) {
  std::shared_ptr<Pump> pump;
  if (connection)
    connection->FindByType(pump, true);
  return pump;
}

struct HarnessRoot {};

// The stack the session builds, under a parentless root context of its own (so that no test
// depends on the global context): root (recorder, watcher) <- client context (IPCClient named
// `socketName`, micro-bolts for the pool and both client pumps) <- connection contexts.
class ClientStack {
public:
  // `beforePumps`, when given, runs in the client context before the pumps' micro-bolts are
  // registered, so that bolts it registers are told of each connection context first.
  explicit ClientStack(const std::string& socketName, const std::function<void(CoreContext&)>& beforePumps = nullptr)
      : root_(
            std::make_shared<CoreContextT<HarnessRoot>>(nullptr, CoreContext::ChildList::iterator(), false, nullptr)) {
    ContextScope scope(root_);
    recorder_ = root_->Inject<Recorder>();
    watcher_ = root_->Inject<ConnectionWatcher>();
    root_->Start();
    clientContext_ = root_->Create<IPCContext>();
    ContextScope inner(clientContext_);
    client_ = clientContext_->Inject<IPCClient>(socketName.c_str());
    if (beforePumps)
      beforePumps(*clientContext_);
    clientContext_->Inject<MicroBolt<MessageBuffers::RawBufferPool<unsigned char>, IPCContextClient>>();
    clientContext_->Inject<MicroBolt<IPCProtobufClient, IPCContextClient>>();
    clientContext_->Inject<MicroBolt<IPCFlatBuffersClient, IPCContextClient>>();
  }
  ~ClientStack() { Stop(); }

  void Start() { clientContext_->Start(); }

  // Shuts everything down and waits; false when that took longer than `limit` (the wait then
  // continues, so that nothing outlives the stack, and the test has failed).
  bool Stop(std::chrono::milliseconds limit = kWatchdog) {
    if (stopped_)
      return true;
    stopped_ = true;
    std::shared_ptr<CoreContext> root = root_;
    std::future<void> done = std::async(std::launch::async, [root] { root->Shutdown(true, StopMode::Graceful); });
    const bool inTime = done.wait_for(limit) == std::future_status::ready;
    done.get();
    return inTime;
  }

  // Drops every reference the stack holds; the contexts go once their threads have ended.
  void Release() {
    Stop();
    client_.reset();
    watcher_.reset();
    recorder_.reset();
    clientContext_.reset();
    root_.reset();
  }

  IPCClient& Client() { return *client_; }
  Recorder& Received() { return *recorder_; }
  ConnectionWatcher& Connections() { return *watcher_; }
  const std::shared_ptr<CoreContext>& ClientContext() const { return clientContext_; }

private:
  std::shared_ptr<CoreContext> root_;
  std::shared_ptr<CoreContext> clientContext_;
  std::shared_ptr<Recorder> recorder_;
  std::shared_ptr<ConnectionWatcher> watcher_;
  std::shared_ptr<IPCClient> client_;
  bool stopped_ = false;
};

// --- raw frames, written and read by hand so that a fault of the endpoint cannot hide ---

struct RawFrame {
  int channel = 0;
  bool end = false;
  std::string payload;
};

inline std::string FrameBytes(int channel, bool end, const std::string& payload) {
  std::string bytes = {char(0x64), char(0x37), char((end ? 1 : 0) | (channel << 1)), char(8)};
  const uint32_t n = static_cast<uint32_t>(payload.size());
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes.push_back(char((n >> shift) & 0xff));
  return bytes + payload;
}

// A whole message on `channel`: one data frame per piece, then the end frame.
inline std::string MessageBytes(int channel, const std::vector<std::string>& pieces) {
  std::string bytes;
  for (const std::string& piece : pieces)
    bytes += FrameBytes(channel, false, piece);
  return bytes + FrameBytes(channel, true, "");
}

inline bool WaitReadable(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

inline bool ReadExactly(int fd, void* into, size_t length, std::chrono::milliseconds limit) {
  auto* p = static_cast<char*>(into);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (length > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms || !WaitReadable(fd, left))
      return false;
    const ssize_t got = ::recv(fd, p, length, 0);
    if (got <= 0)
      return false;
    p += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

inline bool ReadFrame(int fd, RawFrame& frame, std::chrono::milliseconds limit = kWatchdog) {
  unsigned char header[8];
  if (!ReadExactly(fd, header, 8, limit) || header[0] != 0x64 || header[1] != 0x37 || header[3] != 8)
    return false;
  frame.end = (header[2] & 1) != 0;
  frame.channel = (header[2] >> 1) & 3;
  const uint32_t n = (uint32_t(header[4]) << 24) | (uint32_t(header[5]) << 16) | (uint32_t(header[6]) << 8) | header[7];
  frame.payload.assign(n, '\0');
  return n == 0 || ReadExactly(fd, frame.payload.data(), n, limit);
}

inline bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

inline sockaddr_un UnixAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof(address.sun_path) - 1));
  return address;
}

// A service socket the test drives by hand: it accepts when asked and never reads on its own.
class RawService {
public:
  explicit RawService(std::string path) : path_(std::move(path)) {
    ::unlink(path_.c_str());
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = UnixAddress(path_);
    listening_ = listener_ &&
                 ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                 ::listen(listener_.get(), 8) == 0;
  }
  ~RawService() { ::unlink(path_.c_str()); }

  bool Listening() const { return listening_; }
  // The next connection, or an empty descriptor when none came within `limit`.
  UniqueFd Accept(std::chrono::milliseconds limit = kWatchdog) {
    if (!WaitReadable(listener_.get(), limit))
      return UniqueFd();
    return UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

private:
  std::string path_;
  UniqueFd listener_;
  bool listening_ = false;
};

// A request envelope the emulator and the raw readers can tell apart by id.
inline std::shared_ptr<Tarq::Message::Message> PingEnvelope(uint32_t id, size_t padding = 0) {
  auto envelope = std::make_shared<Tarq::Message::Message>();
  envelope->set_type(Tarq::Message::Message::REQUEST);
  Tarq::Message::Request* request = envelope->mutable_request();
  request->set_type(Tarq::Message::Request::PING);
  request->set_request_id(id);
  if (padding)
    request->mutable_ping()->set_string_6(std::string(padding, 'p'));
  return envelope;
}

// The realistic two-hand frame event, told apart by its frame id.
inline Tarq::Message::Message FrameEnvelope(int64_t id) {
  Tarq::Message::Message envelope;
  tarq_test::MakeFrameEvent(envelope);
  envelope.mutable_event()->mutable_frame()->set_id(id);
  return envelope;
}

}  // namespace tarq_test
