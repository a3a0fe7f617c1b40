/*
 * Checks the four-lane vector helpers: rounding, angle wrapping, blending, normalising and packing
 * into integers. Lanes usually carry different inputs, so one call covers several cases and also
 * shows that lanes do not affect each other. The packing tests fix both the order of the fields
 * and the rounding rule, which differs between functions.
 */
#include "core/math/vec4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "core/math/scalar.h"
#include "../math_test_util.h"

namespace {

using mtest::splat;
using mtest::vec_near;

TEST(Vec4, FloorAndTruncEdgeLanes) {
  // 8388609 is 2^23 + 1, in the range where floats have no fraction left and must pass through
  // unchanged.
  const Vec4 f = vec4_floor(Vec4{1.7f, -1.7f, 8388609.0f, -0.0f});
  EXPECT_EQ(f.x, 1.0f);
  EXPECT_EQ(f.y, -2.0f);
  EXPECT_EQ(f.z, 8388609.0f);
  EXPECT_EQ(f.w, 0.0f);
  // 1e20 does not fit a 32-bit integer, so a plain round trip through one would lose it. The sign
  // of -0.5 survives as -0.
  const Vec4 t = vec4_trunc(Vec4{-0.5f, 2.9f, -2.9f, 1e20f});
  EXPECT_EQ(t.x, 0.0f);
  EXPECT_TRUE(std::signbit(t.x));
  EXPECT_EQ(t.y, 2.0f);
  EXPECT_EQ(t.z, -2.0f);
  EXPECT_EQ(t.w, 1e20f);
  const Vec4 special = vec4_floor(Vec4{INFINITY, -INFINITY, NAN, 0.5f});
  EXPECT_EQ(special.x, INFINITY);
  EXPECT_EQ(special.y, -INFINITY);
  EXPECT_TRUE(std::isnan(special.z));
  EXPECT_EQ(special.w, 0.0f);
}

TEST(Vec4, FloorAndTruncMatchTheStandardLibrary) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> small(-4.0f, 4.0f);
  std::uniform_real_distribution<float> wide(-2e7f, 2e7f);
  for (int i = 0; i < 50000; ++i) {
    // Each lane has its own range: small values, values past 2^23, half steps from -16 to 15.5
    // that hit integers exactly, and values up to 2000 in size.
    const Vec4 v{small(rng), wide(rng), static_cast<float>(i % 64) * 0.5f - 16.0f, wide(rng) * 1e-4f};
    const Vec4 f = vec4_floor(v);
    const Vec4 t = vec4_trunc(v);
    const float in[4] = {v.x, v.y, v.z, v.w};
    const float fl[4] = {f.x, f.y, f.z, f.w};
    const float tr[4] = {t.x, t.y, t.z, t.w};
    for (int k = 0; k < 4; ++k) {
      ASSERT_EQ(fl[k], std::floor(in[k])) << in[k];
      ASSERT_EQ(tr[k], std::trunc(in[k])) << in[k];
    }
  }
}

TEST(Vec4, WrapAngleIsHalfOpen) {
  const float pi = kMathPi;
  // Pi itself maps to -pi, as the interval is [-pi, pi). Two turns come off 10, leaving about
  // -2.566.
  const Vec4 w = vec4_wrap_angle(Vec4{pi, -pi, 3.0f * pi, 10.0f});
  EXPECT_FLOAT_EQ(w.x, -pi);
  EXPECT_FLOAT_EQ(w.y, -pi);
  EXPECT_NEAR(w.z, -pi, 1e-6f);
  EXPECT_NEAR(w.w, 10.0f - 2.0f * kMathTwoPi, 1e-6f);
  for (int i = -1000; i <= 1000; ++i) {
    const float x = static_cast<float>(i) * 0.031f;
    const float r = vec4_wrap_angle(splat(x)).x;
    EXPECT_GE(r, -pi) << x;
    EXPECT_LT(r, pi) << x;
  }
}

TEST(Vec4, EaseInOut) {
  // The curve is 2t^2 up to one half and 1 - 2(1 - t)^2 beyond: 0.25 gives 0.125 and 0.75 gives
  // 0.875.
  const Vec4 e = vec4_ease_in_out(Vec4{0.0f, 0.5f, 1.0f, 0.25f});
  EXPECT_EQ(e.x, 0.0f);
  EXPECT_EQ(e.y, 0.5f);
  EXPECT_EQ(e.z, 1.0f);
  EXPECT_EQ(e.w, 0.125f);
  EXPECT_FLOAT_EQ(vec4_ease_in_out(splat(0.75f)).x, 1.0f - 2.0f * 0.0625f);
}

TEST(Vec4, LerpAddMul) {
  const Vec4 a{1, 2, 3, 4}, b{10, 20, 30, 40};
  Vec4 out{};
  // The weight belongs to the first vector, so 0 returns b and 1 returns a, the reverse of the
  // common order.
  vec4_lerp(a, b, &out, 0.0f);
  EXPECT_TRUE(vec_near(out, b, 0.0f));
  vec4_lerp(a, b, &out, 1.0f);
  EXPECT_TRUE(vec_near(out, a, 0.0f));
  vec4_lerp(a, b, &out, 0.5f);
  EXPECT_TRUE(vec_near(out, Vec4{5.5f, 11, 16.5f, 22}, 1e-6f));
  vec4_add(a, b, &out);
  EXPECT_TRUE(vec_near(out, Vec4{11, 22, 33, 44}, 0.0f));
  vec4_mul(a, b, &out);
  EXPECT_TRUE(vec_near(out, Vec4{10, 40, 90, 160}, 0.0f));
}

TEST(Vec4, RsqrtIsRefinedToNearlyFullPrecision) {
  for (float x : {1e-6f, 0.01f, 0.5f, 1.0f, 2.0f, 3.0f, 1e3f, 12345.0f, 1e8f}) {
    const float r = vec4_rsqrt(splat(x)).y;
    // The tolerance is relative: at x = 1e-6 the result is 1000 and may be off by 4e-4.
    EXPECT_NEAR(r, 1.0 / std::sqrt(static_cast<double>(x)), 4e-7 / std::sqrt(static_cast<double>(x))) << x;
  }
}

TEST(Vec4, NormalizeCheckedRefusesShortVectors) {
  const Vec4 keep{7, 7, 7, 7};
  Vec4 out = keep;
  // On refusal the output must keep its former contents, so callers can preload a default.
  EXPECT_FALSE(vec3_normalize_checked(&out, Vec4{0.001f, 0, 0, 5}));
  EXPECT_TRUE(vec_near(out, keep, 0.0f));
  EXPECT_TRUE(vec3_normalize_checked(&out, Vec4{3, 0, 4, 10}));
  // The length 5 comes from three lanes, yet lane 3 is divided by it as well: 10 / 5 = 2.
  EXPECT_TRUE(vec_near(out, Vec4{0.6f, 0, 0.8f, 2}, 1e-6f));  // lane 3 scaled as well
  EXPECT_FALSE(vec3_set_length(&out, Vec4{0, 0.0019f, 0, 0}, splat(2)));
  EXPECT_TRUE(vec3_set_length(&out, Vec4{0, 0, -2, 0}, Vec4{3, 3, 3, 0}));
  EXPECT_TRUE(vec_near(out, Vec4{0, 0, -3, 0}, 1e-6f));
}

TEST(Vec4, Packing) {
  // The first value goes in the low half. The scale is 32767, so -1 maps to -32767 and -32768 is
  // not produced by it.
  const uint32_t w = vec2_to_snorm16(-1.0f, 1.0f);
  EXPECT_EQ(static_cast<int16_t>(w & 0xFFFF), -32767);
  EXPECT_EQ(static_cast<int16_t>(w >> 16), 32767);
  EXPECT_EQ(vec2_to_snorm16(0.5f / 32767.0f, 1.5f / 32767.0f), 2u << 16);  // ties to even
  int16_t s[3];
  // This one truncates towards zero, unlike vec2_to_snorm16: 0.5 * 32767 = 16383.5 becomes 16383.
  vec3_to_snorm16(s, 0.5f, -0.5f, 0.99999f);
  EXPECT_EQ(s[0], 16383);
  EXPECT_EQ(s[1], -16383);
  EXPECT_EQ(s[2], 32766);
  // Lane 0 is the lowest byte. Inputs are clamped to [0, 1] first, so 1.5 gives FF and -1 gives
  // 00; 0.5 * 255 = 127.5 rounds to 80 hex.
  EXPECT_EQ(vec4_to_color32(Vec4{1.5f, -1.0f, 0.5f, 1.0f}), 0xFF8000FFu);
  EXPECT_EQ(vec4_to_color32(Vec4{0, 0, 0, 0}), 0u);
  EXPECT_EQ(color32_scale(0x80FF4020u, 0.5f), 0x40802010u);
  EXPECT_EQ(color32_scale(0x000000FFu, 0.5f), 0x00000080u);  // 127.5 rounds to even
  // The factors run from the lowest byte upwards: 1 keeps FF, 0 clears the next, 0.5 gives 80 and
  // 0.25 gives 63.75, rounded to 40 hex.
  EXPECT_EQ(color32_scale_channels(0xFFFFFFFFu, Vec4{1.0f, 0.0f, 0.5f, 0.25f}), 0x408000FFu);
}

TEST(Vec4, FifteenPi) { EXPECT_FLOAT_EQ(g_fifteen_pi.w, static_cast<float>(15.0 * kMathPiDouble)); }

}  // namespace
