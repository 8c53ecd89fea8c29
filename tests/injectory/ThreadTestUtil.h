#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tarq_test {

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
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cond_.notify_all();
  }
  bool Wait(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, limit, [this] { return open_; });
  }
  bool IsOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }

private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool open_ = false;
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

// A move-only capture that counts its own end: a closure carrying one is counted once when it
// is destroyed, whether it ran or was dropped, so lost and doubly deleted closures show.
class CountedToken {
public:
  explicit CountedToken(std::atomic<long>& destroyed) : destroyed_(&destroyed) {}
  CountedToken(CountedToken&& other) noexcept : destroyed_(std::exchange(other.destroyed_, nullptr)) {}
  CountedToken& operator=(CountedToken&&) = delete;
  ~CountedToken() {
    if (destroyed_)
      destroyed_->fetch_add(1);
  }

private:
  std::atomic<long>* destroyed_;
};

}  // namespace tarq_test
