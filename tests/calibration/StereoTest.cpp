/*
 * Checks DeviceCalibration's two triangulation paths, one from rectified pixel coordinates and one
 * from ray slopes, along with the point, projection and direction helpers they use. Rectified and
 * Rays wrap both paths behind one signature that returns the point and its error, so the same
 * tables drive either path. Worked values use the synthetic calibration; round trips and
 * derivative checks use the realistic record.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "calibration/DeviceCalibration.h"
#include "tests/calibration/CalibrationTestData.h"

namespace {

using namespace tarq_test;

struct Triangulated {
  float x, y, z, error;
};

// The result starts zeroed and takes the error from the return value; the point fields are filled
// through pointers.
Triangulated Rectified(const DeviceCalibration& c, float xL, float yL, float xR, float yR) {
  Triangulated t{};
  t.error = c.TriangulateRectified(xL, yL, xR, yR, &t.x, &t.y, &t.z);
  return t;
}

Triangulated Rays(const DeviceCalibration& c, float xL, float yL, float xR, float yR) {
  // The point starts at -1, so a refused call that left it unwritten would fail the zero checks in
  // the NaN test.
  Vec3f p{-1, -1, -1};
  const float error = c.TriangulateRays(xL, yL, xR, yR, &p);
  return {p.x, p.y, p.z, error};
}

// Worked values on the synthetic calibration (focal 100, baseline 40).
TEST(StereoTriangulation, WorkedValues) {
  const DeviceCalibration c(100.0f, 40.0f);
  struct Case {
    const char* name;
    Triangulated (*triangulate)(const DeviceCalibration&, float, float, float, float);
    float xL, yL, xR, yR;
    Triangulated expected;
  };
  // Disparity 20 gives depth 200, which is focal 100 times baseline 40 over 20, and height 40 at
  // row 20. A 3-row vertical offset adds 3^2 = 9 to the rectified error, and y then uses the mean
  // row 21.5. Swapped or equal columns give a non-positive disparity: the point comes back zero
  // and the error is in the hundreds or thousands.
  const Case cases[] = {
      {"rectified", Rectified, 110, 20, 90, 20, {200, 40, 200, 0}},
      {"rays", Rays, 110, 20, 90, 20, {200, 40, 200, 0}},
      {"rectified, swapped: penalty and zero point", Rectified, 90, 20, 110, 20, {0, 0, 0, 800}},
      {"rays, swapped", Rays, 90, 20, 110, 20, {0, 0, 0, 0.2f * (0.2f * 100000) + 400}},
      {"rectified, vertical offset", Rectified, 110, 20, 90, 23, {200, 43 * 200 * 0.005f, 200, 9}},
      {"rays, vertical offset", Rays, 110, 20, 90, 23, {200, 43, 200, 0.03f * 350 * 0.03f * 350}},
      // No disparity: refused by both (no point at infinite depth).
      {"rectified, equal columns", Rectified, 100, 20, 100, 25, {0, 0, 0, 25 + 400}},
      {"rays, equal columns", Rays, 100, 20, 100, 25, {0, 0, 0, 0.05f * 350 * 0.05f * 350 + 400}},
  };
  for (const Case& c2 : cases) {
    SCOPED_TRACE(c2.name);
    const Triangulated t = c2.triangulate(c, c2.xL, c2.yL, c2.xR, c2.yR);
    EXPECT_NEAR(t.x, c2.expected.x, 1e-3f);
    EXPECT_NEAR(t.y, c2.expected.y, 1e-3f);
    EXPECT_NEAR(t.z, c2.expected.z, 1e-3f);
    // The error tolerance becomes relative once the expected error exceeds 1, so the large errors
    // of refused cases are not held to 1e-3.
    EXPECT_NEAR(t.error, c2.expected.error, 1e-3f * std::max(1.0f, c2.expected.error));
  }

  Vec3d p;
  // Arguments are row, left column, right column. Disparity 60 - 40 = 20 gives depth 200, and row
  // 10 at that depth gives height 20.
  c.PointFromRectified(10, 60, 40, &p);
  EXPECT_DOUBLE_EQ(p.x, -100);
  EXPECT_DOUBLE_EQ(p.y, 200);
  EXPECT_DOUBLE_EQ(p.z, 20);
  // The same point from slopes, which are the pixel values above divided by the focal 100.
  c.PointFromSlopes(0.1f, 0.6f, 0.4f, &p);
  EXPECT_NEAR(p.x, -100, 1e-4);
  EXPECT_NEAR(p.y, 200, 1e-4);
  EXPECT_NEAR(p.z, 20, 1e-4);

  float u, v;
  // The reverse direction: (0, 200, 20) lands at u = v = 10 in the left rectified view and at
  // slopes (-0.1, 0.1) in the right one.
  c.cameras[0].ProjectToRectified(Vec3d{0, 200, 20}, &u, &v);
  EXPECT_FLOAT_EQ(u, 10);
  EXPECT_FLOAT_EQ(v, 10);
  c.cameras[1].ProjectToSlopes(Vec3d{0, 200, 20}, &u, &v);
  EXPECT_FLOAT_EQ(u, -0.1f);
  EXPECT_FLOAT_EQ(v, 0.1f);

  // 100 pixels at focal 100 is an angle of atan(1) = pi/4, and 25 pixels is slope 0.25.
  EXPECT_FLOAT_EQ(c.AngleFromRectified(100), static_cast<float>(M_PI / 4));
  EXPECT_FLOAT_EQ(c.cameras[1].RectifiedToSlope(25), 0.25f);
  // Directions put the focal (or 1 for slopes) in y, the negated column in x and the row in z.
  c.cameras[0].RectifiedToDirection(3, -4, &p);
  EXPECT_EQ(p.x, -3);
  EXPECT_EQ(p.y, 100);
  EXPECT_EQ(p.z, -4);
  c.cameras[0].SlopesToDirection(0.5f, 0.25f, &p);
  EXPECT_EQ(p.x, -0.5);
  EXPECT_EQ(p.y, 1);
  EXPECT_EQ(p.z, 0.25);
}

TEST(StereoTriangulation, NaNDisparityIsRefused) {
  const DeviceCalibration c(100.0f, 40.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A NaN column must not produce a point: x and z come back 0 and the error stays NaN.
  const Triangulated r = Rectified(c, nan, 20, 90, 20);
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.z, 0);
  EXPECT_TRUE(std::isnan(r.error));
  const Triangulated s = Rays(c, 110, 20, nan, 20);
  EXPECT_EQ(s.z, 0);
  EXPECT_TRUE(std::isnan(s.error));
}

// A device-frame point projected into both cameras, mapped to sensor pixels through the lens
// model and triangulated again. The rectified triangulation reports (-x, z, y) of the point, the
// ray one the same in slope axes. Rectified centres and shift are zero so that the projection
// and the lens model describe the same rectified views.
TEST(StereoTriangulation, ProjectThenTriangulate) {
  const DeviceCalibration parsed(RealisticRecord());
  CameraModel models[2] = {parsed.cameras[0], parsed.cameras[1]};
  for (CameraModel& m : models) {
    m.params.rectifiedCenter[0] = 0;
    m.params.rectifiedCenter[1] = 0;
  }
  // Rebuilt from the parsed version, FOV and baseline with a shift of 0 and the edited models; the
  // parsed calibration itself is left untouched.
  const DeviceCalibration c(parsed.version, parsed.fov, parsed.baseline, 0.0f, models[0], models[1]);
  const Vec3d points[] = {{0, 300, 0}, {-60, 180, 35}, {90, 450, -70}, {-120, 600, 90}, {30, 150, -40}};
  for (const Vec3d& p : points) {
    SCOPED_TRACE(testing::Message() << p.x << ", " << p.y << ", " << p.z);
    using Projection = void (CameraModel::*)(const Vec3d&, float*, float*) const;
    using Mapping = void (CameraModel::*)(float, float, float*, float*) const;
    struct Road {
      const char* name;
      Projection project;
      Mapping toSensor;
      Triangulated (*triangulate)(const DeviceCalibration&, float, float, float, float);
    };
    // Each road pairs a projection with the pixel mapping for the same kind of coordinates, so
    // rectified values never go through RayToPixel.
    const Road roads[] = {
        {"rectified", &CameraModel::ProjectToRectified, &CameraModel::RectifiedToPixel, Rectified},
        {"rays", &CameraModel::ProjectToSlopes, &CameraModel::RayToPixel, Rays},
    };
    for (const Road& road : roads) {
      SCOPED_TRACE(road.name);
      float sensor[2][2];
      for (int i = 0; i < 2; ++i) {
        // Through a reference: g++ 12's bounds sanitizer miscompiles a member-pointer call
        // on an indexed array element.
        const CameraModel& camera = c.cameras[i];
        float u, v;
        (camera.*road.project)(p, &u, &v);
        (camera.*road.toSensor)(u, v, &sensor[i][0], &sensor[i][1]);
      }
      const Triangulated t = road.triangulate(c, sensor[0][0], sensor[0][1], sensor[1][0], sensor[1][1]);
      // Tolerances scale with the depth p.y; at depth 600 a coordinate may be off by 6.
      EXPECT_NEAR(t.x, -p.x, 0.01 * p.y);
      EXPECT_NEAR(t.y, p.z, 0.01 * p.y);
      EXPECT_NEAR(t.z, p.y, 0.01 * p.y);
      EXPECT_LT(t.error, 0.01f);
    }

    // Straight from the exact rectified coordinates the point comes back exactly.
    float uL, vL, uR, vR;
    c.cameras[0].ProjectToRectified(p, &uL, &vL);
    c.cameras[1].ProjectToRectified(p, &uR, &vR);
    Vec3d back;
    // Row first, as in the worked values. The tolerance here is 0.1% of depth, tighter than the
    // sensor round trip above.
    c.PointFromRectified(vL, uL, uR, &back);
    EXPECT_NEAR(back.x, p.x, 1e-3 * p.y);
    EXPECT_NEAR(back.y, p.y, 1e-3 * p.y);
    EXPECT_NEAR(back.z, p.z, 1e-3 * p.y);
    c.cameras[0].ProjectToSlopes(p, &uL, &vL);
    c.cameras[1].ProjectToSlopes(p, &uR, &vR);
    c.PointFromSlopes(vL, uL, uR, &back);
    EXPECT_NEAR(back.x, p.x, 1e-3 * p.y);
    EXPECT_NEAR(back.y, p.y, 1e-3 * p.y);
    EXPECT_NEAR(back.z, p.z, 1e-3 * p.y);
  }
}

// The row derivatives are the derivatives of the points along the row when the columns move
// with it at the given rates.
TEST(StereoTriangulation, RowDerivativesMatchFiniteDifferences) {
  const DeviceCalibration c(RealisticRecord());
  const float dxL = 0.3f, dxR = -0.2f;
  const float y0 = 12, xL0 = 40, xR0 = 15;
  const float h = 0.01f;
  Vec3d point, derivative, ahead, behind;
  // Central differences move the row by h and each column by its rate times h, which is the path
  // the derivative is taken along.
  c.PointAndRowDerivativeFromRectified(y0, xL0, xR0, dxL, dxR, &point, &derivative);
  c.PointFromRectified(y0 + h, xL0 + dxL * h, xR0 + dxR * h, &ahead);
  c.PointFromRectified(y0 - h, xL0 - dxL * h, xR0 - dxR * h, &behind);
  EXPECT_NEAR(derivative.x, (ahead.x - behind.x) / (2 * h), 1e-2);
  EXPECT_NEAR(derivative.y, (ahead.y - behind.y) / (2 * h), 1e-2);
  EXPECT_NEAR(derivative.z, (ahead.z - behind.z) / (2 * h), 1e-2);
  Vec3d direct;
  c.PointFromRectified(y0, xL0, xR0, &direct);
  // The point from the combined call must equal PointFromRectified bit for bit, not just closely.
  EXPECT_EQ(point.x, direct.x);

  const float duL = 0.02f, duR = -0.01f;
  const float v0 = 0.1f, uL0 = 0.3f, uR0 = 0.15f;
  const float hs = 1e-3f;
  // Only the derivative is output here. The step is 1e-3 in slope units rather than 0.01 pixels.
  c.RowDerivativeFromSlopes(v0, uL0, uR0, duL, duR, &derivative);
  c.PointFromSlopes(v0 + hs, uL0 + duL * hs, uR0 + duR * hs, &ahead);
  c.PointFromSlopes(v0 - hs, uL0 - duL * hs, uR0 - duR * hs, &behind);
  EXPECT_NEAR(derivative.x, (ahead.x - behind.x) / (2 * hs), 0.5);
  EXPECT_NEAR(derivative.y, (ahead.y - behind.y) / (2 * hs), 0.5);
  EXPECT_NEAR(derivative.z, (ahead.z - behind.z) / (2 * hs), 0.5);
}

// The image direction of a 3-D line: unit length, pointing from the image of p towards the image
// of points further along d.
TEST(StereoTriangulation, LineDirectionFollowsTheProjectedLine) {
  const DeviceCalibration c(100.0f, 40.0f);
  const CameraModel& m = c.cameras[0];
  const Vec3d p{10, 200, -15};
  const Vec3d d{0.3, 0.5, 0.2};
  float dx, dy;
  // Compared with the normalised chord from the image of p to the image of p + d.
  m.LineDirectionInSlopes(p, d, &dx, &dy);
  EXPECT_NEAR(std::hypot(dx, dy), 1.0, 1e-6);
  float u0, v0, u1, v1;
  m.ProjectToSlopes(p, &u0, &v0);
  m.ProjectToSlopes(Vec3d{p.x + d.x, p.y + d.y, p.z + d.z}, &u1, &v1);
  const double length = std::hypot(u1 - u0, v1 - v0);
  EXPECT_NEAR(dx, (u1 - u0) / length, 1e-4);
  EXPECT_NEAR(dy, (v1 - v0) / length, 1e-4);
}

}  // namespace
