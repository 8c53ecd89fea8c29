/*
 * Tests the type-erased shared-pointer holder. AnySharedPointer owns a SharedPointerSlot reached
 * through operator->, and each test drives it through empty, typed-but-empty, copied, placed and
 * assigned states. A typed slot reports auto_id of its type as its key, and the generic slot
 * reports typeid(void). A slot converts back to CoreObject unless NoCoreObjectCasts opts its type
 * out. TryAssign takes a CoreObject pointer only when it converts to the slot's type, and leaves
 * the slot as it was otherwise.
 */
#include <gtest/gtest.h>

#include <set>

#include "injectory/AnySharedPointer.h"
#include "injectory/TypeUnifier.h"

namespace {

struct Member : CoreObject {
  int value = 1;
};
struct Derived : Member {};
struct Other : CoreObject {};
// Not a CoreObject: held by contexts through TypeUnifierComplex.
struct Plain {
  virtual ~Plain() = default;
  int x = 5;
};
// An event-style interface that must never match members by conversion.
struct Listener {
  virtual ~Listener() = default;
};
struct ListeningMember : CoreObject, Listener {};

}  // namespace

// The specialization has to sit outside the anonymous namespace, at the primary template's scope.
// It bars Listener slots from CoreObject conversions, which the "no conversions" case and
// asListener rely on.
template <>
struct NoCoreObjectCasts<Listener> : std::true_type {};

namespace {

TEST(AnySharedPointer, DefaultIsEmptyGenericSlot) {
  AnySharedPointer p;
  EXPECT_TRUE(p.empty());
  EXPECT_EQ(p->TypeKey(), typeid(void));
  EXPECT_EQ(p.As<Member>(), nullptr);
  EXPECT_EQ(p.As<Plain>(), nullptr);
  EXPECT_EQ(p->Ptr(), nullptr);
  EXPECT_EQ(p->AsCoreObject(), nullptr);
  EXPECT_FALSE(p->TryAssign(std::make_shared<Member>()));
  AnySharedPointer copy(p);
  EXPECT_EQ(copy->TypeKey(), typeid(void));
}

TEST(AnySharedPointer, WitnessKeepsItsTypeWhileEmpty) {
  // A witness is a slot typed for Member but holding nothing, so its key is auto_id<Member>, not
  // Member and not void.
  AnySharedPointer w{SharedPointerSlotT<Member, true>()};
  EXPECT_TRUE(w.empty());
  EXPECT_EQ(w->TypeKey(), typeid(auto_id<Member>));
  EXPECT_NE(w->TypeKey(), typeid(Member));
  EXPECT_EQ(w.As<Member>(), nullptr);
  // Asking an empty witness for an unrelated type throws, while asking for its own type just
  // yields null.
  try {
    (void)w.As<Other>();
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Attempted to obtain a shared pointer for an unrelated type");
  }
  EXPECT_EQ(DemangleTypeName(w), DemangleTypeName(typeid(auto_id<Member>)));
}

TEST(AnySharedPointer, CopiesShareTheObjectAndCountIt) {
  auto obj = std::make_shared<Member>();
  // The holder counts as one more owner: obj plus a gives a use count of 2.
  AnySharedPointer a(obj);
  EXPECT_EQ(obj.use_count(), 2);
  {
    AnySharedPointer b(a);
    EXPECT_EQ(obj.use_count(), 3);
    EXPECT_EQ(b->TypeKey(), typeid(auto_id<Member>));
    EXPECT_EQ(b.As<Member>(), obj);
    EXPECT_EQ(b->AsCoreObject(), obj) << "a copy keeps the conversion form";
    AnySharedPointer c;
    c = b;
    EXPECT_EQ(obj.use_count(), 4);
    c = c;  // self-assignment keeps the object
    EXPECT_EQ(c.As<Member>(), obj);
    c = AnySharedPointer();
    EXPECT_EQ(obj.use_count(), 3);
    EXPECT_EQ(c->TypeKey(), typeid(void)) << "assignment takes over the source's class";
  }
  EXPECT_EQ(obj.use_count(), 2);
  // Reset releases the object but keeps the slot's type key.
  a->Reset();
  EXPECT_EQ(obj.use_count(), 1);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a->TypeKey(), typeid(auto_id<Member>));
}

TEST(AnySharedPointer, PlaceCopyChecksTheSpace) {
  auto obj = std::make_shared<Member>();
  SharedPointerSlotT<Member, true> typed(obj);
  SharedPointerSlot generic;
  // The buffer is sized for the generic slot and filled with 0xAB, so the check below catches any
  // write made before the size check throws.
  alignas(SharedPointerSlot) unsigned char space[sizeof(SharedPointerSlot)];
  struct Case {
    const SharedPointerSlot* slot;
    const char* text;
  };
  for (auto c : {Case{&typed, "Attempted to construct a SharedPointerSlotT in a space that was too small"},
                 Case{&generic, "Attempted to construct a SharedPointerSlot in a space that was too small"}}) {
    std::fill(std::begin(space), std::end(space), 0xAB);
    try {
      // One byte short must throw for both slots, so the typed slot needs at least the generic
      // slot's size.
      c.slot->PlaceCopy(space, sizeof(space) - 1);
      FAIL() << "no throw";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
    for (unsigned char b : space)
      ASSERT_EQ(b, 0xAB) << "space touched";
    // With the full size the copy succeeds and holds its own reference. The explicit destructor
    // call releases it, bringing the count back to 2 (obj plus typed).
    c.slot->PlaceCopy(space, sizeof(space));
    // PlaceCopy created the object in raw storage, so the pointer is laundered before use.
    auto* placed = std::launder(reinterpret_cast<SharedPointerSlot*>(space));
    EXPECT_EQ(placed->TypeKey(), c.slot->TypeKey());
    placed->~SharedPointerSlot();
  }
  EXPECT_EQ(obj.use_count(), 2);
}

TEST(AnySharedPointer, TryAssignTable) {
  auto member = std::make_shared<Member>();
  auto derived = std::make_shared<Derived>();
  auto other = std::make_shared<Other>();
  auto wrapped = std::make_shared<TypeUnifierComplex<Plain>>();
  auto listening = std::make_shared<ListeningMember>();
  struct Case {
    const char* name;
    AnySharedPointer slot;
    std::shared_ptr<CoreObject> arg;
    bool ok;
  };
  Case cases[] = {
      {"same type", AnySharedPointer{SharedPointerSlotT<Member, true>()}, member, true},
      {"derived into base", AnySharedPointer{SharedPointerSlotT<Member, true>()}, derived, true},
      {"unrelated", AnySharedPointer{SharedPointerSlotT<Member, true>()}, other, false},
      {"null", AnySharedPointer{SharedPointerSlotT<Member, true>()}, nullptr, false},
      {"cross-cast to non-CoreObject", AnySharedPointer{SharedPointerSlotT<Plain, true>()}, wrapped, true},
      {"no conversions", AnySharedPointer{SharedPointerSlotT<Listener, true>()}, listening, false},
      {"false form", AnySharedPointer{SharedPointerSlotT<Member, false>()}, member, false},
  };
  for (auto& c : cases) {
    // The held pointer is saved first so a failed case can be checked for no change.
    auto before = c.slot->ConstPtr();
    EXPECT_EQ(c.slot->TryAssign(c.arg), c.ok) << c.name;
    if (c.ok) {
      EXPECT_FALSE(c.slot.empty()) << c.name;
      EXPECT_EQ(c.slot->AsCoreObject(), c.arg) << c.name << ": the held object converts back";
    } else {
      EXPECT_EQ(c.slot->ConstPtr(), before) << c.name << ": failure must leave the slot unchanged";
    }
  }
  // A failed assignment keeps earlier content.
  AnySharedPointer held(member);
  EXPECT_FALSE(held->TryAssign(other));
  EXPECT_EQ(held.As<Member>(), member);
  // The wrapped object converts back to CoreObject through its TypeUnifier part.
  AnySharedPointer asPlain{std::shared_ptr<Plain>(wrapped)};
  // Raw addresses are compared because the CoreObject subobject of the wrapper is reached through
  // a conversion.
  EXPECT_EQ(asPlain->AsCoreObject().get(), static_cast<CoreObject*>(wrapped.get()));
  EXPECT_EQ(asPlain.As<Plain>()->x, 5);
  // A slot of a type with no conversions never yields its CoreObject face.
  AnySharedPointer asListener{std::shared_ptr<Listener>(listening)};
  EXPECT_EQ(asListener->AsCoreObject(), nullptr);
}

TEST(AnySharedPointer, OrderingByKeyThenPointer) {
  auto wrapped = std::make_shared<TypeUnifierComplex<Plain>>();
  auto m1 = std::make_shared<Member>(), m2 = std::make_shared<Member>();
  std::set<AnySharedPointer> set;
  set.insert(AnySharedPointer(m1));
  set.insert(AnySharedPointer(m1));  // equivalent: same key, same object
  set.insert(AnySharedPointer(m2));
  set.insert(AnySharedPointer(std::shared_ptr<Plain>(wrapped)));
  // The same object is held under the TypeUnifierComplex<Plain> key here and under the Plain key
  // above, so the two entries differ.
  set.insert(AnySharedPointer(wrapped));  // same object under another key: distinct
  set.insert(AnySharedPointer{SharedPointerSlotT<Member, true>()});
  set.insert(AnySharedPointer());
  // Seven inserts with one duplicate of m1 leave six entries.
  EXPECT_EQ(set.size(), 6u);
  EXPECT_TRUE(AnySharedPointer(m1) == AnySharedPointer(m1));
  EXPECT_FALSE(AnySharedPointer(m1) == AnySharedPointer(m2));
  AnySharedPointer a(m1), b(m2);
  // For distinct objects under the same key, exactly one of a<b and b<a holds.
  EXPECT_NE(a < b, b < a);
}

}  // namespace
