#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// A queued closure. The queue that holds it owns it: it deletes the thunk after calling it, or
// without calling it when the queue is aborted or destroyed.
//
// Thunks of small closures (most of them) live in fixed-size blocks that are recycled instead of
// going back to the heap: each thread keeps a few spare blocks, and hands surplus blocks to, and
// takes missing ones from, a process-wide pool in batches. A queue's producers allocate and its
// consumer frees, so blocks flow from one thread to the other through the pool, and posting in
// the steady state allocates nothing.
class DispatchThunkBase {
public:
  virtual ~DispatchThunkBase() = default;
  virtual void operator()() = 0;

  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size) noexcept;
  static void* operator new(std::size_t size, std::align_val_t align) { return ::operator new(size, align); }
  static void operator delete(void* block, std::size_t size, std::align_val_t align) noexcept {
    ::operator delete(block, align);
  }

  DispatchThunkBase* next = nullptr;
};

template <class Fn>
class DispatchThunk final : public DispatchThunkBase {
public:
  template <class F>
  explicit DispatchThunk(F&& fn) : fn_(std::forward<F>(fn)) {}
  void operator()() override { fn_(); }

private:
  Fn fn_;
};

template <class Fn>
std::unique_ptr<DispatchThunkBase> MakeDispatchThunk(Fn&& fn) {
  return std::make_unique<DispatchThunk<std::decay_t<Fn>>>(std::forward<Fn>(fn));
}

class DispatchQueue;

// A closure waiting for its due time on a queue's delayed heap.
struct DelayedThunk {
  std::chrono::steady_clock::time_point due;
  DispatchThunkBase* thunk;
};

// Posts closures to `queue` that become ready at `due` (steady clock). Delayed closures ignore
// the pending limit and an abort; they start only once the queue has run out of ready work.
class DelayedDispatch {
public:
  DelayedDispatch(DispatchQueue& queue, std::chrono::steady_clock::time_point due) : queue_(&queue), due_(due) {}

  template <class Fn>
  void Post(Fn&& fn);

private:
  DispatchQueue* queue_;
  std::chrono::steady_clock::time_point due_;
};

// A bounded first-in-first-out queue of closures, plus a heap of delayed closures, consumed by
// one thread. Producers may be on any thread. A post beyond the pending limit is dropped without
// report; the limit counts closures that are queued, promoted from the delayed heap, or running.
class DispatchQueue {
public:
  static constexpr std::uint32_t DefaultDispatchLimit = 1024;

  DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;
  // Deletes every ready and delayed closure without running it.
  virtual ~DispatchQueue();

  // Queues `fn` unless the pending count has reached the limit or the queue was aborted, in
  // which case `fn` is dropped silently.
  template <class Fn>
  void Post(Fn&& fn) {
    // Cheap early drop, so that a full queue costs no allocation; rechecked under the lock.
    if (pendingCount_.load(std::memory_order_relaxed) >= limit_.load(std::memory_order_relaxed))
      return;
    PostThunk(MakeDispatchThunk(std::forward<Fn>(fn)));
  }

  void SetDispatchLimit(std::uint32_t limit);

  // Takes ownership of `delayed.thunk` (also when it throws); accepted even when full or aborted.
  void AddDelayed(DelayedThunk delayed);

  // Consumer side (the queue's own thread only).
  void WaitForWork();
  bool WaitForWorkUntil(std::chrono::steady_clock::time_point until);
  bool WaitForWorkFor(std::chrono::milliseconds timeout);
  bool DispatchOne();
  std::size_t DispatchAll();

  // Control (any thread). An abort is final: ready closures are deleted unrun, later posts are
  // dropped, and every wait or barrier throws dispatch_aborted_exception.
  void Abort();
  // Returns once every closure queued before the call has run. Must not be called from the
  // queue's own thread (the barrier could never be reached): doing so throws injectory_error.
  void Barrier();
  bool Barrier(std::chrono::nanoseconds timeout);

protected:
  // Called with the queue lock held right after a closure was queued; may release the lock.
  virtual void OnEnqueued(std::unique_lock<std::mutex>& lock) {}

  // The queue's lock, for subclasses that queue through Enqueue.
  std::unique_lock<std::mutex> LockQueue() { return std::unique_lock<std::mutex>(mutex_); }
  // Queues `thunk` regardless of the limit; `lock` must hold the queue's lock and may be released
  // by OnEnqueued.
  void Enqueue(std::unique_lock<std::mutex>& lock, std::unique_ptr<DispatchThunkBase> thunk);

  // The earlier of `t` and the earliest delayed due time. Caller holds the lock.
  std::chrono::steady_clock::time_point EarliestDue(std::chrono::steady_clock::time_point t) const;

  // Marks the calling thread as this queue's consumer for the scope's lifetime, so that a barrier
  // from it fails instead of waiting for ever.
  class ConsumerScope {
  public:
    explicit ConsumerScope(const DispatchQueue* queue);
    ~ConsumerScope();
    ConsumerScope(const ConsumerScope&) = delete;
    ConsumerScope& operator=(const ConsumerScope&) = delete;

  private:
    const DispatchQueue* previous_;
  };

private:
  void PostThunk(std::unique_ptr<DispatchThunkBase> thunk);
  // Links `thunk` at the tail and counts it (lock held); true when the ready list was empty.
  bool Append(DispatchThunkBase* thunk);
  void RunOne(std::unique_lock<std::mutex>& lock);
  bool PromoteDue();
  // Releases the lock and watches the pending count briefly; true when work arrived meanwhile.
  // Returns with the lock held again.
  bool SpinForWork(std::unique_lock<std::mutex>& lock);
  bool WaitForWorkUntilLocked(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point until);
  void RefuseOwnThreadBarrier() const;
  std::shared_ptr<bool> EnqueueSentinel(std::unique_lock<std::mutex>& lock);

  std::atomic<std::uint32_t> limit_{DefaultDispatchLimit};
  // Counted down by the consumer after each closure, outside the lock: kept off the cache line of
  // the lock and the list, which the producers need at the same time.
  alignas(64) std::atomic<std::uint32_t> pendingCount_{0};
  alignas(64) DispatchThunkBase* head_ = nullptr;
  DispatchThunkBase* tail_ = nullptr;
  std::vector<DelayedThunk> delayed_;  // min-heap on due
  std::mutex mutex_;
  std::condition_variable cond_;
  bool aborted_ = false;
};

template <class Fn>
void DelayedDispatch::Post(Fn&& fn) {
  queue_->AddDelayed(DelayedThunk{due_, MakeDispatchThunk(std::forward<Fn>(fn)).release()});
}
