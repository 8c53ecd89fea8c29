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
    std::lock_guard<std::mutex> lk(m_lock);
    // The prepared packet exists exactly while the factory runs: it is stored by OnStart after
    // the runnable took its token and taken away by OnStop, both under this lock, and the stop
    // flag is set before OnStop runs. So a packet is never issued by a half-stopped runnable.
    if (ShouldStop())
      throw injectory_error("Attempted to create a packet on an AutoPacketFactory that was already terminated");
    if (!m_nextPacket)
      throw injectory_error("Cannot create a packet until the AutoPacketFactory is started");
    // "First" means first ever issued; resetting the statistics does not change it.
    first = !m_issuedAny;
    m_issuedAny = true;
    packet = std::move(m_nextPacket);
    m_nextPacket = packet->GetNext();
  }
  packet->Initialize(first);
  return packet;
}

std::shared_ptr<AutoPacketInternal> AutoPacketFactory::MakePacket() {
  return std::make_shared<AutoPacketInternal>(*this, GetInternalOutstanding());
}

std::shared_ptr<void> AutoPacketFactory::GetInternalOutstanding() {
  std::lock_guard<std::mutex> tk(m_tokenLock);
  if (std::shared_ptr<void> live = m_outstanding.lock())
    return live;
  // The last packet to go wakes the waiters and then gives the context's token back. The token
  // is released after the factory lock: its release may run the context's own bookkeeping.
  std::shared_ptr<void> token(reinterpret_cast<void*>(1), [this, contextToken = m_runnableToken](void*) mutable {
    std::shared_ptr<CoreObject> release = std::move(contextToken);
    std::lock_guard<std::mutex> lk(m_lock);
    m_cond.notify_all();
  });
  m_outstanding = token;
  return token;
}

int AutoPacketFactory::CountOutstandingPackets() const {
  std::lock_guard<std::mutex> tk(m_tokenLock);
  if (m_outstanding.expired())
    return -1;
  return static_cast<int>(m_outstanding.use_count()) - 1;
}

void AutoPacketFactory::Subscribe(const AutoFilterDescriptor& descriptor) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_subscribers.insert(descriptor);
}

void AutoPacketFactory::Unsubscribe(const AutoFilterDescriptor& descriptor) {
  std::set<AutoFilterDescriptor> gone;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    auto range = m_subscribers.equal_range(descriptor);
    while (range.first != range.second) {
      auto node = m_subscribers.extract(range.first++);
      gone.insert(std::move(node));
    }
  }
  // The filter objects are released with no lock held.
}

AutoFilterDescriptor AutoPacketFactory::FindSubscriber(const std::type_info* identity) const {
  std::lock_guard<std::mutex> lk(m_lock);
  for (const AutoFilterDescriptor& d : m_subscribers)
    if (d.identity == identity)
      return d;
  return AutoFilterDescriptor();
}

size_t AutoPacketFactory::SubscriberCount() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_subscribers.size();
}

SatisfactionCounter* AutoPacketFactory::MakeSatisfactionCounters() const {
  std::lock_guard<std::mutex> lk(m_lock);
  SatisfactionCounter* last = nullptr;
  for (const AutoFilterDescriptor& d : m_subscribers) {
    auto* counter = new SatisfactionCounter(d);
    counter->next = last;
    if (last)
      last->previous = counter;
    last = counter;
  }
  return last;
}

void AutoPacketFactory::AddDurationSample(int64_t nanoseconds) {
  std::lock_guard<std::mutex> lk(m_lock);
  const double n = static_cast<double>(nanoseconds);
  ++m_sampleCount;
  m_durationSum += n;
  m_durationSquares += n * n;
}

double AutoPacketFactory::MeanDuration() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_sampleCount ? m_durationSum / static_cast<double>(m_sampleCount) : 0.0;
}

double AutoPacketFactory::DurationDeviation() const {
  std::lock_guard<std::mutex> lk(m_lock);
  if (!m_sampleCount)
    return 0.0;
  const double c = static_cast<double>(m_sampleCount);
  const double mean = m_durationSum / c;
  const double variance = m_durationSquares / c - mean * mean;
  return variance > 0 ? std::sqrt(variance) : 0.0;
}

void AutoPacketFactory::ResetDurationStatistics() {
  std::lock_guard<std::mutex> lk(m_lock);
  m_sampleCount = 0;
  m_durationSum = 0;
  m_durationSquares = 0;
}

int64_t AutoPacketFactory::DurationSampleCount() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_sampleCount;
}

bool AutoPacketFactory::IsPacketType(const std::type_info& type) {
  return type == typeid(AutoPacket) || type == typeid(auto_id<AutoPacket>);
}

bool AutoPacketFactory::OnStart() {
  // Runs under the runnable's own lock, which also guards the token it has just taken.
  {
    std::lock_guard<std::mutex> tk(m_tokenLock);
    m_runnableToken = GetOutstanding();
  }
  std::shared_ptr<AutoPacketInternal> next = MakePacket();
  std::lock_guard<std::mutex> lk(m_lock);
  m_nextPacket = std::move(next);
  m_cond.notify_all();
  return true;
}

void AutoPacketFactory::OnStop(bool) {
  std::shared_ptr<AutoPacketInternal> next;
  std::set<AutoFilterDescriptor> subscribers;
  std::shared_ptr<CoreObject> runnableToken;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    next = std::move(m_nextPacket);
    subscribers.swap(m_subscribers);
    {
      std::lock_guard<std::mutex> tk(m_tokenLock);
      runnableToken = std::move(m_runnableToken);
    }
    m_cond.notify_all();
  }
  // Released unlocked, in this order: the prepared packet may hold the last outstanding token,
  // whose end takes the factory lock and gives back the context's token.
  next.reset();
  subscribers.clear();
}

bool AutoPacketFactory::Drained() const {
  std::lock_guard<std::mutex> tk(m_tokenLock);
  return ShouldStop() && m_outstanding.expired();
}

void AutoPacketFactory::WaitExtra() {
  std::unique_lock<std::mutex> lk(m_lock);
  m_cond.wait(lk, [this] { return Drained(); });
}

bool AutoPacketFactory::WaitExtraFor(std::chrono::nanoseconds timeout) {
  std::unique_lock<std::mutex> lk(m_lock);
  return WaitWithDeadline(m_cond, lk, timeout, [this] { return Drained(); });
}
