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
//
// Posting takes no lock: a producer claims a place under the limit on one counter and pushes the
// closure onto an atomic stack (the inbox). The consumer takes the whole inbox in one exchange,
// restores posting order, and runs the result (its batch) item by item under its own batch lock,
// which producers never take; it takes the queue lock only to sleep or to deal with delayed
// closures. The pending count is kept as two counters, one per side (closures claimed, closures
// finished or dropped), so that neither side writes the other's cache line per closure. A
// producer wakes the consumer only when the consumer has said it is going to sleep.
//
// Lock order: mutex_ before batchMutex_; the closure-block pool's lock is a leaf. No queue lock is
// held while a closure runs or is destroyed.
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
    // Cheap early drop, so that a full queue costs no allocation; the claim checks again.
    if (LooksFull())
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
  // The queue's lock, for subclasses that queue through Enqueue.
  std::unique_lock<std::mutex> LockQueue() { return std::unique_lock<std::mutex>(mutex_); }
  // Opens an aborted queue again, with the limit last set, and deletes unrun every closure it
  // still holds (ready, queued after the abort, or delayed). Neither the consumer nor a barrier
  // may be active.
  void Reopen();
  // Queues `thunk` regardless of the limit (behind everything posted before); `lock` must hold
  // the queue's lock. On an aborted queue the closure still queues, for DispatchOne to run.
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
  // posted - finished, where `finished` may be newer than `posted` (then nothing is pending).
  static std::uint64_t Pending(std::uint64_t posted, std::uint64_t finished) {
    return posted > finished ? posted - finished : 0;
  }
  // Whether the pending count seems to have reached the limit. Never true while the queue has
  // room as of the last closure to finish.
  bool LooksFull() const {
    const std::uint32_t limit = limit_.load(std::memory_order_relaxed);
    const std::uint64_t posted = posted_.load(std::memory_order_relaxed);
    return Pending(posted, finishedSeen_.load(std::memory_order_relaxed)) >= limit &&
           Pending(posted, finished_.load(std::memory_order_acquire)) >= limit;
  }
  // Counts one more closure as pending unless that would exceed the limit.
  bool ClaimSlot();
  void PostThunk(std::unique_ptr<DispatchThunkBase> thunk);
  // Pushes `thunk` onto the inbox; false when the inbox was closed by an abort.
  bool Push(DispatchThunkBase* thunk);
  // Wakes the consumer if it has said it is going to sleep.
  void WakeConsumer();
  // Moves the inbox, in posting order, to the end of the batch (batch lock held).
  void DrainInboxLocked();
  // Appends `thunk` to the end of the batch (batch lock held).
  void AppendToBatchLocked(DispatchThunkBase* thunk);
  // The next closure of the batch, taking the inbox first when the batch is empty; null when
  // nothing is ready.
  DispatchThunkBase* TakeReady();
  // Whether the batch and the inbox are both empty.
  bool NothingReady();
  // Runs and deletes `thunk`, then counts it as finished (no lock held).
  void Run(DispatchThunkBase* thunk);
  // Moves the delayed closures that are due behind the ready ones (lock held).
  bool PromoteDue();
  // Releases the lock and watches the inbox briefly; true when work arrived meanwhile.
  // Returns with the lock held again.
  bool SpinForWork(std::unique_lock<std::mutex>& lock);
  // Sleeps on the consumer's condition until `until`, unless work is ready (lock held); true when
  // `until` has passed.
  bool SleepUntil(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point until);
  bool WaitForWorkUntilLocked(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point until);
  void RefuseOwnThreadBarrier() const;
  std::shared_ptr<bool> EnqueueSentinel(std::unique_lock<std::mutex>& lock);

  // Read by every post; written rarely, under the lock.
  std::atomic<std::uint32_t> limit_{DefaultDispatchLimit};
  // The limit last set, which a reopened queue takes again (guarded by the lock).
  std::uint32_t configuredLimit_ = DefaultDispatchLimit;
  std::atomic<bool> aborted_{false};
  // Set by a consumer (lock held) just before it checks for work one last time and sleeps;
  // cleared by the producer that wakes it.
  std::atomic<bool> sleeping_{false};

  // The producers' side. The inbox is a stack of closures linked newest first (or the closed
  // marker once the queue is aborted).
  alignas(64) std::atomic<DispatchThunkBase*> inbox_{nullptr};
  // Closures ever counted as pending: claimed by posts, queued by Enqueue, or promoted. On a line
  // of its own, which the consumer leaves alone (it takes the inbox's line once per batch).
  alignas(64) std::atomic<std::uint64_t> posted_{0};
  // A value finished_ had (so never above it), refreshed only when the queue seems full: producers
  // need not read the consumer's counter on every post.
  std::atomic<std::uint64_t> finishedSeen_{0};

  // The consumer's side: its batch, oldest first, and the count of closures that have finished
  // (or were dropped).
  alignas(64) std::mutex batchMutex_;
  DispatchThunkBase* batch_ = nullptr;
  DispatchThunkBase* batchTail_ = nullptr;
  std::atomic<std::uint64_t> finished_{0};

  // Guards the delayed heap, the sleepers and the barriers' flags. The consumer sleeps on
  // workCond_, barriers on doneCond_.
  alignas(64) std::mutex mutex_;
  unsigned sleepers_ = 0;
  std::vector<DelayedThunk> delayed_;  // min-heap on due
  std::condition_variable workCond_;
  std::condition_variable doneCond_;
};

template <class Fn>
void DelayedDispatch::Post(Fn&& fn) {
  queue_->AddDelayed(DelayedThunk{due_, MakeDispatchThunk(std::forward<Fn>(fn)).release()});
}
