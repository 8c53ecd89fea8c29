#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace tarq_emulator {

// Runs closures at their due time on one thread; closures due at the same time run in the order
// they were posted. Lock order: its mutex is a leaf; closures run without it.
class Scheduler {
public:
  using Clock = std::chrono::steady_clock;

  ~Scheduler() { Stop(); }

  void Start();
  // Pending closures are dropped.
  void Stop();
  void Post(Clock::time_point due, std::function<void()> task);

private:
  void Run();

  std::mutex mutex_;
  std::condition_variable cond_;
  std::multimap<Clock::time_point, std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tarq_emulator
