#include "calibration/PolynomialRoots.h"

#include <cmath>

namespace {

// Precision and range constants. The range bounds are those of single precision on purpose:
// they keep the scaled coefficients well inside the double range.
constexpr double kEta = 2.22e-16;      // machine precision
constexpr double kAre = kEta;          // error bound of addition
constexpr double kMre = kEta;          // error bound of multiplication
constexpr double kInfinity = 3.4e38;   // largest number
constexpr double kSmallest = 1.2e-38;  // smallest number
constexpr double kLowerScale = kSmallest / kEta;
constexpr double kBase = 2.0;

// The shift starts at 45 degrees below the real axis and turns by 94 degrees between attempts.
constexpr double kStartShift = 0.7071067811865476;
constexpr double kRotationCos = -0.0697565187595326;
constexpr double kRotationSin = 0.9975640471120393;

constexpr int kSlots = kMaxPolynomialDegree + 1;

// Which normalisation the scalars of one step use (to avoid overflow).
enum class Scaling { DividedByC = 1, DividedByD = 2, AlmostFactor = 3 };

// Computes the roots of the largest-degree-first, real-coefficient polynomial p.
class RealRootFinder {
public:
  int Solve(const double* op, int degree, double* zeror, double* zeroi);

private:
  void Quadratic(double a, double b1, double c, double& sr, double& si, double& lr, double& li) const;
  static void DivideByQuadratic(int count, double u, double v, const double* poly, double* quotient, double& a,
                                double& b);
  int FixedShift(int steps);
  int QuadraticIteration(double uu, double vv);
  int RealIteration(double& sss, bool& nearDoubleRoot);
  Scaling ComputeScalars();
  void NextK(Scaling type);
  void NewEstimate(Scaling type, double& uu, double& vv);

  double p_[kSlots]{}, qp_[kSlots]{}, k_[kSlots]{}, qk_[kSlots]{}, svk_[kSlots]{};
  double sr_ = 0, si_ = 0, u_ = 0, v_ = 0;
  double a_ = 0, b_ = 0, c_ = 0, d_ = 0;
  double a1_ = 0, a3_ = 0, a7_ = 0;
  double e_ = 0, f_ = 0, g_ = 0, h_ = 0;
  double szr_ = 0, szi_ = 0, lzr_ = 0, lzi_ = 0;
  int n_ = 0;   // current degree
  int nn_ = 0;  // current number of coefficients (n_ + 1)
};

int RealRootFinder::Solve(const double* op, int degree, double* zeror, double* zeroi) {
  double xx = kStartShift;
  double yy = -xx;
  n_ = degree;
  nn_ = n_ + 1;

  if (op[0] == 0.0)
    return 0;

  // Remove the zeros at the origin.
  while (op[nn_ - 1] == 0.0) {
    const int j = degree - n_;
    zeror[j] = 0.0;
    zeroi[j] = 0.0;
    --nn_;
    --n_;
  }
  for (int i = 0; i < nn_; ++i)
    p_[i] = op[i];

  for (;;) {
    if (n_ < 1)
      return degree;
    if (n_ == 1) {
      zeror[degree - 1] = -p_[1] / p_[0];
      zeroi[degree - 1] = 0.0;
      return degree;
    }
    if (n_ == 2) {
      Quadratic(p_[0], p_[1], p_[2], zeror[degree - 2], zeroi[degree - 2], zeror[degree - 1], zeroi[degree - 1]);
      return degree;
    }

    // Largest and smallest moduli of the coefficients.
    double maxModulus = 0.0;
    double minModulus = kInfinity;
    for (int i = 0; i < nn_; ++i) {
      const double x = std::fabs(p_[i]);
      if (x > maxModulus)
        maxModulus = x;
      if (x != 0.0 && x < minModulus)
        minModulus = x;
    }

    // Scale by a power of the base if there are large or very small coefficients, to avoid
    // overflow and undetected underflow interfering with the convergence criterion.
    double sc = kLowerScale / minModulus;
    const bool scale = sc > 1.0 ? !(kInfinity / sc < maxModulus) : !(maxModulus < 10.0);
    if (scale) {
      if (sc == 0.0)
        sc = kSmallest;
      const int l = static_cast<int>(std::log(sc) / std::log(kBase) + 0.5);
      const double factor = std::ldexp(1.0, l);
      if (factor != 1.0)
        for (int i = 0; i < nn_; ++i)
          p_[i] = factor * p_[i];
    }

    // Lower bound on the moduli of the zeros (the positive root of the Cauchy polynomial).
    double pt[kSlots];
    for (int i = 0; i < nn_; ++i)
      pt[i] = std::fabs(p_[i]);
    pt[n_] = -pt[n_];

    double x = std::exp((std::log(-pt[n_]) - std::log(pt[0])) / n_);
    if (pt[n_ - 1] != 0.0) {
      // Use the Newton step at the origin if it is better.
      const double xm = -pt[n_] / pt[n_ - 1];
      if (xm < x)
        x = xm;
    }
    // Chop the interval (0, x) until ff <= 0. Written so that a NaN ends the loop.
    for (;;) {
      const double xm = x * 0.1;
      double ff = pt[0];
      for (int i = 1; i < nn_; ++i)
        ff = ff * xm + pt[i];
      if (!(ff > 0.0))
        break;
      x = xm;
    }
    double dx = x;
    // Newton iteration until x converges to two decimal places (a NaN also ends it).
    while (std::fabs(dx / x) > 0.005) {
      double ff = pt[0];
      double df = ff;
      for (int i = 1; i < n_; ++i) {
        ff = ff * x + pt[i];
        df = df * x + ff;
      }
      ff = ff * x + pt[n_];
      dx = ff / df;
      x -= dx;
    }
    const double bound = x;

    // The derivative is the first K polynomial; five steps with no shift follow.
    const int nm1 = n_ - 1;
    for (int i = 1; i < n_; ++i)
      k_[i] = (n_ - i) * p_[i] / n_;
    k_[0] = p_[0];
    const double aa = p_[n_];
    const double bb = p_[n_ - 1];
    bool zerok = k_[n_ - 1] == 0.0;
    for (int step = 0; step < 5; ++step) {
      const double cc = k_[n_ - 1];
      if (!zerok) {
        // Scaled form of the recurrence while the value of K at 0 is non-zero.
        const double t = -aa / cc;
        for (int i = 1; i <= nm1; ++i) {
          const int j = n_ - i;
          k_[j] = t * k_[j - 1] + p_[j];
        }
        k_[0] = p_[0];
        zerok = std::fabs(k_[n_ - 1]) <= std::fabs(bb) * kEta * 10.0;
      } else {
        for (int i = 1; i <= nm1; ++i) {
          const int j = n_ - i;
          k_[j] = k_[j - 1];
        }
        k_[0] = 0.0;
        zerok = k_[n_ - 1] == 0.0;
      }
    }

    // Saved for restarts with new shifts.
    double saved[kSlots];
    for (int i = 0; i < n_; ++i)
      saved[i] = k_[i];

    bool converged = false;
    for (int attempt = 1; attempt <= 20 && !converged; ++attempt) {
      // A double shift to a non-real point of modulus `bound` and its conjugate, the
      // angle turned by 94 degrees from the previous shift.
      const double xxx = kRotationCos * xx - kRotationSin * yy;
      yy = kRotationSin * xx + kRotationCos * yy;
      xx = xxx;
      sr_ = bound * xx;
      si_ = bound * yy;
      u_ = -2.0 * sr_;
      v_ = bound;

      const int found = FixedShift(20 * attempt);
      if (found != 0) {
        // Deflate the polynomial and store the zero or zeros.
        const int j = degree - n_;
        zeror[j] = szr_;
        zeroi[j] = szi_;
        nn_ -= found;
        n_ = nn_ - 1;
        for (int i = 0; i < nn_; ++i)
          p_[i] = qp_[i];
        if (found != 1) {
          zeror[j + 1] = lzr_;
          zeroi[j + 1] = lzi_;
        }
        converged = true;
      } else {
        for (int i = 0; i < n_; ++i)
          k_[i] = saved[i];
      }
    }
    if (!converged)
      return degree - n_;
  }
}

// Up to `steps` fixed-shift K polynomials, testing for linear or quadratic convergence; starts
// one of the variable-shift iterations and returns the number of zeros found.
int RealRootFinder::FixedShift(int steps) {
  double betav = 0.25;
  double betas = 0.25;
  double oss = sr_;
  double ovv = v_;
  double otv = 0.0;
  double ots = 0.0;
  double ui = 0.0;
  double vi = 0.0;

  DivideByQuadratic(nn_, u_, v_, p_, qp_, a_, b_);
  Scaling type = ComputeScalars();
  for (int j = 1; j <= steps; ++j) {
    // Next K polynomial and the estimate of v.
    NextK(type);
    type = ComputeScalars();
    NewEstimate(type, ui, vi);
    const double vv = vi;
    // Estimate of s.
    double ss = 0.0;
    if (k_[n_ - 1] != 0.0)
      ss = -p_[n_] / k_[n_ - 1];
    double tv = 1.0;
    double ts = 1.0;
    if (j != 1 && type != Scaling::AlmostFactor) {
      // Relative measures of convergence of the s and v sequences.
      if (vv != 0.0)
        tv = std::fabs((vv - ovv) / vv);
      if (ss != 0.0)
        ts = std::fabs((ss - oss) / ss);
      // If decreasing, multiply the two most recent measures.
      const double tvv = tv < otv ? tv * otv : 1.0;
      const double tss = ts < ots ? ts * ots : 1.0;
      const bool vpass = tvv < betav;
      const bool spass = tss < betas;
      if (spass || vpass) {
        // At least one sequence passed: save the state, then iterate, starting with
        // the faster converging sequence.
        const double svu = u_;
        const double svv = v_;
        for (int i = 0; i < n_; ++i)
          svk_[i] = k_[i];
        double s = ss;
        bool vtry = false;
        bool stry = false;
        enum class Next { Quadratic, Real, Restore };
        Next next = spass && (!vpass || tss < tvv) ? Next::Real : Next::Quadratic;
        for (;;) {
          if (next == Next::Quadratic) {
            const int nz = QuadraticIteration(ui, vi);
            if (nz > 0)
              return nz;
            // Flag the quadratic iteration as tried and tighten its criterion; try
            // the linear one if it has not been tried and s converges.
            vtry = true;
            betav *= 0.25;
            if (stry || !spass) {
              next = Next::Restore;
              continue;
            }
            for (int i = 0; i < n_; ++i)
              k_[i] = svk_[i];
            next = Next::Real;
          } else if (next == Next::Real) {
            bool nearDoubleRoot = false;
            const int nz = RealIteration(s, nearDoubleRoot);
            if (nz > 0)
              return nz;
            stry = true;
            betas *= 0.25;
            if (!nearDoubleRoot) {
              next = Next::Restore;
              continue;
            }
            // An almost double real zero: try the quadratic iteration from it.
            ui = -(s + s);
            vi = s * s;
            next = Next::Quadratic;
          } else {
            u_ = svu;
            v_ = svv;
            for (int i = 0; i < n_; ++i)
              k_[i] = svk_[i];
            // Try the quadratic iteration if it has not been tried and v converges.
            if (vpass && !vtry) {
              next = Next::Quadratic;
              continue;
            }
            break;
          }
        }
        // Recompute the quotient and the scalars to continue the second stage.
        DivideByQuadratic(nn_, u_, v_, p_, qp_, a_, b_);
        type = ComputeScalars();
      }
    }
    ovv = vv;
    oss = ss;
    otv = tv;
    ots = ts;
  }
  return 0;
}

// Variable-shift K-polynomial iteration for a quadratic factor; converges only if the zeros
// are equimodular or nearly so. Returns the number of zeros found (0 or 2).
int RealRootFinder::QuadraticIteration(double uu, double vv) {
  bool tried = false;
  double omp = 0.0;
  double relstp = 0.0;
  u_ = uu;
  v_ = vv;
  int j = 0;
  for (;;) {
    Quadratic(1.0, u_, v_, szr_, szi_, lzr_, lzi_);
    // Give up if the roots of the quadratic are real and neither close to a multiple root
    // nor nearly equal and of opposite sign.
    if (std::fabs(std::fabs(szr_) - std::fabs(lzr_)) > 0.01 * std::fabs(lzr_))
      return 0;
    DivideByQuadratic(nn_, u_, v_, p_, qp_, a_, b_);
    const double mp = std::fabs(a_ - szr_ * b_) + std::fabs(szi_ * b_);
    // A rigorous bound on the rounding error in evaluating p.
    const double zm = std::sqrt(std::fabs(v_));
    double ee = 2.0 * std::fabs(qp_[0]);
    const double t = -szr_ * b_;
    for (int i = 1; i < n_; ++i)
      ee = ee * zm + std::fabs(qp_[i]);
    ee = ee * zm + std::fabs(a_ + t);
    ee = (5.0 * kMre + 4.0 * kAre) * ee - (5.0 * kMre + 2.0 * kAre) * (std::fabs(a_ + t) + std::fabs(b_) * zm) +
         2.0 * kAre * std::fabs(t);
    // Converged when the polynomial value is below 20 times that bound.
    if (!(mp > 20.0 * ee))
      return 2;
    ++j;
    if (j > 20)
      return 0;
    if (j >= 2 && !(relstp > 0.01 || mp < omp || tried)) {
      // A cluster seems to stall the convergence: five fixed-shift steps with a u, v
      // close to the cluster.
      if (relstp < kEta)
        relstp = kEta;
      relstp = std::sqrt(relstp);
      u_ = u_ - u_ * relstp;
      v_ = v_ + v_ * relstp;
      DivideByQuadratic(nn_, u_, v_, p_, qp_, a_, b_);
      for (int i = 0; i < 5; ++i) {
        const Scaling type = ComputeScalars();
        NextK(type);
      }
      tried = true;
      j = 0;
    }
    omp = mp;
    // Next K polynomial and new u and v.
    Scaling type = ComputeScalars();
    NextK(type);
    type = ComputeScalars();
    double ui = 0.0;
    double vi = 0.0;
    NewEstimate(type, ui, vi);
    // A zero vi means the iteration does not converge.
    if (vi == 0.0)
      return 0;
    relstp = std::fabs((vi - v_) / vi);
    u_ = ui;
    v_ = vi;
  }
}

// Variable-shift H-polynomial iteration for a real zero, starting at `sss`. Returns the number
// of zeros found (0 or 1); sets `nearDoubleRoot` (and `sss`) when a cluster of zeros near the
// real axis calls for a quadratic iteration instead.
int RealRootFinder::RealIteration(double& sss, bool& nearDoubleRoot) {
  double omp = 0.0;
  double t = 0.0;
  double s = sss;
  nearDoubleRoot = false;
  int j = 0;
  for (;;) {
    // Evaluate p at s.
    double pv = p_[0];
    qp_[0] = pv;
    for (int i = 1; i < nn_; ++i) {
      pv = pv * s + p_[i];
      qp_[i] = pv;
    }
    const double mp = std::fabs(pv);
    // A rigorous bound on the error in evaluating p.
    const double ms = std::fabs(s);
    double ee = (kMre / (kAre + kMre)) * std::fabs(qp_[0]);
    for (int i = 1; i < nn_; ++i)
      ee = ee * ms + std::fabs(qp_[i]);
    // Converged when the polynomial value is below 20 times that bound.
    if (!(mp > 20.0 * ((kAre + kMre) * ee - kMre * mp))) {
      szr_ = s;
      szi_ = 0.0;
      return 1;
    }
    ++j;
    if (j > 10)
      return 0;
    if (j >= 2 && !(std::fabs(t) > 0.001 * std::fabs(s - t) || mp <= omp)) {
      // A cluster of zeros near the real axis.
      nearDoubleRoot = true;
      sss = s;
      return 0;
    }
    omp = mp;
    // Next K polynomial and the new iterate.
    double kv = k_[0];
    qk_[0] = kv;
    for (int i = 1; i < n_; ++i) {
      kv = kv * s + k_[i];
      qk_[i] = kv;
    }
    if (!(std::fabs(kv) <= std::fabs(k_[n_ - 1]) * 10.0 * kEta)) {
      // Scaled form of the recurrence while the value of K at s is non-zero.
      const double tt = -pv / kv;
      k_[0] = qp_[0];
      for (int i = 1; i < n_; ++i)
        k_[i] = tt * qk_[i - 1] + qp_[i];
    } else {
      k_[0] = 0.0;
      for (int i = 1; i < n_; ++i)
        k_[i] = qk_[i - 1];
    }
    kv = k_[0];
    for (int i = 1; i < n_; ++i)
      kv = kv * s + k_[i];
    t = 0.0;
    if (std::fabs(kv) > std::fabs(k_[n_ - 1]) * 10.0 * kEta)
      t = -pv / kv;
    s += t;
  }
}

// Scalars for the next K polynomial and the new quadratic estimates; the result says how the
// formulas are normalised. Divided by d they are those divided by c times c / d (a3 is
// (a^2 + u a b + v b^2) / c or / d, a7 is (a c + u a d + v b d) / c or / d), so both branches
// steer the iteration alike.
Scaling RealRootFinder::ComputeScalars() {
  // Synthetic division of K by the quadratic 1, u, v.
  DivideByQuadratic(n_, u_, v_, k_, qk_, c_, d_);
  if (!(std::fabs(c_) > std::fabs(k_[n_ - 1]) * 100.0 * kEta) &&
      !(std::fabs(d_) > std::fabs(k_[n_ - 2]) * 100.0 * kEta))
    return Scaling::AlmostFactor;  // the quadratic is almost a factor of K
  if (!(std::fabs(d_) < std::fabs(c_))) {
    e_ = a_ / d_;
    f_ = c_ / d_;
    g_ = u_ * b_;
    h_ = v_ * b_;
    a3_ = (a_ + g_) * e_ + h_ * (b_ / d_);
    a1_ = b_ * f_ - a_;
    a7_ = (f_ + u_) * a_ + h_;
    return Scaling::DividedByD;
  }
  e_ = a_ / c_;
  f_ = d_ / c_;
  g_ = u_ * e_;
  h_ = v_ * b_;
  a3_ = a_ * e_ + (h_ / c_ + g_) * b_;
  a1_ = b_ - a_ * (d_ / c_);
  a7_ = a_ + g_ * d_ + h_ * f_;
  return Scaling::DividedByC;
}

void RealRootFinder::NextK(Scaling type) {
  if (type == Scaling::AlmostFactor) {
    // Unscaled form of the recurrence.
    k_[0] = 0.0;
    k_[1] = 0.0;
    for (int i = 2; i < n_; ++i)
      k_[i] = qk_[i - 2];
    return;
  }
  const double temp = type == Scaling::DividedByC ? b_ : a_;
  if (std::fabs(a1_) > std::fabs(temp) * kEta * 10.0) {
    // Scaled form of the recurrence.
    a7_ = a7_ / a1_;
    a3_ = a3_ / a1_;
    k_[0] = qp_[0];
    k_[1] = qp_[1] - a7_ * qp_[0];
    for (int i = 2; i < n_; ++i)
      k_[i] = a3_ * qk_[i - 2] - a7_ * qp_[i - 1] + qp_[i];
    return;
  }
  // a1 nearly zero: the special form of the recurrence.
  k_[0] = 0.0;
  k_[1] = -a7_ * qp_[0];
  for (int i = 2; i < n_; ++i)
    k_[i] = a3_ * qk_[i - 2] - a7_ * qp_[i - 1];
}

void RealRootFinder::NewEstimate(Scaling type, double& uu, double& vv) {
  if (type != Scaling::AlmostFactor) {
    double a4;
    double a5;
    if (type == Scaling::DividedByD) {
      a4 = (a_ + g_) * f_ + h_;
      a5 = (f_ + u_) * c_ + v_ * d_;
    } else {
      a4 = a_ + u_ * b_ + h_ * f_;
      a5 = c_ + (u_ + v_ * f_) * d_;
    }
    // The new quadratic coefficients.
    const double b1 = -k_[n_ - 1] / p_[n_];
    const double b2 = -(k_[n_ - 2] + b1 * p_[n_ - 1]) / p_[n_];
    const double c1 = v_ * b2 * a1_;
    const double c2 = b1 * a7_;
    const double c3 = b1 * b1 * a3_;
    const double c4 = c1 - c2 - c3;
    const double temp = a5 + b1 * a4 - c4;
    if (temp != 0.0) {
      uu = u_ - (u_ * (c3 + c2) + v_ * (b1 * a1_ + b2 * a7_)) / temp;
      vv = v_ * (1.0 + c4 / temp);
      return;
    }
  }
  // The quadratic is zeroed.
  uu = 0.0;
  vv = 0.0;
}

// Divides `poly` (count coefficients) by the quadratic 1, u, v: quotient in `quotient`,
// remainder in a, b.
void RealRootFinder::DivideByQuadratic(int count, double u, double v, const double* poly, double* quotient, double& a,
                                       double& b) {
  b = poly[0];
  quotient[0] = b;
  a = poly[1] - u * b;
  quotient[1] = a;
  for (int i = 2; i < count; ++i) {
    const double c = poly[i] - u * a - v * b;
    quotient[i] = c;
    b = a;
    a = c;
  }
}

// Zeros of a z^2 + b1 z + c. The larger real zero comes from the quadratic formula, modified to
// avoid overflow; the smaller from the product of the zeros c / a.
void RealRootFinder::Quadratic(double a, double b1, double c, double& sr, double& si, double& lr, double& li) const {
  if (a == 0.0) {
    sr = 0.0;
    if (b1 != 0.0)
      sr = -c / b1;
    lr = 0.0;
    si = 0.0;
    li = 0.0;
    return;
  }
  if (c == 0.0) {
    sr = 0.0;
    lr = -b1 / a;
    si = 0.0;
    li = 0.0;
    return;
  }
  // Discriminant, avoiding overflow.
  const double b = b1 / 2.0;
  double e;
  double d;
  if (!(std::fabs(b) < std::fabs(c))) {
    e = 1.0 - (a / b) * (c / b);
    d = std::sqrt(std::fabs(e)) * std::fabs(b);
  } else {
    e = c < 0.0 ? -a : a;
    e = b * (b / std::fabs(c)) - e;
    d = std::sqrt(std::fabs(e)) * std::sqrt(std::fabs(c));
  }
  if (!(e < 0.0)) {
    // Real zeros.
    if (b >= 0.0)
      d = -d;
    lr = (-b + d) / a;
    sr = 0.0;
    if (lr != 0.0)
      sr = (c / lr) / a;
    si = 0.0;
    li = 0.0;
    return;
  }
  // Complex conjugate zeros.
  sr = -b / a;
  lr = sr;
  si = std::fabs(d / a);
  li = -si;
}

}  // namespace

int FindPolynomialRoots(const double* coefficients, int degree, double* realParts, double* imagParts) {
  if (degree < 1 || degree > kMaxPolynomialDegree)
    return 0;
  // A NaN or infinite coefficient would keep the root-bound search from ever ending.
  for (int i = 0; i <= degree; ++i)
    if (!std::isfinite(coefficients[i]))
      return 0;
  RealRootFinder finder;
  return finder.Solve(coefficients, degree, realParts, imagParts);
}
