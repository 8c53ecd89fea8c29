/*
 * Double-precision geometry helpers: Gaussian and disc sampling, constructions on points, lines,
 * planes and circles, ray intersections, and 3x3 and 4x4 rotations in axis-angle, rotation-vector,
 * Cayley and quaternion form, with interpolation, orthonormalization and a symmetric
 * eigen-decomposition. In this file every matrix is addressed column-major: element (r, c) of a
 * Mat3d is at index 3c + r through At, Column and SetColumn, and a Mat4d's translation is at
 * indices 12 to 14. The ray intersections share one rule: t holds the nearest distance accepted so
 * far and is only ever lowered, so several calls with one t leave the nearest hit, and t must
 * start above any distance of interest. Direction and normal arguments are used as given, without
 * normalizing.
 */
#include "support/Geometry.h"

#include <algorithm>
#include <cstdlib>
#include <numbers>
#include <utility>

namespace {

constexpr double kPi = std::numbers::pi;
// Below this squared length a rotation vector or cross product counts as zero.
constexpr double kTinySquared = 1e-10;

// Element of row r, column c of a column-major 3x3 matrix.
double& At(Mat3d& m, int r, int c) { return m[3 * c + r]; }
double At(const Mat3d& m, int r, int c) { return m[3 * c + r]; }

// The three elements of a column are contiguous, at indices 3c to 3c + 2.
Vec3d Column(const Mat3d& m, int c) { return {m[3 * c], m[3 * c + 1], m[3 * c + 2]}; }
void SetColumn(Mat3d& m, int c, const Vec3d& v) {
  m[3 * c] = v.x;
  m[3 * c + 1] = v.y;
  m[3 * c + 2] = v.z;
}

Mat3d Identity3() {
  Mat3d m;
  m[0] = m[4] = m[8] = 1;
  return m;
}

// Gives the ordinary product a b. The eigen-solver uses it to apply similarity transforms.
Mat3d Multiply(const Mat3d& a, const Mat3d& b) {
  Mat3d out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      At(out, r, c) = At(a, r, 0) * At(b, 0, c) + At(a, r, 1) * At(b, 1, c) + At(a, r, 2) * At(b, 2, c);
  return out;
}

Mat3d Transpose(const Mat3d& a) {
  Mat3d out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      At(out, r, c) = At(a, c, r);
  return out;
}

// acos with its argument kept in [-1, 1]: rounding can push a cosine built from unit
// vectors just outside, which would give NaN.
double ClampedAcos(double x) { return std::acos(std::clamp(x, -1.0, 1.0)); }

Vec3d Normalized(const Vec3d& v) { return v / Length(v); }

// Rodrigues' formula with n taken as a unit axis.
void RotationAboutUnitAxis(double angle, const Vec3d& n, Mat3d& out) {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  const double k = 1 - c;
  At(out, 0, 0) = c + k * n.x * n.x;
  At(out, 1, 1) = c + k * n.y * n.y;
  At(out, 2, 2) = c + k * n.z * n.z;
  At(out, 0, 1) = k * n.x * n.y - s * n.z;
  At(out, 1, 0) = k * n.x * n.y + s * n.z;
  At(out, 0, 2) = k * n.x * n.z + s * n.y;
  At(out, 2, 0) = k * n.x * n.z - s * n.y;
  At(out, 1, 2) = k * n.y * n.z - s * n.x;
  At(out, 2, 1) = k * n.y * n.z + s * n.x;
}

// Accepts candidate when it lies strictly between 0 and the current nearest distance.
bool Accept(double candidate, double& t) {
  // Strict bounds: a hit at the origin (distance 0) is ignored, and a tie with the current
  // distance keeps the earlier hit.
  if (candidate > 0 && candidate < t) {
    t = candidate;
    return true;
  }
  return false;
}

// Chooses the cyclic order of B's columns whose squared dot products with A's columns add up to
// the most. Only the three cyclic shifts are tried, not all six orders. The columns are then
// flipped so that each one points the same way as its column of A, and the optional values are
// permuted along with them.
void AlignColumnsImpl(const Mat3d& A, const Mat3d& B, Mat3d& out, Vec3d* values) {
  const Vec3d a[3] = {Column(A, 0), Column(A, 1), Column(A, 2)};
  const Vec3d b[3] = {Column(B, 0), Column(B, 1), Column(B, 2)};
  auto score = [&](int shift) {
    double s = 0;
    for (int j = 0; j < 3; ++j) {
      const double d = Dot(a[j], b[(j + shift) % 3]);
      s += d * d;
    }
    return s;
  };
  const double s0 = score(0), s1 = score(1), s2 = score(2);
  // A tie is never resolved toward shift 0: s0 must beat both others strictly, and when all three
  // are equal, shift 2 is chosen.
  const int shift = (s0 > s1 && s0 > s2) ? 0 : (s1 > s2 ? 1 : 2);
  if (values) {
    const double v[3] = {values->x, values->y, values->z};
    *values = {v[shift], v[(shift + 1) % 3], v[(shift + 2) % 3]};
  }
  for (int j = 0; j < 3; ++j) {
    Vec3d col = b[(j + shift) % 3];
    if (Dot(col, a[j]) < 0)
      col = -col;
    SetColumn(out, j, col);
  }
}

// Plane rotation G acting on coordinates k and k+1 such that G^T (a, b) = (r, 0).
Mat3d Givens(int k, double a, double b) {
  double c = 1, s = 0;
  if (b != 0) {
    // Dividing by the larger of |a| and |b| keeps tau within [-1, 1], so 1 + tau^2 cannot
    // overflow. For b = 0 the rotation stays the identity.
    if (std::abs(b) > std::abs(a)) {
      const double tau = -a / b;
      s = 1 / std::sqrt(1 + tau * tau);
      c = s * tau;
    } else {
      const double tau = -b / a;
      c = 1 / std::sqrt(1 + tau * tau);
      s = c * tau;
    }
  }
  Mat3d g = Identity3();
  At(g, k, k) = c;
  At(g, k, k + 1) = s;
  At(g, k + 1, k) = -s;
  At(g, k + 1, k + 1) = c;
  return g;
}

}  // namespace

// ---- Random sampling ----

double GaussianRandom(double mean, double deviation) {
  // lrand48 gives integers in [0, 2^31). Adding 1 and scaling by 2^-31 puts u1 in (0, 1], so the
  // logarithm stays finite, and u1 = 1 gives exactly the mean.
  const double scale = std::ldexp(1.0, -31);
  const double u1 = (static_cast<double>(lrand48()) + 1) * scale;
  const double u2 = (static_cast<double>(lrand48()) + 1) * scale;
  return mean + std::sqrt(-2 * std::log(u1)) * std::cos(2 * kPi * u2) * deviation;
}

void SquareToDisk(double& u, double& v) {
  // The square root of u makes the points uniform by area: u and v uniform in [0, 1] give points
  // uniform over the unit disc. u must not be negative.
  const double r = std::sqrt(u);
  const double a = 2 * kPi * v;
  u = r * std::cos(a);
  v = r * std::sin(a);
}

// ---- Vectors, lines, planes ----

void AnyPerpendicular(Vec3d& out, const Vec3d& v) {
  // Both candidates have a zero dot product with v. Choosing by |x| against |z| keeps the result
  // nonzero for any nonzero v, though it is not of unit length.
  if (std::abs(v.x) > std::abs(v.z))
    out = {-v.y, v.x, 0};
  else
    out = {0, -v.z, v.y};
}

void RotationAxisAngleBetween(const Vec3d& a, const Vec3d& b, Vec3d& axis, double& angle) {
  const Vec3d n = Cross(b, a);
  // atan2 of sine and cosine parts keeps obtuse angles apart from their acute supplements,
  // which an arcsine of the sine alone would fold onto each other.
  angle = -std::atan2(Length(n), Dot(a, b));
  // The axis b x a is not normalized and is zero for parallel vectors. A negative angle about b x
  // a is the same turn as the positive angle about a x b.
  axis = n;
}

void Extrapolate(Vec3d& out, const Vec3d& a, const Vec3d& v, const Vec3d& p, double t) {
  out = p + t * v + (t * t) * a;
}

void ProjectPointOnLine(Vec3d& out, const Vec3d& a, const Vec3d& b, const Vec3d& p) {
  const Vec3d d = b - a;
  // d must be nonzero. Example: a = origin, b = (2, 0, 0) and p = (1, 5, 0) give 2 / 4 = 0.5 along
  // d, so out = (1, 0, 0).
  out = a + d * (Dot(p - a, d) / LengthSquared(d));
}

double SignedPlaneDistance(const Vec3d& p, const Vec3d& normal, const Vec3d& planePoint) {
  return Dot(p - planePoint, normal);
}

void ProjectPointOnPlane(Vec3d& out, const Vec3d& p, const Vec3d& normal, const Vec3d& planePoint) {
  out = p - normal * Dot(p - planePoint, normal);
}

void Offset(Vec3d& out, const Vec3d& n, const Vec3d& v, double k) { out = v + (2 * k) * n; }

void OffsetNormalized(Vec3d& out, const Vec3d& n, const Vec3d& v, double k) { out = Normalized(v + (2 * k) * n); }

void LineParameters(const Vec3d& p1, const Vec3d& d1, const Vec3d& p2, const Vec3d& d2, double& s, double& t) {
  const Vec3d w = p2 - p1;
  const double a = Dot(d1, d1), b = Dot(d1, d2), c = Dot(d2, d2);
  const double e = Dot(w, d1), f = Dot(w, d2);
  const double den = b * b - a * c;
  // den is -|d1 x d2|^2: relative to a c it is the squared sine of the angle between the lines.
  if (std::abs(den) <= 1e-12 * a * c || a == 0 || c == 0) {
    s = 0;
    t = c == 0 ? 0 : -f / c;
    return;
  }
  s = (f * b - c * e) / den;
  t = (a * f - e * b) / den;
}

void ClosestPointsOnLines(const Vec3d& p1, const Vec3d& d1, const Vec3d& p2, const Vec3d& d2, Vec3d& c1, Vec3d& c2) {
  double s, t;
  LineParameters(p1, d1, p2, d2, s, t);
  // Computing both points before writing either output keeps the result right even when c1 or c2
  // is the same object as an input.
  const Vec3d first = p1 + s * d1;
  c2 = p2 + t * d2;
  c1 = first;
}

void LinesMidpoint(Vec3d& out, const Vec3d& p1, const Vec3d& d1, const Vec3d& p2, const Vec3d& d2) {
  Vec3d c1, c2;
  ClosestPointsOnLines(p1, d1, p2, d2, c1, c2);
  out = (c1 + c2) / 2;
}

bool SkewLineOffset(const Vec3d& p1, const Vec3d& d1, const Vec3d& p2, const Vec3d& d2, double& value) {
  const Vec3d n = Cross(d2, d1);
  const double nn = LengthSquared(n);
  if (nn < kTinySquared)
    return false;
  // Divided by |n|^2 rather than |n|: the value equals the distance between the lines only when
  // |d1 x d2| = 1, as it is for perpendicular unit directions.
  value = std::abs(Dot(n, p2 - p1)) / nn;
  return true;
}

double RayPointDistanceSquared(const Vec3d& origin, const Vec3d& dir, const Vec3d& p) {
  Vec3d w = p - origin;
  const double k = Dot(w, dir);
  // Points behind the origin are measured to the origin itself. dir is used as a unit vector.
  if (k >= 0)
    w = w - k * dir;
  return LengthSquared(w);
}

double RayPointDistance(const Vec3d& origin, const Vec3d& dir, const Vec3d& p) {
  return std::sqrt(RayPointDistanceSquared(origin, dir, p));
}

double LinePointDistanceSquared(const Vec3d& origin, const Vec3d& dir, const Vec3d& p) {
  const Vec3d w = p - origin;
  // Unlike the ray form, points on both sides of the origin are measured to the infinite line.
  return LengthSquared(w - dir * Dot(w, dir));
}

double LinePointDistance(const Vec3d& origin, const Vec3d& dir, const Vec3d& p) {
  return std::sqrt(LinePointDistanceSquared(origin, dir, p));
}

bool SpherePlaneCircle(const Vec3d& planePoint, const Vec3d& normal, const Vec3d& center, double radius,
                       Vec3d& circleCenter, double& circleRadius) {
  const double d = Dot(center - planePoint, normal);
  // A plane that only touches the sphere (|d| equal to the radius) counts as no circle.
  if (radius <= std::abs(d))
    return false;
  circleCenter = center - d * normal;
  circleRadius = std::sqrt(radius * radius - d * d);
  return true;
}

bool CircleThrough3Points(const Vec3d& p1, const Vec3d& p2, const Vec3d& p3, double& radius, Vec3d& center,
                          Vec3d& normal) {
  const Vec3d r1 = p1 - p2;
  const Vec3d r2 = p2 - p3;
  const Vec3d n = Cross(r1, r2);
  const double nn = LengthSquared(n);
  if (nn < kTinySquared)
    return false;
  // Rows r1, r2, n: equidistant from p1 and p2, from p2 and p3, and in the plane of the points.
  const double b1 = (LengthSquared(p1) - LengthSquared(p2)) / 2;
  const double b2 = (LengthSquared(p2) - LengthSquared(p3)) / 2;
  const double b3 = Dot(n, p2);
  // Cramer's rule; the determinant r1 . (r2 x n) equals n . n.
  const Vec3d c = (b1 * Cross(r2, n) + b2 * Cross(n, r1) + b3 * n) / nn;
  // The radius is measured from p1; all three points lie at the same distance from c.
  radius = Length(p1 - c);
  center = c;
  normal = n / std::sqrt(nn);
  return true;
}

// ---- Ray intersections ----

bool RaySphere(const Vec3d& origin, const Vec3d& dir, const Vec3d& center, double radius, double& t) {
  const Vec3d w = origin - center;
  const double b = Dot(w, dir);
  const double disc = b * b - (LengthSquared(w) - radius * radius);
  // With dir of unit length this is the quadratic's discriminant. A tangent ray (disc = 0) and a
  // NaN value both miss.
  if (!(disc > 0))
    return false;
  const double root = std::sqrt(disc);
  // The near root is tried first. When it lies behind the origin or beyond t the far root is
  // tried, so a ray starting inside the sphere gets its exit point.
  return Accept(-b - root, t) || Accept(root - b, t);
}

bool RayDisc(const Vec3d& origin, const Vec3d& dir, const Vec3d& center, double radius, const Vec3d& normal,
             double& t) {
  const double c = -Dot(origin - center, normal) / Dot(dir, normal);
  // The negated test also rejects a NaN distance, which occurs for a ray lying in the disc's
  // plane.
  if (!(c > 0 && c < t))
    return false;
  if (!(LengthSquared(origin + c * dir - center) <= radius * radius))
    return false;
  t = c;
  return true;
}

bool RayPlane(const Vec3d& origin, const Vec3d& dir, const Vec3d& planePoint, const Vec3d& normal, double& t) {
  // The normal's sign cancels out, so the plane is hit from either side.
  return Accept(-Dot(origin - planePoint, normal) / Dot(dir, normal), t);
}

bool RayBox(const Vec3d& origin, const Vec3d& dir, const Vec3d& boxMin, const Vec3d& boxMax, double& t) {
  const double o[3] = {origin.x, origin.y, origin.z};
  const double d[3] = {dir.x, dir.y, dir.z};
  const double lo[3] = {boxMin.x, boxMin.y, boxMin.z};
  const double hi[3] = {boxMax.x, boxMax.y, boxMax.z};
  double nearT = -HUGE_VAL, farT = HUGE_VAL;
  for (int i = 0; i < 3; ++i) {
    const double t1 = (lo[i] - o[i]) / d[i];
    const double t2 = (hi[i] - o[i]) / d[i];
    // Slab method: the box is entered at the largest near crossing of the three slabs and left at
    // the smallest far crossing.
    nearT = std::max(nearT, std::min(t1, t2));
    farT = std::min(farT, std::max(t1, t2));
  }
  if (!(nearT < farT))
    return false;
  // An origin outside the box gets the entry distance; an origin inside gets the exit, since nearT
  // is then negative.
  return Accept(nearT, t) || Accept(farT, t);
}

bool RayCylinder(const Vec3d& origin, const Vec3d& dir, const Vec3d& center, const Vec3d& axis, double radius,
                 double height, double& t) {
  const Vec3d n = Cross(dir, axis);
  const double m = Length(n);
  // A ray parallel to the axis never meets the wall. Only the wall is tested: the cylinder spans
  // height / 2 on each side of center along a unit axis, and its caps are never tested.
  if (!(m > 0))
    return false;
  const Vec3d nHat = n / m;
  const Vec3d w = origin - center;
  const double d = std::abs(Dot(nHat, w));
  if (radius <= d)
    return false;
  // t0 is the ray's point of closest approach to the axis; the two wall crossings lie s on either
  // side of it, nearer one first.
  const double t0 = -Dot(nHat, Cross(w, axis)) / m;
  const Vec3d o = Normalized(Cross(nHat, axis));
  const double s = std::abs(std::sqrt(radius * radius - d * d) / Dot(o, dir));
  auto within = [&](double c) { return std::abs(Dot(axis, w + c * dir)) <= height / 2; };
  const double c1 = t0 - s, c2 = t0 + s;
  if (within(c1) && Accept(c1, t))
    return true;
  return within(c2) && Accept(c2, t);
}

// ---- Matrices and rotations ----

void TranslationMatrix4(Mat4d& out, const Vec3d& v) {
  out = Mat4d{};
  out[0] = out[5] = out[10] = out[15] = 1;
  out[12] = v.x;
  out[13] = v.y;
  out[14] = v.z;
}

void ScaleMatrix4(Mat4d& out, const Vec3d& v) {
  out = Mat4d{};
  out[0] = v.x;
  out[5] = v.y;
  out[10] = v.z;
  out[15] = 1;
}

// The axis is used as given: unlike AxisAngleToMatrix3, it is not normalized here.
void AxisAngleMatrix4(Mat4d& out, const Vec3d& axis, double angle) {
  Mat3d r;
  RotationAboutUnitAxis(angle, axis, r);
  out = Mat4d{};
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 3; ++row)
      out[4 * c + row] = At(r, row, c);
  out[15] = 1;
}

// Column-major storage of the cross-product matrix, so out times w equals v x w.
void SkewMatrix(Mat3d& out, const Vec3d& v) { out = Mat3d{{0, v.z, -v.y, -v.z, 0, v.x, v.y, -v.x, 0}}; }

void SkewMatrix(const Vec3d& v, Mat3d& out) { SkewMatrix(out, v); }

void AxisAngleToMatrix3(double angle, const Vec3d& axis, Mat3d& out) {
  RotationAboutUnitAxis(angle, Normalized(axis), out);
}

void RotationVectorToMatrix(Mat3d& out, const Vec3d& v) {
  const double vv = LengthSquared(v);
  // The vector's length is the angle and its direction the axis. Below a length of 1e-5 the
  // identity is returned.
  if (vv < kTinySquared)
    out = Identity3();
  else
    AxisAngleToMatrix3(std::sqrt(vv), v, out);
}

void RotationBetweenVectors(const Vec3d& a, const Vec3d& b, Mat3d& out) {
  const Vec3d aHat = Normalized(a);
  const Vec3d bHat = Normalized(b);
  const Vec3d k = Cross(aHat, bHat);
  const double cosine = Dot(aHat, bHat);
  if (LengthSquared(k) < kTinySquared) {
    if (cosine > 0) {
      out = Identity3();
    } else {
      // Opposite directions: the cross product has no direction, but any axis
      // perpendicular to a turns it onto b by a half turn.
      Vec3d axis;
      AnyPerpendicular(axis, aHat);
      AxisAngleToMatrix3(kPi, axis, out);
    }
    return;
  }
  // The clamp keeps rounding from turning a near-parallel cosine above 1 into NaN.
  AxisAngleToMatrix3(ClampedAcos(cosine), k, out);
}

void RotationFromCayley(const Vec3d& c, Mat3d& out) {
  const double x = c.x, y = c.y, z = c.z;
  const double xx = x * x, yy = y * y, zz = z * z;
  // The Cayley vector is the unit axis times tan(angle / 2). Example: c = (0, 0, 1) gives column 0
  // = (0, 1, 0), a 90 degree turn about z.
  const double d = 1 + xx + yy + zz;
  out[0] = (1 + xx - yy - zz) / d;
  out[1] = 2 * (x * y + z) / d;
  out[2] = 2 * (x * z - y) / d;
  out[3] = 2 * (x * y - z) / d;
  out[4] = (1 - xx + yy - zz) / d;
  out[5] = 2 * (y * z + x) / d;
  out[6] = 2 * (x * z + y) / d;
  out[7] = 2 * (y * z - x) / d;
  out[8] = (1 - xx - yy + zz) / d;
}

void Rotation2FromCayley(const double& parameter, Mat2d& out) {
  // Copied first: the parameter may be an element of out itself.
  const double a = parameter;
  const double k = 1 / (1 + a * a);
  // With a = tan(angle / 2), the columns are (cos, sin) and (-sin, cos).
  out[0] = out[3] = (1 - a * a) * k;
  out[1] = 2 * a * k;
  out[2] = -2 * a * k;
}

void CayleyFromRotation(const Mat3d& R, Vec3d& c) {
  Mat3d plus = R, minus = R;
  for (int i = 0; i < 3; ++i) {
    At(plus, i, i) += 1;
    At(minus, i, i) -= 1;
  }
  // Adjugate (transposed cofactors) of R + I, and its determinant.
  Mat3d adj;
  for (int r = 0; r < 3; ++r) {
    for (int col = 0; col < 3; ++col) {
      const int r1 = (col + 1) % 3, r2 = (col + 2) % 3;
      const int c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      At(adj, r, col) = At(plus, r1, c1) * At(plus, r2, c2) - At(plus, r1, c2) * At(plus, r2, c1);
    }
  }
  const double det = At(plus, 0, 0) * At(adj, 0, 0) + At(plus, 0, 1) * At(adj, 1, 0) + At(plus, 0, 2) * At(adj, 2, 0);
  const Mat3d s = Multiply(minus, adj);
  // s is det times the skew matrix of c, so c is read from its entries (2, 1), (0, 2) and (1, 0).
  c = Vec3d{At(s, 2, 1), At(s, 0, 2), At(s, 1, 0)} / det;
}

void ScaleRotationCayley(Mat3d& R, double k) {
  Vec3d c;
  CayleyFromRotation(R, c);
  // Scaling the Cayley vector scales tan(angle / 2), not the angle itself: k = 2 turns 90 degrees
  // into about 126.9 degrees.
  RotationFromCayley(k * c, R);
}

void QuaternionToMatrix(Mat3d& out, double w, double x, double y, double z) {
  // The diagonal uses 2(w^2 + x^2) - 1, which equals the usual form only for unit quaternions.
  out[0] = 2 * (w * w + x * x) - 1;
  out[1] = 2 * (x * y + w * z);
  out[2] = 2 * (x * z - w * y);
  out[3] = 2 * (x * y - w * z);
  out[4] = 2 * (w * w + y * y) - 1;
  out[5] = 2 * (y * z + w * x);
  out[6] = 2 * (x * z + w * y);
  out[7] = 2 * (y * z - w * x);
  out[8] = 2 * (w * w + z * z) - 1;
}

void MatrixToRotationVector(Vec3d& out, const Mat3d& R) {
  // x is the cosine of the rotation angle, from the trace.
  const double x = (R[0] + R[4] + R[8] - 1) / 2;
  if (x > 0.9999999999) {
    out = {};
    return;
  }
  if (x < -0.9999999999) {
    // Half turn: R = 2 n n^T - I, so the axis is the eigenvector of the largest eigenvalue.
    Vec3d values;
    Mat3d vectors;
    SymmetricEigen3(R, values, vectors);
    out = kPi * Normalized(Column(vectors, 2));
    return;
  }
  // The differences across the diagonal are 2 sin(angle) times the axis. Example: 90 degrees about
  // z gives (0, 0, 2) and k = pi / 4, so out = (0, 0, pi/2).
  const double k = std::acos(x) / (2 * std::sqrt(1 - x * x));
  out = k * Vec3d{R[5] - R[7], R[6] - R[2], R[1] - R[3]};
}

void InterpolateRotation(Mat3d& out, const Mat3d& A, const Mat3d& B, double t) {
  Vec3d v;
  // The turn A^T B is the one from A to B, so t = 0 gives A and t = 1 gives B.
  MatrixToRotationVector(v, Multiply(Transpose(A), B));
  const double theta = Length(v);
  if (theta == 0) {
    // Equal rotations: every point of the path is A.
    out = A;
    return;
  }
  // Within one half turn the angle is used as it is: wrapping it by fmod would turn a half
  // turn at t = 1 (whose length comes out as pi give or take rounding) into no turn at all
  // and return A instead of B.
  const double turned = t * theta;
  const double phi = std::abs(turned) <= kPi * (1 + 1e-9) ? turned : std::fmod(turned, kPi);
  Mat3d step;
  RotationVectorToMatrix(step, (phi / theta) * v);
  out = Multiply(A, step);
}

void ScaleRotation(Mat3d& R, double k) {
  Vec3d v;
  MatrixToRotationVector(v, R);
  // This scales the angle itself: k = 0.5 turns 90 degrees into 45 degrees. The angle taken from R
  // lies in [0, pi].
  v = k * v;
  const double vv = LengthSquared(v);
  if (vv < kTinySquared)
    R = Identity3();
  else
    AxisAngleToMatrix3(std::sqrt(vv), v, R);
}

void BasisFromVector(Mat3d& out, const Vec3d& v) {
  const double len = std::sqrt(v.x * v.x + v.y * v.y);
  // Along z the horizontal direction is free; the y axis is chosen.
  const Vec3d s = len > 0 ? Vec3d{-v.y / len, v.x / len, 0} : Vec3d{0, 1, 0};
  // u = s x v has the length of v, so the result is orthonormal only when v is a unit vector.
  const Vec3d u = Cross(s, v);
  // Stored so that rows 0, 1 and 2 are s, u and v.
  out = Mat3d{{s.x, u.x, v.x, s.y, u.y, v.y, s.z, u.z, v.z}};
}

void ReflectionFrame(const Vec3d& n, const Vec3d& v, double k, Vec3d& forward, Vec3d& up, Vec3d& side) {
  const Vec3d r = v + (2 * k) * n;
  const Vec3d f = Normalized(r);
  // Up is the part of n perpendicular to r, normalized, and side completes the frame as forward x
  // up.
  const Vec3d u = Normalized(Cross(r, Cross(2 * n, r)));
  forward = f;
  up = u;
  side = Cross(f, u);
}

void ReflectionFrameMatrix4(Mat4d& out, const Vec3d& n, const Vec3d& v, double k) {
  Vec3d forward, up, side;
  ReflectionFrame(n, v, k, forward, up, side);
  out = Mat4d{};
  out[15] = 1;
  // Columns 0 to 2 are side, up and forward; the translation stays zero.
  const Vec3d cols[3] = {side, up, forward};
  for (int c = 0; c < 3; ++c) {
    out[4 * c] = cols[c].x;
    out[4 * c + 1] = cols[c].y;
    out[4 * c + 2] = cols[c].z;
  }
}

void AlignColumns(const Mat3d& A, const Mat3d& B, Mat3d& out) { AlignColumnsImpl(A, B, out, nullptr); }

void AlignColumnsWithValues(const Mat3d& A, const Mat3d& B, Mat3d& out, Vec3d& values) {
  AlignColumnsImpl(A, B, out, &values);
}

void Orthonormalize(Mat3d& M) {
  const Vec3d oldC2 = Column(M, 2);
  const Vec3d c0 = Normalized(Column(M, 0));
  Vec3d c1 = Column(M, 1);
  // Column 0 keeps its direction, and column 1 keeps only its part perpendicular to column 0.
  c1 = Normalized(c1 - c0 * Dot(c0, c1));
  Vec3d c2 = Cross(c0, c1);
  // Column 2 is rebuilt as a cross product but stays on the side of the old column 2, so a
  // left-handed input stays left-handed.
  if (Dot(c2, oldC2) < 0)
    c2 = -c2;
  SetColumn(M, 0, c0);
  SetColumn(M, 1, c1);
  SetColumn(M, 2, c2);
}

void SlerpUnit(Vec3d& out, const Vec3d& a, const Vec3d& b, double t) {
  const double d = Dot(a, b);
  // Within about 1.8 degrees of each other the vectors are blended linearly and renormalized,
  // where the sine-based form loses precision. a and b are unit vectors.
  if (d > 0.9995) {
    out = Normalized(a + t * (b - a));
    return;
  }
  const double theta = t * ClampedAcos(d);
  Vec3d p = b - d * a;
  // Opposite vectors leave only rounding noise here (possibly along a itself): every great
  // circle through them is a shortest path, so one through a perpendicular of a is taken.
  if (LengthSquared(p) < 1e-24)
    AnyPerpendicular(p, a);
  p = Normalized(p);
  out = a * std::cos(theta) + p * std::sin(theta);
}

void SymmetricEigen3(const Mat3d& M, Vec3d& values) {
  Mat3d vectors;
  SymmetricEigen3(M, values, vectors);
}

void SymmetricEigen3(const Mat3d& M, Vec3d& values, Mat3d& vectors) {
  // Full symmetric matrix from the lower triangle, scaled by its largest entry.
  double scale = 0;
  // Only the lower triangle is read, and the symmetric matrix is rebuilt from it. Dividing by the
  // largest entry keeps the products in range; a zero matrix keeps scale 1 and gives zero values.
  for (int c = 0; c < 3; ++c)
    for (int r = c; r < 3; ++r)
      scale = std::max(scale, std::abs(At(M, r, c)));
  if (scale == 0)
    scale = 1;
  Mat3d T;
  for (int c = 0; c < 3; ++c)
    for (int r = c; r < 3; ++r)
      At(T, r, c) = At(T, c, r) = At(M, r, c) / scale;

  // One Householder reflection on coordinates 1 and 2 clears element (2, 0).
  Mat3d V = Identity3();
  const double x1 = At(T, 1, 0), x2 = At(T, 2, 0);
  if (x2 != 0) {
    const double norm = std::hypot(x1, x2);
    const double alpha = x1 >= 0 ? -norm : norm;
    const double v1 = x1 - alpha, v2 = x2;
    const double vv = v1 * v1 + v2 * v2;
    Mat3d H = Identity3();
    At(H, 1, 1) = 1 - 2 * v1 * v1 / vv;
    At(H, 1, 2) = At(H, 2, 1) = -2 * v1 * v2 / vv;
    At(H, 2, 2) = 1 - 2 * v2 * v2 / vv;
    T = Multiply(H, Multiply(T, H));
    At(T, 2, 0) = At(T, 0, 2) = 0;
    V = H;
  }

  // Implicit symmetric QR steps with Wilkinson shifts on the unreduced trailing block.
  for (int iteration = 0; iteration < 90; ++iteration) {
    for (int i = 0; i < 2; ++i) {
      // A subdiagonal entry that is tiny compared with its two diagonal neighbours is set to zero,
      // which splits the problem.
      if (std::abs(At(T, i + 1, i)) <= 1e-12 * (std::abs(At(T, i, i)) + std::abs(At(T, i + 1, i + 1))))
        At(T, i + 1, i) = At(T, i, i + 1) = 0;
    }
    // h is the bottom row and l the top row of the trailing block that is still coupled; h = 0
    // means T is diagonal. The loop stops after 90 passes in any case.
    int h = 2;
    while (h > 0 && At(T, h, h - 1) == 0)
      --h;
    if (h == 0)
      break;
    int l = h - 1;
    while (l > 0 && At(T, l, l - 1) != 0)
      --l;

    const double e = At(T, h, h - 1);
    const double d = (At(T, h - 1, h - 1) - At(T, h, h)) / 2;
    // The Wilkinson shift is the eigenvalue of the trailing 2x2 block nearer T(h, h). copysign
    // keeps the denominator away from cancellation.
    const double mu = At(T, h, h) - e * e / (d + std::copysign(std::hypot(d, e), d));
    double x = At(T, l, l) - mu;
    double z = At(T, l + 1, l);
    for (int k = l; k < h; ++k) {
      const Mat3d G = Givens(k, x, z);
      T = Multiply(Transpose(G), Multiply(T, G));
      V = Multiply(V, G);
      // A rotation at k creates a bulge at (k + 2, k), which the next rotation chases out; this
      // happens only for a 3x3 block.
      if (k < h - 1) {
        x = At(T, k + 1, k);
        z = At(T, k + 2, k);
      }
    }
  }

  // Ascending order, eigenvector columns swapped along.
  int order[3] = {0, 1, 2};
  // The columns of V move together with their eigenvalues, and the values are scaled back at the
  // end.
  std::sort(order, order + 3, [&](int i, int j) { return At(T, i, i) < At(T, j, j); });
  values = Vec3d{At(T, order[0], order[0]), At(T, order[1], order[1]), At(T, order[2], order[2])} * scale;
  for (int c = 0; c < 3; ++c)
    SetColumn(vectors, c, Column(V, order[c]));
}
