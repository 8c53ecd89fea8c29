/*
 * Checks the free geometry functions against reference code written independently here:
 * column-major helpers El, Apply, Mul and the Rodrigues-form Rot build expected results, and
 * ExpectRotation, ExpectMatNear and AllFinite turn them into gtest expectations. Tests cover
 * Cayley and rotation-vector parameters, matrix builders, rotations between vectors, interpolation
 * and slerp, frames, symmetric eigen decomposition, ray intersections, line and plane queries,
 * random sampling, and calls whose output is also an input. Ray functions take t in and out: a
 * miss or a farther hit leaves it unchanged. GaussianRandom draws from the lrand48 sequence seeded
 * by srand48.
 */
#include "support/Geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTol = 1e-9;

// Independent helpers: row r, column c of a column-major matrix.
double El(const Mat3d& m, int r, int c) { return m[3 * c + r]; }

// Multiplies the matrix by a column vector using El, so it depends only on the column-major
// layout, not on any library product.
Vec3d Apply(const Mat3d& m, const Vec3d& p) {
  return {El(m, 0, 0) * p.x + El(m, 0, 1) * p.y + El(m, 0, 2) * p.z,
          El(m, 1, 0) * p.x + El(m, 1, 1) * p.y + El(m, 1, 2) * p.z,
          El(m, 2, 0) * p.x + El(m, 2, 1) * p.y + El(m, 2, 2) * p.z};
}

// Plain triple loop: out(r, c) = sum over k of a(r, k) * b(k, c), written back at index 3c + r.
Mat3d Mul(const Mat3d& a, const Mat3d& b) {
  Mat3d out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double s = 0;
      for (int k = 0; k < 3; ++k)
        s += El(a, r, k) * El(b, k, c);
      out[3 * c + r] = s;
    }
  return out;
}

Mat3d Identity() { return Mat3d{{1, 0, 0, 0, 1, 0, 0, 0, 1}}; }

// Rotation by angle about a unit axis, written from the textbook formula in row/column form.
Mat3d Rot(const Vec3d& n, double angle) {
  // Rodrigues' form with k = 1 - cos; n must be unit length, which is why callers pass Unit(...).
  const double c = std::cos(angle), s = std::sin(angle), k = 1 - c;
  const double rows[3][3] = {{c + k * n.x * n.x, k * n.x * n.y - s * n.z, k * n.x * n.z + s * n.y},
                             {k * n.y * n.x + s * n.z, c + k * n.y * n.y, k * n.y * n.z - s * n.x},
                             {k * n.z * n.x - s * n.y, k * n.z * n.y + s * n.x, c + k * n.z * n.z}};
  Mat3d m;
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col)
      m[3 * col + r] = rows[r][col];
  return m;
}

Vec3d Unit(const Vec3d& v) { return v / Length(v); }

void ExpectVecNear(const Vec3d& a, const Vec3d& b, double tol = kTol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

void ExpectMatNear(const Mat3d& a, const Mat3d& b, double tol = kTol) {
  for (int i = 0; i < 9; ++i)
    EXPECT_NEAR(a[i], b[i], tol) << "index " << i;
}

// R^T R = I and det R = +1.
void ExpectRotation(const Mat3d& r, double tol = kTol) {
  Mat3d rt;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      rt[3 * j + i] = El(r, j, i);
  ExpectMatNear(Mul(rt, r), Identity(), tol);
  const double det = Dot(Vec3d{r[0], r[1], r[2]}, Cross(Vec3d{r[3], r[4], r[5]}, Vec3d{r[6], r[7], r[8]}));
  EXPECT_NEAR(det, 1, tol);
}

bool AllFinite(const Mat3d& m) {
  for (double v : m.m)
    if (!std::isfinite(v))
      return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- Cayley parameters

TEST(CayleyRotation, AboutZIsStoredColumnMajor) {
  // The camera model reads these nine stored values as rows; the storage order is therefore
  // part of the contract: m[1] holds sin(theta), m[3] holds -sin(theta).
  for (double theta : {0.0, 0.3, -1.1, 2.5}) {
    Mat3d m;
    // A Cayley parameter of tan(theta/2) about z gives a rotation by 2 * atan(tan(theta/2)) =
    // theta for every theta in the list, all within (-pi, pi).
    RotationFromCayley({0, 0, std::tan(theta / 2)}, m);
    const Mat3d expected{{std::cos(theta), std::sin(theta), 0, -std::sin(theta), std::cos(theta), 0, 0, 0, 1}};
    ExpectMatNear(m, expected);
  }
  Mat3d m;
  RotationFromCayley({0, 0, 0}, m);
  // Zero parameters must give the identity exactly, with tolerance 0.
  ExpectMatNear(m, Identity(), 0);
}

TEST(CayleyRotation, IsRotationByTwiceArctanAboutVector) {
  for (const Vec3d& c : {Vec3d{0.1, -0.2, 0.3}, Vec3d{1, 2, 3}, Vec3d{-0.5, 0, 0.01}, Vec3d{10, -4, 7}}) {
    Mat3d m;
    RotationFromCayley(c, m);
    // The rotation angle is twice the arctangent of the parameter length, e.g. c = (1, 2, 3) has
    // length about 3.74 and gives about 2.62 radians.
    ExpectMatNear(m, Rot(Unit(c), 2 * std::atan(Length(c))));
    ExpectRotation(m);

    Vec3d back;
    CayleyFromRotation(m, back);
    // The tolerance grows with 1 + |c|^2 because tan(angle/2) becomes more sensitive as the angle
    // nears pi; for c = (10, -4, 7) it is 1.66e-7.
    ExpectVecNear(back, c, 1e-9 * (1 + LengthSquared(c)));
  }
}

TEST(CayleyRotation, ScaleRotationCayleyScalesParameters) {
  const Vec3d c{0.2, -0.1, 0.4};
  Mat3d r;
  RotationFromCayley(c, r);
  Mat3d scaled = r;
  // Scaling by 0.5 must equal building the rotation from half the Cayley vector, not from half the
  // angle.
  ScaleRotationCayley(scaled, 0.5);
  Mat3d expected;
  RotationFromCayley(0.5 * c, expected);
  ExpectMatNear(scaled, expected);

  ScaleRotationCayley(r, 0);
  ExpectMatNear(r, Identity());
}

TEST(CayleyRotation, TwoByTwo) {
  for (double a : {0.0, 0.25, -1.0, 3.0}) {
    Mat2d m;
    // The 2x2 result is column-major like the 3x3: m[1] is sin and m[2] is -sin of the angle 2 *
    // atan(a).
    Rotation2FromCayley(a, m);
    const double angle = 2 * std::atan(a);
    EXPECT_NEAR(m[0], std::cos(angle), kTol);
    EXPECT_NEAR(m[1], std::sin(angle), kTol);
    EXPECT_NEAR(m[2], -std::sin(angle), kTol);
    EXPECT_NEAR(m[3], std::cos(angle), kTol);
  }
}

TEST(CayleyRotation, HalfTurnHasNoFiniteParameters) {
  Vec3d c;
  // A half turn about x has angle pi, so tan(pi/2) is unbounded and at least one parameter must
  // come back non-finite.
  CayleyFromRotation(Mat3d{{1, 0, 0, 0, -1, 0, 0, 0, -1}}, c);
  EXPECT_FALSE(std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z));
}

// ---------------------------------------------------------------- rotation vectors

TEST(RotationVector, RoundTripsThroughMatrix) {
  const std::vector<Vec3d> vectors = {{0.1, 0.2, -0.3}, {1, 0, 0}, {0, -2, 0}, {1.5, 1.5, 1.5}, Unit({1, 2, 3}) * 3.1};
  for (const Vec3d& v : vectors) {
    Mat3d r;
    // The matrix must equal a rotation about v's direction by |v| radians; the last vector has
    // length 3.1, close to a half turn.
    RotationVectorToMatrix(r, v);
    ExpectMatNear(r, Rot(Unit(v), Length(v)));
    Vec3d back;
    MatrixToRotationVector(back, r);
    ExpectVecNear(back, v, 1e-7);
  }
}

TEST(RotationVector, IdentityAndTinyVectors) {
  Vec3d v{1, 1, 1};
  MatrixToRotationVector(v, Identity());
  // v starts non-zero so the test sees that the identity really overwrites it with exact zeros.
  ExpectVecNear(v, {0, 0, 0}, 0);

  Mat3d r;
  RotationVectorToMatrix(r, {1e-6, 0, 0});
  // A length of 1e-6 must give the identity with tolerance 0, so small vectors cannot leave
  // cos(1e-6) rounding residue on the diagonal.
  ExpectMatNear(r, Identity(), 0);
}

TEST(RotationVector, HalfTurnsGiveAxisTimesPi) {
  for (const Vec3d& axis : {Vec3d{1, 0, 0}, Vec3d{0, 1, 0}, Vec3d{0, 0, 1}, Unit({1, 1, 0}), Unit({1, -2, 3})}) {
    Vec3d v;
    MatrixToRotationVector(v, Rot(axis, kPi));
    EXPECT_NEAR(Length(v), kPi, 1e-9);
    // A half turn about n equals one about -n, so only the direction up to sign is checked, via
    // the absolute dot product.
    EXPECT_NEAR(std::abs(Dot(Unit(v), axis)), 1, 1e-9);
  }
}

TEST(RotationVector, ScaleRotationScalesAngle) {
  const Vec3d axis = Unit({1, -1, 2});
  Mat3d r = Rot(axis, 1.2);
  // Half of 1.2 radians is 0.6 about the same axis; a factor of 0 must give the exact identity.
  ScaleRotation(r, 0.5);
  ExpectMatNear(r, Rot(axis, 0.6));

  r = Rot(axis, 1.2);
  ScaleRotation(r, 0);
  ExpectMatNear(r, Identity(), 0);
}

// ---------------------------------------------------------------- axis-angle, skew, quaternion, 4x4

TEST(RotationBuilders, AxisAngleAgreesWithTextbookForm) {
  Mat3d r;
  AxisAngleToMatrix3(0.7, {0, 0, 5}, r);  // the axis is normalised
  ExpectMatNear(r, Rot({0, 0, 1}, 0.7));
  ExpectVecNear(Apply(r, {1, 0, 0}), {std::cos(0.7), std::sin(0.7), 0});

  Mat4d m4;
  const Vec3d axis = Unit({1, 2, 2});
  // In the 4x4 result the 3x3 rotation sits in columns 0 to 2 at index 4c + r, indices 3, 7, 11
  // form the bottom row, 12 to 14 the translation column, and 15 is 1.
  AxisAngleMatrix4(m4, axis, -0.4);
  const Mat3d expected = Rot(axis, -0.4);
  for (int c = 0; c < 3; ++c)
    for (int r3 = 0; r3 < 3; ++r3)
      EXPECT_NEAR(m4[4 * c + r3], El(expected, r3, c), kTol);
  for (int i : {3, 7, 11, 12, 13, 14})
    EXPECT_EQ(m4[i], 0);
  EXPECT_EQ(m4[15], 1);
}

TEST(RotationBuilders, SkewMatrixIsCrossProduct) {
  const Vec3d v{1.5, -2, 0.25}, p{0.3, 4, -1};
  Mat3d a, b;
  SkewMatrix(a, v);
  // SkewMatrix accepts the vector and output in either order; both forms must give identical
  // entries.
  SkewMatrix(v, b);
  ExpectVecNear(Apply(a, p), Cross(v, p));
  ExpectMatNear(a, b, 0);
}

TEST(RotationBuilders, QuaternionMatchesAxisAngle) {
  const Vec3d n = Unit({2, -1, 0.5});
  const double angle = 2.2;
  Mat3d q;
  // A unit quaternion for angle a about n has w = cos(a/2) and vector part n * sin(a/2).
  QuaternionToMatrix(q, std::cos(angle / 2), n.x * std::sin(angle / 2), n.y * std::sin(angle / 2),
                     n.z * std::sin(angle / 2));
  ExpectMatNear(q, Rot(n, angle));
}

TEST(RotationBuilders, TranslationAndScale) {
  Mat4d t, s;
  TranslationMatrix4(t, {1, 2, 3});
  ScaleMatrix4(s, {4, 5, 6});
  // Column-major layout puts the translation at indices 12, 13 and 14 and the scale factors on the
  // diagonal at 0, 5 and 10.
  const double expectedT[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
  const double expectedS[16] = {4, 0, 0, 0, 0, 5, 0, 0, 0, 0, 6, 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(t[i], expectedT[i]) << i;
    EXPECT_EQ(s[i], expectedS[i]) << i;
  }
}

// ---------------------------------------------------------------- rotation between vectors

TEST(RotationBetween, TakesFirstDirectionOntoSecond) {
  struct Case {
    Vec3d a, b;
  };
  const std::vector<Case> cases = {
      {{1, 0, 0}, {0, 1, 0}},    {{2, 0, 0}, {0, 0, 3}},
      {{1, 2, 3}, {-3, 1, 0.5}}, {{1, 0, 0}, {-1, 1e-3, 0}},  // nearly opposite, still an ordinary rotation
      {{1, 0, 0}, {-1, 0, 0}},                                // opposite: a half turn
      {{0, 0, 2}, {0, 0, -5}},                                // opposite along z
      {{1, 1, 1}, {-2, -2, -2}},                              // opposite, oblique
      {{1, 1e-7, 0}, {1, 0, 0}},                              // nearly parallel
  };
  for (const Case& c : cases) {
    Mat3d r;
    RotationBetweenVectors(c.a, c.b, r);
    ASSERT_TRUE(AllFinite(r));
    ExpectRotation(r);
    // Inputs of different lengths check that only directions count: the rotation takes unit a onto
    // unit b.
    ExpectVecNear(Apply(r, Unit(c.a)), Unit(c.b), 1e-6);
  }
}

TEST(RotationBetween, ParallelGivesIdentityOppositeGivesHalfTurn) {
  Mat3d r;
  RotationBetweenVectors({1, 0, 0}, {3, 0, 0}, r);
  // A parallel pair must give the identity exactly, even though the lengths differ (1 and 3).
  ExpectMatNear(r, Identity(), 0);

  RotationBetweenVectors({1, 0, 0}, {-1, 0, 0}, r);
  // A half turn has trace -1 (the identity would have 3).
  EXPECT_NEAR(r[0] + r[4] + r[8], -1, kTol);
}

TEST(RotationBetween, AxisAngleIsRightForObtuseAngles) {
  const std::vector<double> angles = {0.2, kPi / 2, 2.0, 3.0, kPi - 1e-6};
  for (double angle : angles) {
    const Vec3d a{2, 0, 0};
    const Vec3d b = Vec3d{std::cos(angle), std::sin(angle), 0} * 0.5;
    Vec3d axis;
    double got;
    // The angle comes back negated, and together with the returned axis Rot(axis, got) must take a
    // onto b; a and b have lengths 2 and 0.5 so the result must not depend on magnitude.
    RotationAxisAngleBetween(a, b, axis, got);
    EXPECT_NEAR(got, -angle, 1e-9) << angle;
    ExpectVecNear(Apply(Rot(Unit(axis), got), Unit(a)), Unit(b), 1e-6);
  }
}

// ---------------------------------------------------------------- interpolation and slerp

TEST(RotationInterpolation, EndsMiddleEqualRotationsAndHalfTurns) {
  const Mat3d a = Rot(Unit({1, 0, 1}), 0.4);
  const Vec3d axis = Unit({0, 1, -1});
  struct Case {
    Mat3d from, to;
    double t;
    Mat3d expected;
  };
  // Expected values apply the partial turn on the right, Mul(a, Rot(axis, t)), so interpolation
  // runs about the relative rotation expressed in from's frame.
  std::vector<Case> cases = {
      {a, Mul(a, Rot(axis, 1.0)), 0, a},
      {a, Mul(a, Rot(axis, 1.0)), 1, Mul(a, Rot(axis, 1.0))},
      {a, Mul(a, Rot(axis, 1.0)), 0.5, Mul(a, Rot(axis, 0.5))},
      {a, Mul(a, Rot(axis, 1.0)), 0.25, Mul(a, Rot(axis, 0.25))},
      // No rotation between them: no axis, and every t gives the start.
      {a, a, 0.3, a},
      {Identity(), Identity(), 1, Identity()},
  };
  // A half turn apart: the end must be reached, not wrapped back to the start.
  for (const Vec3d& halfTurnAxis :
       {Vec3d{1, 0, 0}, Vec3d{0, 1, 0}, Vec3d{0, 0, 1}, Unit({1, 1, 0}), Unit({1, -2, 3})}) {
    // Each half-turn axis is checked both from the identity and from a general start a.
    cases.push_back({Identity(), Rot(halfTurnAxis, kPi), 1, Rot(halfTurnAxis, kPi)});
    cases.push_back({a, Mul(a, Rot(halfTurnAxis, kPi)), 1, Mul(a, Rot(halfTurnAxis, kPi))});
  }
  for (const Case& c : cases) {
    Mat3d out;
    InterpolateRotation(out, c.from, c.to, c.t);
    ASSERT_TRUE(AllFinite(out));
    ExpectMatNear(out, c.expected, 1e-8);
  }
}

TEST(RotationInterpolation, HalfwayThroughAHalfTurn) {
  Mat3d out;
  InterpolateRotation(out, Identity(), Rot({0, 0, 1}, kPi), 0.5);
  ExpectRotation(out);
  // Half of a half turn about z (either sense) leaves z fixed and turns x a quarter.
  ExpectVecNear(Apply(out, {0, 0, 1}), {0, 0, 1});
  // A quarter turn in either direction about z sends x to plus or minus y, so x's image must be
  // perpendicular to x.
  EXPECT_NEAR(Dot(Apply(out, {1, 0, 0}), {1, 0, 0}), 0, 1e-9);
}

TEST(Slerp, EndsMiddleAndNearlyOpposite) {
  const Vec3d a{1, 0, 0}, b{0, 1, 0};
  Vec3d out;
  SlerpUnit(out, a, b, 0);
  ExpectVecNear(out, a);
  SlerpUnit(out, a, b, 1);
  ExpectVecNear(out, b);
  SlerpUnit(out, a, b, 0.5);
  ExpectVecNear(out, Unit({1, 1, 0}));

  // Dot products just beyond -1 from rounding must not give NaN.
  const Vec3d c = Unit({-1, 1e-9, 0});
  // c is within about 1e-9 of -a, where rounding can push the cosine of the angle past -1.
  SlerpUnit(out, a, c, 0.5);
  EXPECT_TRUE(std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z));
  EXPECT_NEAR(Length(out), 1, 1e-6);

  // Opposite vectors: a half circle through some perpendicular, not NaN (also when rounding
  // leaves a dot product of not quite -1).
  for (const Vec3d& from : {a, Unit({1, 2, 3}), Unit({-0.3, 0.1, 2})}) {
    const Vec3d to = -from;
    SlerpUnit(out, from, to, 0.5);
    ASSERT_TRUE(std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z));
    EXPECT_NEAR(Length(out), 1, 1e-12);
    EXPECT_NEAR(Dot(out, from), 0, 1e-12);
    SlerpUnit(out, from, to, 0.25);
    EXPECT_NEAR(Length(out), 1, 1e-12);
    // A quarter of the way along a half circle the angle from the start is pi/4, so the dot
    // product with it must be cos(pi/4).
    EXPECT_NEAR(Dot(out, from), std::cos(kPi / 4), 1e-12);
    SlerpUnit(out, from, to, 1);
    ExpectVecNear(out, to, 1e-12);
  }

  // Nearly equal vectors take the linear path.
  const Vec3d d = Unit({1, 0.01, 0});
  SlerpUnit(out, a, d, 0.5);
  // The midpoint of a and d is close to Unit(1, 0.005, 0); the 1e-6 tolerance allows the
  // difference between linear and spherical paths at this small angle.
  ExpectVecNear(out, Unit({1, 0.005, 0}), 1e-6);
}

// ---------------------------------------------------------------- frames and bases

TEST(Frames, BasisFromVectorIsOrthogonal) {
  // Vectors along z are included because a basis built from a cross product with z would
  // degenerate there.
  for (const Vec3d& v : {Vec3d{1, 2, 3}, Vec3d{0, 0, 1}, Vec3d{0, 0, -2}, Vec3d{1, 0, 0}}) {
    Mat3d m;
    BasisFromVector(m, v);
    ASSERT_TRUE(AllFinite(m));
    // Rows s, u, v.
    const Vec3d s{m[0], m[3], m[6]}, u{m[1], m[4], m[7]}, w{m[2], m[5], m[8]};
    // The third row is v itself, not normalised: (0, 0, -2) must come back with length 2.
    ExpectVecNear(w, v, 0);
    EXPECT_NEAR(Length(s), 1, kTol);
    EXPECT_NEAR(Dot(s, w), 0, kTol);
    EXPECT_NEAR(Dot(u, w), 0, kTol);
    EXPECT_NEAR(Dot(s, u), 0, kTol);
    EXPECT_NEAR(s.z, 0, 0);
  }
}

TEST(Frames, ReflectionFrameIsRightHandedOrthonormal) {
  const Vec3d n{0, 1, 0}, v{1, -1, 0.5};
  const double k = 0.75;
  Vec3d forward, up, side;
  ReflectionFrame(n, v, k, forward, up, side);
  // The forward direction is v plus 2k times n; with k = 0.75 that is v + 1.5n = (1, 0.5, 0.5)
  // before normalising.
  ExpectVecNear(forward, Unit(v + 1.5 * n));
  EXPECT_NEAR(Dot(forward, up), 0, kTol);
  EXPECT_NEAR(Length(up), 1, kTol);
  ExpectVecNear(side, Cross(forward, up));

  Mat4d m;
  ReflectionFrameMatrix4(m, n, v, k);
  // The 4x4 frame stores side, up and forward as its first three columns (indices 0-2, 4-6, 8-10).
  ExpectVecNear({m[0], m[1], m[2]}, side, 0);
  ExpectVecNear({m[4], m[5], m[6]}, up, 0);
  ExpectVecNear({m[8], m[9], m[10]}, forward, 0);
  for (int i : {3, 7, 11, 12, 13, 14})
    EXPECT_EQ(m[i], 0);
  EXPECT_EQ(m[15], 1);

  Vec3d off;
  Offset(off, n, v, k);
  ExpectVecNear(off, v + 1.5 * n, 0);
  // OffsetNormalized must equal the forward vector exactly, so both must normalise v + 2k n in the
  // same way.
  OffsetNormalized(off, n, v, k);
  ExpectVecNear(off, forward, 0);
}

TEST(Frames, AlignColumnsUndoesCyclicShiftAndSigns) {
  const Mat3d a = Rot(Unit({1, 2, 3}), 0.3);
  const Vec3d a0{a[0], a[1], a[2]}, a1{a[3], a[4], a[5]}, a2{a[6], a[7], a[8]};
  // B holds A's columns shifted by one place, with two of them negated.
  const Mat3d b{{-a2.x, -a2.y, -a2.z, a0.x, a0.y, a0.z, -a1.x, -a1.y, -a1.z}};
  Mat3d out;
  AlignColumns(a, b, out);
  ExpectMatNear(out, a, 0);

  Vec3d values{10, 20, 30};
  AlignColumnsWithValues(a, b, out, values);
  ExpectMatNear(out, a, 0);
  // Values follow their columns: B column 1 carries 20 into slot 0, column 2 carries 30 into slot
  // 1, column 0 carries 10 into slot 2.
  ExpectVecNear(values, {20, 30, 10}, 0);

  // Already aligned: nothing moves.
  values = {1, 2, 3};
  AlignColumnsWithValues(a, a, out, values);
  ExpectMatNear(out, a, 0);
  ExpectVecNear(values, {1, 2, 3}, 0);
}

TEST(Frames, AlignColumnsTiesGoToTheLaterArrangement) {
  // Every arrangement scores the same against the zero matrix: the last one wins.
  const Mat3d zero{};
  const Mat3d b = Identity();
  Vec3d values{1, 2, 3};
  Mat3d out;
  AlignColumnsWithValues(zero, b, out, values);
  ExpectVecNear(values, {3, 1, 2}, 0);
  // The winning arrangement places identity columns e2, e0, e1 in slots 0, 1, 2, so values 3, 1, 2
  // follow them.
  ExpectMatNear(out, Mat3d{{0, 0, 1, 1, 0, 0, 0, 1, 0}}, 0);
}

TEST(Frames, OrthonormalizeKeepsThirdColumnSide) {
  for (double sign : {1.0, -1.0}) {
    // The third column's z is plus or minus 4, so both handed cases are checked; the result keeps
    // the third column on its original side of the plane of the first two.
    Mat3d m{{2, 0.1, 0, 0.3, 3, 0.2, 0, 0, sign * 4}};
    Orthonormalize(m);
    const Vec3d c0{m[0], m[1], m[2]}, c1{m[3], m[4], m[5]}, c2{m[6], m[7], m[8]};
    ExpectVecNear(c0, Unit({2, 0.1, 0}));
    EXPECT_NEAR(Dot(c0, c1), 0, kTol);
    EXPECT_NEAR(Length(c1), 1, kTol);
    ExpectVecNear(c2, sign * Cross(c0, c1));
    EXPECT_GT(sign * c2.z, 0);
  }
}

// ---------------------------------------------------------------- eigen decomposition

TEST(SymmetricEigen, DecomposesAndSorts) {
  std::vector<Mat3d> matrices = {
      Mat3d{{3, 0, 0, 0, 1, 0, 0, 0, 2}},       Mat3d{{2, 1, 0, 1, 2, 1, 0, 1, 2}},
      Mat3d{{4, -2, 1, -2, 5, 3, 1, 3, -6}},    Mat3d{{1e6, 2e5, -3e5, 2e5, 4e5, 1e4, -3e5, 1e4, 7e5}},
      Mat3d{{1, 1e-9, 0, 1e-9, 1, 0, 0, 0, 1}}, Mat3d{{2, 1, 1, 1, 2, 1, 1, 1, 2}},  // repeated eigenvalue
      Mat3d{{0, 1, 0, 1, 0, 1, 0, 1, 0}},                                            // zero diagonal
  };
  // A fixed batch of random symmetric matrices, some with widely spread magnitudes.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> entry(-1, 1);
  for (int n = 0; n < 200; ++n) {
    // Every fourth matrix has its third row and column scaled by 1e-6 (the corner only once),
    // giving eigenvalues of very different sizes.
    const double spread = n % 4 == 0 ? 1e-6 : 1;
    Mat3d m;
    for (int c = 0; c < 3; ++c)
      for (int r = c; r < 3; ++r)
        m[3 * c + r] = m[3 * r + c] = entry(random) * (r == 2 ? spread : 1);
    matrices.push_back(m);
  }
  for (const Mat3d& m : matrices) {
    Vec3d values;
    Mat3d vectors;
    SymmetricEigen3(m, values, vectors);
    EXPECT_LE(values.x, values.y);
    EXPECT_LE(values.y, values.z);
    const double lambda[3] = {values.x, values.y, values.z};
    // Residual tolerances scale with the largest eigenvalue magnitude, at least 1, so the
    // 1e6-sized matrix gets a proportionally wider bound.
    const double scale = std::max({std::abs(values.x), std::abs(values.z), 1.0});
    for (int c = 0; c < 3; ++c) {
      const Vec3d v{vectors[3 * c], vectors[3 * c + 1], vectors[3 * c + 2]};
      EXPECT_NEAR(Length(v), 1, 1e-9);
      ExpectVecNear(Apply(m, v), lambda[c] * v, 1e-9 * scale);
    }
    // The eigenvalues must sum to the trace, i.e. the diagonal entries at indices 0, 4 and 8.
    EXPECT_NEAR(values.x + values.y + values.z, m[0] + m[4] + m[8], 1e-9 * scale);
    Vec3d only;
    SymmetricEigen3(m, only);
    // The values-only overload must agree exactly with the overload that also returns vectors.
    ExpectVecNear(only, values, 0);
  }
}

TEST(SymmetricEigen, KnownValuesZeroMatrixAndUpperTriangleIgnored) {
  Vec3d values;
  Mat3d vectors;
  // Lower triangle of [[2,1,0],[1,2,1],[0,1,2]]; the upper triangle holds junk.
  SymmetricEigen3(Mat3d{{2, 1, 0, 99, 2, 1, -7, 55, 2}}, values, vectors);
  // Column-major, the lower triangle is indices 1, 2 and 5; here they hold 1, 0, 1, giving the
  // tridiagonal matrix whose eigenvalues are 2 and 2 plus or minus sqrt(2).
  ExpectVecNear(values, {2 - std::sqrt(2.0), 2, 2 + std::sqrt(2.0)});

  SymmetricEigen3(Mat3d{}, values, vectors);
  ExpectVecNear(values, {0, 0, 0}, 0);
  // Even for the zero matrix the eigenvectors must form a proper rotation, not be left as zeros.
  ExpectRotation(vectors);
}

// ---------------------------------------------------------------- ray intersections

TEST(RayIntersection, Sphere) {
  double t = 100;
  EXPECT_TRUE(RaySphere({0, 0, -5}, {0, 0, 1}, {0, 0, 0}, 1, t));
  // From z = -5 toward +z a unit sphere at the origin is first met at z = -1, i.e. t = 4.
  EXPECT_DOUBLE_EQ(t, 4);
  // From the centre the first candidate (-1) lies behind the origin; the exit is taken.
  t = 100;
  EXPECT_TRUE(RaySphere({0, 0, 0}, {0, 0, 1}, {0, 0, 0}, 1, t));
  EXPECT_DOUBLE_EQ(t, 1);
  // Misses, a nearer hit already known, and a sphere behind the ray leave t alone.
  t = 100;
  EXPECT_FALSE(RaySphere({0, 2, -5}, {0, 0, 1}, {0, 0, 0}, 1, t));
  EXPECT_EQ(t, 100);
  t = 3;
  // t = 3 is nearer than the hit at 4, so the call reports no hit.
  EXPECT_FALSE(RaySphere({0, 0, -5}, {0, 0, 1}, {0, 0, 0}, 1, t));
  EXPECT_EQ(t, 3);
  t = 100;
  EXPECT_FALSE(RaySphere({0, 0, 5}, {0, 0, 1}, {0, 0, 0}, 1, t));
  EXPECT_EQ(t, 100);
}

TEST(RayIntersection, Box) {
  const Vec3d lo{-1, -1, -1}, hi{1, 1, 1};
  double t = 100;
  EXPECT_TRUE(RayBox({-5, 0, 0}, {1, 0, 0}, lo, hi, t));
  EXPECT_DOUBLE_EQ(t, 4);
  t = 100;
  // Starting inside the box at x = 0.5, the only forward crossing is the exit face at x = 1, half
  // a unit away.
  EXPECT_TRUE(RayBox({0.5, 0, 0}, {1, 0, 0}, lo, hi, t));
  EXPECT_DOUBLE_EQ(t, 0.5);
  t = 100;
  EXPECT_FALSE(RayBox({-5, 3, 0}, {1, 0, 0}, lo, hi, t));
  EXPECT_FALSE(RayBox({5, 0, 0}, {1, 0, 0}, lo, hi, t));
  EXPECT_EQ(t, 100);
  const Vec3d diag = Unit({1, 1, 1});
  EXPECT_TRUE(RayBox({-3, -3, -3}, diag, lo, hi, t));
  // From (-3, -3, -3) each coordinate must rise by 2 to reach -1, a distance of 2 * sqrt(3) along
  // the unit diagonal.
  EXPECT_NEAR(t, 2 * std::sqrt(3.0), kTol);
}

TEST(RayIntersection, PlaneAndDisc) {
  double t = 100;
  // The plane's normal faces the ray here (0, 0, -1), while the later cases use (0, 0, 1).
  EXPECT_TRUE(RayPlane({0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, -1}, t));
  EXPECT_DOUBLE_EQ(t, 2);
  t = 100;
  EXPECT_FALSE(RayPlane({0, 0, 0}, {0, 0, -1}, {0, 0, 2}, {0, 0, 1}, t));  // behind
  EXPECT_FALSE(RayPlane({0, 0, 0}, {1, 0, 0}, {0, 0, 2}, {0, 0, 1}, t));   // parallel
  EXPECT_EQ(t, 100);

  const Vec3d dir = Unit({1, 0, 1});
  // Along (1, 0, 1)/sqrt(2) the ray meets the plane z = 2 at (2, 0, 2), the disc centre, after 2 *
  // sqrt(2).
  EXPECT_TRUE(RayDisc({0, 0, 0}, dir, {2, 0, 2}, 0.5, {0, 0, 1}, t));
  EXPECT_NEAR(t, 2 * std::sqrt(2.0), kTol);
  t = 100;
  // The plane hit is still (2, 0, 2), 1 away from the centre (3, 0, 2) and beyond the 0.5 radius.
  EXPECT_FALSE(RayDisc({0, 0, 0}, dir, {3, 0, 2}, 0.5, {0, 0, 1}, t));        // plane hit outside the rim
  EXPECT_FALSE(RayDisc({0, 0, 0}, {1, 0, 0}, {3, 0, 0}, 0.5, {0, 0, 1}, t));  // edge-on
  EXPECT_EQ(t, 100);
}

TEST(RayIntersection, Cylinder) {
  // Upright cylinder of radius 1 and height 2 around the origin.
  const Vec3d c{0, 0, 0}, axis{0, 0, 1};
  double t = 100;
  EXPECT_TRUE(RayCylinder({-5, 0, 0}, {1, 0, 0}, c, axis, 1, 2, t));
  EXPECT_NEAR(t, 4, kTol);
  t = 100;
  EXPECT_TRUE(RayCylinder({0, 0, 0}, {0, 1, 0}, c, axis, 1, 2, t));  // from inside
  EXPECT_NEAR(t, 1, kTol);
  t = 100;
  const Vec3d slanted = Unit({1, 0, 0.5});
  EXPECT_TRUE(RayCylinder({-3, 0, 0}, slanted, c, axis, 1, 2, t));
  // Travelling 2 in x reaches the wall at x = -1, so t = 2 / slanted.x; z has risen to 1 there.
  EXPECT_NEAR(t, 2 / slanted.x, kTol);
  t = 100;
  EXPECT_FALSE(RayCylinder({-5, 0, 3}, {1, 0, 0}, c, axis, 1, 2, t));  // above the top
  EXPECT_FALSE(RayCylinder({-5, 2, 0}, {1, 0, 0}, c, axis, 1, 2, t));  // passes beside
  // A ray along the axis never meets the curved wall and must be a miss, so the end caps do not
  // count as hits.
  EXPECT_FALSE(RayCylinder({0, 0, -5}, {0, 0, 1}, c, axis, 1, 2, t));  // along the axis
  EXPECT_EQ(t, 100);
}

// ---------------------------------------------------------------- points, lines, planes, circles

TEST(LinesAndPoints, ClosestPointsOfSkewLines) {
  const Vec3d p1{0, 0, 0}, d1{1, 0, 0}, p2{3, -2, 1}, d2{0, 2, 0};
  double s, t;
  LineParameters(p1, d1, p2, d2, s, t);
  EXPECT_NEAR(s, 3, kTol);
  EXPECT_NEAR(t, 1, kTol);
  Vec3d c1, c2, mid;
  ClosestPointsOnLines(p1, d1, p2, d2, c1, c2);
  ExpectVecNear(c1, {3, 0, 0});
  ExpectVecNear(c2, {3, 0, 1});
  LinesMidpoint(mid, p1, d1, p2, d2);
  ExpectVecNear(mid, {3, 0, 0.5});

  double offset = 0;
  EXPECT_TRUE(SkewLineOffset(p1, d1, p2, Unit(d2), offset));
  // The closest points (3, 0, 0) and (3, 0, 1) are 1 apart; a direction parallel to d1 makes the
  // call return false.
  EXPECT_NEAR(offset, 1, kTol);
  EXPECT_FALSE(SkewLineOffset(p1, d1, p2, {2, 0, 0}, offset));
}

TEST(LinesAndPoints, ParallelLinesGiveFiniteClosestPoints) {
  double s = -1, t = -1;
  LineParameters({0, 0, 0}, {1, 0, 0}, {5, 1, 0}, {2, 0, 0}, s, t);
  ASSERT_TRUE(std::isfinite(s) && std::isfinite(t));
  Vec3d c1, c2;
  ClosestPointsOnLines({0, 0, 0}, {1, 0, 0}, {5, 1, 0}, {2, 0, 0}, c1, c2);
  // Any pair facing each other is closest; the distance between them must be the lines' gap.
  EXPECT_NEAR(Length(c2 - c1), 1, kTol);
}

TEST(LinesAndPoints, DistancesAndProjections) {
  const Vec3d o{0, 0, 0}, dir{1, 0, 0};
  EXPECT_NEAR(RayPointDistanceSquared(o, dir, {3, 4, 0}), 16, kTol);
  // The point is behind the ray's origin, so its distance is to the origin itself, 5, while the
  // full line gives only 4 (16 squared).
  EXPECT_NEAR(RayPointDistance(o, dir, {-3, 4, 0}), 5, kTol);  // behind: to the origin
  EXPECT_NEAR(LinePointDistanceSquared(o, dir, {-3, 4, 0}), 16, kTol);
  EXPECT_NEAR(LinePointDistance(o, dir, {-3, 0, 2}), 2, kTol);

  Vec3d out;
  // The line passes through (1, 1, 0) and (3, 1, 0), so the foot of (7, 5, 2) keeps x = 7 and
  // takes y = 1, z = 0.
  ProjectPointOnLine(out, {1, 1, 0}, {3, 1, 0}, {7, 5, 2});
  ExpectVecNear(out, {7, 1, 0});
  EXPECT_NEAR(SignedPlaneDistance({1, 2, 3}, {0, 0, 1}, {0, 0, 1}), 2, kTol);
  // The distance is signed along the normal: z = 3 and z = -3 against the plane z = 1 give 2 and
  // -4.
  EXPECT_NEAR(SignedPlaneDistance({1, 2, -3}, {0, 0, 1}, {0, 0, 1}), -4, kTol);
  ProjectPointOnPlane(out, {1, 2, 3}, {0, 0, 1}, {0, 0, 1});
  ExpectVecNear(out, {1, 2, 1});
  Extrapolate(out, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}, 2);
  ExpectVecNear(out, {5, 3, 1});

  // Axis-aligned vectors (0, 0, 1) and (-4, 0, 0) check that the choice of perpendicular never
  // degenerates to zero.
  for (const Vec3d& v : {Vec3d{1, 2, 3}, Vec3d{3, 2, 1}, Vec3d{0, 0, 1}, Vec3d{-4, 0, 0}}) {
    AnyPerpendicular(out, v);
    EXPECT_GT(LengthSquared(out), 0);
    EXPECT_NEAR(Dot(out, v), 0, kTol);
  }
}

TEST(LinesAndPoints, SpherePlaneCircle) {
  Vec3d center;
  double radius = 0;
  // The sphere centre (1, 1, 0) lies 3 from the plane z = 3, so the circle has radius sqrt(25 - 9)
  // = 4 and centre (1, 1, 3).
  EXPECT_TRUE(SpherePlaneCircle({0, 0, 3}, {0, 0, 1}, {1, 1, 0}, 5, center, radius));
  ExpectVecNear(center, {1, 1, 3});
  EXPECT_NEAR(radius, 4, kTol);
  // Distance 5 equals the radius, a tangent point rather than a circle, and the call returns
  // false.
  EXPECT_FALSE(SpherePlaneCircle({0, 0, 5}, {0, 0, 1}, {0, 0, 0}, 5, center, radius));  // tangent
}

TEST(LinesAndPoints, CircleThroughThreePoints) {
  const Vec3d c{1, -2, 3};
  const Vec3d n = Unit({1, 1, 1});
  Vec3d u;
  AnyPerpendicular(u, n);
  u = Unit(u);
  const Vec3d w = Cross(n, u);
  auto onCircle = [&](double a) { return c + 2.5 * (std::cos(a) * u + std::sin(a) * w); };
  double radius;
  Vec3d center, normal;
  ASSERT_TRUE(CircleThrough3Points(onCircle(0.1), onCircle(2.0), onCircle(4.0), radius, center, normal));
  EXPECT_NEAR(radius, 2.5, 1e-9);
  ExpectVecNear(center, c, 1e-9);
  // The normal may point either way along n, so its sign is ignored.
  EXPECT_NEAR(std::abs(Dot(normal, n)), 1, 1e-9);

  // Collinear points have no circle through them and the call returns false.
  EXPECT_FALSE(CircleThrough3Points({0, 0, 0}, {1, 1, 1}, {3, 3, 3}, radius, center, normal));
}

// ---------------------------------------------------------------- random sampling

TEST(RandomSampling, GaussianUsesTwoDrawsOfTheSharedSequence) {
  srand48(12345);
  const double r1 = static_cast<double>(lrand48()), r2 = static_cast<double>(lrand48());
  // lrand48 yields integers in [0, 2^31); adding 1 and dividing by 2^31 maps them into (0, 1], so
  // log(u1) stays finite. The expected value is the cosine branch of Box-Muller with mean 3 and
  // deviation 0.5.
  const double u1 = (r1 + 1) / 2147483648.0, u2 = (r2 + 1) / 2147483648.0;
  const double expected = 3 + std::sqrt(-2 * std::log(u1)) * std::cos(2 * kPi * u2) * 0.5;
  srand48(12345);
  lrand48();
  lrand48();
  const long third = lrand48();
  // Reseeding makes GaussianRandom start from the same two draws used to build the expected value.
  srand48(12345);
  EXPECT_NEAR(GaussianRandom(3, 0.5), expected, 1e-12);
  // Exactly two draws were consumed.
  EXPECT_EQ(lrand48(), third);
}

TEST(RandomSampling, SquareToDisk) {
  double u = 1, v = 0.25;
  // (1, 0.25) must land at (0, 1) and (0.25, 0.5) at (-0.5, 0).
  SquareToDisk(u, v);
  EXPECT_NEAR(u, 0, kTol);
  EXPECT_NEAR(v, 1, kTol);
  u = 0.25;
  v = 0.5;
  SquareToDisk(u, v);
  EXPECT_NEAR(u, -0.5, kTol);
  EXPECT_NEAR(v, 0, kTol);
}

// ---------------------------------------------------------------- outputs that alias inputs

// A caller may pass the same object as an input and as an output (updating a vector or matrix in
// place); the result must be the one it gets with a separate output.
TEST(Aliasing, OutputsMayBeInputs) {
  const Vec3d p{0.3, -1.2, 2.5}, q{1.5, 0.5, -0.7}, r{-2, 1, 0.4}, n = Unit({0.2, 1, -0.3});

  Vec3d separate, inPlace = p;
  Offset(separate, n, p, 0.6);
  // The same vector is passed as v and as the output, so it must be read completely before it is
  // written.
  Offset(inPlace, n, inPlace, 0.6);
  ExpectVecNear(inPlace, separate, 0);

  inPlace = p;
  AnyPerpendicular(separate, p);
  AnyPerpendicular(inPlace, inPlace);
  ExpectVecNear(inPlace, separate, 0);

  inPlace = r;
  ProjectPointOnLine(separate, p, q, r);
  ProjectPointOnLine(inPlace, p, q, inPlace);
  ExpectVecNear(inPlace, separate, 0);

  const Vec3d a = Unit(p), b = Unit(q);
  inPlace = a;
  SlerpUnit(separate, a, b, 0.3);
  SlerpUnit(inPlace, inPlace, b, 0.3);
  ExpectVecNear(inPlace, separate, 0);

  Vec3d c1, c2, first = p, second = r;
  ClosestPointsOnLines(p, q, r, n, c1, c2);
  // The outputs are crossed, so each one aliases the other line's input point, which must still be
  // read before either output is written.
  ClosestPointsOnLines(first, q, second, n, second, first);  // each output is the other line's point
  ExpectVecNear(second, c1, 0);
  ExpectVecNear(first, c2, 0);

  double radius1, radius2;
  Vec3d center, normal1, normal2, p1 = p;
  ASSERT_TRUE(CircleThrough3Points(p, q, r, radius1, center, normal1));
  // The centre output aliases the first input point.
  ASSERT_TRUE(CircleThrough3Points(p1, q, r, radius2, p1, normal2));
  ExpectVecNear(p1, center, 0);
  EXPECT_EQ(radius2, radius1);

  Mat2d m2, m2InPlace;
  Rotation2FromCayley(0.25, m2);
  m2InPlace[0] = 0.25;
  // The Cayley parameter is read from the output matrix's own storage, which the call then
  // overwrites.
  Rotation2FromCayley(m2InPlace[0], m2InPlace);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(m2InPlace[i], m2[i]) << "index " << i;

  const Mat3d A = Rot(Unit({1, 2, 3}), 0.3), B = Rot(Unit({-1, 0, 2}), 1.1);
  Mat3d out, outInPlace = A;
  InterpolateRotation(out, A, B, 0.4);
  // The output aliases the start rotation, so from must be fully read before out is written.
  InterpolateRotation(outInPlace, outInPlace, B, 0.4);
  ExpectMatNear(outInPlace, out, 0);

  outInPlace = B;
  AlignColumns(A, B, out);
  AlignColumns(A, outInPlace, outInPlace);
  ExpectMatNear(outInPlace, out, 0);

  const Mat3d S{{4, -2, 1, -2, 5, 3, 1, 3, -6}};
  Vec3d values, valuesInPlace;
  outInPlace = S;
  SymmetricEigen3(S, values, out);
  // The input matrix is also the eigenvector output and must give the same values and vectors as
  // with separate storage.
  SymmetricEigen3(outInPlace, valuesInPlace, outInPlace);
  ExpectMatNear(outInPlace, out, 0);
  ExpectVecNear(valuesInPlace, values, 0);
}
