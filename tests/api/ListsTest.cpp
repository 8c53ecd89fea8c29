// The list classes: indexing, selection, appending and the filtered copies.

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "protocol/Tarq.pb.h"
#include "tests/api/FrameTestSupport.h"

namespace {

using tarq_test::AddFinger;
using tarq_test::AddHand;
using tarq_test::Ids;
using tarq_test::LinkScope;
using tarq_test::SetVector;
namespace Msg = Tarq::Message;

// Negative indexes count back from the end, so with three fingers -1 gives id 12 and -3 gives id
// 10, while -4, 3, INT_MIN and INT_MAX all fall outside and give the invalid finger.
TEST(Lists, IndexingCountsFromBothEnds) {
  LinkScope scope;
  Msg::Frame message;
  for (const int32_t id : {10, 11, 12})
    AddFinger(message, id, -1);
  const Tarq::FingerList list = scope.Build(message).fingers();
  struct Case {
    int index;
    int64_t id;  // -1: the invalid finger
  };
  for (const Case& c : {Case{0, 10}, Case{2, 12}, Case{-1, 12}, Case{-3, 10}, Case{-4, -1}, Case{3, -1},
                        Case{INT_MIN, -1}, Case{INT_MAX, -1}}) {
    EXPECT_EQ(list[c.index].id(), c.id) << c.index;
  }
  EXPECT_FALSE(list[3].isValid());
  std::vector<int64_t> walked;
  for (const Tarq::Finger finger : list)
    walked.push_back(finger.id());
  EXPECT_EQ(walked, (std::vector<int64_t>{10, 11, 12}));

  // A default-constructed list is empty, and indexing, iterating or selecting on it yields invalid
  // handles rather than failing.
  const Tarq::FingerList none;
  EXPECT_EQ(none.count(), 0);
  EXPECT_TRUE(none.isEmpty());
  EXPECT_FALSE(none[0].isValid());
  EXPECT_FALSE(none[-1].isValid());
  EXPECT_TRUE(none.begin() == none.end());
  EXPECT_FALSE(none.leftmost().isValid());
  EXPECT_TRUE(Tarq::GestureList().isEmpty());
  EXPECT_FALSE(Tarq::HandList().frontmost().isValid());
}

TEST(Lists, SelectionBySmallestKeyFirstWins) {
  LinkScope scope;
  struct Case {
    std::vector<std::vector<float>> tips;  // (x, z) per finger, ids 0, 1, ...
    int64_t leftmost;
    int64_t rightmost;
    int64_t frontmost;  // -1: invalid
  };
  const float nan = std::nanf("");
  // For the first case, leftmost takes the smallest x (-3, id 1), frontmost the smallest z (-4, id
  // 2), and rightmost the largest x (9, id 2).
  const Case cases[] = {
      {{{5, 1}, {-3, 2}, {9, -4}}, 1, 2, 2}, {{{2, 0}, {2, 0}}, 0, 0, 0},  // equal keys: the first
      {{{-FLT_MAX, FLT_MAX}}, 0, -1, -1},                                  // no key below the largest finite float
      {{{nan, nan}, {nan, 3}}, -1, -1, 1},                                 // NaN never selected
      {{{INFINITY, -INFINITY}}, -1, 0, 0},
  };
  for (const Case& c : cases) {
    Msg::Frame message;
    int32_t id = 0;
    for (const std::vector<float>& tip : c.tips)
      AddFinger(message, id++, -1, tip[0], tip[1]);
    const Tarq::Frame frame = scope.Build(message);
    const Tarq::PointableList pointables = frame.pointables();
    EXPECT_EQ(pointables.leftmost().id(), c.leftmost);
    EXPECT_EQ(pointables.rightmost().id(), c.rightmost);
    EXPECT_EQ(pointables.frontmost().id(), c.frontmost);
    // Every pointable here is a finger, so the finger list must select the same one.
    EXPECT_EQ(frame.fingers().frontmost().id(), c.frontmost);
  }

  // Hands are placed by the palm, not by their fingers.
  Msg::Frame message;
  SetVector(AddHand(message, 1)->mutable_movement()->mutable_position(), 0, 0, 50);
  SetVector(AddHand(message, 2)->mutable_movement()->mutable_position(), 0, 0, 10);
  // Hand 2 is frontmost with palm z = 10 against 50, even though hand 1 owns a finger at z = -100.
  AddFinger(message, 11, 1, 0, -100);
  const Tarq::Frame frame = scope.Build(message);
  EXPECT_EQ(frame.hands().frontmost().id(), 2);
  EXPECT_FALSE(frame.tools().rightmost().isValid());
}

TEST(Lists, AppendSharesFilteredCopiesDoNot) {
  LinkScope scope;
  Msg::Frame message;
  AddHand(message, 1);
  for (const int32_t id : {12, 3, 22, 1})
    AddFinger(message, id, 1)->set_is_extended(id != 3);
  Msg::Pointable* tool = message.add_pointables();
  tool->set_id(90);
  tool->set_pointable_kind(Msg::Pointable::TOOL);
  const Tarq::Frame frame = scope.Build(message);

  const Tarq::FingerList fingers = frame.fingers();
  // The expected ids rest on the finger types AddFinger gives each id.
  EXPECT_EQ(Ids(fingers.fingerType(Tarq::Finger::TYPE_MIDDLE)), (std::vector<int64_t>{12, 22}));
  EXPECT_EQ(Ids(fingers.extended()), (std::vector<int64_t>{12, 22, 1}));
  // Out-of-range types give an empty filtered list.
  for (const int type : {5, -1}) {
    EXPECT_TRUE(fingers.fingerType(static_cast<Tarq::Finger::Type>(type)).isEmpty()) << type;
  }
  EXPECT_EQ(fingers.count(), 4);

  Tarq::PointableList pointables;
  // The copy is taken before appending, yet sees all five items afterwards, so copies of a list
  // share its storage.
  const Tarq::PointableList sameList = pointables;
  const auto oldEnd = pointables.end();
  pointables.append(fingers).append(frame.tools());
  EXPECT_EQ(Ids(sameList), (std::vector<int64_t>{12, 3, 22, 1, 90}));
  EXPECT_EQ(pointables[0], frame.finger(12));  // a Pointable handle on the same finger
  EXPECT_TRUE(pointables[-1].isTool());
  // The end iterator taken while the list was empty equals begin once it holds items.
  EXPECT_TRUE(oldEnd == pointables.begin());
  // The filter keeps the original order and drops the unextended finger 3 and the tool 90.
  EXPECT_EQ(Ids(pointables.extended()), (std::vector<int64_t>{12, 22, 1}));

  Tarq::HandList hands = frame.hands();
  // A list appended to itself doubles, so one hand becomes two entries.
  hands.append(hands);
  EXPECT_EQ(Ids(hands), (std::vector<int64_t>{1, 1}));
  Tarq::GestureList gestures;
  gestures.append(gestures);
  EXPECT_TRUE(gestures.isEmpty());

  // A list keeps its frame alive.
  Tarq::FingerList kept;
  {
    Msg::Frame other;
    AddFinger(other, 7, -1);
    kept = scope.Build(other).fingers();
  }
  // Both the message and the built frame are gone, yet the finger still reaches its frame's data.
  EXPECT_EQ(kept[0].frame().fingers()[0].id(), 7);
}

}  // namespace
