#pragma once

// Stateless double-precision geometry: ray intersections, closest points, rotation
// representations and their conversions, interpolation of rotations.
//
// Conventions shared by every routine here:
// - A 3x3 matrix is nine doubles stored column-major: row r, column c sits at index 3c + r,
//   so m[0], m[1], m[2] is the first column, and a rotation maps p to R p. The camera model
//   reads the very same nine stored values as the rows of its rotation (that is, as the
//   transpose); nothing here reorders storage to suit either reading.
// - A 4x4 matrix is sixteen doubles, column-major (index 4c + r); a translation sits in
//   m[12], m[13], m[14]. A 2x2 matrix is four doubles, column-major.
// - Results come back through output references; a bool result tells whether an
//   intersection or solution was found.
// - Ray routines take the current nearest distance t (initially a large value). A candidate
//   distance is accepted only when 0 < candidate < t; it is then stored in t and the routine
//   returns true, otherwise t is left alone and the result is false. Directions, and axes and
//   normals documented as unit, are used as given (not normalised).

#include <cmath>

struct Vec3d {
  double x = 0;
  double y = 0;
  double z = 0;
};

// Nine doubles; see the storage convention above.
struct Mat3d {
  double m[9] = {};
  double& operator[](int i) { return m[i]; }
  const double& operator[](int i) const { return m[i]; }
};

struct Mat4d {
  double m[16] = {};
  double& operator[](int i) { return m[i]; }
  const double& operator[](int i) const { return m[i]; }
};

struct Mat2d {
  double m[4] = {};
  double& operator[](int i) { return m[i]; }
  const double& operator[](int i) const { return m[i]; }
};

inline Vec3d operator+(const Vec3d& a, const Vec3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3d operator-(const Vec3d& a, const Vec3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3d operator-(const Vec3d& a) { return {-a.x, -a.y, -a.z}; }
inline Vec3d operator*(const Vec3d& a, double k) { return {a.x * k, a.y * k, a.z * k}; }
inline Vec3d operator*(double k, const Vec3d& a) { return a * k; }
inline Vec3d operator/(const Vec3d& a, double k) { return {a.x / k, a.y / k, a.z / k}; }
inline double Dot(const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3d Cross(const Vec3d& a, const Vec3d& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double LengthSquared(const Vec3d& a) { return Dot(a, a); }
inline double Length(const Vec3d& a) { return std::sqrt(Dot(a, a)); }

// ---- Random sampling ----

// Normally distributed sample (Box-Muller, cosine branch) drawn from the process-wide
// lrand48 sequence, which is not seeded here: two draws per call, the first for the radius.
// That sequence is unguarded state of the C library: not for several threads at once.
double GaussianRandom(double mean, double deviation);
// Maps the unit square onto the unit disc: r = sqrt(u), angle = 2 pi v.
void SquareToDisk(double& u, double& v);

// ---- Vectors, lines, planes ----

// (-v.y, v.x, 0) when |v.x| > |v.z|, else (0, -v.z, v.y); not normalised.
void AnyPerpendicular(Vec3d& out, const Vec3d& v);
// axis = b x a (not normalised); angle = minus the angle between a and b, in [-pi, 0], so that
// the rotation by angle about axis takes the direction of a to that of b.
void RotationAxisAngleBetween(const Vec3d& a, const Vec3d& b, Vec3d& axis, double& angle);
// out = p + t v + t^2 a.
void Extrapolate(Vec3d& out, const Vec3d& a, const Vec3d& v, const Vec3d& p, double t);
// Foot of p on the line through a and b.
void ProjectPointOnLine(Vec3d& out, const Vec3d& a, const Vec3d& b, const Vec3d& p);
double SignedPlaneDistance(const Vec3d& p, const Vec3d& normal, const Vec3d& planePoint);
void ProjectPointOnPlane(Vec3d& out, const Vec3d& p, const Vec3d& normal, const Vec3d& planePoint);
// out = v + 2k n.
void Offset(Vec3d& out, const Vec3d& n, const Vec3d& v, double k);
// out = (v + 2k n) / |v + 2k n|.
void OffsetNormalized(Vec3d& out, const Vec3d& n, const Vec3d& v, double k);
// Parameters s, t of the closest points p1 + s d1 and p2 + t d2 of two lines. Parallel lines
// (or a zero direction) have no unique pair: s is then 0 and t locates the point of the second
// line closest to p1 (0 when d2 is zero).
void LineParameters(const Vec3d& p1, const Vec3d& d1, const Vec3d& p2, const Vec3d& d2, double& s, double& t);
void ClosestPointsOnLines(const Vec3d& p1, const Vec3d& d1, const Vec3d& p2, const Vec3d& d2, Vec3d& c1, Vec3d& c2);
void LinesMidpoint(Vec3d& out, const Vec3d& p1, const Vec3d& d1, const Vec3d& p2, const Vec3d& d2);
// n = d2 x d1; false when |n|^2 < 1e-10; else value = |n . (p2 - p1)| / |n|^2 (the distance
// between the lines only when |n| = 1).
bool SkewLineOffset(const Vec3d& p1, const Vec3d& d1, const Vec3d& p2, const Vec3d& d2, double& value);
// Squared distance from p to the ray (dir unit); a point behind the origin measures to the origin.
double RayPointDistanceSquared(const Vec3d& origin, const Vec3d& dir, const Vec3d& p);
double RayPointDistance(const Vec3d& origin, const Vec3d& dir, const Vec3d& p);
// Squared distance from p to the whole line (dir unit).
double LinePointDistanceSquared(const Vec3d& origin, const Vec3d& dir, const Vec3d& p);
double LinePointDistance(const Vec3d& origin, const Vec3d& dir, const Vec3d& p);
// The circle in which a sphere cuts a plane (normal unit); false when they do not cut.
bool SpherePlaneCircle(const Vec3d& planePoint, const Vec3d& normal, const Vec3d& center, double radius,
                       Vec3d& circleCenter, double& circleRadius);
// The circle through three points; false when they are (nearly) collinear.
bool CircleThrough3Points(const Vec3d& p1, const Vec3d& p2, const Vec3d& p3, double& radius, Vec3d& center,
                          Vec3d& normal);

// ---- Ray intersections (t in and out, see above) ----

bool RaySphere(const Vec3d& origin, const Vec3d& dir, const Vec3d& center, double radius, double& t);
bool RayDisc(const Vec3d& origin, const Vec3d& dir, const Vec3d& center, double radius, const Vec3d& normal, double& t);
bool RayPlane(const Vec3d& origin, const Vec3d& dir, const Vec3d& planePoint, const Vec3d& normal, double& t);
// Axis-aligned box: the entry distance from outside, the exit distance from inside.
bool RayBox(const Vec3d& origin, const Vec3d& dir, const Vec3d& boxMin, const Vec3d& boxMax, double& t);
// Finite open cylinder: center is its middle, axis unit, height its full length.
bool RayCylinder(const Vec3d& origin, const Vec3d& dir, const Vec3d& center, const Vec3d& axis, double radius,
                 double height, double& t);

// ---- Matrices and rotations ----

void TranslationMatrix4(Mat4d& out, const Vec3d& v);
void ScaleMatrix4(Mat4d& out, const Vec3d& v);
// Rotation about a unit axis (used as given) in the upper-left 3x3, m[15] = 1, the rest 0.
void AxisAngleMatrix4(Mat4d& out, const Vec3d& axis, double angle);
// The matrix of the cross product with v: SkewMatrix(v) p = v x p.
void SkewMatrix(Mat3d& out, const Vec3d& v);
void SkewMatrix(const Vec3d& v, Mat3d& out);
// Rodrigues: the rotation by angle about axis / |axis|.
void AxisAngleToMatrix3(double angle, const Vec3d& axis, Mat3d& out);
// The rotation by |v| about v; the identity for |v|^2 < 1e-10.
void RotationVectorToMatrix(Mat3d& out, const Vec3d& v);
// The smallest rotation taking the direction of a to that of b. Opposite directions give a
// half turn about an axis perpendicular to a; (nearly) equal directions give the identity.
void RotationBetweenVectors(const Vec3d& a, const Vec3d& b, Mat3d& out);
// The rotation by 2 atan(|c|) about c / |c| (Cayley parameters c).
void RotationFromCayley(const Vec3d& c, Mat3d& out);
// 2x2 rotation by 2 atan(a).
void Rotation2FromCayley(const double& a, Mat2d& out);
// Inverse of RotationFromCayley: the axial vector of (R - I)(R + I)^-1. A half turn has no
// finite Cayley vector; its components then come out infinite or NaN (or, for a half turn
// carrying rounding errors, merely huge).
void CayleyFromRotation(const Mat3d& R, Vec3d& c);
// R <- RotationFromCayley(k CayleyFromRotation(R)).
void ScaleRotationCayley(Mat3d& R, double k);
// Rotation of a unit quaternion (w, x, y, z).
void QuaternionToMatrix(Mat3d& out, double w, double x, double y, double z);
// Logarithm of a rotation: angle times unit axis, (0, 0, 0) for the identity; a half turn gives
// pi times an axis whose sign is whatever the eigen solver returns.
void MatrixToRotationVector(Vec3d& out, const Mat3d& R);
// Geodesic interpolation: A at t = 0, B at t = 1. Equal rotations give A for every t.
void InterpolateRotation(Mat3d& out, const Mat3d& A, const Mat3d& B, double t);
// Scales the angle of R by k (about the same axis).
void ScaleRotation(Mat3d& R, double k);
// Rows s, u, v with s = (-v.y, v.x, 0) normalised and u = s x v; v itself is not normalised.
// For v along z, s is (0, 1, 0).
void BasisFromVector(Mat3d& out, const Vec3d& v);
// r = v + 2k n; forward = r / |r|; up = normalised r x (2n x r); side = forward x up.
void ReflectionFrame(const Vec3d& n, const Vec3d& v, double k, Vec3d& forward, Vec3d& up, Vec3d& side);
// Identity with columns 0, 1, 2 = side, up, forward of ReflectionFrame.
void ReflectionFrameMatrix4(Mat4d& out, const Vec3d& n, const Vec3d& v, double k);
// Arranges B's columns cyclically to match A's best (by squared dot products; ties go to the
// later arrangement), then negates each output column pointing away from A's.
void AlignColumns(const Mat3d& A, const Mat3d& B, Mat3d& out);
// As AlignColumns; values (one per column of B) are permuted like B's columns.
void AlignColumnsWithValues(const Mat3d& A, const Mat3d& B, Mat3d& out, Vec3d& values);
// Gram-Schmidt on the columns; the third column becomes c0 x c1, keeping the old c2's side.
void Orthonormalize(Mat3d& M);
// Spherical interpolation between unit vectors. Opposite vectors are joined through a
// perpendicular of a (any great circle through them is a shortest path).
void SlerpUnit(Vec3d& out, const Vec3d& a, const Vec3d& b, double t);
// Eigenvalues in ascending order (x <= y <= z) and unit eigenvectors as the matching columns of
// the symmetric matrix whose lower triangle is M's (the upper triangle is not read).
void SymmetricEigen3(const Mat3d& M, Vec3d& values);
void SymmetricEigen3(const Mat3d& M, Vec3d& values, Mat3d& vectors);
