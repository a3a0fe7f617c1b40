/*
 * Finds the real roots of a polynomial on an interval by recursion on its derivative. The roots of
 * the derivative cut the interval into monotonic pieces, walked from the first end to the second;
 * a piece whose ends differ in sign goes to a bracketing search. Degree 1 is solved directly and
 * ends the recursion. Coefficients start with the constant term.
 */
#include "core/math/poly_roots.h"

#include <cfloat>
#include <cmath>

namespace {

constexpr float kEpsilon = FLT_EPSILON;  // 2^-23
// Enough for Brent's method to reach the float tolerance from any bracket;
// only input that cannot converge (NaN, stalls) meets it.
constexpr int kBrentMaxSteps = 100;

bool opposite_signs(float position, float quotient) { return (position < 0.0f && quotient > 0.0f) || (position > 0.0f && quotient < 0.0f); }

// Brent's method on a bracket whose ends have opposite signs: inverse
// quadratic interpolation, the secant step with two distinct points, and
// bisection when the interpolated step is refused. The tolerance is relative
// to the best point: 2 eps |b|.
float brent(const float* coefficients, int count, float lo, float hi, float flo, float fhi) {
  float a = lo, b = hi, fa = flo, fb = fhi;
  // b is the best point so far, a the one before it, and cc the other end of the bracket. d is the
  // latest step and e the one before that.
  float cc = a, fc = fa, d = b - a, e = d;
  for (int step = 0; step < kBrentMaxSteps; ++step) {
    // The new b has landed on the side of cc, so the previous point a becomes the opposite end.
    if ((fb > 0.0f && fc > 0.0f) || (fb < 0.0f && fc < 0.0f)) {
      cc = a, fc = fa;
      e = d = b - a;
    }
    if (std::fabs(fc) < std::fabs(fb)) {
      a = b, b = cc, cc = a;
      fa = fb, fb = fc, fc = fa;
    }
    const float tol = 2.0f * kEpsilon * std::fabs(b);
    const float m = 0.5f * (cc - b);
    if (std::fabs(m) <= tol || fb == 0.0f) return b;
    if (std::fabs(e) >= tol && std::fabs(fa) > std::fabs(fb)) {
      const float s = fb / fa;
      float p, q;
      if (a == cc) {
        p = 2.0f * m * s;
        q = 1.0f - s;
      } else {
        const float qa = fa / fc, r = fb / fc;
        p = s * (2.0f * m * qa * (qa - r) - (b - a) * (r - 1.0f));
        q = (qa - 1.0f) * (r - 1.0f) * (s - 1.0f);
      }
      if (p > 0.0f) q = -q;
      p = std::fabs(p);
      // The step p / q is taken only if it stays within about three quarters of the way to cc and
      // is under half the step before last; otherwise the bracket is halved.
      const float limit = std::fmin(3.0f * m * q - std::fabs(tol * q), std::fabs(e * q));
      if (2.0f * p < limit) {
        e = d;
        d = p / q;
      } else {
        d = m;
        e = d;
      }
    } else {
      d = m;
      e = d;
    }
    a = b, fa = fb;
    // Moves by at least tol toward cc, so that a tiny interpolated step does not stall the search.
    if (std::fabs(d) > tol)
      b += d;
    else
      b += m > 0.0f ? tol : -tol;
    fb = poly_eval(coefficients, count, b);
  }
  return b;
}

float root_between(const float* coefficients, int count, float lo, float hi, float flo, float fhi) {
  // An absolute limit makes sense because the coefficients were scaled to a magnitude sum of 1.
  if (std::fabs(flo) < kEpsilon) return lo;
  if (std::fabs(fhi) < kEpsilon) return hi;
  return brent(coefficients, count, lo, hi, flo, fhi);
}

}  // namespace

float poly_eval(const float* coefficients, int degree, float x_value) {
  // Horner's scheme, reading degree + 1 coefficients: {1, 2, 3} at 2 goes 3, 8, 17.
  float p = coefficients[degree];
  for (int i = degree - 1; i >= 0; --i) p = p * x_value + coefficients[i];
  return p;
}

int poly_roots_in_interval(const float* coef, int degree, float first, bool a_closed, float second, bool b_closed,
                           float* roots) {
  if (degree < 0 || degree > kPolyMaxDegree) return 0;
  int n = degree;
  const float tol = (std::fabs(first) + std::fabs(second)) * static_cast<float>(n + 1) * kEpsilon;
  float sum = 0.0f;
  for (int i = 0; i <= n; ++i) sum += std::fabs(coef[i]);
  // With practically all coefficients zero, every x would be a root; -1 tells this apart from
  // finding none.
  if (sum <= tol) return -1;
  float c[kPolyMaxDegree + 1];
  for (int i = 0; i <= n; ++i) c[i] = coef[i] / sum;
  while (n > 0 && std::fabs(c[n]) < tol) --n;
  if (n == 0) return 0;

  if (n == 1) {
    float x = -c[0] / c[1];
    // A closed end accepts a root up to tol outside and clamps it below; an open end demands more
    // than tol inside.
    const bool after_a = a_closed ? first < x + tol : first < x - tol;
    const bool before_b = b_closed ? second > x - tol : second > x + tol;
    if (!(after_a && before_b)) return 0;
    if (a_closed && x < first) x = first;
    if (b_closed && x > second) x = second;
    roots[0] = x;
    return 1;
  }

  // The derivative's roots split the interval into monotonic pieces.
  float d[kPolyMaxDegree];
  for (int i = 1; i <= n; ++i) d[i - 1] = static_cast<float>(i) * c[i];
  float crit[kPolyMaxDegree + 1];
  const int m = poly_roots_in_interval(d, n - 1, first, false, second, false, crit);
  if (m < 0) return 0;

  int count = 0;
  // The loop tests only the upper end of each piece, so a root at the first end is recorded here.
  if (a_closed && std::fabs(poly_eval(c, n, first)) <= tol) roots[count++] = first;
  bool starts_at_root = false;
  // m critical points make m + 1 pieces. The bound on count limits the writes to n + 1 entries of
  // roots.
  for (int k = 0; k <= m && count <= n; ++k) {
    const float lo = k == 0 ? first : crit[k - 1];
    const float hi = k == m ? second : crit[k];
    // A monotonic piece that starts at a root holds no other.
    if (starts_at_root && k != m) {
      starts_at_root = false;
      continue;
    }
    starts_at_root = false;
    const float fhi = poly_eval(c, n, hi);
    // Catches double roots, which show no sign change: (x - 1)^2 on [0, 3] has its critical point
    // at 1, where the value is 0.
    if (std::fabs(fhi) < tol) {
      if (k < m || b_closed) roots[count++] = hi;
      starts_at_root = true;
      continue;
    }
    const float flo = poly_eval(c, n, lo);
    if (!opposite_signs(flo, fhi)) continue;
    const float r = root_between(c, n, lo, hi, flo, fhi);
    if (count > 0 && std::fabs(r - roots[count - 1]) <= tol)
      roots[count - 1] = 0.5f * (roots[count - 1] + r);
    else
      roots[count++] = r;
  }
  return count;
}
