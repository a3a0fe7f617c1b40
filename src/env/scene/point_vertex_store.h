// Four point vertices written in five 16-byte stores, for the point writers
// of the environment draw: each (x, y, z, size) already in a register, the
// four colours as ARGB words. The shuffles move bits only, so each vertex
// is the one a store of its fields would write. Any thread.
#pragma once
#include <emmintrin.h>

#include "env/scene/draw.h"

// gfx_argb_to_vertex_colour on four words: red and blue trade places.
inline __m128i env_argb_to_vertex_colour4(__m128i argb) {
  return _mm_or_si128(_mm_and_si128(argb, _mm_set1_epi32(int(0xFF00FF00u))),
                      _mm_or_si128(_mm_and_si128(_mm_srli_epi32(argb, 16), _mm_set1_epi32(0xFF)),
                                   _mm_slli_epi32(_mm_and_si128(argb, _mm_set1_epi32(0xFF)), 16)));
}

// Four unsigned words as the floats nearest to them (one rounding, as a
// conversion of each would give).
inline __m128 env_words_to_floats4(__m128i words) {
  const __m128 hi = _mm_cvtepi32_ps(_mm_srli_epi32(words, 16));
  const __m128 lo = _mm_cvtepi32_ps(_mm_and_si128(words, _mm_set1_epi32(0xFFFF)));
  return _mm_add_ps(_mm_mul_ps(hi, _mm_set1_ps(65536.0f)), lo);
}

inline void env_store_point_vertices4(__m128 v0, __m128 v1, __m128 v2, __m128 v3, __m128i vertex_colours,
                                      EnvPointVertex* out) {
  const __m128 c = _mm_castsi128_ps(vertex_colours);
  float* o = &out->x;
  _mm_storeu_ps(o, v0);
  _mm_storeu_ps(o + 4, _mm_move_ss(_mm_shuffle_ps(v1, v1, _MM_SHUFFLE(2, 1, 0, 0)), c));
  _mm_storeu_ps(o + 8, _mm_shuffle_ps(_mm_shuffle_ps(v1, c, _MM_SHUFFLE(1, 1, 3, 3)), v2, _MM_SHUFFLE(1, 0, 2, 0)));
  _mm_storeu_ps(o + 12, _mm_shuffle_ps(v2, _mm_shuffle_ps(c, v3, _MM_SHUFFLE(0, 0, 2, 2)), _MM_SHUFFLE(2, 0, 3, 2)));
  _mm_storeu_ps(o + 16, _mm_shuffle_ps(v3, _mm_shuffle_ps(v3, c, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(2, 0, 2, 1)));
}
