// Scalar helpers of the maths library: tolerant comparisons, the rounding
// family and angle wrapping. Integer conversions round to nearest, ties to
// even, and give 0x80000000 for values out of range, as the processor does.
#pragma once
#include <bit>
#include <cmath>
#include <cstdint>
#include <emmintrin.h>

// x with its sign bit cleared.
inline float math_abs(float x_value) { return std::bit_cast<float>(std::bit_cast<uint32_t>(x_value) & 0x7FFFFFFFu); }
// |a - b| <= eps.
inline bool math_nearly_equal(float first, float second, float eps) { return math_abs(first - second) <= eps; }
// |a| <= eps.
inline bool math_is_near_zero(float alpha, float eps) { return math_abs(alpha) <= eps; }
// |x - 1| <= 2^-9.
inline bool math_is_near_one(float x_value) { return math_abs(x_value - 1.0f) <= 0.001953125f; }
// Both negative or both not; zero (either sign) counts as positive.
inline bool math_same_sign(float first, float second) { return (first < 0.0f) == (second < 0.0f); }
// -1 for negative x, else 1 (zero gives 1).
inline float math_sign(float x_value) { return x_value < 0.0f ? -1.0f : 1.0f; }

// Nearest integer, ties to even.
inline int32_t math_round_to_int(float x_value) { return _mm_cvtss_si32(_mm_set_ss(x_value)); }
// floor(x) by rounding 2x - 0.5 and halving: exact wherever the doubled
// value is representable.
inline int32_t math_floor_to_int(float x_value) { return math_round_to_int(2.0f * x_value - 0.5f) >> 1; }
inline float math_floor(float x_value) { return static_cast<float>(math_floor_to_int(x_value)); }
// ceil(x) as -(round(-0.5 - 2x) >> 1).
inline int32_t math_ceil_to_int(float x_value) { return -(math_round_to_int(-0.5f - 2.0f * x_value) >> 1); }
// Nearest whole number, ties to even, as a float; magnitudes of 2^23 and
// more are already whole and come back unchanged.
inline float math_round(float x_value) {
  const float big = 8388608.0f;
  float a = math_abs(x_value);
  if (!(a < big)) return x_value;
  return std::copysign((a + big) - big, x_value);
}
// Truncation toward zero as a float, keeping the sign of x.
inline float math_trunc(float x_value) {
  if (!(math_abs(x_value) < 8388608.0f)) return x_value;
  return std::copysign(static_cast<float>(_mm_cvttss_si32(_mm_set_ss(x_value))), x_value);
}

// x - floor(x), in [0, 1).
inline float math_frac(float x_value) {
  float f = x_value - std::floor(x_value);
  return f < 1.0f ? f : 0.0f;
}

// Pi as the nearest float and the nearest double, and their whole and half
// turns (doubling and halving are exact, so they are the nearest floats and
// doubles to 2pi and pi/2 too).
inline constexpr float kMathPi = 3.14159265358979323846f;
inline constexpr float kMathTwoPi = 2.0f * kMathPi;
inline constexpr float kMathHalfPi = 0.5f * kMathPi;
inline constexpr double kMathPiDouble = 3.14159265358979323846;
inline constexpr double kMathTwoPiDouble = 2.0 * kMathPiDouble;

// x - round(x / 2pi) * 2pi with ties to even: an angle in [-pi, pi].
inline float math_wrap_angle(float x_value) {
  return x_value - static_cast<float>(math_round_to_int(x_value * 0.15915494f)) * kMathTwoPi;
}
// One correction by a whole turn, for angles known to lie within (-3pi, 3pi).
inline float math_wrap_angle_once(float x_value) {
  if (x_value > kMathPi) return x_value - kMathTwoPi;
  if (x_value < -kMathPi) return x_value + kMathTwoPi;
  return x_value;
}
