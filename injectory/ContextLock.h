#pragma once
#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>

// A reader-writer lock for data that is read far more often than it changes, from many threads
// at once. Readers count themselves in one of several counters, each on a cache line of its own
// and chosen per thread, so concurrent readers do not contend on one shared word. A writer closes
// the gate to new readers, then waits for the counted ones to leave; a waiting writer goes before
// readers that arrive after it, so a steady stream of readers cannot starve it.
//
// Meets the Lockable and SharedLockable requirements (std::unique_lock, std::shared_lock,
// std::condition_variable_any). Not recursive in either mode. A shared holder must release the
// lock on the thread that took it.
//
// Lock order: writer_ is the only lock inside; readers take it only while no count of theirs is
// held, to wait for a writer.
class ContextLock {
public:
  ContextLock() = default;
  ContextLock(const ContextLock&) = delete;
  ContextLock& operator=(const ContextLock&) = delete;

  void lock() {
    writer_.lock();
    writing_.store(true, std::memory_order_seq_cst);
    for (Slot& slot : slots_)
      while (slot.readers.load(std::memory_order_seq_cst) != 0)
        std::this_thread::yield();
  }
  bool try_lock() {
    if (!writer_.try_lock())
      return false;
    writing_.store(true, std::memory_order_seq_cst);
    for (Slot& slot : slots_)
      if (slot.readers.load(std::memory_order_seq_cst) != 0) {
        unlock();
        return false;
      }
    return true;
  }
  void unlock() {
    writing_.store(false, std::memory_order_release);
    writer_.unlock();
  }

  void lock_shared() {
    std::atomic<int>& readers = ThreadSlot().readers;
    for (;;) {
      // A reader that knows a writer is in waits without touching its count: a count that keeps
      // rising and falling would keep the writer from ever seeing it at zero.
      if (writing_.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> wait(writer_);
        continue;
      }
      readers.fetch_add(1, std::memory_order_seq_cst);
      if (!writing_.load(std::memory_order_seq_cst))
        return;
      readers.fetch_sub(1, std::memory_order_release);
      // Wait for the writer to finish, then try again.
      std::lock_guard<std::mutex> wait(writer_);
    }
  }
  bool try_lock_shared() {
    // Refused without touching the count while a writer is in, so that callers retrying in a loop
    // cannot keep a writer waiting for ever.
    if (writing_.load(std::memory_order_relaxed))
      return false;
    std::atomic<int>& readers = ThreadSlot().readers;
    readers.fetch_add(1, std::memory_order_seq_cst);
    if (!writing_.load(std::memory_order_seq_cst))
      return true;
    readers.fetch_sub(1, std::memory_order_release);
    return false;
  }
  void unlock_shared() { ThreadSlot().readers.fetch_sub(1, std::memory_order_release); }

private:
  static constexpr std::size_t kSlots = 8;
  struct alignas(64) Slot {
    std::atomic<int> readers{0};
  };

  Slot& ThreadSlot() {
    static std::atomic<std::size_t> nextThread{0};
    thread_local const std::size_t index = nextThread.fetch_add(1, std::memory_order_relaxed) % kSlots;
    return slots_[index];
  }

  Slot slots_[kSlots];
  std::atomic<bool> writing_{false};
  std::mutex writer_;
};
