/*
 * Provides lane-wise arithmetic, normalisation and packing on top of the SSE helpers in namespace
 * simd. The vector functions load their inputs, work in registers and store once at the end, so an
 * output may be the same object as an input. Of the packings at the end, only vec4_to_color32
 * clamps its input.
 */
#include "core/math/vec4.h"

#include "core/math/scalar.h"
#include "core/math/vec4_simd.h"

using namespace simd;

alignas(16) Vec4 g_fifteen_pi = {47.12389f, 47.12389f, 47.12389f, 47.12389f};

namespace {

constexpr float kTwo23 = 8388608.0f;

// Rounds lanes of magnitude up to 2^23 to whole numbers by adding and
// removing 2^23; lanes above pass unchanged.
__m128 floor_lanes(__m128 value) {
  const __m128 k = splat(kTwo23);
  // The subtraction rounds negative lanes and the later addition positive ones, because floats of
  // magnitude 2^23 or more have no fraction bits. Simplifying the sum algebraically would remove
  // the rounding.
  __m128 r = sub(add(add(sub(value, k), k), k), k);
  // Rounding to nearest can land one above the floor: 2.8 becomes 3 and is brought back to 2.
  r = sub(r, _mm_and_ps(_mm_cmplt_ps(value, r), splat(1.0f)));
  return select(_mm_cmpgt_ps(abs(value), k), value, r);
}

}  // namespace

Vec4 vec4_rsqrt(const Vec4& x_axis) { return vec(rsqrt(load(x_axis))); }

Vec4 vec4_floor(const Vec4& vec4) { return vec(floor_lanes(load(vec4))); }

Vec4 vec4_trunc(const Vec4& vec4) {
  const __m128 k = splat(kTwo23);
  __m128 x = load(vec4);
  __m128 a = abs(x);
  __m128 r = sub(add(a, k), k);
  r = sub(r, _mm_and_ps(_mm_cmplt_ps(a, r), splat(1.0f)));
  // r comes from the magnitude, so OR-ing in the sign is enough: -2.8 gives 2, then -2.
  r = _mm_or_ps(r, sign_bits(x));
  return vec(select(_mm_cmpgt_ps(a, k), x, r));
}

Vec4 vec4_wrap_angle(const Vec4& vec4) {
  __m128 x = load(vec4);
  // 0.15915494 is 1 / 2pi, and the added half makes the floor pick the nearest whole turn: 4.0
  // gives 1.137, so one turn comes off and -2.283 is left.
  __m128 turns = floor_lanes(add(mul(x, splat(0.15915494f)), splat(0.5f)));
  return vec(sub(x, mul(turns, splat(kMathTwoPi))));
}

Vec4 vec4_ease_in_out(const Vec4& vec4) {
  __m128 x = load(vec4);
  __m128 b = sub(splat(0.5f), x);
  // Squaring b with its sign kept joins both halves without a branch: 0.25 gives 0.125 and 0.75
  // gives 0.875.
  __m128 r = mul(splat(2.0f), add(mul(abs(b), b), x));
  return vec(sub(r, splat(0.5f)));
}

void vec4_lerp(const Vec4& first, const Vec4& second, Vec4* out, float amount) {
  __m128 tt = splat(amount);
  store(out, add(mul(sub(splat(1.0f), tt), load(second)), mul(tt, load(first))));
}

void vec4_add(const Vec4& first, const Vec4& second, Vec4* out) { store(out, add(load(first), load(second))); }
void vec4_mul(const Vec4& first, const Vec4& second, Vec4* out) { store(out, mul(load(first), load(second))); }

bool vec3_normalize_checked(Vec4* out, const Vec4& vec) {
  __m128 x = load(vec);
  __m128 len2 = dot3(x, x);
  // rsqrt has no guard against zero, so short vectors must leave before it.
  if (first(len2) < 0.000003814697265625f) return false;  // 2^-18
  store(out, mul(x, rsqrt(len2)));
  return true;
}

bool vec3_set_length(Vec4* out, const Vec4& vec, const Vec4& len) {
  __m128 x = load(vec);
  __m128 len2 = dot3(x, x);
  if (first(len2) < 0.000003814697265625f) return false;
  store(out, mul(mul(x, rsqrt(len2)), load(len)));
  return true;
}

uint32_t vec2_to_snorm16(float first, float second) {
  // Without the mask a negative value would also set the high half: -1 becomes -32767, kept as
  // 0x8001.
  uint32_t lo = static_cast<uint32_t>(math_round_to_int(first * 32767.0f)) & 0xFFFFu;
  uint32_t hi = static_cast<uint32_t>(math_round_to_int(second * 32767.0f)) & 0xFFFFu;
  return lo | hi << 16;
}

void vec3_to_snorm16(int16_t out[3], float first, float second, float coefficient) {
  out[0] = static_cast<int16_t>(_mm_cvttss_si32(_mm_set_ss(first * 32767.0f)));
  out[1] = static_cast<int16_t>(_mm_cvttss_si32(_mm_set_ss(second * 32767.0f)));
  out[2] = static_cast<int16_t>(_mm_cvttss_si32(_mm_set_ss(coefficient * 32767.0f)));
}

uint32_t vec4_to_color32(const Vec4& colour) {
  // max returns its second operand when a lane is NaN, so NaN comes out as 0.
  __m128 c = _mm_min_ps(_mm_max_ps(load(colour), _mm_setzero_ps()), splat(1.0f));
  __m128i i = round_int(mul(c, splat(255.0f)));
  // Each lane is 0..255, so two saturating packs keep the bytes in order.
  i = _mm_packs_epi32(i, i);
  i = _mm_packus_epi16(i, i);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(i));
}

uint32_t color32_scale(uint32_t colour, float factor) {
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i) {
    float channel = static_cast<float>((colour >> (8 * i)) & 0xFFu);
    // The mask keeps a product above 255 out of the next byte: 200 * 2 = 400 leaves 144.
    out |= (static_cast<uint32_t>(math_round_to_int(channel * factor)) & 0xFFu) << (8 * i);
  }
  return out;
}

uint32_t color32_scale_channels(uint32_t colour, const Vec4& vec) {
  const float f[4] = {vec.x, vec.y, vec.z, vec.w};
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i) {
    float channel = static_cast<float>((colour >> (8 * i)) & 0xFFu);
    out |= (static_cast<uint32_t>(math_round_to_int(channel * f[i])) & 0xFFu) << (8 * i);
  }
  return out;
}
