#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "injectory/ContextMember.h"
#include "injectory/CoreRunnable.h"

class CoreContext;

// What a thread shares with the object that started it, so that the thread can finish its
// bookkeeping after that object has been destroyed (possibly by the thread itself).
class BasicThreadStateBlock : public std::enable_shared_from_this<BasicThreadStateBlock> {
public:
  std::mutex lock_;
  std::condition_variable stateCondition_;
  // Assigned and detached under lock_, so the thread's own detach never races its creation.
  std::thread thread_;
  bool completed_ = false;
};

// A member that owns one operating-system thread per run. Starting the runnable starts the
// thread (again, after a stop: each run has a thread of its own), which makes the member's context current, names
// itself after the member, calls Run, reports an escaping exception to the context (which is then shut down), and
// finally releases the context and the token.
class BasicThread : public ContextMember, public virtual CoreRunnable {
public:
  explicit BasicThread(const char* name = nullptr);
  ~BasicThread() override;

  // Sleeps up to `duration`; returns at once, with true, when the thread is told to stop.
  bool SleepFor(std::chrono::nanoseconds duration);
  // Waits on the state condition until `predicate` holds. Throws dispatch_aborted_exception once
  // the thread is told to stop (even if the predicate has just become true).
  void WaitUntil(std::function<bool()> predicate);
  // Runs `update` under the state lock and wakes the state condition's waiters.
  void PerformStatusUpdate(std::function<void()> update);
  // Names the calling thread after this member.
  void SetCurrentThreadName() const;
  // Whether the current run's body has ended (or the run was stopped before its thread began).
  bool IsCompleted() const;
  // Whether the calling thread is this member's thread, running its body.
  bool IsCurrentThread() const;
  // The calling thread's own kernel and user times.
  void GetThreadTimes(std::chrono::milliseconds& kernel, std::chrono::milliseconds& user) const;
  // Names every running thread of every context after its member.
  static void ReidentifyThreads();

  // Throws injectory_error when called from this thread's own run after it was told to stop
  // (that run cannot end while its thread waits for it).
  bool Start(std::shared_ptr<CoreObject> outstanding) override;
  void WaitExtra() override { WaitForCompletion(); }
  bool WaitExtraFor(std::chrono::nanoseconds timeout) override { return WaitForCompletionFor(timeout); }

protected:
  // The thread's body: scope, name, Run, exception handling, then CleanupAfterRun.
  virtual void RunOnThread(std::shared_ptr<CoreObject>& outstanding);
  // The end of a run. Releasing `context` and `outstanding` may destroy this object; nothing
  // after that touches it.
  virtual void CleanupAfterRun(std::shared_ptr<CoreContext>& context, std::shared_ptr<CoreObject>& outstanding);

  bool OnStart() override;
  void OnStop(bool graceful) override;
  void OnRestart() override;
  void WaitForCompletion();
  bool WaitForCompletionFor(std::chrono::nanoseconds timeout);

  // The work of the thread; should return soon after ShouldStop() becomes true.
  virtual void Run() = 0;
  // Called on the stopping thread when a stop is requested; override to unblock a Run that
  // waits in a call a stop request does not interrupt.
  virtual void OnStopRequested() {}

  // Creates the operating-system thread running `body`.
  virtual std::thread MakeThread(std::function<void()> body);

  // Wakes the state condition's waiters.
  void NotifyStateChange();

private:
  const std::shared_ptr<BasicThreadStateBlock> state_;
  // Set and read under the state lock as well; cleared for each new run.
  std::atomic<bool> launched_{false};
  // Why the start could not create its thread (guarded by the state lock); rethrown by Start.
  std::exception_ptr startFailure_;
};
