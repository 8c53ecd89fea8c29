/*
 * Tests junction boxes, which hand one call of an event interface's method to every registered
 * receiver that implements that interface. Receivers are CoreObjects injected into contexts: a
 * context's box reaches receivers in that context and its descendants, but only once they have
 * started, and shutdown withdraws them. Some tests fire through GetJunctionBox on a context,
 * others drive a standalone JunctionBox with AddReceiver, RemoveReceiver and FireEvent. Together
 * they cover duplicate and foreign receivers, changes made during a firing and from other threads,
 * throwing receivers reported to an ExceptionFilter, and the framework's own InjectoryEvents.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "injectory/InjectoryEvents.h"
#include "injectory/JunctionBox.h"
#include "tests/injectory/ContextTestUtil.h"

using namespace tarq_test;

namespace {

// Only a tag type for NewChild, so that tests can create child contexts.
struct ChildMarker {};

class PingEvents {
public:
  virtual ~PingEvents() = default;
  virtual void Ping(std::string text) {}
};
class PongEvents {
public:
  virtual ~PongEvents() = default;
  virtual void Pong(int value) {}
};

// Counts pings atomically and records every text it receives, so tests can check how often it was
// called and which argument it saw.
struct Receiver : CoreObject, PingEvents {
  std::atomic<int> pings{0};
  std::vector<std::string> texts;
  std::function<void()> onPing;
  void Ping(std::string text) override {
    ++pings;
    texts.push_back(text);
    // If the box handed all receivers one shared string, this move would leave later receivers an
    // emptied argument; ByValueArgumentReachesEveryReceiverIntact relies on that.
    std::string stolen = std::move(text);  // a by-value argument is this receiver's own copy
    // Runs inside the firing, which lets a test change the box from within a handler.
    if (onPing)
      onPing();
  }
};
// One object implementing both interfaces, so that it is registered in two boxes at once.
struct BothReceiver : CoreObject, PingEvents, PongEvents {
  int pings = 0, pongs = 0;
  void Ping(std::string) override { ++pings; }
  void Pong(int) override { ++pongs; }
};
struct Thrower : CoreObject, PingEvents {
  // Counted before the throw, so a test can see the receiver was reached even though it failed.
  int calls = 0;
  void Ping(std::string) override {
    ++calls;
    throw std::runtime_error("receiver failed");
  }
};
struct Unrelated : CoreObject {};
struct FiringFilter : CoreObject, ExceptionFilter {
  // Collects the receiver of each exception the box reports; two throwers should give two entries.
  std::vector<CoreObject*> receivers;
  void OnFiringException(const JunctionBoxBase*, CoreObject* receiver) override { receivers.push_back(receiver); }
};

TEST(JunctionBox, EventsAreDroppedUntilTheContextStarts) {
  auto root = NewRoot();
  auto r = root->Inject<Receiver>();
  auto box = GetJunctionBox<PingEvents>(*root);
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->initiated);
  // Firing before the start still returns true, but it reaches no one, because receivers join only
  // when the context starts.
  EXPECT_TRUE(box->Fire(&PingEvents::Ping, std::string("early")));
  EXPECT_EQ(r->pings.load(), 0);
  EXPECT_FALSE(box->HasListeners()) << "receivers wait for the start";
  root->Start();
  EXPECT_TRUE(box->Fire(&PingEvents::Ping, std::string("late")));
  EXPECT_EQ(r->pings.load(), 1);
  root->Shutdown(false);
  EXPECT_FALSE(box->HasListeners()) << "shutdown withdraws the receivers";
}

TEST(JunctionBox, ReachFromParentToDescendantsOnly) {
  auto root = NewRoot();
  root->Start();
  auto child = NewChild<ChildMarker>(root);
  child->Start();
  auto inRoot = root->Inject<Receiver>();
  auto inChild = child->Inject<Receiver>();
  auto both = child->Inject<BothReceiver>();

  GetJunctionBox<PingEvents>(*root)->Fire(&PingEvents::Ping, std::string("from root"));
  EXPECT_EQ(inRoot->pings.load(), 1);
  EXPECT_EQ(inChild->pings.load(), 1) << "a child's receiver hears its parent's firing";
  EXPECT_EQ(both->pings, 1);

  GetJunctionBox<PingEvents>(*child)->Fire(&PingEvents::Ping, std::string("from child"));
  EXPECT_EQ(inRoot->pings.load(), 1) << "a parent's receiver does not hear its child's firing";
  EXPECT_EQ(inChild->pings.load(), 2);

  GetJunctionBox<PongEvents>(*root)->Fire(&PongEvents::Pong, 5);
  EXPECT_EQ(both->pongs, 1) << "one member, two interfaces, two boxes";
  EXPECT_EQ(both->pings, 2);
  root->Shutdown(false);
}

TEST(JunctionBox, AddAndRemoveReceivers) {
  JunctionBox<PingEvents> box;
  auto ctx = NewRoot();
  auto r = std::make_shared<Receiver>();
  ReceiverEntry entry{ctx.get(), r};
  box.AddReceiver(entry);
  box.AddReceiver(entry);
  box.AddReceiver(ReceiverEntry{ctx.get(), std::make_shared<Unrelated>()});  // not a PingEvents: ignored
  // A null member must not break later firings; the single ping below shows it added no receiver.
  box.AddReceiver(ReceiverEntry{ctx.get(), nullptr});
  EXPECT_TRUE(box.FireEvent(&PingEvents::Ping, std::string("x")));
  EXPECT_EQ(r->pings.load(), 1) << "the same receiver added twice is called once";
  // Removing an entry that was never added leaves the real receiver in place; only the next
  // removal empties the box.
  box.RemoveReceiver(ReceiverEntry{ctx.get(), std::make_shared<Receiver>()});  // never added
  box.RemoveReceiver(entry);
  EXPECT_FALSE(box.HasListeners());
  box.FireEvent(&PingEvents::Ping, std::string("y"));
  EXPECT_EQ(r->pings.load(), 1);
}

// Receivers removed by a handler during the firing are never called; receivers added during it
// are called at most once.
TEST(JunctionBox, ChangesDuringAFiring) {
  auto ctx = NewRoot();
  JunctionBox<PingEvents> box;
  std::vector<std::shared_ptr<Receiver>> rs;
  for (int i = 0; i < 6; ++i)
    rs.push_back(std::make_shared<Receiver>());
  // Sorting by address makes rs[0] run first and rs.back() last, assuming the box calls receivers
  // in address order, so rs[0] removes the middle receivers before they are reached.
  std::sort(rs.begin(), rs.end(), [](auto& a, auto& b) { return a.get() < b.get(); });
  for (auto& r : rs)
    box.AddReceiver({ctx.get(), r});
  auto added = std::make_shared<Receiver>();
  // The first receiver removes every later one but the last, and adds a new one.
  rs[0]->onPing = [&] {
    for (size_t i = 1; i + 1 < rs.size(); ++i)
      box.RemoveReceiver({ctx.get(), rs[i]});
    box.AddReceiver({ctx.get(), added});
  };
  EXPECT_TRUE(box.FireEvent(&PingEvents::Ping, std::string("x")));
  EXPECT_EQ(rs[0]->pings.load(), 1);
  for (size_t i = 1; i + 1 < rs.size(); ++i)
    EXPECT_EQ(rs[i]->pings.load(), 0) << i;
  EXPECT_EQ(rs.back()->pings.load(), 1);
  // Whether the new receiver is reached in this same firing depends on where its address falls, so
  // only "at most once" is checked.
  EXPECT_LE(added->pings.load(), 1);
}

// Firing while other threads add and remove receivers: each receiver is called at most once per
// firing and nothing is touched after it is gone (ASan, TSan).
TEST(JunctionBox, ConcurrentChangesWhileFiring) {
  auto ctx = NewRoot();
  JunctionBox<PingEvents> box;
  std::atomic<bool> go{true};
  // Constantly adds and removes short-lived receivers while the main thread fires, so each firing
  // can overlap a change to the set.
  std::thread churn([&] {
    while (go) {
      auto r = std::make_shared<Receiver>();
      box.AddReceiver({ctx.get(), r});
      std::this_thread::yield();
      box.RemoveReceiver({ctx.get(), r});
    }
  });
  std::vector<std::shared_ptr<Receiver>> stable;
  for (int i = 0; i < 4; ++i) {
    stable.push_back(std::make_shared<Receiver>());
    box.AddReceiver({ctx.get(), stable.back()});
  }
  for (int i = 0; i < 2000; ++i) {
    box.FireEvent(&PingEvents::Ping, std::string("x"));
    for (auto& r : stable)
      ASSERT_EQ(r->pings.load(), i + 1) << "each receiver exactly once per firing";
  }
  go = false;
  churn.join();
}

TEST(JunctionBox, ThrowingReceiversAmongOthers) {
  auto root = NewRoot();
  root->Start();
  auto filter = root->Inject<FiringFilter>();
  auto healthyCtx = NewChild<ChildMarker>(root);
  auto throwingCtx = NewChild<ChildMarker>(root);
  healthyCtx->Start();
  throwingCtx->Start();
  auto healthy = healthyCtx->Inject<Receiver>();
  auto thrower = throwingCtx->Inject<Thrower>();

  // A receiver whose context is already gone when it throws.
  auto orphan = std::make_shared<Thrower>();
  auto box = GetJunctionBox<PingEvents>(*root);
  {
    // The child context dies at the end of this block, so the orphan's context is already gone by
    // the time the firing reaches it.
    auto doomed = NewChild<ChildMarker>(root);
    box->AddReceiver({doomed.get(), orphan});
  }

  ContextScope scope(root);
  bool ok = true;
  EXPECT_NO_THROW(ok = box->Fire(&PingEvents::Ping, std::string("x")));
  // Fire swallows receiver exceptions and reports them by returning false.
  EXPECT_FALSE(ok);
  EXPECT_EQ(healthy->pings.load(), 1);
  EXPECT_EQ(thrower->calls, 1);
  EXPECT_EQ(orphan->calls, 1);
  EXPECT_EQ(filter->receivers.size(), 2u) << "the filters see every thrown exception";
  // Only the context of the receiver that threw is shut down; the sibling and the root keep
  // running.
  EXPECT_EQ(throwingCtx->GetState(), ContextState::Shutdown) << "the thrower's context is shut down";
  EXPECT_EQ(healthyCtx->GetState(), ContextState::Running);
  scope.Pop();
  root->Shutdown(false);
}

TEST(JunctionBox, ByValueArgumentReachesEveryReceiverIntact) {
  auto root = NewRoot();
  root->Start();
  std::vector<std::shared_ptr<Receiver>> rs;
  std::vector<std::shared_ptr<CoreContext>> children;
  for (int i = 0; i < 3; ++i) {
    children.push_back(NewChild<ChildMarker>(root));
    children.back()->Start();
    rs.push_back(children.back()->Inject<Receiver>());
  }
  // A long string, so a receiver that moved from a shared argument would leave later receivers an
  // emptied or changed text.
  const std::string text(100, 'q');
  GetJunctionBox<PingEvents>(*root)->Fire(&PingEvents::Ping, std::string(text));
  for (auto& r : rs)
    ASSERT_EQ(r->texts, std::vector<std::string>{text});
  root->Shutdown(false);
}

TEST(JunctionBox, UnregisteredTypeIsRefusedWithTheKnownList) {
  struct NeverRegistered {};
  auto root = NewRoot();
  try {
    root->GetJunctionBox(typeid(NeverRegistered));
    FAIL() << "no throw";
  } catch (const injectory_error& e) {
    const std::string msg = e.what();
    // The message opens with this fixed head and then lists each registered box on its own line;
    // the loop below checks for some of them.
    const std::string head = "Attempted to obtain a junction box for [[ " + DemangleTypeName(typeid(NeverRegistered)) +
                             " ]], which is not registered.\nKnown junction boxes:\n";
    EXPECT_EQ(msg.substr(0, head.size()), head) << msg;
    for (const char* known : {"InjectoryEvents\n", "PingEvents\n", "PongEvents\n"})
      EXPECT_NE(msg.find(known), std::string::npos) << known << " missing from: " << msg;
  }
}

// The framework's own events reach receivers in the global context once it runs.
struct Announcements : CoreObject, InjectoryEvents {
  std::atomic<int> added{0}, removed{0}, members{0};
  void ContextAdded(CoreContext&) override { ++added; }
  void ContextRemoved(CoreContext&) override { ++removed; }
  void MemberAdded(CoreContext&, const MemberDescriptor&) override { ++members; }
};

// Starts the process-wide global context and leaves it running, so Announcements stays registered
// after this test.
TEST(JunctionBox, InjectoryEventsInTheGlobalContext) {
  auto global = GlobalCoreContext::Instance();
  auto listener = global->Inject<Announcements>();
  auto root = NewRoot();
  {
    auto child = NewChild<ChildMarker>(root);
    EXPECT_EQ(listener->added.load(), 0) << "not before the global context starts";
  }
  global->Start();
  {
    auto child = NewChild<ChildMarker>(root);
    child->Inject<Receiver>();
    EXPECT_EQ(listener->added.load(), 1);
    EXPECT_EQ(listener->members.load(), 1);
  }
  // Destroying the child at the end of the block announces its removal once.
  EXPECT_EQ(listener->removed.load(), 1);

  // Replaying a tree announces each context and each member again.
  auto child = NewChild<ChildMarker>(root);
  child->Inject<Receiver>();
  root->Inject<Receiver>();
  const int added = listener->added, members = listener->members;
  // Replays root and child, each holding one Receiver: two context announcements and two member
  // announcements.
  root->AnnounceTree();
  EXPECT_EQ(listener->added - added, 2);
  EXPECT_EQ(listener->members - members, 2);
}

}  // namespace
