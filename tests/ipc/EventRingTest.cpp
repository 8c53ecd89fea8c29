#include "ipc/EventRing.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Pushing `pushes` numbered entries (1..pushes) onto a ring of 4 keeps the newest 4, hands the
// overwritten ones back oldest first, and pops the kept ones oldest first.
TEST(EventRing, KeepsTheNewestEntriesInOrder) {
  struct Case {
    int pushes;
    std::vector<int> evicted;
    std::vector<int> kept;
  };
  const Case cases[] = {
      {0, {}, {}}, {1, {}, {1}}, {4, {}, {1, 2, 3, 4}}, {5, {1}, {2, 3, 4, 5}}, {9, {1, 2, 3, 4, 5}, {6, 7, 8, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pushes);
    EventRing<int, 4> ring;
    std::vector<int> evicted;
    for (int i = 1; i <= c.pushes; ++i) {
      int out = 0;
      if (ring.Push(i, out))
        evicted.push_back(out);
    }
    EXPECT_EQ(evicted, c.evicted);
    EXPECT_EQ(ring.size(), c.kept.size());
    std::vector<int> popped;
    int out = 0;
    while (ring.Pop(out))
      popped.push_back(out);
    EXPECT_EQ(popped, c.kept);
    EXPECT_TRUE(ring.empty());
  }
}

// Entries leave the ring when popped or cleared: the ring keeps no hidden reference.
TEST(EventRing, ReleasesWhatItHandsOutOrClears) {
  EventRing<std::shared_ptr<int>, 3> ring;
  auto a = std::make_shared<int>(1), b = std::make_shared<int>(2), c = std::make_shared<int>(3),
       d = std::make_shared<int>(4);
  for (const auto& p : {a, b, c})
    ring.Push(p);
  std::shared_ptr<int> evicted;
  EXPECT_TRUE(ring.Push(d, evicted));
  EXPECT_EQ(evicted, a);
  evicted.reset();
  EXPECT_EQ(a.use_count(), 1);

  std::shared_ptr<int> out;
  ASSERT_TRUE(ring.Pop(out));
  EXPECT_EQ(out, b);
  out.reset();
  EXPECT_EQ(b.use_count(), 1);

  ring.Clear();
  EXPECT_TRUE(ring.empty());
  EXPECT_EQ(c.use_count(), 1);
  EXPECT_EQ(d.use_count(), 1);
  ring.Push(a);
  ASSERT_TRUE(ring.Pop(out));
  EXPECT_EQ(out, a) << "a cleared ring starts over";
}

}  // namespace
