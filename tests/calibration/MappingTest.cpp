#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "calibration/DeviceCalibration.h"
#include "tests/calibration/CalibrationTestData.h"

namespace {

using namespace tarq_test;

// A point at normalised sensor radius r in direction angle from the camera's principal point.
void SensorPoint(const CameraModel& m, double r, double angle, float& x, float& y) {
  x = static_cast<float>(m.params.offset[0] + m.params.focal * r * std::cos(angle));
  y = static_cast<float>(m.params.offset[1] + m.params.focal * r * std::sin(angle));
}

TEST(PointMappings, SyntheticCameraIsAPinhole) {
  const DeviceCalibration synthetic(100.0f, 40.0f);
  const CameraModel& m = synthetic.cameras[0];
  float x, y;
  m.PixelToRay(150, -50, &x, &y);
  EXPECT_FLOAT_EQ(x, 1.5f);
  EXPECT_FLOAT_EQ(y, -0.5f);
  m.RayToPixel(1.5f, -0.5f, &x, &y);
  EXPECT_FLOAT_EQ(x, 150.0f);
  EXPECT_FLOAT_EQ(y, -50.0f);
  m.PixelToRectified(150, -50, &x, &y);
  EXPECT_FLOAT_EQ(x, 150.0f);
  EXPECT_FLOAT_EQ(y, -50.0f);
  m.RectifiedToPixel(150, -50, &x, &y);
  EXPECT_FLOAT_EQ(x, 150.0f);
  EXPECT_FLOAT_EQ(y, -50.0f);
}

// Round trips through the fitted inverse, over the radius the fit covers (normalised radius 1,
// about 180 sensor pixels, is ray-side s = 2.4 of the fitted 3.0). The reverse model is an
// approximation: its error grows with the radius.
TEST(PointMappings, RoundTripsWithinTheFittedRadius) {
  const DeviceCalibration calibration(RealisticRecord());
  struct Band {
    double maxRadius;
    double tolerance;  // sensor pixels
  };
  const Band bands[] = {{0.6, 0.03}, {1.0, 0.1}};
  for (int camera = 0; camera < 2; ++camera) {
    const CameraModel& m = calibration.cameras[camera];
    for (const Band& band : bands) {
      SCOPED_TRACE(testing::Message() << "camera " << camera << " radius " << band.maxRadius);
      for (double r = 0.0; r <= band.maxRadius + 1e-9; r += band.maxRadius / 20) {
        for (int a = 0; a < 24; ++a) {
          float x, y, u, v, bx, by;
          SensorPoint(m, r, a * M_PI / 12, x, y);
          m.PixelToRay(x, y, &u, &v);
          m.RayToPixel(u, v, &bx, &by);
          EXPECT_LE(std::hypot(bx - x, by - y), band.tolerance) << "ray, r " << r << " angle " << a;
          m.PixelToRectified(x, y, &u, &v);
          m.RectifiedToPixel(u, v, &bx, &by);
          EXPECT_LE(std::hypot(bx - x, by - y), band.tolerance) << "rectified, r " << r << " angle " << a;
        }
      }
    }
  }
}

// Beyond the radius limit the radial factor and the squared radius in the tangential terms are
// those of the limit circle, while x'^2 and y'^2 stay the point's own.
TEST(PointMappings, ForwardMappingClampsBeyondTheLimit) {
  const DeviceCalibration calibration(RealisticRecord());
  const CameraModel& m = calibration.cameras[0];
  ASSERT_TRUE(std::isfinite(m.maxRadiusSquared));
  const CameraParameters& p = m.params;
  const float* k = p.radial;
  for (double r : {1.7, 2.0, 3.0}) {
    float x, y;
    SensorPoint(m, r, 0.7, x, y);
    const float xp = (x - p.offset[0]) * m.inverseFocal;
    const float yp = (y - p.offset[1]) * m.inverseFocal;
    ASSERT_GT(xp * xp + yp * yp, m.maxRadiusSquared);
    const float c = m.maxRadiusSquared;
    const float d = (1 + c * (k[0] + c * (k[1] + c * k[2]))) / (1 + c * (k[3] + c * (k[4] + c * k[5])));
    const float xu = xp * d + 2 * p.tangential[0] * xp * yp + p.tangential[1] * (c + 2 * xp * xp);
    const float yu = yp * d + p.tangential[0] * (c + 2 * yp * yp) + 2 * p.tangential[1] * xp * yp;
    const float* h = m.rayFromPixel;
    const float w = h[6] * xu + h[7] * yu + h[8];
    float u, v;
    m.PixelToRay(x, y, &u, &v);
    EXPECT_NEAR(u, (h[0] * xu + h[1] * yu + h[2]) / w, 1e-5f * std::fabs(u));
    EXPECT_NEAR(v, (h[3] * xu + h[4] * yu + h[5]) / w, 1e-5f * std::fabs(v));
  }
}

// Along a line out of the image centre the ray slopes keep moving outwards through the limit and
// beyond it: points outside the calibrated field do not fold back into the image. (The cameras'
// rotation is left out: near the pole of the model rays approach 90 degrees, where the rotation's
// projective divisor, not the lens model, bends them.)
TEST(PointMappings, NoFoldBackAlongARadius) {
  const DeviceCalibration parsed(RealisticRecord());
  CameraModel unrotated[2] = {parsed.cameras[0], parsed.cameras[1]};
  for (CameraModel& m : unrotated) {
    for (float& r : m.params.rotation)
      r = 0.0f;
  }
  const DeviceCalibration calibration(parsed.version, parsed.fov, parsed.baseline, parsed.shiftScale, unrotated[0],
                                      unrotated[1]);
  for (const CameraModel& m : calibration.cameras) {
    ASSERT_LT(m.maxRadiusSquared, 4.0f);
    float u0, v0;
    m.PixelToRay(m.params.offset[0], m.params.offset[1], &u0, &v0);
    for (double angle : {0.3, 2.0, 4.5}) {
      double previous = -1;
      for (double r = 0; r <= 4.0; r += 0.01) {
        float x, y, u, v;
        SensorPoint(m, r, angle, x, y);
        m.PixelToRay(x, y, &u, &v);
        const double radius = std::hypot(u - u0, v - v0);
        ASSERT_TRUE(std::isfinite(radius)) << r;
        EXPECT_GT(radius, previous) << "r " << r << " angle " << angle;
        previous = radius;
      }
    }
  }
}

bool SameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// The four-point forms are the one-point forms, to the bit, for points inside, on and beyond the
// radius limit; outputs may overwrite the inputs.
TEST(PointMappings, FourPointFormsEqualOnePointForms) {
  const DeviceCalibration calibration(RealisticRecord());
  using One = void (CameraModel::*)(float, float, float*, float*) const;
  using Four = void (CameraModel::*)(const float*, const float*, float*, float*) const;
  struct Pair {
    const char* name;
    One one;
    Four four;
    float range;  // half width of the random inputs around the centre
  };
  const Pair pairs[] = {
      {"PixelToRay", &CameraModel::PixelToRay, &CameraModel::PixelToRay4, 700},
      {"PixelToRectified", &CameraModel::PixelToRectified, &CameraModel::PixelToRectified4, 700},
      {"RayToPixel", &CameraModel::RayToPixel, &CameraModel::RayToPixel4, 5},
      {"RectifiedToPixel", &CameraModel::RectifiedToPixel, &CameraModel::RectifiedToPixel4, 700},
  };
  std::mt19937 random(4242);
  for (const CameraModel& m : calibration.cameras) {
    for (const Pair& pair : pairs) {
      SCOPED_TRACE(pair.name);
      std::uniform_real_distribution<float> coordinate(-pair.range, pair.range);
      const bool fromPixels = pair.range == 700 && pair.one != &CameraModel::RectifiedToPixel;
      for (int trial = 0; trial < 500; ++trial) {
        alignas(16) float x[4], y[4], outX[4], outY[4];
        for (int i = 0; i < 4; ++i) {
          x[i] = coordinate(random) + (fromPixels ? m.params.offset[0] : 0.0f);
          y[i] = coordinate(random) + (fromPixels ? m.params.offset[1] : 0.0f);
        }
        (m.*pair.four)(x, y, outX, outY);
        for (int i = 0; i < 4; ++i) {
          float ex, ey;
          (m.*pair.one)(x[i], y[i], &ex, &ey);
          EXPECT_TRUE(SameBits(outX[i], ex) && SameBits(outY[i], ey))
              << "point (" << x[i] << ", " << y[i] << "): " << outX[i] << ", " << outY[i] << " vs " << ex << ", " << ey;
        }
        (m.*pair.four)(x, y, x, y);  // in place
        for (int i = 0; i < 4; ++i)
          EXPECT_TRUE(SameBits(x[i], outX[i]) && SameBits(y[i], outY[i]));
      }
    }
  }
}

// Finite differences of the mapping agree with the derivatives on a model where the formulas are
// exact: no tangential terms and no rotation (the projective divisor is constant).
TEST(PointMappings, JacobiansMatchFiniteDifferences) {
  CameraModel m;
  m.params.focal = 180;
  m.params.offset[0] = 320;
  m.params.offset[1] = 120;
  const float k[6] = {-0.065f, 0.0011f, -0.00002f, -0.398f, 0.0012f, -0.00003f};
  std::copy(std::begin(k), std::end(k), m.params.radial);
  m.params.rectifiedFocal = 150;
  m.params.rectifiedCenter[0] = 3;
  m.UpdateRectification(1.0);
  m.FitInverseRadial();
  m.UpdateRadiusLimit();
  const double h = 1e-2;
  for (float px : {250.0f, 330.0f, 420.0f}) {
    for (float py : {60.0f, 150.0f}) {
      float u, v, j[4];
      m.PixelToRayWithJacobian(px, py, &u, &v, &j[0], &j[1], &j[2], &j[3]);
      float u1, v1, u2, v2, u3, v3, u4, v4, dummy[4];
      m.PixelToRayWithJacobian(px + h, py, &u1, &v1, &dummy[0], &dummy[1], &dummy[2], &dummy[3]);
      m.PixelToRayWithJacobian(px - h, py, &u2, &v2, &dummy[0], &dummy[1], &dummy[2], &dummy[3]);
      m.PixelToRayWithJacobian(px, py + h, &u3, &v3, &dummy[0], &dummy[1], &dummy[2], &dummy[3]);
      m.PixelToRayWithJacobian(px, py - h, &u4, &v4, &dummy[0], &dummy[1], &dummy[2], &dummy[3]);
      EXPECT_NEAR(j[0], (u1 - u2) / (2 * h), 2e-4) << px << ", " << py;
      EXPECT_NEAR(j[1], (u3 - u4) / (2 * h), 2e-4) << px << ", " << py;
      EXPECT_NEAR(j[2], (v1 - v2) / (2 * h), 2e-4) << px << ", " << py;
      EXPECT_NEAR(j[3], (v3 - v4) / (2 * h), 2e-4) << px << ", " << py;
      float cu, cv;
      m.PixelToRay(px, py, &cu, &cv);  // inside the limit both forms agree
      EXPECT_NEAR(u, cu, 1e-6f);
      EXPECT_NEAR(v, cv, 1e-6f);
    }
  }
  const double hs = 1e-4;
  for (float su : {-0.9f, 0.1f, 0.8f}) {
    for (float sv : {-0.5f, 0.4f}) {
      float x, y, j[4];
      m.RayToPixelWithJacobian(su, sv, &x, &y, &j[0], &j[1], &j[2], &j[3]);
      float x1, y1, x2, y2, x3, y3, x4, y4, dummy[4];
      m.RayToPixelWithJacobian(su + hs, sv, &x1, &y1, &dummy[0], &dummy[1], &dummy[2], &dummy[3]);
      m.RayToPixelWithJacobian(su - hs, sv, &x2, &y2, &dummy[0], &dummy[1], &dummy[2], &dummy[3]);
      m.RayToPixelWithJacobian(su, sv + hs, &x3, &y3, &dummy[0], &dummy[1], &dummy[2], &dummy[3]);
      m.RayToPixelWithJacobian(su, sv - hs, &x4, &y4, &dummy[0], &dummy[1], &dummy[2], &dummy[3]);
      const double scale = 180 * 0.01;
      EXPECT_NEAR(j[0], (x1 - x2) / (2 * hs), scale) << su << ", " << sv;
      EXPECT_NEAR(j[1], (x3 - x4) / (2 * hs), scale) << su << ", " << sv;
      EXPECT_NEAR(j[2], (y1 - y2) / (2 * hs), scale) << su << ", " << sv;
      EXPECT_NEAR(j[3], (y3 - y4) / (2 * hs), scale) << su << ", " << sv;
      float cx, cy;
      m.RayToPixel(su, sv, &cx, &cy);
      EXPECT_NEAR(x, cx, 1e-3f);
      EXPECT_NEAR(y, cy, 1e-3f);
    }
  }
}

TEST(GridSampling, MakeGridMappingExamples) {
  struct Case {
    float rect[4];
    int nx, ny;
    bool wholeSpan;
    GridMapping expected;
  };
  const Case cases[] = {
      {{-4, 4, 4, -4}, 64, 64, false, {-3.9375f, 3.9375f, 0.125f, -0.125f}},
      {{0, 0, 640, 480}, 640, 480, true, {0.5f, 0.5f, 640, 480}},
      // An image's pixel grid: offset 0, scale 1, 640 x 240 pixels.
      {{-1, -1, 639, 239}, 640, 240, true, {-0.5f, -0.5f, 640, 240}},
  };
  for (const Case& c : cases) {
    GridMapping byReference;
    MakeGridMapping(byReference, c.rect, c.nx, c.ny, c.wholeSpan);
    GridMapping byPointer;
    MakeGridMapping(&byPointer, c.rect, c.nx, c.ny, c.wholeSpan);
    for (const GridMapping& g : {byReference, byPointer}) {
      EXPECT_FLOAT_EQ(g.originX, c.expected.originX);
      EXPECT_FLOAT_EQ(g.originY, c.expected.originY);
      EXPECT_FLOAT_EQ(g.stepX, c.expected.stepX);
      EXPECT_FLOAT_EQ(g.stepY, c.expected.stepY);
    }
  }
  const float rect[4] = {0, 0, 1, 1};
  MakeGridMapping(static_cast<GridMapping*>(nullptr), rect, 1, 1, false);
}

TEST(GridSampling, ModesSelectWhatIsWritten) {
  const DeviceCalibration calibration(RealisticRecord());
  const CameraModel& m = calibration.cameras[1];
  const GridMapping in{-1.0f, 0.5f, 0.25f, -0.2f};
  const GridMapping outMap{2.0f, -3.0f, 4.0f, 0.5f};
  const int cols = 5, rows = 3;
  for (int mode = 0; mode < 8; ++mode) {
    SCOPED_TRACE(mode);
    const int perPoint = (mode & 3) >= 2 ? 2 : 1;
    std::vector<float> out(cols * rows * perPoint + 1, 1234.5f);
    m.SampleGrid(mode, out.data(), in, cols, rows, outMap);
    EXPECT_EQ(out.back(), 1234.5f) << "wrote past the table";
    for (int row = 0; row < rows; ++row) {
      for (int col = 0; col < cols; ++col) {
        const float px = in.originX + col * in.stepX;
        const float py = in.originY + row * in.stepY;
        float X, Y;
        if (mode & 4)
          m.RayToPixel(px, py, &X, &Y);
        else
          m.PixelToRay(px, py, &X, &Y);
        const float a = (X - outMap.originX) * (1.0f / outMap.stepX);
        const float b = (Y - outMap.originY) * (1.0f / outMap.stepY);
        const float* at = &out[(row * cols + col) * perPoint];
        switch (mode & 3) {
          case 0:
            EXPECT_EQ(at[0], a);
            break;
          case 1:
            EXPECT_EQ(at[0], b);
            break;
          case 2:
            EXPECT_EQ(at[0], a);
            EXPECT_EQ(at[1], b);
            break;
          case 3:
            EXPECT_EQ(at[0], b);
            EXPECT_EQ(at[1], a);
            break;
        }
      }
    }
  }
}

TEST(GridSampling, SyntheticDistortionGrid) {
  const DeviceCalibration synthetic(100.0f, 40.0f);
  const std::vector<float> grid = DistortionGrid(synthetic.cameras[0]);
  for (int row = 0; row < 64; ++row) {
    for (int col = 0; col < 64; ++col) {
      const float u = -3.9375f + 0.125f * col;
      const float v = 3.9375f - 0.125f * row;
      EXPECT_NEAR(grid[(row * 64 + col) * 2], (100 * u + 0.5f) / 640, 1e-6) << row << ", " << col;
      EXPECT_NEAR(grid[(row * 64 + col) * 2 + 1], (100 * v + 0.5f) / 240, 1e-6) << row << ", " << col;
    }
  }
}

// The grid's slopes reach far beyond the fitted range (corners at slope radius 5.6, the fit ends
// near 1.7): for this calibration the extrapolated inverse stays finite and keeps the map
// monotonic, so rows and columns never fold.
TEST(GridSampling, RealisticDistortionGridIsFiniteAndUnfolded) {
  const DeviceCalibration calibration(RealisticRecord());
  for (const CameraModel& m : calibration.cameras) {
    const std::vector<float> grid = DistortionGrid(m);
    for (float value : grid)
      ASSERT_TRUE(std::isfinite(value));
    for (int row = 0; row < 64; ++row)
      for (int col = 1; col < 64; ++col)
        EXPECT_GT(grid[(row * 64 + col) * 2], grid[(row * 64 + col - 1) * 2]) << row << ", " << col;
    // Rows run from slope +3.94 down to -3.94, so the sensor y falls row by row.
    for (int col = 0; col < 64; ++col)
      for (int row = 1; row < 64; ++row)
        EXPECT_LT(grid[(row * 64 + col) * 2 + 1], grid[((row - 1) * 64 + col) * 2 + 1]) << row << ", " << col;
    // The image centre lies inside the grid's middle cells.
    const float* centre = &grid[(32 * 64 + 32) * 2];
    EXPECT_GT(centre[0], 0.4f);
    EXPECT_LT(centre[0], 0.6f);
  }
}

}  // namespace
