/*
 * Fits six inverse radial coefficients to forward coefficients k1..k6. SampleForwardRadial fills a
 * samples struct with the forward factor and the ray-side squared radius. MinimizeNelderMead then
 * hands that struct unchanged to InverseRadialCost for every vertex it evaluates.
 * FitInverseRadialCoefficients seeds the search from k1..k6, runs it and turns the resulting Q and
 * M coefficients into the numerator and denominator of Q / M. An all-zero input skips sampling and
 * search.
 */
#include "calibration/InverseRadialFit.h"

#include <cmath>

namespace {

// Six parameters, so the simplex has seven vertices.
constexpr int kDimension = 6;
constexpr int kVertices = kDimension + 1;

// Dimension-adapted coefficients 1 + 2/n, 3/4 - 1/(2n), 1 - 1/n for n = 6, and the reflection.
constexpr double kReflection = 1.0;
constexpr double kExpansion = 1.3333333333333333;
constexpr double kContraction = 0.6666666666666666;
constexpr double kShrink = 0.8333333333333334;
constexpr double kInitialStep = 1.5;
constexpr double kTolerance = 1e-17;
// InverseRadialCost sums terms s r² with s ≥ 0, so this bound never stops the search for it; the
// spread or the iteration limit does.
constexpr double kTargetCost = -1.7976931348623157e308;
constexpr int kIterationLimit = 2000;

using Point = InverseRadialParameters;

// Regular simplex centred at the origin with circumradius 1.
std::array<Point, kVertices> UnitSimplex() {
  // Built one dimension at a time: step k shrinks earlier coordinates by sqrt(1 - 1/k²), writes
  // -1/k into coordinate k-1 of vertices 0..k-1 and 1 into that of vertex k. For k = 2, (-1) and
  // (1) become (-0.866, -0.5), (0.866, -0.5) and (0, 1), all at distance 1.
  std::array<Point, kVertices> u{};
  for (int k = 1; k <= kDimension; ++k) {
    const double scale = std::sqrt(1.0 - 1.0 / (static_cast<double>(k) * k));
    for (int j = 0; j < k; ++j) {
      for (int c = 0; c <= k - 2; ++c)
        u[j][c] *= scale;
      u[j][k - 1] = -1.0 / k;
    }
    u[k][k - 1] = 1.0;
  }
  return u;
}

// The Horner evaluation of 1 + s (c0 + s (c1 + s c2)).
double Cubic(double s, double c0, double c1, double c2) { return 1.0 + s * (c0 + s * (c1 + s * c2)); }

}  // namespace

void SampleForwardRadial(const float (&radial)[6], InverseRadialSamples& samples) {
  samples = InverseRadialSamples{};
  const double k1 = radial[0], k2 = radial[1], k3 = radial[2];
  const double k4 = radial[3], k5 = radial[4], k6 = radial[5];
  double previous = 0.0;
  for (int i = 0; i < InverseRadialSamples::kCapacity; ++i) {
    // g runs from -0.99 to -0.37, so t = 1/g² - 1 rises from about 0.0203 to about 6.3. With all k
    // zero, y is 1 and s is t, which first exceeds 3.5 at g = -0.47, leaving 26 samples. The
    // rejected sample is still written, just past count.
    const double g = 0.02 * i - 0.99;
    const double t = 1.0 / (g * g) - 1.0;
    const double y = Cubic(t, k1, k2, k3) / Cubic(t, k4, k5, k6);
    const double s = t * y * y;
    samples.y[i] = y;
    samples.s[i] = s;
    // Stop where the ray-side radius folds back, the factor turns negative or the radius
    // leaves the range the fit serves.
    if (s < previous || y < 0.0 || s > 3.5)
      break;
    samples.count = i + 1;
    previous = s;
  }
}

double InverseRadialCost(const InverseRadialParameters& p, const InverseRadialSamples& samples) {
  if (samples.count < 2)
    return 0.0;
  double sum = 0.0;
  // The last sample in use does not enter the sum.
  for (int i = 0; i < samples.count - 1; ++i) {
    const double s = samples.s[i];
    // Q and M are evaluated at the ray-side radius s, and the residual compares M / Q with the
    // forward factor taken at the matching t.
    const double q = Cubic(s, p[0], p[1], p[2]);
    const double m = Cubic(s, p[0] + p[3], p[1] + p[4], p[2] + p[5]);
    const double r = m / q - samples.y[i];
    sum += s * (r * r);
  }
  return sum;
}

double InverseRadialCost(const InverseRadialSamples& samples, const InverseRadialParameters& p) {
  return InverseRadialCost(p, samples);
}

InverseRadialParameters MinimizeNelderMead(InverseRadialCostFunction cost, const InverseRadialSamples& samples,
                                           const InverseRadialParameters& start) {
  const std::array<Point, kVertices> unit = UnitSimplex();
  std::array<Point, kVertices> x{};
  std::array<double, kVertices> f{};
  for (int j = 0; j < kVertices; ++j) {
    for (int c = 0; c < kDimension; ++c)
      x[j][c] = start[c] + kInitialStep * unit[j][c];
    f[j] = cost(x[j], samples);
  }

  // The sort leaves the highest cost in the last slot, so that vertex is the one replaced.
  auto replaceWorst = [&](const Point& p, double value) {
    x[kVertices - 1] = p;
    f[kVertices - 1] = value;
  };
  // Keeps the best vertex and pulls the other six toward it by the factor 0.8333, then
  // re-evaluates each of them.
  auto shrink = [&] {
    for (int j = 1; j < kVertices; ++j) {
      for (int c = 0; c < kDimension; ++c)
        x[j][c] = x[0][c] + kShrink * (x[j][c] - x[0][c]);
      f[j] = cost(x[j], samples);
    }
  };
  // Returns c + factor (to - c): 1.333 lies past the reflected point, 0.667 between centroid and
  // reflected, and -0.667 between centroid and worst, because reflected - centroid equals centroid
  // - worst.
  auto along = [](const Point& c, double factor, const Point& to) {
    Point r;
    for (int i = 0; i < kDimension; ++i)
      r[i] = c[i] + factor * (to[i] - c[i]);
    return r;
  };

  for (int iteration = 0; iteration < kIterationLimit; ++iteration) {
    // Insertion sort by cost; only a strictly lower cost moves ahead, so ties keep their order.
    for (int j = 1; j < kVertices; ++j) {
      const Point p = x[j];
      const double value = f[j];
      int i = j;
      while (i > 0 && value < f[i - 1]) {
        x[i] = x[i - 1];
        f[i] = f[i - 1];
        --i;
      }
      x[i] = p;
      f[i] = value;
    }
    const double best = f[0];
    const double worst = f[kVertices - 1];
    if (worst - best <= kTolerance || best < kTargetCost)
      break;

    // Mean of the six best vertices; the worst is left out.
    Point centroid{};
    for (int j = 0; j < kVertices - 1; ++j)
      for (int c = 0; c < kDimension; ++c)
        centroid[c] += x[j][c];
    for (int c = 0; c < kDimension; ++c)
      centroid[c] /= kDimension;

    Point reflected;
    for (int c = 0; c < kDimension; ++c)
      reflected[c] = centroid[c] + kReflection * (centroid[c] - x[kVertices - 1][c]);
    const double fr = cost(reflected, samples);

    // Better than the best: try an expansion; better than the second worst: accept; otherwise
    // contract outside or inside, and shrink when the contraction fails.
    if (fr < best) {
      const Point expanded = along(centroid, kExpansion, reflected);
      const double fe = cost(expanded, samples);
      if (fe < fr)
        replaceWorst(expanded, fe);
      else
        replaceWorst(reflected, fr);
    } else if (fr < f[kVertices - 2]) {
      replaceWorst(reflected, fr);
    } else if (fr < worst) {
      const Point contracted = along(centroid, kContraction, reflected);
      const double fc = cost(contracted, samples);
      if (fc < fr)
        replaceWorst(contracted, fc);
      else
        shrink();
    } else {
      const Point contracted = along(centroid, -kContraction, reflected);
      const double fc = cost(contracted, samples);
      if (fc < worst)
        replaceWorst(contracted, fc);
      else
        shrink();
    }
  }
  return x[0];
}

void FitInverseRadialCoefficients(const float (&radial)[6], float (&inverse)[6]) {
  bool allZero = true;
  for (float k : radial)
    allZero = allZero && k == 0.0f;
  if (allZero) {
    ClearCoefficients(inverse);  // h = 1 everywhere
    return;
  }
  InverseRadialSamples samples;
  SampleForwardRadial(radial, samples);
  // At the start M / Q is the forward factor evaluated at s instead of t.
  const InverseRadialParameters start = {
      radial[3], radial[4], radial[5], radial[0] - radial[3], radial[1] - radial[4], radial[2] - radial[5]};
  const InverseRadialParameters p = MinimizeNelderMead(InverseRadialCost, samples, start);
  // Q's p0..p2 become the numerator a1..a3 and M's p[i] + p[i+3] the denominator b1..b3, so h = Q
  // / M approximates 1 / D.
  for (int i = 0; i < 3; ++i) {
    inverse[i] = static_cast<float>(p[i]);
    inverse[i + 3] = static_cast<float>(p[i] + p[i + 3]);
  }
}

void ClearCoefficients(float (&coefficients)[6]) {
  for (float& c : coefficients)
    c = 0.0f;
}
