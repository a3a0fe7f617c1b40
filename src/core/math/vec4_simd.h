// SSE building blocks shared by the maths library's sources. Not for use
// outside src/core: other folders call the named operations.
#pragma once
#include <emmintrin.h>

#include "core/math/vec4.h"

namespace simd {

inline __m128 load(const Vec4& vec) { return _mm_load_ps(&vec.x); }
inline void store(Vec4* out, __m128 value) { _mm_store_ps(&out->x, value); }
inline Vec4 vec(__m128 value) {
  Vec4 r;
  _mm_store_ps(&r.x, value);
  return r;
}
inline __m128 splat(float factor) { return _mm_set1_ps(factor); }
inline __m128 set(float x_value, float y_value, float z_value, float w_value) { return _mm_setr_ps(x_value, y_value, z_value, w_value); }

template <int i>
inline __m128 lane(__m128 value) {
  return _mm_shuffle_ps(value, value, _MM_SHUFFLE(i, i, i, i));
}
inline float first(__m128 value) { return _mm_cvtss_f32(value); }

inline __m128 add(__m128 first, __m128 second) { return _mm_add_ps(first, second); }
inline __m128 sub(__m128 first, __m128 second) { return _mm_sub_ps(first, second); }
inline __m128 mul(__m128 first, __m128 second) { return _mm_mul_ps(first, second); }
inline __m128 div(__m128 first, __m128 second) { return _mm_div_ps(first, second); }
inline __m128 sign_mask() { return _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u))); }
inline __m128 abs(__m128 value) { return _mm_andnot_ps(sign_mask(), value); }
inline __m128 neg(__m128 value) { return _mm_xor_ps(value, sign_mask()); }
inline __m128 sign_bits(__m128 value) { return _mm_and_ps(value, sign_mask()); }
// a where mask is set, b elsewhere.
inline __m128 select(__m128 mask, __m128 first, __m128 second) {
  return _mm_or_ps(_mm_and_ps(mask, first), _mm_andnot_ps(mask, second));
}
inline bool all(__m128 mask) { return _mm_movemask_ps(mask) == 0xF; }
inline bool any(__m128 mask) { return _mm_movemask_ps(mask) != 0; }

// The reciprocal and reciprocal-root seeds. The processors' estimate
// instructions differ from maker to maker in their low bits, so the seeds are
// the exact quotients: every machine computes the same bits.
inline __m128 rcp_seed(__m128 x_value) { return _mm_div_ps(_mm_set1_ps(1.0f), x_value); }
inline __m128 rsqrt_seed(__m128 x_value) { return _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(x_value)); }
inline float rcp_seed(float x_value) { return _mm_cvtss_f32(rcp_seed(_mm_set_ss(x_value))); }

// Seed refined by one Newton step: 2r - x r^2.
inline __m128 rcp(__m128 x_value) {
  __m128 r = rcp_seed(x_value);
  return _mm_sub_ps(_mm_add_ps(r, r), _mm_mul_ps(x_value, _mm_mul_ps(r, r)));
}
// Seed refined by one Newton step: 0.5 r (3 - x r^2).
inline __m128 rsqrt(__m128 x_value) {
  __m128 r = rsqrt_seed(x_value);
  return _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.5f), r),
                    _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(x_value, _mm_mul_ps(r, r))));
}
inline float rcp(float x_value) { return first(rcp(_mm_set_ss(x_value))); }
inline float rsqrt(float x_value) { return first(rsqrt(_mm_set_ss(x_value))); }

// Dot product of lanes 0-2, in all four lanes.
inline __m128 dot3(__m128 first, __m128 second) {
  __m128 m = _mm_mul_ps(first, second);
  __m128 s = _mm_add_ss(_mm_add_ss(m, lane<1>(m)), lane<2>(m));
  return lane<0>(s);
}
// Dot product of all four lanes, in all four lanes.
inline __m128 dot4(__m128 first, __m128 second) {
  __m128 m = _mm_mul_ps(first, second);
  __m128 s = _mm_add_ss(_mm_add_ss(_mm_add_ss(m, lane<1>(m)), lane<2>(m)), lane<3>(m));
  return lane<0>(s);
}
// Cross product of lanes 0-2; lane 3 is 0 for finite inputs.
inline __m128 cross3(__m128 first, __m128 second) {
  __m128 a_yzx = _mm_shuffle_ps(first, first, _MM_SHUFFLE(3, 0, 2, 1));
  __m128 b_zxy = _mm_shuffle_ps(second, second, _MM_SHUFFLE(3, 1, 0, 2));
  __m128 a_zxy = _mm_shuffle_ps(first, first, _MM_SHUFFLE(3, 1, 0, 2));
  __m128 b_yzx = _mm_shuffle_ps(second, second, _MM_SHUFFLE(3, 0, 2, 1));
  return _mm_sub_ps(_mm_mul_ps(a_yzx, b_zxy), _mm_mul_ps(a_zxy, b_yzx));
}
// Refined normalisation of lanes 0-2 (all four lanes scaled).
inline __m128 normalize3(__m128 value) { return _mm_mul_ps(value, rsqrt(dot3(value, value))); }

// Integer lanes.
inline __m128i trunc_int(__m128 value) { return _mm_cvttps_epi32(value); }
inline __m128i round_int(__m128 value) { return _mm_cvtps_epi32(value); }
inline __m128 to_float(__m128i lanes) { return _mm_cvtepi32_ps(lanes); }
inline __m128 bits(__m128i lanes) { return _mm_castsi128_ps(lanes); }
inline __m128i ibits(__m128 value) { return _mm_castps_si128(value); }

// x b0 + y b1 + z b2 from the splats of lanes 0-2 of a: a point or
// direction times the rows of a matrix, summed in that order.
inline __m128 combine3(__m128 first, __m128 b0, __m128 b1, __m128 b2) {
  return add(add(mul(lane<0>(first), b0), mul(lane<1>(first), b1)), mul(lane<2>(first), b2));
}

}  // namespace simd
