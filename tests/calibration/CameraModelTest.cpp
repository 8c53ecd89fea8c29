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
        CameraModel model = Rectified(focal(random), centre(random), centre(random), rotation(random),
                                      rotation(random), rotation(random));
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

// A record with a valid checksum can carry any bits; the root search must end, and the limit
// stays open.
TEST(RadiusLimit, NonFiniteCoefficientsLeaveTheRadiusUnlimited) {
    const std::array<float, 6> cases[] = {
        {kNaN, 0, 0.01f, 0, 0, 0.01f},
        {-0.5f, 0, 0.01f, 0, 0, kNaN},
        {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN},
        {-0.5f, kInf, 0.01f, 0, 0, 0.01f},
        {0, 0, -kInf, 0, 0, kInf},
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
