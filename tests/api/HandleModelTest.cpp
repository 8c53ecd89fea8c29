// The handle model on a handle class of the test's own, whose implementations live inside a
// frame-like owner: sharing, lifetime, assignment, equality, text and the invalid instance.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/HandleModel.h"

namespace tarq_test {

struct PartImplementation : Tarq::Interface::Implementation {
  PartImplementation(int id, bool valid) : id_(id), valid_(valid) {}
  int id_;
  bool valid_;
};

// Owns its parts, as a frame owns its hands; counts the live owners.
struct PartsOwner {
  static inline std::atomic<int> alive_{0};
  explicit PartsOwner(int count) {
    ++alive_;
    for (int id = 0; id < count; ++id) {
      parts_.emplace_back(id, true);
    }
  }
  ~PartsOwner() { --alive_; }
  std::vector<PartImplementation> parts_;
};

class Part : public Tarq::Interface {
  TARQ_VALUE_HANDLE(Part)

  // The two binding constructors by address of a shared pointer, as the interface offers them.
  explicit Part(void* sharedImplementation) : Interface(sharedImplementation) {}
  Part(Implementation* implementation, void* sharedOwner) : Interface(implementation, sharedOwner) {}

  int id() const { return Tarq::implementationOf<PartImplementation>(*this).id_; }
};
std::ostream& operator<<(std::ostream& out, const Part& part);

}  // namespace tarq_test

template <>
struct Tarq::HandleTraits<tarq_test::Part> {
  static tarq_test::Part makeInvalid() {
    static auto* const owner =
        new std::shared_ptr<tarq_test::PartImplementation>(std::make_shared<tarq_test::PartImplementation>(-1, false));
    return Tarq::HandleAccess::share<tarq_test::Part>(*owner);
  }
  static bool isValid(const tarq_test::Part& part) {
    return Tarq::implementationOf<tarq_test::PartImplementation>(part).valid_;
  }
  static std::string text(const tarq_test::Part& part) {
    return isValid(part) ? "Part Id:" + std::to_string(part.id()) : "Invalid Part";
  }
};

namespace tarq_test {

TARQ_DEFINE_VALUE_HANDLE(Part, Tarq::Interface)

namespace {

using std::chrono::seconds;

Part partOf(const std::shared_ptr<PartsOwner>& owner, int index) {
  return Tarq::HandleAccess::adopt<Part>(owner, &owner->parts_[index]);
}

Part topLevel(int id) { return Tarq::HandleAccess::share<Part>(std::make_shared<PartImplementation>(id, true)); }

TEST(HandleModel, BindingFormsShareTheirOwner) {
  auto implementation = std::make_shared<PartImplementation>(7, true);
  std::shared_ptr<Tarq::Interface::Implementation> asImplementation = implementation;
  auto owner = std::make_shared<PartsOwner>(2);
  std::shared_ptr<void> asOwner = owner;
  {
    const Part shared(&asImplementation);
    const Part child(&owner->parts_[1], &asOwner);
    const Part adopted = partOf(owner, 0);
    EXPECT_EQ(shared.reference(), implementation.get());
    EXPECT_EQ(shared.id(), 7);
    EXPECT_EQ(child.id(), 1);
    EXPECT_EQ(adopted.id(), 0);
    // The caller's pointers plus one reference per handle.
    EXPECT_EQ(implementation.use_count(), 3);
    EXPECT_EQ(owner.use_count(), 4);
    const Part copy(child);
    EXPECT_EQ(copy.reference(), child.reference());
    EXPECT_EQ(owner.use_count(), 5);
  }
  EXPECT_EQ(implementation.use_count(), 2);
  EXPECT_EQ(owner.use_count(), 2);
}

TEST(HandleModel, PartOutlivesEveryOtherHandleOnItsOwner) {
  auto owner = std::make_shared<PartsOwner>(3);
  std::vector<Part> parts;
  for (int index = 0; index < 3; ++index) {
    parts.push_back(partOf(owner, index));
  }
  Part kept = parts[2];
  parts.clear();
  owner.reset();
  ASSERT_EQ(PartsOwner::alive_.load(), 1);
  // Read through the last handle: ASan reports any use of a freed owner.
  EXPECT_TRUE(kept.isValid());
  EXPECT_EQ(kept.id(), 2);
  kept = topLevel(9);
  EXPECT_EQ(PartsOwner::alive_.load(), 0);
  EXPECT_EQ(kept.id(), 9);
}

TEST(HandleModel, AssignmentKeepsTheOwnerWhileItIsStillReferenced) {
  auto owner = std::make_shared<PartsOwner>(2);
  Part first = partOf(owner, 0);
  Part second = partOf(owner, 1);
  owner.reset();

  // Self-assignment of the sole handle on an owner, through a reference to defeat warnings.
  Part& alias = second;
  second = alias;
  EXPECT_EQ(second.id(), 1);
  // Two handles on one owner: the owner's count must rise before it falls.
  first = second;
  EXPECT_EQ(first.id(), 1);
  EXPECT_EQ(first, second);
  EXPECT_EQ(PartsOwner::alive_.load(), 1);

  first = Part();
  second = first;
  EXPECT_EQ(PartsOwner::alive_.load(), 0);
  EXPECT_FALSE(second.isValid());
}

// An implementation that holds a handle of its own, as a list holds its elements.
struct HolderImplementation : PartImplementation {
  HolderImplementation(int id, Part held) : PartImplementation(id, true), held_(std::move(held)) {}
  Part held_;
};

TEST(HandleModel, AssignmentFromAHandleThatOnlyTheOldOwnerKeepsAlive) {
  auto holder = std::make_shared<HolderImplementation>(1, topLevel(2));
  Part outer = Tarq::HandleAccess::share<Part>(holder);
  const Part& held = holder->held_;
  holder.reset();
  // Dropping the old owner destroys `held` in the middle of the assignment; ASan reports any
  // read of it after that point.
  outer = held;
  EXPECT_EQ(outer.id(), 2);
  EXPECT_TRUE(outer.isValid());
}

TEST(HandleModel, EqualityNeedsTheSameImplementationAndAValidLeftSide) {
  auto owner = std::make_shared<PartsOwner>(2);
  const Part a = partOf(owner, 0);
  const Part aAgain = partOf(owner, 0);
  const Part b = partOf(owner, 1);
  const Part sameData1 = topLevel(5);
  const Part sameData2 = topLevel(5);
  const Part& invalid = Part::invalid();
  struct Case {
    const char* what;
    Part left;
    Part right;
    bool equal;
  };
  const Case cases[] = {
      {"default vs default", Part(), Part(), false},
      {"invalid vs its copy", invalid, invalid, false},
      {"default vs invalid", Part(), invalid, false},
      {"valid vs a copy", a, Part(a), true},
      {"two handles on one part", a, aAgain, true},
      {"two parts of one owner", a, b, false},
      {"separately built equal data", sameData1, sameData2, false},
      {"valid vs invalid", a, invalid, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.left == c.right, c.equal) << c.what;
    EXPECT_EQ(c.left != c.right, !c.equal) << c.what;
  }
  // The same handle object: equal only when valid.
  EXPECT_TRUE(a == a);
  EXPECT_FALSE(invalid == invalid);
  EXPECT_TRUE(invalid != invalid);
  EXPECT_EQ(Part().reference(), invalid.reference());
}

TEST(HandleModel, TextIsAllocatedForValidAndInvalidHandles) {
  const Part part = topLevel(42);
  struct Case {
    Part handle;
    const char* text;
  };
  for (const Case& c : {Case{part, "Part Id:42"}, Case{Part(), "Invalid Part"}}) {
    const char* text = c.handle.toCString();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.text);
    Tarq::Interface::deleteCString(text);
    std::ostringstream out;
    out << c.handle;
    EXPECT_EQ(out.str(), c.text);
  }
  Tarq::Interface::deleteCString(nullptr);

  // C strings carry every byte of the text, embedded zeros included, and one terminator.
  const std::string withZero("a\0b", 3);
  const char* copy = Tarq::newCString(withZero);
  EXPECT_EQ(std::string(copy, 4), std::string("a\0b\0", 4));
  Tarq::Interface::deleteCString(copy);
}

TEST(HandleModel, FirstInvalidCallsFromManyThreadsGetOneInstance) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<std::future<const Part*>> results;
  for (int i = 0; i < kThreads; ++i) {
    results.push_back(std::async(std::launch::async, [&start] {
      start.arrive_and_wait();
      return &Part::invalid();
    }));
  }
  std::vector<const Part*> addresses;
  for (auto& result : results) {
    ASSERT_EQ(result.wait_for(seconds(30)), std::future_status::ready) << "watchdog";
    addresses.push_back(result.get());
  }
  for (const Part* address : addresses) {
    EXPECT_EQ(address, addresses.front());
  }
  EXPECT_FALSE(addresses.front()->isValid());
}

TEST(HandleModel, HandlesOnOneImplementationAreCopiedAndDroppedOnManyThreads) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  auto owner = std::make_shared<PartsOwner>(1);
  const Part shared = partOf(owner, 0);
  owner.reset();
  {
    std::latch start(kThreads);
    std::vector<std::future<int>> results;
    for (int i = 0; i < kThreads; ++i) {
      results.push_back(std::async(std::launch::async, [&start, &shared] {
        start.arrive_and_wait();
        int read = 0;
        Part assigned = Part::invalid();
        for (int round = 0; round < kRounds; ++round) {
          const Part copy(shared);
          assigned = copy;
          read += assigned.id() == 0 && copy == shared ? 1 : 0;
        }
        return read;
      }));
    }
    for (auto& result : results) {
      ASSERT_EQ(result.wait_for(seconds(60)), std::future_status::ready) << "watchdog";
      EXPECT_EQ(result.get(), kRounds);
    }
  }
  EXPECT_EQ(PartsOwner::alive_.load(), 1);
}

}  // namespace
}  // namespace tarq_test
