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
#include <cstring>
#include <limits>
#include <emmintrin.h>
#include <immintrin.h>
#include <xmmintrin.h>

// Code under this target may run only on a processor with AVX2, so the choice of entry point has
// to follow a check of the processor.
#define LANES_TARGET8 __attribute__((target("avx2")))
// The DQ part supplies the bitwise operations on sixteen floats and the moves between mask
// registers and lane words that FloatLanes16 uses.
#define LANES_TARGET16 __attribute__((target("avx512f,avx512dq,avx512vl")))
// GCC 12's 512-bit intrinsics start from undefined registers that its own
// headers then report as uninitialised.
#define LANES_GENERIC_BEGIN                                 \
  _Pragma("GCC diagnostic push")                            \
  _Pragma("GCC diagnostic ignored \"-Wpsabi\"")             \
  _Pragma("GCC diagnostic ignored \"-Wuninitialized\"")     \
  _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
// Has to close each LANES_GENERIC_BEGIN, or the warnings stay off for whatever follows in the
// including file.
#define LANES_GENERIC_END _Pragma("GCC diagnostic pop")

// The parts of `lanes` (kPartBytes each) whose bits are set, in order, to
// `at`, one at a time: the compress of the widths without an instruction
// for it. As many parts as bits are written; the count comes back.
template <uint32_t kPartBytes, class Vector>
[[gnu::always_inline]] inline uint32_t lanes_compress_each(uint32_t bits, const Vector& lanes, void* at) {
  // Reading the vector through unsigned char is allowed for any type, so one template serves float
  // and integer vectors.
  const unsigned char* from = reinterpret_cast<const unsigned char*>(&lanes);
  unsigned char* out = static_cast<unsigned char*>(at);
  uint32_t count = 0;
  // The lowest set bit names the next part, and bits & (bits - 1) drops it. With bits 0b1010 and
  // 4-byte parts, lane 1 goes to the first place, lane 3 to the second, and the count is 2. Bits
  // beyond the vector's parts must be clear, since they would read past its end.
  for (; bits; bits &= bits - 1, ++count)
    std::memcpy(out + count * kPartBytes, from + uint32_t(__builtin_ctz(bits)) * kPartBytes, kPartBytes);
  return count;
}

// The SSE2 table. It has no state, just static functions, and the wider tables repeat its names so
// that one template can be instantiated over any of them. Two families of comparison exist: the
// cmp functions return a V of all-ones or zero words, while less, greater and equal return a Mask,
// whose type changes with the width. Generic code should combine Masks through both, either and
// but_not instead of the bitwise functions on V.
struct FloatLanes4 {
  using V = __m128;
  static V zero() { return _mm_setzero_ps(); }
  // Built from integers because all-ones words are a NaN when read as floats; they serve as a bit
  // pattern.
  static V ones() { return _mm_castsi128_ps(_mm_set1_epi32(-1)); }
  static V set(float value) { return _mm_set1_ps(value); }
  static V add(V left, V right) { return _mm_add_ps(left, right); }
  static V sub(V left, V right) { return _mm_sub_ps(left, right); }
  static V mul(V left, V right) { return _mm_mul_ps(left, right); }
  static V div(V left, V right) { return _mm_div_ps(left, right); }
  static V sqrt(V lanes) { return _mm_sqrt_ps(lanes); }
  // Returns right when either lane is NaN or both are zeros, so the order of the arguments
  // matters: min(NaN, 1) is 1 but min(1, NaN) is NaN. max behaves in the same way.
  static V min(V left, V right) { return _mm_min_ps(left, right); }
  static V max(V left, V right) { return _mm_max_ps(left, right); }
  // -0.0f has just the sign bit set, so the xor flips the sign of zeros and NaNs too, where 0 - x
  // would turn +0 into +0.
  static V neg(V lanes) { return _mm_xor_ps(lanes, _mm_set1_ps(-0.0f)); }
  // Clears the sign bit and leaves the rest, so -0.0 becomes +0.0 and a NaN stays a NaN.
  static V abs(V lanes) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), lanes); }
  static V and_(V left, V right) { return _mm_and_ps(left, right); }
  static V or_(V left, V right) { return _mm_or_ps(left, right); }
  // The first argument is the one inverted: the result is ~mask & lanes.
  static V andnot(V mask, V lanes) { return _mm_andnot_ps(mask, lanes); }
  // Mixes bit by bit, whereas the wider tables look at the top bit of each mask lane. A mask must
  // therefore hold whole all-ones or zero words to give the same result at each width.
  static V select(V mask, V yes, V no) { return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no)); }
  static V cmplt(V left, V right) { return _mm_cmplt_ps(left, right); }
  static V cmpgt(V left, V right) { return _mm_cmpgt_ps(left, right); }
  static V cmpge(V left, V right) { return _mm_cmpge_ps(left, right); }
  // True where left is greater and also where either side is NaN, which sets it apart from cmpgt.
  static V cmpnle(V left, V right) { return _mm_cmpnle_ps(left, right); }
  // True where neither lane is NaN.
  static V cmpord(V left, V right) { return _mm_cmpord_ps(left, right); }
  static V cmpeq(V left, V right) { return _mm_cmpeq_ps(left, right); }
  // False for infinities, which are not below infinity, and for NaNs, which fail any ordered
  // comparison.
  static V finite(V lanes) { return cmplt(abs(lanes), set(std::numeric_limits<float>::infinity())); }
  // Bit k is the sign bit of lane k, so the result runs from 0 to 15.
  static uint32_t mask(V lanes) { return uint32_t(_mm_movemask_ps(lanes)); }
  // For routines written once over every width: the lanes an operation,
  // the 32-bit integer lanes, and a lane test's result (all-ones words here,
  // a mask register at sixteen lanes).
  static constexpr uint32_t kWidth = 4;
  using I = __m128i;
  using Mask = __m128;
  // Needs no alignment, and neither do the other loads and stores of the tables.
  static V load(const float* at) { return _mm_loadu_ps(at); }
  static void store(float* at, V lanes) { _mm_storeu_ps(at, lanes); }
  static I load_i(const void* at) { return _mm_loadu_si128(static_cast<const __m128i*>(at)); }
  static void store_i(void* at, I lanes) { _mm_storeu_si128(static_cast<__m128i*>(at), lanes); }
  static I set_i(int32_t value) { return _mm_set1_epi32(value); }
  // Cuts toward zero: 2.9 gives 2 and -2.9 gives -2. NaNs and values outside the int32_t range
  // give 0x80000000.
  static I trunc(V lanes) { return _mm_cvttps_epi32(lanes); }
  // Follows the processor's current rounding mode. In the default mode halves go to the even
  // neighbour, so 2.5 gives 2 and 3.5 gives 4.
  static I round(V lanes) { return _mm_cvtps_epi32(lanes); }
  // Reads the lanes as signed. Magnitudes above 2^24 may be rounded, as a float has 24 significant
  // bits.
  static V to_float(I lanes) { return _mm_cvtepi32_ps(lanes); }
  // Reinterprets the bits and converts nothing: the word 0x3F800000 becomes 1.0. as_int is the
  // reverse.
  static V as_float(I lanes) { return _mm_castsi128_ps(lanes); }
  static I as_int(V lanes) { return _mm_castps_si128(lanes); }
  static I and_i(I left, I right) { return _mm_and_si128(left, right); }
  static I or_i(I left, I right) { return _mm_or_si128(left, right); }
  static I xor_i(I left, I right) { return _mm_xor_si128(left, right); }
  static V xor_(V left, V right) { return _mm_xor_ps(left, right); }
  static I add_i(I left, I right) { return _mm_add_epi32(left, right); }
  static I sub_i(I left, I right) { return _mm_sub_epi32(left, right); }
  static I andnot_i(I mask, I lanes) { return _mm_andnot_si128(mask, lanes); }
  static Mask equal_i(I left, I right) { return _mm_castsi128_ps(_mm_cmpeq_epi32(left, right)); }
  // The lanes whose word is not zero.
  static Mask nonzero_i(I lanes) {
    // SSE2 has no test for inequality, so the lanes equal to zero are found and the result
    // inverted.
    return _mm_castsi128_ps(_mm_xor_si128(_mm_cmpeq_epi32(lanes, _mm_setzero_si128()), _mm_set1_epi32(-1)));
  }
  // One run-time count for all lanes. Counts of 32 and more give 0, unlike the C++ shift, where
  // they are undefined.
  static I shl(I lanes, int bits) { return _mm_sll_epi32(lanes, _mm_cvtsi32_si128(bits)); }
  template <int kBits>
  static I shift_left(I lanes) { return _mm_slli_epi32(lanes, kBits); }
  // A logical shift: zeros come in at the top even for lanes that are negative as int32_t.
  template <int kBits>
  static I shift_right(I lanes) { return _mm_srli_epi32(lanes, kBits); }
  // 2^n for whole n in the normal range.
  static V pow2(I exponent) {
    // Places n + 127 in the exponent field with a zero fraction: n = 3 gives 130 << 23 =
    // 0x41000000, which is 8.0. Whole n from -126 to 127 are exact; -127 would give 0 and 128
    // infinity.
    return _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(exponent, _mm_set1_epi32(127)), 23));
  }
  // As std::floor: values too large to have a fraction, infinities and
  // NaNs stay as they are, -0.0 stays -0.0.
  static V floor(V lanes) {
    // From 2^23 = 8388608 up, neighbouring floats are at least 1 apart, so there is no fraction
    // left to remove.
    const V sign = _mm_set1_ps(-0.0f), big = _mm_set1_ps(8388608.0f);
    const V magnitude = _mm_andnot_ps(sign, lanes);
    const V r = _mm_or_ps(big, _mm_and_ps(sign, lanes));
    // Adding and subtracting 2^23 with the lane's own sign pushes the fraction out and rounds to a
    // whole number. The two steps must stay in this order and must not be simplified away.
    V t = _mm_sub_ps(_mm_add_ps(lanes, r), r);
    // Rounding may have gone up, and then 1 comes off: 2.7 rounds to 3 and ends at 2, while -2.5
    // rounds to -2 and ends at -3.
    t = _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, lanes), _mm_set1_ps(1.0f)));
    const V small = _mm_cmplt_ps(magnitude, big);
    // Putting the sign back turns the +0 computed for -0.0 into -0.0 again; other negative lanes
    // already carry it. Large lanes and NaNs fail the small test and pass through unchanged.
    return _mm_or_ps(_mm_and_ps(small, _mm_or_ps(t, _mm_and_ps(sign, lanes))), _mm_andnot_ps(small, lanes));
  }
  static Mask less(V left, V right) { return _mm_cmplt_ps(left, right); }
  static Mask greater(V left, V right) { return _mm_cmpgt_ps(left, right); }
  static Mask both(Mask left, Mask right) { return _mm_and_ps(left, right); }
  // The arguments swap places because the intrinsic inverts its first operand: the result is left
  // and not right.
  static Mask but_not(Mask left, Mask right) { return _mm_andnot_ps(right, left); }
  // The lanes of `v` where `m` is set, +0 elsewhere.
  static V keep(Mask mask, V lanes) { return _mm_and_ps(mask, lanes); }
  // The same mix as select, but taking a Mask, so generic code can use it where the mask is a
  // register.
  static V choose(Mask mask, V yes, V no) { return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no)); }
  static I choose_i(Mask mask, I yes, I no) {
    return _mm_or_si128(_mm_and_si128(_mm_castps_si128(mask), yes), _mm_andnot_si128(_mm_castps_si128(mask), no));
  }
  // Bit k stands for lane k at each width, the form that the compress functions take.
  static uint32_t mask_bits(Mask mask) { return uint32_t(_mm_movemask_ps(mask)); }
  // Four vectors turned within each 128-bit quarter: lane k of quarter q of
  // v[i] becomes lane i of quarter q of v[k].
  static void transpose_quarters(V lanes[4]) { _MM_TRANSPOSE4_PS(lanes[0], lanes[1], lanes[2], lanes[3]); }
  // Quarter q's four floats to `p`.
  template <int kQuarter>
  static void store_quarter(float* at, V lanes) {
    // SSE2 vectors have a single quarter, so an index other than 0 is refused at compile time.
    static_assert(kQuarter == 0, "one quarter");
    _mm_storeu_ps(at, lanes);
  }
  // Four floats from each of kWidth / 4 places, quarter q from at[q].
  static V load_quarters(const float* const* at) { return _mm_loadu_ps(at[0]); }
  // Each quarter the same four floats.
  static V broadcast_quarter(__m128 quarter) { return quarter; }
  // Within each quarter, as _mm_shuffle_ps(lanes, lanes, kOrder).
  template <int kOrder>
  static V shuffle_within_quarters(V lanes) { return _mm_shuffle_ps(lanes, lanes, kOrder); }
  // +0 and -0 compare equal, and a NaN equals nothing, itself included.
  static Mask equal(V left, V right) { return _mm_cmpeq_ps(left, right); }
  // Compares as signed. To order unsigned words, flip the top bit of both sides first.
  static Mask less_i(I left, I right) { return _mm_castsi128_ps(_mm_cmplt_epi32(left, right)); }
  static Mask either(Mask left, Mask right) { return _mm_or_ps(left, right); }
  // The lanes whose bits are set, pressed together in order to `at` (as
  // many words as bits); the same of whole quarters (four words a bit).
  static uint32_t compress(uint32_t bits, V lanes, float* at) { return lanes_compress_each<4>(bits, lanes, at); }
  static uint32_t compress_i(uint32_t bits, I lanes, void* at) { return lanes_compress_each<4>(bits, lanes, at); }
  // Takes one bit a quarter and returns the number of quarters, so the output advances by four
  // floats for each one counted.
  static uint32_t compress_quarters(uint32_t bits, V lanes, float* at) {
    return lanes_compress_each<16>(bits, lanes, at);
  }
};

#pragma GCC push_options
#pragma GCC target("avx2")
struct FloatLanes8 {
  using V = __m256;
  static V zero() { return _mm256_setzero_ps(); }
  static V ones() { return _mm256_castsi256_ps(_mm256_set1_epi32(-1)); }
  static V set(float value) { return _mm256_set1_ps(value); }
  static V add(V left, V right) { return _mm256_add_ps(left, right); }
  static V sub(V left, V right) { return _mm256_sub_ps(left, right); }
  static V mul(V left, V right) { return _mm256_mul_ps(left, right); }
  static V div(V left, V right) { return _mm256_div_ps(left, right); }
  static V sqrt(V lanes) { return _mm256_sqrt_ps(lanes); }
  // As in the SSE2 table, right is returned when a lane is NaN or both are zeros, so the argument
  // order has to stay the same at each width.
  static V min(V left, V right) { return _mm256_min_ps(left, right); }
  static V max(V left, V right) { return _mm256_max_ps(left, right); }
  static V neg(V lanes) { return _mm256_xor_ps(lanes, _mm256_set1_ps(-0.0f)); }
  static V abs(V lanes) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), lanes); }
  static V and_(V left, V right) { return _mm256_and_ps(left, right); }
  static V or_(V left, V right) { return _mm256_or_ps(left, right); }
  static V andnot(V mask, V lanes) { return _mm256_andnot_ps(mask, lanes); }
  // The blend takes its third argument's top bits as the choice and yes as its second, hence the
  // turned order.
  static V select(V mask, V yes, V no) { return _mm256_blendv_ps(no, yes, mask); }
  // Ordered and signalling, the same predicate as _mm_cmplt_ps: false for NaNs, and raising the
  // invalid flag for them.
  static V cmplt(V left, V right) { return _mm256_cmp_ps(left, right, _CMP_LT_OS); }
  static V cmpgt(V left, V right) { return _mm256_cmp_ps(left, right, _CMP_GT_OS); }
  static V cmpge(V left, V right) { return _mm256_cmp_ps(left, right, _CMP_GE_OS); }
  // The unordered predicate keeps NaN lanes true, as in the SSE2 form.
  static V cmpnle(V left, V right) { return _mm256_cmp_ps(left, right, _CMP_NLE_US); }
  static V cmpord(V left, V right) { return _mm256_cmp_ps(left, right, _CMP_ORD_Q); }
  static V cmpeq(V left, V right) { return _mm256_cmp_ps(left, right, _CMP_EQ_OQ); }
  static V finite(V lanes) { return cmplt(abs(lanes), set(std::numeric_limits<float>::infinity())); }
  // Eight lanes give bits 0 to 7.
  static uint32_t mask(V lanes) { return uint32_t(_mm256_movemask_ps(lanes)); }
  static constexpr uint32_t kWidth = 8;
  using I = __m256i;
  using Mask = __m256;
  static V load(const float* at) { return _mm256_loadu_ps(at); }
  static void store(float* at, V lanes) { _mm256_storeu_ps(at, lanes); }
  static I load_i(const void* at) { return _mm256_loadu_si256(static_cast<const __m256i*>(at)); }
  static void store_i(void* at, I lanes) { _mm256_storeu_si256(static_cast<__m256i*>(at), lanes); }
  static I set_i(int32_t value) { return _mm256_set1_epi32(value); }
  static I trunc(V lanes) { return _mm256_cvttps_epi32(lanes); }
  static I round(V lanes) { return _mm256_cvtps_epi32(lanes); }
  static V to_float(I lanes) { return _mm256_cvtepi32_ps(lanes); }
  static V as_float(I lanes) { return _mm256_castsi256_ps(lanes); }
  static I as_int(V lanes) { return _mm256_castps_si256(lanes); }
  static I and_i(I left, I right) { return _mm256_and_si256(left, right); }
  static I or_i(I left, I right) { return _mm256_or_si256(left, right); }
  static I xor_i(I left, I right) { return _mm256_xor_si256(left, right); }
  static V xor_(V left, V right) { return _mm256_xor_ps(left, right); }
  static I add_i(I left, I right) { return _mm256_add_epi32(left, right); }
  static I sub_i(I left, I right) { return _mm256_sub_epi32(left, right); }
  static I andnot_i(I mask, I lanes) { return _mm256_andnot_si256(mask, lanes); }
  static Mask equal_i(I left, I right) { return _mm256_castsi256_ps(_mm256_cmpeq_epi32(left, right)); }
  static Mask nonzero_i(I lanes) {
    // Inverts an equality test with zero, since AVX2 too lacks an integer test for inequality.
    return _mm256_castsi256_ps(
        _mm256_xor_si256(_mm256_cmpeq_epi32(lanes, _mm256_setzero_si256()), _mm256_set1_epi32(-1)));
  }
  // The count travels in a 128-bit register and applies to all eight lanes.
  static I shl(I lanes, int bits) { return _mm256_sll_epi32(lanes, _mm_cvtsi32_si128(bits)); }
  template <int kBits>
  static I shift_left(I lanes) { return _mm256_slli_epi32(lanes, kBits); }
  template <int kBits>
  static I shift_right(I lanes) { return _mm256_srli_epi32(lanes, kBits); }
  static V pow2(I exponent) {
    // The exponent is built as in FloatLanes4, with the same range of n.
    return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(exponent, _mm256_set1_epi32(127)), 23));
  }
  // Rounds toward minus infinity whatever the current mode and leaves the inexact flag alone.
  // Signed zeros, infinities and large values come out as in the SSE2 steps.
  static V floor(V lanes) { return _mm256_round_ps(lanes, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }
  // The quiet predicate differs from cmplt's in the exception flags for quiet NaNs, not in the
  // lanes it selects.
  static Mask less(V left, V right) { return _mm256_cmp_ps(left, right, _CMP_LT_OQ); }
  static Mask greater(V left, V right) { return _mm256_cmp_ps(left, right, _CMP_GT_OQ); }
  static Mask both(Mask left, Mask right) { return _mm256_and_ps(left, right); }
  static Mask but_not(Mask left, Mask right) { return _mm256_andnot_ps(right, left); }
  static V keep(Mask mask, V lanes) { return _mm256_and_ps(mask, lanes); }
  static V choose(Mask mask, V yes, V no) { return _mm256_blendv_ps(no, yes, mask); }
  static I choose_i(Mask mask, I yes, I no) {
    // Blends the integers through casts to float, which change no bits; whole 32-bit lanes are
    // picked by the top bit of the mask.
    return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(no), _mm256_castsi256_ps(yes), mask));
  }
  static uint32_t mask_bits(Mask mask) { return uint32_t(_mm256_movemask_ps(mask)); }
  static void transpose_quarters(V lanes[4]) {
    // The unpacks pair up lanes inside each half. With rows a, b, c and d, the first half of t0 is
    // a0 b0 a1 b1 and that of t2 is c0 d0 c1 d1. All four temporaries are read before lanes is
    // overwritten.
    const V t0 = _mm256_unpacklo_ps(lanes[0], lanes[1]), t1 = _mm256_unpackhi_ps(lanes[0], lanes[1]);
    const V t2 = _mm256_unpacklo_ps(lanes[2], lanes[3]), t3 = _mm256_unpackhi_ps(lanes[2], lanes[3]);
    // Joins the low pairs into a0 b0 c0 d0; the next line takes the high pairs for a1 b1 c1 d1.
    lanes[0] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    lanes[1] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    lanes[2] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    lanes[3] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  }
  template <int kQuarter>
  static void store_quarter(float* at, V lanes) {
    // kQuarter must be 0 or 1. Quarter 0 is the low half and needs no extraction.
    _mm_storeu_ps(at, kQuarter == 0 ? _mm256_castps256_ps128(lanes) : _mm256_extractf128_ps(lanes, 1));
  }
  static V load_quarters(const float* const* at) {
    // The cast leaves the upper half undefined, and the insert then fills it from at[1].
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(at[0])), _mm_loadu_ps(at[1]), 1);
  }
  static V broadcast_quarter(__m128 quarter) { return _mm256_set_m128(quarter, quarter); }
  template <int kOrder>
  static V shuffle_within_quarters(V lanes) { return _mm256_shuffle_ps(lanes, lanes, kOrder); }
  // Quarter q and quarter q ^ kStep trade places.
  template <int kStep>
  static V swap_quarters(V lanes) {
    static_assert(kStep == 1, "two quarters");
    // The selector 0x01 takes the high half for the low place and the low half for the high one.
    return _mm256_permute2f128_ps(lanes, lanes, 0x01);
  }
  template <int kStep>
  static I swap_quarters_i(I lanes) {
    static_assert(kStep == 1, "two quarters");
    return _mm256_permute2x128_si256(lanes, lanes, 0x01);
  }
  static Mask equal(V left, V right) { return _mm256_cmp_ps(left, right, _CMP_EQ_OQ); }
  // AVX2 compares integers for greater-than but not less-than, so the operands trade places.
  static Mask less_i(I left, I right) { return _mm256_castsi256_ps(_mm256_cmpgt_epi32(right, left)); }
  static Mask either(Mask left, Mask right) { return _mm256_or_ps(left, right); }
  // AVX2 has no compress instruction, so this copies lane by lane and writes just the counted
  // lanes.
  static uint32_t compress(uint32_t bits, V lanes, float* at) { return lanes_compress_each<4>(bits, lanes, at); }
  static uint32_t compress_i(uint32_t bits, I lanes, void* at) { return lanes_compress_each<4>(bits, lanes, at); }
  static uint32_t compress_quarters(uint32_t bits, V lanes, float* at) {
    return lanes_compress_each<16>(bits, lanes, at);
  }
};
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl")
// The AVX-512 table. Comparisons deliver a mask register here, so Mask is a 16-bit integer and not
// a vector; of and bits convert between it and the all-ones words that the cmp functions must
// still return. Going through less, greater and choose avoids those conversions.
struct FloatLanes16 {
  using V = __m512;
  static V zero() { return _mm512_setzero_ps(); }
  static V ones() { return _mm512_castsi512_ps(_mm512_set1_epi32(-1)); }
  static V set(float value) { return _mm512_set1_ps(value); }
  static V add(V left, V right) { return _mm512_add_ps(left, right); }
  static V sub(V left, V right) { return _mm512_sub_ps(left, right); }
  static V mul(V left, V right) { return _mm512_mul_ps(left, right); }
  static V div(V left, V right) { return _mm512_div_ps(left, right); }
  static V sqrt(V lanes) { return _mm512_sqrt_ps(lanes); }
  static V min(V left, V right) { return _mm512_min_ps(left, right); }
  static V max(V left, V right) { return _mm512_max_ps(left, right); }
  static V neg(V lanes) { return _mm512_xor_ps(lanes, _mm512_set1_ps(-0.0f)); }
  static V abs(V lanes) { return _mm512_andnot_ps(_mm512_set1_ps(-0.0f), lanes); }
  static V and_(V left, V right) { return _mm512_and_ps(left, right); }
  static V or_(V left, V right) { return _mm512_or_ps(left, right); }
  static V andnot(V mask, V lanes) { return _mm512_andnot_ps(mask, lanes); }
  // Between mask registers and lanes' all-ones words.
  static V of(__mmask16 mask) { return _mm512_castsi512_ps(_mm512_movm_epi32(mask)); }
  // Reads the top bit of each lane, so a V that is not a true mask yields its signs.
  static __mmask16 bits(V lanes) { return _mm512_movepi32_mask(_mm512_castps_si512(lanes)); }
  // The words are turned into a mask register first, and a set bit picks yes, the second source.
  static V select(V mask, V yes, V no) { return _mm512_mask_blend_ps(bits(mask), no, yes); }
  // The compare sets mask bits, and of spreads each one to a whole lane, so that the result works
  // with and_, andnot and select as in the narrower tables.
  static V cmplt(V left, V right) { return of(_mm512_cmp_ps_mask(left, right, _CMP_LT_OS)); }
  static V cmpgt(V left, V right) { return of(_mm512_cmp_ps_mask(left, right, _CMP_GT_OS)); }
  static V cmpge(V left, V right) { return of(_mm512_cmp_ps_mask(left, right, _CMP_GE_OS)); }
  static V cmpnle(V left, V right) { return of(_mm512_cmp_ps_mask(left, right, _CMP_NLE_US)); }
  static V cmpord(V left, V right) { return of(_mm512_cmp_ps_mask(left, right, _CMP_ORD_Q)); }
  static V cmpeq(V left, V right) { return of(_mm512_cmp_ps_mask(left, right, _CMP_EQ_OQ)); }
  static V finite(V lanes) { return cmplt(abs(lanes), set(std::numeric_limits<float>::infinity())); }
  // Sixteen lanes fill bits 0 to 15, and the widening to uint32_t leaves the upper bits zero.
  static uint32_t mask(V lanes) { return uint32_t(bits(lanes)); }
  static constexpr uint32_t kWidth = 16;
  using I = __m512i;
  using Mask = __mmask16;
  static V load(const float* at) { return _mm512_loadu_ps(at); }
  static void store(float* at, V lanes) { _mm512_storeu_ps(at, lanes); }
  static I load_i(const void* at) { return _mm512_loadu_si512(at); }
  static void store_i(void* at, I lanes) { _mm512_storeu_si512(at, lanes); }
  static I set_i(int32_t value) { return _mm512_set1_epi32(value); }
  static I trunc(V lanes) { return _mm512_cvttps_epi32(lanes); }
  static I round(V lanes) { return _mm512_cvtps_epi32(lanes); }
  static V to_float(I lanes) { return _mm512_cvtepi32_ps(lanes); }
  static V as_float(I lanes) { return _mm512_castsi512_ps(lanes); }
  static I as_int(V lanes) { return _mm512_castps_si512(lanes); }
  static I and_i(I left, I right) { return _mm512_and_si512(left, right); }
  static I or_i(I left, I right) { return _mm512_or_si512(left, right); }
  static I xor_i(I left, I right) { return _mm512_xor_si512(left, right); }
  static V xor_(V left, V right) { return _mm512_xor_ps(left, right); }
  static I add_i(I left, I right) { return _mm512_add_epi32(left, right); }
  static I sub_i(I left, I right) { return _mm512_sub_epi32(left, right); }
  static I andnot_i(I mask, I lanes) { return _mm512_andnot_si512(mask, lanes); }
  static Mask equal_i(I left, I right) { return _mm512_cmpeq_epi32_mask(left, right); }
  // Tests lanes & lanes, which is nonzero exactly where the lane is, so no inversion is needed.
  static Mask nonzero_i(I lanes) { return _mm512_test_epi32_mask(lanes, lanes); }
  static I shl(I lanes, int bits) { return _mm512_sll_epi32(lanes, _mm_cvtsi32_si128(bits)); }
  template <int kBits>
  static I shift_left(I lanes) { return _mm512_slli_epi32(lanes, kBits); }
  template <int kBits>
  static I shift_right(I lanes) { return _mm512_srli_epi32(lanes, kBits); }
  static V pow2(I exponent) {
    return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_add_epi32(exponent, _mm512_set1_epi32(127)), 23));
  }
  // The upper four bits of the control would be the number of binary fraction digits to keep. They
  // are 0 here, so the result is a whole number.
  static V floor(V lanes) { return _mm512_roundscale_ps(lanes, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }
  static Mask less(V left, V right) { return _mm512_cmp_ps_mask(left, right, _CMP_LT_OQ); }
  static Mask greater(V left, V right) { return _mm512_cmp_ps_mask(left, right, _CMP_GT_OQ); }
  static Mask both(Mask left, Mask right) { return Mask(left & right); }
  // ~right is computed as an int with its high bits set; the and with left removes them before the
  // cast.
  static Mask but_not(Mask left, Mask right) { return Mask(left & ~right); }
  // Lanes with a clear bit become +0, the same as the bitwise and in the narrower tables.
  static V keep(Mask mask, V lanes) { return _mm512_maskz_mov_ps(mask, lanes); }
  static V choose(Mask mask, V yes, V no) { return _mm512_mask_blend_ps(mask, no, yes); }
  static I choose_i(Mask mask, I yes, I no) { return _mm512_mask_blend_epi32(mask, no, yes); }
  static uint32_t mask_bits(Mask mask) { return uint32_t(mask); }
  static void transpose_quarters(V lanes[4]) {
    // The same two-step turn as in FloatLanes8, done in four quarters at once; no lane leaves its
    // quarter.
    const V t0 = _mm512_unpacklo_ps(lanes[0], lanes[1]), t1 = _mm512_unpackhi_ps(lanes[0], lanes[1]);
    const V t2 = _mm512_unpacklo_ps(lanes[2], lanes[3]), t3 = _mm512_unpackhi_ps(lanes[2], lanes[3]);
    lanes[0] = _mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    lanes[1] = _mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    lanes[2] = _mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    lanes[3] = _mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  }
  template <int kQuarter>
  static void store_quarter(float* at, V lanes) { _mm_storeu_ps(at, _mm512_extractf32x4_ps(lanes, kQuarter)); }
  static V load_quarters(const float* const* at) {
    // Quarter 0 comes from the cast, whose upper lanes are undefined until the three inserts fill
    // them. All four pointers in at must be readable for four floats.
    const V low = _mm512_insertf32x4(_mm512_castps128_ps512(_mm_loadu_ps(at[0])), _mm_loadu_ps(at[1]), 1);
    return _mm512_insertf32x4(_mm512_insertf32x4(low, _mm_loadu_ps(at[2]), 2), _mm_loadu_ps(at[3]), 3);
  }
  static V broadcast_quarter(__m128 quarter) { return _mm512_broadcast_f32x4(quarter); }
  template <int kOrder>
  static V shuffle_within_quarters(V lanes) { return _mm512_shuffle_ps(lanes, lanes, kOrder); }
  // kStep must be 1 or 2. 0xB1 selects quarters 1, 0, 3, 2 and swaps neighbours; 0x4E selects 2,
  // 3, 0, 1 and swaps the two halves.
  template <int kStep>
  static V swap_quarters(V lanes) { return _mm512_shuffle_f32x4(lanes, lanes, kStep == 1 ? 0xB1 : 0x4E); }
  // The same two selectors as swap_quarters, for integer lanes.
  template <int kStep>
  static I swap_quarters_i(I lanes) { return _mm512_shuffle_i32x4(lanes, lanes, kStep == 1 ? 0xB1 : 0x4E); }
  static Mask equal(V left, V right) { return _mm512_cmp_ps_mask(left, right, _CMP_EQ_OQ); }
  static Mask less_i(I left, I right) { return _mm512_cmplt_epi32_mask(left, right); }
  static Mask either(Mask left, Mask right) { return Mask(left | right); }
  // Pressed together in the register, stored under a mask of the first n.
  static uint32_t compress(uint32_t bits, V lanes, float* at) {
    // The count also sets how many lanes the store may write.
    const uint32_t count = uint32_t(__builtin_popcount(bits));
    // With bits 0b10010 lanes 1 and 4 move to places 0 and 1, and the store mask is 0b11, so
    // memory after the second float is untouched. For 16 set bits the 32-bit shift still fits and
    // gives 0xFFFF.
    _mm512_mask_storeu_ps(at, __mmask16((1u << count) - 1u), _mm512_maskz_compress_ps(__mmask16(bits), lanes));
    return count;
  }
  static uint32_t compress_i(uint32_t bits, I lanes, void* at) {
    const uint32_t count = uint32_t(__builtin_popcount(bits));
    // The integer form of the same steps; at needs room for count words and no more.
    _mm512_mask_storeu_epi32(at, __mmask16((1u << count) - 1u), _mm512_maskz_compress_epi32(__mmask16(bits), lanes));
    return count;
  }
  // Each quarter's bit taken for its four lanes.
  static uint32_t compress_quarters(uint32_t bits, V lanes, float* at) {
    uint32_t spread = 0;
    // Widens each quarter's bit to four lane bits: 0b0101 becomes 0x0F0F.
    for (uint32_t quarter = 0; quarter < 4; ++quarter) spread |= (bits >> quarter & 1u) * (0xFu << (4 * quarter));
    // compress counts lanes, so dividing by 4 gives quarters: 0x0F0F stores 8 floats and returns
    // 2.
    return compress(spread, lanes, at) / 4;
  }
};
#pragma GCC pop_options
