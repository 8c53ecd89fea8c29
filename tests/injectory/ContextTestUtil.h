#pragma once
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "injectory/CoreContext.h"

namespace tarq_test {

struct RootMarker {};

// A parentless context of its own for each test, so tests never depend on the global one.
inline std::shared_ptr<CoreContext> NewRoot() {
  return std::make_shared<CoreContextT<RootMarker>>(nullptr, CoreContext::ChildList::iterator(), false, nullptr);
}

template <class Marker>
std::shared_ptr<CoreContext> NewChild(const std::shared_ptr<CoreContext>& parent) {
  return parent->CreateChild(&CoreContextT<Marker>::Factory, nullptr);
}

// Appends under a lock; shared by the runnables of one test.
class Log {
public:
  void Add(std::string s) {
    std::lock_guard<std::mutex> lk(lock_);
    entries_.push_back(std::move(s));
  }
  std::vector<std::string> Entries() const {
    std::lock_guard<std::mutex> lk(lock_);
    return entries_;
  }

private:
  mutable std::mutex lock_;
  std::vector<std::string> entries_;
};

// A runnable that records its start and stop; while "working" it keeps a copy of its token.
class Recorder : public CoreObject, public CoreRunnable {
public:
  Recorder(Log* log, std::string name, bool keepWorking = false)
      : log_(log), name_(std::move(name)), keepWorking_(keepWorking) {}
  bool OnStart() override {
    ++starts;
    if (log_)
      log_->Add("start " + name_);
    if (keepWorking_)
      work = GetOutstanding();
    return true;
  }
  void OnStop(bool graceful) override {
    ++stops;
    if (log_)
      log_->Add(std::string(graceful ? "stop+ " : "stop- ") + name_);
  }
  void Finish() { work.reset(); }

  std::atomic<int> starts{0}, stops{0};
  std::shared_ptr<CoreObject> work;

private:
  Log* log_;
  std::string name_;
  bool keepWorking_;
};

// Adds an object as a member the way injection does, for objects built by the test.
template <class T>
void AddAsMember(const std::shared_ptr<CoreContext>& ctx, const std::shared_ptr<T>& obj) {
  ctx->AddMember(MemberDescriptor::Make<T>(obj));
}

// Runs `fn` on another thread and fails the test if it does not finish in time; a hang then
// shows up as a failure instead of stalling the run.
inline void WithWatchdog(const std::function<void()>& fn, std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  std::thread t([fn, done] {
    try {
      fn();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  if (future.wait_for(limit) != std::future_status::ready) {
    // A hung thread would otherwise outlive the objects it uses: end the run loudly.
    std::fprintf(stderr, "watchdog: the operation did not finish within %lld s (hang)\n",
                 static_cast<long long>(limit.count()));
    std::abort();
  }
  t.join();
  future.get();
}

inline bool HasHold(const std::shared_ptr<CoreContext>& ctx) {
  for (CoreRunnable* r : ctx->RunnableList())
    if (dynamic_cast<DelayedContextHold*>(r))
      return true;
  return false;
}

}  // namespace tarq_test
