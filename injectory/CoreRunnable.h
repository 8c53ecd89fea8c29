#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "injectory/CoreObject.h"

// A member its context starts when the context runs and stops when it shuts down. While started
// it holds the context's outstanding-thread token; releasing the token tells the context that
// this runnable's work is over. A runnable runs at most once and stops at most once.
class CoreRunnable {
public:
  CoreRunnable();
  CoreRunnable(const CoreRunnable&) = delete;
  CoreRunnable& operator=(const CoreRunnable&) = delete;
  virtual ~CoreRunnable();

  // Hooks for subclasses. OnStart runs under the runnable's lock and must not call back into it;
  // returning false stops the runnable at once. OnStop runs exactly once, on the stopping thread.
  virtual bool OnStart() { return false; }
  virtual void OnStop(bool graceful) {}
  virtual bool WaitExtraFor(std::chrono::nanoseconds timeout) { return true; }
  virtual void WaitExtra() {}

  // Takes the token and starts; does nothing after an earlier start or stop. Always true.
  virtual bool Start(std::shared_ptr<CoreObject> outstanding);
  // Requests the stop (the first call's `graceful` wins) and releases the token.
  void Stop(bool graceful);
  // Until stopped with the token released, then WaitExtra.
  void Wait();
  // The same with a time limit; false when it ran out.
  bool WaitFor(std::chrono::nanoseconds timeout);

  bool ShouldStop() const { return shouldStop_.load(std::memory_order_acquire); }
  std::shared_ptr<CoreObject>& GetOutstanding() { return outstanding_; }

private:
  bool started_ = false;
  std::atomic<bool> shouldStop_{false};
  std::shared_ptr<CoreObject> outstanding_;
  std::mutex lock_;
  std::condition_variable cond_;
};
