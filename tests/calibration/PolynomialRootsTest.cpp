/*
 * Checks FindPolynomialRoots, which takes real coefficients (highest power first), a degree and
 * two output arrays, and returns how many roots it wrote. Expand builds the coefficients from
 * chosen roots, so each case knows its answer. Listed cases check each root's accuracy. Random
 * cases check that every root is found and makes the polynomial small. Bad input must return 0.
 */
#include "calibration/PolynomialRoots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

namespace {

using Root = std::complex<double>;

// Coefficients (highest power first) of lead * prod (x - root); complex roots come in pairs.
std::vector<double> Expand(const std::vector<Root>& roots, double lead = 1.0) {
  // Multiplies the running coefficients by (x - r) once per root, in complex arithmetic. Example:
  // lead 2 with roots -3 and 0.5 turns {2} into {2, 6}, then into {2, 5, -3}, which is 2x^2 + 5x -
  // 3. An empty root list gives just {lead}.
  std::vector<Root> c{lead};
  for (const Root& r : roots) {
    // With the highest power first, multiplying by x keeps each index and adds a trailing slot.
    // The -r term sits one power lower, hence index i + 1.
    std::vector<Root> next(c.size() + 1, 0.0);
    for (std::size_t i = 0; i < c.size(); ++i) {
      next[i] += c[i];
      next[i + 1] -= c[i] * r;
    }
    c = next;
  }
  // Only real parts are kept. When every complex root comes with its conjugate, the imaginary
  // parts cancel up to rounding; a lone complex root would give wrong coefficients without any
  // error.
  std::vector<double> real;
  for (const Root& v : c)
    real.push_back(v.real());
  return real;
}

struct KnownRoots {
  const char* name;
  std::vector<Root> roots;
  double lead;
  double tolerance;
};

TEST(PolynomialRoots, FindsKnownRoots) {
  const KnownRoots cases[] = {
      {"linear", {{2.5, 0}}, 1.0, 1e-12},
      {"quadratic with real roots", {{-3, 0}, {0.5, 0}}, 2.0, 1e-12},
      {"complex pair", {{1, 2}, {1, -2}}, 1.0, 1e-12},
      {"cubic", {{1, 0}, {-2, 0}, {3, 0}}, 1.0, 1e-10},
      {"two complex pairs and a real root", {{0.5, 1}, {0.5, -1}, {-2, 3}, {-2, -3}, {4, 0}}, -3.0, 1e-9},
      {"zeros at the origin are reported", {{0, 0}, {0, 0}, {1.5, 0}, {-1, 0}}, 1.0, 1e-12},
      {"double root", {{1.5, 0}, {1.5, 0}, {-0.5, 0}}, 1.0, 1e-6},
      {"triple root", {{-2, 0}, {-2, 0}, {-2, 0}, {1, 0}}, 1.0, 1e-4},
      {"repeated complex pair", {{0, 1}, {0, -1}, {0, 1}, {0, -1}, {3, 0}}, 1.0, 1e-6},
      {"degree 12 with mixed roots",
       {{0.3, 0},
        {-0.7, 0},
        {1.1, 0},
        {2.5, 0},
        {-3.2, 0},
        {0.2, 0.9},
        {0.2, -0.9},
        {-1, 0.5},
        {-1, -0.5},
        {1.4, 1.4},
        {1.4, -1.4},
        {5, 0}},
       0.25,
       1e-6},
      {"huge coefficients are scaled down", {{0.5, 0}, {-2, 0}, {3, 0}, {1, 1}, {1, -1}}, 1e30, 1e-9},
      {"tiny coefficients are scaled up", {{0.5, 0}, {-2, 0}, {3, 0}, {1, 1}, {1, -1}}, 1e-40, 1e-9},
      {"roots spread over nine decades",
       {{1e-5, 0}, {1e-4, 0}, {1e-3, 0}, {1e-2, 0}, {0.1, 0}, {1, 0}, {10, 0}, {100, 0}, {1000, 0}, {3e4, 0}},
       1.0,
       1e-9},
  };
  for (const KnownRoots& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> coefficients = Expand(c.roots, c.lead);
    const int degree = static_cast<int>(c.roots.size());
    double re[kMaxPolynomialDegree] = {};
    double im[kMaxPolynomialDegree] = {};
    // A count other than the degree stops this case, because the matching below assumes every root
    // slot is filled.
    ASSERT_EQ(FindPolynomialRoots(coefficients.data(), degree, re, im), degree);

    // Each expected root is matched with the nearest root not matched yet.
    std::vector<Root> found;
    for (int i = 0; i < degree; ++i)
      found.emplace_back(re[i], im[i]);
    // Matching is greedy and each found root is erased once used, so a double or triple root must
    // be reported as many times as it occurs.
    for (const Root& expected : c.roots) {
      auto nearest = std::min_element(found.begin(), found.end(), [&](const Root& a, const Root& b) {
        return std::abs(a - expected) < std::abs(b - expected);
      });
      // The tolerance is absolute up to magnitude 1 and relative above it. For example, the root
      // 3e4 with tolerance 1e-9 may be off by 3e-5.
      const double scale = std::max(1.0, std::abs(expected));
      EXPECT_NEAR(nearest->real(), expected.real(), c.tolerance * scale) << "root " << expected;
      EXPECT_NEAR(nearest->imag(), expected.imag(), c.tolerance * scale) << "root " << expected;
      // A simple real root is reported as exactly real.
      if (expected.imag() == 0.0 && c.tolerance < 1e-7) {
        EXPECT_EQ(nearest->imag(), 0.0) << "root " << expected;
      }
      found.erase(nearest);
    }
  }
}

// Random real polynomials of every degree, with real roots and complex pairs in a box: every root
// is found. The shifted iteration changes its normalisation with the polynomial, so a slip in one
// of its branches shows only on some inputs, as roots that are never found.
TEST(PolynomialRoots, FindsEveryRootOfRandomPolynomials) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> coordinate(-3, 3);
  int incomplete = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    // Degrees cycle with the trial number from 3 up to kMaxPolynomialDegree, so each degree is met
    // many times.
    const int degree = 3 + trial % (kMaxPolynomialDegree - 2);
    std::vector<Root> roots;
    while (static_cast<int>(roots.size()) < degree) {
      // A pair is drawn only while two slots remain, which keeps the root count equal to the
      // degree and the coefficients real.
      if (degree - static_cast<int>(roots.size()) >= 2 && random() % 2 == 0) {
        const Root r(coordinate(random), coordinate(random));
        roots.push_back(r);
        roots.push_back(std::conj(r));
      } else {
        roots.emplace_back(coordinate(random), 0.0);
      }
    }
    // The leading coefficient lies in [0.5, 3.5], never near zero.
    const std::vector<double> coefficients = Expand(roots, 0.5 + std::fabs(coordinate(random)));
    double re[kMaxPolynomialDegree] = {};
    double im[kMaxPolynomialDegree] = {};
    const int found = FindPolynomialRoots(coefficients.data(), degree, re, im);
    // Incomplete results are counted and checked once at the end, instead of failing here.
    if (found != degree) {
      ++incomplete;
      continue;
    }
    // Every found root makes the polynomial small next to the size of its terms.
    for (int i = 0; i < found; ++i) {
      const Root z(re[i], im[i]);
      Root value = 0.0;
      double magnitude = 0.0;
      // Horner evaluation at z. The magnitude runs the same recurrence on absolute values, giving
      // the sum of |c_k| |z|^k, so the bound is relative to the size of the terms rather than to
      // the value alone.
      for (double c : coefficients) {
        value = value * z + c;
        magnitude = magnitude * std::abs(z) + std::fabs(c);
      }
      EXPECT_LE(std::abs(value), 1e-6 * magnitude) << "trial " << trial << " root " << z;
    }
  }
  EXPECT_EQ(incomplete, 0) << "polynomials whose roots were not all found";
}

TEST(PolynomialRoots, ZeroAtOriginIsExactlyZero) {
  const double coefficients[] = {1, -3, 2, 0};  // x (x - 1) (x - 2)
  double re[3], im[3];
  ASSERT_EQ(FindPolynomialRoots(coefficients, 3, re, im), 3);
  // The root at the origin is expected first, and as an exact 0 rather than a tiny residue from
  // iteration.
  EXPECT_EQ(re[0], 0.0);
  EXPECT_EQ(im[0], 0.0);
}

TEST(PolynomialRoots, RefusesWhatItCannotSolve) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::vector<double> coefficients;
    int degree;
  };
  // Each case must return 0 roots. re and im have 16 slots, so output written anyway stays inside
  // the arrays.
  const Case cases[] = {
      {"zero leading coefficient", {0, 1, -3, 2}, 3},
      {"NaN coefficient", {1, nan, 2, 3, 4}, 4},
      {"all NaN, degree 12", std::vector<double>(13, nan), 12},
      {"infinite constant term", {1, 0, 0, inf}, 3},
      {"infinite leading coefficient", {-inf, 1, 2}, 2},
      {"degree 0", {5}, 0},
      {"degree above the work arrays", std::vector<double>(14, 1.0), 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double re[16], im[16];
    EXPECT_EQ(FindPolynomialRoots(c.coefficients.data(), c.degree, re, im), 0);
  }
}

}  // namespace
