#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <typeinfo>
#include <vector>

#include "injectory/AutoFilterDescriptor.h"
#include "injectory/AutoPacket.h"
#include "injectory/ContextMember.h"
#include "injectory/CoreRunnable.h"
#include "injectory/InjectoryError.h"

// Issues a context's packets in a chain and holds the context's filters. While any packet of the
// factory lives, the factory holds the context's outstanding-thread token, so the context cannot
// finish shutting down before its packets are gone.
class AutoPacketFactory : public ContextMember, public CoreRunnable {
public:
  AutoPacketFactory();
  ~AutoPacketFactory() override;

  // The next packet, initialised (its subscribers that need no input have been called).
  std::shared_ptr<AutoPacket> CreatePacket();
  // A new packet, not issued, holding this factory and the outstanding token.
  std::shared_ptr<AutoPacketInternal> MakePacket();
  std::shared_ptr<void> GetInternalOutstanding();
  // Packets alive besides the one prepared ahead; -1 when no packet exists at all.
  int CountOutstandingPackets() const;

  void Subscribe(const AutoFilterDescriptor& descriptor);
  void Unsubscribe(const AutoFilterDescriptor& descriptor);
  // A copy of the first subscriber with this identity; the default descriptor when none.
  AutoFilterDescriptor FindSubscriber(const std::type_info* identity) const;
  size_t SubscriberCount() const;
  // A counter per subscriber, linked so that the returned head leads in descending set order;
  // null without subscribers. The caller owns the counters.
  SatisfactionCounter* MakeSatisfactionCounters() const;

  // Packet durations, in nanoseconds, over the packets destroyed since the last reset.
  void AddDurationSample(int64_t nanoseconds);
  double MeanDuration() const;
  double DurationDeviation() const;
  void ResetDurationStatistics();
  int64_t DurationSampleCount() const;

  void StopNow() { Stop(false); }
  static bool IsPacketType(const std::type_info& type);

  bool OnStart() override;
  void OnStop(bool graceful) override;
  void WaitExtra() override;
  bool WaitExtraFor(std::chrono::nanoseconds timeout) override;

private:
  bool Drained() const;  // factory lock held

  mutable std::mutex lock_;
  std::condition_variable cond_;
  // Leaf lock for the token reference and the runnable's token copy: packets take it while they
  // make successors, possibly with the factory lock or a packet lock held.
  mutable std::mutex tokenLock_;
  std::weak_ptr<void> outstanding_;
  std::shared_ptr<CoreObject> runnableToken_;  // the context's token while running
  std::shared_ptr<AutoPacketInternal> nextPacket_;
  std::set<AutoFilterDescriptor> subscribers_;
  bool issuedAny_ = false;
  int64_t sampleCount_ = 0;
  double durationSum_ = 0;
  double durationSquares_ = 0;
};

// The auto-filter step of adding a member to a context: a member with an auto-filter is
// subscribed to the context's packet factory (made on first need), together with the filters its
// class registered; a class that registered filters but has no auto-filter of its own is refused.
template <class Context>
void SubscribeMemberAutoFilter(Context& context, const AutoFilterDescriptor& filter,
                               const std::vector<AutoFilterDescriptor>& registered) {
  if (filter.HasCall() && !filter.object.empty()) {
    std::shared_ptr<AutoPacketFactory> factory = context.template Inject<AutoPacketFactory>();
    factory->Subscribe(filter);
    for (const AutoFilterDescriptor& extra : registered)
      factory->Subscribe(extra.WithObject(filter.object));
  } else if (!registered.empty()) {
    throw injectory_error(
        "It is an error to make use of NewAutoFilter in a type which does not have an AutoFilter member; please "
        "provide an AutoFilter method on this type");
  }
}

// The reverse, for a member leaving a context's observation: its filters leave the factory.
inline void UnsubscribeMemberAutoFilter(AutoPacketFactory* factory, const AutoFilterDescriptor& filter,
                                        const std::vector<AutoFilterDescriptor>& registered) {
  if (!factory || !filter.HasCall() || filter.object.empty())
    return;
  factory->Unsubscribe(filter);
  for (const AutoFilterDescriptor& extra : registered)
    factory->Unsubscribe(extra.WithObject(filter.object));
}
