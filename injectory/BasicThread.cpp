#include "injectory/BasicThread.h"

#include <pthread.h>
#include <sys/resource.h>

#include "injectory/CoreContext.h"
#include "injectory/InjectoryError.h"
#include "injectory/SteadyDeadline.h"

namespace {

// The thread whose body runs on the calling thread, if any.
thread_local const BasicThread* t_runningThread = nullptr;

std::chrono::milliseconds ToMilliseconds(const timeval& tv) {
  return std::chrono::milliseconds((static_cast<long long>(tv.tv_sec) * 1000000 + tv.tv_usec) / 1000);
}

}  // namespace

BasicThread::BasicThread(const char* name) : ContextMember(name), state_(std::make_shared<BasicThreadStateBlock>()) {}

BasicThread::~BasicThread() {
  // Listeners first, while the object is still whole.
  RunListeners();
}

bool BasicThread::Start(std::shared_ptr<CoreObject> outstanding) {
  if (IsCurrentThread() && ShouldStop())
    throw injectory_error("A thread was started again from its own run, which cannot end while it waits");
  CoreRunnable::Start(std::move(outstanding));
  // A thread that could not be created has given its token back and counts as completed by now,
  // so nobody waits for it; the caller still hears why.
  std::exception_ptr failure;
  {
    std::lock_guard<std::mutex> lk(state_->lock_);
    failure = std::exchange(startFailure_, nullptr);
  }
  if (failure)
    std::rethrow_exception(failure);
  return true;
}

bool BasicThread::OnStart() {
  if (!GetContext())
    return false;
  std::shared_ptr<CoreObject> token = GetOutstanding();
  std::shared_ptr<BasicThreadStateBlock> state = state_;
  // Launching and a stop's "never launched, so completed" are decided under the same lock: a
  // stop that got here first has already recorded completion, and no thread may start after it.
  std::lock_guard<std::mutex> lk(state->lock_);
  if (state->completed_)
    return false;
  if (state->thread_.joinable())
    std::terminate();  // an earlier run detached its thread when it completed, before this run began
  launched_ = true;
  try {
    state->thread_ = MakeThread([this, token, state]() mutable { RunOnThread(token); });
  } catch (...) {
    // Returning false makes the runnable give its token back and stop.
    launched_ = false;
    state->completed_ = true;
    state->stateCondition_.notify_all();
    startFailure_ = std::current_exception();
    return false;
  }
  return true;
}

std::thread BasicThread::MakeThread(std::function<void()> body) { return std::thread(std::move(body)); }

void BasicThread::RunOnThread(std::shared_ptr<CoreObject>& outstanding) {
  t_runningThread = this;
  std::shared_ptr<CoreContext> context = GetContext();  // the token keeps it alive
  ContextScope scope = context ? ContextScope(context) : ContextScope();
  if (GetName())
    SetCurrentThreadName();
  try {
    Run();
  } catch (const dispatch_aborted_exception&) {
    // An aborted queue or a stop seen by WaitUntil: the normal end of a run.
  } catch (...) {
    if (std::shared_ptr<CoreContext> ctx = GetContext()) {
      try {
        ctx->OfferException();
      } catch (...) {
        // No filter anywhere up the tree: the exception goes no further than this thread.
      }
      try {
        ctx->Shutdown(false, StopMode::Graceful);
      } catch (...) {
      }
    }
  }
  std::shared_ptr<CoreContext> current = scope.Pop();
  context.reset();
  CleanupAfterRun(current, outstanding);
  t_runningThread = nullptr;  // compared only: this object may be gone by now
}

void BasicThread::CleanupAfterRun(std::shared_ptr<CoreContext>& context, std::shared_ptr<CoreObject>& outstanding) {
  std::shared_ptr<BasicThreadStateBlock> state = state_;
  RunListeners();
  Stop(false);
  // Either release may destroy the context and, with it, this object.
  context.reset();
  outstanding.reset();

  std::lock_guard<std::mutex> lk(state->lock_);
  if (state->thread_.joinable())
    state->thread_.detach();
  state->completed_ = true;
  state->stateCondition_.notify_all();
}

void BasicThread::OnStop(bool graceful) {
  {
    std::lock_guard<std::mutex> lk(state_->lock_);
    // Never launched: nothing will ever complete the run, so waits on it must end now.
    if (!launched_)
      state_->completed_ = true;
    // A sleeping or waiting Run hears of the stop at once.
    state_->stateCondition_.notify_all();
  }
  OnStopRequested();
}

void BasicThread::OnRestart() {
  // The run before has completed, so its thread has detached itself and no longer looks at the
  // state; no stop of the new run can come before this (the stop flag is still set).
  std::lock_guard<std::mutex> lk(state_->lock_);
  launched_ = false;
  state_->completed_ = false;
  startFailure_ = nullptr;
}

bool BasicThread::IsCurrentThread() const { return t_runningThread == this; }

void BasicThread::NotifyStateChange() {
  std::lock_guard<std::mutex> lk(state_->lock_);
  state_->stateCondition_.notify_all();
}

void BasicThread::WaitForCompletion() {
  std::unique_lock<std::mutex> lk(state_->lock_);
  state_->stateCondition_.wait(lk, [this] { return state_->completed_; });
}

bool BasicThread::WaitForCompletionFor(std::chrono::nanoseconds timeout) {
  const auto deadline = SteadyDeadline(timeout);
  std::unique_lock<std::mutex> lk(state_->lock_);
  return state_->stateCondition_.wait_until(lk, deadline, [this] { return state_->completed_; });
}

bool BasicThread::IsCompleted() const {
  std::lock_guard<std::mutex> lk(state_->lock_);
  return state_->completed_;
}

bool BasicThread::SleepFor(std::chrono::nanoseconds duration) {
  const auto deadline = SteadyDeadline(duration);
  std::unique_lock<std::mutex> lk(state_->lock_);
  state_->stateCondition_.wait_until(lk, deadline, [this] { return ShouldStop(); });
  return ShouldStop();
}

void BasicThread::WaitUntil(std::function<bool()> predicate) {
  std::unique_lock<std::mutex> lk(state_->lock_);
  for (;;) {
    const bool satisfied = predicate();
    if (ShouldStop())
      throw dispatch_aborted_exception("Thread was stopped before the function returned true");
    if (satisfied)
      return;
    state_->stateCondition_.wait(lk);
  }
}

void BasicThread::PerformStatusUpdate(std::function<void()> update) {
  std::lock_guard<std::mutex> lk(state_->lock_);
  update();
  state_->stateCondition_.notify_all();
}

void BasicThread::SetCurrentThreadName() const { pthread_setname_np(pthread_self(), GetName()); }

void BasicThread::GetThreadTimes(std::chrono::milliseconds& kernel, std::chrono::milliseconds& user) const {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  kernel = ToMilliseconds(usage.ru_stime);
  user = ToMilliseconds(usage.ru_utime);
}

void BasicThread::ReidentifyThreads() {
  for (const std::shared_ptr<CoreContext>& ctx : ContextTreeWalk(CoreContext::GlobalContext())) {
    for (const std::shared_ptr<BasicThread>& thread : ctx->ThreadList()) {
      if (!thread->GetName())
        continue;
      // Under the state lock a joinable thread is still running its body, so its handle is valid.
      std::lock_guard<std::mutex> lk(thread->state_->lock_);
      if (thread->state_->thread_.joinable())
        pthread_setname_np(thread->state_->thread_.native_handle(), thread->GetName());
    }
  }
}
