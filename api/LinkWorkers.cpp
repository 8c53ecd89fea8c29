#include "api/LinkWorkers.h"

#include <pthread.h>

#include <utility>

#include "injectory/CoreContext.h"

namespace Tarq {

namespace {

constexpr int kWorkerCount = 3;

thread_local bool onWorkerThread = false;

}  // namespace

LinkWorkers::~LinkWorkers() { Join(); }

bool LinkWorkers::OnWorkerThread() { return onWorkerThread; }

void LinkWorkers::BeginRun() {
  {
    MutexLock lock(mutex_);
    pendingWork_ = false;
    gateArrivals_ = 0;
    gateOpen_ = false;
  }
  // Running before the session starts: the session may connect and announce it at once.
  generation_.fetch_add(1, std::memory_order_acq_rel);
  running_.store(true, std::memory_order_release);
}

void LinkWorkers::Spawn(const std::shared_ptr<CoreContext>& context, Bodies bodies) {
  protobuf_ = MakeThread("TarqLinkPb", context, std::move(bodies.protobuf));
  flatBuffers_ = MakeThread("TarqLinkFb", context, std::move(bodies.flatBuffers));
  delivery_ = MakeThread("TarqDeliver", context, std::move(bodies.delivery));
}

std::thread LinkWorkers::MakeThread(const char* name, const std::shared_ptr<CoreContext>& context,
                                    std::function<void()> body) {
  return std::thread([this, name, context, body = std::move(body)] {
    pthread_setname_np(pthread_self(), name);
    onWorkerThread = true;
    // Frames are built here: the link must be reachable from this thread's context.
    ContextScope scope(context);
    ArriveAtGate();
    body();
  });
}

void LinkWorkers::ArriveAtGate() {
  MutexLock lock(mutex_);
  ++gateArrivals_;
  gate_.notify_all();
  lock.Wait(gate_, [this]() TARQ_REQUIRES(mutex_) { return gateOpen_; });
}

void LinkWorkers::OpenGate() {
  MutexLock lock(mutex_);
  lock.Wait(gate_, [this]() TARQ_REQUIRES(mutex_) { return gateArrivals_ == kWorkerCount; });
  gateOpen_ = true;
  gate_.notify_all();
}

void LinkWorkers::EndRun() {
  running_.store(false, std::memory_order_release);
  {
    MutexLock lock(mutex_);
    gateOpen_ = true;
    pendingWork_ = true;
  }
  gate_.notify_all();
  handOff_.notify_all();
}

void LinkWorkers::Join() {
  for (std::thread* thread : {&protobuf_, &flatBuffers_, &delivery_}) {
    if (thread->joinable()) {
      thread->join();
    }
  }
}

void LinkWorkers::Wake() {
  bool sleeping = false;
  {
    MutexLock lock(mutex_);
    if (pendingWork_) {
      return;  // a pass is owed already and takes this work with it
    }
    pendingWork_ = true;
    sleeping = deliverySleeping_;
  }
  // The delivery loop looks at the pending flag before it sleeps: a loop that is busy finds the
  // work there, and waking it would cost a system call for nothing.
  if (sleeping) {
    handOff_.notify_one();
  }
}

bool LinkWorkers::WaitForWork() {
  MutexLock lock(mutex_);
  const auto ready = [this]() TARQ_REQUIRES(mutex_) { return !running() || pendingWork_; };
  if (!ready()) {
    deliverySleeping_ = true;
    lock.Wait(handOff_, ready);
    deliverySleeping_ = false;
  }
  pendingWork_ = false;
  return running();
}

}  // namespace Tarq
