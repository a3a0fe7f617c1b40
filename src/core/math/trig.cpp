/*
 * Computes elementary functions in two ways. Several scalar functions widen to double, call the
 * standard library and round the result to float. The four-lane functions load a Vec4 into a
 * register, reduce the argument to a short interval, evaluate a fixed polynomial or rational
 * there, and undo the reduction; special cases are chosen lane by lane with masks, not branches.
 * The power function chains the shared base-2 logarithm and exponential. No state is kept, so
 * calls are independent.
 */
#include "core/math/trig.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "core/math/scalar.h"
#include "core/math/trig_lanes.h"
#include "core/math/vec4_simd.h"

using namespace simd;

namespace {

__m128i int_splat(int32_t index) { return _mm_set1_epi32(index); }
// All ones in the lanes where `bit` is set, zero elsewhere, ready for select.
__m128 int_mask(__m128i lanes, int32_t bit) {
  return bits(_mm_cmpeq_epi32(_mm_and_si128(lanes, int_splat(bit)), int_splat(bit)));
}

// a + a (-0.16666657 c + (0.0083330255 - 0.00019807418 c) c^2 + 2.6019031e-6 c^4), c = a^2.
__m128 sin_small_poly(__m128 first) {
  __m128 c = mul(first, first);
  __m128 c2 = mul(c, c);
  __m128 c4 = mul(c2, c2);
  __m128 inner = add(mul(splat(-0.16666657f), c), mul(sub(splat(0.0083330255f), mul(splat(0.00019807418f), c)), c2));
  inner = add(inner, mul(splat(2.6019031e-6f), c4));
  return add(first, mul(first, inner));
}

// Beyond 1 in magnitude it uses atan(v) = +-pi/2 + atan(-1/v), so the polynomial sees only [-1,
// 1]. For v = 2, t is -0.5 and the result 1.5708 - 0.4636 = 1.1071.
__m128 atan_lanes(__m128 value) {
  __m128 big = _mm_cmpgt_ps(abs(value), splat(1.0f));
  __m128 t = select(big, neg(rcp(value)), value);
  // Within 1 the base is a zero with the sign of value, so that -0 comes back as -0.
  __m128 base = select(big, _mm_or_ps(splat(kMathHalfPi), sign_bits(value)), sign_bits(value));
  __m128 c = mul(t, t);
  __m128 p = add(splat(-0.016165737f), mul(c, splat(0.0028662258f)));
  p = add(splat(0.042909615f), mul(c, p));
  p = add(splat(-0.07528964f), mul(c, p));
  p = add(splat(0.10656264f), mul(c, p));
  p = add(splat(-0.142089f), mul(c, p));
  p = add(splat(0.19993551f), mul(c, p));
  p = add(splat(-0.33333147f), mul(c, p));
  p = add(splat(1.0f), mul(c, p));
  return add(base, mul(t, p));
}

// Forms asin|v| as pi/2 - p(|v|) sqrt(1 - |v|), restores the sign, and returns pi/2 minus that:
// 0.5 gives 1.0472 and -0.5 gives 2.0944. Beyond +-1 the root is of a negative number and the lane
// is NaN.
__m128 acos_lanes(__m128 value) {
  __m128 b = abs(value);
  __m128 p = add(splat(0.00667009f), mul(b, splat(-0.0012624911f)));
  p = add(splat(-0.017088126f), mul(b, p));
  p = add(splat(0.03089188f), mul(b, p));
  p = add(splat(-0.050174303f), mul(b, p));
  p = add(splat(0.08897899f), mul(b, p));
  p = add(splat(-0.2145988f), mul(b, p));
  p = add(splat(1.5707963f), mul(b, p));
  __m128 r = sub(splat(kMathHalfPi), mul(p, _mm_sqrt_ps(sub(splat(1.0f), b))));
  // OR can set a sign bit but not clear one, so r is made non-negative first.
  r = _mm_or_ps(abs(r), sign_bits(value));
  return sub(splat(kMathHalfPi), r);
}

// floor(x) for the exponent: truncate, then step down where that overshoots.
__m128 floor_by_trunc(__m128 x_value) {
  // -1.5 truncates to -1, which exceeds it, and steps down to -2.
  __m128 t = to_float(trunc_int(x_value));
  return sub(t, _mm_and_ps(_mm_cmpgt_ps(t, x_value), splat(1.0f)));
}

// 2^n for whole n in the float range, built from the exponent field.
__m128 pow2_int(__m128i normal) { return bits(_mm_slli_epi32(_mm_add_epi32(normal, int_splat(127)), 23)); }

// Rounds the argument up to k and takes 2^v as 2^k e^-c with c = (k - v) ln 2. For 2.5, k is 3, q
// about 0.7071 and the result 5.657. A whole 3 gives k = 4, as 3 + 0.99999994 rounds to 4; q is
// then about 0.5 and the result still 8.
__m128 exp2_lanes(__m128 value) {
  __m128 positive = _mm_cmpge_ps(value, _mm_setzero_ps());
  __m128i k = trunc_int(select(positive, add(value, splat(0.99999994f)), value));
  __m128 c = mul(sub(to_float(k), value), splat(0.6931472f));
  __m128 c2 = mul(c, c);
  __m128 c3 = mul(c2, c);
  __m128 c4 = mul(c2, c2);
  __m128 q = add(sub(splat(1.0f), c), mul(splat(0.4999999f), c2));
  q = sub(q, mul(splat(0.1666653f), c3));
  __m128 tail = add(sub(splat(0.041657347f), mul(splat(0.00830136f), c)), mul(splat(0.001329882f), c2));
  tail = sub(tail, mul(splat(0.0001413161f), c3));
  q = add(q, mul(c4, tail));
  // 2^k is applied as 2 * 2^(k-1): for v = 127.5, k is 128, whose exponent field would already
  // spell infinity, though the result is finite.
  __m128 r = mul(splat(2.0f), mul(q, pow2_int(_mm_sub_epi32(k, int_splat(1)))));
  r = _mm_andnot_ps(_mm_cmplt_ps(value, splat(-126.0f)), r);
  return select(_mm_cmpgt_ps(value, splat(128.99998f)), splat(INFINITY), r);
}

// The shared front of the logarithms: e (the unbiased exponent, for a
// mantissa in [sqrt(1/2), sqrt(2))), d = m - 1 and w, the series part.
void log_parts(__m128 value, __m128* element, __m128* delta, __m128* weight) {
  __m128i xi = ibits(value);
  __m128i exponent = _mm_and_si128(_mm_srli_epi32(xi, 23), int_splat(0xFF));
  // Replaces the exponent field so that m lies in [0.5, 1). For 8 the field is 130 and m is 0.5,
  // which is doubled to 1; the exponent drops to 129 and e = 129 - 126 = 3.
  __m128 m = bits(_mm_or_si128(_mm_and_si128(xi, int_splat(static_cast<int32_t>(0x807FFFFFu))), int_splat(0x3F000000)));
  __m128 small = _mm_cmplt_ps(m, splat(0.70710677f));
  m = select(small, add(m, m), m);
  exponent = _mm_add_epi32(exponent, _mm_castps_si128(small));  // minus one where doubled
  *delta = sub(m, splat(1.0f));
  // The callers take ln m as d - w. With s = d / (m + 1), d - s d equals 2s, the first term of the
  // series 2s + 2s^3/3 + ..., and p supplies the later terms.
  __m128 s = div(*delta, add(m, splat(1.0f)));
  *element = to_float(_mm_sub_epi32(exponent, int_splat(126)));
  __m128 s2 = mul(s, s);
  __m128 p = add(splat(-0.66666794f), mul(s2, add(splat(-0.39976552f), mul(s2, splat(-0.298844f)))));
  *weight = mul(s, add(*delta, mul(s2, p)));
}

// Needed because log_parts treats any bit pattern as a normal number: +infinity would otherwise
// give a base-2 logarithm of 128. The zero test matches both signs.
__m128 log_special(__m128 value, __m128 red) {
  red = select(_mm_cmpeq_ps(value, _mm_setzero_ps()), splat(-INFINITY), red);
  red = select(_mm_cmpeq_ps(value, splat(INFINITY)), value, red);
  return select(_mm_cmpunord_ps(value, value), value, red);
}

__m128 log2_lanes(__m128 value) {
  __m128 e, d, w;
  log_parts(value, &e, &d, &w);
  __m128 r = sub(add(e, mul(splat(1.442695f), d)), mul(splat(1.442695f), w));
  // 1.442695f is short of log2(e) by about 1.926e-8; this adds that remainder times d.
  r = add(r, mul(splat(1.925963e-8f), d));
  return log_special(value, r);
}

}  // namespace

float math_asin(float x_value) {
  // The factored form keeps 1 - x accurate near +-1, where 1 - x * x would lose digits. Outside
  // [-1, 1] the product is negative and the result NaN.
  float root = std::sqrt((1.0f + x_value) * (1.0f - x_value));
  return static_cast<float>(std::atan2(static_cast<double>(x_value), static_cast<double>(root)));
}

// The processor's cosine is evaluated in extended precision and rounded once
// to single; the double result rounded to float is the same value.
float math_cos(float x_value) { return static_cast<float>(std::cos(static_cast<double>(x_value))); }

void math_sincos(float* out_sine, float* out_cosine, float x_value) {
  float c = math_cos(x_value);
  // The sine inherits the rounding of c: at x = 0.0001 the cosine rounds to 1 and the sine is 0.
  float s = std::sqrt(1.0f - c * c);
  *out_cosine = c;
  *out_sine = x_value < 0.0f ? -s : s;
}

// As the processor computes it at single precision: the product x log2(e) is
// rounded to single, so large arguments carry that rounding; 2^f - 1 and the
// scaling are exact enough to come out as one rounding of 2^f.
float math_exp(float x_value) {
  if (x_value != x_value) return x_value;
  float y = static_cast<float>(static_cast<double>(x_value) * 1.4426950408889634);
  // These limits keep n small enough for the int conversion; ldexp handles the overflow and
  // underflow that remain inside them.
  if (y > 256.0f) return INFINITY;
  if (y < -256.0f) return 0.0f;
  // For x = 1, y is 1.442695, n is 1, p is 2^0.442695 = 1.35914, and scaling by 2 gives 2.71828.
  float n = std::nearbyint(y);
  float p = static_cast<float>(std::exp2(static_cast<double>(y - n)));
  return std::ldexp(p, static_cast<int>(n));
}

float math_log(float x_value) { return static_cast<float>(std::log(static_cast<double>(x_value))); }

float math_sqrt(float x_value) { return std::sqrt(x_value); }

float math_pow(float first, float second) {
  return static_cast<float>(std::pow(static_cast<double>(first), static_cast<double>(second)));
}

float math_fmod(float first, float second) { return std::fmod(first, second); }

// The same rounding up as exp2_lanes, but with the powers of ln 2 folded into the coefficients, so
// b is used unscaled. The range tests come first to keep the int conversion valid.
float math_exp2_poly(float x_value) {
  if (x_value != x_value) return x_value;
  if (x_value > 256.0f) return INFINITY;
  if (x_value < -256.0f) return 0.0f;
  int32_t k = static_cast<int32_t>(x_value >= 0.0f ? x_value + 0.99999994f : x_value);
  float b = static_cast<float>(k) - x_value;
  float b2 = b * b;
  float b3 = b2 * b;
  float b4 = b2 * b2;
  float p = ((1.0f - 0.6931472f * b) + 0.24022646f * b2) - 0.055503655f * b3;
  p = p + b4 * (((0.009615978f - 0.0013282399f * b) + 0.00014749113f * b2) - 0.000010863502f * b3);
  uint32_t bits_p = std::bit_cast<uint32_t>(p);
  int32_t field = static_cast<int32_t>((bits_p >> 23) & 0xFFu) + k;
  if (field < 0) return 0.0f;
  // A field of 255 would spell a NaN with p's mantissa: it is an overflow.
  if (field >= 255) return INFINITY;
  // Adding k to the exponent field multiplies p by 2^k; a negative k works through unsigned
  // wraparound. For 2.5, p is 0.7071 with field 126, and k = 3 makes it 129, giving 5.657.
  return std::bit_cast<float>(bits_p + (static_cast<uint32_t>(k) << 23));
}

void math_polar_pair(Vec4* out, float first, float second, float radius) {
  float sa, ca, sb, cb;
  math_sincos(&sa, &ca, first);
  math_sincos(&sb, &cb, second);
  *out = Vec4{radius * cb, radius * sb, ca, sa};
}

Vec4 vec4_sin(const Vec4& vec4) {
  __m128 s, c;
  math_sincos_lanes(load(vec4), &s, &c);
  return vec(s);
}

Vec4 vec4_cos(const Vec4& vec4) {
  __m128 s, c;
  math_sincos_lanes(load(vec4), &s, &c);
  return vec(c);
}

// The input is loaded before either store, so an output may be the input itself.
void vec4_sincos(Vec4* out_sine, Vec4* out_cosine, const Vec4& vec) {
  __m128 s, c;
  math_sincos_lanes(load(vec), &s, &c);
  store(out_sine, s);
  store(out_cosine, c);
}

// Since sin(pi - x) = sin x, the smaller of |x| and its distance from pi is used, at most pi/2.
// For 3 that is 0.1416, and the sine 0.1411.
Vec4 vec4_sin_small(const Vec4& vec4) {
  __m128 x = load(vec4);
  __m128 ax = abs(x);
  __m128 a = _mm_min_ps(ax, abs(sub(ax, splat(kMathPi))));
  return vec(_mm_or_ps(abs(sin_small_poly(a)), sign_bits(x)));
}

// Uses cos x = sin(pi/2 - |x|). For 2, b is -0.4292 and the result -0.4161, its sign taken from b.
Vec4 vec4_cos_small(const Vec4& vec4) {
  __m128 b = sub(splat(kMathHalfPi), abs(load(vec4)));
  return vec(_mm_or_ps(abs(sin_small_poly(b)), sign_bits(b)));
}

// Subtracts the nearest multiple j of pi/2 and approximates tan a as n / d. For odd j the tangent
// is -1 / tan a, hence -d / n: 2 gives j = 1, a = 0.4292 and -2.185.
Vec4 vec4_tan(const Vec4& vec4) {
  __m128 x = load(vec4);
  __m128i j = round_int(mul(x, splat(0.63661975f)));
  __m128 a = sub(x, mul(to_float(j), splat(kMathHalfPi)));
  __m128 a2 = mul(a, a);
  __m128 n = sub(a, mul(splat(0.0957823f), mul(a2, a)));
  __m128 d = add(splat(1.0f), mul(a2, sub(mul(splat(0.009709937f), a2), splat(0.4291162f))));
  return vec(select(int_mask(j, 1), neg(div(d, n)), div(n, d)));
}

// Above 0.5 it uses asin b = pi/2 - 2 asin(sqrt((1 - b) / 2)), so the rational sees c of at most
// 0.25. For 0.8, c is 0.1 and the result 1.5708 - 0.6435 = 0.9273.
Vec4 vec4_asin(const Vec4& vec4) {
  __m128 x = load(vec4);
  __m128 b = abs(x);
  __m128 big = _mm_cmpgt_ps(b, splat(0.5f));
  __m128 c = select(big, sub(splat(0.5f), mul(splat(0.5f), b)), mul(x, x));
  __m128 d = select(big, mul(splat(-2.0f), _mm_sqrt_ps(c)), b);
  __m128 addend = _mm_and_ps(big, splat(kMathHalfPi));
  __m128 num = mul(mul(d, c), sub(splat(0.93393326f), mul(splat(0.50440055f), c)));
  __m128 den = add(mul(sub(c, splat(5.548467f)), c), splat(5.6036034f));
  __m128 r = add(add(d, div(num, den)), addend);
  return vec(_mm_or_ps(abs(r), sign_bits(x)));
}

Vec4 vec4_acos(const Vec4& vec4) { return vec(acos_lanes(load(vec4))); }

Vec4 vec4_acos_clamped(const Vec4& vec4) {
  __m128 x = load(vec4);
  __m128 r = acos_lanes(x);
  // The masks replace the whole lane, so they also remove the NaN that acos_lanes gives beyond
  // +-1.
  r = _mm_andnot_ps(_mm_cmpge_ps(x, splat(1.0f)), r);
  return vec(select(_mm_cmple_ps(x, splat(-1.0f)), splat(kMathPi), r));
}

Vec4 vec4_atan(const Vec4& vec4) { return vec(atan_lanes(load(vec4))); }

Vec4 vec4_atan2(const Vec4& y_axis, const Vec4& x_axis) {
  __m128 yv = load(y_axis);
  __m128 xv = load(x_axis);
  __m128 a = abs(xv);
  __m128 b = abs(yv);
  // Dividing the smaller magnitude by the larger keeps the quotient within [-1, 1]. For y = 1, x =
  // -2 it is -0.5 with offset pi, giving 2.678.
  __m128 steep = _mm_cmplt_ps(a, b);
  __m128 arg = select(steep, div(neg(xv), yv), div(yv, xv));
  // Where both inputs are zero the quotient is NaN; it is cleared to 0.
  arg = _mm_andnot_ps(_mm_cmpeq_ps(_mm_max_ps(a, b), _mm_setzero_ps()), arg);
  __m128 offset = select(steep, splat(kMathHalfPi), _mm_and_ps(_mm_cmplt_ps(xv, _mm_setzero_ps()), splat(kMathPi)));
  offset = _mm_xor_ps(offset, _mm_and_ps(_mm_cmplt_ps(yv, _mm_setzero_ps()), sign_mask()));
  return vec(add(atan_lanes(arg), offset));
}

Vec4 vec4_exp(const Vec4& vec4) {
  // The upper limit keeps n at 127 or less, so the exponent field stays below 255. A NaN lane
  // becomes the lower limit, because maxps returns its second operand.
  __m128 x = _mm_min_ps(_mm_max_ps(load(vec4), splat(-88.37626f)), splat(88.37626f));
  __m128 n = floor_by_trunc(add(mul(x, splat(1.442695f)), splat(0.5f)));
  // ln 2 is subtracted in two parts. The first has few enough bits that its product with n is
  // exact, so the reduced x keeps its low digits.
  x = sub(sub(x, mul(n, splat(0.693359375f))), mul(n, splat(-2.12194440e-4f)));
  __m128 z = mul(x, x);
  __m128 y = add(mul(splat(1.9875691500e-4f), x), splat(1.3981999507e-3f));
  y = add(mul(y, x), splat(8.3334519073e-3f));
  y = add(mul(y, x), splat(4.1665795894e-2f));
  y = add(mul(y, x), splat(1.6666665459e-1f));
  y = add(mul(y, x), splat(0.5f));
  y = add(add(mul(y, z), x), splat(1.0f));
  return vec(mul(y, pow2_int(trunc_int(n))));
}

Vec4 vec4_exp2(const Vec4& vec4) { return vec(exp2_lanes(load(vec4))); }

Vec4 vec4_log(const Vec4& vec4) {
  __m128 x = load(vec4);
  __m128 e, d, w;
  log_parts(x, &e, &d, &w);
  // ln 2 is split here too; its small part is joined to w before the large sum, where it would
  // otherwise be rounded away.
  __m128 r = sub(add(mul(splat(0.69314706f), e), d), sub(w, mul(splat(1.1730464e-7f), e)));
  return vec(log_special(x, r));
}

Vec4 vec4_log2(const Vec4& vec4) { return vec(log2_lanes(load(vec4))); }

Vec4 vec4_pow(const Vec4& x_axis, const Vec4& y_axis) {
  __m128 xv = load(x_axis);
  __m128 yv = load(y_axis);
  __m128 zero = _mm_setzero_ps();
  // Clearing the logarithm where y is 0 avoids 0 times infinity for a zero or infinite x, and
  // leads to 2^0 = 1.
  __m128 l = _mm_andnot_ps(_mm_cmpeq_ps(yv, zero), log2_lanes(abs(xv)));
  __m128 one_base = _mm_and_ps(_mm_cmpgt_ps(xv, zero), _mm_cmpeq_ps(l, zero));
  // For x = 1 the product is forced to 0, so an infinite y gives 1, not NaN.
  __m128 r = exp2_lanes(_mm_andnot_ps(one_base, mul(l, yv)));
  // -2 to the 3 is 2^3 with the sign set, -8; to the 2.5 the truncated exponent 2 is even, so the
  // result is +5.657.
  __m128 odd = int_mask(trunc_int(abs(yv)), 1);
  r = _mm_or_ps(r, _mm_and_ps(_mm_and_ps(_mm_cmplt_ps(xv, zero), odd), sign_mask()));
  return vec(select(_mm_cmpunord_ps(l, l), xv, r));
}
