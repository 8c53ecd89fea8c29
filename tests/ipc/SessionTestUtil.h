#pragma once
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "injectory/CoreContext.h"
#include "injectory/Mutex.h"
#include "ipc/IPCClient.h"
#include "ipc/ResourceClient.h"
#include "ipc/ServiceConnectionListener.h"
#include "tools/emulator/ServiceEmulator.h"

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
    return session.ResponseArrivedLocked(requestId, response) && response;
  }
  static std::shared_ptr<CoreContext> Connection(ResourceClient& session) { return session.CurrentConnection(); }
  // Posts round `round` of the handshake step for the current connection, as the back-off does;
  // of no chain of tries, so that it ends once it reaches the request mutex.
  static void PostHandshakeStep(ResourceClient& session, unsigned round) {
    uint64_t serial;
    {
      MutexLock lc(session.connectionMutex_);
      serial = session.word_.current();
    }
    session.Post([&session, serial, round] { session.AuthenticationStep(serial, round, 0); });
  }
  static size_t QueuedResponses(ResourceClient& session) {
    MutexLock lk(session.responseMutex_);
    return session.responses_.size();
  }
};

namespace tarq_test {

constexpr std::chrono::seconds kWatchdog{10};

// The connection client reads the socket directory once per process, so every session test of a
// process uses the directory it chose: a private one made here unless the caller (or another test
// of the binary) already chose one.
inline const std::string& SessionSocketDirectory() {
  static const std::string dir = [] {
    const char* chosen = getenv("TARQ_SOCKET_DIR");
    if (!chosen || !*chosen) {
      char pattern[] = "/tmp/tarq-session-XXXXXX";
      const char* made = mkdtemp(pattern);
      EXPECT_NE(made, nullptr);
      if (made)
        setenv("TARQ_SOCKET_DIR", made, 1);
    }
    return IPCClientUnix::SocketDirectory();
  }();
  return dir;
}

// Returns once everything posted to the session's thread so far has run, notices included.
inline void DrainSessionThread(ResourceClient& session) {
  auto drained = std::make_shared<std::promise<void>>();
  auto done = drained->get_future();
  session.Post([drained] { drained->set_value(); });
  ASSERT_EQ(done.wait_for(kWatchdog), std::future_status::ready);
}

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

// A test of one session against a service emulator started on the process's socket directory.
class EmulatedSessionTest : public ::testing::Test {
protected:
  void SetUp() override {
    tarq_emulator::EmulatorOptions options;
    options.socket_dir = SessionSocketDirectory();
    ConfigureService(options);
    emulator_ = std::make_unique<tarq_emulator::ServiceEmulator>(options);
    std::string error;
    ASSERT_TRUE(emulator_->Start(&error)) << error;
  }
  void TearDown() override {
    home_.reset();
    emulator_.reset();
  }

  // A new session (replacing any earlier one) with a recorder of its notices, connecting.
  // `holdConnectNotice`: the first connect notice keeps the session's thread until released.
  void StartSession(bool holdConnectNotice = false) {
    home_.reset();
    home_ = std::make_unique<SessionHome>();
    recorder_ = home_->Add<ConnectionRecorder>();
    if (holdConnectNotice)
      recorder_->HoldNextConnectNotice();
    AddMembers(*home_);
    home_->Start();
    ContextScope scope(home_->context());
    session().StartClientContext();
  }
  // Starts a session and waits until the service has granted it and the notice has arrived.
  void StartHeldSession() {
    StartSession();
    ASSERT_TRUE(recorder_->WaitFor([](int connected, int) { return connected == 1; }));
    ASSERT_NE(session().GetSessionId(), 0u);
  }
  // Members a test adds to the session's context before it starts.
  virtual void AddMembers(SessionHome&) {}
  // How the service a test meets behaves, before it starts.
  virtual void ConfigureService(tarq_emulator::EmulatorOptions&) {}

  ResourceClient& session() { return home_->session(); }
  void DrainSessionThread() { tarq_test::DrainSessionThread(session()); }

  std::unique_ptr<tarq_emulator::ServiceEmulator> emulator_;
  std::unique_ptr<SessionHome> home_;
  std::shared_ptr<ConnectionRecorder> recorder_;
};

}  // namespace tarq_test
