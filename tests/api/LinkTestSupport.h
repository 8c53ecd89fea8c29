#pragma once

#include <pthread.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/GestureDefaults.h"
#include "api/Tarq.h"
#include "injectory/CoreContext.h"
#include "ipc/ResourceClient.h"
#include "protocol/ConfigConversions.h"
#include "protocol/Tarq.pb.h"
#include "tools/emulator/ServiceEmulator.h"

namespace tarq_test {

// Bound of every wait: slow sanitizer builds pass, a hang still fails.
inline constexpr std::chrono::seconds kLinkWatchdog{20};

// The process's private socket directory, made and announced through TARQ_SOCKET_DIR before the
// first controller tries to connect; the same for every test in the process.
inline const std::string& LinkSocketDirectory() {
  static const std::string directory = [] {
    char pattern[] = "/tmp/tqlXXXXXX";
    const char* made = mkdtemp(pattern);
    std::string path = made != nullptr ? made : "";
    setenv("TARQ_SOCKET_DIR", path.c_str(), 1);
    return path;
  }();
  return directory;
}

// Polls `done` until it holds; false at the watchdog. For state the link shows no event for.
template <class Pred>
bool Eventually(Pred done) {
  const auto deadline = std::chrono::steady_clock::now() + kLinkWatchdog;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A setting's value that no earlier test of the process used: the link keeps the service's
// settings from one test to the next, so a value a test waits for must be new to tell it arrived.
inline int FreshSettingValue() {
  static std::atomic<int> next{1000};
  return next.fetch_add(1);
}

// The service's settings holding `key` = `value` alone.
inline Tarq::Message::ConfigSettings OneSetting(const std::string& key, int value) {
  Tarq::Message::ConfigSettings settings;
  ConfigSettingsToMessage(std::map<std::string, Value>{{key, Value(value)}}, settings);
  return settings;
}

inline std::string CurrentThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Runs `body` on its own thread; a body still running at the watchdog fails the test at once (a
// deadlock cannot be joined, so the process ends).
inline void WithWatchdog(const std::function<void()>& body) {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::thread worker([&] {
    body();
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
    done.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    if (!done.wait_for(lock, kLinkWatchdog, [&] { return finished; })) {
      ADD_FAILURE() << "deadlock: still running at the watchdog";
      std::abort();
    }
  }
  worker.join();
}

// The link keeps an application's saved gesture value as the key's default for the rest of the
// process, and later tests expect the usual one: the keys a test set get it back, saved, before its
// controller goes (the guard is declared after it), however the test ended.
class UsualDefaultsBack {
public:
  UsualDefaultsBack(Tarq::Config config, std::vector<std::string> keys)
      : config_(std::move(config)), keys_(std::move(keys)) {}
  UsualDefaultsBack(const UsualDefaultsBack&) = delete;
  UsualDefaultsBack& operator=(const UsualDefaultsBack&) = delete;
  ~UsualDefaultsBack() {
    for (const Tarq::GestureDefault& usual : Tarq::kGestureDefaults) {
      if (std::find(keys_.begin(), keys_.end(), usual.key) != keys_.end())
        config_.setFloatCString(usual.key, static_cast<float>(usual.value));
    }
    config_.save();
  }

private:
  Tarq::Config config_;
  std::vector<std::string> keys_;
};

// One callback as a listener saw it.
struct Heard {
  std::string what;  // "init", "connect", "frame", ... (the callback's name without "on")
  const Tarq::Controller* controller;
  std::thread::id thread;
  std::string threadName;
};

// Records every callback with its controller and thread, and lets a test wait for one.
//
// Lock order: mutex_ is a leaf; hooks run without it.
class RecordingListener : public Tarq::Listener {
public:
  void onInit(const Tarq::Controller& c) override { Note("init", c); }
  void onConnect(const Tarq::Controller& c) override { Note("connect", c); }
  void onDisconnect(const Tarq::Controller& c) override { Note("disconnect", c); }
  void onExit(const Tarq::Controller& c) override { Note("exit", c); }
  void onFrame(const Tarq::Controller& c) override { Note("frame", c); }
  void onFocusGained(const Tarq::Controller& c) override { Note("focusGained", c); }
  void onFocusLost(const Tarq::Controller& c) override { Note("focusLost", c); }
  void onServiceConnect(const Tarq::Controller& c) override { Note("serviceConnect", c); }
  void onServiceDisconnect(const Tarq::Controller& c) override { Note("serviceDisconnect", c); }
  void onDeviceChange(const Tarq::Controller& c) override { Note("deviceChange", c); }
  void onImages(const Tarq::Controller& c) override { Note("images", c); }

  // Runs on the callback's thread after it was recorded (set before the listener is added).
  std::function<void(const std::string&, const Tarq::Controller&)> hook;

  std::size_t Count(const std::string& what) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const Heard& heard : heard_)
      n += heard.what == what ? 1 : 0;
    return n;
  }
  // Waits until `what` has been heard at least `count` times; false at the watchdog (or after
  // `timeout`, for a wait known to be longer).
  bool WaitFor(const std::string& what, std::size_t count = 1,
               std::chrono::milliseconds timeout = kLinkWatchdog) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      std::size_t n = 0;
      for (const Heard& heard : heard_)
        n += heard.what == what ? 1 : 0;
      return n >= count;
    });
  }
  std::vector<Heard> All() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const Heard& heard : All())
      names.push_back(heard.what);
    return names;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    heard_.clear();
  }

private:
  void Note(const std::string& what, const Tarq::Controller& controller) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      heard_.push_back({what, &controller, std::this_thread::get_id(), CurrentThreadName()});
    }
    changed_.notify_all();
    if (hook)
      hook(what, controller);
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Heard> heard_;
};

// A service emulator on the process's socket directory, started by the fixture. Every test
// leaves the link stopped (its controllers destroyed), so the next test in the same process
// starts from a stopped link, whatever the order.
class LinkTest : public ::testing::Test {
protected:
  void SetUp() override {
    tarq_emulator::EmulatorOptions options;
    options.socket_dir = LinkSocketDirectory();
    ASSERT_FALSE(options.socket_dir.empty());
    emulator_ = std::make_unique<tarq_emulator::ServiceEmulator>(options);
  }
  void TearDown() override { emulator_.reset(); }

  void StartService() {
    std::string error;
    ASSERT_TRUE(emulator_->Start(&error)) << error;
  }

  // Replaces the fixture's service, not started yet, with one whose answers of `types` all come
  // `late`, holding the one setting `key` = `value`; with `freshSessions`, one that starts a new
  // session at every handshake it reads and refuses the earlier one from then on.
  void MakeSlowService(std::chrono::milliseconds late, std::initializer_list<Tarq::Message::Request::Type> types,
                       const std::string& key, int value, bool freshSessions = false) {
    tarq_emulator::EmulatorOptions options;
    options.socket_dir = LinkSocketDirectory();
    options.fresh_session_per_handshake = freshSessions;
    options.settings = OneSetting(key, value);
    emulator_ = std::make_unique<tarq_emulator::ServiceEmulator>(options);
    for (Tarq::Message::Request::Type type : types)
      emulator_->OverrideReply(type, tarq_emulator::Delayed(late));
  }

  // Starts the service and its frame stream at `fps`.
  void StartStreamingService(double fps = 100) {
    StartService();
    tarq_emulator::StreamOptions stream;
    stream.fps = fps;
    emulator_->StartStreaming(stream);
  }

  // Every request but the handshakes went out in the session the service holds for its first
  // connection now: none in a session an outdated handshake was granted.
  void ExpectEveryRequestInTheLiveSession() const {
    using Tarq::Message::Request;
    tarq_emulator::RequestMatch inSession;
    inSession.predicate = [](const tarq_emulator::LoggedRequest& r) { return r.type != Request::AUTHENTICATE; };
    const std::vector<tarq_emulator::LoggedRequest> requests = emulator_->Requests(inSession);
    EXPECT_FALSE(requests.empty());
    for (const tarq_emulator::LoggedRequest& request : requests)
      EXPECT_EQ(request.session_id, emulator_->SessionId(0))
          << Request::Type_Name(request.type) << " in a dead session";
  }

  // The requests of `type` logged from `mark` on.
  std::vector<tarq_emulator::LoggedRequest> RequestsSince(uint64_t mark, Tarq::Message::Request::Type type) const {
    tarq_emulator::RequestMatch match;
    match.type = type;
    match.from_index = mark;
    return emulator_->Requests(match);
  }

  // Returns once every request the link had posted before the call has been answered: the link
  // sends its posted requests one after another on one thread, each after the previous answer was
  // taken in, so a bug-report stop posted now reaches the service only after them.
  bool Fence(const Tarq::Controller& controller) {
    tarq_emulator::RequestMatch match;
    match.type = Tarq::Message::Request::BUG_REPORT;
    match.from_index = emulator_->RequestLogMark();
    if (!controller.bugReport().endRecording())
      return false;
    return emulator_->WaitForRequest(match, kLinkWatchdog).has_value();
  }

  std::unique_ptr<tarq_emulator::ServiceEmulator> emulator_;
};

// A link whose event thread the test can hold up: a frame callback holds the library's lock when
// asked to, and a policy change makes the event thread wait for it, while frames fill the session's
// ring behind a settings change until the ring pushes it out.
class LinkSettingsWord : public LinkTest {
protected:
  void SetUp() override {
    LinkTest::SetUp();
    listener_.hook = [this](const std::string& what, const Tarq::Controller&) {
      if (what != "frame")
        return;
      std::unique_lock<std::mutex> lock(mutex_);
      if (!stall_)
        return;
      stall_ = false;
      stalled_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, kLinkWatchdog, [&] { return release_; });
    };
  }

  // The settings the service holds, as the link converts them.
  std::map<std::string, Value> ServiceSettings() const { return ConfigSettingsFromMessage(emulator_->Settings()); }

  void SetServiceSettings(const std::map<std::string, Value>& values) {
    Tarq::Message::ConfigSettings settings;
    ConfigSettingsToMessage(values, settings);
    emulator_->SetSettings(settings);
  }

  // Changes `changes` at the service and announces them in one event.
  void ServiceChanges(const std::map<std::string, Value>& changes) {
    std::map<std::string, Value> values = ServiceSettings();
    for (const auto& [key, value] : changes)
      values[key] = value;
    SetServiceSettings(values);
    Tarq::Message::ConfigSettings announced;
    ConfigSettingsToMessage(changes, announced);
    ASSERT_TRUE(emulator_->SendConfigChanged(announced));
  }

  // Starts the service streaming at `fps` once a controller listening with listener_ is made:
  // fast enough by default that a held-up event thread loses what comes behind a held frame.
  void Connect(double fps = 500) {
    session_ = GlobalCoreContext::Instance()->FindUpwardByType<ResourceClient>();
    ASSERT_TRUE(session_);
    StartStreamingService(fps);
    ASSERT_TRUE(listener_.WaitFor("frame"));
  }

  // Holds the event thread up; `during` runs meanwhile.
  void HoldEventThread(const std::function<void()>& during) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      stall_ = true;
      stalled_ = release_ = false;
      ASSERT_TRUE(changed_.wait_for(lock, kLinkWatchdog, [&] { return stalled_; }));
    }
    ASSERT_TRUE(emulator_->SendPolicyChanged());
    during();
    std::lock_guard<std::mutex> lock(mutex_);
    release_ = true;
    changed_.notify_all();
  }

  // The settings each save of the application's sent since `mark`, oldest first.
  std::vector<std::map<std::string, Value>> SavesSince(uint64_t mark) const {
    std::vector<std::map<std::string, Value>> sent;
    for (const tarq_emulator::LoggedRequest& r : RequestsSince(mark, Tarq::Message::Request::SET_CONFIG))
      sent.push_back(ConfigSettingsFromMessage(r.request.set_config()));
    return sent;
  }

  // Returns once the link has taken in every event the service sent before, told by a marker key
  // the service changes and announces behind them.
  void TakenIn(Tarq::Config& config) {
    const int marker = FreshSettingValue();
    ServiceChanges({{"tracking.marker", Value(marker)}});
    ASSERT_TRUE(Eventually([&] { return config.getInt32CString("tracking.marker") == marker; }));
  }

  void ExpectConfigIsTheService(Tarq::Config& config, const std::vector<std::string>& keys) {
    const std::map<std::string, Value> service = ServiceSettings();
    for (const std::string& key : keys) {
      SCOPED_TRACE(key);
      ASSERT_EQ(service.count(key), 1u);
      EXPECT_EQ(config.getInt32CString(key.c_str()), service.at(key).ToInt32()) << "config() differs from the service";
    }
  }

  // The service changes `changes`, and the announcement is lost from the session's full ring.
  void LoseChange(const std::map<std::string, Value>& changes) {
    const uint64_t before = session_->LostSettingsChange();
    bool lost = false;
    HoldEventThread([&] {
      ServiceChanges(changes);
      lost = Eventually([&] { return session_->LostSettingsChange() > before; });
    });
    ASSERT_TRUE(lost);
  }

  RecordingListener listener_;
  std::shared_ptr<ResourceClient> session_;

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stall_ = false, stalled_ = false, release_ = false;
};

}  // namespace tarq_test
