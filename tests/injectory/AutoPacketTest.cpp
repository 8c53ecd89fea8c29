#include <pthread.h>

#include <barrier>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/injectory/PacketTestUtil.h"

using namespace tarq_test;
using namespace std::chrono_literals;

namespace {

// What a step does to the packet under test.
enum class Step {
  Create,         // issue the packet
  DecorateAlpha,  // Alpha{1}
  DecorateBeta,   // Beta{2}
  MarkAlphaOpt,   // mark Alpha unsatisfiable under its optional form
  MarkAlphaReq,   // the same under the required form
};

struct SignatureCase {
  const char* name;
  std::vector<AutoFilterDescriptorInput> inputs;
  std::vector<Step> steps;
  std::vector<int> callsAfter;  // the subscriber's calls after each step
  std::string saw;              // what the subscriber found on its one call ("" when never called)
  std::string refused;          // text thrown by the last step ("" when none)
};

// What a subscriber can read of the two test types, for the table's "saw" column.
std::string Describe(AutoPacket& p) {
  std::string s;
  s += p.Has<Alpha>() ? "A" + std::to_string(p.Get<Alpha>().v) : "-";
  s += p.Has<Beta>() ? " B" + std::to_string(p.Get<Beta>().v) : " -";
  return s;
}

}  // namespace

// Which filter runs when, with what, and what is refused, over the kinds of declared arguments.
TEST_F(PacketTest, SignatureTable) {
  const std::string alphaKey = DemangleTypeName(TypeKeyOf<Alpha>());
  const std::vector<SignatureCase> cases = {
      {"no inputs: called while the packet is issued", {}, {Step::Create}, {1}, "- -", ""},
      {"output only: a producer is called at once", {Out(typeid(Alpha))}, {Step::Create}, {1}, "- -", ""},
      {"one input",
       {In(typeid(Alpha))},
       {Step::Create, Step::DecorateBeta, Step::DecorateAlpha},
       {0, 0, 1},
       "A1 B2",
       ""},
      {"two inputs: called on the last one",
       {In(typeid(Alpha)), In(typeid(Beta))},
       {Step::Create, Step::DecorateAlpha, Step::DecorateBeta},
       {0, 0, 1},
       "A1 B2",
       ""},
      {"the packet itself as input", {In(typeid(AutoPacket))}, {Step::Create}, {1}, "- -", ""},
      {"optional input satisfied by the value",
       {Opt(typeid(Alpha)), In(typeid(Beta))},
       {Step::Create, Step::DecorateBeta, Step::DecorateAlpha},
       {0, 0, 1},
       "A1 B2",
       ""},
      {"optional input satisfied by its absence",
       {Opt(typeid(Alpha)), In(typeid(Beta))},
       {Step::Create, Step::DecorateBeta, Step::MarkAlphaOpt},
       {0, 0, 1},
       "- B2",
       ""},
      {"optional input: marking the required form calls nobody",
       {Opt(typeid(Alpha))},
       {Step::Create, Step::MarkAlphaReq},
       {0, 0},
       "",
       ""},
      {"required input: an absence marked under the optional form calls nobody and shuts the value out",
       {In(typeid(Alpha))},
       {Step::Create, Step::MarkAlphaOpt, Step::DecorateAlpha},
       {0, 0, 0},
       "",
       "Cannot check out decoration of type " + alphaKey + ", it has been marked unsatisfiable"},
      {"a value already present cannot be marked absent",
       {In(typeid(Alpha))},
       {Step::Create, Step::DecorateAlpha, Step::MarkAlphaReq},
       {0, 1, 1},
       "A1 -",
       "Cannot mark a decoration as unsatisfiable when that decoration is already present on this packet"},
      {"a second value of one type is refused",
       {In(typeid(Alpha))},
       {Step::Create, Step::DecorateAlpha, Step::DecorateAlpha},
       {0, 1, 1},
       "A1 -",
       "Cannot decorate this packet with type " + alphaKey + ", the requested decoration is already satisfied"},
      {"optional shifted input on the first packet: no earlier packet, called at once",
       {Opt(typeid(Alpha), 1)},
       {Step::Create},
       {1},
       "- -",
       ""},
      {"required shifted input on the first packet: never called",
       {In(typeid(Alpha), 1), In(typeid(Beta))},
       {Step::Create, Step::DecorateBeta},
       {0, 0},
       "",
       ""},
  };

  for (const SignatureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    std::string saw;
    auto probe = Subscribe(c.inputs, 0x4000, [&](AutoPacket& p) { saw = Describe(p); });
    std::shared_ptr<AutoPacket> packet;
    std::string refused;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      try {
        switch (c.steps[i]) {
          case Step::Create:
            packet = factory->CreatePacket();
            break;
          case Step::DecorateAlpha:
            packet->Decorate(Alpha{1});
            break;
          case Step::DecorateBeta:
            packet->Decorate(Beta{2});
            break;
          case Step::MarkAlphaOpt:
            packet->MarkUnsatisfiable(Key(typeid(Alpha), true));
            break;
          case Step::MarkAlphaReq:
            packet->MarkUnsatisfiable(Key(typeid(Alpha), false));
            break;
        }
      } catch (const std::exception& e) {
        ASSERT_EQ(i + 1, c.steps.size()) << "unexpected refusal: " << e.what();
        refused = e.what();
      }
      EXPECT_EQ(c.callsAfter[i], probe->calls.load()) << "after step " << i;
    }
    EXPECT_EQ(c.saw, saw);
    EXPECT_EQ(c.refused, refused);
  }
}

// Producers and consumers of one type: the refusals depend on who connects first.
TEST_F(PacketTest, BroadcastRefusals) {
  const std::string alpha = DemangleTypeName(typeid(Alpha));
  struct Case {
    const char* name;
    int32_t consumerPriority;  // producers have 0x4000; higher connects first
    bool consumerAcceptsMany;
    std::string refused;
  };
  const std::vector<Case> cases = {
      {"consumer first, takes one", 0x7000, false,
       "Added identical data broadcasts of type " + alpha + " with existing subscriber."},
      {"consumer last, takes one", 0x1000, false, "Cannot add listener for multi-broadcast type " + alpha},
      {"consumer first, accepts many", 0x7000, true, ""},
      {"consumer last, accepts many", 0x1000, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    Subscribe({Out(typeid(Alpha))}, 0x4000);
    Subscribe({Out(typeid(Alpha)), In(typeid(Beta))}, 0x4000);
    Subscribe({c.consumerAcceptsMany ? Many(typeid(Alpha)) : In(typeid(Alpha))}, c.consumerPriority);
    EXPECT_EQ(c.refused, ErrorText([&] { factory->CreatePacket(); }));
  }
}

// Two declared producers: pending after the first value, satisfied after the second; the
// consumer is called once, on the second producer's thread, and reading one value is refused.
TEST_F(PacketTest, TwoProducersCompleteOnTheSecondValue) {
  Subscribe({Out(typeid(Alpha)), In(typeid(Beta))});
  Subscribe({Out(typeid(Alpha)), In(typeid(AutoPacket))});
  std::string read;
  auto consumer =
      Subscribe({Many(typeid(Alpha))}, 0x4000, [&](AutoPacket& p) { read = ErrorText([&] { p.Get<Alpha>(); }); });
  auto packet = factory->CreatePacket();
  packet->Decorate(Alpha{1});
  EXPECT_EQ(DecorationState::Pending, packet->SnapshotEntries().at(Key(typeid(Alpha))).state);
  EXPECT_EQ(0, consumer->calls.load());

  std::thread second([&] { packet->Decorate(Alpha{2}); });
  const std::thread::id secondId = second.get_id();
  second.join();
  EXPECT_EQ(DecorationState::Satisfied, packet->SnapshotEntries().at(Key(typeid(Alpha))).state);
  ASSERT_EQ(1, consumer->calls.load());
  EXPECT_EQ(secondId, consumer->threads[0]);
  EXPECT_EQ(2u, packet->GetSatisfiedEntry(Key(typeid(Alpha)))->decorations.size());
  EXPECT_EQ("Attempted to obtain a type " + DemangleTypeName(typeid(Alpha)) +
                " which was decorated more than once on this packet",
            read);
}

// Producers race on one packet: every completion happens exactly once and none is lost.
TEST_F(PacketTest, ConcurrentProducersCompleteEachEntryOnce) {
  Subscribe({Out(typeid(Alpha))});
  Subscribe({Out(typeid(Alpha)), In(typeid(AutoPacket))});
  auto many = Subscribe({Many(typeid(Alpha))});
  auto both = Subscribe({Many(typeid(Alpha)), In(typeid(Beta))});
  auto beta = Subscribe({In(typeid(Beta))});
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    auto packet = factory->CreatePacket();
    std::atomic<int> refusals{0};
    std::barrier start(4);
    auto producer = [&](auto fn) {
      return std::thread([&, fn] {
        start.arrive_and_wait();
        try {
          fn();
        } catch (const std::runtime_error&) {
          ++refusals;
        }
      });
    };
    std::vector<std::thread> threads;
    threads.push_back(producer([&] { packet->Decorate(Alpha{1}); }));
    threads.push_back(producer([&] { packet->Decorate(Alpha{2}); }));
    // Two producers of one undeclared type: one wins, the other is refused.
    threads.push_back(producer([&] { packet->Decorate(Beta{1}); }));
    threads.push_back(producer([&] { packet->Decorate(Beta{2}); }));
    for (auto& t : threads)
      t.join();
    ASSERT_EQ(1, refusals.load()) << "round " << round;
    ASSERT_EQ(round + 1, many->calls.load()) << "round " << round;
    ASSERT_EQ(round + 1, both->calls.load()) << "round " << round;
    ASSERT_EQ(round + 1, beta->calls.load()) << "round " << round;
  }
}

// Subscribers made ready together run highest priority first; a filter attached to one packet
// afterwards runs after the factory's subscribers of the same entry, whatever its priority.
TEST_F(PacketTest, CallOrder) {
  std::vector<std::string> order;
  std::mutex lock;
  auto record = [&](std::string name) {
    return [&, name](AutoPacket&) {
      std::lock_guard<std::mutex> lk(lock);
      order.push_back(name);
    };
  };
  Subscribe({In(typeid(Alpha))}, 0x1000, record("0x1000"));
  Subscribe({In(typeid(Alpha))}, 0x7000, record("0x7000"));
  Subscribe({In(typeid(Alpha))}, 0x4000, record("0x4000"));
  auto packet = factory->CreatePacket();
  auto late = std::make_shared<Probe>();
  late->body = record("attached 0x7fff");
  packet->AttachFilter(Filter(late, Sig({In(typeid(Alpha))}), 0x7fff));
  packet->Decorate(Alpha{1});
  EXPECT_EQ((std::vector<std::string>{"0x7000", "0x4000", "0x1000", "attached 0x7fff"}), order);
}

TEST_F(PacketTest, SatisfactionCounters) {
  struct Other {};
  auto probe = Subscribe({In(typeid(Alpha)), In(typeid(Beta))});
  auto packet = factory->CreatePacket();
  SatisfactionCounter* counter = packet->FindSatisfactionCounter(&typeid(Probe));
  EXPECT_EQ(2, counter->remaining);
  packet->Decorate(Beta{1});
  EXPECT_EQ(1, counter->remaining);
  EXPECT_EQ("Attempted to get the satisfaction counter for an unavailable subscriber",
            ErrorText([&] { packet->FindSatisfactionCounter(&typeid(Other)); }));
  packet->DetachCounter(*counter);
  EXPECT_EQ("Attempted to get the satisfaction counter for an unavailable subscriber",
            ErrorText([&] { packet->FindSatisfactionCounter(&typeid(Probe)); }));
}

// A value put on packet n with a chain reaches a shift-1 input on packet n+1; when packet n goes
// without it, the optional shift-1 input of packet n+1 is satisfied by the mark.
TEST_F(PacketTest, ShiftedInputsAcrossTheChain) {
  std::vector<int> seen;
  auto previous = Subscribe({In(typeid(Alpha), 1), In(typeid(Beta))}, 0x4000,
                            [&](AutoPacket& p) { seen.push_back(p.Get<Alpha>(1).v); });
  auto optional = Subscribe({Opt(typeid(Alpha), 1), In(typeid(Beta))});

  auto first = factory->CreatePacket();
  auto second = factory->CreatePacket();
  first->DecorateChain(Alpha{7});
  second->Decorate(Beta{1});
  EXPECT_EQ(std::vector<int>{7}, seen);
  EXPECT_EQ(1, optional->calls.load());

  auto third = factory->CreatePacket();
  third->Decorate(Beta{1});  // Alpha of the second packet may still come
  EXPECT_EQ(1, optional->calls.load());
  first.reset();
  second.reset();  // ... and now it never will
  EXPECT_EQ(2, optional->calls.load());
  EXPECT_EQ(1, previous->calls.load());
}

// A value asked for two packets back travels step by step; a packet issued after its
// predecessor went without the value has the mark waiting for it.
TEST_F(PacketTest, ChainCarriesValuesSeveralPacketsAndMarksAhead) {
  std::vector<int> seen;
  Subscribe({In(typeid(Alpha), 2), In(typeid(Beta))}, 0x4000,
            [&](AutoPacket& p) { seen.push_back(p.Get<Alpha>(2).v); });
  auto late = Subscribe({Opt(typeid(Alpha), 1)});

  auto p1 = factory->CreatePacket();
  EXPECT_EQ(1, late->calls.load());  // first packet: nothing earlier
  auto p2 = factory->CreatePacket();
  p1->DecorateChain(Alpha{5});
  EXPECT_EQ(2, late->calls.load());  // p2 has p1's value
  auto p3 = factory->CreatePacket();
  p3->Decorate(Beta{1});
  EXPECT_EQ(std::vector<int>{5}, seen);

  p1.reset();
  p2.reset();  // went without Alpha of its own: p3 learns so at once
  EXPECT_EQ(3, late->calls.load());
  p3.reset();  // the same, for a packet not yet issued: the mark waits for it
  auto p4 = factory->CreatePacket();
  EXPECT_EQ(4, late->calls.load());
  EXPECT_EQ(std::vector<int>{5}, seen);

  // Copying the optional-form values of one packet onto another.
  auto src = factory->CreatePacket();
  src->Decorate(Alpha{6});
  auto dst = factory->CreatePacket();
  src->CopyDecorationsTo(dst);
  EXPECT_EQ(6, dst->Get<Alpha>().v);
}

// Marks reaching an entry whose value already arrived are skipped: destruction never throws,
// and an entry already marked is not completed a second time.
TEST_F(PacketTest, DestructionSkipsValuesThatArrivedAnotherWay) {
  auto optional = Subscribe({Opt(typeid(Alpha), 1), In(typeid(Beta))});
  auto p1 = factory->CreatePacket();
  auto p2 = factory->CreatePacket();
  // The shifted value reaches p2 directly, not through p1's chain.
  p2->Decorate(std::make_shared<Alpha>(Alpha{3}), 1);
  p2->Decorate(Beta{1});
  EXPECT_EQ(1, optional->calls.load());
  p1.reset();  // p1 goes without Alpha; p2 already has it
  EXPECT_EQ(1, optional->calls.load());

  auto p3 = factory->CreatePacket();
  p3->MarkUnsatisfiable(Key(typeid(Alpha), true, 1));
  p3->MarkUnsatisfiable(Key(typeid(Alpha), true, 1));
  p2.reset();
  EXPECT_EQ(1, optional->calls.load());  // three marks, one completion: Beta is still missing
  p3->Decorate(Beta{1});
  EXPECT_EQ(2, optional->calls.load());
}

// A subscriber reached through the chain may use the packet the propagation started from.
TEST_F(PacketTest, PropagationCallsSubscribersWithoutTheOriginLocked) {
  std::shared_ptr<AutoPacket> p1;
  size_t seenEntries = 0;
  auto optional = Subscribe({Opt(typeid(Alpha), 1)}, 0x4000, [&](AutoPacket& p) {
    if (p1 && &p != p1.get())
      seenEntries = p1->EntryCount();  // locks the origin
  });
  p1 = factory->CreatePacket();
  auto p2 = factory->CreatePacket();
  auto done = std::async(std::launch::async, [&] { p1->PropagateUnsatisfiable(Key(typeid(Alpha), true)); });
  FinishesOrAbort(done, "propagation");
  done.get();
  EXPECT_EQ(2, optional->calls.load());
  EXPECT_EQ(p1->EntryCount(), seenEntries);
}

TEST_F(PacketTest, ImmediateDecoration) {
  auto counted = std::make_shared<Probe>();
  factory->Subscribe(Filter(counted, Sig({In(typeid(Alpha)), In(typeid(Beta))}), 0x4000, false, &typeid(Alpha)));
  int readAlpha = 0;
  auto reader = Subscribe({In(typeid(Alpha))}, 0x4000, [&](AutoPacket& p) { readAlpha = p.Get<Alpha>().v; });
  auto excluded = std::make_shared<Probe>();
  factory->Subscribe(Filter(excluded, Sig({In(typeid(Alpha))}), 0x4000, true, &typeid(Beta)));

  auto packet = factory->CreatePacket();
  packet->Decorate(Beta{1});
  SatisfactionCounter* counter = packet->FindSatisfactionCounter(&typeid(Alpha));
  const int before = counter->remaining;
  {
    Alpha onStack{42};
    packet->DecorateImmediate(onStack);
  }
  EXPECT_EQ(1, counted->calls.load());
  EXPECT_EQ(1, reader->calls.load());
  EXPECT_EQ(42, readAlpha);
  EXPECT_EQ(0, excluded->calls.load());
  EXPECT_EQ(before, counter->remaining);

  // The lent value is gone: reading it is refused, not a read of a dead stack frame.
  EXPECT_EQ("Attempted to obtain a type " + DemangleTypeName(typeid(Alpha)) + " which was not decorated on this packet",
            ErrorText([&] { packet->Get<Alpha>(); }));
  for (const auto& [key, entry] : packet->SnapshotEntries())
    EXPECT_EQ(nullptr, entry.immediate);
  EXPECT_EQ("Cannot perform immediate decoration with type " + DemangleTypeName(typeid(Beta)) +
                ", the requested decoration already exists",
            ErrorText([&] { packet->DecorateImmediate(Beta{2}); }));
}

TEST_F(PacketTest, WaitWithAndWithoutTimeout) {
  const std::string timedOut =
      "Not all of the requested decorations were available on a packet at the conclusion of Call";
  const AutoFilterDescriptorInput* wantAlpha = Sig({In(typeid(Alpha))});
  std::condition_variable cv;

  // A time-out of 0: a missing input fails at once, a present one succeeds at once.
  auto packet = factory->CreatePacket();
  EXPECT_EQ(timedOut, ErrorText([&] { packet->Wait(cv, wantAlpha, 0ns); }));
  packet->Decorate(Alpha{1});
  EXPECT_TRUE(packet->Wait(cv, wantAlpha, 0ns));

  // Untimed, and with time-outs too large for a deadline: these wait for the value, they do not
  // fail at once. The value comes from another thread; the wait itself is watched.
  for (auto timeout : {std::chrono::nanoseconds::max(), std::chrono::nanoseconds::max() - 1ns,
                       std::chrono::nanoseconds(std::chrono::hours(24 * 365 * 200)), std::chrono::nanoseconds(5s)}) {
    SCOPED_TRACE(timeout.count());
    auto p = factory->CreatePacket();
    std::condition_variable waitCv;
    auto waiter = std::async(std::launch::async, [&] { return p->Wait(waitCv, wantAlpha, timeout); });
    std::this_thread::sleep_for(20ms);
    p->Decorate(Alpha{2});
    FinishesOrAbort(waiter, "wait");
    EXPECT_TRUE(waiter.get());
  }

  // A short time-out that runs out.
  auto p = factory->CreatePacket();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(timedOut, ErrorText([&] { p->Wait(cv, wantAlpha, 30ms); }));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 30ms);
  // After the wait, the value arriving touches neither the (possibly gone) condition nor fails.
  p->Decorate(Alpha{3});
}

// A value can be waited for while producers race.
TEST_F(PacketTest, WaitRacingProducers) {
  const AutoFilterDescriptorInput* wantBoth = Sig({In(typeid(Alpha)), In(typeid(Beta))});
  for (int round = 0; round < 100; ++round) {
    auto packet = factory->CreatePacket();
    std::condition_variable cv;
    std::thread a([&] { packet->Decorate(Alpha{1}); });
    std::thread b([&] { packet->Decorate(Beta{1}); });
    bool ok = false;
    try {
      ok = packet->Wait(cv, wantBoth, 5s);
    } catch (...) {
    }
    a.join();
    b.join();
    ASSERT_TRUE(ok) << "round " << round;
  }
}

// A long chain of packets held only by their predecessors is released without nesting.
TEST_F(PacketTest, LongChainReleasedIteratively) {
  auto head = factory->CreatePacket();
  for (int i = 0; i < 60000; ++i)
    factory->CreatePacket();
  EXPECT_EQ(60001, factory->CountOutstandingPackets());
  // Released on a thread with a small stack: nested destruction would overflow it.
  pthread_attr_t attr;
  ASSERT_EQ(0, pthread_attr_init(&attr));
  ASSERT_EQ(0, pthread_attr_setstacksize(&attr, 1 << 20));
  pthread_t releaser;
  ASSERT_EQ(0, pthread_create(
                   &releaser, &attr,
                   [](void* arg) -> void* {
                     static_cast<std::shared_ptr<AutoPacket>*>(arg)->reset();
                     return nullptr;
                   },
                   &head));
  pthread_attr_destroy(&attr);
  ASSERT_EQ(0, pthread_join(releaser, nullptr));
  EXPECT_EQ(0, factory->CountOutstandingPackets());
}

TEST_F(PacketTest, DecorateChainNeedsAnOwnedPacket) {
  // Construction needs the factory's own shared pointer.
  AutoPacketFactory unowned;
  EXPECT_THROW(AutoPacketInternal(unowned, nullptr), std::bad_weak_ptr);
  AutoPacketInternal loose(*factory, factory->GetInternalOutstanding());
  EXPECT_THROW(loose.DecorateChain(Alpha{1}), std::bad_weak_ptr);
}
