#pragma once
#include <memory>

#include "injectory/BasicThread.h"
#include "injectory/DispatchQueue.h"

// A thread that runs the closures posted to its own dispatch queue, one at a time and in order,
// with its context current. A graceful stop first runs everything queued before the request; an
// immediate stop aborts the queue. A run after a stop begins with the queue open again and empty:
// closures left over from the run before are deleted unrun.
class CoreThread : public BasicThread, public DispatchQueue {
public:
  explicit CoreThread(const char* name = nullptr);

protected:
  void Run() override;
  void OnStop(bool graceful) override;
  void OnRestart() override;
  void CleanupAfterRun(std::shared_ptr<CoreContext>& context, std::shared_ptr<CoreObject>& outstanding) override;
};
