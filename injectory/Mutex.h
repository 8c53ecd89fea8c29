#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "injectory/ThreadAnnotations.h"

// Mutexes and scoped locks that clang's thread-safety analysis can follow: std::mutex and
// std::shared_mutex under annotated names, so that members can be declared TARQ_GUARDED_BY
// them and functions TARQ_REQUIRES them. They cost exactly what the standard ones cost.

class TARQ_CAPABILITY("mutex") Mutex {
public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() TARQ_ACQUIRE() { mutex_.lock(); }
  void unlock() TARQ_RELEASE() { mutex_.unlock(); }
  bool try_lock() TARQ_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

  // Tells the analysis that the caller holds this mutex where it cannot see it (a lambda run
  // under the lock, a callback). Checks nothing at run time.
  void AssertHeld() const TARQ_ASSERT_CAPABILITY(this) {}

private:
  // Condition-variable waits need the standard mutex; only MutexLock reaches it, so that every
  // lock taken on it is one the analysis sees.
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex for its lifetime, and lets a condition variable release and retake it while
// waiting.
class TARQ_SCOPED_CAPABILITY MutexLock {
public:
  explicit MutexLock(Mutex& mutex) TARQ_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() TARQ_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Releases the mutex before the end of the scope / takes it again.
  void Unlock() TARQ_RELEASE() { lock_.unlock(); }
  void Lock() TARQ_ACQUIRE() { lock_.lock(); }

  // Waits on `condition` until `ready()` holds; the mutex is held when `ready` runs and on return.
  // `ready` may read what the mutex guards: declare it `[&]() TARQ_REQUIRES(mutex) {...}`.
  template <class Predicate>
  void Wait(std::condition_variable& condition, Predicate ready) {
    condition.wait(lock_, std::move(ready));
  }
  // As Wait, giving up at `deadline`; returns what `ready()` returned last.
  template <class Clock, class Duration, class Predicate>
  bool WaitUntil(std::condition_variable& condition, const std::chrono::time_point<Clock, Duration>& deadline,
                 Predicate ready) {
    return condition.wait_until(lock_, deadline, std::move(ready));
  }
  template <class Rep, class Period, class Predicate>
  bool WaitFor(std::condition_variable& condition, const std::chrono::duration<Rep, Period>& timeout, Predicate ready) {
    return condition.wait_for(lock_, timeout, std::move(ready));
  }

private:
  std::unique_lock<std::mutex> lock_;
};

// A mutex that readers may hold together and a writer alone.
class TARQ_CAPABILITY("mutex") SharedMutex {
public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() TARQ_ACQUIRE() { mutex_.lock(); }
  void unlock() TARQ_RELEASE() { mutex_.unlock(); }
  void lock_shared() TARQ_ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void unlock_shared() TARQ_RELEASE_SHARED() { mutex_.unlock_shared(); }

private:
  std::shared_mutex mutex_;
};

// Holds a SharedMutex alone (for writing) for its lifetime.
class TARQ_SCOPED_CAPABILITY WriterMutexLock {
public:
  explicit WriterMutexLock(SharedMutex& mutex) TARQ_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~WriterMutexLock() TARQ_RELEASE() { mutex_.unlock(); }
  WriterMutexLock(const WriterMutexLock&) = delete;
  WriterMutexLock& operator=(const WriterMutexLock&) = delete;

private:
  SharedMutex& mutex_;
};

// Holds a SharedMutex shared (for reading) for its lifetime.
class TARQ_SCOPED_CAPABILITY ReaderMutexLock {
public:
  explicit ReaderMutexLock(SharedMutex& mutex) TARQ_ACQUIRE_SHARED(mutex) : mutex_(mutex) { mutex_.lock_shared(); }
  ~ReaderMutexLock() TARQ_RELEASE() { mutex_.unlock_shared(); }
  ReaderMutexLock(const ReaderMutexLock&) = delete;
  ReaderMutexLock& operator=(const ReaderMutexLock&) = delete;

private:
  SharedMutex& mutex_;
};
