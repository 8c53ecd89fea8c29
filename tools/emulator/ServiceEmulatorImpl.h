#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "injectory/UniqueFd.h"
#include "protocol/Tarq.pb.h"
#include "tools/emulator/Connection.h"
#include "tools/emulator/ReplyBuilder.h"
#include "tools/emulator/Scheduler.h"
#include "tools/emulator/ServiceEmulator.h"

namespace tarq_emulator {

// How long the accept loop and a connection's reader wait before they look again whether they
// are to stop.
inline constexpr Milliseconds kPollSlice{50};

// The emulator's state and threads. Its parts live in files named for them: the listening
// socket and accept loop, the reading and answering of requests, the frame stream, and the
// public members in ServiceEmulator.cpp.
class ServiceEmulator::Impl {
public:
  explicit Impl(EmulatorOptions options);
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
  std::vector<std::pair<::Tarq::Message::Request::Type, ReplyOverride>> overrides_;
  uint32_t freshSessionsStarted_ = 0;  // with options_.fresh_session_per_handshake
  std::atomic<uint64_t> malformed_{0};

  Scheduler scheduler_;

  std::mutex streamWait_;
  std::condition_variable streamCond_;
  bool streamStop_ = false;
  std::thread streamThread_;
  std::atomic<bool> streaming_{false};
  std::atomic<uint64_t> framesStreamed_{0};

  // --- listening socket and accept loop ---
  bool Start(std::string* error);
  void Stop();
  void StopListening();
  // The socket path the options name.
  std::string ConfiguredPath() const;
  void AcceptLoop();
  void Reap(bool all);

  // --- requests ---
  void Serve(Connection* connection);
  bool HandleRequest(Connection& connection, const std::string& bytes);
  void Deliver(const std::shared_ptr<Connection>& connection, Reply reply);

  // --- frame stream ---
  void StartStreaming(const StreamOptions& options);
  void StopStreaming();
  void StreamLoop(StreamOptions options);

  // --- sends ---
  // The open connections a send goes to.
  std::vector<std::shared_ptr<Connection>> Targets(int connection) const;
  // One message to each selected connection; true when every one of them took it whole.
  bool Write(int connection, Outgoing::Item item);
  bool WriteBuffers(int connection, const FlatBuffersMessage::BufferList& buffers);

  int ResolveLocked(int connection) const {
    const int count = static_cast<int>(states_.size());
    if (connection == kNewestConnection)
      return count - 1;
    return connection >= 0 && connection < count ? connection : -1;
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

}  // namespace tarq_emulator
