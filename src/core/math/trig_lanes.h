// The lanes' sine and cosine as inline routines, for hot callers that keep
// the angles and results in registers (no call, no trip through memory).
#pragma once
#include <emmintrin.h>
#include <immintrin.h>

#include <cstdint>

#include "core/math/float_lanes.h"

LANES_GENERIC_BEGIN

// The sine and cosine of the single-precision Cephes reduction, written once
// over the lane tables of core/math/float_lanes.h, for N vectors at once, step by
// step across them so that their chains run side by side. Always inlined
// into a caller of the width's target (no FMA: every product rounds as the
// four-lane form's does; the same results at every width).
template <class L, int N>
[[gnu::always_inline]] inline void math_sincos_lanes_of(const typename L::V* angles, typename L::V* out_sine,
                                                         typename L::V* out_cosine) {
  using V = typename L::V;
  using I = typename L::I;
  const V sign = L::set(-0.0f);
  I j[N];
  V x[N], z[N], cp[N], sp[N];
  for (int u = 0; u < N; u++) {
    j[u] = L::trunc(L::mul(L::andnot(sign, angles[u]), L::set(1.2732395f)));
    j[u] = L::and_i(L::add_i(j[u], L::set_i(1)), L::set_i(~1));
  }
  for (int u = 0; u < N; u++) {
    const V y = L::to_float(j[u]);
    x[u] = L::sub(L::andnot(sign, angles[u]), L::mul(y, L::set(0.78515625f)));
    x[u] = L::sub(x[u], L::mul(y, L::set(2.4187564849853515625e-4f)));
    x[u] = L::sub(x[u], L::mul(y, L::set(3.77489497744594108e-8f)));
  }
  for (int u = 0; u < N; u++) z[u] = L::mul(x[u], x[u]);
  for (int u = 0; u < N; u++) {
    cp[u] = L::add(L::mul(L::set(2.443315711809948e-5f), z[u]), L::set(-1.388731625493765e-3f));
    sp[u] = L::add(L::mul(L::set(-1.9515295891e-4f), z[u]), L::set(8.3321608736e-3f));
  }
  for (int u = 0; u < N; u++) {
    cp[u] = L::add(L::mul(cp[u], z[u]), L::set(4.166664568298827e-2f));
    sp[u] = L::add(L::mul(sp[u], z[u]), L::set(-1.6666654611e-1f));
  }
  for (int u = 0; u < N; u++) {
    cp[u] = L::add(L::sub(L::mul(L::mul(cp[u], z[u]), z[u]), L::mul(L::set(0.5f), z[u])), L::set(1.0f));
    sp[u] = L::add(L::mul(L::mul(sp[u], z[u]), x[u]), x[u]);
  }
  for (int u = 0; u < N; u++) {
    // Bit 1 of j: the octant pair where sine and cosine swap polynomials.
    const auto swap = L::equal_i(L::and_i(j[u], L::set_i(2)), L::set_i(2));
    const V sine = L::choose(swap, cp[u], sp[u]), cosine = L::choose(swap, sp[u], cp[u]);
    const V sine_sign =
        L::xor_(L::and_(angles[u], sign), L::as_float(L::template shift_left<29>(L::and_i(j[u], L::set_i(4)))));
    const I j2 = L::sub_i(j[u], L::set_i(2));
    const V cosine_sign = L::as_float(L::template shift_left<29>(L::andnot_i(j2, L::set_i(4))));
    out_sine[u] = L::xor_(sine, sine_sign);
    out_cosine[u] = L::xor_(cosine, cosine_sign);
  }
}

LANES_GENERIC_END

// The four-lane form, for hot callers that keep the angles and results in
// registers (no call, no trip through memory). The same operations as
// vec4_sincos: the same results.
inline void math_sincos_lanes(__m128 angles, __m128* out_sine, __m128* out_cosine) {
  math_sincos_lanes_of<FloatLanes4, 1>(&angles, out_sine, out_cosine);
}

// The same eight lanes at a time, for callers compiled for AVX2, for N
// vectors at once.
template <int N>
__attribute__((target("avx2"))) inline void math_sincos_lanes8_many(const __m256* angles, __m256* out_sine,
                                                                    __m256* out_cosine) {
  math_sincos_lanes_of<FloatLanes8, N>(angles, out_sine, out_cosine);
}

// One vector of eight lanes.
__attribute__((target("avx2"))) inline void math_sincos_lanes8(__m256 angles, __m256* out_sine, __m256* out_cosine) {
  math_sincos_lanes8_many<1>(&angles, out_sine, out_cosine);
}

// Sixteen lanes at a time, for callers compiled for AVX-512.
LANES_TARGET16 inline void math_sincos_lanes16(__m512 angles, __m512* out_sine, __m512* out_cosine) {
  math_sincos_lanes_of<FloatLanes16, 1>(&angles, out_sine, out_cosine);
}
