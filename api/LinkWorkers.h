#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "injectory/Mutex.h"

class CoreContext;

namespace Tarq {

// The link's three worker threads and what paces them: "TarqLinkPb" (protocol-buffer events),
// "TarqLinkFb" (FlatBuffers events) and "TarqDeliver" (delivery passes); the start gate every
// worker reaches before its first look at the running flag; the run's running flag and
// generation; and the delivery loop's wake-up.
//
// Lock: mutex_ (the hand-off mutex) guards the pending-work and sleeping flags and the gate; it is the
// innermost lock of the link, taken under any of the others, and nothing is called under it.
// The thread objects are touched only by the thread that starts and stops the link (it holds
// the link's start/stop mutex). Running and the generation are atomics: the loops read them
// without a lock; the link ends a run that started only while it holds its controller mutex, so
// that holders of that mutex see one run throughout.
//
// Threads that enter: the starting and stopping thread (BeginRun, Spawn, OpenGate, Join: an
// application thread, or the link's stopping thread when the last controller left inside a
// callback), the thread that ends the run (EndRun: the one removing the last controller, possibly
// a worker inside a callback), the three workers (the gate, WaitForWork), and every thread that
// wakes the delivery loop (the event threads, the session's dispatch thread).
class LinkWorkers {
public:
  struct Bodies {
    std::function<void()> protobuf;
    std::function<void()> flatBuffers;
    std::function<void()> delivery;
  };

  LinkWorkers() = default;
  // The threads are joined (the link ends only with no run, normally).
  ~LinkWorkers();
  LinkWorkers(const LinkWorkers&) = delete;
  LinkWorkers& operator=(const LinkWorkers&) = delete;

  // The hand-off mutex, for the lock order the link declares against it; only the members
  // below take it.
  Mutex& mutex() TARQ_RETURN_CAPABILITY(mutex_) { return mutex_; }

  bool running() const { return running_.load(std::memory_order_acquire); }
  // True on the three worker threads, which Join waits for.
  static bool OnWorkerThread();
  // Counts runs; work posted during one run is dropped when it comes due in a later one.
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  // Begins a run: the next generation, running, no pending work, the gate closed.
  void BeginRun() TARQ_EXCLUDES(mutex_);
  // Starts the three threads with `context` current on each; each waits at the gate, then runs
  // its body. Throws when a thread cannot be created; those made wait at the gate (EndRun, Join).
  void Spawn(const std::shared_ptr<CoreContext>& context, Bodies bodies) TARQ_EXCLUDES(mutex_);
  // Waits until the three threads reached the gate, then opens it.
  void OpenGate() TARQ_EXCLUDES(mutex_);
  // Ends the run: running false, the gate open, the delivery loop woken to see it.
  void EndRun() TARQ_EXCLUDES(mutex_);
  // Joins the threads that were started.
  void Join();

  // Sets pending work; signals the delivery loop only when it sleeps.
  void Wake() TARQ_EXCLUDES(mutex_);
  // The delivery loop's wait: until work is pending or the run ended. Clears pending work; false
  // when the run ended.
  bool WaitForWork() TARQ_EXCLUDES(mutex_);

private:
  void ArriveAtGate() TARQ_EXCLUDES(mutex_);
  std::thread MakeThread(const char* name, const std::shared_ptr<CoreContext>& context, std::function<void()> body);

  Mutex mutex_;
  std::condition_variable handOff_;
  std::condition_variable gate_;
  bool pendingWork_ TARQ_GUARDED_BY(mutex_) = false;
  // True while the delivery loop waits on handOff_: only then does a wake signal it.
  bool deliverySleeping_ TARQ_GUARDED_BY(mutex_) = false;
  int gateArrivals_ TARQ_GUARDED_BY(mutex_) = 0;
  bool gateOpen_ TARQ_GUARDED_BY(mutex_) = false;

  std::thread protobuf_;
  std::thread flatBuffers_;
  std::thread delivery_;

  std::atomic<bool> running_{false};
  std::atomic<uint64_t> generation_{0};
};

}  // namespace Tarq
