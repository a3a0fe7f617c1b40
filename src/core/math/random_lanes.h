// The taus88 generator of core/random run as four generators side by side,
// one a 32-bit lane: each lane steps exactly as rand_next does.
#pragma once
#include <emmintrin.h>

#include "core/math/float_lanes.h"

struct RandLanes4 {
  __m128i s1, s2, s3;
};

// One step of every lane; the four new words.
[[gnu::always_inline]] inline __m128i rand_lanes4_next(RandLanes4* state) {
  state->s1 = _mm_xor_si128(_mm_slli_epi32(_mm_and_si128(state->s1, _mm_set1_epi32(int(0xFFFFFFFEu))), 12),
                            _mm_srli_epi32(_mm_xor_si128(_mm_slli_epi32(state->s1, 13), state->s1), 19));
  state->s2 = _mm_xor_si128(_mm_slli_epi32(_mm_and_si128(state->s2, _mm_set1_epi32(int(0xFFFFFFF8u))), 4),
                            _mm_srli_epi32(_mm_xor_si128(_mm_slli_epi32(state->s2, 2), state->s2), 25));
  state->s3 = _mm_xor_si128(_mm_slli_epi32(_mm_and_si128(state->s3, _mm_set1_epi32(int(0xFFFFFFF0u))), 17),
                            _mm_srli_epi32(_mm_xor_si128(_mm_slli_epi32(state->s3, 3), state->s3), 11));
  return _mm_xor_si128(_mm_xor_si128(state->s1, state->s2), state->s3);
}

// The same generators at any lane width of core/math/float_lanes.h, for routines
// written once over the widths (always inlined into an entry point of the
// width's target): every lane steps exactly as rand_next does.
LANES_GENERIC_BEGIN
template <class L>
struct RandLanesOf {
  typename L::I s1, s2, s3;
};

// (The new words come back through `words`: a vector returned by a function
// of no target is a different ABI to GCC.)
template <class L>
[[gnu::always_inline]] inline void rand_lanes_next_of(RandLanesOf<L>* state, typename L::I* words) {
  state->s1 = L::xor_i(L::template shift_left<12>(L::and_i(state->s1, L::set_i(int(0xFFFFFFFEu)))),
                       L::template shift_right<19>(L::xor_i(L::template shift_left<13>(state->s1), state->s1)));
  state->s2 = L::xor_i(L::template shift_left<4>(L::and_i(state->s2, L::set_i(int(0xFFFFFFF8u)))),
                       L::template shift_right<25>(L::xor_i(L::template shift_left<2>(state->s2), state->s2)));
  state->s3 = L::xor_i(L::template shift_left<17>(L::and_i(state->s3, L::set_i(int(0xFFFFFFF0u)))),
                       L::template shift_right<11>(L::xor_i(L::template shift_left<3>(state->s3), state->s3)));
  *words = L::xor_i(L::xor_i(state->s1, state->s2), state->s3);
}
LANES_GENERIC_END
