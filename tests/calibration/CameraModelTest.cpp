#include "calibration/CameraModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

CameraModel Rectified(float rectifiedFocal, float cx, float cy, float r0, float r1, float r2) {
  CameraModel model;
  model.params.focal = 100.0f;
  model.params.rectifiedFocal = rectifiedFocal;
  model.params.rectifiedCenter[0] = cx;
  model.params.rectifiedCenter[1] = cy;
  model.params.rotation[0] = r0;
  model.params.rotation[1] = r1;
  model.params.rotation[2] = r2;
  return model;
}

void ExpectMatrix(const float (&actual)[9], const std::array<float, 9>& expected, const char* name) {
  for (int i = 0; i < 9; ++i)
    EXPECT_NEAR(actual[i], expected[i], 1e-7) << name << " [" << i / 3 << "][" << i % 3 << "]";
}

TEST(Rectification, WorkedHomographies) {
  {
    CameraModel model = Rectified(100, 0, 0, 0, 0, 0);
    model.UpdateRectification(0.0);
    ExpectMatrix(model.rectifiedFromPixel, {100, 0, 0, 0, 100, 0, 0, 0, 1}, "H2");
    ExpectMatrix(model.rayFromPixel, {1, 0, 0, 0, 1, 0, 0, 0, 1}, "H1");
    ExpectMatrix(model.pixelFromRectified, {0.01f, 0, 0, 0, 0.01f, 0, 0, 0, 1}, "H4");
    ExpectMatrix(model.pixelFromRay, {1, 0, 0, 0, 1, 0, 0, 0, 1}, "H3");
    EXPECT_EQ(model.inverseFocal, 0.01f);
  }
  {
    CameraModel model = Rectified(100, 0, 0, 0, 0, 0);
    model.UpdateRectification(5.0);
    EXPECT_FLOAT_EQ(model.rectifiedFromPixel[2], 5.0f);
    EXPECT_FLOAT_EQ(model.rayFromPixel[2], 0.05f);
    EXPECT_FLOAT_EQ(model.pixelFromRectified[2], -0.05f);
  }
  {
    // Cayley vector (-1, 0, 0): a quarter turn. The rotation's rows are the nine stored
    // values in storage order, and the homography uses it transposed.
    CameraModel model = Rectified(1, 0, 0, 0, 0, 2);
    model.UpdateRectification(0.0);
    ExpectMatrix(model.rectifiedFromPixel, {1, 0, 0, 0, 0, 1, 0, -1, 0}, "H2");
    ExpectMatrix(model.rayFromPixel, {1, 0, 0, 0, 0, 1, 0, -1, 0}, "H1");
    ExpectMatrix(model.pixelFromRectified, {1, 0, 0, 0, 0, -1, 0, 1, 0}, "H4");
  }
  {
    // Without rotation H1 = [[1, 0, (cx' + shift) / f'], [0, 1, cy' / f'], [0, 0, 1]].
    CameraModel model = Rectified(50, 3, -4, 0, 0, 0);
    model.UpdateRectification(2.0);
    ExpectMatrix(model.rayFromPixel, {1, 0, 0.1f, 0, 1, -0.08f, 0, 0, 1}, "H1");
    ExpectMatrix(model.rectifiedFromPixel, {50, 0, 5, 0, 50, -4, 0, 0, 1}, "H2");
  }
}

TEST(Rectification, ZeroFocalGivesInfinityWithoutThrowing) {
  CameraModel model = Rectified(100, 0, 0, 0, 0, 0);
  model.params.focal = 0.0f;
  model.UpdateRectification(0.0);
  EXPECT_EQ(model.inverseFocal, kInf);
}

TEST(Rectification, TouchesOnlyTheHomographiesAndInverseFocal) {
  CameraModel model = Rectified(120, 1, 2, 0.1f, 0.2f, 0.3f);
  for (int i = 0; i < 6; ++i)
    model.radialInverse[i] = 0.5f + i;
  model.position = Vec3d{1, 2, 3};
  model.maxRadiusSquared = 4.5f;
  model.UpdateRectification(1.5);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(model.radialInverse[i], 0.5f + i);
  EXPECT_EQ(model.position.x, 1);
  EXPECT_EQ(model.position.y, 2);
  EXPECT_EQ(model.position.z, 3);
  EXPECT_EQ(model.maxRadiusSquared, 4.5f);
}

void ExpectProductIsIdentity(const float (&a)[9], const float (&b)[9], const char* name) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double sum = 0;
      double magnitude = 0;
      for (int k = 0; k < 3; ++k) {
        sum += static_cast<double>(a[3 * i + k]) * b[3 * k + j];
        magnitude += std::fabs(static_cast<double>(a[3 * i + k]) * b[3 * k + j]);
      }
      EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-6 * std::max(1.0, magnitude)) << name << " [" << i << "][" << j << "]";
    }
  }
}

TEST(Rectification, InversesUndoTheHomographies) {
  std::mt19937 random(20261214);
  std::uniform_real_distribution<float> focal(50, 400), centre(-40, 40), rotation(-0.6f, 0.6f), shift(-20, 20);
  for (int trial = 0; trial < 200; ++trial) {
    CameraModel model =
        Rectified(focal(random), centre(random), centre(random), rotation(random), rotation(random), rotation(random));
    model.UpdateRectification(shift(random));
    SCOPED_TRACE(trial);
    ExpectProductIsIdentity(model.rayFromPixel, model.pixelFromRay, "H1 H3");
    ExpectProductIsIdentity(model.rectifiedFromPixel, model.pixelFromRectified, "H2 H4");
  }
}

float RadiusLimit(std::array<float, 6> k) {
  CameraModel model;
  std::copy(k.begin(), k.end(), model.params.radial);
  model.maxRadiusSquared = -1.0f;
  model.UpdateRadiusLimit();
  return model.maxRadiusSquared;
}

TEST(RadiusLimit, SmallestTurnOrPole) {
  struct Case {
    const char* name;
    std::array<float, 6> k;
    float expected;  // 0.99 r^2 of the smallest turning point or pole
  };
  const Case cases[] = {
      {"no distortion", {0, 0, 0, 0, 0, 0}, kInf},
      {"turn of the numerator map", {-0.5f, 0, 0.01f, 0, 0, 0.01f}, 0.66605f},
      {"pole before the turn", {0, 0, 0.001f, -0.2f, 0, 0.001f}, 6.1185f},
      {"neither turns nor has a pole", {0.1f, 0, 0.01f, 0, 0, 0.01f}, kInf},
      // k3 = k6 = 0: the top coefficients vanish; the map still turns at r = 1.29099.
      {"turn with k3 = k6 = 0", {-0.2f, 0, 0, 0, 0, 0}, 0.99f * (1 / 0.6f)},
      // k6 = 0: the pole of 1 - 0.2 r^2 at r^2 = 5 still limits it.
      {"pole with k6 = 0", {0, 0, 0, -0.2f, 0, 0}, 0.99f * 5},
      {"monotonic with k3 = 0", {0.1f, 0.01f, 0, 0.05f, 0, 0}, kInf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const float limit = RadiusLimit(c.k);
    if (std::isinf(c.expected))
      EXPECT_EQ(limit, kInf);
    else
      EXPECT_NEAR(limit, c.expected, 2e-4 * c.expected);
  }
}

// The limit is 0.99 r^2 of the first radius where the radial map r N(r^2) / E(r^2) turns back or
// E(r^2) vanishes, found here by scanning the signs of its derivative's numerator and of E.
// Lenses with all six coefficients in use, for which the root search must find the smallest of
// the turning-point polynomial's roots among many complex ones.
TEST(RadiusLimit, IsTheFirstTurnOrPoleOfFullLenses) {
  const std::array<float, 6> lenses[] = {
      {-0.546920657f, 0.199134588f, -0.0103040691f, -0.23956275f, 0.00884487666f, 0.00147038698f},
      {-0.47115469f, 0.182853803f, -0.000939384685f, 0.0866210461f, -0.0762605593f, 0.0177428219f},
      {-0.401488483f, 0.0824269578f, 0.00681959372f, 0.117754698f, -0.0890075713f, 0.0161999706f},
      {-0.40700233f, 0.140806079f, 0.00155749323f, -0.0333832502f, 0.0110314609f, 0.0171198286f},
      {-0.11883682f, 0.0763883144f, -0.0120012378f, 0.59567976f, -0.108074024f, 0.000390393718f},
      {-0.631746531f, 0.185150579f, -0.00481531629f, -0.200427234f, -0.0267100688f, 0.0133192847f},
      {-0.065f, 0.0011f, -0.00002f, -0.398f, 0.0012f, -0.00003f},
  };
  for (const auto& k : lenses) {
    SCOPED_TRACE(testing::Message() << k[0] << ", " << k[1] << ", " << k[2] << ", " << k[3] << ", " << k[4] << ", "
                                    << k[5]);
    const auto turn = [&](double r) {
      const double r2 = r * r;
      const double a = r * (1 + r2 * (k[0] + r2 * (k[1] + r2 * k[2])));
      const double da = 1 + r2 * (3 * k[0] + r2 * (5 * k[1] + r2 * 7 * k[2]));
      const double e = 1 + r2 * (k[3] + r2 * (k[4] + r2 * k[5]));
      const double de = r * (2 * k[3] + r2 * (4 * k[4] + r2 * 6 * k[5]));
      return da * e - a * de;
    };
    const auto pole = [&](double r) {
      const double r2 = r * r;
      return 1 + r2 * (k[3] + r2 * (k[4] + r2 * k[5]));
    };
    double first = -1;
    for (double r = 1e-4; r < 10 && first < 0; r += 1e-4) {
      if (turn(r) <= 0 || pole(r) <= 0)
        first = r;
    }
    ASSERT_GT(first, 0) << "the lens has no turn or pole below r = 10";
    EXPECT_NEAR(RadiusLimit(k), 0.99 * first * first, 2e-3 * first * first);
  }
}

// A record with a valid checksum can carry any bits; the root search must end, and the limit
// stays open.
TEST(RadiusLimit, NonFiniteCoefficientsLeaveTheRadiusUnlimited) {
  const std::array<float, 6> cases[] = {
      {kNaN, 0, 0.01f, 0, 0, 0.01f},     {-0.5f, 0, 0.01f, 0, 0, kNaN}, {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN},
      {-0.5f, kInf, 0.01f, 0, 0, 0.01f}, {0, 0, -kInf, 0, 0, kInf},
  };
  for (const auto& k : cases)
    EXPECT_EQ(RadiusLimit(k), kInf);
}

// The clamped radial part of the forward mapping: r D(min(r^2, limit)).
double ClampedRadialMap(const std::array<float, 6>& k, float limit, double r) {
  const double t = std::min(r * r, static_cast<double>(limit));
  return r * (1 + t * (k[0] + t * (k[1] + t * k[2]))) / (1 + t * (k[3] + t * (k[4] + t * k[5])));
}

// Why vanishing top coefficients are dropped before the root search: handed over with its
// nominal degree the turning-point polynomial of a lens with k3 = 0 is refused, the limit stays
// infinite, and sensor points beyond the turn fold back onto rays inside the image.
TEST(RadiusLimit, PointsBeyondTheTurnDoNotFoldBack) {
  const std::array<float, 6> k = {-0.2f, 0, 0, 0, 0, 0};
  // Unlimited, r = 2 lands on the ray of r = 0.41: the fold.
  EXPECT_LT(ClampedRadialMap(k, kInf, 2.0), ClampedRadialMap(k, kInf, 1.0));
  const float limit = RadiusLimit(k);
  double previous = 0;
  for (double r = 0; r <= 4.0; r += 0.01) {
    const double g = ClampedRadialMap(k, limit, r);
    EXPECT_GE(g, previous - 1e-12) << "r = " << r;
    previous = g;
  }
}

}  // namespace
