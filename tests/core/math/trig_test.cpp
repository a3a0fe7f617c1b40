/*
 * Checks the four-lane and scalar trigonometric, exponential and logarithmic functions against
 * double-precision results from the standard library. Smooth ranges go through run_sweep, which
 * takes a table row of function, reference, range and tolerances and reports the worst point.
 * Separate tests fix what the sweeps cannot show: quadrants, domain ends, overflow, infinities,
 * NaN and agreement between related functions.
 */
#include "core/math/trig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/math/scalar.h"
#include "../math_test_util.h"

namespace {

using mtest::splat;

using Lanes = std::function<Vec4(const Vec4&)>;
using Reference = std::function<double(double)>;

// One row of the accuracy table. The two tolerances add up: the absolute part governs near a zero
// of the function, where a relative limit would shrink to nothing, and the relative part governs
// where values grow large.
struct Sweep {
  const char* name;
  Lanes f;
  Reference ref;
  double lo, hi;
  double abs_tol;  // error allowed as |got - want| <= abs_tol + rel_tol * |want|
  double rel_tol;
};

// Evaluates f over an even grid of [lo, hi], four points a call, and checks
// every lane against the double-precision reference.
void run_sweep(const Sweep& sweep) {
  // Must stay a multiple of 4, since each pass fills all four lanes.
  const int n = 40000;
  double worst = 0.0;
  double worst_x = 0.0;
  for (int i = 0; i < n; i += 4) {
    float x[4];
    // Dividing by n - 1 puts the last point exactly on hi. The point is rounded to float here, and
    // the reference is later evaluated at that rounded value, so input rounding is not charged to
    // the function.
    for (int k = 0; k < 4; ++k) x[k] = static_cast<float>(sweep.lo + (sweep.hi - sweep.lo) * (i + k) / (n - 1));
    const Vec4 got = sweep.f(Vec4{x[0], x[1], x[2], x[3]});
    const float g[4] = {got.x, got.y, got.z, got.w};
    for (int k = 0; k < 4; ++k) {
      const double want = sweep.ref(x[k]);
      // The error is expressed as a share of what is allowed: 1.0 is the limit, and 0.5 means half
      // the tolerance was used. The sum of tolerances must not be zero.
      const double err = std::fabs(g[k] - want) / (sweep.abs_tol + sweep.rel_tol * std::fabs(want));
      if (!(err <= worst)) worst = err, worst_x = x[k];
    }
  }
  EXPECT_LE(worst, 1.0) << sweep.name << " worst at x = " << worst_x;
}

TEST(MathTrig, FourLaneFunctionsAgainstDoublePrecision) {
  // The ranges follow the functions' limits. The tangent stops at 1.5, short of its pole near
  // 1.5708; exp runs from -87 to 88, where results stay within normal floats, and is judged
  // relatively because they span some 76 decades. The logarithm gets its own sweep around 1, where
  // it crosses zero.
  const Sweep sweeps[] = {
      {"sin", vec4_sin, [](double x_value) { return std::sin(x_value); }, -100.0, 100.0, 3e-7, 0},
      {"cos", vec4_cos, [](double x_value) { return std::cos(x_value); }, -100.0, 100.0, 3e-7, 0},
      {"sin_small", vec4_sin_small, [](double x_value) { return std::sin(x_value); }, -kMathPiDouble, kMathPiDouble, 3e-7, 0},
      {"cos_small", vec4_cos_small, [](double x_value) { return std::cos(x_value); }, -kMathPiDouble, kMathPiDouble, 3e-7, 0},
      {"tan", vec4_tan, [](double x_value) { return std::tan(x_value); }, -1.5, 1.5, 1e-6, 1e-6},
      {"asin", vec4_asin, [](double x_value) { return std::asin(x_value); }, -1.0, 1.0, 3e-7, 0},
      {"acos", vec4_acos, [](double x_value) { return std::acos(x_value); }, -1.0, 1.0, 5e-7, 0},
      {"atan", vec4_atan, [](double x_value) { return std::atan(x_value); }, -50.0, 50.0, 3e-7, 0},
      {"exp", vec4_exp, [](double x_value) { return std::exp(x_value); }, -87.0, 88.0, 0, 3e-7},
      {"exp2", vec4_exp2, [](double x_value) { return std::exp2(x_value); }, -125.0, 127.0, 0, 4e-7},
      {"log", vec4_log, [](double x_value) { return std::log(x_value); }, 1e-6, 1e6, 4e-7, 1.2e-7},
      {"log_near_one", vec4_log, [](double x_value) { return std::log(x_value); }, 0.5, 2.0, 1e-7, 0},
      {"log2", vec4_log2, [](double x_value) { return std::log2(x_value); }, 1e-6, 1e6, 4e-7, 1.2e-7},
  };
  for (const Sweep& s : sweeps) run_sweep(s);
}

// Beyond the first period the tangent's error follows its slope, 1 + tan^2.
TEST(MathTrig, TangentOverSeveralPeriods) {
  for (int i = -2000; i <= 2000; ++i) {
    const float x = static_cast<float>(i) * 0.01f;
    const double want = std::tan(double(x));
    // The slope factor matters near a pole: at x = 1.57 the tangent is about 1256, so the
    // tolerance grows to about 3.2.
    EXPECT_NEAR(vec4_tan(splat(x)).y, want, 2e-6 * (1.0 + want * want)) << x;
  }
}

TEST(MathTrig, SincosSharesOneReduction) {
  Vec4 s{}, c{};
  vec4_sincos(&s, &c, Vec4{0.0f, 1.0f, -2.0f, 1000.0f});
  const Vec4 s2 = vec4_sin(Vec4{0.0f, 1.0f, -2.0f, 1000.0f});
  const Vec4 c2 = vec4_cos(Vec4{0.0f, 1.0f, -2.0f, 1000.0f});
  // Zero tolerance: the joint function must give the same values as the separate ones, even at
  // 1000, which lies many periods out.
  EXPECT_TRUE(mtest::vec_near(s, s2, 0.0f));
  EXPECT_TRUE(mtest::vec_near(c, c2, 0.0f));
  EXPECT_EQ(s.x, 0.0f);
  EXPECT_EQ(c.x, 1.0f);
  EXPECT_LE(mtest::ulp_diff(vec4_sin(splat(kMathHalfPi)).x, 1.0f), 2);
}

TEST(MathTrig, Atan2Quadrants) {
  const float pi = kMathPi;
  // The zero cases differ from std::atan2 in one place: y = -0 with x = -1 gives +pi here, where
  // the standard function gives -pi. Both arguments zero give 0.
  const struct {
    float y, x, want;
  } cases[] = {
      {0.0f, 0.0f, 0.0f},      {1.0f, -1.0f, 0.75f * pi}, {-0.0f, -1.0f, pi},     {0.0f, -1.0f, pi},
      {-1.0f, -1.0f, -0.75f * pi}, {1.0f, 0.0f, 0.5f * pi}, {-1.0f, 0.0f, -0.5f * pi}, {2.0f, 1.0f, 1.1071487f},
      {-1.0f, 3.0f, -0.32175055f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(vec4_atan2(splat(c.y), splat(c.x)).x, c.want, 3e-7f) << c.y << ", " << c.x;
  }
  for (int i = 0; i < 360; ++i) {
    // The half-degree offset runs from -179.5 to 179.5 degrees and so keeps clear of the axes and
    // of the jump at 180; the table above handles those.
    const double a = (i - 179.5) * kMathPiDouble / 180.0;
    const float y = static_cast<float>(3.0 * std::sin(a)), x = static_cast<float>(3.0 * std::cos(a));
    // The reference uses the rounded y and x, not the angle they came from, so their rounding does
    // not count as error.
    EXPECT_NEAR(vec4_atan2(splat(y), splat(x)).z, std::atan2(double(y), double(x)), 5e-7) << a;
  }
}

TEST(MathTrig, InverseCosineEnds) {
  // Inputs slightly or far outside [-1, 1] act like the nearest end, and the ends are exact here.
  // The unclamped vec4_acos below is held to a tolerance at 1 and -1.
  const Vec4 c = vec4_acos_clamped(Vec4{1.0001f, -1.5f, 1.0f, -1.0f});
  EXPECT_EQ(c.x, 0.0f);
  EXPECT_EQ(c.y, kMathPi);
  EXPECT_EQ(c.z, 0.0f);
  EXPECT_EQ(c.w, kMathPi);
  EXPECT_FLOAT_EQ(vec4_acos(splat(0.0f)).x, kMathHalfPi);
  EXPECT_NEAR(vec4_acos(splat(1.0f)).x, 0.0f, 1e-7f);
  EXPECT_NEAR(vec4_acos(splat(-1.0f)).x, kMathPi, 1e-6f);
  EXPECT_FLOAT_EQ(vec4_asin(splat(1.0f)).x, kMathHalfPi);
  EXPECT_FLOAT_EQ(vec4_asin(splat(-1.0f)).x, -kMathHalfPi);
}

TEST(MathTrig, ExponentialLimits) {
  // Large arguments saturate: 100 gives the same finite value as 88.37626, not infinity.
  EXPECT_EQ(vec4_exp(splat(100.0f)).x, vec4_exp(splat(88.37626f)).x);
  EXPECT_TRUE(std::isfinite(vec4_exp(splat(88.37626f)).x));
  EXPECT_EQ(vec4_exp(splat(0.0f)).x, 1.0f);
  // 2^-127 would be a subnormal float, but the result is expected to be exactly 0.
  EXPECT_EQ(vec4_exp2(splat(-127.0f)).x, 0.0f);
  EXPECT_EQ(vec4_exp2(splat(129.0f)).x, INFINITY);
  EXPECT_EQ(vec4_exp2(splat(0.0f)).x, 1.0f);
  EXPECT_NEAR(vec4_exp2(splat(10.0f)).x, 1024.0f, 1024.0f * 3e-7f);
  EXPECT_NEAR(vec4_exp2(splat(-0.5f)).x, 0.70710678f, 3e-7f);
}

TEST(MathTrig, LogarithmSpecialLanes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Ordinary and special inputs share one call, so a special lane must not disturb its neighbours.
  const Vec4 l = vec4_log(Vec4{0.0f, 1.0f, nan, INFINITY});
  EXPECT_EQ(l.x, -INFINITY);
  EXPECT_EQ(l.y, 0.0f);
  EXPECT_TRUE(std::isnan(l.z));
  EXPECT_EQ(l.w, INFINITY);
  // Negative zero counts as zero, not as a negative number.
  EXPECT_EQ(vec4_log(splat(-0.0f)).x, -INFINITY);
  const Vec4 l2 = vec4_log2(Vec4{1.0f, 2.0f, 1024.0f, 0.0f});
  EXPECT_EQ(l2.x, 0.0f);
  EXPECT_EQ(l2.y, 1.0f);
  // Exact powers of two must give exact integers.
  EXPECT_EQ(l2.z, 10.0f);
  EXPECT_EQ(l2.w, -INFINITY);
}

TEST(MathTrig, PowerCases) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Negative bases do not give NaN for fractional exponents. The magnitude is |x|^y, and the sign
  // in these cases follows the whole part of y: 0.5 has an even whole part, so -2 gives +1.414,
  // while 1.5 has an odd one and gives -2.828.
  const struct {
    float x, y, want;
  } cases[] = {
      {-2.0f, 3.0f, -8.0f},  {-2.0f, 2.0f, 4.0f},      {1.0f, INFINITY, 1.0f}, {0.0f, 2.0f, 0.0f},
      {0.0f, -1.0f, INFINITY}, {5.0f, 0.0f, 1.0f},     {-5.0f, 0.0f, 1.0f},    {2.0f, 0.5f, 1.4142135f},
      {-2.0f, 0.5f, 1.4142135f}, {-2.0f, 1.5f, -2.828427f}, {10.0f, -2.0f, 0.01f},
  };
  for (const auto& c : cases) {
    const float got = vec4_pow(splat(c.x), splat(c.y)).x;
    // The difference of two infinities is NaN, so infinite results are compared by equality.
    if (std::isinf(c.want)) {
      EXPECT_EQ(got, c.want) << c.x << " ^ " << c.y;
    } else {
      EXPECT_NEAR(got, c.want, std::fabs(c.want) * 1e-6f) << c.x << " ^ " << c.y;
    }
  }
  EXPECT_TRUE(std::isnan(vec4_pow(splat(nan), splat(2.0f)).x));
  for (int i = 1; i < 200; ++i) {
    // The exponent cycles through 17 values from -5 to 4.76 while the base climbs to about 73.6,
    // mixing tiny and huge results; hence the relative tolerance.
    const float x = static_cast<float>(i) * 0.37f, y = static_cast<float>(i % 17) * 0.61f - 5.0f;
    const double want = std::pow(double(x), double(y));
    EXPECT_NEAR(vec4_pow(splat(x), splat(y)).x, want, want * 2e-6) << x << " ^ " << y;
  }
}

TEST(MathTrig, ScalarFunctions) {
  // 293 * 0.0107 is about 3.135, just inside pi, so the sine has the sign of x over the whole
  // range.
  for (int i = -293; i <= 293; ++i) {
    const float x = static_cast<float>(i) * 0.0107f;
    // Exact equality: the result must be the double-precision cosine rounded once to float.
    ASSERT_EQ(math_cos(x), static_cast<float>(std::cos(double(x))));
    float s, c;
    math_sincos(&s, &c, x);
    EXPECT_EQ(c, math_cos(x));
    EXPECT_NEAR(s, std::sin(double(x)), 4e-4) << x;  // the sine from the cosine loses bits near 0 and pi
    // A square root yields a magnitude without a sign, so the sign has to come from x. At x = 0 it
    // must be positive.
    EXPECT_EQ(std::signbit(s), x < 0.0f) << x;
    const float a = static_cast<float>(i) / 293.0f;
    EXPECT_NEAR(math_asin(a), std::asin(double(a)), 3e-4) << a;  // sqrt((1 + a)(1 - a)) in single
  }
  float s, c;
  math_sincos(&s, &c, -kMathHalfPi);
  EXPECT_EQ(s, -1.0f);
  EXPECT_NEAR(c, 0.0f, 1e-7f);
  EXPECT_EQ(math_sqrt(2.25f), 1.5f);
  EXPECT_FLOAT_EQ(math_log(std::exp(1.0f)), 1.0f);
  EXPECT_EQ(math_log(0.0f), -INFINITY);
  EXPECT_FLOAT_EQ(math_pow(2.0f, 10.0f), 1024.0f);
  EXPECT_FLOAT_EQ(math_fmod(5.5f, 2.0f), 1.5f);
  // The remainder takes the sign of the dividend and ignores that of the divisor: -5.5 + 2 * 2 =
  // -1.5.
  EXPECT_FLOAT_EQ(math_fmod(-5.5f, 2.0f), -1.5f);
  EXPECT_FLOAT_EQ(math_fmod(5.5f, -2.0f), 1.5f);
}

// The processor rounds x log2(e) to single precision before splitting it, so
// large arguments carry a relative error up to about |x| 2^-24.
TEST(MathTrig, ScalarExponential) {
  for (int i = -870; i <= 880; ++i) {
    const float x = static_cast<float>(i) * 0.1f;
    const double want = std::exp(double(x));
    // The allowance grows with |x|: at 88 it is 1.2e-7 + 88 * 6e-8, about 5.4e-6 of the result.
    EXPECT_NEAR(math_exp(x), want, want * (1.2e-7 + std::fabs(x) * 6e-8)) << x;
  }
  EXPECT_EQ(math_exp(0.0f), 1.0f);
  EXPECT_EQ(math_exp(-INFINITY), 0.0f);
  EXPECT_EQ(math_exp(INFINITY), INFINITY);
  // Overflow gives infinity here, whereas vec4_exp saturates at a finite value.
  EXPECT_EQ(math_exp(200.0f), INFINITY);
}

TEST(MathTrig, PolynomialExp2) {
  for (int i = -1250; i <= 1270; ++i) {
    const float x = static_cast<float>(i) * 0.1f;
    const double want = std::exp2(double(x));
    EXPECT_NEAR(math_exp2_poly(x), want, want * 4e-7) << x;
  }
  EXPECT_EQ(math_exp2_poly(0.0f), 1.0f);
  EXPECT_NEAR(math_exp2_poly(3.0f), 8.0f, 8.0f * 4e-7f);
  EXPECT_EQ(math_exp2_poly(-200.0f), 0.0f);
  // Past the float range the result must be a proper infinity or zero, not a wrapped exponent. The
  // largest finite float lies just below 2^128.
  EXPECT_EQ(math_exp2_poly(128.5f), INFINITY);
  EXPECT_EQ(math_exp2_poly(200.0f), INFINITY);
}

TEST(MathTrig, PolarPair) {
  Vec4 out{};
  // The first angle fills lanes 2 and 3 as a plain cosine and sine; the second fills lanes 0 and
  // 1, scaled by the last argument.
  math_polar_pair(&out, 0.5f, -1.0f, 2.0f);
  EXPECT_TRUE(mtest::vec_near(out, Vec4{2.0f * std::cos(-1.0f), 2.0f * std::sin(-1.0f), std::cos(0.5f), std::sin(0.5f)},
                              3e-7f));
  math_polar_pair(&out, -2.0f, 1.0f, 0.0f);
  // A zero radius clears the first pair but must leave the second alone.
  EXPECT_EQ(out.x, 0.0f);
  EXPECT_EQ(out.y, 0.0f);
  EXPECT_NEAR(out.z, std::cos(-2.0f), 1e-7f);
  EXPECT_NEAR(out.w, std::sin(-2.0f), 1e-7f);
}

}  // namespace
