// The taus88 generator of core/random run as four generators side by side,
// one a 32-bit lane: each lane steps exactly as rand_next does.
#pragma once
#include <emmintrin.h>

struct RandLanes4 {
  __m128i s1, s2, s3;
};

// One step of every lane; the four new words.
[[gnu::always_inline]] inline __m128i rand_lanes4_next(RandLanes4* s) {
  s->s1 = _mm_xor_si128(_mm_slli_epi32(_mm_and_si128(s->s1, _mm_set1_epi32(int(0xFFFFFFFEu))), 12),
                        _mm_srli_epi32(_mm_xor_si128(_mm_slli_epi32(s->s1, 13), s->s1), 19));
  s->s2 = _mm_xor_si128(_mm_slli_epi32(_mm_and_si128(s->s2, _mm_set1_epi32(int(0xFFFFFFF8u))), 4),
                        _mm_srli_epi32(_mm_xor_si128(_mm_slli_epi32(s->s2, 2), s->s2), 25));
  s->s3 = _mm_xor_si128(_mm_slli_epi32(_mm_and_si128(s->s3, _mm_set1_epi32(int(0xFFFFFFF0u))), 17),
                        _mm_srli_epi32(_mm_xor_si128(_mm_slli_epi32(s->s3, 3), s->s3), 11));
  return _mm_xor_si128(_mm_xor_si128(s->s1, s->s2), s->s3);
}
