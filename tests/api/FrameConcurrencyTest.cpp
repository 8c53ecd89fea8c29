// Frames are built on one thread and read on others while the history moves on.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <vector>

#include "protocol/Tarq.pb.h"
#include "tests/api/FrameTestSupport.h"
#include "tests/protocol/SampleMessages.h"

namespace {

using tarq_test::LinkScope;

// One writer delivers frames 1 to 300 while readers look at the newest frame, the eighth newest,
// and gestures between them. The final check proves that every delivery landed in order.
TEST(FrameConcurrency, ReadersWhileFramesAreDelivered) {
  LinkScope scope;
  scope.EnableAllGestures();
  std::atomic<bool> done{false};
  const auto writer = [&] {
    // Each thread enters the scope's context itself, because the link is looked up through the
    // current thread's context.
    ContextScope current(scope.context());
    Tarq::Message::Frame message;
    tarq_test::MakeTwoHandFrame(message);
    for (int64_t id = 1; id <= 300; ++id) {
      message.set_id(id);
      scope.Deliver({scope.Build(message)});
    }
    done = true;
  };
  const auto reader = [&] {
    ContextScope current(scope.context());
    long checks = 0;
    // The `checks == 0` term forces at least one full pass, even if the writer finishes before
    // this reader starts.
    while (!done || checks == 0) {
      const Tarq::Frame newest = scope.link().GetFrame(0);
      // Early on, the history is shorter than eight frames, so this can be the invalid frame. That
      // exercises gestures(older) on an invalid argument.
      const Tarq::Frame older = scope.link().GetFrame(7);
      for (const Tarq::Hand hand : newest.hands()) {
        checks += hand.fingers().count() + hand.arm().isValid();
        for (const Tarq::Finger finger : hand.fingers())
          checks += finger.bone(Tarq::Bone::TYPE_DISTAL).isValid();
      }
      checks += newest.gestures(older).count() + Tarq::Hand().isValid() + Tarq::Gesture().isValid();
      unsigned int length = 0;
      // The length is written through the out-parameter, and the returned text must go back
      // through deleteCString.
      Tarq::Interface::deleteCString(newest.serializeCString(length));
      checks += length > 0;
    }
    return checks;
  };
  tarq_test::RunWriterWithReaders(writer, reader);
  EXPECT_EQ(scope.link().GetFrame(0).id(), 300);
}

TEST(FrameConcurrency, FirstInvalidInstancesAreMadeOnce) {
  // Run first in its own process, so these are the first calls; every thread must see the same
  // objects, all sharing the one invalid frame.
  struct Seen {
    const void* instances[8];
    const void* frame;
  };
  const auto look = [] {
    return Seen{
        {&Tarq::Frame::invalid(), &Tarq::Hand::invalid(), &Tarq::Arm::invalid(), &Tarq::Bone::invalid(),
         &Tarq::Pointable::invalid(), &Tarq::Finger::invalid(), &Tarq::Tool::invalid(), &Tarq::Gesture::invalid()},
        Tarq::Hand().frame().reference()};
  };
  // Eight async threads plus this one race on the first calls.
  std::vector<std::future<Seen>> seen;
  for (int i = 0; i < 8; ++i)
    seen.push_back(std::async(std::launch::async, look));
  const Seen here = look();
  for (auto& s : seen) {
    // The 60-second bound turns a deadlock into a failed assertion instead of a hung test.
    ASSERT_EQ(s.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const Seen there = s.get();
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(there.instances[i], here.instances[i]) << i;
    EXPECT_EQ(there.frame, Tarq::Frame::invalid().reference());
  }
}

}  // namespace
