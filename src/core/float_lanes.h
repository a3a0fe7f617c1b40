// The float operations that lane-generic routines share, four lanes (SSE2),
// eight (AVX2) and sixteen (AVX-512), none with FMA: each product rounds as
// SSE2's does. A routine's own table derives from one and adds its loads,
// stores and special steps. Comparisons give lanes' all-ones words.
#pragma once
#include <cstdint>
#include <limits>
#include <emmintrin.h>
#include <immintrin.h>
#include <xmmintrin.h>

struct FloatLanes4 {
  using V = __m128;
  static V zero() { return _mm_setzero_ps(); }
  static V ones() { return _mm_castsi128_ps(_mm_set1_epi32(-1)); }
  static V set(float f) { return _mm_set1_ps(f); }
  static V add(V a, V b) { return _mm_add_ps(a, b); }
  static V sub(V a, V b) { return _mm_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm_mul_ps(a, b); }
  static V div(V a, V b) { return _mm_div_ps(a, b); }
  static V sqrt(V a) { return _mm_sqrt_ps(a); }
  static V min(V a, V b) { return _mm_min_ps(a, b); }
  static V max(V a, V b) { return _mm_max_ps(a, b); }
  static V neg(V a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }
  static V abs(V a) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
  static V and_(V a, V b) { return _mm_and_ps(a, b); }
  static V or_(V a, V b) { return _mm_or_ps(a, b); }
  static V andnot(V mask, V b) { return _mm_andnot_ps(mask, b); }
  static V select(V mask, V a, V b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
  static V cmplt(V a, V b) { return _mm_cmplt_ps(a, b); }
  static V cmpgt(V a, V b) { return _mm_cmpgt_ps(a, b); }
  static V cmpge(V a, V b) { return _mm_cmpge_ps(a, b); }
  static V cmpnle(V a, V b) { return _mm_cmpnle_ps(a, b); }
  static V cmpord(V a, V b) { return _mm_cmpord_ps(a, b); }
  static V cmpeq(V a, V b) { return _mm_cmpeq_ps(a, b); }
  static V finite(V v) { return cmplt(abs(v), set(std::numeric_limits<float>::infinity())); }
  static uint32_t mask(V v) { return uint32_t(_mm_movemask_ps(v)); }
};

#pragma GCC push_options
#pragma GCC target("avx2")
struct FloatLanes8 {
  using V = __m256;
  static V zero() { return _mm256_setzero_ps(); }
  static V ones() { return _mm256_castsi256_ps(_mm256_set1_epi32(-1)); }
  static V set(float f) { return _mm256_set1_ps(f); }
  static V add(V a, V b) { return _mm256_add_ps(a, b); }
  static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
  static V div(V a, V b) { return _mm256_div_ps(a, b); }
  static V sqrt(V a) { return _mm256_sqrt_ps(a); }
  static V min(V a, V b) { return _mm256_min_ps(a, b); }
  static V max(V a, V b) { return _mm256_max_ps(a, b); }
  static V neg(V a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }
  static V abs(V a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
  static V and_(V a, V b) { return _mm256_and_ps(a, b); }
  static V or_(V a, V b) { return _mm256_or_ps(a, b); }
  static V andnot(V mask, V b) { return _mm256_andnot_ps(mask, b); }
  static V select(V mask, V a, V b) { return _mm256_blendv_ps(b, a, mask); }
  static V cmplt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
  static V cmpgt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GT_OS); }
  static V cmpge(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GE_OS); }
  static V cmpnle(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_NLE_US); }
  static V cmpord(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_ORD_Q); }
  static V cmpeq(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
  static V finite(V v) { return cmplt(abs(v), set(std::numeric_limits<float>::infinity())); }
  static uint32_t mask(V v) { return uint32_t(_mm256_movemask_ps(v)); }
};
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl")
struct FloatLanes16 {
  using V = __m512;
  static V zero() { return _mm512_setzero_ps(); }
  static V ones() { return _mm512_castsi512_ps(_mm512_set1_epi32(-1)); }
  static V set(float f) { return _mm512_set1_ps(f); }
  static V add(V a, V b) { return _mm512_add_ps(a, b); }
  static V sub(V a, V b) { return _mm512_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm512_mul_ps(a, b); }
  static V div(V a, V b) { return _mm512_div_ps(a, b); }
  static V sqrt(V a) { return _mm512_sqrt_ps(a); }
  static V min(V a, V b) { return _mm512_min_ps(a, b); }
  static V max(V a, V b) { return _mm512_max_ps(a, b); }
  static V neg(V a) { return _mm512_xor_ps(a, _mm512_set1_ps(-0.0f)); }
  static V abs(V a) { return _mm512_andnot_ps(_mm512_set1_ps(-0.0f), a); }
  static V and_(V a, V b) { return _mm512_and_ps(a, b); }
  static V or_(V a, V b) { return _mm512_or_ps(a, b); }
  static V andnot(V mask, V b) { return _mm512_andnot_ps(mask, b); }
  // Between mask registers and lanes' all-ones words.
  static V of(__mmask16 m) { return _mm512_castsi512_ps(_mm512_movm_epi32(m)); }
  static __mmask16 bits(V v) { return _mm512_movepi32_mask(_mm512_castps_si512(v)); }
  static V select(V mask, V a, V b) { return _mm512_mask_blend_ps(bits(mask), b, a); }
  static V cmplt(V a, V b) { return of(_mm512_cmp_ps_mask(a, b, _CMP_LT_OS)); }
  static V cmpgt(V a, V b) { return of(_mm512_cmp_ps_mask(a, b, _CMP_GT_OS)); }
  static V cmpge(V a, V b) { return of(_mm512_cmp_ps_mask(a, b, _CMP_GE_OS)); }
  static V cmpnle(V a, V b) { return of(_mm512_cmp_ps_mask(a, b, _CMP_NLE_US)); }
  static V cmpord(V a, V b) { return of(_mm512_cmp_ps_mask(a, b, _CMP_ORD_Q)); }
  static V cmpeq(V a, V b) { return of(_mm512_cmp_ps_mask(a, b, _CMP_EQ_OQ)); }
  static V finite(V v) { return cmplt(abs(v), set(std::numeric_limits<float>::infinity())); }
  static uint32_t mask(V v) { return uint32_t(bits(v)); }
};
#pragma GCC pop_options
