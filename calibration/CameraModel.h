#pragma once

#include "support/Geometry.h"

/// The 17 calibrated parameters of one camera, in the order of a camera block of the calibration
/// record.
struct CameraParameters {
    float focal = 0;               ///< f: focal length of the sensor image, in sensor pixels
    float offset[2] = {};          ///< ox, oy: principal point of the sensor image
    float tangential[2] = {};      ///< p1, p2: tangential distortion
    float radial[6] = {};          ///< k1..k3 numerator, k4..k6 denominator of the radial factor
    float rectifiedFocal = 0;      ///< f': focal length of the rectified view
    float rectifiedCenter[2] = {}; ///< cx', cy': centre of the rectified view
    float rotation[3] = {};        ///< r0, r1, r2: rotation against the rectified frame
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
};
