#include <chrono>
#include <cmath>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/injectory/PacketTestUtil.h"

using namespace tarq_test;
using namespace std::chrono_literals;

namespace {
const char kNotStarted[] = "Cannot create a packet until the AutoPacketFactory is started";
const char kTerminated[] = "Attempted to create a packet on an AutoPacketFactory that was already terminated";
}  // namespace

TEST(AutoPacketFactory, LifecycleAndOutstandingPackets) {
  auto factory = std::make_shared<AutoPacketFactory>();
  EXPECT_STREQ("AutoPacketFactory", factory->GetName());
  EXPECT_EQ(-1, factory->CountOutstandingPackets());
  EXPECT_EQ(kNotStarted, ErrorText([&] { factory->CreatePacket(); }));

  auto token = std::make_shared<CoreObject>();
  std::weak_ptr<CoreObject> tokenWatch = token;
  factory->Start(std::move(token));
  EXPECT_EQ(0, factory->CountOutstandingPackets());  // only the packet prepared ahead
  factory->StopNow();
  EXPECT_EQ(-1, factory->CountOutstandingPackets());
  EXPECT_TRUE(tokenWatch.expired());
  EXPECT_TRUE(factory->WaitFor(1s));
}

TEST_F(PacketTest, OutstandingCountFollowsIssuedPackets) {
  EXPECT_EQ(0, factory->CountOutstandingPackets());
  auto a = factory->CreatePacket();
  auto b = factory->CreatePacket();
  EXPECT_EQ(2, factory->CountOutstandingPackets());
  b.reset();  // still held by a, its predecessor
  EXPECT_EQ(2, factory->CountOutstandingPackets());
  a.reset();
  EXPECT_EQ(0, factory->CountOutstandingPackets());
}

// Stopped with packets alive: creation is refused, the context's token is held until the last
// packet goes, and the waits end exactly then.
TEST_F(PacketTest, StopWaitsForTheLastPacket) {
  auto probe = Subscribe({In(typeid(Alpha))});
  auto packet = factory->CreatePacket();
  EXPECT_FALSE(factory->WaitFor(20ms));  // running: the time-out passes

  factory->StopNow();
  EXPECT_EQ(kTerminated, ErrorText([&] { factory->CreatePacket(); }));
  EXPECT_EQ(0u, factory->SubscriberCount());
  EXPECT_FALSE(contextTokenWatch.expired());
  EXPECT_FALSE(factory->WaitFor(10ms));

  auto waiter = std::async(std::launch::async, [&] { return factory->WaitFor(5s); });
  std::this_thread::sleep_for(20ms);
  packet->Decorate(Alpha{1});  // the subscriber list was copied when the packet was issued
  EXPECT_EQ(1, probe->calls.load());
  packet.reset();
  FinishesOrAbort(waiter, "factory wait");
  EXPECT_TRUE(waiter.get());
  EXPECT_TRUE(contextTokenWatch.expired());
  EXPECT_EQ(-1, factory->CountOutstandingPackets());

  // The untimed wait returns at once on a drained factory.
  auto untimed = std::async(std::launch::async, [&] { factory->Wait(); });
  FinishesOrAbort(untimed, "untimed factory wait");
}

TEST(AutoPacketFactory, StopBeforeStartRefusesAsTerminated) {
  auto factory = std::make_shared<AutoPacketFactory>();
  factory->StopNow();
  EXPECT_EQ(kTerminated, ErrorText([&] { factory->CreatePacket(); }));
  factory->Start(std::make_shared<CoreObject>());  // a runnable runs at most once
  EXPECT_EQ(kTerminated, ErrorText([&] { factory->CreatePacket(); }));
  EXPECT_TRUE(factory->WaitFor(1s));
}

// Creation racing the stop: each creation either gives a packet or the "terminated" refusal,
// never a crash or another text, and the factory drains once the packets are gone.
TEST(AutoPacketFactory, CreationRacingStop) {
  for (int round = 0; round < 50; ++round) {
    auto factory = std::make_shared<AutoPacketFactory>();
    auto token = std::make_shared<CoreObject>();
    std::weak_ptr<CoreObject> tokenWatch = token;
    factory->Start(std::move(token));
    std::atomic<bool> go{false};
    std::vector<std::future<std::vector<std::string>>> creators;
    for (int t = 0; t < 3; ++t)
      creators.push_back(std::async(std::launch::async, [&] {
        std::vector<std::string> refusals;
        while (!go.load()) {
        }
        for (int i = 0; i < 20; ++i) {
          try {
            factory->CreatePacket();
          } catch (const std::exception& e) {
            refusals.push_back(e.what());
          }
        }
        return refusals;
      }));
    go = true;
    factory->StopNow();
    for (auto& f : creators) {
      FinishesOrAbort(f, "creator");
      for (const std::string& text : f.get())
        ASSERT_EQ(kTerminated, text);
    }
    ASSERT_TRUE(factory->WaitFor(5s)) << "round " << round;
    ASSERT_TRUE(tokenWatch.expired());
  }
}

TEST_F(PacketTest, SubscriberSet) {
  struct First {};
  struct Second {};
  auto probe = std::make_shared<Probe>();
  const AutoFilterDescriptor f = Filter(probe, Sig({In(typeid(Alpha))}), 0x4000, false, &typeid(First));
  factory->Subscribe(f);
  factory->Subscribe(f);
  EXPECT_EQ(1u, factory->SubscriberCount());
  // The same routine on the same object at another priority is another subscriber.
  factory->Subscribe(Filter(probe, Sig({In(typeid(Beta))}), 0x7000, false, &typeid(Second)));
  EXPECT_EQ(2u, factory->SubscriberCount());

  EXPECT_EQ(0x7000, factory->FindSubscriber(&typeid(Second)).priority);
  EXPECT_EQ(&typeid(First), factory->FindSubscriber(&typeid(First)).identity);
  const AutoFilterDescriptor none = factory->FindSubscriber(&typeid(Alpha));
  EXPECT_EQ(nullptr, none.identity);
  EXPECT_EQ(0x4000, none.priority);
  EXPECT_FALSE(none.HasCall());
  EXPECT_TRUE(none.object.empty());

  factory->Unsubscribe(f);
  EXPECT_EQ(1u, factory->SubscriberCount());
  auto packet = factory->CreatePacket();
  packet->Decorate(Alpha{1});
  EXPECT_EQ(0, probe->calls.load());
  packet->Decorate(Beta{1});
  EXPECT_EQ(1, probe->calls.load());
}

TEST_F(PacketTest, SatisfactionCountersInDescendingOrder) {
  Subscribe({In(typeid(Alpha))}, 0x4000);
  Subscribe({In(typeid(Alpha)), In(typeid(Beta))}, 0x7000);
  Subscribe({}, -5);
  SatisfactionCounter* head = factory->MakeSatisfactionCounters();
  std::vector<int32_t> priorities;
  std::vector<int32_t> remaining;
  for (SatisfactionCounter* c = head; c;) {
    priorities.push_back(c->priority);
    remaining.push_back(c->remaining);
    SatisfactionCounter* next = c->next;
    delete c;
    c = next;
  }
  EXPECT_EQ((std::vector<int32_t>{0x7000, 0x4000, -5}), priorities);
  EXPECT_EQ((std::vector<int32_t>{2, 1, 0}), remaining);
}

TEST(AutoPacketFactory, PacketType) {
  EXPECT_TRUE(AutoPacketFactory::IsPacketType(typeid(AutoPacket)));
  EXPECT_TRUE(AutoPacketFactory::IsPacketType(typeid(auto_id<AutoPacket>)));
  EXPECT_FALSE(AutoPacketFactory::IsPacketType(typeid(AutoPacketInternal)));
  EXPECT_FALSE(AutoPacketFactory::IsPacketType(typeid(AutoPacketFactory)));
}

// Statistics are over samples, not over issued packets; no sample means a mean of 0; resetting
// them does not make the next packet the factory's first.
TEST_F(PacketTest, DurationStatistics) {
  EXPECT_EQ(0.0, factory->MeanDuration());
  EXPECT_EQ(0.0, factory->DurationDeviation());

  // A filter whose only input is an optional shifted one is called at issue on the first packet
  // only (nothing precedes it); later packets wait for their predecessor.
  auto shifted = Subscribe({Opt(typeid(Alpha), 1)});
  auto p1 = factory->CreatePacket();
  auto p2 = factory->CreatePacket();
  auto p3 = factory->CreatePacket();
  EXPECT_EQ(1, shifted->calls.load());
  EXPECT_EQ(0, factory->DurationSampleCount());
  EXPECT_EQ(0.0, factory->MeanDuration());  // three packets issued, none finished

  factory->AddDurationSample(100);
  factory->AddDurationSample(300);
  EXPECT_DOUBLE_EQ(200.0, factory->MeanDuration());
  EXPECT_DOUBLE_EQ(100.0, factory->DurationDeviation());

  factory->ResetDurationStatistics();
  EXPECT_EQ(0.0, factory->MeanDuration());
  auto p4 = factory->CreatePacket();
  EXPECT_EQ(1, shifted->calls.load());  // p4 is not "the first"

  // A destroyed packet adds one sample of its own life.
  auto p5 = factory->CreatePacket();
  std::this_thread::sleep_for(5ms);
  p1.reset();
  p2.reset();
  p3.reset();
  p4.reset();
  EXPECT_EQ(4, factory->DurationSampleCount());
  p5.reset();
  EXPECT_EQ(5, factory->DurationSampleCount());
  EXPECT_GT(factory->MeanDuration(), 0.0);
  EXPECT_FALSE(std::isnan(factory->DurationDeviation()));

  // Packets prepared but never issued add nothing.
  factory->ResetDurationStatistics();
  factory->StopNow();
  EXPECT_EQ(0, factory->DurationSampleCount());
}

TEST_F(PacketTest, OneSampleGivesItsDurationAndNoDeviation) {
  auto packet = factory->CreatePacket();
  std::this_thread::sleep_for(2ms);
  packet.reset();
  ASSERT_EQ(1, factory->DurationSampleCount());
  EXPECT_GE(factory->MeanDuration(), 2e6);
  EXPECT_EQ(0.0, factory->DurationDeviation());
}

// The member-addition step, on a stand-in context that counts its factory injections.
namespace {
struct FakeContext {
  std::shared_ptr<AutoPacketFactory> factory;
  int injections = 0;
  template <class T>
  std::shared_ptr<T> Inject() {
    ++injections;
    if (!factory) {
      factory = std::make_shared<AutoPacketFactory>();
      factory->Start(std::make_shared<CoreObject>());
    }
    return factory;
  }
};
}  // namespace

TEST_F(PacketTest, MemberAutoFilterSubscription) {
  const std::string refusal =
      "It is an error to make use of NewAutoFilter in a type which does not have an AutoFilter member; please provide "
      "an AutoFilter method on this type";
  auto member = std::make_shared<Probe>();
  const AutoFilterDescriptor own = Filter(member, Sig({In(typeid(Alpha))}));
  AutoFilterDescriptor registered = Filter(nullptr, Sig({In(typeid(Beta))}), 0x5000);
  registered.object = AnySharedPointer();
  AutoFilterDescriptor noObject = own;
  noObject.object = AnySharedPointer();

  struct Case {
    const char* name;
    AutoFilterDescriptor filter;
    std::vector<AutoFilterDescriptor> registered;
    int injections;
    size_t subscribers;
    std::string refused;
  };
  const std::vector<Case> cases = {
      {"no auto-filter, nothing registered", AutoFilterDescriptor(), {}, 0, 0, ""},
      {"auto-filter", own, {}, 1, 1, ""},
      {"auto-filter with a registered filter", own, {registered}, 1, 2, ""},
      {"registered filter without an auto-filter", AutoFilterDescriptor(), {registered}, 0, 0, refusal},
      {"a call routine without an object is no auto-filter", noObject, {registered}, 0, 0, refusal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeContext ctx;
    std::string refused;
    try {
      SubscribeMemberAutoFilter(ctx, c.filter, c.registered);
    } catch (const injectory_error& e) {
      refused = e.what();
    }
    EXPECT_EQ(c.refused, refused);
    EXPECT_EQ(c.injections, ctx.injections);
    EXPECT_EQ(c.subscribers, ctx.factory ? ctx.factory->SubscriberCount() : 0u);
    if (ctx.factory) {
      // The registered filter runs on the member's own object.
      auto packet = ctx.factory->CreatePacket();
      packet->Decorate(Alpha{1});
      packet->Decorate(Beta{1});
      packet.reset();
      UnsubscribeMemberAutoFilter(ctx.factory.get(), c.filter, c.registered);
      EXPECT_EQ(0u, ctx.factory->SubscriberCount());
      ctx.factory->StopNow();
    }
  }
  EXPECT_EQ(1 + 2, member->calls.load());
}
