#include "injectory/AutoPacketFactory.h"

#include <cmath>

#include "injectory/AutoId.h"
#include "injectory/DeadlineWait.h"

AutoPacketFactory::AutoPacketFactory() : ContextMember("AutoPacketFactory") {}

AutoPacketFactory::~AutoPacketFactory() = default;

std::shared_ptr<AutoPacket> AutoPacketFactory::CreatePacket() {
  std::shared_ptr<AutoPacketInternal> packet;
  bool first;
  {
    std::lock_guard<std::mutex> lk(lock_);
    // The prepared packet exists exactly while the factory runs: it is stored by OnStart after
    // the runnable took its token and taken away by OnStop, both under this lock, and the stop
    // flag is set before OnStop runs. So a packet is never issued by a half-stopped runnable.
    if (ShouldStop())
      throw injectory_error("Attempted to create a packet on an AutoPacketFactory that was already terminated");
    if (!nextPacket_)
      throw injectory_error("Cannot create a packet until the AutoPacketFactory is started");
    // "First" means first ever issued; resetting the statistics does not change it.
    first = !issuedAny_;
    issuedAny_ = true;
    packet = std::move(nextPacket_);
    nextPacket_ = packet->GetNext();
  }
  packet->Initialize(first);
  return packet;
}

std::shared_ptr<AutoPacketInternal> AutoPacketFactory::MakePacket() {
  return std::make_shared<AutoPacketInternal>(*this, GetInternalOutstanding());
}

std::shared_ptr<void> AutoPacketFactory::GetInternalOutstanding() {
  std::lock_guard<std::mutex> tk(tokenLock_);
  if (std::shared_ptr<void> live = outstanding_.lock())
    return live;
  // The last packet to go wakes the waiters and then gives the context's token back. The token
  // is released after the factory lock: its release may run the context's own bookkeeping.
  std::shared_ptr<void> token(reinterpret_cast<void*>(1), [this, contextToken = runnableToken_](void*) mutable {
    std::shared_ptr<CoreObject> release = std::move(contextToken);
    std::lock_guard<std::mutex> lk(lock_);
    cond_.notify_all();
  });
  outstanding_ = token;
  return token;
}

int AutoPacketFactory::CountOutstandingPackets() const {
  std::lock_guard<std::mutex> tk(tokenLock_);
  if (outstanding_.expired())
    return -1;
  return static_cast<int>(outstanding_.use_count()) - 1;
}

void AutoPacketFactory::Subscribe(const AutoFilterDescriptor& descriptor) {
  std::lock_guard<std::mutex> lk(lock_);
  subscribers_.insert(descriptor);
}

void AutoPacketFactory::Unsubscribe(const AutoFilterDescriptor& descriptor) {
  std::set<AutoFilterDescriptor> gone;
  {
    std::lock_guard<std::mutex> lk(lock_);
    auto range = subscribers_.equal_range(descriptor);
    while (range.first != range.second) {
      auto node = subscribers_.extract(range.first++);
      gone.insert(std::move(node));
    }
  }
  // The filter objects are released with no lock held.
}

AutoFilterDescriptor AutoPacketFactory::FindSubscriber(const std::type_info* identity) const {
  std::lock_guard<std::mutex> lk(lock_);
  for (const AutoFilterDescriptor& d : subscribers_)
    if (d.identity == identity)
      return d;
  return AutoFilterDescriptor();
}

size_t AutoPacketFactory::SubscriberCount() const {
  std::lock_guard<std::mutex> lk(lock_);
  return subscribers_.size();
}

SatisfactionCounter* AutoPacketFactory::MakeSatisfactionCounters() const {
  std::lock_guard<std::mutex> lk(lock_);
  SatisfactionCounter* last = nullptr;
  for (const AutoFilterDescriptor& d : subscribers_) {
    auto* counter = new SatisfactionCounter(d);
    counter->next = last;
    if (last)
      last->previous = counter;
    last = counter;
  }
  return last;
}

void AutoPacketFactory::AddDurationSample(int64_t nanoseconds) {
  std::lock_guard<std::mutex> lk(lock_);
  const double n = static_cast<double>(nanoseconds);
  ++sampleCount_;
  durationSum_ += n;
  durationSquares_ += n * n;
}

double AutoPacketFactory::MeanDuration() const {
  std::lock_guard<std::mutex> lk(lock_);
  return sampleCount_ ? durationSum_ / static_cast<double>(sampleCount_) : 0.0;
}

double AutoPacketFactory::DurationDeviation() const {
  std::lock_guard<std::mutex> lk(lock_);
  if (!sampleCount_)
    return 0.0;
  const double c = static_cast<double>(sampleCount_);
  const double mean = durationSum_ / c;
  const double variance = durationSquares_ / c - mean * mean;
  return variance > 0 ? std::sqrt(variance) : 0.0;
}

void AutoPacketFactory::ResetDurationStatistics() {
  std::lock_guard<std::mutex> lk(lock_);
  sampleCount_ = 0;
  durationSum_ = 0;
  durationSquares_ = 0;
}

int64_t AutoPacketFactory::DurationSampleCount() const {
  std::lock_guard<std::mutex> lk(lock_);
  return sampleCount_;
}

bool AutoPacketFactory::IsPacketType(const std::type_info& type) {
  return type == typeid(AutoPacket) || type == typeid(auto_id<AutoPacket>);
}

bool AutoPacketFactory::OnStart() {
  // Runs under the runnable's own lock, which also guards the token it has just taken.
  {
    std::lock_guard<std::mutex> tk(tokenLock_);
    runnableToken_ = GetOutstanding();
  }
  std::shared_ptr<AutoPacketInternal> next = MakePacket();
  std::lock_guard<std::mutex> lk(lock_);
  nextPacket_ = std::move(next);
  cond_.notify_all();
  return true;
}

void AutoPacketFactory::OnStop(bool) {
  std::shared_ptr<AutoPacketInternal> next;
  std::set<AutoFilterDescriptor> subscribers;
  std::shared_ptr<CoreObject> runnableToken;
  {
    std::lock_guard<std::mutex> lk(lock_);
    next = std::move(nextPacket_);
    subscribers.swap(subscribers_);
    {
      std::lock_guard<std::mutex> tk(tokenLock_);
      runnableToken = std::move(runnableToken_);
    }
    cond_.notify_all();
  }
  // Released unlocked, in this order: the prepared packet may hold the last outstanding token,
  // whose end takes the factory lock and gives back the context's token.
  next.reset();
  subscribers.clear();
}

bool AutoPacketFactory::Drained() const {
  std::lock_guard<std::mutex> tk(tokenLock_);
  return ShouldStop() && outstanding_.expired();
}

void AutoPacketFactory::WaitExtra() {
  std::unique_lock<std::mutex> lk(lock_);
  cond_.wait(lk, [this] { return Drained(); });
}

bool AutoPacketFactory::WaitExtraFor(std::chrono::nanoseconds timeout) {
  std::unique_lock<std::mutex> lk(lock_);
  return WaitWithDeadline(cond_, lk, timeout, [this] { return Drained(); });
}
