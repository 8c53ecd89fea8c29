#pragma once

#include <array>

// Weighted least-squares fit of the inverse radial distortion factor: the forward factor
// D(t) = (1 + k1 t + k2 t^2 + k3 t^3) / (1 + k4 t + k5 t^2 + k6 t^3) is sampled, and
// h(s) = (1 + a1 s + a2 s^2 + a3 s^3) / (1 + b1 s + b2 s^2 + b3 s^3) is fitted to 1 / D as a
// function of the ray-side squared radius s = t D(t)^2 by a Nelder-Mead simplex search.

/// Work area of one fit: samples of the forward factor.
struct InverseRadialSamples {
  static constexpr int kCapacity = 32;
  double y[kCapacity]{};  ///< forward factor D at each sample
  double s[kCapacity]{};  ///< squared radius on the ray side
  int count = 0;          ///< number of samples in use
};

/// Parameters p0..p5 of the fit: Q(s) = 1 + p0 s + p1 s^2 + p2 s^3 and
/// M(s) = 1 + (p0 + p3) s + (p1 + p4) s^2 + (p2 + p5) s^3, M / Q approximating D.
using InverseRadialParameters = std::array<double, 6>;

/// Samples the forward factor of the radial coefficients k1..k6 until the ray-side radius stops
/// growing, the factor turns negative or s exceeds 3.5 (at most 32 samples).
void SampleForwardRadial(const float (&radial)[6], InverseRadialSamples& samples);

/// Sum over the samples 0 .. count - 2 of s (M(s) / Q(s) - y)^2; 0 with fewer than two samples.
double InverseRadialCost(const InverseRadialParameters& p, const InverseRadialSamples& samples);
double InverseRadialCost(const InverseRadialSamples& samples, const InverseRadialParameters& p);

using InverseRadialCostFunction = double (*)(const InverseRadialParameters&, const InverseRadialSamples&);

/// Six-dimensional Nelder-Mead minimisation of `cost` from `start` (fixed coefficients, step,
/// tolerance and iteration limit); returns the first vertex of the final simplex.
InverseRadialParameters MinimizeNelderMead(InverseRadialCostFunction cost, const InverseRadialSamples& samples,
                                           const InverseRadialParameters& start);

/// Fits the inverse coefficients (a1, a2, a3, b1, b2, b3) of the radial coefficients k1..k6.
void FitInverseRadialCoefficients(const float (&radial)[6], float (&inverse)[6]);

/// Writes 0 to the six coefficients.
void ClearCoefficients(float (&coefficients)[6]);
