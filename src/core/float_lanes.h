// The float operations that lane-generic routines share, four lanes (SSE2),
// eight (AVX2) and sixteen (AVX-512), none with FMA: each product rounds as
// SSE2's does. A routine's own table derives from one and adds its special
// steps. Comparisons give lanes' all-ones words; the lane tests (less,
// greater...) give each width's own mask.
//
// A routine written once over the tables is a template on the table, always
// inlined into one entry point a width that carries that width's target
// (LANES_TARGET8, LANES_TARGET16). Its instances are never called as
// functions of their own, so the ABI of wide vectors passed between default
// target code (GCC's -Wpsabi note) does not arise: the note is turned off
// around such templates with LANES_GENERIC_BEGIN / LANES_GENERIC_END.
#pragma once
#include <cstdint>
#include <limits>
#include <emmintrin.h>
#include <immintrin.h>
#include <xmmintrin.h>

// Lets a single function use AVX2 whatever the build's default target. It tests nothing at run
// time, so a caller has to know that the processor has these instructions.
#define LANES_TARGET8 __attribute__((target("avx2")))
// DQ is needed beside F: the 512-bit float and, or, xor and andnot belong to it, as do the moves
// between mask registers and whole words.
#define LANES_TARGET16 __attribute__((target("avx512f,avx512dq,avx512vl")))
// GCC 12's 512-bit intrinsics start from undefined registers that its own
// headers then report as uninitialised.
#define LANES_GENERIC_BEGIN                                 \
  _Pragma("GCC diagnostic push")                            \
  _Pragma("GCC diagnostic ignored \"-Wpsabi\"")             \
  _Pragma("GCC diagnostic ignored \"-Wuninitialized\"")     \
  _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
// Pops what LANES_GENERIC_BEGIN pushed. Without it the warnings would stay off for the rest of the
// including source.
#define LANES_GENERIC_END _Pragma("GCC diagnostic pop")

// The SSE2 table. The two wider ones repeat its names and meanings, so an operation that a shared
// routine uses has to exist in all three, with the same results in each lane.
struct FloatLanes4 {
  using V = __m128;
  static V zero() { return _mm_setzero_ps(); }
  // As a float this bit pattern is a NaN, so it serves as a mask and not as a number.
  static V ones() { return _mm_castsi128_ps(_mm_set1_epi32(-1)); }
  static V set(float f) { return _mm_set1_ps(f); }
  static V add(V a, V b) { return _mm_add_ps(a, b); }
  static V sub(V a, V b) { return _mm_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm_mul_ps(a, b); }
  static V div(V a, V b) { return _mm_div_ps(a, b); }
  static V sqrt(V a) { return _mm_sqrt_ps(a); }
  // Not symmetric: where either input is NaN the second one is returned, so min(NaN, 5) is 5 but
  // min(5, NaN) is NaN. The wider tables behave alike.
  static V min(V a, V b) { return _mm_min_ps(a, b); }
  // The second input wins on NaN here too, so max(x, zero()) turns a NaN x into 0.
  static V max(V a, V b) { return _mm_max_ps(a, b); }
  // Flips the sign bit, so +0 becomes -0, where subtracting from zero would give +0.
  static V neg(V a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }
  static V abs(V a) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
  static V and_(V a, V b) { return _mm_and_ps(a, b); }
  static V or_(V a, V b) { return _mm_or_ps(a, b); }
  // The first argument is the one inverted: the result is b where the mask is clear.
  static V andnot(V mask, V b) { return _mm_andnot_ps(mask, b); }
  // Merges bit by bit, while the wider tables look only at each lane's top bit. The mask must
  // therefore be all ones or all zeros in a lane for the widths to agree.
  static V select(V mask, V a, V b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
  static V cmplt(V a, V b) { return _mm_cmplt_ps(a, b); }
  static V cmpgt(V a, V b) { return _mm_cmpgt_ps(a, b); }
  static V cmpge(V a, V b) { return _mm_cmpge_ps(a, b); }
  // True where a > b and also where either is NaN, which is how it differs from cmpgt.
  static V cmpnle(V a, V b) { return _mm_cmpnle_ps(a, b); }
  // True where neither input is NaN, so cmpord(v, v) marks the lanes of v that are numbers.
  static V cmpord(V a, V b) { return _mm_cmpord_ps(a, b); }
  static V cmpeq(V a, V b) { return _mm_cmpeq_ps(a, b); }
  // Infinity is not less than itself and a NaN fails every ordered comparison, so both come out
  // clear.
  static V finite(V v) { return cmplt(abs(v), set(std::numeric_limits<float>::infinity())); }
  // Gathers the lanes' sign bits, lane 0 in bit 0.
  static uint32_t mask(V v) { return uint32_t(_mm_movemask_ps(v)); }
  // For routines written once over every width: the lanes an operation,
  // the 32-bit integer lanes, and a lane test's result (all-ones words here,
  // a mask register at sixteen lanes).
  static constexpr uint32_t kWidth = 4;
  using I = __m128i;
  using Mask = __m128;
  // Loads and stores take any address; no alignment is needed.
  static V load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, V v) { _mm_storeu_ps(p, v); }
  static I load_i(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
  static void store_i(void* p, I v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
  static I set_i(int32_t value) { return _mm_set1_epi32(value); }
  // Drops the fraction, so -2.7 gives -2. A NaN or a value outside int32 gives 0x80000000.
  static I trunc(V v) { return _mm_cvttps_epi32(v); }
  // Follows the current rounding mode, by default to nearest with ties to even: 2.5 gives 2 and
  // 3.5 gives 4.
  static I round(V v) { return _mm_cvtps_epi32(v); }
  // Converts the number, so 1 becomes 1.0f; as_float below keeps the bits instead, and would turn
  // 1 into a tiny denormal.
  static V to_float(I v) { return _mm_cvtepi32_ps(v); }
  static V as_float(I v) { return _mm_castsi128_ps(v); }
  static I as_int(V v) { return _mm_castps_si128(v); }
  static I and_i(I a, I b) { return _mm_and_si128(a, b); }
  static I or_i(I a, I b) { return _mm_or_si128(a, b); }
  static I xor_i(I a, I b) { return _mm_xor_si128(a, b); }
  static V xor_(V a, V b) { return _mm_xor_ps(a, b); }
  static I add_i(I a, I b) { return _mm_add_epi32(a, b); }
  static I sub_i(I a, I b) { return _mm_sub_epi32(a, b); }
  static I andnot_i(I mask, I b) { return _mm_andnot_si128(mask, b); }
  static Mask equal_i(I a, I b) { return _mm_castsi128_ps(_mm_cmpeq_epi32(a, b)); }
  // The lanes whose word is not zero.
  static Mask nonzero_i(I v) {
    // SSE2 has no integer "not equal", so the comparison with zero is inverted by an XOR with all
    // ones.
    return _mm_castsi128_ps(_mm_xor_si128(_mm_cmpeq_epi32(v, _mm_setzero_si128()), _mm_set1_epi32(-1)));
  }
  // One count for all lanes, known only at run time. A count above 31 gives 0, unlike the
  // undefined shift in C++.
  static I shl(I v, int bits) { return _mm_sll_epi32(v, _mm_cvtsi32_si128(bits)); }
  template <int kBits>
  static I shift_left(I v) { return _mm_slli_epi32(v, kBits); }
  // A logical shift: zeros come in at the top, so a negative word does not keep its sign.
  template <int kBits>
  static I shift_right(I v) { return _mm_srli_epi32(v, kBits); }
  // 2^n for whole n in the normal range.
  static V pow2(I n) { return _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(n, _mm_set1_epi32(127)), 23)); }
  // As std::floor: values too large to have a fraction, infinities and
  // NaNs stay as they are, -0.0 stays -0.0.
  static V floor(V v) {
    // 8388608 is 2^23, from where neighbouring floats are at least 1 apart and no fraction is
    // left.
    const V sign = _mm_set1_ps(-0.0f), big = _mm_set1_ps(8388608.0f);
    const V magnitude = _mm_andnot_ps(sign, v);
    const V r = _mm_or_ps(big, _mm_and_ps(sign, v));
    // Adding 2^23 with v's sign pushes the fraction out, and taking it off again leaves v rounded
    // to a whole number: 2.7 gives 3. The two steps must stay in this order and must not be folded
    // together.
    V t = _mm_sub_ps(_mm_add_ps(v, r), r);
    // Rounding to nearest may have gone up, so 1 comes off where it did: 3 is above 2.7 and
    // becomes 2, and -2 is above -2.5 and becomes -3.
    t = _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, v), _mm_set1_ps(1.0f)));
    const V small = _mm_cmplt_ps(magnitude, big);
    // A NaN is not below big, so it takes the v side unchanged. The sign is put back because -0.0
    // comes out of the sums as +0.
    return _mm_or_ps(_mm_and_ps(small, _mm_or_ps(t, _mm_and_ps(sign, v))), _mm_andnot_ps(small, v));
  }
  static Mask less(V a, V b) { return _mm_cmplt_ps(a, b); }
  static Mask greater(V a, V b) { return _mm_cmpgt_ps(a, b); }
  static Mask both(Mask a, Mask b) { return _mm_and_ps(a, b); }
  // a without b. The arguments swap places because the intrinsic inverts its first one.
  static Mask but_not(Mask a, Mask b) { return _mm_andnot_ps(b, a); }
  // The lanes of `v` where `m` is set, +0 elsewhere.
  static V keep(Mask m, V v) { return _mm_and_ps(m, v); }
  static V choose(Mask m, V yes, V no) { return _mm_or_ps(_mm_and_ps(m, yes), _mm_andnot_ps(m, no)); }
  static I choose_i(Mask m, I yes, I no) {
    return _mm_or_si128(_mm_and_si128(_mm_castps_si128(m), yes), _mm_andnot_si128(_mm_castps_si128(m), no));
  }
  static uint32_t mask_bits(Mask m) { return uint32_t(_mm_movemask_ps(m)); }
  // Four vectors turned within each 128-bit quarter: lane k of quarter q of
  // v[i] becomes lane i of quarter q of v[k].
  static void transpose_quarters(V v[4]) { _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]); }
  // Quarter q's four floats to `p`.
  template <int kQuarter>
  static void store_quarter(float* p, V v) {
    // Four lanes hold a single quarter, so any other index is a compile error.
    static_assert(kQuarter == 0, "one quarter");
    _mm_storeu_ps(p, v);
  }
  // Four floats from each of kWidth / 4 places, quarter q from at[q].
  static V load_quarters(const float* const* at) { return _mm_loadu_ps(at[0]); }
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
  // The blend takes its second argument where the mask is set, hence b before a. It reads only the
  // top bit of each lane.
  static V select(V mask, V a, V b) { return _mm256_blendv_ps(b, a, mask); }
  // The OS and OQ forms give the same lanes; they differ in that OS raises the invalid flag on a
  // quiet NaN too, as SSE2's less-than does.
  static V cmplt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
  static V cmpgt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GT_OS); }
  static V cmpge(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GE_OS); }
  // The unordered form, so that NaN lanes are set as in the four-lane cmpnle.
  static V cmpnle(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_NLE_US); }
  static V cmpord(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_ORD_Q); }
  static V cmpeq(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
  static V finite(V v) { return cmplt(abs(v), set(std::numeric_limits<float>::infinity())); }
  static uint32_t mask(V v) { return uint32_t(_mm256_movemask_ps(v)); }
  static constexpr uint32_t kWidth = 8;
  using I = __m256i;
  using Mask = __m256;
  static V load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
  static I load_i(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
  static void store_i(void* p, I v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
  static I set_i(int32_t value) { return _mm256_set1_epi32(value); }
  static I trunc(V v) { return _mm256_cvttps_epi32(v); }
  static I round(V v) { return _mm256_cvtps_epi32(v); }
  static V to_float(I v) { return _mm256_cvtepi32_ps(v); }
  static V as_float(I v) { return _mm256_castsi256_ps(v); }
  static I as_int(V v) { return _mm256_castps_si256(v); }
  static I and_i(I a, I b) { return _mm256_and_si256(a, b); }
  static I or_i(I a, I b) { return _mm256_or_si256(a, b); }
  static I xor_i(I a, I b) { return _mm256_xor_si256(a, b); }
  static V xor_(V a, V b) { return _mm256_xor_ps(a, b); }
  static I add_i(I a, I b) { return _mm256_add_epi32(a, b); }
  static I sub_i(I a, I b) { return _mm256_sub_epi32(a, b); }
  static I andnot_i(I mask, I b) { return _mm256_andnot_si256(mask, b); }
  static Mask equal_i(I a, I b) { return _mm256_castsi256_ps(_mm256_cmpeq_epi32(a, b)); }
  static Mask nonzero_i(I v) {
    return _mm256_castsi256_ps(_mm256_xor_si256(_mm256_cmpeq_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(-1)));
  }
  static I shl(I v, int bits) { return _mm256_sll_epi32(v, _mm_cvtsi32_si128(bits)); }
  template <int kBits>
  static I shift_left(I v) { return _mm256_slli_epi32(v, kBits); }
  template <int kBits>
  static I shift_right(I v) { return _mm256_srli_epi32(v, kBits); }
  // Builds the float from its exponent field: n = 3 gives 130 << 23, which is 8.0f. n must stay
  // within -126 to 127, or the field overflows or leaves the normal numbers.
  static V pow2(I n) {
    return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(n, _mm256_set1_epi32(127)), 23));
  }
  // Rounds down directly, with the same results as the four-lane sums, -0.0 included. The flag
  // keeps the inexact exception from being raised.
  static V floor(V v) { return _mm256_round_ps(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }
  static Mask less(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
  static Mask greater(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
  static Mask both(Mask a, Mask b) { return _mm256_and_ps(a, b); }
  static Mask but_not(Mask a, Mask b) { return _mm256_andnot_ps(b, a); }
  static V keep(Mask m, V v) { return _mm256_and_ps(m, v); }
  static V choose(Mask m, V yes, V no) { return _mm256_blendv_ps(no, yes, m); }
  static I choose_i(Mask m, I yes, I no) {
    // The casts change no bits, so integer words pass through the float blend untouched.
    return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(no), _mm256_castsi256_ps(yes), m));
  }
  static uint32_t mask_bits(Mask m) { return uint32_t(_mm256_movemask_ps(m)); }
  // The unpacks and shuffles work inside each 128-bit half, so this is two separate 4x4
  // transposes, in place.
  static void transpose_quarters(V v[4]) {
    // With rows a, b, c, d, t0 holds a0 b0 a1 b1 and t1 holds a2 b2 a3 b3 in each half; t2 and t3
    // do the same for c and d.
    const V t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpackhi_ps(v[0], v[1]);
    const V t2 = _mm256_unpacklo_ps(v[2], v[3]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
    // Joins the low pairs of t0 and t2 into a0 b0 c0 d0; the next line joins the high pairs into
    // a1 b1 c1 d1.
    v[0] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    v[1] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    v[2] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    v[3] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  }
  template <int kQuarter>
  static void store_quarter(float* p, V v) {
    // Quarter 0 is the low half and needs no extraction; any other index takes the upper half.
    _mm_storeu_ps(p, kQuarter == 0 ? _mm256_castps256_ps128(v) : _mm256_extractf128_ps(v, 1));
  }
  static V load_quarters(const float* const* at) {
    // The cast leaves the upper half undefined, and the insert then fills it from at[1].
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(at[0])), _mm_loadu_ps(at[1]), 1);
  }
};
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl")
// The same operations over 512 bits. Comparisons here yield mask registers, so there are two
// families: the cmp ones widen the result to words for use with and_, or_ and select, and the lane
// tests keep the register.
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
  // Takes the top bit of each word, as movemask does at the narrower widths, so a mask built from
  // sign bits reads alike.
  static __mmask16 bits(V v) { return _mm512_movepi32_mask(_mm512_castps_si512(v)); }
  // The words are turned back into a mask register first; the blend then takes a where a bit is
  // set.
  static V select(V mask, V a, V b) { return _mm512_mask_blend_ps(bits(mask), b, a); }
  static V cmplt(V a, V b) { return of(_mm512_cmp_ps_mask(a, b, _CMP_LT_OS)); }
  static V cmpgt(V a, V b) { return of(_mm512_cmp_ps_mask(a, b, _CMP_GT_OS)); }
  static V cmpge(V a, V b) { return of(_mm512_cmp_ps_mask(a, b, _CMP_GE_OS)); }
  static V cmpnle(V a, V b) { return of(_mm512_cmp_ps_mask(a, b, _CMP_NLE_US)); }
  static V cmpord(V a, V b) { return of(_mm512_cmp_ps_mask(a, b, _CMP_ORD_Q)); }
  static V cmpeq(V a, V b) { return of(_mm512_cmp_ps_mask(a, b, _CMP_EQ_OQ)); }
  static V finite(V v) { return cmplt(abs(v), set(std::numeric_limits<float>::infinity())); }
  static uint32_t mask(V v) { return uint32_t(bits(v)); }
  static constexpr uint32_t kWidth = 16;
  using I = __m512i;
  using Mask = __mmask16;
  static V load(const float* p) { return _mm512_loadu_ps(p); }
  static void store(float* p, V v) { _mm512_storeu_ps(p, v); }
  static I load_i(const void* p) { return _mm512_loadu_si512(p); }
  static void store_i(void* p, I v) { _mm512_storeu_si512(p, v); }
  static I set_i(int32_t value) { return _mm512_set1_epi32(value); }
  static I trunc(V v) { return _mm512_cvttps_epi32(v); }
  static I round(V v) { return _mm512_cvtps_epi32(v); }
  static V to_float(I v) { return _mm512_cvtepi32_ps(v); }
  static V as_float(I v) { return _mm512_castsi512_ps(v); }
  static I as_int(V v) { return _mm512_castps_si512(v); }
  static I and_i(I a, I b) { return _mm512_and_si512(a, b); }
  static I or_i(I a, I b) { return _mm512_or_si512(a, b); }
  static I xor_i(I a, I b) { return _mm512_xor_si512(a, b); }
  static V xor_(V a, V b) { return _mm512_xor_ps(a, b); }
  static I add_i(I a, I b) { return _mm512_add_epi32(a, b); }
  static I sub_i(I a, I b) { return _mm512_sub_epi32(a, b); }
  static I andnot_i(I mask, I b) { return _mm512_andnot_si512(mask, b); }
  static Mask equal_i(I a, I b) { return _mm512_cmpeq_epi32_mask(a, b); }
  // Tests v & v, which is nonzero exactly where v is, so no inversion is needed as in the other
  // tables.
  static Mask nonzero_i(I v) { return _mm512_test_epi32_mask(v, v); }
  static I shl(I v, int bits) { return _mm512_sll_epi32(v, _mm_cvtsi32_si128(bits)); }
  template <int kBits>
  static I shift_left(I v) { return _mm512_slli_epi32(v, kBits); }
  template <int kBits>
  static I shift_right(I v) { return _mm512_srli_epi32(v, kBits); }
  static V pow2(I n) {
    return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_add_epi32(n, _mm512_set1_epi32(127)), 23));
  }
  // The upper bits of the control value are zero, which asks for no fraction bits, so the result
  // is a whole number.
  static V floor(V v) { return _mm512_roundscale_ps(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }
  static Mask less(V a, V b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
  static Mask greater(V a, V b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
  static Mask both(Mask a, Mask b) { return Mask(a & b); }
  // ~b works on a promoted int and sets bits above the sixteen lanes; the AND with a clears them
  // again.
  static Mask but_not(Mask a, Mask b) { return Mask(a & ~b); }
  static V keep(Mask m, V v) { return _mm512_maskz_mov_ps(m, v); }
  // The blend takes its last argument where the bit is set, hence no before yes.
  static V choose(Mask m, V yes, V no) { return _mm512_mask_blend_ps(m, no, yes); }
  static I choose_i(Mask m, I yes, I no) { return _mm512_mask_blend_epi32(m, no, yes); }
  static uint32_t mask_bits(Mask m) { return uint32_t(m); }
  // Four separate 4x4 transposes, one in each 128-bit quarter, by the same steps as at eight
  // lanes.
  static void transpose_quarters(V v[4]) {
    const V t0 = _mm512_unpacklo_ps(v[0], v[1]), t1 = _mm512_unpackhi_ps(v[0], v[1]);
    const V t2 = _mm512_unpacklo_ps(v[2], v[3]), t3 = _mm512_unpackhi_ps(v[2], v[3]);
    v[0] = _mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    v[1] = _mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    v[2] = _mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    v[3] = _mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  }
  // The quarter is a template argument because the extract instruction needs its index, 0 to 3, as
  // a constant.
  template <int kQuarter>
  static void store_quarter(float* p, V v) { _mm_storeu_ps(p, _mm512_extractf32x4_ps(v, kQuarter)); }
  static V load_quarters(const float* const* at) {
    // Only quarters 0 and 1 are defined after this line; the return fills 2 and 3. All four
    // pointers are read, four floats from each.
    const V low = _mm512_insertf32x4(_mm512_castps128_ps512(_mm_loadu_ps(at[0])), _mm_loadu_ps(at[1]), 1);
    return _mm512_insertf32x4(_mm512_insertf32x4(low, _mm_loadu_ps(at[2]), 2), _mm_loadu_ps(at[3]), 3);
  }
};
#pragma GCC pop_options
