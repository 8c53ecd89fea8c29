#include "calibration/CameraModel.h"

#include <cmath>
#include <limits>

#include "calibration/InverseRadialFit.h"
#include "calibration/PolynomialRoots.h"

namespace {

using Matrix3 = double[3][3];

// Inverse by the adjugate: the transposed cofactors over the determinant, which is expanded
// along the first column.
void InvertByAdjugate(const Matrix3& a, Matrix3& out) {
  double c[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const int r0 = i == 0 ? 1 : 0, r1 = i == 2 ? 1 : 2;
      const int c0 = j == 0 ? 1 : 0, c1 = j == 2 ? 1 : 2;
      const double minor = a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0];
      c[i][j] = (i + j) % 2 == 0 ? minor : -minor;
    }
  }
  const double determinant = a[0][0] * c[0][0] + a[1][0] * c[1][0] + a[2][0] * c[2][0];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      out[i][j] = c[j][i] / determinant;
}

void StoreRowMajor(const Matrix3& m, float (&out)[9]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      out[3 * i + j] = static_cast<float>(m[i][j]);
}

// Offers the non-negative real roots of the polynomial (coefficients from the highest power
// down) as candidates for the smallest radius `m`. Leading zero coefficients are dropped first:
// a model whose top coefficient vanishes still turns back or has a pole at the roots of the
// remaining terms, and handing it over with its nominal degree would make the root finder
// refuse it and leave such a lens unlimited.
void OfferSmallestRoot(const double* coefficients, int degree, float& m) {
  while (degree > 0 && coefficients[0] == 0.0) {
    ++coefficients;
    --degree;
  }
  if (degree < 1)
    return;
  double re[kMaxPolynomialDegree];
  double im[kMaxPolynomialDegree];
  const int found = FindPolynomialRoots(coefficients, degree, re, im);
  for (int i = 0; i < found; ++i) {
    if (im[i] == 0.0 && !(re[i] < 0.0)) {
      const float root = static_cast<float>(re[i]);
      if (root < m)
        m = root;
    }
  }
}

}  // namespace

void CameraModel::UpdateRectification(double shift) {
  const double fr = params.rectifiedFocal;
  const double cx = params.rectifiedCenter[0];
  const double cy = params.rectifiedCenter[1];
  const double r0 = params.rotation[0];
  const double r1 = params.rotation[1];
  const double r2 = params.rotation[2];

  Mat3d stored;
  RotationFromCayley(Vec3d{-r2 / 2, r1 / 2, -r0 / 2}, stored);
  // The nine stored values are the rows of the camera's rotation, in storage order.
  double r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r[i][j] = stored[3 * i + j];

  const double k[3][3] = {{fr, 0.0, cx + shift}, {0.0, fr, cy}, {0.0, 0.0, 1.0}};
  double h2[3][3];  // K R^T
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      h2[i][j] = k[i][0] * r[j][0] + k[i][1] * r[j][1] + k[i][2] * r[j][2];
  double h1[3][3];
  for (int j = 0; j < 3; ++j) {
    h1[0][j] = h2[0][j] / fr;
    h1[1][j] = h2[1][j] / fr;
    h1[2][j] = h2[2][j];
  }
  double h3[3][3];
  double h4[3][3];
  InvertByAdjugate(h1, h3);
  InvertByAdjugate(h2, h4);

  StoreRowMajor(h1, rayFromPixel);
  StoreRowMajor(h2, rectifiedFromPixel);
  StoreRowMajor(h3, pixelFromRay);
  StoreRowMajor(h4, pixelFromRectified);
  inverseFocal = 1.0f / params.focal;
}

void CameraModel::FitInverseRadial() { FitInverseRadialCoefficients(params.radial, radialInverse); }

void CameraModel::UpdateRadiusLimit() {
  const double k1 = params.radial[0], k2 = params.radial[1], k3 = params.radial[2];
  const double k4 = params.radial[3], k5 = params.radial[4], k6 = params.radial[5];
  float m = std::numeric_limits<float>::max();

  // Coefficients from r^0 upwards. A(r) = r N(r^2) and its derivative, E(r^2) and its
  // derivative with respect to r; P = A' E - A E' vanishes where the radial map turns back.
  const double a[8] = {0, 1, 0, k1, 0, k2, 0, k3};
  const double da[7] = {1, 0, 3 * k1, 0, 5 * k2, 0, 7 * k3};
  const double e[7] = {1, 0, k4, 0, k5, 0, k6};
  const double de[6] = {0, 2 * k4, 0, 4 * k5, 0, 6 * k6};

  bool finite = true;
  for (float k : params.radial)
    finite = finite && std::isfinite(k);
  // A NaN or infinite coefficient (a record may carry one under a valid checksum) leaves the
  // radius unlimited.
  if (finite) {
    double p[13] = {};
    for (int i = 0; i < 7; ++i)
      for (int j = 0; j < 7; ++j)
        p[i + j] += da[i] * e[j];
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 6; ++j)
        p[i + j] -= a[i] * de[j];

    double highestFirst[13];
    for (int i = 0; i <= 12; ++i)
      highestFirst[i] = p[12 - i];
    OfferSmallestRoot(highestFirst, 12, m);

    const double pole[7] = {k6, 0, k5, 0, k4, 0, 1};
    OfferSmallestRoot(pole, 6, m);
  }
  maxRadiusSquared = (m * m) * 0.99f;
}
