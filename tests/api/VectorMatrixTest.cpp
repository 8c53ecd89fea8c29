// Worked values of the value types, as tables; the text forms under a global locale with a decimal comma.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "api/Tarq.h"
#include "tests/support/CommaLocale.h"

namespace tarq_test {
namespace {

using Tarq::Matrix;
using Tarq::Vector;

// Quiet NaN and infinity serve as expected values. NaN compares unequal to everything, itself
// included, so cases that expect it need their own check.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Compares component by component with an absolute tolerance. Each message carries the whole
// vector's text, so one failing component shows all three.
void expectNear(const Vector& actual, const Vector& expected, float tolerance, const char* what) {
  EXPECT_NEAR(actual.x, expected.x, tolerance) << what << ": " << actual.toString();
  EXPECT_NEAR(actual.y, expected.y, tolerance) << what << ": " << actual.toString();
  EXPECT_NEAR(actual.z, expected.z, tolerance) << what << ": " << actual.toString();
}

// A matrix is compared as its four vectors: the three bases and the origin, all with the same
// tolerance and label.
void expectNear(const Matrix& actual, const Matrix& expected, float tolerance, const char* what) {
  expectNear(actual.xBasis, expected.xBasis, tolerance, what);
  expectNear(actual.yBasis, expected.yBasis, tolerance, what);
  expectNear(actual.zBasis, expected.zBasis, tolerance, what);
  expectNear(actual.origin, expected.origin, tolerance, what);
}

// Bit patterns are compared instead of float values, so a constant that differs by a single unit
// in the last place still fails.
TEST(VectorMatrix, ConstantsHaveTheirExactBitPatterns) {
  EXPECT_EQ(std::bit_cast<uint32_t>(Tarq::EPSILON), 0x34000000u);
  EXPECT_EQ(std::bit_cast<uint32_t>(Tarq::PI), 0x40490FDBu);
  // Directions that coincide with an axis are that axis's object.
  EXPECT_EQ(&Vector::right(), &Vector::xAxis());
  EXPECT_EQ(&Vector::backward(), &Vector::zAxis());
  EXPECT_EQ(&Vector::up(), &Vector::yAxis());
  // Comparing addresses checks that each accessor returns the same stored object on every call,
  // not a fresh copy.
  EXPECT_EQ(&Vector::zero(), &Vector::zero());
  // Forward, left and down are checked by value only, since no axis object shares their direction.
  EXPECT_EQ(Vector::forward(), Vector(0, 0, -1));
  EXPECT_EQ(Vector::left(), Vector(-1, 0, 0));
  EXPECT_EQ(Vector::down(), Vector(0, -1, 0));
  EXPECT_EQ(&Matrix::identity(), &Matrix::identity());
  EXPECT_EQ(Matrix::identity(), Matrix());
}

TEST(VectorMatrix, ScalarResults) {
  struct Case {
    const char* what;
    float actual;
    float expected;
  };
  // Every case expects an exact float. Vectors of length 1e-4 give an angle of 0, like a zero
  // vector. Indices 3 and 0xFFFFFFFF read as 0 instead of failing. The yaw of right and the pitch
  // of up must match std::atan2(1, -0) bit for bit.
  const Case cases[] = {
      // Exact results: the thresholds and branches of angleTo and the atan2 conventions.
      {"angle to zero vector", Vector(1, 0, 0).angleTo(Vector(0, 0, 0)), 0.0f},
      {"angle to same direction", Vector(1, 0, 0).angleTo(Vector(2, 0, 0)), 0.0f},
      {"angle to opposite direction", Vector(1, 0, 0).angleTo(Vector(-3, 0, 0)), Tarq::PI},
      {"angle to perpendicular", Vector(1, 0, 0).angleTo(Vector(0, 1, 0)), std::acos(0.0f)},
      {"angle of tiny vectors", Vector(1e-4f, 0, 0).angleTo(Vector(0, 1e-4f, 0)), 0.0f},
      {"pitch of forward", Vector::forward().pitch(), 0.0f},
      {"yaw of right", Vector::right().yaw(), std::atan2(1.0f, -0.0f)},
      {"roll of down", Vector::down().roll(), 0.0f},
      {"pitch of up", Vector::up().pitch(), std::atan2(1.0f, -0.0f)},
      {"index 2", Vector(1, 2, 3)[2], 3.0f},
      {"index 3", Vector(1, 2, 3)[3], 0.0f},
      {"large index", Vector(1, 2, 3)[0xFFFFFFFFu], 0.0f},
      {"magnitude", Vector(3, 4, 0).magnitude(), 5.0f},
      {"magnitude squared", Vector(1, 2, 3).magnitudeSquared(), 14.0f},
      {"distance", Vector(1, 1, 1).distanceTo(Vector(4, 5, 1)), 5.0f},
      {"dot", Vector(1, 2, 3).dot(Vector(4, -5, 6)), 12.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.actual, c.expected) << c.what;
  }
  // EXPECT_FLOAT_EQ allows four ulps, so this ties the atan2 result to PI / 2 without demanding
  // that they be identical.
  EXPECT_FLOAT_EQ(Vector::right().yaw(), Tarq::PI / 2);
}

TEST(VectorMatrix, VectorResults) {
  struct Case {
    const char* what;
    Vector actual;
    Vector expected;
  };
  // Each expected vector is compared with exact equality. That equality treats 0 and -0 alike, so
  // the sign of a zero component is not what these cases pin down.
  const Case cases[] = {
      {"normalized zero", Vector(0, 0, 0).normalized(), Vector(0, 0, 0)},
      {"normalized below epsilon", Vector(1e-4f, 0, 0).normalized(), Vector(0, 0, 0)},
      {"normalized 3-0-4", Vector(3, 0, 4).normalized(), Vector(0.6f, 0, 0.8f)},
      {"cross x y", Vector::xAxis().cross(Vector::yAxis()), Vector::zAxis()},
      {"cross y z", Vector::yAxis().cross(Vector::zAxis()), Vector::xAxis()},
      {"cross 1-2-3 4-5-6", Vector(1, 2, 3).cross(Vector(4, 5, 6)), Vector(-3, 6, -3)},
      {"cross with itself", Vector(1, 2, 3).cross(Vector(1, 2, 3)), Vector(0, 0, 0)},
      {"negation", -Vector(1, -2, 0), Vector(-1, 2, -0.0f)},
      {"sum", Vector(1, 2, 3) + Vector(4, 5, 6), Vector(5, 7, 9)},
      {"difference", Vector(1, 2, 3) - Vector(4, 5, 6), Vector(-3, -3, -3)},
      {"scale", Vector(1, 2, 3) * 2, Vector(2, 4, 6)},
      {"division", Vector(1, 2, 3) / 2, Vector(0.5f, 1, 1.5f)},
      {"division by zero", Vector(1, -2, 0) / 0.0f, Vector(kInf, -kInf, kNaN)},
  };
  // In the division-by-zero case, z is 0 / 0. That case is recognised by its NaN expected z: x and
  // y are compared exactly and z only needs to be NaN.
  for (const Case& c : cases) {
    if (std::isnan(c.expected.z)) {
      EXPECT_EQ(c.actual.x, c.expected.x) << c.what;
      EXPECT_EQ(c.actual.y, c.expected.y) << c.what;
      EXPECT_TRUE(std::isnan(c.actual.z)) << c.what;
    } else {
      EXPECT_EQ(c.actual, c.expected) << c.what << ": " << c.actual.toString();
    }
  }
  // Together with the 1e-4 case this brackets the cutoff. A length of 1e-4 collapses to zero,
  // while 1e-3 still normalises to the x axis within 1e-6.
  expectNear(Vector(0.001f, 0, 0).normalized(), Vector(1, 0, 0), 1e-6f, "normalized just above epsilon");
}

// Equality is plain float == per component. That makes 0 equal to -0, a one-ulp difference
// unequal, and NaN unequal even to itself. isValid accepts FLT_MAX but rejects any NaN or
// infinity.
TEST(VectorMatrix, EqualityIsExactAndValidityRejectsNaNAndInfinity) {
  struct Case {
    const char* what;
    bool actual;
    bool expected;
  };
  const Case cases[] = {
      {"zero equals negative zero", Vector(0, 0, 0) == Vector(-0.0f, 0, 0), true},
      {"one ulp apart", Vector(1, 2, 3) == Vector(1, 2, 3.0000002f), false},
      {"NaN never equal", Vector(kNaN, 0, 0) == Vector(kNaN, 0, 0), false},
      {"NaN invalid", Vector(kNaN, 0, 0).isValid(), false},
      {"infinity invalid", Vector(0, kInf, 0).isValid(), false},
      {"negative infinity invalid", Vector(0, 0, -kInf).isValid(), false},
      {"largest finite valid", Vector(FLT_MAX, -FLT_MAX, 0).isValid(), true},
      {"matrix one ulp apart", Matrix() == Matrix(Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1.0000001f)), false},
      {"matrix origin differs", Matrix() == Matrix(Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1), Vector(0, 0, 1)),
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.actual, c.expected) << c.what;
  }
}

TEST(VectorMatrix, RotationsAndTheirInverse) {
  const float halfPi = Tarq::PI / 2;
  const Matrix quarterTurn(Vector(0, 0, 1), halfPi);
  // The axis is normalised, so its length does not matter.
  EXPECT_EQ(Matrix(Vector(0, 0, 2), halfPi), quarterTurn);
  // A transformed direction is the exact combination of the bases with no origin added. The unit x
  // direction therefore yields xBasis itself.
  EXPECT_EQ(quarterTurn.transformDirection(Vector(1, 0, 0)), quarterTurn.xBasis);
  // Tolerance 0 makes this an exact check against the float cosine and sine of the angle. The
  // negative sine fixes the sign convention: a quarter turn about +z sends the x basis to about
  // (0, -1, 0).
  expectNear(quarterTurn.xBasis, Vector(std::cos(halfPi), -std::sin(halfPi), 0), 0.0f, "axis-angle x basis");
  expectNear(quarterTurn.xBasis, Vector(0, -1, 0), 1e-6f, "axis-angle direction");
  EXPECT_EQ(quarterTurn.origin, Vector(0, 0, 0));

  // A zero axis leaves a uniform scale by cos(angle).
  const float c = std::cos(0.5f);
  // With cos 0.5 ≈ 0.8776, each basis is c times its unit axis, with no sine terms at all.
  EXPECT_EQ(Matrix(Vector(0, 0, 0), 0.5f), Matrix(Vector(c, 0, 0), Vector(0, c, 0), Vector(0, 0, c)));

  // setRotation replaces the bases and keeps the origin.
  Matrix moved(Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1), Vector(4, 5, 6));
  moved.setRotation(Vector(1, 1, 0), 1.0f);
  EXPECT_EQ(moved.origin, Vector(4, 5, 6));
  // The result must equal the constructor that takes an origin, so setRotation builds
  // bit-identical bases from the unnormalised axis (1, 1, 0).
  EXPECT_EQ(moved, Matrix(Vector(1, 1, 0), 1.0f, Vector(4, 5, 6)));

  // The inverse is checked in both orders and through a point round trip. A 1e-5 tolerance absorbs
  // float rounding in the products.
  const Matrix rigid(Vector(1, 2, 3), 0.7f, Vector(10, -20, 30));
  expectNear(rigid.rigidInverse() * rigid, Matrix::identity(), 1e-5f, "inverse after transform");
  expectNear(rigid * rigid.rigidInverse(), Matrix::identity(), 1e-5f, "transform after inverse");
  const Vector point(3, -1, 2);
  expectNear(rigid.rigidInverse().transformPoint(rigid.transformPoint(point)), point, 1e-5f, "point round trip");

  // Composition applies the right-hand matrix first.
  const Matrix shift(Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1), Vector(1, 0, 0));
  // The shift first moves the origin to (1, 0, 0), and the quarter turn then maps that point. Both
  // sides must agree exactly.
  EXPECT_EQ((quarterTurn * shift).transformPoint(Vector(0, 0, 0)), quarterTurn.transformPoint(Vector(1, 0, 0)));
}

TEST(VectorMatrix, TextUsesTheClassicLocale) {
  // The guard installs a global locale with a decimal comma until the end of the test. The
  // expected strings still use points, so toString must not follow the global locale.
  const ScopedGlobalCommaLocale german;
  struct Case {
    std::string actual;
    const char* expected;
  };
  // Components print with six significant digits in the style of %g, so 1234567 becomes
  // 1.23457e+06. Negative zero keeps its sign, and the non-finite values print as nan, inf and
  // -inf.
  const Case cases[] = {
      {Vector(1, 2.5f, -3).toString(), "(1, 2.5, -3)"},
      {Vector(0.1f, 1234567, -0.0f).toString(), "(0.1, 1.23457e+06, -0)"},
      {Vector(kNaN, kInf, -kInf).toString(), "(nan, inf, -inf)"},
      {Matrix::identity().toString(), "xBasis:(1, 0, 0) yBasis:(0, 1, 0) zBasis:(0, 0, 1) origin:(0, 0, 0)"},
      {Matrix(Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1), Vector(1000.5f, 0, 0)).toString(),
       "xBasis:(1, 0, 0) yBasis:(0, 1, 0) zBasis:(0, 0, 1) origin:(1000.5, 0, 0)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.actual, c.expected);
  }
}

}  // namespace
}  // namespace tarq_test
