/*
 * Tests how a context holds, finds and hands out its members. The tests cover remembered lookups,
 * including empty results, refusal of ambiguous lookups and duplicate additions, cleanup after a
 * constructor throws, and entries inherited from the nearest ancestor. PendingField stands in for
 * an autowired field. It searches upward when it is built and, if nothing is found, joins the
 * starting context's deferred chain, so a later injection calls Satisfy on it. Its destructor
 * leaves the chain. Further tests cover wrapped objects that are not CoreObjects, interfaces,
 * one-shot references, the type registry, and the dumps of members and threads.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "tests/injectory/ContextTestUtil.h"

using namespace tarq_test;

namespace {

struct ChildMarker {};

struct Base : CoreObject {
  virtual int Id() const { return 0; }
};
struct Impl : Base {
  int Id() const override { return 1; }
};
struct OtherImpl : Base {
  int Id() const override { return 2; }
};
struct Unrelated : CoreObject {};
struct Thrower : CoreObject {
  Thrower() { throw std::logic_error("constructor failed"); }
};
// Not a CoreObject: stored as TypeUnifierComplex<Plain>.
struct Plain {
  virtual ~Plain() = default;
  int value = 42;
};
struct NamedMember : ContextMember {
  NamedMember() : ContextMember("named") {}
};

// A minimal deferred field, as an autowired field would register itself.
template <class T>
class PendingField : public DeferrableInjectory {
public:
  // The slot starts empty for T. FindUpward fills it if any context up the chain has a match, then
  // calls the callback, which adds the field to the deferred chain only when the slot is still
  // empty.
  explicit PendingField(const std::shared_ptr<CoreContext>& ctx)
      : DeferrableInjectory(AnySharedPointer{SharedPointerSlotT<T, true>()}, ctx) {
    struct Register : AutoSearchLambda {
      PendingField* field;
      CoreContext* start;
      void operator()() override {
        if (field->GetSlot().empty())
          start->AddDeferred(field);
      }
    } cb;
    cb.field = this;
    cb.start = ctx.get();
    ctx->FindUpward(slot_, cb);
  }
  // Cancelling on destruction keeps a later injection from satisfying a field that no longer
  // exists.
  ~PendingField() override { CancelDeferred(); }
  std::shared_ptr<T> get() const { return slot_.As<T>(); }
  // Counts Satisfy calls; the tests expect exactly 1, showing that a field is filled once and
  // never again by a later or farther member.
  int satisfied = 0;
  void Satisfy(const AnySharedPointer& value) override {
    ++satisfied;
    DeferrableInjectory::Satisfy(value);
  }
};

TEST(ContextMembers, LookupMemoIncludingEmptyResults) {
  auto ctx = NewRoot();
  std::shared_ptr<Base> found;
  // The failed lookup leaves an empty memo entry for Base, which the later injection of Impl must
  // replace.
  ctx->FindByType(found);
  EXPECT_EQ(found, nullptr);
  PendingField<Base> field(ctx);
  EXPECT_EQ(field.get(), nullptr);
  // A derived member fills the remembered empty entry and the pending field.
  auto impl = ctx->Inject<Impl>();
  ctx->FindByType(found);
  EXPECT_EQ(found, impl);
  EXPECT_EQ(field.get(), impl);
  EXPECT_EQ(field.satisfied, 1);
  // For a Base slot, FindTrueType reports the concrete class of the member, and it throws for a
  // type that is not a member.
  EXPECT_EQ(&ctx->FindTrueType(AnySharedPointer{SharedPointerSlotT<Base, true>()}), &typeid(Impl));
  try {
    ctx->FindTrueType(AnySharedPointer{SharedPointerSlotT<Unrelated, true>()});
    FAIL() << "no throw";
  } catch (const injectory_error& e) {
    EXPECT_STREQ(e.what(),
                 "Attempted to obtain the true type of a shared pointer that was not a member of this context");
  }
}

TEST(ContextMembers, AmbiguousLookupIsRefused) {
  auto ctx = NewRoot();
  ctx->Inject<Impl>();
  ctx->Inject<OtherImpl>();
  std::shared_ptr<Base> found;
  // If the first refusal had left a memo entry, the second attempt would return it instead of
  // throwing.
  for (int attempt = 0; attempt < 2; ++attempt) {  // no memo entry is left behind
    try {
      ctx->FindByType(found);
      FAIL() << "no throw";
    } catch (const injectory_error& e) {
      EXPECT_STREQ(e.what(), "An attempt was made to resolve a type which has multiple possible clients");
    }
  }
  std::shared_ptr<Impl> exact;
  ctx->FindByType(exact);
  EXPECT_NE(exact, nullptr);
}

TEST(ContextMembers, DuplicateRefusalsAreRuntimeErrors) {
  auto ctx = NewRoot();
  auto first = ctx->Inject<Impl>();
  // Inject finds or creates, while AddAsMember below refuses any second addition.
  EXPECT_EQ(ctx->Inject<Impl>(), first) << "Inject twice gives the same object";
  struct Case {
    std::shared_ptr<Impl> obj;
    const char* text;
  };
  // The same object gives the "same value" text; a distinct object of the same class gives "same
  // type".
  for (const auto& c : {Case{first, "An attempt was made to add the same value to the same context more than once"},
                        Case{std::make_shared<Impl>(),
                             "An attempt was made to add the same type to the same context more than once"}}) {
    try {
      AddAsMember(ctx, c.obj);
      FAIL() << "no throw";
    } catch (const injectory_error&) {
      FAIL() << "must not be the framework's error class";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  std::shared_ptr<Impl> found;
  ctx->FindByType(found);
  EXPECT_EQ(found, first);
}

TEST(ContextMembers, ThrowingConstructorLeavesNothingBehind) {
  auto ctx = NewRoot();
  // Saved so the test can check that Inject restores the current context after the constructor
  // throws.
  const std::shared_ptr<CoreContext> current = CoreContext::GetCurrent();
  EXPECT_THROW(ctx->Inject<Thrower>(), std::logic_error);
  std::shared_ptr<Thrower> found;
  ctx->FindByType(found);
  EXPECT_EQ(found, nullptr);
  EXPECT_TRUE(ctx->RunnableList().empty());
  EXPECT_EQ(CoreContext::GetCurrent(), current) << "the current context is restored";
}

TEST(ContextMembers, InheritedEntriesAndNearestAncestor) {
  auto parent = NewRoot();
  auto child = NewChild<ChildMarker>(parent);
  PendingField<Base> field(child);
  auto parentImpl = parent->Inject<Impl>();
  EXPECT_EQ(field.get(), parentImpl) << "a pending field in a child is filled by the parent's addition";
  // Injection into the child builds the child's own member although the parent has one; that
  // own member replaces the inherited entry without a refusal.
  auto childImpl = child->Inject<Impl>();
  EXPECT_NE(childImpl, parentImpl);
  std::shared_ptr<Base> viaChild;
  child->FindByType(viaChild);
  EXPECT_EQ(viaChild, childImpl);
  EXPECT_EQ(child->FindUpwardByType<Impl>(), childImpl);
  // The parent does not see its descendants.
  EXPECT_EQ(parent->FindUpwardByType<Impl>(), parentImpl);
}

TEST(ContextMembers, FartherAncestorNeverOverridesNearerOwnMember) {
  // root <- mid <- leaf. mid holds its own Impl; a later Impl of root must not reach leaf.
  auto root = NewRoot();
  auto mid = NewChild<ChildMarker>(root);
  auto leaf = NewChild<ChildMarker>(mid);

  // Case 1: leaf's entry was filled (inherited) from mid.
  PendingField<Impl> pending(leaf);
  auto midImpl = mid->Inject<Impl>();
  ASSERT_EQ(pending.get(), midImpl);
  // Case 2: leaf's entry for Base is an empty memo while mid holds a matching member.
  std::shared_ptr<Base> base;
  // The leaf's own lookup is empty, while the upward search reaches mid's member.
  leaf->FindByType(base, false);
  EXPECT_EQ(base, nullptr);
  EXPECT_EQ(leaf->FindUpwardByType<Base>(), midImpl);

  // mid is nearer than root, so root's Impl reaches neither the leaf's answers nor the pending
  // field, whose count stays at 1.
  root->Inject<Impl>();
  EXPECT_EQ(leaf->FindUpwardByType<Impl>(), midImpl);
  EXPECT_EQ(leaf->FindUpwardByType<Base>(), midImpl);
  EXPECT_EQ(pending.satisfied, 1);
}

TEST(ContextMembers, DestroyedPendingFieldIsUntouched) {
  auto ctx = NewRoot();
  auto kept = std::make_unique<PendingField<Impl>>(ctx);
  {
    // Both are destroyed before the injection, and their destructors take them out of the deferred
    // chain; only kept is filled.
    PendingField<Impl> gone(ctx);
    PendingField<Impl> alsoGone(ctx);
  }
  auto impl = ctx->Inject<Impl>();
  EXPECT_EQ(kept->get(), impl);
  EXPECT_EQ(kept->satisfied, 1);
  // Cancelling a field that is no longer in the chain changes nothing.
  ctx->RemoveDeferred(kept.get());
  ctx->RemoveDeferred(nullptr);
}

TEST(ContextMembers, TwoPendingFieldsBothFilledNewestFirst) {
  struct Ordered : PendingField<Impl> {
    Ordered(const std::shared_ptr<CoreContext>& c, std::vector<int>* order, int id)
        : PendingField<Impl>(c), order(order), id(id) {}
    void Satisfy(const AnySharedPointer& v) override {
      order->push_back(id);
      PendingField<Impl>::Satisfy(v);
    }
    std::vector<int>* order;
    int id;
  };
  auto ctx = NewRoot();
  std::vector<int> order;
  // a joins the chain before b, so the expected call order 2, 1 shows the newest field is filled
  // first.
  Ordered a(ctx, &order, 1), b(ctx, &order, 2);
  ctx->Inject<Impl>();
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

TEST(ContextMembers, WrappedObjectsAndContextMembers) {
  auto ctx = NewRoot();
  auto plain = ctx->Inject<Plain>();
  // Injecting a class that is not a CoreObject returns its wrapper, yet a lookup by Plain still
  // finds the object.
  static_assert(std::is_same_v<decltype(plain), std::shared_ptr<TypeUnifierComplex<Plain>>>);
  std::shared_ptr<Plain> found;
  ctx->FindByType(found);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->value, 42);
  EXPECT_EQ(ctx->Inject<Plain>(), plain);

  auto named = ctx->Inject<NamedMember>();
  EXPECT_EQ(named->GetContext(), ctx) << "a member's constructor runs with its context current";
  EXPECT_STREQ(named->GetName(), "named");
  std::weak_ptr<CoreContext> watch = ctx;
  // This was the last strong reference, so the context is destroyed, and afterwards the member
  // reports no context.
  ctx.reset();
  EXPECT_TRUE(watch.expired()) << "members hold their context weakly";
  EXPECT_EQ(named->GetContext(), nullptr);
}

TEST(ContextMembers, AddInterface) {
  auto ctx = NewRoot();
  PendingField<Impl> field(ctx);
  auto impl = std::make_shared<Impl>();
  // AddInterface fills pending fields just as an injection does; a second object of the same type
  // is refused.
  ctx->AddInterface(AnySharedPointer(impl));
  EXPECT_EQ(field.get(), impl);
  try {
    ctx->AddInterface(AnySharedPointer(std::make_shared<Impl>()));
    FAIL() << "no throw";
  } catch (const injectory_error& e) {
    EXPECT_STREQ(e.what(), "This interface is already present in the context");
  }
}

TEST(ContextMembers, InjectedRef) {
  auto parent = NewRoot();
  auto child = NewChild<ChildMarker>(parent);
  // It is created before the parent has an Impl and is not filled later, so dereferencing it
  // throws. The reference made afterwards finds the parent's Impl through Base.
  InjectedRef<Impl> early(child);
  parent->Inject<Impl>();
  try {
    (void)early->Id();
    FAIL() << "a one-shot reference never fills later";
  } catch (const injectory_error& e) {
    EXPECT_STREQ(e.what(), "Attempted to dereference a null autowired field");
  }
  InjectedRef<Base> late(child);
  EXPECT_EQ(late->Id(), 1);
}

TEST(ContextMembers, TypeRegistry) {
  // Read before the context exists; it must not change, since entries are added when the program
  // loads.
  const size_t before = TypeRegistryCount;
  auto ctx = NewRoot();
  ContextScope scope(ctx);
  // Classes injected anywhere in the program are registered once, at load time.
  EXPECT_EQ(TypeRegistryCount, before);
  const TypeRegistryEntry& implEntry = TypeRegistryEntryT<Impl>::entry;
  const TypeRegistryEntry& holdEntry = TypeRegistryEntryT<DelayedContextHold>::entry;
  size_t seenImpl = 0;
  // Walks the registry's linked list and counts the Impl entry, which must appear exactly once.
  for (auto* e = TypeRegistryHead; e; e = e->pFlink)
    seenImpl += e == &implEntry;
  EXPECT_EQ(seenImpl, 1u);
  EXPECT_TRUE(implEntry.IsInjectable());
  EXPECT_FALSE(holdEntry.IsInjectable());
  EXPECT_EQ(implEntry.GetType(), typeid(Impl));
  EXPECT_FALSE(implEntry.IsSameAs(nullptr));
  Impl impl;
  Unrelated other;
  EXPECT_TRUE(implEntry.IsSameAs(&impl));
  EXPECT_FALSE(implEntry.IsSameAs(&other));
  // A wrapped object is recognised by the entry of the class it wraps.
  TypeUnifierComplex<Plain> wrapped;
  EXPECT_TRUE(TypeRegistryEntryT<Plain>::entry.IsSameAs(&wrapped));

  // Both calls inject into the context made current by the scope; the second finds the member made
  // by the first.
  implEntry.Inject();
  implEntry.Inject();
  std::shared_ptr<Impl> found;
  ctx->FindByType(found);
  EXPECT_NE(found, nullptr) << "injected into the current context, once";
  try {
    holdEntry.Inject();
    FAIL() << "no throw";
  } catch (const injectory_error& e) {
    EXPECT_STREQ(e.what(), "Attempted to inject a non-injectable type");
  }
}

TEST(ContextMembers, DumpRestoresStreamFormat) {
  auto ctx = NewRoot();
  auto impl = ctx->Inject<Impl>();
  std::ostringstream os;
  // Printing the result of a lookup for a type that is absent leaves an empty memo entry; the
  // stream is then cleared.
  os << ctx->FindUpwardByType<Unrelated>();  // leaves an empty memo entry
  os.str("");
  os << *ctx << 255;
  const std::string out = os.str();
  EXPECT_NE(out.find("auto_id<(anonymous namespace)::Impl>"), std::string::npos) << out;
  std::ostringstream addr;
  addr << std::hex << static_cast<const void*>(impl.get());
  EXPECT_NE(out.find(" 0x" + addr.str()), std::string::npos) << out;
  // If the dump had left hex formatting on, 255 would not print as "255".
  EXPECT_NE(out.find("\n255"), std::string::npos) << "format flags restored: " << out;
}

}  // namespace

#include "injectory/BasicThread.h"

namespace {

struct Worker : BasicThread {
  Worker() : BasicThread("worker") {}
  void Run() override {
    // Loops until ShouldStop, so a shutdown ends the thread.
    while (!ShouldStop())
      SleepFor(std::chrono::milliseconds(5));
  }
};
struct Unnamed : BasicThread {
  void Run() override {}
};

TEST(ContextMembers, ThreadListAndDumpOfThreads) {
  auto ctx = NewRoot();
  auto worker = ctx->Inject<Worker>();
  auto unnamed = ctx->Inject<Unnamed>();
  auto threads = ctx->ThreadList();
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_EQ(threads[0], unnamed) << "newest first";
  EXPECT_EQ(threads[1], worker);
  std::ostringstream os;
  ctx->Dump(os);
  std::ostringstream workerLine, unnamedLine;
  // The expected line uses the address of the BasicThread base subobject.
  workerLine << "Thread " << static_cast<const void*>(static_cast<BasicThread*>(worker.get())) << " worker\n";
  unnamedLine << "Thread " << static_cast<const void*>(static_cast<BasicThread*>(unnamed.get())) << " (no name)\n";
  EXPECT_NE(os.str().find(workerLine.str()), std::string::npos) << os.str();
  EXPECT_NE(os.str().find(unnamedLine.str()), std::string::npos) << os.str();
  ctx->Start();
  ctx->Shutdown(false);
  // The worker's loop ends on ShouldStop after Shutdown(false), so WaitFor should return within
  // its ten seconds.
  EXPECT_TRUE(ctx->WaitFor(std::chrono::seconds(10)));
}

}  // namespace
