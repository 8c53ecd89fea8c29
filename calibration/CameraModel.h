#pragma once

#include <iosfwd>

#include "calibration/GridMapping.h"
#include "support/Geometry.h"

/// Three floats; the point type of the ray triangulation.
struct Vec3f {
  float x = 0;
  float y = 0;
  float z = 0;
};

/// The 17 calibrated parameters of one camera, in the order of a camera block of the calibration
/// record.
struct CameraParameters {
  float focal = 0;                ///< f: focal length of the sensor image, in sensor pixels
  float offset[2] = {};           ///< ox, oy: principal point of the sensor image
  float tangential[2] = {};       ///< p1, p2: tangential distortion
  float radial[6] = {};           ///< k1..k3 numerator, k4..k6 denominator of the radial factor
  float rectifiedFocal = 0;       ///< f': focal length of the rectified view
  float rectifiedCenter[2] = {};  ///< cx', cy': centre of the rectified view
  float rotation[3] = {};         ///< r0, r1, r2: rotation against the rectified frame
};
static_assert(sizeof(CameraParameters) == 17 * sizeof(float), "a camera block is 17 packed floats");

/// The lens model of one camera: its parameters and the values derived from them.
///
/// Coordinate spaces: sensor pixels; normalised sensor coordinates ((x - ox) / f, (y - oy) / f);
/// undistorted normalised coordinates (after the radial and tangential model); rectified pixels
/// (the rectifying homography applied to an undistorted point); ray slopes (rectified pixels
/// divided by f'). All 3x3 matrices here are row-major.
struct CameraModel {
  CameraParameters params;
  float radialInverse[6] = {};       ///< a1, a2, a3, b1, b2, b3 of the fitted inverse radial factor
  float rayFromPixel[9] = {};        ///< H1: undistorted normalised point to ray slopes
  float rectifiedFromPixel[9] = {};  ///< H2: undistorted normalised point to rectified pixels
  float pixelFromRay[9] = {};        ///< H3 = H1^-1
  float pixelFromRectified[9] = {};  ///< H4 = H2^-1
  float inverseFocal = 0;            ///< 1 / f
  Vec3d position;                    ///< camera centre in the device frame
  float maxRadiusSquared = 0;        ///< clamp of the squared normalised radius; may be +infinity

  /// Recomputes H1..H4 and `inverseFocal` from f, f', the rectified centre (its x moved by
  /// `shift`) and the rotation. Touches nothing else.
  void UpdateRectification(double shift);

  /// Fits `radialInverse` to the radial coefficients. Touches nothing else.
  void FitInverseRadial();

  /// Sets `maxRadiusSquared` from the radial coefficients: 0.99 times the square of the
  /// smallest radius where the radial map turns back or has a pole. Touches nothing else.
  void UpdateRadiusLimit();

  // Point mappings, all in float and read-only on the model. The forward mappings from sensor
  // pixels clamp the squared normalised radius to `maxRadiusSquared`; the reverse ones do not.

  /// Sensor pixel to ray slopes.
  void PixelToRay(float x, float y, float* outX, float* outY) const;
  /// Sensor pixel to rectified pixel.
  void PixelToRectified(float x, float y, float* outX, float* outY) const;
  /// Ray slopes to sensor pixel.
  void RayToPixel(float u, float v, float* outX, float* outY) const;
  /// Rectified pixel to sensor pixel.
  void RectifiedToPixel(float u, float v, float* outX, float* outY) const;

  /// Sensor pixel to ray slopes (u, v), unclamped, with du/dx, du/dy, dv/dx, dv/dy. The
  /// derivatives leave out the tangential terms off the diagonal and the change of the
  /// projective divisor.
  void PixelToRayWithJacobian(float x, float y, float* u, float* v, float* dudx, float* dudy, float* dvdx,
                              float* dvdy) const;
  /// Ray slopes to sensor pixel (x, y) with dx/du, dx/dv, dy/du, dy/dv; the tangential terms and
  /// the change of the projective divisor are not differentiated.
  void RayToPixelWithJacobian(float u, float v, float* x, float* y, float* dxdu, float* dxdv, float* dydu,
                              float* dydv) const;

  /// Four points at once (four x and four y in, four x and four y out); exactly the results
  /// of the one-point forms. Outputs may be the input arrays.
  void PixelToRectified4(const float* x, const float* y, float* outX, float* outY) const;
  void PixelToRay4(const float* x, const float* y, float* outX, float* outY) const;
  void RectifiedToPixel4(const float* u, const float* v, float* outX, float* outY) const;
  void RayToPixel4(const float* u, const float* v, float* outX, float* outY) const;

  /// Maps the `cols` by `rows` points of the grid `in`, row after row, and writes each result
  /// (X, Y) normalised by `outMap` as a = (X - originX) / stepX, b = (Y - originY) / stepY.
  /// Mode bit 2 (value 4): from ray slopes to sensor pixels (as RayToPixel), else from sensor
  /// pixels to ray slopes (as PixelToRay). Mode & 3 picks what is written per point: 0 a,
  /// 1 b, 2 a then b, 3 b then a.
  void SampleGrid(int mode, float* out, const GridMapping& in, int cols, int rows, const GridMapping& outMap) const;

  // Single-camera stereo helpers. The device frame has x along the baseline, y the viewing
  // depth and z the rectified vertical; rectified pixel (u, v) is the direction (-u, f', v).

  /// Rectified pixel of a device-frame point.
  void ProjectToRectified(const Vec3d& p, float* outX, float* outY) const;
  /// Ray slopes of a device-frame point.
  void ProjectToSlopes(const Vec3d& p, float* outX, float* outY) const;
  /// Unit image direction, in slopes, of the line through `p` with direction `d`.
  void LineDirectionInSlopes(const Vec3d& p, const Vec3d& d, float* outX, float* outY) const;
  /// Viewing direction (-x, f', y) of a rectified pixel.
  void RectifiedToDirection(float x, float y, Vec3d* out) const;
  /// Viewing direction (-u, 1, v) of ray slopes.
  void SlopesToDirection(float u, float v, Vec3d* out) const;
  /// A rectified-pixel length as a slope: value / f'.
  float RectifiedToSlope(float value) const;
};

/// The nine-line report block of one camera: intrinsics, fitted inverse radial coefficients,
/// rectified focal length and rotation. Uses the stream's formatting as set.
std::ostream& operator<<(std::ostream& stream, const CameraModel& camera);
