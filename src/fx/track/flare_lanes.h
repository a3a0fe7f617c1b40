// The lane operations of the flare's passes at each width: four lanes
// (SSE2), eight (AVX2), sixteen (AVX-512) and two sixteens at once, none
// with FMA, so that every width gives the same bits. flare_slice.cpp writes
// each pass once over them.
#pragma once
#include <emmintrin.h>
#include <immintrin.h>

#include <limits>

#include "core/math/float_lanes.h"
#include "core/math/trig_lanes.h"
#include "fx/track/flare_rays.h"

// The four-lane operations of the slices (SSE2).
struct FlareLanes4 : FloatLanes4 {
  static constexpr uint32_t kLanes = 4;
  static V load(const float* at) { return _mm_load_ps(at); }
  static void store(float* at, V value) { _mm_store_ps(at, value); }
  static void sincos(V value, V* sine, V* cosine) { math_sincos_lanes(value, sine, cosine); }
  static V wrap(V angles) { return flare_wrap_lanes(angles); }
  // The masks of the slices' walks and passes: lanes' all-ones words.
  using M = V;
  static M eq(V first, V second) { return cmpeq(first, second); }
  static M none() { return zero(); }
  static M all() { return ones(); }
  static uint32_t any(M chosen) { return mask(chosen); }
  static M gt(V first, V second) { return cmpgt(first, second); }
  static M ge(V first, V second) { return cmpge(first, second); }
  static M mand(M first, M second) { return and_(first, second); }
  static M mor(M first, M second) { return or_(first, second); }
  static M mandnot(M first, M second) { return andnot(first, second); }
  static M mnot(M chosen) { return andnot(chosen, ones()); }
  static V pick(M chosen, V first, V second) { return select(chosen, first, second); }
  static V keep(M chosen, V value) { return and_(chosen, value); }
  static V keep_mul(M chosen, V first, V second) { return and_(chosen, mul(first, second)); }
  static V keep_div(M chosen, V first, V second) { return and_(chosen, div(first, second)); }
  static M finite_m(V value) { return finite(value); }
  // 0 < value < infinity; and bound < value < infinity for a bound not
  // below 0.
  static M positive_finite(V value) {
    return and_(cmpgt(value, zero()), cmpgt(set(std::numeric_limits<float>::infinity()), value));
  }
  static M above_finite(V value, V bound) {
    return and_(cmpgt(value, bound), cmpgt(set(std::numeric_limits<float>::infinity()), value));
  }
  static V mask_floats(M chosen) { return chosen; }
  // table[owner[j]] in lane j.
  static V owned(const float* table, const uint32_t* owner) {
    return _mm_setr_ps(table[owner[0]], table[owner[1]], table[owner[2]], table[owner[3]]);
  }
  // table[at[j]] in lane j, any order; and the same of whole numbers (the
  // words' bits as uint32_t) as floats.
  static V table(const float* table, const uint32_t* at) { return owned(table, at); }
  // table[at[j] + i] in lane j of out[i], for i from 0 to 7.
  static void traits8(const float* table, const uint32_t* at, V out[8]) {
    for (uint32_t i = 0; i < 8; ++i) out[i] = owned(table + i, at);
  }
  static V table_count(const float* table, const uint32_t* at) {
    const auto* words = reinterpret_cast<const uint32_t*>(table);
    const auto count = [&](uint32_t lane) { return float(words[at[lane]]); };
    return _mm_setr_ps(count(0), count(1), count(2), count(3));
  }
  // Each lane's grey (0 to 255) truncated, in all four bytes of its word.
  static void put_greys(uint32_t* out, V grey) {
    const __m128i g = _mm_cvttps_epi32(grey);
    const __m128i g2 = _mm_or_si128(g, _mm_slli_epi32(g, 8));
    _mm_store_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(g2, _mm_slli_epi32(g2, 16)));
  }
  // A vertex pair at `write`: point `left` then tail t0 (its low half),
  // point `right` then tail t1 (its high half); three blocks of four words.
  static void put_pair(float* write, __m128 left, __m128 right, __m128 t0, __m128 t1) {
    _mm_storeu_ps(write, left);
    _mm_storeu_ps(write + 4, _mm_movelh_ps(t0, right));
    _mm_storeu_ps(write + 8, _mm_movehl_ps(t1, right));
  }
  // Lanes col to col + 3 of a row as x, y, z, 0 each, at their places.
  static void put_points(float* row, uint32_t col, V xs, V ys, V zs) {
    const V t0 = _mm_unpacklo_ps(xs, ys), t1 = _mm_unpackhi_ps(xs, ys);
    const V t2 = _mm_unpacklo_ps(zs, zero()), t3 = _mm_unpackhi_ps(zs, zero());
    _mm_store_ps(row + col, _mm_movelh_ps(t0, t2)), _mm_store_ps(row + 16 + col, _mm_movehl_ps(t2, t0));
    _mm_store_ps(row + 32 + col, _mm_movelh_ps(t1, t3)), _mm_store_ps(row + 48 + col, _mm_movehl_ps(t3, t1));
  }
  // The sprites' operations: lanes 4i to 4i + 3, block i, hold flare i's
  // values. Words `at` to at + 3 of each flare's factor traits.
  static V blocks(const FlareFactorTraits* const* traits, size_t at) {
    return _mm_load_ps(reinterpret_cast<const float*>(traits[0]) + at);
  }
  // values[i] in every lane of block i.
  static V spread(const float* values) { return _mm_set1_ps(values[0]); }
  // Lane 0, or lane 2, of each block in all four of its lanes.
  static V block_lane0(V value) { return _mm_shuffle_ps(value, value, 0x00); }
  static V block_lane2(V value) { return _mm_shuffle_ps(value, value, 0xAA); }
  // `block` in every block.
  static V of_block(__m128 block) { return block; }
  // Each block's lanes (whole numbers 0 to 255) truncated, as the bytes of
  // out[i], lowest first.
  static void put_bytes(uint32_t* out, V value) {
    const __m128i words = _mm_cvttps_epi32(value);
    out[0] = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(words, words), _mm_setzero_si128())));
  }
};

#pragma GCC push_options
#pragma GCC target("avx2")

// The eight-lane operations (AVX2, no FMA: each product rounds as SSE2's
// does).
struct FlareLanes8 : FloatLanes8 {
  static constexpr uint32_t kLanes = 8;
  static V load(const float* at) { return _mm256_load_ps(at); }
  static void store(float* at, V value) { _mm256_store_ps(at, value); }
  static void sincos(V value, V* sine, V* cosine) { math_sincos_lanes8(value, sine, cosine); }
  static V wrap(V angles) {
    const V q = div(angles, set(kMathTwoPi));
    const V small = _mm256_cmp_ps(abs(q), set(8388608.0f), _CMP_LT_OS);
    const V n = select(small, _mm256_cvtepi32_ps(_mm256_cvtps_epi32(q)), q);
    return sub(angles, mul(set(kMathTwoPi), n));
  }
  // The masks of the slices' walks and passes: lanes' all-ones words.
  using M = V;
  static M eq(V first, V second) { return cmpeq(first, second); }
  static M none() { return zero(); }
  static M all() { return ones(); }
  static uint32_t any(M chosen) { return mask(chosen); }
  static M gt(V first, V second) { return cmpgt(first, second); }
  static M ge(V first, V second) { return cmpge(first, second); }
  static M mand(M first, M second) { return and_(first, second); }
  static M mor(M first, M second) { return or_(first, second); }
  static M mandnot(M first, M second) { return andnot(first, second); }
  static M mnot(M chosen) { return andnot(chosen, ones()); }
  static V pick(M chosen, V first, V second) { return select(chosen, first, second); }
  static V keep(M chosen, V value) { return and_(chosen, value); }
  static V keep_mul(M chosen, V first, V second) { return and_(chosen, mul(first, second)); }
  static V keep_div(M chosen, V first, V second) { return and_(chosen, div(first, second)); }
  static M finite_m(V value) { return finite(value); }
  // 0 < value < infinity; and bound < value < infinity for a bound not
  // below 0.
  static M positive_finite(V value) {
    return and_(cmpgt(value, zero()), cmpgt(set(std::numeric_limits<float>::infinity()), value));
  }
  static M above_finite(V value, V bound) {
    return and_(cmpgt(value, bound), cmpgt(set(std::numeric_limits<float>::infinity()), value));
  }
  static V mask_floats(M chosen) { return chosen; }
  // The first two blocks as one store.
  static void put_pair(float* write, __m128 left, __m128 right, __m128 t0, __m128 t1) {
    _mm256_storeu_ps(write, _mm256_insertf128_ps(_mm256_castps128_ps256(left), _mm_movelh_ps(t0, right), 1));
    _mm_storeu_ps(write + 8, _mm_movehl_ps(t1, right));
  }
  static V owned(const float* table, const uint32_t* owner) {
    return _mm256_i32gather_ps(table, _mm256_load_si256(reinterpret_cast<const __m256i*>(owner)), 4);
  }
  static V table(const float* table, const uint32_t* at) { return owned(table, at); }
  static void traits8(const float* table, const uint32_t* at, V out[8]) {
    for (uint32_t i = 0; i < 8; ++i) out[i] = owned(table + i, at);
  }
  static V table_count(const float* table, const uint32_t* at) {
    return _mm256_cvtepi32_ps(_mm256_i32gather_epi32(reinterpret_cast<const int*>(table),
                                                     _mm256_load_si256(reinterpret_cast<const __m256i*>(at)), 4));
  }
  static void put_greys(uint32_t* out, V grey) {
    const __m256i g = _mm256_cvttps_epi32(grey);
    const __m256i g2 = _mm256_or_si256(g, _mm256_slli_epi32(g, 8));
    _mm256_store_si256(reinterpret_cast<__m256i*>(out), _mm256_or_si256(g2, _mm256_slli_epi32(g2, 16)));
  }
  static void put_points(float* row, uint32_t col, V xs, V ys, V zs) {
    const V t0 = _mm256_unpacklo_ps(xs, ys), t1 = _mm256_unpackhi_ps(xs, ys);
    const V t2 = _mm256_unpacklo_ps(zs, zero()), t3 = _mm256_unpackhi_ps(zs, zero());
    _mm256_store_ps(row + col, _mm256_shuffle_ps(t0, t2, 0x44));
    _mm256_store_ps(row + 16 + col, _mm256_shuffle_ps(t0, t2, 0xEE));
    _mm256_store_ps(row + 32 + col, _mm256_shuffle_ps(t1, t3, 0x44));
    _mm256_store_ps(row + 48 + col, _mm256_shuffle_ps(t1, t3, 0xEE));
  }
  static V blocks(const FlareFactorTraits* const* traits, size_t at) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(reinterpret_cast<const float*>(traits[0]) + at)),
                                _mm_load_ps(reinterpret_cast<const float*>(traits[1]) + at), 1);
  }
  static V spread(const float* values) {
    return _mm256_insertf128_ps(_mm256_set1_ps(values[0]), _mm_set1_ps(values[1]), 1);
  }
  static V block_lane0(V value) { return _mm256_permute_ps(value, 0x00); }
  static V block_lane2(V value) { return _mm256_permute_ps(value, 0xAA); }
  static V of_block(__m128 block) { return _mm256_set_m128(block, block); }
  static void put_bytes(uint32_t* out, V value) {
    const __m256i words = _mm256_cvttps_epi32(value);
    const __m128i halves = _mm_packs_epi32(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(halves, halves));
  }
};

#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl")
// The intrinsics' undefined starting vectors read as uninitialised to GCC 12.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The sixteen-lane operations (AVX-512, no FMA).
struct FlareLanes16 : FloatLanes16 {
  static constexpr uint32_t kLanes = 16;
  static V load(const float* at) { return _mm512_load_ps(at); }
  static void store(float* at, V value) { _mm512_store_ps(at, value); }
  static void sincos(V value, V* sine, V* cosine) { math_sincos_lanes16(value, sine, cosine); }
  static V wrap(V angles) {
    const V q = div(angles, set(kMathTwoPi));
    const __mmask16 small = _mm512_cmp_ps_mask(abs(q), set(8388608.0f), _CMP_LT_OS);
    const V n = _mm512_mask_blend_ps(small, q, _mm512_cvtepi32_ps(_mm512_cvtps_epi32(q)));
    return sub(angles, mul(set(kMathTwoPi), n));
  }
  // The masks as mask registers.
  using M = __mmask16;
  static M none() { return 0; }
  static M all() { return 0xFFFF; }
  static uint32_t any(M chosen) { return chosen; }
  static M gt(V first, V second) { return _mm512_cmp_ps_mask(first, second, _CMP_GT_OS); }
  static M ge(V first, V second) { return _mm512_cmp_ps_mask(first, second, _CMP_GE_OS); }
  static M eq(V first, V second) { return _mm512_cmp_ps_mask(first, second, _CMP_EQ_OQ); }
  static M mand(M first, M second) { return M(first & second); }
  static M mor(M first, M second) { return M(first | second); }
  static M mandnot(M first, M second) { return M(~first & second); }
  static M mnot(M chosen) { return M(~chosen); }
  static V pick(M chosen, V first, V second) { return _mm512_mask_blend_ps(chosen, second, first); }
  static V keep(M chosen, V value) { return _mm512_maskz_mov_ps(chosen, value); }
  static V keep_mul(M chosen, V first, V second) { return _mm512_maskz_mul_ps(chosen, first, second); }
  static V keep_div(M chosen, V first, V second) { return _mm512_maskz_div_ps(chosen, first, second); }
  static M finite_m(V value) {
    return _mm512_cmp_ps_mask(abs(value), set(std::numeric_limits<float>::infinity()), _CMP_LT_OS);
  }
  static M positive_finite(V value) {
    return M(gt(value, zero()) & _mm512_cmp_ps_mask(value, set(std::numeric_limits<float>::infinity()), _CMP_LT_OS));
  }
  static M above_finite(V value, V bound) {
    return M(gt(value, bound) & _mm512_cmp_ps_mask(value, set(std::numeric_limits<float>::infinity()), _CMP_LT_OS));
  }
  static V mask_floats(M chosen) { return of(chosen); }
  // The first two blocks as one store.
  static void put_pair(float* write, __m128 left, __m128 right, __m128 t0, __m128 t1) {
    _mm256_storeu_ps(write, _mm256_insertf128_ps(_mm256_castps128_ps256(left), _mm_movelh_ps(t0, right), 1));
    _mm_storeu_ps(write + 8, _mm_movehl_ps(t1, right));
  }
  // Sixteen lanes whose indices span less than sixteen read the table once
  // and pick from it.
  static V owned(const float* table, const uint32_t* owner) {
    const __m512i index = _mm512_load_si512(owner);
    const uint32_t base = owner[0];
    if (owner[15] - base < 16)
      return _mm512_permutexvar_ps(_mm512_sub_epi32(index, _mm512_set1_epi32(int(base))),
                                   _mm512_loadu_ps(table + base));
    return _mm512_i32gather_ps(index, table, 4);
  }
  static V table(const float* table, const uint32_t* at) {
    return _mm512_i32gather_ps(_mm512_load_si512(at), table, 4);
  }
  // Eight words from each lane's place, as eight loads of a lane pair and
  // a transpose rather than eight gathers (each gather costs a load a lane
  // and more).
  static void traits8(const float* table, const uint32_t* at, V out[8]) {
    V z[8];
    for (int i = 0; i < 8; ++i)
      z[i] = _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_loadu_ps(table + at[i])),
                                _mm256_loadu_ps(table + at[i + 8]), 1);
    // Each 128-bit block: lanes (i, i + 1) interleaved, then four lanes' word.
    V u[8];
    for (int q = 0; q < 2; ++q) {
      const V t0 = _mm512_unpacklo_ps(z[4 * q], z[4 * q + 1]), t1 = _mm512_unpackhi_ps(z[4 * q], z[4 * q + 1]);
      const V t2 = _mm512_unpacklo_ps(z[4 * q + 2], z[4 * q + 3]), t3 = _mm512_unpackhi_ps(z[4 * q + 2], z[4 * q + 3]);
      u[4 * q] = _mm512_shuffle_ps(t0, t2, 0x44), u[4 * q + 1] = _mm512_shuffle_ps(t0, t2, 0xEE);
      u[4 * q + 2] = _mm512_shuffle_ps(t1, t3, 0x44), u[4 * q + 3] = _mm512_shuffle_ps(t1, t3, 0xEE);
    }
    // u[w] (w < 4) holds word w of lanes 0-3 in block 0, word w + 4 in block
    // 1, and the same of lanes 8-11 in blocks 2 and 3; u[w + 4] those of
    // lanes 4-7 and 12-15.
    const __m512i low = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27);
    const __m512i high = _mm512_setr_epi32(4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15, 28, 29, 30, 31);
    for (int w = 0; w < 4; ++w) {
      out[w] = _mm512_permutex2var_ps(u[w], low, u[w + 4]);
      out[w + 4] = _mm512_permutex2var_ps(u[w], high, u[w + 4]);
    }
  }
  static V table_count(const float* table, const uint32_t* at) {
    return _mm512_cvtepi32_ps(_mm512_i32gather_epi32(_mm512_load_si512(at), table, 4));
  }
  static void put_greys(uint32_t* out, V grey) {
    const __m512i g = _mm512_cvttps_epi32(grey);
    const __m512i g2 = _mm512_or_si512(g, _mm512_slli_epi32(g, 8));
    _mm512_store_si512(out, _mm512_or_si512(g2, _mm512_slli_epi32(g2, 16)));
  }
  static void put_points(float* row, uint32_t col, V xs, V ys, V zs) {
    const V t0 = _mm512_unpacklo_ps(xs, ys), t1 = _mm512_unpackhi_ps(xs, ys);
    const V t2 = _mm512_unpacklo_ps(zs, zero()), t3 = _mm512_unpackhi_ps(zs, zero());
    _mm512_store_ps(row + col, _mm512_shuffle_ps(t0, t2, 0x44));
    _mm512_store_ps(row + 16 + col, _mm512_shuffle_ps(t0, t2, 0xEE));
    _mm512_store_ps(row + 32 + col, _mm512_shuffle_ps(t1, t3, 0x44));
    _mm512_store_ps(row + 48 + col, _mm512_shuffle_ps(t1, t3, 0xEE));
  }
  static V blocks(const FlareFactorTraits* const* traits, size_t at) {
    const auto* t0 = reinterpret_cast<const float*>(traits[0]);
    const auto* t1 = reinterpret_cast<const float*>(traits[1]);
    const auto* t2 = reinterpret_cast<const float*>(traits[2]);
    const auto* t3 = reinterpret_cast<const float*>(traits[3]);
    const V v0 = _mm512_castps128_ps512(_mm_load_ps(t0 + at));
    const V v1 = _mm512_insertf32x4(v0, _mm_load_ps(t1 + at), 1);
    const V v2 = _mm512_insertf32x4(v1, _mm_load_ps(t2 + at), 2);
    return _mm512_insertf32x4(v2, _mm_load_ps(t3 + at), 3);
  }
  static V spread(const float* values) {
    return _mm512_permutexvar_ps(_mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3),
                                 _mm512_castps128_ps512(_mm_loadu_ps(values)));
  }
  static V block_lane0(V value) { return _mm512_permute_ps(value, 0x00); }
  static V block_lane2(V value) { return _mm512_permute_ps(value, 0xAA); }
  static V of_block(__m128 block) { return _mm512_broadcast_f32x4(block); }
  static void put_bytes(uint32_t* out, V value) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtepi32_epi8(_mm512_cvttps_epi32(value)));
  }
};

// Two slices of sixteen lanes (two groups) at once, every operation done on
// both halves: the chains of one slice's walk and row passes overlap the
// other's. Both walk to the end of the longer; the rows past a ray's last
// point repeat it, which leaves its pairs, bounds and counts as they were.
struct FlareLanes16Pair {
  using H = FlareLanes16;
  static constexpr uint32_t kLanes = 32;
  struct V {
    H::V a, b;
  };
  struct M {
    H::M a, b;
  };
  // From a row of one group to the same row of the next.
  static constexpr uint32_t kGroupFloats = uint32_t(sizeof(FlareBatchRows) / sizeof(float));
  static V zero() { return {H::zero(), H::zero()}; }
  static V set(float value) { return {H::set(value), H::set(value)}; }
  static V add(V first, V second) { return {H::add(first.a, second.a), H::add(first.b, second.b)}; }
  static V sub(V first, V second) { return {H::sub(first.a, second.a), H::sub(first.b, second.b)}; }
  static V mul(V first, V second) { return {H::mul(first.a, second.a), H::mul(first.b, second.b)}; }
  static V div(V first, V second) { return {H::div(first.a, second.a), H::div(first.b, second.b)}; }
  static V sqrt(V value) { return {H::sqrt(value.a), H::sqrt(value.b)}; }
  static V min(V first, V second) { return {H::min(first.a, second.a), H::min(first.b, second.b)}; }
  static V max(V first, V second) { return {H::max(first.a, second.a), H::max(first.b, second.b)}; }
  static V neg(V value) { return {H::neg(value.a), H::neg(value.b)}; }
  static V abs(V value) { return {H::abs(value.a), H::abs(value.b)}; }
  static V wrap(V angles) { return {H::wrap(angles.a), H::wrap(angles.b)}; }
  static void sincos(V value, V* sine, V* cosine) {
    H::sincos(value.a, &sine->a, &cosine->a), H::sincos(value.b, &sine->b, &cosine->b);
  }
  static V load(const float* at) { return {H::load(at), H::load(at + 16)}; }
  static void store(float* at, V value) { H::store(at, value.a), H::store(at + 16, value.b); }
  static V cmpgt(V first, V second) { return {H::cmpgt(first.a, second.a), H::cmpgt(first.b, second.b)}; }
  static V cmpnle(V first, V second) { return {H::cmpnle(first.a, second.a), H::cmpnle(first.b, second.b)}; }
  static V select(V chosen, V first, V second) {
    return {H::select(chosen.a, first.a, second.a), H::select(chosen.b, first.b, second.b)};
  }
  static uint32_t mask(V value) { return H::mask(value.a) | H::mask(value.b) << 16; }
  static M none() { return {H::none(), H::none()}; }
  static M all() { return {H::all(), H::all()}; }
  static uint32_t any(M chosen) { return H::any(chosen.a) | H::any(chosen.b) << 16; }
  static M gt(V first, V second) { return {H::gt(first.a, second.a), H::gt(first.b, second.b)}; }
  static M ge(V first, V second) { return {H::ge(first.a, second.a), H::ge(first.b, second.b)}; }
  static M eq(V first, V second) { return {H::eq(first.a, second.a), H::eq(first.b, second.b)}; }
  static M mand(M first, M second) { return {H::mand(first.a, second.a), H::mand(first.b, second.b)}; }
  static M mor(M first, M second) { return {H::mor(first.a, second.a), H::mor(first.b, second.b)}; }
  static M mandnot(M first, M second) { return {H::mandnot(first.a, second.a), H::mandnot(first.b, second.b)}; }
  static M mnot(M chosen) { return {H::mnot(chosen.a), H::mnot(chosen.b)}; }
  static V pick(M chosen, V first, V second) {
    return {H::pick(chosen.a, first.a, second.a), H::pick(chosen.b, first.b, second.b)};
  }
  static V keep(M chosen, V value) { return {H::keep(chosen.a, value.a), H::keep(chosen.b, value.b)}; }
  static V keep_mul(M chosen, V first, V second) {
    return {H::keep_mul(chosen.a, first.a, second.a), H::keep_mul(chosen.b, first.b, second.b)};
  }
  static V keep_div(M chosen, V first, V second) {
    return {H::keep_div(chosen.a, first.a, second.a), H::keep_div(chosen.b, first.b, second.b)};
  }
  static M finite_m(V value) { return {H::finite_m(value.a), H::finite_m(value.b)}; }
  static M positive_finite(V value) { return {H::positive_finite(value.a), H::positive_finite(value.b)}; }
  static M above_finite(V value, V bound) {
    return {H::above_finite(value.a, bound.a), H::above_finite(value.b, bound.b)};
  }
  static V mask_floats(M chosen) { return {H::mask_floats(chosen.a), H::mask_floats(chosen.b)}; }
  static V owned(const float* table, const uint32_t* owner) {
    return {H::owned(table, owner), H::owned(table, owner + 16)};
  }
  static V table(const float* table, const uint32_t* at) { return {H::table(table, at), H::table(table, at + 16)}; }
  static void traits8(const float* table, const uint32_t* at, V out[8]) {
    H::V a[8], b[8];
    H::traits8(table, at, a), H::traits8(table, at + 16, b);
    for (int i = 0; i < 8; ++i) out[i] = {a[i], b[i]};
  }
  static V table_count(const float* table, const uint32_t* at) {
    return {H::table_count(table, at), H::table_count(table, at + 16)};
  }
  static void put_greys(uint32_t* out, V grey) { H::put_greys(out, grey.a), H::put_greys(out + 16, grey.b); }
  static void put_points(float* row, uint32_t col, V xs, V ys, V zs) {
    H::put_points(row, col, xs.a, ys.a, zs.a), H::put_points(row + kGroupFloats, col, xs.b, ys.b, zs.b);
  }
  static void put_pair(float* write, __m128 left, __m128 right, __m128 t0, __m128 t1) {
    H::put_pair(write, left, right, t0, t1);
  }
};

#pragma GCC diagnostic pop
#pragma GCC pop_options
