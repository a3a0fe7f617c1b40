/*
 * Checks the scalar helpers for signs, tolerances, rounding, fractions and angle wrapping.
 * Hand-picked edge values fix the conventions at zeros, ties and out-of-range inputs, and then
 * long runs compare rounding with the standard library and wrapping with the whole-turn rule. Most
 * comparisons are exact, since the expected results are representable floats.
 */
#include "core/math/scalar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "../math_test_util.h"

namespace {

TEST(MathScalar, SignsAndTolerances) {
  EXPECT_EQ(math_sign(0.0f), 1.0f);
  // Both zeros count as positive by value, not by sign bit, and math_same_sign follows the same
  // rule below.
  EXPECT_EQ(math_sign(-0.0f), 1.0f);
  EXPECT_EQ(math_sign(-2.0f), -1.0f);
  EXPECT_TRUE(math_same_sign(0.0f, 5.0f));
  EXPECT_FALSE(math_same_sign(0.0f, -5.0f));
  EXPECT_TRUE(math_same_sign(-0.0f, 5.0f));
  EXPECT_TRUE(math_same_sign(-1.0f, -5.0f));
  EXPECT_EQ(math_abs(-0.0f), 0.0f);
  // -0.0f == 0.0f holds, so the equality above cannot see whether the sign bit was cleared.
  EXPECT_FALSE(std::signbit(math_abs(-0.0f)));
  EXPECT_EQ(math_abs(-3.5f), 3.5f);
  // The limit is inclusive: 1.25 - 1 is exactly 0.25.
  EXPECT_TRUE(math_nearly_equal(1.0f, 1.25f, 0.25f));
  EXPECT_FALSE(math_nearly_equal(1.0f, 1.26f, 0.25f));
  EXPECT_TRUE(math_is_near_zero(-0.5f, 0.5f));
  // 1.001953125 is 1 + 1/512 and the last case is 1 - 1/512, so the band includes both ends.
  EXPECT_TRUE(math_is_near_one(1.001953125f));
  EXPECT_FALSE(math_is_near_one(1.0021f));
  EXPECT_TRUE(math_is_near_one(0.998046875f));
}

TEST(MathScalar, RoundingFamilyEdgeCases) {
  // Ties go to the even neighbour: 2.5 gives 2, while 3.5 gives 4 and -1.5 gives -2.
  const struct {
    float x;
    int32_t floor, ceil, round;
  } cases[] = {
      {-0.25f, -1, 0, 0}, {0.999999f, 0, 1, 1}, {-1.5f, -2, -1, -2}, {2.5f, 2, 3, 2}, {3.5f, 3, 4, 4},
      {1.5f, 1, 2, 2},    {2.0f, 2, 2, 2},      {-0.5f, -1, 0, 0},   {0.0f, 0, 0, 0}, {-3.0f, -3, -3, -3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(math_floor_to_int(c.x), c.floor) << c.x;
    EXPECT_EQ(math_floor(c.x), static_cast<float>(c.floor)) << c.x;
    EXPECT_EQ(math_ceil_to_int(c.x), c.ceil) << c.x;
    EXPECT_EQ(math_round_to_int(c.x), c.round) << c.x;
    EXPECT_EQ(math_round(c.x), static_cast<float>(c.round)) << c.x;
  }
  EXPECT_EQ(math_round_to_int(3e9f), INT32_MIN);  // the processor's out-of-range value
  // A float this large has no fraction and does not fit an int32_t, so it must come back
  // unchanged.
  EXPECT_EQ(math_round(1e10f), 1e10f);
  EXPECT_EQ(math_trunc(-2.7f), -2.0f);
  EXPECT_TRUE(std::signbit(math_trunc(-0.5f)));
  EXPECT_EQ(math_trunc(1e9f), 1e9f);
}

// Against the standard library wherever 2x - 0.5 is exact in single precision.
TEST(MathScalar, RoundingFamilyMatchesTheStandardLibrary) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> wide(-1e6f, 1e6f);
  int checked = 0;
  for (int i = 0; i < 200000; ++i) {
    // The first 20000 inputs step by 1/8 from -1250 to 1249.875, which hits integers and ties; the
    // rest are random.
    const float x = i < 20000 ? static_cast<float>(i - 10000) / 8.0f : wide(rng);
    if (static_cast<double>(2.0f * x - 0.5f) != 2.0 * x - 0.5) continue;
    if (static_cast<double>(-0.5f - 2.0f * x) != -0.5 - 2.0 * x) continue;
    ++checked;
    ASSERT_EQ(math_floor_to_int(x), static_cast<int32_t>(std::floor(x))) << x;
    ASSERT_EQ(math_ceil_to_int(x), static_cast<int32_t>(std::ceil(x))) << x;
    ASSERT_EQ(math_round_to_int(x), static_cast<int32_t>(std::nearbyint(x))) << x;
    ASSERT_EQ(math_round(x), std::nearbyint(x)) << x;
    ASSERT_EQ(math_trunc(x), std::trunc(x)) << x;
  }
  // The grid supplies at most 20000 inputs, so this also proves that some random ones survived the
  // filters.
  EXPECT_GT(checked, 20000);
}

TEST(MathScalar, FracStaysInUnitInterval) {
  // -1e-10f is the hard case: 1 - 1e-10 rounds to 1.0f in single precision, outside the interval.
  const float cases[] = {0.0f, 0.25f, -0.25f, 1.0f, -1e-10f, 0.99999994f, 12345.75f, -7.5f};
  for (float x : cases) {
    const float f = math_frac(x);
    EXPECT_GE(f, 0.0f) << x;
    EXPECT_LT(f, 1.0f) << x;
  }
  EXPECT_EQ(math_frac(-0.25f), 0.75f);
  EXPECT_EQ(math_frac(12345.75f), 0.75f);
}

TEST(MathScalar, AngleWraps) {
  // A single turn is removed at most, so 4 pi comes back as 2 pi, still beyond pi.
  EXPECT_FLOAT_EQ(math_wrap_angle_once(4.0f * 3.1415927f), 2.0f * 3.1415927f);
  EXPECT_FLOAT_EQ(math_wrap_angle_once(-4.0f * 3.1415927f), -2.0f * 3.1415927f);
  EXPECT_EQ(math_wrap_angle_once(1.0f), 1.0f);
  EXPECT_EQ(math_wrap_angle_once(-3.0f), -3.0f);
  for (int i = -2000; i <= 2000; ++i) {
    const float x = static_cast<float>(i) * 0.0137f;
    const float w = math_wrap_angle(x);
    EXPECT_LE(std::fabs(w), 3.1416f) << x;
    // The wrapped angle may differ from the input by whole turns only; the inputs reach about 4.4
    // turns either way.
    const double turns = (static_cast<double>(x) - w) / kMathTwoPiDouble;
    EXPECT_NEAR(turns, std::round(turns), 1e-5) << x;
  }
  EXPECT_FLOAT_EQ(math_wrap_angle(7.0f), 7.0f - 6.2831855f);
}

}  // namespace
