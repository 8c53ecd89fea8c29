/*
 * Runs posted closures on a single worker thread in order of due time. Post stores them in a
 * time-keyed multimap and wakes the worker; Run waits for the earliest entry, removes it and runs
 * it with the mutex released. Start must come first for anything to run; Stop drops pending work
 * and joins the worker.
 */
#include "tools/emulator/Scheduler.h"

namespace tarq_emulator {

void Scheduler::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Calling Start while a worker exists does nothing.
  if (thread_.joinable())
    return;
  stopping_ = false;
  thread_ = std::thread([this] { Run(); });
}

void Scheduler::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    tasks_.clear();
  }
  cond_.notify_all();
  // A closure that calls Stop runs on the worker itself, and joining one's own thread throws, so
  // the join is skipped there.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
    thread_.join();
}

void Scheduler::Post(Clock::time_point due, std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Posts made after Stop are discarded.
    if (stopping_)
      return;
    tasks_.emplace(due, std::move(task));
  }
  cond_.notify_all();
}

void Scheduler::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (tasks_.empty()) {
      cond_.wait(lock);
      continue;
    }
    const auto due = tasks_.begin()->first;
    if (Clock::now() < due) {
      // A Post with an earlier time notifies the condition, so the loop rechecks which entry is
      // earliest.
      cond_.wait_until(lock, due);
      continue;
    }
    auto task = std::move(tasks_.begin()->second);
    tasks_.erase(tasks_.begin());
    // Unlocked while the task runs, so tasks may Post or Stop without deadlocking.
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace tarq_emulator
