#include <gtest/gtest.h>

#include "injectory/Autowired.h"
#include "tests/injectory/ContextTestUtil.h"

using namespace tarq_test;

namespace {

struct ChildMarker {};

struct Service : CoreObject {
  int id = 0;
};
// An interface implemented by a class that is not a CoreObject: held as TypeUnifierComplex.
class Interface {
public:
  virtual ~Interface() = default;
  virtual int Answer() const = 0;
};
class PlainImpl : public Interface {
public:
  int Answer() const override { return 42; }
};

// A member whose field is filled from its context at construction or later.
struct Client : CoreObject {
  Autowired<Service> service;
};

void ExpectNullDereference(const Autowired<Service>& f) {
  try {
    (void)f->id;
    FAIL() << "no throw";
  } catch (const injectory_error& e) {
    EXPECT_STREQ(e.what(), "Attempted to dereference a null autowired field");
  }
}

TEST(Autowired, NullContextFieldStaysUnbound) {
  Autowired<Service> f(nullptr);
  EXPECT_FALSE(f);
  EXPECT_EQ(f.get(), nullptr);
  ExpectNullDereference(f);
  auto ctx = NewRoot();
  ContextScope scope(ctx);
  ctx->Inject<Service>();
  EXPECT_FALSE(f) << "an unbound field is never filled";
}

TEST(Autowired, NearestAncestorWinsAndDescendantsAreNotSearched) {
  auto root = NewRoot();
  auto mid = NewChild<ChildMarker>(root);
  auto leaf = NewChild<ChildMarker>(mid);
  root->Inject<Service>()->id = 1;
  mid->Inject<Service>()->id = 2;
  Autowired<Service> fromLeaf(leaf);
  EXPECT_EQ(fromLeaf->id, 2);
  auto onlyBelow = NewRoot();
  auto below = NewChild<ChildMarker>(onlyBelow);
  below->Inject<Service>();
  Autowired<Service> fromTop(onlyBelow);
  EXPECT_FALSE(fromTop) << "a member of a descendant is not seen";
}

TEST(Autowired, PendingFieldFilledByAnAncestorsAddition) {
  auto root = NewRoot();
  auto child = NewChild<ChildMarker>(root);
  auto client = child->Inject<Client>();
  EXPECT_FALSE(client->service);
  ExpectNullDereference(client->service);
  auto service = root->Inject<Service>();
  EXPECT_EQ(client->service.get(), service) << "filled synchronously by the adding thread";
  // The field keeps its member; the context only weakly.
  std::weak_ptr<CoreContext> watch = child;
  child.reset();
  EXPECT_TRUE(watch.expired());
  root.reset();
  EXPECT_EQ(client->service.get(), service);
}

TEST(Autowired, DestroyedPendingFieldIsLeftAlone) {
  auto ctx = NewRoot();
  auto kept = std::make_unique<Autowired<Service>>(ctx);
  for (int i = 0; i < 3; ++i)
    Autowired<Service> gone(ctx);  // each withdraws itself on destruction
  auto service = ctx->Inject<Service>();
  EXPECT_EQ(kept->get(), service);
  // A field that outlives its context does not touch it.
  auto orphan = std::make_unique<Autowired<Service>>(NewChild<ChildMarker>(NewRoot()));
  orphan.reset();
}

TEST(Autowired, InterfaceFilledByWrappedImplementation) {
  auto ctx = NewRoot();
  Autowired<Interface> pending(ctx);
  ctx->Inject<PlainImpl>();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->Answer(), 42);
  Autowired<Interface> resolved(ctx);
  EXPECT_EQ(resolved->Answer(), 42);
}

// One thread fills the field while another reads it without any lock.
TEST(Autowired, ConcurrentFillAndRead) {
  for (int round = 0; round < 100; ++round) {
    auto ctx = NewRoot();
    Autowired<Service> field(ctx);
    std::atomic<bool> seen{false};
    std::thread reader([&] {
      // Bounded by time, not by a spin count: a loaded machine may schedule the filler late.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!seen && std::chrono::steady_clock::now() < deadline) {
        if (auto s = field.get()) {
          EXPECT_EQ(s->id, 9);
          EXPECT_EQ(field->id, 9);
          seen = true;
        }
      }
    });
    auto s = std::make_shared<Service>();
    s->id = 9;
    AddAsMember(ctx, s);
    reader.join();
    EXPECT_TRUE(seen);
  }
}

// The reader destroys the field as soon as it sees it filled, while the filling thread may still
// be finishing its pass over that field: the destruction must wait for the pass to end.
TEST(Autowired, FieldDestroyedRightAfterItIsFilled) {
  for (int round = 0; round < 100; ++round) {
    auto ctx = NewRoot();
    auto field = std::make_unique<Autowired<Service>>(ctx);
    std::atomic<bool> seen{false};
    std::thread reader([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!seen && std::chrono::steady_clock::now() < deadline) {
        if (*field) {
          field.reset();
          seen = true;
        }
      }
    });
    AddAsMember(ctx, std::make_shared<Service>());
    reader.join();
    EXPECT_TRUE(seen);
  }
}

}  // namespace
