// Four-lane single-precision vectors: the value type of all of the engine's
// maths, and the small lane-wise operations and packings that every subsystem
// calls. Three-component operations read lanes 0-2 and ignore lane 3.
//
// Conventions of the four-lane code: reciprocals and reciprocal square roots
// are a hardware estimate refined by one Newton step and do not guard against
// zero; dot products and squared lengths come back in all four lanes; scalar
// operands passed as a splat are read from lane 0 (or lane i for row i).
#pragma once
#include <cstdint>

struct alignas(16) Vec4 {
  float x, y, z, w;
};

// A pair and a triple of floats, for results that are not whole vectors.
struct Float2 {
  float x, y;
};
struct Float3 {
  float x, y, z;
};

// x x' + y y' + z z', summed in that order; lane 3 is ignored.
inline float vec4_dot3(const Vec4& first, const Vec4& second) { return first.x * second.x + first.y * second.y + first.z * second.z; }
// Lane-wise a + b and a - b, as values.
inline Vec4 vec4_plus(const Vec4& first, const Vec4& second) { return Vec4{first.x + second.x, first.y + second.y, first.z + second.z, first.w + second.w}; }
inline Vec4 vec4_minus(const Vec4& first, const Vec4& second) { return Vec4{first.x - second.x, first.y - second.y, first.z - second.z, first.w - second.w}; }
// a x b over lanes 0-2; lane 3 is 0.
inline Vec4 vec4_cross3(const Vec4& first, const Vec4& second) {
  return Vec4{first.y * second.z - first.z * second.y, first.z * second.x - first.x * second.z, first.x * second.y - first.y * second.x, 0.0f};
}

// 15 pi in all four lanes; the song play reads it.
extern Vec4 g_fifteen_pi;

// Refined reciprocal square root of each lane.
Vec4 vec4_rsqrt(const Vec4& x_axis);

// Floor of each lane; lanes of magnitude above 2^23 (already whole, or NaN
// and infinities) pass unchanged. Other chapters call it vec4_round.
Vec4 vec4_floor(const Vec4& vec4);
// Each lane truncated toward zero, keeping its sign bit (-0.5 gives -0).
Vec4 vec4_trunc(const Vec4& vec4);
// v - floor(v / 2pi + 0.5) * 2pi: each lane in [-pi, pi).
Vec4 vec4_wrap_angle(const Vec4& vec4);
// Quadratic ease: 2v^2 below 0.5, 1 - 2(1 - v)^2 above.
Vec4 vec4_ease_in_out(const Vec4& vec4);
// out = (1 - t) b + t a: t = 0 gives b, t = 1 gives a.
void vec4_lerp(const Vec4& first, const Vec4& second, Vec4* out, float amount);
void vec4_add(const Vec4& first, const Vec4& second, Vec4* out);
void vec4_mul(const Vec4& first, const Vec4& second, Vec4* out);

// out = v / |v.xyz| (all four lanes scaled). A vector whose squared length is
// below 2^-18 gives false and leaves out untouched.
bool vec3_normalize_checked(Vec4* out, const Vec4& vec);
// As vec3_normalize_checked, the unit vector then multiplied lane-wise by len.
bool vec3_set_length(Vec4* out, const Vec4& vec, const Vec4& len);

// round(a * 32767) in the low 16 bits, round(b * 32767) in the high 16 bits
// (ties to even, no clamping).
uint32_t vec2_to_snorm16(float first, float second);
// a, b, c times 32767, truncated toward zero, no clamping.
void vec3_to_snorm16(int16_t out[3], float first, float second, float coefficient);
// Each lane clamped to [0, 1], times 255, rounded; lane i into byte i.
uint32_t vec4_to_color32(const Vec4& colour);
// Each byte of the word times f, rounded. Factors are meant to be in [0, 1].
uint32_t color32_scale(uint32_t colour, float factor);
// Byte i times lane i of v, rounded.
uint32_t color32_scale_channels(uint32_t colour, const Vec4& vec);
