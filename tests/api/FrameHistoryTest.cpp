// Frame::gestures(since) over the delivered-frame history, and what a frame needs of the link.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "protocol/Tarq.pb.h"
#include "tests/api/FrameTestSupport.h"

namespace {

using tarq_test::AddGesture;
using tarq_test::Ids;
using tarq_test::LinkScope;
namespace Msg = Tarq::Message;

// A frame with one circle gesture whose id is the frame id (mod 2^31).
Tarq::Frame FrameWithGesture(LinkScope& scope, int64_t id) {
  Msg::Frame message;
  message.set_id(id);
  AddGesture(message, static_cast<int32_t>(id & 0x7fffffff), Msg::Gesture::CIRCLE);
  return scope.Build(message);
}

TEST(FrameHistory, GesturesSinceWalksTheHistory) {
  LinkScope scope;
  scope.EnableGestures({"Gestures:Circle"});
  std::vector<Tarq::Frame> delivered;
  for (int64_t id = 10; id <= 14; ++id) {
    delivered.push_back(FrameWithGesture(scope, id));
  }
  scope.Deliver(delivered);  // history, newest first: 14 13 12 11 10
  const Tarq::Frame outside = FrameWithGesture(scope, 20);
  const Tarq::Frame older = FrameWithGesture(scope, 5);
  const Tarq::Frame copyOf13 = FrameWithGesture(scope, 13);  // same id, another frame object
  const auto at = [&](int64_t id) { return delivered[static_cast<std::size_t>(id - 10)]; };

  struct Case {
    const char* name;
    Tarq::Frame self;
    Tarq::Frame since;
    std::vector<int64_t> gestures;
  };
  const Case cases[] = {
      {"since just before", at(14), at(13), {14}},
      {"since newer: roles swap", at(12), at(14), {13, 14}},
      {"since inside the history", at(14), at(11), {12, 13, 14}},
      {"since older than the history", at(14), older, {10, 11, 12, 13, 14}},
      {"this frame in the middle", at(12), older, {10, 11, 12}},
      {"this frame not in the history", outside, at(11), {20}},
      {"same id, other object", copyOf13, at(13), {}},
      {"same frame", at(12), at(12), {}},
      {"invalid since", at(12), Tarq::Frame(), {}},
      {"invalid this", Tarq::Frame(), at(12), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ids(c.self.gestures(c.since)), c.gestures) << c.name;
  }
  // An ongoing gesture is listed once for each frame that reported it.
  EXPECT_EQ(at(14).gestures(older).count(), 5);
}

TEST(FrameHistory, GesturesSinceWithExtremeIds) {
  LinkScope scope;
  scope.EnableGestures({"Gestures:Circle"});
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  const Tarq::Frame lowest = FrameWithGesture(scope, kMin);
  const Tarq::Frame highest = FrameWithGesture(scope, kMax);
  const Tarq::Frame belowHighest = FrameWithGesture(scope, kMax - 1);
  // Differences across the whole range neither overflow nor pass for "the next frame".
  EXPECT_EQ(Ids(highest.gestures(lowest)), (std::vector<int64_t>{kMax & 0x7fffffff}));
  EXPECT_EQ(Ids(lowest.gestures(highest)), (std::vector<int64_t>{kMax & 0x7fffffff}));
  EXPECT_EQ(Ids(highest.gestures(belowHighest)), (std::vector<int64_t>{kMax & 0x7fffffff}));
  scope.Deliver({lowest, highest});
  EXPECT_EQ(Ids(highest.gestures(lowest)), (std::vector<int64_t>{kMax & 0x7fffffff}));
}

TEST(FrameHistory, HistoryKeepsTheNewestSixty) {
  LinkScope scope;
  std::vector<Tarq::Frame> frames;
  for (int64_t id = 1; id <= 61; ++id) {
    Msg::Frame message;
    message.set_id(id);
    frames.push_back(scope.Build(message));
  }
  scope.Deliver({frames.begin(), frames.begin() + 3});
  EXPECT_EQ(scope.link().GetFrame(0).id(), 3);
  EXPECT_EQ(scope.link().GetFrame(2).id(), 1);
  scope.Deliver({frames.begin() + 3, frames.end()});
  EXPECT_EQ(scope.link().GetFrame(0).id(), 61);
  EXPECT_EQ(scope.link().GetFrame(59).id(), 2);
  EXPECT_FALSE(scope.link().GetFrame(60).isValid());
  EXPECT_FALSE(scope.link().GetFrame(-1).isValid());
  EXPECT_EQ(scope.link().GetHistory().size(), 60u);
}

TEST(FrameHistory, NoReachableLinkRefusesFrames) {
  Tarq::Frame frame;
  Tarq::Frame earlier;
  {
    LinkScope scope;
    Msg::Frame message;
    message.set_id(42);
    frame = scope.Build(message);
    message.set_id(40);
    earlier = scope.Build(message);
  }
  // No link in this thread's context or above it: building and the history walk refuse, and
  // the handle keeps its frame. The context has no parent, since the global context holds the
  // process's link once any test has made a controller.
  struct NoLinkMarker {};
  const auto bare =
      std::make_shared<CoreContextT<NoLinkMarker>>(nullptr, CoreContext::ChildList::iterator(), false, nullptr);
  ContextScope none(bare);
  const auto expectRefused = [](const auto& call) {
    try {
      call();
      ADD_FAILURE() << "went ahead without a link";
    } catch (const injectory_error& error) {
      EXPECT_STREQ(error.what(), "Attempted to dereference a null autowired field");
    }
  };
  expectRefused([&] { frame.deserializeCString(nullptr, 0); });
  EXPECT_EQ(frame.id(), 42);
  expectRefused([&] { (void)frame.gestures(earlier); });
  // The cases that need no history need no link either.
  EXPECT_EQ(frame.gestures(Tarq::Frame()).count(), 0);
  EXPECT_EQ(frame.hands().count(), 0);
}

}  // namespace
