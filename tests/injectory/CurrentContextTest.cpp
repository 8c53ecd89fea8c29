/*
 * Tests the per-thread current context and ContextTreeWalk. A thread starts with the global
 * context as current, and ContextScope switches it, restores it on destruction or Pop, and hands
 * that duty over when moved. Other tests check that the global instance is one object across
 * threads, that SetCurrent needs shared ownership, and that a thread's exit releases its current
 * context. The walk tests check pre-order with older children first, exact marker matching,
 * subtree skipping, and that the walk keeps its current context alive.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tests/injectory/ContextTestUtil.h"

using namespace tarq_test;

namespace {

struct IPCLikeMarker {};
struct ClientLikeMarker {};
struct DerivedMarker : IPCLikeMarker {};

TEST(CurrentContext, FreshThreadSeesGlobalAndKeepsItAfterAScope) {
  auto root = NewRoot();
  // Scope changes made on a new thread last only as long as the scope's block.
  std::thread t([&] {
    EXPECT_EQ(CoreContext::GetCurrent(), GlobalCoreContext::Instance());
    {
      ContextScope scope(root);
      EXPECT_EQ(CoreContext::GetCurrent(), root);
    }
    EXPECT_EQ(CoreContext::GetCurrent(), GlobalCoreContext::Instance());
  });
  t.join();
}

TEST(CurrentContext, NestedScopesAndPop) {
  auto a = NewRoot();
  auto b = NewChild<IPCLikeMarker>(a);
  auto before = CoreContext::GetCurrent();
  {
    ContextScope outer(a);
    {
      ContextScope inner(b);
      EXPECT_EQ(CoreContext::GetCurrent(), b);
      // Pop returns the context the scope pushed and restores the previous one, and a second Pop
      // returns nullptr.
      EXPECT_EQ(inner.Pop(), b);
      EXPECT_EQ(CoreContext::GetCurrent(), a);
      EXPECT_EQ(inner.Pop(), nullptr);
      // Moving outer hands its saved context to moved, so moved restores it at the end of the
      // inner block.
      ContextScope moved(std::move(outer));
      EXPECT_EQ(CoreContext::GetCurrent(), a);
    }  // `moved` restores what `outer` saved; `inner` was popped and changes nothing
    EXPECT_EQ(CoreContext::GetCurrent(), before);
  }
  EXPECT_EQ(CoreContext::GetCurrent(), before) << "a moved-from scope changes nothing";
}

TEST(CurrentContext, InstanceFromManyThreadsIsOneContext) {
  std::vector<std::thread> threads;
  std::vector<CoreContext*> seen(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { seen[i] = GlobalCoreContext::Instance().get(); });
  for (auto& t : threads)
    t.join();
  for (auto* p : seen)
    EXPECT_EQ(p, GlobalCoreContext::Instance().get());
  // GlobalContext returns the same object as GlobalCoreContext::Instance.
  EXPECT_EQ(CoreContext::GlobalContext().get(), seen[0]);
  EXPECT_EQ(GlobalCoreContext::Instance()->GetMarkerType(), typeid(GlobalCoreContext));
}

struct SelfCurrentContext : CoreContextT<IPCLikeMarker> {
  // SetCurrent runs before make_shared owns the object, so the test expects std::bad_weak_ptr and
  // no change to the current context.
  SelfCurrentContext() : CoreContextT<IPCLikeMarker>(nullptr, ChildList::iterator(), false, nullptr) { SetCurrent(); }
};

TEST(CurrentContext, SetCurrentFromConstructorThrows) {
  auto before = CoreContext::GetCurrent();
  EXPECT_THROW(std::make_shared<SelfCurrentContext>(), std::bad_weak_ptr);
  EXPECT_EQ(CoreContext::GetCurrent(), before);
}

TEST(CurrentContext, MemberOnThreadWithoutContextBelongsToGlobal) {
  std::shared_ptr<ContextMember> m;
  // The member is built on a thread with no scope set, so it joins the global context.
  std::thread([&] { m = std::make_shared<ContextMember>("m"); }).join();
  EXPECT_EQ(m->GetContext(), GlobalCoreContext::Instance());
}

TEST(CurrentContext, ThreadExitReleasesItsCurrentContext) {
  auto ctx = NewRoot();
  std::weak_ptr<CoreContext> watch = ctx;
  // After c.reset, the thread's current-context slot holds the last reference, so the context dies
  // only if thread exit releases it.
  std::thread([c = std::move(ctx)]() mutable {
    c->SetCurrent();
    c.reset();
  }).join();
  EXPECT_TRUE(watch.expired());
}

// Contexts not in the map are left out of the result, so only the named contexts are compared.
std::vector<std::string> Names(ContextTreeWalk walk, const std::map<CoreContext*, std::string>& names) {
  std::vector<std::string> out;
  for (const auto& ctx : walk) {
    auto it = names.find(ctx.get());
    if (it != names.end())
      out.push_back(it->second);
  }
  return out;
}

TEST(ContextTreeWalk, PreOrderOlderChildrenFirst) {
  // root
  //   a            (IPCLike)
  //     a1         (ClientLike)
  //     a2         (DerivedMarker: not an IPCLike marker match)
  //   b            (IPCLike)
  //     b1         (ClientLike)
  auto root = NewRoot();
  auto a = NewChild<IPCLikeMarker>(root);
  auto a1 = NewChild<ClientLikeMarker>(a);
  auto a2 = NewChild<DerivedMarker>(a);
  // This child is destroyed at once, removes its own entry, and never appears in a walk.
  auto gone = NewChild<ClientLikeMarker>(a);
  gone.reset();
  auto b = NewChild<IPCLikeMarker>(root);
  auto b1 = NewChild<ClientLikeMarker>(b);
  std::map<CoreContext*, std::string> names{{root.get(), "root"}, {a.get(), "a"}, {a1.get(), "a1"},
                                            {a2.get(), "a2"},     {b.get(), "b"}, {b1.get(), "b1"}};

  EXPECT_EQ(Names(ContextTreeWalk(root), names), (std::vector<std::string>{"root", "a", "a1", "a2", "b", "b1"}));
  // A walk from a context that has no later sibling of its own stays inside its subtree.
  EXPECT_EQ(Names(ContextTreeWalk(a2), names), (std::vector<std::string>{"a2"}));
  EXPECT_EQ(Names(ContextTreeWalk(a), names), (std::vector<std::string>{"a", "a1", "a2"}));

  ContextTreeWalk walk(root);
  std::vector<std::string> marked;
  // SkipToMarker moves to the next context whose marker is exactly IPCLikeMarker, so a2 with
  // DerivedMarker is passed over.
  for (auto it = walk.begin(); it.SkipToMarker<IPCLikeMarker>() != walk.end(); ++it)
    marked.push_back(names[(*it).get()]);
  EXPECT_EQ(marked, (std::vector<std::string>{"a", "b"})) << "markers match exactly, not by derivation";

  auto it = walk.begin();
  ++it;  // a
  // Skipping from a jumps past a1 and a2 to b.
  it.SkipSubtree();
  EXPECT_EQ(*it, b);
  // Post-increment returns the old position, b, and moves the walk on to b1.
  auto post = it++;
  EXPECT_EQ(*post, b);
  EXPECT_EQ(*it, b1);
}

TEST(ContextTreeWalk, WalkHoldsItsCurrentContext) {
  auto root = NewRoot();
  auto a = NewChild<IPCLikeMarker>(root);
  auto b = NewChild<IPCLikeMarker>(root);
  ContextTreeWalk walk(root);
  auto it = walk.begin();
  ++it;
  ASSERT_EQ(*it, a);
  std::weak_ptr<CoreContext> watch = a;
  // The walk still holds a, so a is not destroyed and ++ can still move on from it.
  a.reset();  // destroyed elsewhere: the walk still holds it and moves on
  EXPECT_FALSE(watch.expired());
  ++it;
  EXPECT_EQ(*it, b);
  ++it;
  EXPECT_TRUE(it == walk.end());
}

}  // namespace
