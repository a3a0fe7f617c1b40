// The four-lane sine and cosine as an inline routine, for hot callers that
// keep the angles and results in registers (no call, no trip through
// memory). The same operations as vec4_sincos: the same results.
#pragma once
#include <emmintrin.h>
#include <immintrin.h>

#include <cstdint>

// The sine and cosine of the single-precision Cephes reduction.
inline void math_sincos_lanes(__m128 v, __m128* out_sine, __m128* out_cosine) {
  const __m128 sign = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int32_t>(0x80000000u)));
  const __m128 ax = _mm_andnot_ps(sign, v);
  // 1.2732395 is 4 / pi, so j counts the whole octants in the magnitude.
  __m128i j = _mm_cvttps_epi32(_mm_mul_ps(ax, _mm_set1_ps(1.2732395f)));
  // Odd octants go up to the next even one, which leaves a remainder within about pi/4 of zero,
  // the range the polynomials serve. For 2.0, 2.546 truncates to 2, stays 2 and leaves 2 - pi/2 =
  // 0.429.
  j = _mm_and_si128(_mm_add_epi32(j, _mm_set1_epi32(1)), _mm_set1_epi32(~1));
  const __m128 y = _mm_cvtepi32_ps(j);
  // pi/4 is taken off in three parts. The first two have few significant bits, so their products
  // with a moderate j are exact, and the remainder keeps low bits that a single subtraction would
  // lose. Accuracy falls once angles get very large.
  __m128 x = _mm_sub_ps(ax, _mm_mul_ps(y, _mm_set1_ps(0.78515625f)));
  x = _mm_sub_ps(x, _mm_mul_ps(y, _mm_set1_ps(2.4187564849853515625e-4f)));
  x = _mm_sub_ps(x, _mm_mul_ps(y, _mm_set1_ps(3.77489497744594108e-8f)));
  const __m128 z = _mm_mul_ps(x, x);

  __m128 cp = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(2.443315711809948e-5f), z), _mm_set1_ps(-1.388731625493765e-3f));
  cp = _mm_add_ps(_mm_mul_ps(cp, z), _mm_set1_ps(4.166664568298827e-2f));
  // The 1 is added last, after the smaller terms. The wider forms below must keep this order of
  // operations to give the same bits.
  cp = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(_mm_mul_ps(cp, z), z), _mm_mul_ps(_mm_set1_ps(0.5f), z)), _mm_set1_ps(1.0f));

  __m128 sp = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(-1.9515295891e-4f), z), _mm_set1_ps(8.3321608736e-3f));
  sp = _mm_add_ps(_mm_mul_ps(sp, z), _mm_set1_ps(-1.6666654611e-1f));
  // The polynomial is odd in x, so a negative remainder carries its sign through without separate
  // handling.
  sp = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(sp, z), x), x);

  // Bit 1 of j: the octant pair where sine and cosine swap polynomials.
  const __m128 swap = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(j, _mm_set1_epi32(2)), _mm_set1_epi32(2)));
  // For 2.0, j is 2, so the sine is the cosine polynomial of 0.429, which is 0.909, and the cosine
  // starts as the sine polynomial, 0.416.
  const __m128 sine = _mm_or_ps(_mm_and_ps(swap, cp), _mm_andnot_ps(swap, sp));
  const __m128 cosine = _mm_or_ps(_mm_and_ps(swap, sp), _mm_andnot_ps(swap, cp));
  // Bit 2 of j marks the half turn where the sine is negative, and the shift by 29 moves it to the
  // sign bit. XOR with the input's sign then gives sin(-v) = -sin(v).
  const __m128 sine_sign = _mm_xor_ps(_mm_and_ps(v, sign),
                                      _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(j, _mm_set1_epi32(4)), 29)));
  // The cosine ignores the input's sign. It must flip for j of 2 or 4 modulo 8, which is where bit
  // 2 of j - 2 is clear: j = 2 gives 0 and flips, so cos(2.0) ends as -0.416, while j = 0 gives -2
  // and does not.
  const __m128i j2 = _mm_sub_epi32(j, _mm_set1_epi32(2));
  const __m128 cosine_sign = _mm_castsi128_ps(_mm_slli_epi32(_mm_andnot_si128(j2, _mm_set1_epi32(4)), 29));
  *out_sine = _mm_xor_ps(sine, sine_sign);
  *out_cosine = _mm_xor_ps(cosine, cosine_sign);
}

// The same eight lanes at a time, for callers compiled for AVX2 (no FMA:
// every product rounds as the four-lane form's does; the same results), for
// N vectors at once, step by step across them so that their chains run side
// by side.
template <int N>
__attribute__((target("avx2"))) inline void math_sincos_lanes8_many(const __m256* v, __m256* out_sine,
                                                                    __m256* out_cosine) {
  // -0.0f has only the sign bit set, so andnot with it yields the magnitude.
  const __m256 sign = _mm256_set1_ps(-0.0f);
  // Intermediates are kept per vector because each loop below finishes its step for all N vectors
  // before the next step starts.
  __m256i j[N];
  __m256 x[N], z[N], cp[N], sp[N];
  for (int u = 0; u < N; u++) {
    j[u] = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_andnot_ps(sign, v[u]), _mm256_set1_ps(1.2732395f)));
    j[u] = _mm256_and_si256(_mm256_add_epi32(j[u], _mm256_set1_epi32(1)), _mm256_set1_epi32(~1));
  }
  for (int u = 0; u < N; u++) {
    const __m256 y = _mm256_cvtepi32_ps(j[u]);
    x[u] = _mm256_sub_ps(_mm256_andnot_ps(sign, v[u]), _mm256_mul_ps(y, _mm256_set1_ps(0.78515625f)));
    x[u] = _mm256_sub_ps(x[u], _mm256_mul_ps(y, _mm256_set1_ps(2.4187564849853515625e-4f)));
    x[u] = _mm256_sub_ps(x[u], _mm256_mul_ps(y, _mm256_set1_ps(3.77489497744594108e-8f)));
  }
  for (int u = 0; u < N; u++) z[u] = _mm256_mul_ps(x[u], x[u]);
  // Both polynomials depend only on z, so neither waits for the other and their steps can overlap.
  for (int u = 0; u < N; u++) {
    cp[u] = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(2.443315711809948e-5f), z[u]), _mm256_set1_ps(-1.388731625493765e-3f));
    sp[u] = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(-1.9515295891e-4f), z[u]), _mm256_set1_ps(8.3321608736e-3f));
  }
  for (int u = 0; u < N; u++) {
    cp[u] = _mm256_add_ps(_mm256_mul_ps(cp[u], z[u]), _mm256_set1_ps(4.166664568298827e-2f));
    sp[u] = _mm256_add_ps(_mm256_mul_ps(sp[u], z[u]), _mm256_set1_ps(-1.6666654611e-1f));
  }
  for (int u = 0; u < N; u++) {
    cp[u] = _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_mul_ps(cp[u], z[u]), z[u]),
                                        _mm256_mul_ps(_mm256_set1_ps(0.5f), z[u])),
                          _mm256_set1_ps(1.0f));
    sp[u] = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(sp[u], z[u]), x[u]), x[u]);
  }
  for (int u = 0; u < N; u++) {
    const __m256 swap =
        _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(j[u], _mm256_set1_epi32(2)), _mm256_set1_epi32(2)));
    // blendv takes its second operand where the mask's top bit is set. The compare yields all ones
    // or all zeros, so this matches the and/andnot choice of the four-lane form.
    const __m256 sine = _mm256_blendv_ps(sp[u], cp[u], swap), cosine = _mm256_blendv_ps(cp[u], sp[u], swap);
    // v is read again for its sign before entry u of the outputs is written. One output array may
    // therefore be v itself, but not v shifted by some entries.
    const __m256 sine_sign = _mm256_xor_ps(
        _mm256_and_ps(v[u], sign), _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_and_si256(j[u], _mm256_set1_epi32(4)), 29)));
    const __m256i j2 = _mm256_sub_epi32(j[u], _mm256_set1_epi32(2));
    const __m256 cosine_sign =
        _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_andnot_si256(j2, _mm256_set1_epi32(4)), 29));
    out_sine[u] = _mm256_xor_ps(sine, sine_sign);
    out_cosine[u] = _mm256_xor_ps(cosine, cosine_sign);
  }
}

// One vector of eight lanes.
__attribute__((target("avx2"))) inline void math_sincos_lanes8(__m256 v, __m256* out_sine, __m256* out_cosine) {
  // The address of the by-value parameter serves as an array of one vector, matching N = 1.
  math_sincos_lanes8_many<1>(&v, out_sine, out_cosine);
}

// Sixteen lanes at a time, for callers compiled for AVX-512 (no FMA, the
// same operations in the same order: the same results).
#define MATH_TRIG_AVX512 __attribute__((target("avx512f,avx512vl,avx512dq")))
// The 512-bit float and, andnot and xor belong to AVX512DQ, hence dq in the target list. Nothing
// here checks the processor, so the caller must know that it has these extensions.
MATH_TRIG_AVX512 inline void math_sincos_lanes16(__m512 v, __m512* out_sine, __m512* out_cosine) {
  const __m512 sign = _mm512_set1_ps(-0.0f);
  const __m512 ax = _mm512_andnot_ps(sign, v);
  __m512i j = _mm512_cvttps_epi32(_mm512_mul_ps(ax, _mm512_set1_ps(1.2732395f)));
  // For 1.0, 1.273 truncates to 1 and goes up to 2, leaving -0.571. The swap then gives a sine of
  // 0.841 and a cosine of -0.540, which the sign step turns into 0.540.
  j = _mm512_and_si512(_mm512_add_epi32(j, _mm512_set1_epi32(1)), _mm512_set1_epi32(~1));
  const __m512 y = _mm512_cvtepi32_ps(j);
  __m512 x = _mm512_sub_ps(ax, _mm512_mul_ps(y, _mm512_set1_ps(0.78515625f)));
  x = _mm512_sub_ps(x, _mm512_mul_ps(y, _mm512_set1_ps(2.4187564849853515625e-4f)));
  x = _mm512_sub_ps(x, _mm512_mul_ps(y, _mm512_set1_ps(3.77489497744594108e-8f)));
  const __m512 z = _mm512_mul_ps(x, x);
  __m512 cp = _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(2.443315711809948e-5f), z), _mm512_set1_ps(-1.388731625493765e-3f));
  __m512 sp = _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(-1.9515295891e-4f), z), _mm512_set1_ps(8.3321608736e-3f));
  cp = _mm512_add_ps(_mm512_mul_ps(cp, z), _mm512_set1_ps(4.166664568298827e-2f));
  sp = _mm512_add_ps(_mm512_mul_ps(sp, z), _mm512_set1_ps(-1.6666654611e-1f));
  cp = _mm512_add_ps(_mm512_sub_ps(_mm512_mul_ps(_mm512_mul_ps(cp, z), z), _mm512_mul_ps(_mm512_set1_ps(0.5f), z)),
                     _mm512_set1_ps(1.0f));
  sp = _mm512_add_ps(_mm512_mul_ps(_mm512_mul_ps(sp, z), x), x);
  // A mask bit is set where j has bit 1 set, and the blends take their last operand there.
  const __mmask16 swap = _mm512_test_epi32_mask(j, _mm512_set1_epi32(2));
  const __m512 sine = _mm512_mask_blend_ps(swap, sp, cp), cosine = _mm512_mask_blend_ps(swap, cp, sp);
  const __m512 sine_sign = _mm512_xor_ps(
      _mm512_and_ps(v, sign), _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_and_si512(j, _mm512_set1_epi32(4)), 29)));
  const __m512i j2 = _mm512_sub_epi32(j, _mm512_set1_epi32(2));
  const __m512 cosine_sign = _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_andnot_si512(j2, _mm512_set1_epi32(4)), 29));
  *out_sine = _mm512_xor_ps(sine, sine_sign);
  *out_cosine = _mm512_xor_ps(cosine, cosine_sign);
}
#undef MATH_TRIG_AVX512
