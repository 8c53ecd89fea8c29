#include "calibration/InverseRadialFit.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "calibration/CameraModel.h"

namespace {

// Vertex 0 of the regular unit simplex the search starts from.
constexpr double kU0[6] = {-0.763763, -0.440959, -0.311805, -0.241523, -0.197203, -0.166667};

double Forward(const float (&k)[6], double t) {
  return (1 + t * (k[0] + t * (k[1] + t * k[2]))) / (1 + t * (k[3] + t * (k[4] + t * k[5])));
}

double Inverse(const float (&a)[6], double s) {
  return (1 + s * (a[0] + s * (a[1] + s * a[2]))) / (1 + s * (a[3] + s * (a[4] + s * a[5])));
}

TEST(InverseRadialFit, ZeroDistortionNeedsNoFit) {
  for (float zero : {0.0f, -0.0f}) {
    CameraModel model;
    for (float& k : model.params.radial)
      k = zero;
    for (float& a : model.radialInverse)
      a = 7.0f;
    model.FitInverseRadial();
    for (float a : model.radialInverse)
      EXPECT_EQ(std::bit_cast<std::uint32_t>(a), 0u);
  }
}

TEST(InverseRadialFit, SamplingStopsAtTheFittedRange) {
  struct Case {
    const char* name;
    float k[6];
    int count;
  };
  const Case cases[] = {
      // Sample 23 has t = 2.56 and s = 4.04, above 3.5.
      {"s leaves the range", {0.1f, 0, 0, 0, 0, 0}, 23},
      // g(r) = r (1 - 0.2 r^2) turns back at t = 1.67: s decreases from sample 20 (t = 1.87) on.
      {"the forward map folds back", {-0.2f, 0, 0, 0, 0, 0}, 20},
      // 1 - 30 t is negative from the second sample on.
      {"the factor turns negative", {-30.0f, 0, 0, 0, 0, 0}, 1},
      {"negative from the start", {-100.0f, 0, 0, 0, 0, 0}, 0},
      {"all 32 samples", {-0.05f, 0, 0, 0, 0, 0}, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InverseRadialSamples samples;
    SampleForwardRadial(c.k, samples);
    EXPECT_EQ(samples.count, c.count);
    EXPECT_NEAR(samples.s[0], 0.0203 * Forward(c.k, 0.0203) * Forward(c.k, 0.0203), 1e-4);
    for (int i = 1; i < samples.count; ++i) {
      const double g = 0.02 * i - 0.99;
      const double t = 1 / (g * g) - 1;
      EXPECT_DOUBLE_EQ(samples.y[i], Forward(c.k, t));
      EXPECT_GE(samples.s[i], samples.s[i - 1]);
      EXPECT_LE(samples.s[i], 3.5);
    }
    const int n = samples.count;
    if (n > 0 && n < InverseRadialSamples::kCapacity) {
      // The rejected sample is written but not in use.
      const bool folds = samples.s[n] < samples.s[n - 1];
      EXPECT_TRUE(folds || samples.y[n] < 0 || samples.s[n] > 3.5);
    }
  }
}

// The fitted inverse undoes the forward factor over the samples the cost sums (the last sample
// in use is not part of the cost and is checked more loosely).
TEST(InverseRadialFit, ReproducesTheForwardModelOverTheFittedRange) {
  struct Case {
    const char* name;
    float k[6];
    double tolerance;
  };
  const Case cases[] = {
      {"single numerator term", {0.1f, 0, 0, 0, 0, 0}, 2e-5},
      {"mild barrel", {-0.05f, 0, 0, 0, 0, 0}, 2e-5},
      {"rational", {0.02f, -0.003f, 0, 0.01f, 0, 0}, 2e-7},
      {"wide angle", {0.12f, 0.004f, 0.0001f, 0.45f, 0.06f, 0.002f}, 2e-4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraModel model;
    std::copy(std::begin(c.k), std::end(c.k), model.params.radial);
    model.FitInverseRadial();
    InverseRadialSamples samples;
    SampleForwardRadial(c.k, samples);
    ASSERT_GE(samples.count, 2);
    for (int i = 0; i < samples.count; ++i) {
      const double error = std::fabs(Inverse(model.radialInverse, samples.s[i]) * samples.y[i] - 1);
      EXPECT_LE(error, i + 1 < samples.count ? c.tolerance : 0.02) << "sample " << i;
    }
  }
}

// With fewer than two samples the cost is 0 everywhere, so the search stops at its first
// ordering; ties keep their order, so the result is vertex 0 = start + 1.5 u0.
TEST(InverseRadialFit, FlatCostReturnsTheFirstVertex) {
  for (float k1 : {-30.0f, -100.0f}) {
    CameraModel model;
    model.params.radial[0] = k1;
    model.params.radial[3] = 0.5f;
    model.FitInverseRadial();
    // Start point (k4, k5, k6, k1 - k4, k2 - k5, k3 - k6).
    const double start[6] = {0.5, 0, 0, k1 - 0.5f, 0, 0};
    double p[6];
    for (int i = 0; i < 6; ++i)
      p[i] = start[i] + 1.5 * kU0[i];
    const double expected[6] = {p[0], p[1], p[2], p[0] + p[3], p[1] + p[4], p[2] + p[5]};
    for (int i = 0; i < 6; ++i)
      EXPECT_NEAR(model.radialInverse[i], expected[i], 1e-5) << "coefficient " << i;
  }
}

TEST(InverseRadialFit, CostSkipsTheLastSample) {
  InverseRadialSamples samples;
  samples.count = 3;
  const double s[3] = {0.5, 1.0, 2.0};
  const double y[3] = {2.0, 3.0, 100.0};
  for (int i = 0; i < 3; ++i) {
    samples.s[i] = s[i];
    samples.y[i] = y[i];
  }
  // With p = 0, M / Q = 1: the cost is 0.5 (1 - 2)^2 + 1.0 (1 - 3)^2; sample 2 is not summed.
  const InverseRadialParameters zero{};
  EXPECT_DOUBLE_EQ(InverseRadialCost(zero, samples), 4.5);
  EXPECT_DOUBLE_EQ(InverseRadialCost(samples, zero), 4.5);
  samples.count = 1;
  EXPECT_EQ(InverseRadialCost(zero, samples), 0.0);
}

TEST(InverseRadialFit, SimplexFindsTheMinimumOfABowl) {
  const InverseRadialParameters centre{0.3, -1.2, 2.0, 0.7, -0.4, 1.1};
  static InverseRadialParameters target;
  target = centre;
  const auto bowl = [](const InverseRadialParameters& p, const InverseRadialSamples&) {
    double sum = 0;
    for (int i = 0; i < 6; ++i)
      sum += (i + 1) * (p[i] - target[i]) * (p[i] - target[i]);
    return sum;
  };
  const InverseRadialSamples unused;
  const InverseRadialParameters found = MinimizeNelderMead(bowl, unused, InverseRadialParameters{});
  for (int i = 0; i < 6; ++i)
    EXPECT_NEAR(found[i], centre[i], 1e-6) << "parameter " << i;
}

// The coefficients go into every distortion map an application receives; they are pinned to
// the bit so that a change of constants, evaluation order or floating-point contraction shows.
TEST(InverseRadialFit, ResultIsReproducibleToTheBit) {
  CameraModel model;
  model.params.radial[0] = 0.1f;
  model.FitInverseRadial();
  const float expected[6] = {13.0465488f, 5.02184296f, 0.198981047f, 13.1468258f, 6.3042984f, 0.453092158f};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(model.radialInverse[i], expected[i]) << "coefficient " << i;
}

}  // namespace
