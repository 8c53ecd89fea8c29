// Stereo helpers: triangulation, points from rectified coordinates or slopes, projections.

#include <cmath>

#include "calibration/DeviceCalibration.h"

// Each pixel is rectified by its own camera, and d is the left minus the right rectified column.
// Depth is focalBaseline / d, and each other output is a mean coordinate times halfInverseFocal
// times depth. With f' 500 and baseline 0.1, d 10 gives depth 5, and lx + rx = 100 gives 0.5.
float DeviceCalibration::TriangulateRectified(float xL, float yL, float xR, float yR, float* x, float* y,
                                              float* z) const {
  float lx, ly, rx, ry;
  cameras[0].PixelToRectified(xL, yL, &lx, &ly);
  cameras[1].PixelToRectified(xR, yR, &rx, &ry);
  const float d = lx - rx;
  const float e = (ry - ly) * (ry - ly);
  // A point needs a positive disparity: none at all would put it at infinite depth, and a
  // NaN one would hand back a NaN point with a good error term.
  if (!(d > 0.0f)) {
    *x = 0.0f;
    *y = 0.0f;
    *z = 0.0f;
    // The failure error also grows with the squared disparity: d = -3 with e = 1 returns 1 + 400 +
    // 9 = 410.
    return (e + 400.0f) + (rx - lx) * (rx - lx);
  }
  const float depth = focalBaseline / d;
  *z = depth;
  *y = depth * ((ry + ly) * halfInverseFocal);
  *x = ((lx + rx) * halfInverseFocal) * depth;
  return e;
}

// Ray slopes have unit focal length, so depth is baseline / d; the vertical mismatch is weighted
// by 350 before it is squared.
float DeviceCalibration::TriangulateRays(float xL, float yL, float xR, float yR, Vec3f* out) const {
  float lx, ly, rx, ry;
  cameras[0].PixelToRay(xL, yL, &lx, &ly);
  cameras[1].PixelToRay(xR, yR, &rx, &ry);
  const float d = lx - rx;
  const float m = (ry - ly) * 350.0f;
  if (!(d > 0.0f)) {
    *out = Vec3f{};
    // For example d = -0.01 adds 100000 × 0.0001 = 10 to the 400 and m².
    return ((rx - lx) * ((rx - lx) * 100000.0f) + m * m) + 400.0f;
  }
  const float z = baseline / d;
  *out = Vec3f{(lx + rx) * 0.5f * z, (ly + ry) * 0.5f * z, z};
  return m * m;
}

// Device x is minus the mean rectified column times baseline / disparity, which mirrors
// ProjectToRectified, and depth is f' times that ratio; equal columns divide by zero.
void DeviceCalibration::PointFromRectified(float y, float xL, float xR, Vec3d* out) const {
  const float s = baseline / (xL - xR);
  const float sum = xL + xR;
  *out = Vec3d{static_cast<double>(sum) * -0.5 * static_cast<double>(s), cameras[0].params.rectifiedFocal * s, y * s};
}

// With D = xL - xR and q = baseline / D², each component is the quotient-rule derivative of
// PointFromRectified with respect to the row y itself.
void DeviceCalibration::PointAndRowDerivativeFromRectified(float y, float xL, float xR, float dxL, float dxR,
                                                           Vec3d* point, Vec3d* derivative) const {
  PointFromRectified(y, xL, xR, point);
  const float disparity = xL - xR;
  const float s = baseline / disparity;
  const float q = s / disparity;
  const float dd = dxL - dxR;
  *derivative = Vec3d{(xR * dxL - xL * dxR) * q, -cameras[0].params.rectifiedFocal * dd * q, (disparity - dd * y) * q};
}

void DeviceCalibration::PointFromSlopes(float v, float uL, float uR, Vec3d* out) const {
  const float s = baseline / (uL - uR);
  const float sum = uL + uR;
  *out = Vec3d{static_cast<double>(sum) * -0.5 * static_cast<double>(s), s, v * s};
}

// The same quotient-rule derivative as for rectified input with f' = 1; q is the derivative of
// baseline / (uL - uR).
void DeviceCalibration::RowDerivativeFromSlopes(float v, float uL, float uR, float duL, float duR, Vec3d* out) const {
  const float i = 1.0f / (uL - uR);
  const float s = i * baseline;
  const float q = (duR - duL) * s * i;
  const float inner = (uL + uR) * q + (duL + duR) * s;
  *out = Vec3d{-0.5 * static_cast<double>(inner), q, s + v * q};
}

float DeviceCalibration::AngleFromRectified(float y) const { return std::atan2(y, cameras[0].params.rectifiedFocal); }

// The offset from this camera's position is scaled by f' over the depth offset, and the x sign
// flip undoes the one in PointFromRectified; a point at the camera's depth divides by zero.
void CameraModel::ProjectToRectified(const Vec3d& p, float* outX, float* outY) const {
  const float dx = static_cast<float>(p.x - position.x);
  const float dy = static_cast<float>(p.y - position.y);
  const float dz = static_cast<float>(p.z - position.z);
  const float k = params.rectifiedFocal / dy;
  *outX = -(dx * k);
  *outY = dz * k;
}

void CameraModel::ProjectToSlopes(const Vec3d& p, float* outX, float* outY) const {
  const float dx = static_cast<float>(p.x - position.x);
  const float dy = static_cast<float>(p.y - position.y);
  const float dz = static_cast<float>(p.z - position.z);
  const float k = 1.0f / dy;
  *outX = -(dx * k);
  *outY = dz * k;
}

// The result is a unit vector; when p's image falls on the vanishing point, n is 0 and the outputs
// are not finite.
void CameraModel::LineDirectionInSlopes(const Vec3d& p, const Vec3d& d, float* outX, float* outY) const {
  // From the slope-space image of p to the vanishing point (-d.x / d.y, d.z / d.y) of d.
  const double dy = p.y - position.y;
  const double a = (p.x - position.x) / dy - d.x / d.y;
  const double b = d.z / d.y - (p.z - position.z) / dy;
  const double n = std::sqrt(a * a + b * b);
  *outX = static_cast<float>(a * (1.0 / n));
  *outY = static_cast<float>(b * (1.0 / n));
}

// Not normalised: the depth component is f', so position plus any non-zero multiple of it projects
// back to x, y.
void CameraModel::RectifiedToDirection(float x, float y, Vec3d* out) const {
  *out = Vec3d{-static_cast<double>(x), params.rectifiedFocal, y};
}

void CameraModel::SlopesToDirection(float u, float v, Vec3d* out) const {
  *out = Vec3d{-static_cast<double>(u), 1.0, v};
}

// For example 250 at f' 500 gives the slope 0.5.
float CameraModel::RectifiedToSlope(float value) const { return value / params.rectifiedFocal; }
