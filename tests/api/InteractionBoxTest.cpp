// The interaction box: its point mappings, clamping, the zero-size and invalid boxes, text and
// the ownership of its handles.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include "api/HandleModel.h"
#include "api/InteractionBoxImplementation.h"
#include "tests/support/CommaLocale.h"

namespace tarq_test {
namespace {

using Tarq::InteractionBox;
using Tarq::Vector;

// NaN and the infinities feed the cases where clamping has to settle input that is not finite.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Wraps an implementation record in a public handle.
InteractionBox makeBox(const Vector& center, const Vector& size) {
  return Tarq::makeInteractionBox(Tarq::InteractionBoxImplementation(center, size));
}

// Compares axis by axis so that an expected NaN is met by any NaN, which plain equality cannot do
// because NaN never equals NaN.
void expectSame(const Vector& actual, const Vector& expected, const std::string& what) {
  // Bitwise-minded: NaN expected means NaN produced.
  for (unsigned axis = 0; axis < 3; ++axis) {
    if (std::isnan(expected[axis])) {
      EXPECT_TRUE(std::isnan(actual[axis])) << what << " axis " << axis;
    } else {
      EXPECT_EQ(actual[axis], expected[axis]) << what << " axis " << axis << ": " << actual.toString();
    }
  }
}

// The box spans -100..100 in x and z and 100..300 in y, so each axis normalizes as (p - low) /
// 200. For example, x = -150 gives -50/200 = -0.25, and z = 500 gives 600/200 = 3.
TEST(InteractionBox, NormalizeAndDenormalize) {
  const InteractionBox box = makeBox(Vector(0, 200, 0), Vector(200, 200, 200));
  ASSERT_TRUE(box.isValid());
  EXPECT_EQ(box.center(), Vector(0, 200, 0));
  EXPECT_EQ(box.width(), 200);
  EXPECT_EQ(box.height(), 200);
  EXPECT_EQ(box.depth(), 200);

  struct Case {
    const char* what;
    Vector position;
    bool clamp;
    Vector expected;
  };
  // Clamping cuts each axis to [0, 1]. These cases show that a NaN axis clamps to 0, while +inf
  // and -inf clamp to 1 and 0.
  const Case cases[] = {
      {"centre", Vector(0, 200, 0), true, Vector(0.5f, 0.5f, 0.5f)},
      {"corners", Vector(-100, 100, 100), false, Vector(0, 0, 1)},
      {"outside, clamped", Vector(-150, 200, 0), true, Vector(0, 0.5f, 0.5f)},
      {"outside, unclamped", Vector(-150, 200, 0), false, Vector(-0.25f, 0.5f, 0.5f)},
      {"beyond the far side, clamped", Vector(150, 350, 500), true, Vector(1, 1, 1)},
      {"beyond the far side, unclamped", Vector(150, 350, 500), false, Vector(1.25f, 1.25f, 3)},
      {"NaN, clamped", Vector(kNaN, 200, 0), true, Vector(0, 0.5f, 0.5f)},
      {"NaN, unclamped", Vector(kNaN, 200, 0), false, Vector(kNaN, 0.5f, 0.5f)},
      {"infinities, clamped", Vector(kInf, -kInf, 0), true, Vector(1, 0, 0.5f)},
  };
  for (const Case& c : cases) {
    expectSame(box.normalizePoint(c.position, c.clamp), c.expected, c.what);
  }
  // Clamping is the default.
  EXPECT_EQ(box.normalizePoint(Vector(-150, 200, 0)), Vector(0, 0.5f, 0.5f));

  // Denormalizing runs the other way as low + n·200, so (1,1,1) gives (100, 300, 100). It never
  // clamps, so 2 in z gives -100 + 400 = 300.
  expectSame(box.denormalizePoint(Vector(1, 1, 1)), Vector(100, 300, 100), "far corner");
  expectSame(box.denormalizePoint(Vector(0, 0, 0)), Vector(-100, 100, -100), "near corner");
  expectSame(box.denormalizePoint(Vector(-0.25f, 0.5f, 2)), Vector(-150, 200, 300), "no clamping");
  expectSame(box.denormalizePoint(box.normalizePoint(Vector(30, 170, -60))), Vector(30, 170, -60), "round trip");
}

// With size zero each axis divides by zero: 1/0, -1/0 and 0/0 give +inf, -inf and NaN. Clamping
// turns these into 1, 0 and 0. Denormalizing multiplies by the zero size, so every point lands on
// the centre.
TEST(InteractionBox, ZeroSizeIsNotGuardedButClampingSettlesIt) {
  const InteractionBox flat = makeBox(Vector(0, 0, 0), Vector(0, 0, 0));
  // Above, below and at the centre: +inf, -inf and 0/0.
  expectSame(flat.normalizePoint(Vector(1, -1, 0), false), Vector(kInf, -kInf, kNaN), "unclamped");
  expectSame(flat.normalizePoint(Vector(1, -1, 0), true), Vector(1, 0, 0), "clamped");
  expectSame(flat.denormalizePoint(Vector(0.3f, 0.6f, 0.9f)), Vector(0, 0, 0), "denormalized");
}

TEST(InteractionBox, InvalidBoxMapsToZeroAndEqualsNothing) {
  const InteractionBox& invalid = InteractionBox::invalid();
  const InteractionBox fresh;
  // A box from invalid() and a default-constructed box must behave alike: every query gives zero
  // vectors.
  for (const InteractionBox* box : {&invalid, &fresh}) {
    EXPECT_FALSE(box->isValid());
    EXPECT_EQ(box->center(), Vector());
    EXPECT_EQ(box->width(), 0);
    EXPECT_EQ(box->normalizePoint(Vector(1, 2, 3), false), Vector());
    EXPECT_EQ(box->denormalizePoint(Vector(1, 1, 1)), Vector());
    // An invalid box compares unequal even to itself.
    EXPECT_FALSE(*box == *box);
  }
  // A default-constructed box refers to the same object as invalid(), and invalid() returns the
  // same instance on each call.
  EXPECT_EQ(fresh.reference(), invalid.reference());
  EXPECT_EQ(&InteractionBox::invalid(), &invalid);
}

TEST(InteractionBox, EachBoxOwnsItsCopy) {
  // The record stands for the one a frame keeps; boxes made from it must outlive it.
  auto record = std::make_unique<Tarq::InteractionBoxImplementation>(Vector(1, 2, 3), Vector(4, 5, 6));
  InteractionBox first = Tarq::makeInteractionBox(*record);
  const InteractionBox second = Tarq::makeInteractionBox(*record);
  const InteractionBox copy = first;
  // Two handles made from one record compare unequal, while a copied handle compares equal, so
  // equality follows the object held rather than the values.
  EXPECT_NE(first, second);
  EXPECT_EQ(first, copy);
  // The handle holds its own object, not the record's address, so resetting the record below
  // leaves it answering.
  EXPECT_NE(first.reference(), record.get());
  record.reset();
  // A copy keeps answering after the record and the handle it was copied from are gone.
  first = InteractionBox();
  EXPECT_EQ(copy.center(), Vector(1, 2, 3));
  EXPECT_EQ(copy.depth(), 6);
}

TEST(InteractionBox, Text) {
  // Under a locale with a comma decimal separator the text still uses a point. The expected text
  // shows six significant digits (1234567 as 1.23457e+06) and a kept sign on -0.
  const ScopedGlobalCommaLocale german;
  struct Case {
    InteractionBox box;
    const char* text;
  };
  const Case cases[] = {
      {makeBox(Vector(0, 200.5f, -0.0f), Vector(200, 1234567, 0.1f)),
       "Interaction Box: (0, 200.5, -0) (200, 1.23457e+06, 0.1)"},
      {InteractionBox(), "Invalid Interaction Box"},
  };
  for (const Case& c : cases) {
    // The caller owns the returned C string and releases it through CStringDeleter.
    const std::unique_ptr<const char[], Tarq::CStringDeleter> text(c.box.toCString());
    EXPECT_STREQ(text.get(), c.text);
    std::ostringstream out;
    // Stream output must give exactly the same text as toCString.
    out << c.box;
    EXPECT_EQ(out.str(), c.text);
  }
}

}  // namespace
}  // namespace tarq_test
