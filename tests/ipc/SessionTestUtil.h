#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "injectory/CoreContext.h"
#include "injectory/Mutex.h"
#include "ipc/ResourceClient.h"
#include "ipc/ServiceConnectionListener.h"

// Reaches the session's internals that tests set up or inspect directly.
class ResourceClientTestAccess {
public:
  static void SetRequestCounter(ResourceClient& session, uint32_t counter) { session.SetRequestCounter(counter); }
  static uint32_t NextRequestId(ResourceClient& session) { return session.NextRequestId(); }
  static void SetRunning(ResourceClient& session, bool running) { session.running_.store(running); }
  // Whether the response for `requestId` is queued; takes it out when it is.
  static bool TakeResponse(ResourceClient& session, uint32_t requestId) {
    MutexLock lk(session.responseMutex_);
    std::shared_ptr<Tarq::Message::Message> response;
    return session.ResponseArrivedLocked(requestId, Tarq::Message::Request::SUBSCRIBE, response) && response;
  }
  static std::shared_ptr<CoreContext> Connection(ResourceClient& session) { return session.CurrentConnection(); }
  // Remembers request `id` of `type`, sent on `connection`, as unanswered in time.
  static void RememberLate(ResourceClient& session, uint32_t id, int type,
                           const std::weak_ptr<CoreContext>& connection) {
    MutexLock lk(session.responseMutex_);
    session.RememberLateLocked(ResourceClient::LateRequest{id, type, connection});
  }
  // The ids of the requests remembered for late answers, oldest first.
  static std::vector<uint32_t> LateIds(ResourceClient& session) {
    MutexLock lk(session.responseMutex_);
    std::vector<uint32_t> ids;
    for (const auto& late : session.lateRequests_)
      ids.push_back(late.id);
    return ids;
  }
  static size_t QueuedResponses(ResourceClient& session) {
    MutexLock lk(session.responseMutex_);
    return session.responses_.size();
  }
};

namespace tarq_test {

constexpr std::chrono::seconds kWatchdog{10};

struct SessionRootMarker {};

// A parentless context of its own holding one session, so that tests in one process never share
// a session, a bolt or a listener. Started on construction; stopped and drained on destruction.
class SessionHome {
public:
  SessionHome()
      : root_(std::make_shared<CoreContextT<SessionRootMarker>>(nullptr, CoreContext::ChildList::iterator(), false,
                                                                nullptr)) {
    ContextScope scope(root_);
    session_ = root_->Inject<ResourceClient>();
  }
  ~SessionHome() {
    ContextScope scope(root_);
    session_->Interrupt();
    session_->ShutdownClientContexts();
    root_->Shutdown(true, StopMode::Graceful);
  }

  // Adds a member (a listener, say) before Start.
  template <class T>
  std::shared_ptr<T> Add() {
    ContextScope scope(root_);
    return root_->Inject<T>();
  }
  void Start() { root_->Start(); }

  ResourceClient& session() { return *session_; }
  const std::shared_ptr<CoreContext>& context() const { return root_; }

private:
  std::shared_ptr<CoreContext> root_;
  std::shared_ptr<ResourceClient> session_;
};

// Counts the session's notices and remembers the thread of the last one.
class ConnectionRecorder : public CoreObject, public ServiceConnectionListener {
public:
  void OnServiceConnected() override {
    Note(connected_);
    // Holds the session's thread, when asked to, until released (or the watchdog runs out).
    std::unique_lock<std::mutex> lk(lock_);
    cond_.wait_for(lk, kWatchdog, [&] { return !holding_; });
  }
  void OnServiceDisconnected() override { Note(disconnected_); }

  // The next connect notice keeps the session's thread until Release.
  void HoldNextConnectNotice() {
    std::lock_guard<std::mutex> lk(lock_);
    holding_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lk(lock_);
    holding_ = false;
    cond_.notify_all();
  }

  int Connected() const {
    std::lock_guard<std::mutex> lk(lock_);
    return connected_;
  }
  int Disconnected() const {
    std::lock_guard<std::mutex> lk(lock_);
    return disconnected_;
  }
  std::thread::id LastThread() const {
    std::lock_guard<std::mutex> lk(lock_);
    return lastThread_;
  }
  // Waits (at most the watchdog) until `done` holds for (connected, disconnected).
  bool WaitFor(const std::function<bool(int, int)>& done, std::chrono::nanoseconds timeout = kWatchdog) {
    std::unique_lock<std::mutex> lk(lock_);
    return cond_.wait_for(lk, timeout, [&] { return done(connected_, disconnected_); });
  }

private:
  void Note(int& counter) {
    std::lock_guard<std::mutex> lk(lock_);
    ++counter;
    lastThread_ = std::this_thread::get_id();
    cond_.notify_all();
  }

  mutable std::mutex lock_;
  std::condition_variable cond_;
  int connected_ = 0;
  int disconnected_ = 0;
  bool holding_ = false;
  std::thread::id lastThread_;
};

}  // namespace tarq_test
