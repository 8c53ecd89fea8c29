#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "injectory/Mutex.h"
#include "injectory/ThreadAnnotations.h"

namespace Tarq {

// The link's controller mutex: recursive, held through every listener callback, and fair to the
// threads that wait for it while the delivery loop runs pass after pass.
//
// A plain mutex is not fair: the delivery loop, which takes it again as soon as it let it go,
// wins it over and over while another thread waits in lock() through pass after pass. So every
// thread but the delivery loop announces itself before it requests the mutex and withdraws once
// it holds it, and the delivery loop takes the mutex with LockAfterAnnounced(), which first lets
// in every thread that announced itself before that call. A thread that announced itself during
// a pass therefore holds the mutex before the next pass begins: it waits at most one pass. The
// announcements are counted per turn (the stretch between two LockAfterAnnounced calls), so
// threads that keep arriving while earlier ones are let in hold the delivery loop back by no more
// than the calls that were waiting when the pass ended. A thread that already holds the mutex (a
// call from inside a callback) takes it again at once and never announces itself.
//
// Lock order: the mutex itself, then turnMutex_ (a leaf, never held while requesting the mutex).
class TARQ_CAPABILITY("mutex") ControllerMutex {
public:
  ControllerMutex() = default;
  ControllerMutex(const ControllerMutex&) = delete;
  ControllerMutex& operator=(const ControllerMutex&) = delete;

  // Every thread but the delivery loop.
  void lock() TARQ_ACQUIRE() {
    if (HeldByThisThread()) {
      Acquire();
      return;
    }
    const std::size_t turn = Announce();
    try {
      Acquire();
    } catch (...) {
      Withdraw(turn);
      throw;
    }
    Withdraw(turn);
  }
  void unlock() TARQ_RELEASE() {
    if (--depth_ == 0) {
      owner_.store(std::thread::id(), std::memory_order_release);
    }
    mutex_.unlock();
  }

  // The delivery loop, holding no link lock: lets in every thread announced so far, then takes
  // the mutex.
  void LockAfterAnnounced() TARQ_ACQUIRE() {
    {
      MutexLock turns(turnMutex_);
      const std::size_t ending = turn_;
      turn_ ^= 1;
      turns.Wait(turnEntered_, [&]() TARQ_REQUIRES(turnMutex_) { return waiting_[ending] == 0; });
    }
    Acquire();
  }

  // True while the calling thread holds the mutex (at any depth).
  bool HeldByThisThread() const { return owner_.load(std::memory_order_acquire) == std::this_thread::get_id(); }

  // How many threads have announced themselves and do not hold the mutex yet. Tests wait on it to
  // know that a thread's request is in, and so goes before the next delivery pass.
  std::size_t WaitersForTesting() const {
    MutexLock turns(turnMutex_);
    return waiting_[0] + waiting_[1];
  }

private:
  void Acquire() {
    mutex_.lock();
    if (depth_++ == 0) {
      owner_.store(std::this_thread::get_id(), std::memory_order_release);
    }
  }
  std::size_t Announce() {
    MutexLock turns(turnMutex_);
    ++waiting_[turn_];
    return turn_;
  }
  void Withdraw(std::size_t turn) {
    MutexLock turns(turnMutex_);
    if (--waiting_[turn] == 0) {
      turnEntered_.notify_all();
    }
  }

  std::recursive_mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  std::size_t depth_ = 0;  // the owner's only

  mutable Mutex turnMutex_;
  std::condition_variable turnEntered_;
  // Threads announced and not yet in, per turn; new announcements count in waiting_[turn_]. Two
  // slots suffice: LockAfterAnnounced empties the ending turn's slot before the next call
  // switches back to it.
  std::size_t turn_ TARQ_GUARDED_BY(turnMutex_) = 0;
  std::size_t waiting_[2] TARQ_GUARDED_BY(turnMutex_) = {0, 0};
};

// Holds the controller mutex for its lifetime, as every thread but the delivery loop takes it.
class TARQ_SCOPED_CAPABILITY ControllerMutexLock {
public:
  explicit ControllerMutexLock(ControllerMutex& mutex) TARQ_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~ControllerMutexLock() TARQ_RELEASE() { mutex_.unlock(); }
  ControllerMutexLock(const ControllerMutexLock&) = delete;
  ControllerMutexLock& operator=(const ControllerMutexLock&) = delete;

private:
  ControllerMutex& mutex_;
};

// Holds the controller mutex through one delivery pass, taken with LockAfterAnnounced.
class TARQ_SCOPED_CAPABILITY DeliveryPassLock {
public:
  explicit DeliveryPassLock(ControllerMutex& mutex) TARQ_ACQUIRE(mutex) : mutex_(mutex) { mutex_.LockAfterAnnounced(); }
  ~DeliveryPassLock() TARQ_RELEASE() { mutex_.unlock(); }
  DeliveryPassLock(const DeliveryPassLock&) = delete;
  DeliveryPassLock& operator=(const DeliveryPassLock&) = delete;

private:
  ControllerMutex& mutex_;
};

}  // namespace Tarq
