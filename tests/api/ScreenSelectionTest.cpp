// Choosing among screens by where a ray or a point meets them, and intersecting with a pointable.

#include <gtest/gtest.h>

#include <vector>

#include "api/ScreenImplementation.h"
#include "protocol/Tarq.pb.h"
#include "tests/api/FrameTestSupport.h"

namespace {

// A 100 x 100 screen facing +z in the plane z = `z`, its bottom-left corner at (x, 0, z).
Tarq::Screen Facing(int32_t id, float x, float z) {
  return Tarq::makeScreen(
      Tarq::ScreenImplementation(Tarq::Vector(x, 0, z), Tarq::Vector(100, 0, 0), Tarq::Vector(0, 100, 0), id));
}

TEST(ScreenSelection, NearestScreenMetInsideItsBoundsElseTheLeastMissed) {
  const Tarq::Screen near = Facing(1, -50, -100);
  const Tarq::Screen far = Facing(2, -50, -200);
  const Tarq::Screen beside = Facing(3, 500, -50);  // in front of both, but the ray passes it by
  const Tarq::Screen edgeOn = Tarq::makeScreen(
      Tarq::ScreenImplementation(Tarq::Vector(0, 0, 0), Tarq::Vector(0, 0, -100), Tarq::Vector(0, 100, 0), 4));
  const Tarq::Vector origin(0, 10, 0);
  const Tarq::Vector ahead(0, 0, -1);
  struct Case {
    const char* name;
    std::vector<Tarq::Screen> screens;
    int32_t hit;      // closestScreenHit(origin, ahead)
    int32_t closest;  // closestScreen((0, 50, -90))
  };
  const std::vector<Case> cases = {
      {"empty", {}, -1, -1},
      {"nearer of two hits", {far, near}, 1, 1},
      {"a hit beats a nearer miss", {beside, far}, 2, 2},
      {"only a miss", {beside}, 3, 3},
      {"ray parallel to the plane", {edgeOn}, -1, 4},
      // The point lies in the edge-on screen's plane, inside its bounds.
      {"parallel one skipped by the ray", {edgeOn, far}, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Tarq::closestScreenHit(c.screens, origin, ahead).id(), c.hit);
    EXPECT_EQ(Tarq::closestScreen(c.screens, Tarq::Vector(0, 50, -90)).id(), c.closest);
  }
}

TEST(ScreenSelection, PointableRayStartsAtItsTipAlongItsDirection) {
  tarq_test::LinkScope scope;
  Tarq::Message::Frame message;
  message.set_id(1);
  tarq_test::AddFinger(message, 10, -1, 20, 0);  // tip (20, 0, 0), pointing along -z
  const Tarq::Pointable finger = scope.Build(message).pointable(10);
  const Tarq::Screen screen = Facing(1, -50, -100);
  EXPECT_EQ(screen.intersect(finger, true), Tarq::Vector(0.7f, 0, 0));
  EXPECT_EQ(screen.intersect(finger, false, 2.0f),
            screen.intersect(Tarq::Vector(20, 0, 0), Tarq::Vector(0, 0, -1), false, 2.0f));
  // The invalid pointable has no direction: no hit.
  EXPECT_TRUE(std::isnan(screen.intersect(Tarq::Pointable::invalid(), true).x));
}

}  // namespace
