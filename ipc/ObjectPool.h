#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "injectory/Mutex.h"

// Shared between a pool and the deleter of every object it hands out, so that an object released
// after its pool is gone can tell and simply frees itself.
//
// Lock order: the monitor's mutex is a leaf; nothing else is taken while it is held (finalizers run
// before it is taken, allocators after it is released).
class ObjectPoolMonitor {
public:
  explicit ObjectPoolMonitor(void* owner) : owner_(owner) {}
  ObjectPoolMonitor(const ObjectPoolMonitor&) = delete;
  ObjectPoolMonitor& operator=(const ObjectPoolMonitor&) = delete;
  ~ObjectPoolMonitor() {
    while (blocks_) {
      FreeBlock* next = blocks_->next;
      ::operator delete(blocks_);
      blocks_ = next;
    }
  }

  Mutex& GetLock() TARQ_RETURN_CAPABILITY(mutex_) { return mutex_; }
  bool IsAbandonedLocked() const TARQ_REQUIRES(mutex_) { return abandoned_; }
  void AbandonLocked() TARQ_REQUIRES(mutex_) { abandoned_ = true; }
  void* GetOwner() const { return owner_; }

  // Storage for the shared-pointer bookkeeping of handed-out objects, kept when it is given back so
  // that handing out a cached object allocates nothing. Takes GetLock() itself.
  void* TakeBlock(size_t size) TARQ_EXCLUDES(mutex_) {
    {
      MutexLock lock(mutex_);
      if (blocks_ && size == blockSize_) {
        FreeBlock* block = blocks_;
        blocks_ = block->next;
        return block;
      }
    }
    return ::operator new(size);
  }
  void GiveBlock(void* p, size_t size) TARQ_EXCLUDES(mutex_) {
    {
      MutexLock lock(mutex_);
      if (!abandoned_ && size >= sizeof(FreeBlock) && (blockSize_ == 0 || blockSize_ == size)) {
        blockSize_ = size;
        blocks_ = new (p) FreeBlock{blocks_};
        return;
      }
    }
    ::operator delete(p);
  }

private:
  struct FreeBlock {
    FreeBlock* next;
  };

  Mutex mutex_;
  void* const owner_;
  bool abandoned_ TARQ_GUARDED_BY(mutex_) = false;
  FreeBlock* blocks_ TARQ_GUARDED_BY(mutex_) = nullptr;
  size_t blockSize_ TARQ_GUARDED_BY(mutex_) = 0;
};

// Allocator of the shared-pointer bookkeeping of pooled objects, drawing on the monitor's kept blocks.
template <typename U>
struct ObjectPoolBlockAllocator {
  using value_type = U;
  std::shared_ptr<ObjectPoolMonitor> monitor;

  explicit ObjectPoolBlockAllocator(std::shared_ptr<ObjectPoolMonitor> m) : monitor(std::move(m)) {}
  template <typename V>
  ObjectPoolBlockAllocator(const ObjectPoolBlockAllocator<V>& other) : monitor(other.monitor) {}

  U* allocate(size_t n) {
    if (n != 1)
      return static_cast<U*>(::operator new(n * sizeof(U)));
    return static_cast<U*>(monitor->TakeBlock(sizeof(U)));
  }
  void deallocate(U* p, size_t n) {
    if (n != 1)
      ::operator delete(p);
    else
      monitor->GiveBlock(p, sizeof(U));
  }
  template <typename V>
  bool operator==(const ObjectPoolBlockAllocator<V>& other) const {
    return monitor == other.monitor;
  }
};

// A cache of reusable objects. Acquire hands out a shared pointer whose deleter gives the object
// back; the most recently returned object is handed out first. Objects returned after the pool is
// destroyed are freed instead.
//
// Lock order: only the monitor's mutex (a leaf).
template <typename T>
class ObjectPool {
public:
  static constexpr uint32_t kNoLimit = 4294967295u;
  using Allocator = std::function<T*()>;
  using Initializer = std::function<void(T*)>;
  using Finalizer = std::function<void(T*)>;

  ObjectPool(Allocator alloc, Initializer init, Finalizer fin, uint32_t cacheLimit = kNoLimit,
             uint32_t outstandingLimit = kNoLimit);
  ObjectPool(const ObjectPool&) = delete;
  ObjectPool& operator=(const ObjectPool&) = delete;
  virtual ~ObjectPool();

  // An object, or empty when the outstanding limit is reached (nothing waits). A new object is
  // made by the allocator only when the cache is empty.
  std::shared_ptr<T> Acquire();

  // A shared pointer that gives `obj` back to this pool when its last reference goes.
  std::shared_ptr<T> Wrap(T* obj);

  void SetCacheLimit(uint32_t limit);
  void SetOutstandingLimit(uint32_t limit);
  uint32_t GetOutstanding() const;
  size_t GetCached() const;

private:
  // Run by the deleter of every handed-out object.
  static void Return(const std::shared_ptr<ObjectPoolMonitor>& monitor, int token, const Finalizer& fin, T* obj);
  static void Free(T* obj) { delete obj; }

  // Set at construction, never reassigned: its mutex guards the members below.
  const std::shared_ptr<ObjectPoolMonitor> monitor_;
  std::condition_variable returned_;
  int token_ TARQ_GUARDED_BY(monitor_->GetLock()) = 0;
  std::vector<T*> cache_ TARQ_GUARDED_BY(monitor_->GetLock());
  uint32_t cacheLimit_ TARQ_GUARDED_BY(monitor_->GetLock());
  uint32_t outstandingLimit_ TARQ_GUARDED_BY(monitor_->GetLock());
  uint32_t outstanding_ TARQ_GUARDED_BY(monitor_->GetLock()) = 0;
  Initializer initializer_;
  Finalizer finalizer_;
  Allocator allocator_;
};

template <typename T>
ObjectPool<T>::ObjectPool(Allocator alloc, Initializer init, Finalizer fin, uint32_t cacheLimit,
                          uint32_t outstandingLimit)
    : monitor_(std::make_shared<ObjectPoolMonitor>(this)),
      cacheLimit_(cacheLimit),
      outstandingLimit_(outstandingLimit),
      initializer_(std::move(init)),
      finalizer_(std::move(fin)),
      allocator_(std::move(alloc)) {}

template <typename T>
ObjectPool<T>::~ObjectPool() {
  {
    MutexLock lock(monitor_->GetLock());
    monitor_->AbandonLocked();
  }
  std::vector<T*> cached;
  {
    MutexLock lock(monitor_->GetLock());
    cached.swap(cache_);
    ++token_;
  }
  for (T* obj : cached)
    Free(obj);
}

template <typename T>
std::shared_ptr<T> ObjectPool<T>::Acquire() {
  MutexLock lock(monitor_->GetLock());
  if (outstanding_ >= outstandingLimit_)
    return nullptr;
  ++outstanding_;
  T* obj = nullptr;
  if (!cache_.empty()) {
    obj = cache_.back();
    cache_.pop_back();
  }
  lock.Unlock();
  if (!obj) {
    try {
      obj = allocator_();
    } catch (...) {
      lock.Lock();
      --outstanding_;
      throw;
    }
  }
  return Wrap(obj);
}

template <typename T>
std::shared_ptr<T> ObjectPool<T>::Wrap(T* obj) {
  int token;
  {
    MutexLock lock(monitor_->GetLock());
    token = token_;
  }
  std::shared_ptr<ObjectPoolMonitor> monitor = monitor_;
  Finalizer fin = finalizer_;
  // Should the shared pointer fail to be made, it runs the deleter, which gives the object back.
  return std::shared_ptr<T>(
      obj, [monitor, token, fin](T* p) { Return(monitor, token, fin, p); }, ObjectPoolBlockAllocator<T>(monitor));
}

template <typename T>
void ObjectPool<T>::Return(const std::shared_ptr<ObjectPoolMonitor>& monitor, int token, const Finalizer& fin, T* obj) {
  fin(obj);
  MutexLock lock(monitor->GetLock());
  if (monitor->IsAbandonedLocked()) {
    lock.Unlock();
    Free(obj);
    return;
  }
  auto* pool = static_cast<ObjectPool<T>*>(monitor->GetOwner());
  // The pool is the monitor's owner, so its monitor is `monitor`, whose lock is held.
  pool->monitor_->GetLock().AssertHeld();
  --pool->outstanding_;
  bool cached = false;
  if (token == pool->token_ && pool->cache_.size() < pool->cacheLimit_) {
    pool->cache_.push_back(obj);
    cached = true;
  }
  if (pool->outstanding_ <= pool->outstandingLimit_)
    pool->returned_.notify_all();
  lock.Unlock();
  if (!cached)
    Free(obj);
}

template <typename T>
void ObjectPool<T>::SetCacheLimit(uint32_t limit) {
  MutexLock lock(monitor_->GetLock());
  cacheLimit_ = limit;
}

template <typename T>
void ObjectPool<T>::SetOutstandingLimit(uint32_t limit) {
  MutexLock lock(monitor_->GetLock());
  outstandingLimit_ = limit;
}

template <typename T>
uint32_t ObjectPool<T>::GetOutstanding() const {
  MutexLock lock(monitor_->GetLock());
  return outstanding_;
}

template <typename T>
size_t ObjectPool<T>::GetCached() const {
  MutexLock lock(monitor_->GetLock());
  return cache_.size();
}
