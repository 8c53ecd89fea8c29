#include "injectory/CoreThread.h"

#include "injectory/CoreContext.h"

CoreThread::CoreThread(const char* name) : BasicThread(name) {}

void CoreThread::Run() {
  ConsumerScope consumer(this);
  while (!ShouldStop())
    WaitForWork();
}

void CoreThread::OnStop(bool graceful) {
  BasicThread::OnStop(graceful);
  if (!graceful) {
    Abort();
    return;
  }
  // Behind everything queued so far, even on a full queue: once the earlier work has run, the
  // queue closes (dropping whatever was posted after the stop request) and waiters hear of it.
  std::unique_lock<std::mutex> lock = LockQueue();
  Enqueue(lock, MakeDispatchThunk([this] {
            Abort();
            NotifyStateChange();
          }));
}

void CoreThread::OnRestart() {
  BasicThread::OnRestart();
  // Also drops a late graceful stop's closing closure, which would otherwise close the new run.
  Reopen();
}

void CoreThread::CleanupAfterRun(std::shared_ptr<CoreContext>& context, std::shared_ptr<CoreObject>& outstanding) {
  {
    ConsumerScope consumer(this);
    std::unique_ptr<ContextScope> scope;
    if (context)
      scope = std::make_unique<ContextScope>(context);
    try {
      DispatchAll();
    } catch (...) {
      scope.reset();
      Abort();
    }
  }
  BasicThread::CleanupAfterRun(context, outstanding);
}
