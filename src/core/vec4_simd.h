// SSE building blocks shared by the maths library's sources. Not for use
// outside src/core: other folders call the named operations.
#pragma once
#include <emmintrin.h>

#include "core/vec4.h"

namespace simd {

inline __m128 load(const Vec4& v) { return _mm_load_ps(&v.x); }
inline void store(Vec4* out, __m128 v) { _mm_store_ps(&out->x, v); }
inline Vec4 vec(__m128 v) {
  Vec4 r;
  _mm_store_ps(&r.x, v);
  return r;
}
inline __m128 splat(float f) { return _mm_set1_ps(f); }
inline __m128 set(float x, float y, float z, float w) { return _mm_setr_ps(x, y, z, w); }

template <int i>
inline __m128 lane(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(i, i, i, i));
}
inline float first(__m128 v) { return _mm_cvtss_f32(v); }

inline __m128 add(__m128 a, __m128 b) { return _mm_add_ps(a, b); }
inline __m128 sub(__m128 a, __m128 b) { return _mm_sub_ps(a, b); }
inline __m128 mul(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }
inline __m128 div(__m128 a, __m128 b) { return _mm_div_ps(a, b); }
inline __m128 sign_mask() { return _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u))); }
inline __m128 abs(__m128 v) { return _mm_andnot_ps(sign_mask(), v); }
inline __m128 neg(__m128 v) { return _mm_xor_ps(v, sign_mask()); }
inline __m128 sign_bits(__m128 v) { return _mm_and_ps(v, sign_mask()); }
// a where mask is set, b elsewhere.
inline __m128 select(__m128 mask, __m128 a, __m128 b) {
  return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}
inline bool all(__m128 mask) { return _mm_movemask_ps(mask) == 0xF; }
inline bool any(__m128 mask) { return _mm_movemask_ps(mask) != 0; }

// The reciprocal and reciprocal-root seeds. The processors' estimate
// instructions differ from maker to maker in their low bits, so the seeds are
// the exact quotients: every machine computes the same bits.
inline __m128 rcp_seed(__m128 x) { return _mm_div_ps(_mm_set1_ps(1.0f), x); }
inline __m128 rsqrt_seed(__m128 x) { return _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(x)); }
inline float rcp_seed(float x) { return _mm_cvtss_f32(rcp_seed(_mm_set_ss(x))); }

// Seed refined by one Newton step: 2r - x r^2.
inline __m128 rcp(__m128 x) {
  __m128 r = rcp_seed(x);
  return _mm_sub_ps(_mm_add_ps(r, r), _mm_mul_ps(x, _mm_mul_ps(r, r)));
}
// Seed refined by one Newton step: 0.5 r (3 - x r^2).
inline __m128 rsqrt(__m128 x) {
  __m128 r = rsqrt_seed(x);
  return _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.5f), r),
                    _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(x, _mm_mul_ps(r, r))));
}
inline float rcp(float x) { return first(rcp(_mm_set_ss(x))); }
inline float rsqrt(float x) { return first(rsqrt(_mm_set_ss(x))); }

// Dot product of lanes 0-2, in all four lanes.
inline __m128 dot3(__m128 a, __m128 b) {
  __m128 m = _mm_mul_ps(a, b);
  __m128 s = _mm_add_ss(_mm_add_ss(m, lane<1>(m)), lane<2>(m));
  return lane<0>(s);
}
// Dot product of all four lanes, in all four lanes.
inline __m128 dot4(__m128 a, __m128 b) {
  __m128 m = _mm_mul_ps(a, b);
  __m128 s = _mm_add_ss(_mm_add_ss(_mm_add_ss(m, lane<1>(m)), lane<2>(m)), lane<3>(m));
  return lane<0>(s);
}
// Cross product of lanes 0-2; lane 3 is 0 for finite inputs.
inline __m128 cross3(__m128 a, __m128 b) {
  __m128 a_yzx = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1));
  __m128 b_zxy = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 1, 0, 2));
  __m128 a_zxy = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 1, 0, 2));
  __m128 b_yzx = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 0, 2, 1));
  return _mm_sub_ps(_mm_mul_ps(a_yzx, b_zxy), _mm_mul_ps(a_zxy, b_yzx));
}
// Refined normalisation of lanes 0-2 (all four lanes scaled).
inline __m128 normalize3(__m128 v) { return _mm_mul_ps(v, rsqrt(dot3(v, v))); }

// Integer lanes.
inline __m128i trunc_int(__m128 v) { return _mm_cvttps_epi32(v); }
inline __m128i round_int(__m128 v) { return _mm_cvtps_epi32(v); }
inline __m128 to_float(__m128i v) { return _mm_cvtepi32_ps(v); }
inline __m128 bits(__m128i v) { return _mm_castsi128_ps(v); }
inline __m128i ibits(__m128 v) { return _mm_castps_si128(v); }

// x b0 + y b1 + z b2 from the splats of lanes 0-2 of a: a point or
// direction times the rows of a matrix, summed in that order.
inline __m128 combine3(__m128 a, __m128 b0, __m128 b1, __m128 b2) {
  return add(add(mul(lane<0>(a), b0), mul(lane<1>(a), b1)), mul(lane<2>(a), b2));
}

}  // namespace simd
