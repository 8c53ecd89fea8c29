// Point mappings of the lens model. Every one-point mapping and its four-point form run the same
// per-point functions below, so the four-point forms give bit-identical results; they are plain
// loops over local arrays that the compiler turns into vector code.

#include <algorithm>

#include "calibration/CameraModel.h"

namespace {

// Sensor pixel to undistorted normalised point, the squared radius clamped to the model's limit.
// The clamped value stands for the squared radius in the tangential terms too, while x'^2 and
// y'^2 stay unclamped.
inline void Undistort(const CameraModel& m, float x, float y, float& xu, float& yu) {
  const CameraParameters& p = m.params;
  const float* k = p.radial;
  const float p1 = p.tangential[0];
  const float p2 = p.tangential[1];
  // Normalised sensor coordinates: the principal point subtracted, then multiplied by 1/f, which
  // UpdateRectification keeps in inverseFocal.
  const float xp = (x - p.offset[0]) * m.inverseFocal;
  const float yp = (y - p.offset[1]) * m.inverseFocal;
  const float t = xp * xp + yp * yp;
  // maxRadiusSquared may be +infinity (it is when all radial coefficients are zero), and then t
  // passes unchanged; beyond the limit every point gets the radial factor of the limit radius.
  const float c = std::min(t, m.maxRadiusSquared);
  // Radial factor N(c) / E(c), k1..k3 over k4..k6. Example: k1 = 0.1, the rest zero, c = 0.25
  // gives d = 1.025.
  const float d = (1.0f + c * (k[0] + c * (k[1] + c * k[2]))) / (1.0f + c * (k[3] + c * (k[4] + c * k[5])));
  xu = xp * d + 2.0f * p1 * xp * yp + p2 * (c + 2.0f * xp * xp);
  yu = yp * d + p1 * (c + 2.0f * yp * yp) + 2.0f * p2 * xp * yp;
}

// (x, y, 1) through the row-major homography h, divided by the third component.
inline void Project(const float (&h)[9], float x, float y, float& outX, float& outY) {
  const float w = h[6] * x + h[7] * y + h[8];
  const float iw = 1.0f / w;
  outX = (h[0] * x + h[1] * y + h[2]) * iw;
  outY = (h[3] * x + h[4] * y + h[5]) * iw;
}

// Ray slopes or rectified pixel (through h = H3 or H4) to sensor pixel, with the fitted inverse
// radial factor and the tangential model subtracted; no clamp.
inline void Distort(const CameraModel& m, const float (&h)[9], float u, float v, float& outX, float& outY) {
  const CameraParameters& p = m.params;
  const float* a = m.radialInverse;
  const float p1 = p.tangential[0];
  const float p2 = p.tangential[1];
  float X, Y;
  Project(h, u, v, X, Y);
  const float s = X * X + Y * Y;
  // The fitted inverse radial factor, the same rational form with a1..a3 over b1..b3, evaluated at
  // the squared radius of the projected point.
  const float f = (1.0f + s * (a[0] + s * (a[1] + s * a[2]))) / (1.0f + s * (a[3] + s * (a[4] + s * a[5])));
  const float xs = X * f;
  const float ys = Y * f;
  const float q = xs * xs + ys * ys;
  // The tangential terms are evaluated at the scaled point (xs, ys) and subtracted, scaled by the
  // same factor f.
  const float xd = xs - f * (p2 * (q + 2.0f * xs * xs) + 2.0f * p1 * xs * ys);
  const float yd = ys - f * (2.0f * p2 * xs * ys + p1 * (q + 2.0f * ys * ys));
  // Back to sensor pixels: principal point plus params.focal times the distorted coordinate; here
  // p.focal is the focal length, while the local f above is the radial factor.
  outX = p.offset[0] + p.focal * xd;
  outY = p.offset[1] + p.focal * yd;
}

// Forward mapping: undistort with the clamp, then project through h, which is H1 for ray slopes
// and H2 for rectified pixels.
inline void PixelThrough(const CameraModel& m, const float (&h)[9], float x, float y, float& outX, float& outY) {
  float xu, yu;
  Undistort(m, x, y, xu, yu);
  Project(h, xu, yu, outX, outY);
}

// Four points through one of the per-point mappings. The results are gathered locally and stored
// last, so outputs may overwrite the inputs and the loop has no aliasing to guard against.
template <typename Map>
inline void FourPoints(const float* x, const float* y, float* outX, float* outY, Map map) {
  // Results go to locals first, so outX may be x and outY may be y without a later point reading
  // an overwritten input.
  float rx[4], ry[4];
  for (int i = 0; i < 4; ++i)
    map(x[i], y[i], rx[i], ry[i]);
  for (int i = 0; i < 4; ++i) {
    outX[i] = rx[i];
    outY[i] = ry[i];
  }
}

}  // namespace

void CameraModel::PixelToRay(float x, float y, float* outX, float* outY) const {
  PixelThrough(*this, rayFromPixel, x, y, *outX, *outY);
}

void CameraModel::PixelToRectified(float x, float y, float* outX, float* outY) const {
  PixelThrough(*this, rectifiedFromPixel, x, y, *outX, *outY);
}

void CameraModel::RayToPixel(float u, float v, float* outX, float* outY) const {
  Distort(*this, pixelFromRay, u, v, *outX, *outY);
}

void CameraModel::RectifiedToPixel(float u, float v, float* outX, float* outY) const {
  Distort(*this, pixelFromRectified, u, v, *outX, *outY);
}

void CameraModel::PixelToRectified4(const float* x, const float* y, float* outX, float* outY) const {
  FourPoints(x, y, outX, outY, [this](float px, float py, float& ox, float& oy) {
    PixelThrough(*this, rectifiedFromPixel, px, py, ox, oy);
  });
}

void CameraModel::PixelToRay4(const float* x, const float* y, float* outX, float* outY) const {
  FourPoints(x, y, outX, outY,
             [this](float px, float py, float& ox, float& oy) { PixelThrough(*this, rayFromPixel, px, py, ox, oy); });
}

void CameraModel::RectifiedToPixel4(const float* u, const float* v, float* outX, float* outY) const {
  FourPoints(u, v, outX, outY,
             [this](float pu, float pv, float& ox, float& oy) { Distort(*this, pixelFromRectified, pu, pv, ox, oy); });
}

void CameraModel::RayToPixel4(const float* u, const float* v, float* outX, float* outY) const {
  FourPoints(u, v, outX, outY,
             [this](float pu, float pv, float& ox, float& oy) { Distort(*this, pixelFromRay, pu, pv, ox, oy); });
}

void CameraModel::PixelToRayWithJacobian(float x, float y, float* u, float* v, float* dudx, float* dudy, float* dvdx,
                                         float* dvdy) const {
  const float* k = params.radial;
  const float p1 = params.tangential[0];
  const float p2 = params.tangential[1];
  const float* h = rayFromPixel;
  const float xp = (x - params.offset[0]) * inverseFocal;
  const float yp = (y - params.offset[1]) * inverseFocal;
  // Unlike PixelToRay, t is not clamped here, so beyond maxRadiusSquared u and v can differ from
  // PixelToRay.
  const float t = xp * xp + yp * yp;
  const float numerator = 1.0f + t * (k[0] + t * (k[1] + t * k[2]));
  const float e = 1.0f + t * (k[3] + t * (k[4] + t * k[5]));
  // d is formed as N times 1/E, not N / E as in Undistort, so even within the limit it may differ
  // from PixelToRay in the last bit.
  const float d = numerator * (1.0f / e);
  const float xu = xp * d + 2.0f * p1 * xp * yp + p2 * (t + 2.0f * xp * xp);
  const float yu = yp * d + p1 * (t + 2.0f * yp * yp) + 2.0f * p2 * xp * yp;
  const float w = h[6] * xu + h[7] * yu + h[8];
  const float iw = 1.0f / w;
  *u = (h[0] * xu + h[1] * yu + h[2]) * iw;
  *v = (h[3] * xu + h[4] * yu + h[5]) * iw;

  // dd is the derivative of d with respect to t: (N'(t) - d E'(t)) / E, with N' = k1 + 2 k2 t + 3
  // k3 t^2 and E' likewise from k4..k6.
  const float dd = (k[0] + t * (2.0f * k[1] + 3.0f * t * k[2]) - d * (k[3] + t * (2.0f * k[4] + 3.0f * t * k[5]))) / e;
  // dt/dx = 2 xp / f and dt/dy = 2 yp / f, since xp changes by 1/f per sensor pixel.
  const float fx = 2.0f * xp * inverseFocal;
  const float fy = 2.0f * yp * inverseFocal;
  const float diagonal = inverseFocal * (d + 2.0f * p1 * yp + 2.0f * p2 * xp);
  // Each derivative of the undistorted point is the diagonal term plus the radial chain term: xp
  // or yp times dt/dx or dt/dy times dd.
  const float dxudx = diagonal + xp * fx * dd;
  const float dyudy = diagonal + yp * fy * dd;
  const float dyudx = yp * fx * dd;
  const float dxudy = xp * fy * dd;
  *dudx = (h[0] * dxudx + h[1] * dyudx) / w;
  *dudy = (h[0] * dxudy + h[1] * dyudy) / w;
  *dvdx = (h[3] * dxudx + h[4] * dyudx) / w;
  *dvdy = (h[3] * dxudy + h[4] * dyudy) / w;
}

void CameraModel::RayToPixelWithJacobian(float u, float v, float* x, float* y, float* dxdu, float* dxdv, float* dydu,
                                         float* dydv) const {
  const float* a = radialInverse;
  const float p1 = params.tangential[0];
  const float p2 = params.tangential[1];
  const float f = params.focal;
  const float* h = pixelFromRay;
  // The forward part runs as in Distort through H3, but with the radial factor formed as numerator
  // times 1/b.
  const float w = h[6] * u + h[7] * v + h[8];
  const float iw = 1.0f / w;
  const float X = (h[0] * u + h[1] * v + h[2]) * iw;
  const float Y = (h[3] * u + h[4] * v + h[5]) * iw;
  const float s = X * X + Y * Y;
  const float numerator = 1.0f + s * (a[0] + s * (a[1] + s * a[2]));
  const float b = 1.0f + s * (a[3] + s * (a[4] + s * a[5]));
  const float factor = numerator * (1.0f / b);
  const float xs = X * factor;
  const float ys = Y * factor;
  const float q = xs * xs + ys * ys;
  const float xd = xs - factor * (p2 * (q + 2.0f * xs * xs) + 2.0f * p1 * xs * ys);
  const float yd = ys - factor * (2.0f * p2 * xs * ys + p1 * (q + 2.0f * ys * ys));
  *x = params.offset[0] + f * xd;
  *y = params.offset[1] + f * yd;

  // j and kk are half of ds/du and ds/dv, taking dX/du = h[0]/w and dY/du = h[3]/w; the factor
  // then changes by 2 j dh along u.
  const float j = (X * h[0] + Y * h[3]) / w;
  const float kk = (X * h[1] + Y * h[4]) / w;
  // dh is the derivative of the inverse radial factor with respect to s, formed like dd from
  // a1..a3 and b1..b3.
  const float dh =
      (a[0] + s * (2.0f * a[1] + 3.0f * s * a[2]) - factor * (a[3] + s * (2.0f * a[4] + 3.0f * s * a[5]))) / b;
  *dxdu = f * (2.0f * X * j * dh + factor * h[0] / w);
  *dxdv = f * (2.0f * X * kk * dh + factor * h[1] / w);
  *dydu = f * (2.0f * Y * j * dh + factor * h[3] / w);
  *dydv = f * (2.0f * Y * kk * dh + factor * h[4] / w);
}

void CameraModel::SampleGrid(int mode, float* out, const GridMapping& in, int cols, int rows,
                             const GridMapping& outMap) const {
  // The reciprocals of the output steps are taken once, so each point is normalised with two
  // multiplications.
  const float ix = 1.0f / outMap.stepX;
  const float iy = 1.0f / outMap.stepY;
  const bool fromRays = (mode & 4) != 0;
  const int written = mode & 3;
  for (int row = 0; row < rows; ++row) {
    // Input point of a grid cell: origin plus index times step, with columns along x and rows
    // along y.
    const float y = in.originY + static_cast<float>(row) * in.stepY;
    for (int col = 0; col < cols; ++col) {
      const float x = in.originX + static_cast<float>(col) * in.stepX;
      float X, Y;
      if (fromRays)
        Distort(*this, pixelFromRay, x, y, X, Y);
      else
        PixelThrough(*this, rayFromPixel, x, y, X, Y);
      // Example: outMap originX 5 and stepX 10 turn X = 325 into a = 32.
      const float a = (X - outMap.originX) * ix;
      const float b = (Y - outMap.originY) * iy;
      // Modes 0 and 1 write one float per point and modes 2 and 3 write two, so out needs cols *
      // rows floats or twice that.
      switch (written) {
        case 0:
          *out++ = a;
          break;
        case 1:
          *out++ = b;
          break;
        case 2:
          *out++ = a;
          *out++ = b;
          break;
        default:
          *out++ = b;
          *out++ = a;
          break;
      }
    }
  }
}

// Places nx by ny cell centres over rect (x0, y0, x1, y1): rect {0, 0, 640, 480} with nx = 64
// gives stepX 10 and originX 5. With wholeSpan the stored step is the span (640), so SampleGrid
// turns X = 325 into 0.5, a fraction of the rectangle.
void MakeGridMapping(GridMapping& out, const float rect[4], int nx, int ny, bool wholeSpan) {
  const float spanX = rect[2] - rect[0];
  const float spanY = rect[3] - rect[1];
  const float stepX = spanX / static_cast<float>(nx);
  const float stepY = spanY / static_cast<float>(ny);
  out.originX = rect[0] + 0.5f * stepX;
  out.originY = rect[1] + 0.5f * stepY;
  out.stepX = wholeSpan ? spanX : stepX;
  out.stepY = wholeSpan ? spanY : stepY;
}

// A null out leaves nothing written.
void MakeGridMapping(GridMapping* out, const float rect[4], int nx, int ny, bool wholeSpan) {
  if (out != nullptr)
    MakeGridMapping(*out, rect, nx, ny, wholeSpan);
}
