/*
 * Checks the geometry of a Screen: where a ray meets it, how points project onto it, and the
 * signed distance from it. It also checks how valid and invalid screens report their id, text and
 * equality, how a screen is read from a nine-number setting, and that locateScreens finds nothing
 * here. Almost every geometric case uses the 100 by 100 screen with id 3 from Square. Table-driven
 * cases use SCOPED_TRACE so a failure names the case.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "api/ConfigHandler.h"
#include "api/ScreenImplementation.h"

namespace {

using Tarq::Interface;
using Tarq::Screen;
using Tarq::Vector;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Takes a string returned by toCString, copies it, and hands the original back to
// Interface::deleteCString, so the comparisons below do not leak it.
std::string Text(const char* text) {
  std::string s(text);
  Interface::deleteCString(text);
  return s;
}

// Compares raw bits rather than using isnan, so the test needs each component to be exactly this
// one NaN pattern; a NaN with another sign or payload fails.
bool IsTheNaNVector(const Vector& v) {
  return std::bit_cast<uint32_t>(v.x) == 0x7FC00000u && std::bit_cast<uint32_t>(v.y) == 0x7FC00000u &&
         std::bit_cast<uint32_t>(v.z) == 0x7FC00000u;
}

// A 100 by 100 screen in the x-y plane, normal +z.
Screen Square() {
  // The id 3 is what ValidAndInvalidScreens expects from id() and from the text.
  return Tarq::makeScreen(Tarq::ScreenImplementation(Vector(0, 0, 0), Vector(100, 0, 0), Vector(0, 100, 0), 3));
}

TEST(ScreenTest, RayIntersection) {
  struct Case {
    const char* name;
    Vector position;
    Vector direction;
    bool normalize;
    float clampRatio;
    // With normalize, the result is fractions of the two axes; without it, the point on the plane
    // in space. clampRatio sets how far past the edges a result may fall before it is clamped.
    std::optional<Vector> expected;  // none: the NaN vector
  };
  // Slanted: from (0,0,10) along (1,2,-1), z reaches 0 after 10 steps, at (10,20,0), which is 0.1
  // and 0.2 of the axes. Past the edge: x lands at 130, a fraction of 1.3, clamped to 1 with ratio
  // 1 (100 in space) but kept with ratio 2. With ratio 2, -0.8 clamps to -0.5. The nearly parallel
  // ray would meet the plane far away, yet it is expected to miss. The tiny and NaN ratios expect
  // the same clamped y, 0.49995.
  const std::vector<Case> cases = {
      {"straight down, normalized", Vector(50, 25, 10), Vector(0, 0, -1), true, 1.0f, Vector(0.5f, 0.25f, 0)},
      {"straight down, in space", Vector(50, 25, 10), Vector(0, 0, -1), false, 1.0f, Vector(50, 25, 0)},
      {"slanted", Vector(0, 0, 10), Vector(1, 2, -1), true, 1.0f, Vector(0.1f, 0.2f, 0)},
      {"pointing away", Vector(50, 25, 10), Vector(0, 0, 1), true, 1.0f, std::nullopt},
      {"parallel to the plane", Vector(50, 25, 10), Vector(1, 0, 0), true, 1.0f, std::nullopt},
      {"nearly parallel", Vector(50, 25, 10), Vector(1, 0, -1e-5f), true, 1.0f, std::nullopt},
      {"no direction", Vector(50, 25, 10), Vector(0, 0, 0), true, 1.0f, std::nullopt},
      {"NaN direction", Vector(50, 25, 10), Vector(0, 0, kNaN), true, 1.0f, std::nullopt},
      {"from behind the screen", Vector(50, 25, -10), Vector(0, 0, 1), true, 1.0f, Vector(0.5f, 0.25f, 0)},
      {"past the edge, ratio 1", Vector(130, 25, 10), Vector(0, 0, -1), true, 1.0f, Vector(1, 0.25f, 0)},
      {"past the edge, ratio 2", Vector(130, 25, 10), Vector(0, 0, -1), true, 2.0f, Vector(1.3f, 0.25f, 0)},
      {"past the edge, ratio 1, in space", Vector(130, 25, 10), Vector(0, 0, -1), false, 1.0f, Vector(100, 25, 0)},
      {"below the lower edge, ratio 2", Vector(-80, 25, 10), Vector(0, 0, -1), true, 2.0f, Vector(-0.5f, 0.25f, 0)},
      {"tiny ratio", Vector(50, 25, 10), Vector(0, 0, -1), true, 1e-5f, Vector(0.5f, 0.49995f, 0)},
      {"NaN ratio", Vector(50, 25, 10), Vector(0, 0, -1), true, kNaN, Vector(0.5f, 0.49995f, 0)},
  };
  const Screen screen = Square();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Vector got = screen.intersect(c.position, c.direction, c.normalize, c.clampRatio);
    if (!c.expected) {
      EXPECT_TRUE(IsTheNaNVector(got)) << got.toString();
      continue;
    }
    // A tolerance is needed because fractions such as 0.1 come from float division and are not
    // exact.
    EXPECT_NEAR(got.x, c.expected->x, 1e-5f);
    EXPECT_NEAR(got.y, c.expected->y, 1e-5f);
    EXPECT_NEAR(got.z, c.expected->z, 1e-5f);
  }
  // With the ratio left out, this in-range hit must equal the normalized one exactly.
  EXPECT_EQ(screen.intersect(Vector(50, 25, 10), Vector(0, 0, -1), true), Vector(0.5f, 0.25f, 0));
}

TEST(ScreenTest, ProjectionAndDistance) {
  const Screen screen = Square();
  EXPECT_EQ(screen.normal(), Vector(0, 0, 1));
  // Projection drops the component along the normal: (150,50,20) gives x fraction 1.5, clamped to
  // 1, with y 0.5; in space that is (100,50,0). With ratio 2, 1.5 is kept even from below the
  // plane.
  EXPECT_EQ(screen.project(Vector(150, 50, 20), true), Vector(1, 0.5f, 0));
  EXPECT_EQ(screen.project(Vector(150, 50, 20), false), Vector(100, 50, 0));
  EXPECT_EQ(screen.project(Vector(150, 50, -20), true, 2.0f), Vector(1.5f, 0.5f, 0));
  // The distance is signed along the normal (+z): +20 above the plane and -20 below it, whatever
  // the x and y.
  EXPECT_EQ(screen.distanceToPoint(Vector(0, 0, 20)), 20.0f);
  EXPECT_EQ(screen.distanceToPoint(Vector(7, 9, -20)), -20.0f);
}

TEST(ScreenTest, ValidAndInvalidScreens) {
  const Screen screen = Square();
  EXPECT_TRUE(screen.isValid());
  EXPECT_EQ(screen.id(), 3);
  // The screen was built without a size in pixels, so both pixel counts are 0.
  EXPECT_EQ(screen.widthPixels(), 0);
  EXPECT_EQ(screen.heightPixels(), 0);
  EXPECT_EQ(Text(screen.toCString()),
            "Screen Id:3\nBottom left corner: (0, 0, 0)\nHorizontal axis: (100, 0, 0)\nVertical axis: (0, 100, 0)\n");
  const Screen copy = screen;
  EXPECT_TRUE(copy == screen);
  // Another Square() with the same geometry still compares unequal, so equality is not a
  // comparison of corners and axes.
  EXPECT_TRUE(Square() != screen);

  const Screen& invalid = Screen::invalid();
  EXPECT_FALSE(invalid.isValid());
  EXPECT_EQ(invalid.id(), -1);
  EXPECT_EQ(invalid.normal(), Vector());
  EXPECT_EQ(invalid.widthPixels(), 0);
  EXPECT_EQ(Text(invalid.toCString()), "Invalid Screen");
  std::ostringstream out;
  out << Screen();
  EXPECT_EQ(out.str(), "Invalid Screen");
  // An invalid screen never equals anything, not even the shared invalid instance.
  EXPECT_FALSE(invalid == Screen::invalid());
  EXPECT_TRUE(IsTheNaNVector(invalid.intersect(Vector(0, 0, 1), Vector(0, 0, -1), true)));
  // 0/0 fractions clamp to the top of the range.
  EXPECT_EQ(invalid.project(Vector(5, 5, 5), true), Vector(1, 1, 0));
  // In space, the zero axes scale any fraction to the origin.
  EXPECT_EQ(invalid.project(Vector(5, 5, 5), false), Vector(0, 0, 0));
}

TEST(ScreenTest, ScreenFromSetting) {
  using List = Value::List;
  auto numbers = [](std::vector<double> values) {
    List list;
    for (double v : values)
      list.push_back(Value(v));
    return Value(list);
  };
  struct Case {
    const char* name;
    Value setting;
    bool describesScreen;
  };
  // A setting needs exactly nine entries. Mixed kinds, including the text "2", unsigned and long
  // long, all count as numbers, but a lone number, a single text or null does not. A horizontal
  // axis of zero length is refused, and so is 1e-30, whose square underflows to zero in float.
  const std::vector<Case> cases = {
      {"nine numbers", numbers({1, 2, 3, 4, 5, 6, 7, 8, 9}), true},
      {"nine of mixed kinds",
       Value(List{Value(1), Value("2"), Value(3.0f), Value(4u), Value(5), Value(6), Value(7), Value(8), Value(9LL)}),
       true},
      {"eight numbers", numbers({1, 2, 3, 4, 5, 6, 7, 8}), false},
      {"ten numbers", numbers({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), false},
      {"one number", Value(5.0), false},
      {"text", Value("1 2 3 4 5 6 7 8 9"), false},
      {"null", Value(nullptr), false},
      {"zero horizontal axis", numbers({1, 2, 3, 0, 0, 0, 7, 8, 9}), false},
      {"horizontal axis squaring to zero in float", numbers({0, 0, 0, 1e-30, 0, 0, 0, 1, 0}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto screen = Tarq::screenFromSetting(c.setting, 4);
    // ASSERT stops the case before the optional is dereferenced when the answer is wrong.
    ASSERT_EQ(screen.has_value(), c.describesScreen);
    if (!screen)
      continue;
    EXPECT_EQ(screen->id(), 4);
    // The mixed-kind case must give these same vectors, so its "2" is read as the number 2.
    EXPECT_EQ(screen->bottomLeftCorner(), Vector(1, 2, 3));
    EXPECT_EQ(screen->horizontalAxis(), Vector(4, 5, 6));
    EXPECT_EQ(screen->verticalAxis(), Vector(7, 8, 9));
  }
}

// Only screens whose size in pixels is known are located, and none is.
TEST(ScreenTest, LocatedScreensStayEmpty) {
  Tarq::ConfigHandler settings;
  for (int i : {0, 3, 9}) {
    // Nine ones make axes (1,1,1), which are not zero, so each of the three calibrations is a
    // valid screen.
    settings.SetValue(Tarq::screenSettingKey(i), Value(Value::List(9, Value(1.0))));
  }
  // Reading back the literal key shows that screenSettingKey(3) names it and that its value
  // parses.
  ASSERT_TRUE(Tarq::screenFromSetting(settings.GetValue("screen_calibration3"), 3).has_value());
  EXPECT_TRUE(Tarq::locateScreens(settings).empty());
}

}  // namespace
