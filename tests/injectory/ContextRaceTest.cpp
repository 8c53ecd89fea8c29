// Regression tests for the races and deadlocks of the context tree. Each potentially hanging
// operation runs under a watchdog so that a regression fails instead of stalling the run.
#include <gtest/gtest.h>

#include "tests/injectory/ContextTestUtil.h"

using namespace tarq_test;
using namespace std::chrono_literals;

namespace {

struct ChildMarker {};

// A runnable whose work runs on its own short-lived thread holding a copy of the token.
class ShortWork : public CoreObject, public CoreRunnable {
public:
  ShortWork(std::atomic<int>* active, std::mutex* lock, std::vector<std::thread>* threads)
      : active_(active), lock_(lock), threads_(threads) {}
  bool OnStart() override {
    std::shared_ptr<CoreObject> token = GetOutstanding();
    active_->fetch_add(1);
    std::lock_guard<std::mutex> lk(*lock_);
    threads_->emplace_back([active = active_, token]() mutable {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      active->fetch_sub(1);  // the work is over before the token goes
      token.reset();
    });
    return true;
  }

private:
  std::atomic<int>* active_;
  std::mutex* lock_;
  std::vector<std::thread>* threads_;
};

// Wait must not return while work holding a token is still running, however tokens come and go:
// the release of an old token must never clear a newer one.
TEST(ContextRaces, WaitNeverReturnsWhileWorkRuns) {
  for (int round = 0; round < 30; ++round) {
    std::atomic<int> active{0};
    std::mutex lock;
    std::vector<std::thread> threads;
    auto ctx = NewRoot();
    ctx->Start();
    std::atomic<bool> go{true};
    std::vector<std::thread> adders;
    for (int a = 0; a < 3; ++a)
      adders.emplace_back([&] {
        while (go.load()) {
          auto r = std::make_shared<ShortWork>(&active, &lock, &threads);
          AddAsMember(ctx, r);
        }
      });
    std::this_thread::sleep_for(2ms);
    WithWatchdog([&] {
      ctx->Shutdown(false);
      ctx->Wait();
    });
    EXPECT_EQ(active.load(), 0) << "Wait returned while work was still running (round " << round << ")";
    go = false;
    for (auto& t : adders)
      t.join();
    // Runnables added after the shutdown never started.
    EXPECT_EQ(active.load(), 0);
    std::lock_guard<std::mutex> lk(lock);
    for (auto& t : threads)
      t.join();
  }
}

// The Initiated child owned only by its hold: starting the parent lets the hold go and destroys
// the child, whose destructor takes the parent's lock. Releasing it under that lock deadlocks.
TEST(ContextRaces, SelfOwnedChildDestroyedWhenParentStarts) {
  for (int i = 0; i < 50; ++i) {
    auto parent = NewRoot();
    std::weak_ptr<CoreContext> watch;
    {
      auto child = NewChild<ChildMarker>(parent);
      child->Start();
      watch = child;
    }
    ASSERT_FALSE(watch.expired());
    WithWatchdog([&] { parent->Start(); });
    EXPECT_TRUE(watch.expired());
    WithWatchdog([&] { parent->Shutdown(true); });
  }
}

// A child made while its parent starts must not stay NotStarted or Initiated for ever.
struct HookRoot : CoreContextT<RootMarker> {
  HookRoot() : CoreContextT<RootMarker>(nullptr, ChildList::iterator(), false, nullptr) {}
  using CoreContext::CreateChildImpl;
};

TEST(ContextRaces, ChildCreatedWhileParentStartsIsNotStranded) {
  // Deterministic: the parent starts after the child's creation read its state and before the
  // child is linked, so the parent's own pass over its children cannot see it.
  auto parent = std::make_shared<HookRoot>();
  auto child = parent->CreateChildImpl(&CoreContextT<ChildMarker>::Factory, nullptr, [&](CoreContext& c) {
    EXPECT_EQ(c.GetState(), ContextState::NotStarted);
    parent->Start();
  });
  EXPECT_EQ(child->GetState(), ContextState::CanRun);
  child->Start();
  EXPECT_EQ(child->GetState(), ContextState::Running);
  EXPECT_FALSE(HasHold(child));

  // The same when the child was started (Initiated) during its own creation.
  auto parent2 = std::make_shared<HookRoot>();
  auto child2 = parent2->CreateChildImpl(&CoreContextT<ChildMarker>::Factory, nullptr, [&](CoreContext& c) {
    c.Start();
    parent2->Start();
  });
  EXPECT_EQ(child2->GetState(), ContextState::Running);

  // And racing for real.
  for (int i = 0; i < 300; ++i) {
    auto p = NewRoot();
    std::shared_ptr<CoreContext> c;
    std::thread starter([&] { p->Start(); });
    std::thread creator([&] {
      c = NewChild<ChildMarker>(p);
      c->Start();
    });
    starter.join();
    creator.join();
    ASSERT_EQ(c->GetState(), ContextState::Running) << "iteration " << i;
    p->Shutdown(false);
  }
  parent->Shutdown(false);
  parent2->Shutdown(false);
}

struct Shared : CoreObject {
  Shared() { std::this_thread::sleep_for(std::chrono::microseconds(200)); }
};

// Concurrent injection of one type into one context is find-or-create: everybody gets the same
// member and nobody gets a refusal.
TEST(ContextRaces, ConcurrentInjectionYieldsOneMember) {
  for (int round = 0; round < 20; ++round) {
    auto ctx = NewRoot();
    std::vector<std::shared_ptr<Shared>> got(8);
    std::vector<std::thread> threads;
    std::atomic<int> errors{0};
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&, i] {
        try {
          got[i] = ctx->Inject<Shared>();
        } catch (...) {
          ++errors;
        }
      });
    for (auto& t : threads)
      t.join();
    EXPECT_EQ(errors.load(), 0);
    for (auto& g : got)
      EXPECT_EQ(g, got[0]);
    std::shared_ptr<Shared> member;
    ctx->FindByType(member);
    EXPECT_EQ(member, got[0]);
  }
}

TEST(ContextRaces, AwaitInitiationEndsOnAbandon) {
  auto parent = NewRoot();
  auto child = NewChild<ChildMarker>(parent);
  std::thread abandon([&] {
    std::this_thread::sleep_for(10ms);
    child->Shutdown(false);
  });
  WithWatchdog([&] { EXPECT_FALSE(child->AwaitInitiation()); });
  abandon.join();
  auto other = NewChild<ChildMarker>(parent);
  other->Start();
  EXPECT_TRUE(other->AwaitInitiation());
  other->Shutdown(false);
}

// Runnables added while the context shuts down are either stopped by the shutdown or by their
// adder; none is left started, and Wait does not hang.
TEST(ContextRaces, ShutdownRacingAddRunnable) {
  for (int round = 0; round < 50; ++round) {
    auto ctx = NewRoot();
    ctx->Start();
    std::vector<std::shared_ptr<Recorder>> recs;
    for (int i = 0; i < 16; ++i)
      recs.push_back(std::make_shared<Recorder>(nullptr, "r", true));
    std::thread adder([&] {
      for (auto& r : recs)
        AddAsMember(ctx, r);
    });
    std::thread stopper([&] { ctx->Shutdown(false); });
    adder.join();
    stopper.join();
    for (auto& r : recs) {
      EXPECT_EQ(r->stops.load(), 1);
      r->Finish();
    }
    WithWatchdog([&] { ctx->Wait(); });
  }
}

// Many threads take the token while it is being released; the count of live tokens never makes
// Wait return early and the context is released once everything lets go.
TEST(ContextRaces, TokenChurnAcrossGenerations) {
  auto parent = NewRoot();
  parent->Start();
  auto child = NewChild<ChildMarker>(parent);
  child->Start();
  std::weak_ptr<CoreContext> watch = child;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([c = child] {
      for (int i = 0; i < 2000; ++i)
        c->IncrementOutstandingThreadCount();
    });
  for (auto& t : threads)
    t.join();
  child->Shutdown(false);
  WithWatchdog([&] { child->Wait(); });
  child.reset();
  parent->Shutdown(false);
  WithWatchdog([&] { parent->Wait(); });
  EXPECT_TRUE(watch.expired());
}

}  // namespace

namespace {

template <int N>
struct Looked : CoreObject {};

// One looked-up type: `published` holds its member once the injection has returned, `seen` the
// first member any lookup found (which may be before publication).
template <int N>
struct Probe {
  std::atomic<Looked<N>*> published{nullptr};
  std::atomic<Looked<N>*> seen{nullptr};

  // Once published, every lookup must find exactly that member; before, nothing or always the
  // same one.
  void Check(const std::shared_ptr<CoreContext>& leaf, std::atomic<int>& wrong) {
    Looked<N>* expected = published.load(std::memory_order_acquire);
    const std::shared_ptr<Looked<N>> upward = leaf->FindUpwardByType<Looked<N>>();
    InjectedRef<Looked<N>> ref(leaf);
    std::shared_ptr<Looked<N>> own;
    leaf->FindByType(own);
    // The leaf's own memo answers for the leaf alone (an ancestor's member may be absent there).
    if (expected && (upward.get() != expected || ref.get().get() != expected || (own && own.get() != expected)))
      ++wrong;
    for (Looked<N>* got : {upward.get(), ref.get().get(), own.get()}) {
      Looked<N>* first = nullptr;
      if (got && !seen.compare_exchange_strong(first, got) && first != got)
        ++wrong;
    }
  }
  bool Consistent() const { return seen.load() == nullptr || seen.load() == published.load(); }
};

}  // namespace

// Lookups answered by the memos under shared locks race with injections into the leaf and its
// ancestors, and with siblings coming and going (each adds memos up the tree): a lookup sees a
// member no later than once its injection has returned, and never a wrong one.
TEST(ContextRaces, MemoisedLookupsRaceWithInjection) {
  WithWatchdog(
      [] {
        for (int round = 0; round < 20; ++round) {
          auto root = NewRoot();
          auto mid = NewChild<ChildMarker>(root);
          auto leaf = NewChild<RootMarker>(mid);
          Probe<0> p0;
          Probe<1> p1;
          Probe<2> p2;
          Probe<3> p3;
          std::atomic<bool> done{false};
          std::atomic<int> wrong{0};
          std::vector<std::thread> readers;
          for (int r = 0; r < 4; ++r)
            readers.emplace_back([&] {
              do {
                p0.Check(leaf, wrong);
                p1.Check(leaf, wrong);
                p2.Check(leaf, wrong);
                p3.Check(leaf, wrong);
              } while (!done.load());
            });
          std::thread siblings([&] {
            while (!done.load()) {
              auto sibling = NewChild<ChildMarker>(mid);
              sibling->FindUpwardByType<Looked<1>>();
              sibling->FindUpwardByType<Looked<3>>();
            }
          });
          // Each type lands at a different height of the tree.
          p0.published = root->Inject<Looked<0>>().get();
          p1.published = mid->Inject<Looked<1>>().get();
          p2.published = leaf->Inject<Looked<2>>().get();
          p3.published = root->Inject<Looked<3>>().get();
          // A last pass of every reader after the last injection.
          std::this_thread::sleep_for(1ms);
          done = true;
          for (auto& t : readers)
            t.join();
          siblings.join();
          EXPECT_EQ(wrong.load(), 0) << "round " << round;
          EXPECT_TRUE(p0.Consistent() && p1.Consistent() && p2.Consistent() && p3.Consistent()) << "round " << round;
        }
      },
      std::chrono::seconds(60));
}
