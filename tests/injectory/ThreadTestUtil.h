#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace injectory_test {

// Polls `predicate` until it holds or `limit` passes; returns its last value.
template <class Predicate>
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

// Records the order in which closures ran.
struct Journal {
  std::mutex mutex;
  std::vector<int> order;
  void Add(int id) {
    std::lock_guard<std::mutex> lock(mutex);
    order.push_back(id);
  }
  std::vector<int> Get() {
    std::lock_guard<std::mutex> lock(mutex);
    return order;
  }
};

}  // namespace injectory_test
