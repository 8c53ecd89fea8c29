#include "injectory/DispatchQueue.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <new>
#include <utility>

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

// A spare block. In the pool, blocks are kept in chains as threads handed them over, so that
// taking or giving a chain touches one block under the pool's lock.
struct FreeBlock {
  FreeBlock* next;       // the next block of the same chain
  FreeBlock* nextChain;  // in the pool, on a chain's first block: the next chain
  std::size_t size;      // in the pool, on a chain's first block: its number of blocks
};

// Frees every block of a chain.
void FreeChain(FreeBlock* chain) {
  while (chain) {
    FreeBlock* next = chain->next;
    ::operator delete(chain);
    chain = next;
  }
}

// The process-wide pool. Lock order: a leaf lock; nothing else is taken while it is held.
class BlockPool {
public:
  // Takes one chain of blocks (null when the pool is empty) and sets `n` to its length.
  FreeBlock* Take(std::size_t& n) {
    std::lock_guard<std::mutex> lock(mutex_);
    FreeBlock* chain = chains_;
    n = 0;
    if (chain) {
      chains_ = chain->nextChain;
      n = chain->size;
      count_ -= n;
    }
    return chain;
  }
  // Takes `chain` of `n` blocks, or frees it when the pool has no room for it.
  void Give(FreeBlock* chain, std::size_t n) {
    if (!chain)
      return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (count_ + n <= kPoolLimit) {
        chain->nextChain = chains_;
        chain->size = n;
        chains_ = chain;
        count_ += n;
        return;
      }
    }
    FreeChain(chain);
  }

private:
  std::mutex mutex_;
  FreeBlock* chains_ = nullptr;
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
    t_blocks.head = nullptr;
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
    cache->head = Pool().Take(cache->count);
  if (!cache || !cache->head)
    return ::operator new(kBlockSize);
  FreeBlock* block = cache->head;
  cache->head = block->next;
  --cache->count;
  // A recycled block was last written on another thread: start fetching the next one now.
  if (cache->head)
    __builtin_prefetch(cache->head, 1);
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
    // The kBatch most recently freed blocks go to the pool as one chain.
    FreeBlock* chain = cache->head;
    FreeBlock* last = chain;
    for (std::size_t i = 1; i < kBatch; ++i)
      last = last->next;
    cache->head = last->next;
    last->next = nullptr;
    cache->count -= kBatch;
    Pool().Give(chain, kBatch);
  }
}

DispatchQueue::ConsumerScope::ConsumerScope(const DispatchQueue* queue) : previous_(t_consumer) { t_consumer = queue; }

DispatchQueue::ConsumerScope::~ConsumerScope() { t_consumer = previous_; }

namespace {

// What the inbox holds once the queue is aborted: pushes fail on it. Never called or deleted.
class ClosedInbox final : public DispatchThunkBase {
public:
  void operator()() override {}
};
ClosedInbox g_closedInbox;
DispatchThunkBase* const kClosed = &g_closedInbox;

// Deletes a chain of thunks in order, counting each into `finished` once it is gone.
void DeleteChain(DispatchThunkBase* chain, std::atomic<std::uint64_t>& finished) {
  while (chain) {
    DispatchThunkBase* next = chain->next;
    delete chain;
    finished.fetch_add(1, std::memory_order_release);
    chain = next;
  }
}

// Reverses a chain linked newest first into posting order; returns the new head and sets `tail`.
DispatchThunkBase* Reverse(DispatchThunkBase* chain, DispatchThunkBase*& tail) {
  DispatchThunkBase* reversed = nullptr;
  tail = chain;
  while (chain) {
    DispatchThunkBase* next = chain->next;
    chain->next = reversed;
    reversed = chain;
    chain = next;
  }
  return reversed;
}

}  // namespace

DispatchQueue::DispatchQueue() = default;

DispatchQueue::~DispatchQueue() {
  DeleteChain(batch_, finished_);
  DispatchThunkBase* tail;
  DispatchThunkBase* inbox = inbox_.load(std::memory_order_acquire);
  if (inbox != kClosed)
    DeleteChain(Reverse(inbox, tail), finished_);
  for (const DelayedThunk& delayed : delayed_)
    delete delayed.thunk;
}

void DispatchQueue::SetDispatchLimit(std::uint32_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  configuredLimit_ = limit;
  if (!aborted_.load(std::memory_order_relaxed))  // an aborted queue takes it when reopened
    limit_.store(limit, std::memory_order_relaxed);
}

void DispatchQueue::Reopen() {
  DispatchThunkBase* batch;
  DispatchThunkBase* inbox;
  std::vector<DelayedThunk> delayed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::lock_guard<std::mutex> batchLock(batchMutex_);
    inbox = inbox_.exchange(nullptr, std::memory_order_acq_rel);
    batch = std::exchange(batch_, nullptr);
    batchTail_ = nullptr;
    delayed.swap(delayed_);
    sleeping_.store(false, std::memory_order_relaxed);
    limit_.store(configuredLimit_, std::memory_order_relaxed);
    aborted_.store(false, std::memory_order_release);
  }
  // Destroyed with the locks released, as in Abort.
  DeleteChain(batch, finished_);
  if (inbox != kClosed) {
    DispatchThunkBase* tail;
    DeleteChain(Reverse(inbox, tail), finished_);
  }
  for (const DelayedThunk& entry : delayed)
    delete entry.thunk;
}

bool DispatchQueue::ClaimSlot() {
  std::uint64_t posted = posted_.load(std::memory_order_relaxed);
  for (;;) {
    const std::uint32_t limit = limit_.load(std::memory_order_relaxed);
    if (Pending(posted, finishedSeen_.load(std::memory_order_relaxed)) >= limit) {
      // Seems full by the last value seen: look at what the consumer has finished since.
      const std::uint64_t finished = finished_.load(std::memory_order_acquire);
      finishedSeen_.store(finished, std::memory_order_relaxed);
      if (Pending(posted, finished) >= limit) {
        // Full, unless `posted` was out of date; then the count is read afresh.
        const std::uint64_t now = posted_.load(std::memory_order_relaxed);
        if (now == posted)
          return false;
        posted = now;
        continue;
      }
    }
    if (posted_.compare_exchange_weak(posted, posted + 1, std::memory_order_relaxed))
      return true;
  }
}

bool DispatchQueue::Push(DispatchThunkBase* thunk) {
  DispatchThunkBase* top = inbox_.load(std::memory_order_relaxed);
  do {
    if (top == kClosed)
      return false;
    thunk->next = top;
    // Sequentially consistent, like the consumer's announcement that it sleeps: either the
    // consumer's last look finds this closure, or this producer sees the announcement.
  } while (!inbox_.compare_exchange_weak(top, thunk, std::memory_order_seq_cst, std::memory_order_relaxed));
  return true;
}

void DispatchQueue::PostThunk(std::unique_ptr<DispatchThunkBase> thunk) {
  if (!ClaimSlot())
    return;  // dropped: `thunk` (and whatever it captured) goes with it
  DispatchThunkBase* raw = thunk.release();
  if (!Push(raw)) {
    // Aborted since the claim: dropped, and no longer pending.
    delete raw;
    finished_.fetch_add(1, std::memory_order_release);
    return;
  }
  if (sleeping_.load(std::memory_order_seq_cst))
    WakeConsumer();
}

void DispatchQueue::WakeConsumer() {
  bool wake;
  {
    // Under the lock, the consumer is either already waiting on the condition or has not yet
    // made its last check for work (which will find the new closure).
    std::lock_guard<std::mutex> lock(mutex_);
    wake = sleeping_.exchange(false, std::memory_order_relaxed);
  }
  // The first producer to find the consumer asleep wakes it; the ones behind need not.
  if (wake)
    workCond_.notify_all();
}

void DispatchQueue::Enqueue(std::unique_lock<std::mutex>& lock, std::unique_ptr<DispatchThunkBase> thunk) {
  (void)lock;
  DispatchThunkBase* raw = thunk.release();
  posted_.fetch_add(1, std::memory_order_relaxed);
  if (!Push(raw)) {
    // The inbox is closed (the queue was aborted, which takes the lock that is held here).
    std::lock_guard<std::mutex> batchLock(batchMutex_);
    AppendToBatchLocked(raw);
  }
  if (sleeping_.exchange(false, std::memory_order_seq_cst))
    workCond_.notify_all();
}

void DispatchQueue::AddDelayed(DelayedThunk delayed) {
  std::unique_ptr<DispatchThunkBase> owned(delayed.thunk);
  std::lock_guard<std::mutex> lock(mutex_);
  delayed_.push_back(delayed);
  owned.release();
  std::push_heap(delayed_.begin(), delayed_.end(), LaterDue{});
  // A new earliest due time changes how long a sleeping consumer should sleep.
  if (delayed_.front().thunk == delayed.thunk)
    workCond_.notify_all();
}

Clock::time_point DispatchQueue::EarliestDue(Clock::time_point t) const {
  if (delayed_.empty())
    return t;
  return std::min(t, delayed_.front().due);
}

void DispatchQueue::AppendToBatchLocked(DispatchThunkBase* thunk) {
  thunk->next = nullptr;
  if (batch_)
    batchTail_->next = thunk;
  else
    batch_ = thunk;
  batchTail_ = thunk;
}

void DispatchQueue::DrainInboxLocked() {
  // An abort swaps in the closed marker under the batch lock, held here: once the inbox is seen
  // open it stays open, and one exchange takes it whatever producers push meanwhile.
  DispatchThunkBase* top = inbox_.load(std::memory_order_relaxed);
  if (!top || top == kClosed)
    return;
  top = inbox_.exchange(nullptr, std::memory_order_acquire);
  DispatchThunkBase* tail;
  DispatchThunkBase* chain = Reverse(top, tail);
  if (batch_)
    batchTail_->next = chain;
  else
    batch_ = chain;
  batchTail_ = tail;
}

DispatchThunkBase* DispatchQueue::TakeReady() {
  std::lock_guard<std::mutex> batchLock(batchMutex_);
  if (!batch_)
    DrainInboxLocked();
  DispatchThunkBase* thunk = batch_;
  if (thunk) {
    batch_ = thunk->next;
    if (!batch_)
      batchTail_ = nullptr;
  }
  return thunk;
}

bool DispatchQueue::NothingReady() {
  std::lock_guard<std::mutex> batchLock(batchMutex_);
  if (batch_)
    return false;
  DispatchThunkBase* top = inbox_.load(std::memory_order_seq_cst);
  return !top || top == kClosed;
}

bool DispatchQueue::PromoteDue() {
  const Clock::time_point now = Clock::now();
  if (delayed_.empty() || delayed_.front().due > now)
    return false;
  // Behind everything posted so far: the inbox joins the batch first.
  std::lock_guard<std::mutex> batchLock(batchMutex_);
  DrainInboxLocked();
  while (!delayed_.empty() && delayed_.front().due <= now) {
    DispatchThunkBase* thunk = delayed_.front().thunk;
    std::pop_heap(delayed_.begin(), delayed_.end(), LaterDue{});
    delayed_.pop_back();
    posted_.fetch_add(1, std::memory_order_relaxed);
    AppendToBatchLocked(thunk);
  }
  return true;
}

void DispatchQueue::Run(DispatchThunkBase* raw) {
  std::unique_ptr<DispatchThunkBase> thunk(raw);
  // Runs also when the closure throws: the closure is destroyed (outside every lock) before it
  // stops counting against the limit.
  struct Finish {
    DispatchQueue& queue;
    std::unique_ptr<DispatchThunkBase>& thunk;
    ~Finish() {
      thunk.reset();
      queue.finished_.fetch_add(1, std::memory_order_release);
    }
  } finish{*this, thunk};

  ConsumerScope consumer(this);
  (*thunk)();
}

void DispatchQueue::WaitForWork() {
  if (aborted_.load(std::memory_order_acquire))
    throw dispatch_aborted_exception("Dispatch queue was aborted prior to waiting for an event");
  // Ready work needs no queue lock.
  if (DispatchThunkBase* thunk = TakeReady()) {
    Run(thunk);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (aborted_.load(std::memory_order_relaxed))
    throw dispatch_aborted_exception("Dispatch queue was aborted prior to waiting for an event");
  for (;;) {
    if (DispatchThunkBase* thunk = TakeReady()) {
      lock.unlock();
      Run(thunk);
      return;
    }
    if (!delayed_.empty()) {
      // Delayed closures start only once nothing else is ready.
      WaitForWorkUntilLocked(lock, delayed_.front().due);
      return;
    }
    // Whatever happened while the lock was released during the watch is looked at again before
    // sleeping: an abort or a delayed closure then had no sleeper to wake.
    if (!SpinForWork(lock) && delayed_.empty() && !aborted_.load(std::memory_order_relaxed))
      SleepUntil(lock, Clock::time_point::max());
    if (aborted_.load(std::memory_order_relaxed))
      throw dispatch_aborted_exception("Dispatch queue was aborted while waiting for an event");
  }
}

bool DispatchQueue::SpinForWork(std::unique_lock<std::mutex>& lock) {
  // A consumer that has just run dry watches for new work a few microseconds before it sleeps:
  // in a burst the next closure is usually on its way, and a sleep costs the consumer and the
  // producer that wakes it a system call each. Producers do not wake a watching consumer.
  lock.unlock();
  const Clock::time_point until = Clock::now() + std::chrono::microseconds(20);
  bool arrived = false;
  for (unsigned i = 1;; ++i) {
    // The closed marker counts as news too: the caller then finds the abort.
    arrived = inbox_.load(std::memory_order_relaxed) != nullptr;
    if (arrived || (i % 64 == 0 && Clock::now() >= until))
      break;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  lock.lock();
  return arrived;
}

bool DispatchQueue::SleepUntil(std::unique_lock<std::mutex>& lock, Clock::time_point until) {
  // Announced before the last look for work, and both sequentially consistent: a producer whose
  // push this look misses is bound to see the announcement, and then wakes the consumer under
  // the lock, which this thread holds until the wait has begun.
  ++sleepers_;
  sleeping_.store(true, std::memory_order_seq_cst);
  bool reached = false;
  if (NothingReady())
    reached = WaitUntilDeadline(workCond_, lock, until);
  if (--sleepers_ == 0)
    sleeping_.store(false, std::memory_order_relaxed);
  return reached;
}

bool DispatchQueue::WaitForWorkUntilLocked(std::unique_lock<std::mutex>& lock, Clock::time_point until) {
  if (aborted_.load(std::memory_order_relaxed))
    throw dispatch_aborted_exception("Dispatch queue was aborted prior to waiting for an event");
  for (;;) {
    if (DispatchThunkBase* thunk = TakeReady()) {
      lock.unlock();
      Run(thunk);
      return true;
    }
    const bool reached = SleepUntil(lock, EarliestDue(until));
    if (aborted_.load(std::memory_order_relaxed))
      throw dispatch_aborted_exception("Dispatch queue was aborted while waiting for an event");
    if (PromoteDue())
      continue;
    if (reached && NothingReady())
      return false;
  }
}

bool DispatchQueue::WaitForWorkUntil(Clock::time_point until) {
  if (until == Clock::time_point::max()) {
    WaitForWork();
    return true;
  }
  if (!aborted_.load(std::memory_order_acquire)) {
    if (DispatchThunkBase* thunk = TakeReady()) {
      Run(thunk);
      return true;
    }
  }
  std::unique_lock<std::mutex> lock(mutex_);
  return WaitForWorkUntilLocked(lock, until);
}

bool DispatchQueue::WaitForWorkFor(std::chrono::milliseconds timeout) {
  return WaitForWorkUntil(SteadyDeadline(timeout));
}

bool DispatchQueue::DispatchOne() {
  DispatchThunkBase* thunk = TakeReady();
  if (!thunk) {
    std::lock_guard<std::mutex> lock(mutex_);
    PromoteDue();
    thunk = TakeReady();
  }
  if (!thunk)
    return false;
  Run(thunk);
  return true;
}

std::size_t DispatchQueue::DispatchAll() {
  std::size_t count = 0;
  while (DispatchOne())
    ++count;
  return count;
}

void DispatchQueue::Abort() {
  DispatchThunkBase* batch;
  DispatchThunkBase* inbox;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::lock_guard<std::mutex> batchLock(batchMutex_);
    limit_.store(0, std::memory_order_relaxed);
    aborted_.store(true, std::memory_order_release);
    // From here on pushes fail, so a post racing the abort is either dropped here or by itself.
    inbox = inbox_.exchange(kClosed, std::memory_order_acq_rel);
    batch = std::exchange(batch_, nullptr);
    batchTail_ = nullptr;
    sleeping_.store(false, std::memory_order_relaxed);
    workCond_.notify_all();
    doneCond_.notify_all();
  }
  // The dropped closures' captures may run arbitrary destructors (even ones that post to this
  // queue), so they are destroyed with the locks released, oldest first.
  DeleteChain(batch, finished_);
  if (inbox != kClosed) {
    DispatchThunkBase* tail;
    DeleteChain(Reverse(inbox, tail), finished_);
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
            doneCond_.notify_all();
          }));
  return done;
}

void DispatchQueue::Barrier() {
  RefuseOwnThreadBarrier();
  std::unique_lock<std::mutex> lock(mutex_);
  if (aborted_.load(std::memory_order_relaxed))
    throw dispatch_aborted_exception("Dispatch queue was aborted while a barrier was invoked");
  // Queued even at the limit: a barrier must never wait for a sentinel that was not queued.
  const std::shared_ptr<bool> done = EnqueueSentinel(lock);
  for (;;) {
    if (*done)
      return;
    if (aborted_.load(std::memory_order_relaxed))
      throw dispatch_aborted_exception("Dispatch queue was aborted while a barrier was invoked");
    doneCond_.wait(lock);
  }
}

bool DispatchQueue::Barrier(std::chrono::nanoseconds timeout) {
  RefuseOwnThreadBarrier();
  std::unique_lock<std::mutex> lock(mutex_);
  if (aborted_.load(std::memory_order_relaxed))
    throw dispatch_aborted_exception("Dispatch queue was aborted before a timed wait was attempted");
  // The finished count first: every closure it counts was counted as posted before, so the
  // difference never understates what is pending.
  const std::uint64_t finished = finished_.load(std::memory_order_acquire);
  if (Pending(posted_.load(std::memory_order_acquire), finished) == 0)
    return true;  // nothing pending
  if (timeout <= timeout.zero())
    return false;
  const Clock::time_point deadline = SteadyDeadline(timeout);
  const std::shared_ptr<bool> done = EnqueueSentinel(lock);
  for (;;) {
    if (*done)
      return true;
    if (aborted_.load(std::memory_order_relaxed))
      throw dispatch_aborted_exception("Dispatch queue was aborted during a timed wait");
    if (Clock::now() >= deadline)
      return false;
    WaitUntilDeadline(doneCond_, lock, deadline);
  }
}
