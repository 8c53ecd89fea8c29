#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "injectory/CoreObject.h"

// A member its context starts when the context runs and stops when it shuts down. While started
// it holds the context's outstanding-thread token; releasing the token tells the context that
// this runnable's work is over.
//
// A runnable may run more than once: a start after a stop begins a new run, once the run before
// is wholly over (its stop has returned, its token is released and, for a thread, its body has
// ended), so that runs never overlap. Each run is stopped at most once. A runnable stopped before
// it ever started stays withdrawn: later starts do nothing.
//
// Lock order: startMutex_ (serialises starts; held while a start waits for the run before), then
// lock_, then the hooks' own locks (OnStart and OnRestart run under lock_). Stop calls OnStop
// with neither held.
class CoreRunnable {
public:
  CoreRunnable();
  CoreRunnable(const CoreRunnable&) = delete;
  CoreRunnable& operator=(const CoreRunnable&) = delete;
  virtual ~CoreRunnable();

  // Hooks for subclasses. OnStart runs under the runnable's lock and must not call back into it;
  // returning false stops the run at once. OnStop runs once per run, on the stopping thread.
  virtual bool OnStart() { return false; }
  virtual void OnStop(bool graceful) {}
  virtual bool WaitExtraFor(std::chrono::nanoseconds timeout) { return true; }
  virtual void WaitExtra() {}

  // Takes the token and begins a run. Does nothing while a run is in progress (not told to stop)
  // or after a stop that came before the first start. A run that was told to stop is first waited
  // for (Wait), so this must not be called from the ending run's own thread. Always true.
  virtual bool Start(std::shared_ptr<CoreObject> outstanding);
  // Requests the current run's stop (the first call's `graceful` wins); the first call, which sets
  // the stop flag, releases the token, so a late second stop never takes a later run's token.
  void Stop(bool graceful);
  // Until the current run is stopped with the token released and its stop returned, then
  // WaitExtra.
  void Wait();
  // The same with a time limit; false when it ran out.
  bool WaitFor(std::chrono::nanoseconds timeout);

  bool ShouldStop() const { return shouldStop_.load(std::memory_order_acquire); }
  std::shared_ptr<CoreObject>& GetOutstanding() { return outstanding_; }

protected:
  // Called under the runnable's lock when a run after the first begins, after the run before is
  // over and before the new run can be told to stop: resets what one run leaves behind.
  virtual void OnRestart() {}

private:
  // Whether the current run is stopped and its stop is over (lock_ held).
  bool StoppedLocked() const;

  std::mutex startMutex_;
  bool started_ = false;    // some run has begun (guarded by lock_)
  std::uint64_t runs_ = 0;  // runs begun (guarded by lock_)
  std::atomic<bool> shouldStop_{false};
  // Stop calls in progress. Counted before the stop flag is set, so that a start that sees the
  // flag also sees the stop that is still running OnStop.
  std::atomic<int> stopping_{0};
  std::shared_ptr<CoreObject> outstanding_;
  std::mutex lock_;
  std::condition_variable cond_;
};
