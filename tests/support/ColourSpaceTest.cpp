#include "support/ColourSpace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct Rgb {
  float r, g, b;
};
struct Hsv {
  float h, s, v;
};

}  // namespace

TEST(ColourSpace, RgbToHsvKnownColours) {
  struct Case {
    Rgb rgb;
    Hsv hsv;
  };
  const std::vector<Case> cases = {
      {{1, 0, 0}, {0, 1, 1}},        {{0, 1, 0}, {120, 1, 1}},     {{0, 0, 1}, {240, 1, 1}},
      {{1, 1, 0}, {60, 1, 1}},       {{1, 0, 1}, {300, 1, 1}},     {{1, 0, 0.5f}, {330, 1, 1}},
      {{0.5f, 0.25f, 0}, {30, 1, 0.5f}}, {{0.8f, 0.4f, 0.4f}, {0, 0.5f, 0.8f}},
      {{0, 0, 0}, {0, 0, 0}},        // black
      {{0.5f, 0.5f, 0.5f}, {0, 0, 0.5f}},  // grey: hue 0, not NaN
      {{1, 1, 1}, {0, 0, 1}},        // white
  };
  for (const Case& c : cases) {
    float h = -1, s = -1, v = -1;
    RgbToHsv(c.rgb.r, c.rgb.g, c.rgb.b, h, s, v);
    EXPECT_NEAR(h, c.hsv.h, 1e-4) << c.rgb.r << "," << c.rgb.g << "," << c.rgb.b;
    EXPECT_NEAR(s, c.hsv.s, 1e-6);
    EXPECT_NEAR(v, c.hsv.v, 1e-6);
  }
}

TEST(ColourSpace, HsvToRgbKnownColoursAndEdges) {
  struct Case {
    Hsv hsv;
    Rgb rgb;
  };
  const std::vector<Case> cases = {
      {{120, 1, 1}, {0, 1, 0}},          {{360, 1, 1}, {1, 0, 0}},       {{0, 1, 1}, {1, 0, 0}},
      {{240, 1, 0.5f}, {0, 0, 0.5f}},    {{30, 1, 1}, {1, 0.5f, 0}},     {{330, 0.5f, 1}, {1, 0.5f, 0.75f}},
      {{45, 0, 0.6f}, {0.6f, 0.6f, 0.6f}},  // no saturation: grey of that value
      {{300, 0, 1}, {1, 1, 1}},
      {{0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    float r = -1, g = -1, b = -1;
    HsvToRgb(c.hsv.h, c.hsv.s, c.hsv.v, r, g, b);
    EXPECT_NEAR(r, c.rgb.r, 1e-6) << c.hsv.h << "," << c.hsv.s << "," << c.hsv.v;
    EXPECT_NEAR(g, c.rgb.g, 1e-6);
    EXPECT_NEAR(b, c.rgb.b, 1e-6);
  }
}

TEST(ColourSpace, RoundTripsOverTheCube) {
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
        EXPECT_NEAR(r2, r, 1e-5) << r << "," << g << "," << b;
        EXPECT_NEAR(g2, g, 1e-5) << r << "," << g << "," << b;
        EXPECT_NEAR(b2, b, 1e-5) << r << "," << g << "," << b;
      }
}
