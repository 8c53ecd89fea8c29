#pragma once
#include <pthread.h>

#include <cerrno>
#include <system_error>

// A reader-writer lock that lets a waiting writer in before readers that arrive after it, so a
// steady stream of lookups under the shared lock cannot starve a member addition (the standard
// shared mutex prefers readers here). Meets the Lockable and SharedLockable requirements, for
// std::unique_lock, std::shared_lock and std::condition_variable_any. Not recursive, in either
// mode: a thread holding it must not take it again.
class ContextLock {
public:
  ContextLock() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    const int error = pthread_rwlock_init(&lock_, &attr);
    pthread_rwlockattr_destroy(&attr);
    if (error != 0)
      throw std::system_error(error, std::generic_category(), "pthread_rwlock_init");
  }
  ~ContextLock() { pthread_rwlock_destroy(&lock_); }
  ContextLock(const ContextLock&) = delete;
  ContextLock& operator=(const ContextLock&) = delete;

  void lock() { Check(pthread_rwlock_wrlock(&lock_)); }
  bool try_lock() { return pthread_rwlock_trywrlock(&lock_) == 0; }
  void unlock() { pthread_rwlock_unlock(&lock_); }

  void lock_shared() {
    int error;
    // Only a full reader count makes a read lock fail for want of resources; it clears.
    while ((error = pthread_rwlock_rdlock(&lock_)) == EAGAIN) {
    }
    Check(error);
  }
  bool try_lock_shared() { return pthread_rwlock_tryrdlock(&lock_) == 0; }
  void unlock_shared() { pthread_rwlock_unlock(&lock_); }

private:
  static void Check(int error) {
    if (error != 0)
      throw std::system_error(error, std::generic_category(), "pthread_rwlock");
  }

  pthread_rwlock_t lock_;
};
