#include "injectory/DispatchQueue.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <new>

#include "injectory/InjectoryError.h"
#include "injectory/SteadyDeadline.h"

namespace {

using Clock = std::chrono::steady_clock;

// One wait on `cond` up to `deadline` (a deadline at the clock's end waits without a limit).
// Returns whether the deadline has been reached.
bool WaitUntilDeadline(std::condition_variable& cond, std::unique_lock<std::mutex>& lock, Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) {
    cond.wait(lock);
    return false;
  }
  cond.wait_until(lock, deadline);
  return Clock::now() >= deadline;
}

// Heap order: the earliest due time on top.
struct LaterDue {
  bool operator()(const DelayedThunk& a, const DelayedThunk& b) const { return a.due > b.due; }
};

// The queue whose closures the calling thread is consuming, if any.
thread_local const DispatchQueue* t_consumer = nullptr;

// Recycled thunk blocks. A block is large enough for a thunk of a closure of up to six
// pointers; larger thunks use the heap directly.
constexpr std::size_t kBlockSize = 64;
// A thread keeps up to kCacheLimit spare blocks, and moves kBatch at a time from or to the pool.
constexpr std::size_t kBatch = 32;
constexpr std::size_t kCacheLimit = 2 * kBatch;
// Blocks beyond this many in the pool go back to the heap (after a burst, say).
constexpr std::size_t kPoolLimit = 4096;

struct FreeBlock {
  FreeBlock* next;
};

// The process-wide pool. Lock order: a leaf lock; nothing else is taken while it is held.
class BlockPool {
public:
  // Moves up to kBatch blocks onto `list`; returns how many.
  std::size_t Take(FreeBlock*& list) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t moved = 0;
    while (head_ && moved < kBatch) {
      FreeBlock* block = head_;
      head_ = block->next;
      block->next = list;
      list = block;
      ++moved;
    }
    count_ -= moved;
    return moved;
  }
  // Takes the `n` blocks at the front of `list`, frees what the pool has no room for.
  void Give(FreeBlock*& list, std::size_t n) {
    FreeBlock* surplus = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (; n > 0 && list; --n) {
        FreeBlock* block = list;
        list = block->next;
        if (count_ < kPoolLimit) {
          block->next = head_;
          head_ = block;
          ++count_;
        } else {
          block->next = surplus;
          surplus = block;
        }
      }
    }
    while (surplus) {
      FreeBlock* block = surplus;
      surplus = block->next;
      ::operator delete(block);
    }
  }

private:
  std::mutex mutex_;
  FreeBlock* head_ = nullptr;
  std::size_t count_ = 0;
};

// Never destroyed: threads may give back their blocks during exit, after static destruction.
BlockPool& Pool() {
  static BlockPool* const pool = new BlockPool;
  return *pool;
}

// One thread's spare blocks. Plain data, so that it stays usable while the thread's other
// thread-local objects are destroyed (their destructors may still delete thunks): once the
// thread's blocks went back to the pool, the thread uses the heap directly.
struct BlockCache {
  FreeBlock* head;
  std::size_t count;
  bool registered;
  bool closed;
};
thread_local BlockCache t_blocks{};

// Gives the thread's blocks back to the pool when the thread ends.
struct BlockCacheCloser {
  ~BlockCacheCloser() {
    Pool().Give(t_blocks.head, t_blocks.count);
    t_blocks.count = 0;
    t_blocks.closed = true;
  }
};

// The calling thread's cache, or null once the thread is ending.
BlockCache* ThreadBlocks() {
  BlockCache& cache = t_blocks;
  if (cache.closed)
    return nullptr;
  if (!cache.registered) {
    thread_local BlockCacheCloser closer;
    (void)closer;
    cache.registered = true;
  }
  return &cache;
}

}  // namespace

void* DispatchThunkBase::operator new(std::size_t size) {
  if (size > kBlockSize)
    return ::operator new(size);
  BlockCache* cache = ThreadBlocks();
  if (cache && !cache->head)
    cache->count += Pool().Take(cache->head);
  if (!cache || !cache->head)
    return ::operator new(kBlockSize);
  FreeBlock* block = cache->head;
  cache->head = block->next;
  --cache->count;
  return block;
}

void DispatchThunkBase::operator delete(void* block, std::size_t size) noexcept {
  if (size > kBlockSize) {
    ::operator delete(block);
    return;
  }
  BlockCache* cache = ThreadBlocks();
  if (!cache) {
    ::operator delete(block);
    return;
  }
  FreeBlock* freed = static_cast<FreeBlock*>(block);
  freed->next = cache->head;
  cache->head = freed;
  if (++cache->count > kCacheLimit) {
    Pool().Give(cache->head, kBatch);
    cache->count -= kBatch;
  }
}

DispatchQueue::ConsumerScope::ConsumerScope(const DispatchQueue* queue) : previous_(t_consumer) { t_consumer = queue; }

DispatchQueue::ConsumerScope::~ConsumerScope() { t_consumer = previous_; }

DispatchQueue::DispatchQueue() = default;

DispatchQueue::~DispatchQueue() {
  while (head_) {
    DispatchThunkBase* next = head_->next;
    delete head_;
    head_ = next;
  }
  for (const DelayedThunk& delayed : delayed_)
    delete delayed.thunk;
}

void DispatchQueue::SetDispatchLimit(std::uint32_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!aborted_)  // an abort closed the queue for good
    limit_ = limit;
}

void DispatchQueue::PostThunk(std::unique_ptr<DispatchThunkBase> thunk) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (aborted_ || pendingCount_.load() >= limit_.load()) {
    lock.unlock();
    return;  // dropped: `thunk` (and whatever it captured) goes with the lock released
  }
  const bool wasEmpty = Append(thunk.release());
  OnEnqueued(lock);
  if (lock.owns_lock())
    lock.unlock();
  // Woken after unlocking, so the consumer does not wake only to block on the lock.
  if (wasEmpty)
    cond_.notify_all();
}

void DispatchQueue::Enqueue(std::unique_lock<std::mutex>& lock, std::unique_ptr<DispatchThunkBase> thunk) {
  if (Append(thunk.release()))
    cond_.notify_all();
  OnEnqueued(lock);
}

bool DispatchQueue::Append(DispatchThunkBase* thunk) {
  thunk->next = nullptr;
  ++pendingCount_;
  const bool wasEmpty = head_ == nullptr;
  if (wasEmpty)
    head_ = thunk;
  else
    tail_->next = thunk;
  tail_ = thunk;
  return wasEmpty;
}

void DispatchQueue::AddDelayed(DelayedThunk delayed) {
  std::unique_ptr<DispatchThunkBase> owned(delayed.thunk);
  std::lock_guard<std::mutex> lock(mutex_);
  delayed_.push_back(delayed);
  owned.release();
  std::push_heap(delayed_.begin(), delayed_.end(), LaterDue{});
  // A new earliest due time changes how long an idle consumer should sleep.
  if (delayed_.front().thunk == delayed.thunk && !head_)
    cond_.notify_all();
}

Clock::time_point DispatchQueue::EarliestDue(Clock::time_point t) const {
  if (delayed_.empty())
    return t;
  return std::min(t, delayed_.front().due);
}

bool DispatchQueue::PromoteDue() {
  const Clock::time_point now = Clock::now();
  bool moved = false;
  while (!delayed_.empty() && delayed_.front().due <= now) {
    DispatchThunkBase* thunk = delayed_.front().thunk;
    std::pop_heap(delayed_.begin(), delayed_.end(), LaterDue{});
    delayed_.pop_back();
    thunk->next = nullptr;
    if (head_)
      tail_->next = thunk;
    else
      head_ = thunk;
    tail_ = thunk;
    ++pendingCount_;
    moved = true;
  }
  return moved;
}

void DispatchQueue::RunOne(std::unique_lock<std::mutex>& lock) {
  std::unique_ptr<DispatchThunkBase> thunk(head_);
  head_ = thunk->next;
  if (!head_)
    tail_ = nullptr;
  const bool ranDry = head_ == nullptr;
  lock.unlock();

  // Runs also when the closure throws: the closure is destroyed (outside the lock), it stops
  // counting, and waiters hear that the queue ran empty.
  struct Finish {
    DispatchQueue& queue;
    std::unique_ptr<DispatchThunkBase>& thunk;
    bool ranDry;
    ~Finish() {
      thunk.reset();
      --queue.pendingCount_;
      if (ranDry)
        queue.cond_.notify_all();
    }
  } finish{*this, thunk, ranDry};

  ConsumerScope consumer(this);
  (*thunk)();
}

void DispatchQueue::WaitForWork() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (aborted_)
    throw dispatch_aborted_exception("Dispatch queue was aborted prior to waiting for an event");
  for (;;) {
    if (head_) {
      RunOne(lock);
      return;
    }
    if (!delayed_.empty()) {
      // Delayed closures start only once the ready list is empty.
      WaitForWorkUntilLocked(lock, delayed_.front().due);
      return;
    }
    // Whatever happened while the lock was released during the watch is looked at again before
    // sleeping: a post or an abort then had no sleeper to wake.
    if (!SpinForWork(lock) && !head_ && delayed_.empty() && !aborted_)
      cond_.wait(lock);
    if (aborted_)
      throw dispatch_aborted_exception("Dispatch queue was aborted while waiting for an event");
  }
}

bool DispatchQueue::SpinForWork(std::unique_lock<std::mutex>& lock) {
  // A consumer that has just run dry watches for new work a few microseconds before it sleeps:
  // in a burst the next closure is usually on its way, and a sleep costs the consumer and the
  // producer that wakes it a system call each.
  // Only a rise counts: a closure of this queue that is running (one that waits for work itself)
  // keeps the count above zero.
  const std::uint32_t before = pendingCount_.load(std::memory_order_relaxed);
  lock.unlock();
  const Clock::time_point until = Clock::now() + std::chrono::microseconds(20);
  bool arrived = false;
  for (unsigned i = 1;; ++i) {
    arrived = pendingCount_.load(std::memory_order_relaxed) > before;
    if (arrived || (i % 64 == 0 && Clock::now() >= until))
      break;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  lock.lock();
  return arrived;
}

bool DispatchQueue::WaitForWorkUntilLocked(std::unique_lock<std::mutex>& lock, Clock::time_point until) {
  if (aborted_)
    throw dispatch_aborted_exception("Dispatch queue was aborted prior to waiting for an event");
  for (;;) {
    if (head_) {
      RunOne(lock);
      return true;
    }
    until = EarliestDue(until);
    const bool reached = WaitUntilDeadline(cond_, lock, until);
    if (aborted_)
      throw dispatch_aborted_exception("Dispatch queue was aborted while waiting for an event");
    if (PromoteDue()) {
      RunOne(lock);
      return true;
    }
    if (reached && !head_)
      return false;
  }
}

bool DispatchQueue::WaitForWorkUntil(Clock::time_point until) {
  if (until == Clock::time_point::max()) {
    WaitForWork();
    return true;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  return WaitForWorkUntilLocked(lock, until);
}

bool DispatchQueue::WaitForWorkFor(std::chrono::milliseconds timeout) {
  return WaitForWorkUntil(SteadyDeadline(timeout));
}

bool DispatchQueue::DispatchOne() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!head_)
    PromoteDue();
  if (!head_)
    return false;
  RunOne(lock);
  return true;
}

std::size_t DispatchQueue::DispatchAll() {
  std::size_t count = 0;
  while (DispatchOne())
    ++count;
  return count;
}

void DispatchQueue::Abort() {
  DispatchThunkBase* dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    limit_ = 0;
    aborted_ = true;
    dropped = head_;
    head_ = tail_ = nullptr;
    cond_.notify_all();
  }
  // The dropped closures' captures may run arbitrary destructors (even ones that post to this
  // queue), so they are destroyed with the lock released.
  while (dropped) {
    DispatchThunkBase* next = dropped->next;
    delete dropped;
    --pendingCount_;
    dropped = next;
  }
}

void DispatchQueue::RefuseOwnThreadBarrier() const {
  if (t_consumer == this)
    throw injectory_error(
        "A dispatch queue barrier was invoked from the queue's own thread, where it could never be reached");
}

std::shared_ptr<bool> DispatchQueue::EnqueueSentinel(std::unique_lock<std::mutex>& lock) {
  // The flag is shared with the sentinel: a barrier that timed out, or whose wait an abort ended
  // while the sentinel was already running, leaves a sentinel behind that must stay harmless.
  auto done = std::make_shared<bool>(false);
  // The sentinel sets its flag under the queue lock and wakes the barrier itself, so a barrier
  // does not depend on the queue ever running empty.
  Enqueue(lock, MakeDispatchThunk([this, done] {
            std::lock_guard<std::mutex> guard(mutex_);
            *done = true;
            cond_.notify_all();
          }));
  if (!lock.owns_lock())
    lock.lock();
  return done;
}

void DispatchQueue::Barrier() {
  RefuseOwnThreadBarrier();
  std::unique_lock<std::mutex> lock(mutex_);
  if (aborted_)
    throw dispatch_aborted_exception("Dispatch queue was aborted while a barrier was invoked");
  // Queued even at the limit: a barrier must never wait for a sentinel that was not queued.
  const std::shared_ptr<bool> done = EnqueueSentinel(lock);
  for (;;) {
    if (*done)
      return;
    if (aborted_)
      throw dispatch_aborted_exception("Dispatch queue was aborted while a barrier was invoked");
    cond_.wait(lock);
  }
}

bool DispatchQueue::Barrier(std::chrono::nanoseconds timeout) {
  RefuseOwnThreadBarrier();
  std::unique_lock<std::mutex> lock(mutex_);
  if (aborted_)
    throw dispatch_aborted_exception("Dispatch queue was aborted before a timed wait was attempted");
  if (pendingCount_.load() == 0)
    return true;
  if (timeout <= timeout.zero())
    return false;
  const Clock::time_point deadline = SteadyDeadline(timeout);
  const std::shared_ptr<bool> done = EnqueueSentinel(lock);
  for (;;) {
    if (*done)
      return true;
    if (aborted_)
      throw dispatch_aborted_exception("Dispatch queue was aborted during a timed wait");
    if (Clock::now() >= deadline)
      return false;
    WaitUntilDeadline(cond_, lock, deadline);
  }
}
