/*
 * Tests how contexts in a tree move through their lifecycle, using a fresh root from NewRoot in
 * each test. The state-table test drives Start and Shutdown on a parent and child in several
 * orders and checks the child's state and whether it keeps itself alive. Other tests cover the
 * order in which runnables stop, how a grandchild's outstanding token delays its ancestors' waits,
 * and refusal to create children after shutdown. They also cover when runnables start, how
 * siblings are navigated, and how a thread's exception is offered to filters up the tree.
 */
#include <gtest/gtest.h>

#include "tests/injectory/ContextTestUtil.h"

using namespace tarq_test;
using namespace std::chrono_literals;

namespace {

struct ChildMarker {};
struct OtherMarker {};

// (parent state, operations) -> (child state, whether the child keeps itself alive).
TEST(ContextLifecycle, StateTable) {
  // startParentFirst starts the parent before the child exists, ops then acts on both, want is the
  // child's expected state, and selfOwned says whether the child should outlive the test's last
  // reference to it.
  struct Case {
    const char* name;
    bool startParentFirst;
    std::function<void(CoreContext& parent, CoreContext& child)> ops;
    ContextState want;
    bool selfOwned;
  };
  const Case cases[] = {
      {"new under idle parent", false, [](CoreContext&, CoreContext&) {}, ContextState::NotStarted, false},
      {"new under running parent", true, [](CoreContext&, CoreContext&) {}, ContextState::CanRun, false},
      {"parent starts later", false, [](CoreContext& p, CoreContext&) { p.Start(); }, ContextState::CanRun, false},
      {"start under idle parent", false, [](CoreContext&, CoreContext& c) { c.Start(); }, ContextState::Initiated,
       true},
      {"start twice", false,
       [](CoreContext&, CoreContext& c) {
         // A second Start on an initiated child changes nothing, so the expected state is still
         // Initiated and still self-owned.
         c.Start();
         c.Start();
       },
       ContextState::Initiated, true},
      {"initiated, then parent runs", false,
       [](CoreContext& p, CoreContext& c) {
         // The child becomes Initiated first, and the parent's later Start promotes it to Running,
         // so it no longer owns itself.
         c.Start();
         p.Start();
       },
       ContextState::Running, false},
      {"start under running parent", true, [](CoreContext&, CoreContext& c) { c.Start(); }, ContextState::Running,
       false},
      {"can-run, then start", false,
       [](CoreContext& p, CoreContext& c) {
         p.Start();
         c.Start();
       },
       ContextState::Running, false},
      {"shut down unstarted", false, [](CoreContext&, CoreContext& c) { c.Shutdown(true); }, ContextState::Abandoned,
       false},
      {"shut down can-run", true, [](CoreContext&, CoreContext& c) { c.Shutdown(false); }, ContextState::Abandoned,
       false},
      {"shut down initiated", false,
       [](CoreContext&, CoreContext& c) {
         c.Start();
         c.Shutdown(false);
       },
       ContextState::Shutdown, false},
      {"start abandoned", false,
       [](CoreContext&, CoreContext& c) {
         // A Start after shutdown does not revive the child; it stays Abandoned.
         c.Shutdown(false);
         c.Start();
       },
       ContextState::Abandoned, false},
      {"shut down running twice", true,
       [](CoreContext&, CoreContext& c) {
         // Start under a running parent gives Running, the first Shutdown gives Shutdown, and the
         // second call leaves that state in place.
         c.Start();
         c.Shutdown(false);
         c.Shutdown(true);
       },
       ContextState::Shutdown, false},
      {"parent shut down", true, [](CoreContext& p, CoreContext&) { p.Shutdown(false); }, ContextState::Abandoned,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parent = NewRoot();
    if (c.startParentFirst)
      parent->Start();
    auto child = NewChild<ChildMarker>(parent);
    c.ops(*parent, *child);
    EXPECT_EQ(child->GetState(), c.want);
    // A DelayedContextHold runnable counts as self-ownership only while the child is Initiated.
    EXPECT_EQ(HasHold(child) && child->GetState() == ContextState::Initiated, c.selfOwned);
    std::weak_ptr<CoreContext> watch = child;
    // After the test's own reference is dropped, only a self-owned child should still be alive.
    child.reset();
    EXPECT_EQ(!watch.expired(), c.selfOwned) << "only an initiated child owns itself";
    if (c.selfOwned) {
      parent->Start();  // the hold lets go and the child is destroyed with it
      EXPECT_TRUE(watch.expired());
    }
    // Each case shuts its parent down before the next iteration builds a new root.
    parent->Shutdown(false);
  }
}

TEST(ContextLifecycle, ShutdownOrderForEveryMode) {
  struct Case {
    StopMode mode;
    char flag;
  };
  // The third case casts 7 to StopMode, and the expectations treat it like Immediate: every
  // runnable gets OnStop(false).
  for (auto c : {Case{StopMode::Graceful, '+'}, Case{StopMode::Immediate, '-'}, Case{static_cast<StopMode>(7), '-'}}) {
    Log log;
    auto root = NewRoot();
    root->Start();
    auto r1 = std::make_shared<Recorder>(&log, "r1");
    auto r2 = std::make_shared<Recorder>(&log, "r2");
    // r1 is added before the children exist and r2 after them, so the stop order shows runnables
    // stop newest first whatever children were made in between.
    AddAsMember(root, r1);
    auto c1 = NewChild<ChildMarker>(root);
    auto c2 = NewChild<OtherMarker>(root);
    auto g = NewChild<ChildMarker>(c2);
    AddAsMember(c1, std::make_shared<Recorder>(&log, "c1"));
    AddAsMember(c2, std::make_shared<Recorder>(&log, "c2"));
    AddAsMember(g, std::make_shared<Recorder>(&log, "g"));
    AddAsMember(root, r2);
    // The root is already running, so starting each child puts it straight into Running.
    for (auto& ctx : {c1, c2, g})
      ctx->Start();
    root->Shutdown(true, c.mode);
    std::vector<std::string> stops;
    // rfind with position 0 is a prefix test, so this keeps only the stop entries.
    for (auto& e : log.Entries())
      if (e.rfind("stop", 0) == 0)
        stops.push_back(e);
    const std::string f(1, c.flag);
    // Newest child first, each child's subtree before its own runnables, all before the parent's
    // runnables (newest first).
    EXPECT_EQ(stops, (std::vector<std::string>{"stop" + f + " g", "stop" + f + " c2", "stop" + f + " c1",
                                               "stop" + f + " r2", "stop" + f + " r1"}));
    for (auto& ctx : {root, c1, c2, g})
      EXPECT_EQ(ctx->GetState(), ContextState::Shutdown);
  }
}

TEST(ContextLifecycle, TokensChainUpTheTree) {
  auto root = NewRoot();
  root->Start();
  auto child = NewChild<ChildMarker>(root);
  child->Start();
  auto grandchild = NewChild<ChildMarker>(child);
  grandchild->Start();
  // keepWorking is true, so OnStart takes an outstanding token and keeps it in work.
  auto worker = std::make_shared<Recorder>(nullptr, "w", true);
  AddAsMember(grandchild, worker);
  ASSERT_TRUE(worker->work);

  // The shutdown is requested without waiting, so the call returns while the grandchild's token is
  // still held.
  root->Shutdown(false);
  EXPECT_FALSE(root->WaitFor(50ms)) << "a grandchild's work keeps the root waiting";
  EXPECT_FALSE(child->WaitFor(1ms));

  // Another thread drops the token after a delay, so the root's WaitFor ends during the wait
  // rather than before it starts.
  std::thread finisher([&] {
    std::this_thread::sleep_for(20ms);
    worker->Finish();
  });
  EXPECT_TRUE(root->WaitFor(10s));
  EXPECT_TRUE(child->WaitFor(1s));
  EXPECT_TRUE(grandchild->WaitFor(1s));
  finisher.join();
}

TEST(ContextLifecycle, WaitOnAbandonedReturnsAtOnce) {
  auto root = NewRoot();
  root->Shutdown(false);
  EXPECT_EQ(root->GetState(), ContextState::Abandoned);
  WithWatchdog([&] { root->Wait(); });
}

TEST(ContextLifecycle, CreateChildOfShutDownParentThrows) {
  // An unstarted root ends up Abandoned and a started one ends up Shutdown, and both must refuse
  // new children.
  for (bool started : {false, true}) {
    auto root = NewRoot();
    if (started)
      root->Start();
    root->Shutdown(false);
    try {
      NewChild<ChildMarker>(root);
      FAIL() << "no throw";
    } catch (const injectory_error& e) {
      EXPECT_STREQ(e.what(), "Cannot create a child context; this context is already shut down");
    }
    // A refused creation leaves no entry in the parent's child list.
    EXPECT_EQ(root->ChildCount(), 0u);
  }
}

// A parent shut down while its child is being made hands back a child that is already shut down.
std::shared_ptr<CoreContext> ShutParentFactory(const std::shared_ptr<CoreContext>& parent,
                                               CoreContext::ChildList::iterator where,
                                               const std::shared_ptr<CoreContext>& peer) {
  parent->Shutdown(false);
  return CoreContextT<ChildMarker>::Factory(parent, where, peer);
}

TEST(ContextLifecycle, ChildOfParentShutDownDuringCreationIsAbandoned) {
  auto root = NewRoot();
  root->Start();
  // CreateChild calls the factory with the parent and a list position, and this factory shuts the
  // parent down first.
  auto child = root->CreateChild(&ShutParentFactory, nullptr);
  EXPECT_EQ(child->GetState(), ContextState::Abandoned);
}

TEST(ContextLifecycle, RunnableAddedAfterShutdownIsStoppedNotStarted) {
  auto root = NewRoot();
  root->Start();
  root->Shutdown(false);
  Log log;
  auto r = std::make_shared<Recorder>(&log, "late");
  // The context is already shut down, so adding a runnable calls OnStop(false) on it and never
  // calls OnStart.
  AddAsMember(root, r);
  EXPECT_EQ(log.Entries(), std::vector<std::string>{"stop- late"});
  EXPECT_EQ(r->starts.load(), 0);
}

TEST(ContextLifecycle, RunnablesStartWithTheContext) {
  Log log;
  auto root = NewRoot();
  auto child = NewChild<ChildMarker>(root);
  auto early = std::make_shared<Recorder>(&log, "early");
  AddAsMember(child, early);
  // Under an idle root the child is only Initiated, so its runnables are held back.
  child->Start();
  EXPECT_EQ(early->starts.load(), 0) << "an initiated context waits for its parent";
  // The root's Start promotes the child to Running, which starts the runnable added earlier.
  root->Start();
  EXPECT_EQ(early->starts.load(), 1);
  auto late = std::make_shared<Recorder>(&log, "late");
  AddAsMember(child, late);
  EXPECT_EQ(late->starts.load(), 1) << "added to a running context: started at once";
  // The root's shutdown reaches the child, so both runnables are stopped once.
  root->Shutdown(true);
  EXPECT_EQ(early->stops.load(), 1);
  EXPECT_EQ(late->stops.load(), 1);
}

TEST(ContextLifecycle, ChildCountAndNavigation) {
  auto root = NewRoot();
  auto a = NewChild<ChildMarker>(root);
  auto b = NewChild<ChildMarker>(root);
  auto c = NewChild<ChildMarker>(root);
  EXPECT_EQ(root->ChildCount(), 3u);
  // Children are kept in creation order, so FirstChild is the oldest and NextSibling gives the
  // next newer one.
  EXPECT_EQ(root->FirstChild(), a);
  EXPECT_EQ(a->NextSibling(), b);
  b.reset();
  EXPECT_EQ(root->ChildCount(), 2u) << "a destroyed child removes its own entry";
  EXPECT_EQ(a->NextSibling(), c);
  // The newest child has no next sibling, and neither does a root.
  EXPECT_EQ(c->NextSibling(), nullptr);
  EXPECT_EQ(root->NextSibling(), nullptr);
}

// An exception escaping a thread is offered to the filters up the tree and rethrown only when
// no filter exists on the whole path.
struct CountingFilter : CoreObject, ExceptionFilter {
  std::atomic<int> threadExceptions{0};
  // The filter counts the call and then throws; OfferException must swallow that exception, as the
  // EXPECT_NO_THROW below checks.
  void OnThreadException() override {
    ++threadExceptions;
    throw std::runtime_error("filters may throw; it is ignored");
  }
};

TEST(ContextLifecycle, OfferException) {
  auto root = NewRoot();
  auto child = NewChild<ChildMarker>(root);
  auto offer = [&] {
    try {
      throw std::logic_error("boom");
    } catch (...) {
      child->OfferException();
    }
  };
  // With no filter on the path from child to root, the exception being handled is rethrown.
  EXPECT_THROW(offer(), std::logic_error);
  auto filter = std::make_shared<CountingFilter>();
  // The filter sits on the root while the offer is made from the child, so it is found by walking
  // up the tree.
  AddAsMember(root, filter);
  EXPECT_NO_THROW(offer());
  EXPECT_EQ(filter->threadExceptions.load(), 1);
}

}  // namespace
