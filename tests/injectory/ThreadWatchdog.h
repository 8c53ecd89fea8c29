#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace injectory_test {

// Runs `body` on a helper thread and fails the whole test process if it has not finished within
// `limit`: a deadlock then shows up as a failure naming the case instead of a stalled run.
inline void RunWithWatchdog(std::chrono::milliseconds limit, const std::function<void()>& body) {
  std::packaged_task<void()> task(body);
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  if (done.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "watchdog: %s.%s did not finish within %lld ms\n",
                 ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name(),
                 ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(3);
  }
  runner.join();
  done.get();  // rethrows what the body threw
}

// Polls `predicate` until it holds or `limit` passes; returns its last value.
template<class Predicate>
bool EventuallyTrue(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return predicate();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A one-shot signal between threads whose waits are bounded.
class Gate {
public:
  void Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_cond.notify_all();
  }
  bool Wait(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, limit, [this] { return m_open; });
  }
  bool IsOpen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_open = false;
};

constexpr std::chrono::milliseconds kWatchdog{10000};

}  // namespace injectory_test
