/*
 * Checks RgbToHsv and HsvToRgb against tables of known colours, then sends a grid over the RGB
 * cube through both and back. Hue is in degrees, saturation and value lie in 0 to 1; greys must
 * give hue 0, and hues far outside 0 to 360 must still give finite RGB.
 */
#include "support/ColourSpace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

struct Rgb {
  float r, g, b;
};
struct Hsv {
  float h, s, v;
};

// Hue gets its own tolerance tolA because it is measured in degrees while the other two components
// are fractions of 1.
void ExpectTriple(float a, float b, float c, float wantA, float wantB, float wantC, float tolA, float tol,
                  const std::string& context) {
  EXPECT_NEAR(a, wantA, tolA) << context;
  EXPECT_NEAR(b, wantB, tol) << context;
  EXPECT_NEAR(c, wantC, tol) << context;
}

std::string Describe(float a, float b, float c) {
  return std::to_string(a) + ", " + std::to_string(b) + ", " + std::to_string(c);
}

}  // namespace

TEST(ColourSpace, RgbToHsvKnownColours) {
  struct Case {
    Rgb rgb;
    Hsv hsv;
  };
  // Worked row: 0.5, 0.25, 0 has max 0.5 (v), min 0, so s = 0.5/0.5 = 1 and hue = 60 * (0.25 - 0)
  // / 0.5 = 30.
  const std::vector<Case> cases = {
      {{1, 0, 0}, {0, 1, 1}},
      {{0, 1, 0}, {120, 1, 1}},
      {{0, 0, 1}, {240, 1, 1}},
      {{1, 1, 0}, {60, 1, 1}},
      {{1, 0, 1}, {300, 1, 1}},
      {{1, 0, 0.5f}, {330, 1, 1}},
      {{0.5f, 0.25f, 0}, {30, 1, 0.5f}},
      {{0.8f, 0.4f, 0.4f}, {0, 0.5f, 0.8f}},
      {{0, 0, 0}, {0, 0, 0}},              // black
      {{0.5f, 0.5f, 0.5f}, {0, 0, 0.5f}},  // grey: hue 0, not NaN
      {{1, 1, 1}, {0, 0, 1}},              // white
  };
  for (const Case& c : cases) {
    // Outputs start at -1 so a conversion that leaves one unwritten fails the comparison instead
    // of passing by luck.
    float h = -1, s = -1, v = -1;
    RgbToHsv(c.rgb.r, c.rgb.g, c.rgb.b, h, s, v);
    ExpectTriple(h, s, v, c.hsv.h, c.hsv.s, c.hsv.v, 1e-4f, 1e-6f, Describe(c.rgb.r, c.rgb.g, c.rgb.b));
  }
}

TEST(ColourSpace, HsvToRgbKnownColoursAndEdges) {
  struct Case {
    Hsv hsv;
    Rgb rgb;
  };
  // Worked row: 330, 0.5, 1 gives max 1 and min 0.5; 330 is halfway through the 300-360 sector, so
  // red is 1, green 0.5 and blue halfway from 1 to 0.5, i.e. 0.75.
  const std::vector<Case> cases = {
      {{120, 1, 1}, {0, 1, 0}},
      {{360, 1, 1}, {1, 0, 0}},
      {{0, 1, 1}, {1, 0, 0}},
      {{240, 1, 0.5f}, {0, 0, 0.5f}},
      {{30, 1, 1}, {1, 0.5f, 0}},
      {{330, 0.5f, 1}, {1, 0.5f, 0.75f}},
      {{45, 0, 0.6f}, {0.6f, 0.6f, 0.6f}},  // no saturation: grey of that value
      {{300, 0, 1}, {1, 1, 1}},
      {{0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    float r = -1, g = -1, b = -1;
    HsvToRgb(c.hsv.h, c.hsv.s, c.hsv.v, r, g, b);
    ExpectTriple(r, g, b, c.rgb.r, c.rgb.g, c.rgb.b, 1e-6f, 1e-6f, Describe(c.hsv.h, c.hsv.s, c.hsv.v));
  }
}

TEST(ColourSpace, HuesFarOutOfRangeStayFinite) {
  // The sector of such hues does not fit an int; it must not be converted to one.
  for (float h : {-1e30f, -3e9f, 3e9f, 1e30f}) {
    float r = -1, g = -1, b = -1;
    HsvToRgb(h, 0.5f, 0.8f, r, g, b);
    EXPECT_TRUE(std::isfinite(r) && std::isfinite(g) && std::isfinite(b)) << h;
  }
}

TEST(ColourSpace, RoundTripsOverTheCube) {
  // The steps include 0 and 1 and put greys on the cube's diagonal, so zero saturation and black
  // both take part in the round trip.
  const float steps[] = {0, 0.1f, 0.25f, 0.5f, 0.7f, 1};
  for (float r : steps)
    for (float g : steps)
      for (float b : steps) {
        float h, s, v, r2, g2, b2;
        RgbToHsv(r, g, b, h, s, v);
        ASSERT_TRUE(std::isfinite(h));
        EXPECT_GE(h, 0);
        EXPECT_LT(h, 360);
        HsvToRgb(h, s, v, r2, g2, b2);
        ExpectTriple(r2, g2, b2, r, g, b, 1e-5f, 1e-5f, Describe(r, g, b));
      }
}
