// An effect's pair of lights offered to the frame's visibility lists, inline
// for the effect that offers a pair every frame for each of its sets (the
// lane hit sets): the positions come in registers and nothing is called.
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include <emmintrin.h>
#include <xmmintrin.h>

#include "render/lighting/point_lights.h"
#include "render/view/visibility.h"

// gfx_lights_from_effect_pair with the positions' x, y and z in lanes 0 and
// 1 of `xs`, `ys` and `zs`: the same lights offered, to the bit.
[[gnu::always_inline]] inline void gfx_offer_effect_light_pair(const EffectLightPair& pair, uint32_t which, __m128 xs,
                                                               __m128 ys, __m128 zs, float time,
                                                               VisibilityLists* lists) {
  if (!(which & 3) || gfx_point_light_list_full(lists)) return;
  // Each lane the operations of the one-at-a-time path in their order.
  const auto lane = [](const Vec4& vec) { return _mm_loadu_ps(&vec.x); };
  const __m128 u = _mm_add_ps(_mm_mul_ps(lane(pair.effect[0]), _mm_set1_ps(time)), lane(pair.effect[1]));
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 off = _mm_andnot_ps(_mm_set1_ps(-0.0f), _mm_sub_ps(u, half));
  const int open = _mm_movemask_ps(_mm_cmple_ps(off, half)) & int(which & 3);
  if (!open) return;
  // std::min(a, b) keeps a unless b < a: minps(b, a).
  const __m128 radius = _mm_min_ps(_mm_add_ps(lane(pair.effect[7]), _mm_mul_ps(lane(pair.effect[5]), u)),
                                   _mm_add_ps(lane(pair.effect[6]), _mm_mul_ps(lane(pair.effect[4]), u)));
  // Both spheres against the view's eight planes, each plane group loaded
  // once for the two.
  const __m128 x0 = _mm_shuffle_ps(xs, xs, 0x00), y0 = _mm_shuffle_ps(ys, ys, 0x00), z0 = _mm_shuffle_ps(zs, zs, 0x00);
  const __m128 x1 = _mm_shuffle_ps(xs, xs, 0x55), y1 = _mm_shuffle_ps(ys, ys, 0x55), z1 = _mm_shuffle_ps(zs, zs, 0x55);
  const __m128 r0 = _mm_shuffle_ps(radius, radius, 0x00), r1 = _mm_shuffle_ps(radius, radius, 0x55);
  int inside0 = 0xf, inside1 = 0xf;
  for (const PlaneGroup& g : lists->planes.groups) {
    const __m128 nx = _mm_loadu_ps(&g.nx.x), ny = _mm_loadu_ps(&g.ny.x), nz = _mm_loadu_ps(&g.nz.x);
    const __m128 d = _mm_loadu_ps(&g.d.x);
    const __m128 v0 = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x0, nx), _mm_mul_ps(y0, ny)), _mm_mul_ps(z0, nz)), d);
    const __m128 v1 = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x1, nx), _mm_mul_ps(y1, ny)), _mm_mul_ps(z1, nz)), d);
    inside0 &= _mm_movemask_ps(_mm_cmplt_ps(v0, r0));
    inside1 &= _mm_movemask_ps(_mm_cmplt_ps(v1, r1));
  }
  int live = open & ((inside0 == 0xf ? 1 : 0) | (inside1 == 0xf ? 2 : 0));
  if (!live) return;
  const __m128 k = _mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(u, u));
  const Vec4& row = lists->depth_row;
  __m128 depth = _mm_add_ps(_mm_mul_ps(xs, _mm_set1_ps(row.x)), _mm_mul_ps(ys, _mm_set1_ps(row.y)));
  depth = _mm_add_ps(_mm_add_ps(depth, _mm_mul_ps(zs, _mm_set1_ps(row.z))), _mm_set1_ps(row.w));
  depth = _mm_max_ps(_mm_set1_ps(0.0009765625f), depth);  // std::max(depth, floor)
  // Both fades with one division; std::clamp keeps a NaN, as these do.
  __m128 fade = _mm_add_ps(_mm_mul_ps(_mm_div_ps(radius, depth), lane(pair.effect[2])), lane(pair.effect[3]));
  fade = _mm_min_ps(_mm_set1_ps(1.0f), _mm_max_ps(_mm_setzero_ps(), fade));
  const __m128 red = _mm_mul_ps(_mm_mul_ps(lane(pair.colour[0]), k), fade);
  const __m128 green = _mm_mul_ps(_mm_mul_ps(lane(pair.colour[1]), k), fade);
  const __m128 blue = _mm_mul_ps(_mm_mul_ps(lane(pair.colour[2]), k), fade);
  const __m128 luminance =
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.3086f), red), _mm_mul_ps(_mm_set1_ps(0.6094f), green)),
                 _mm_mul_ps(_mm_set1_ps(0.082f), blue));
  live &= ~_mm_movemask_ps(_mm_cmple_ps(luminance, _mm_set1_ps(lists->min_luminance)));
  if (!live) return;
  // Each entry as two 16-byte halves: the sphere, then the colour with the
  // class (2), the spare byte (0) and the tag (0xffff) in the last word.
  const __m128 xy = _mm_unpacklo_ps(xs, ys), zr = _mm_unpacklo_ps(zs, radius);
  const __m128 rg = _mm_unpacklo_ps(red, green);
  const __m128 bt = _mm_unpacklo_ps(blue, _mm_castsi128_ps(_mm_set1_epi32(int32_t(0xffff0002u))));
  const __m128 halves[2][2] = {{_mm_movelh_ps(xy, zr), _mm_movelh_ps(rg, bt)},
                               {_mm_movehl_ps(zr, xy), _mm_movehl_ps(bt, rg)}};
  static_assert(sizeof(PointLightEntry) == 32 && offsetof(PointLightEntry, colour) == 16 &&
                    offsetof(PointLightEntry, light_class) == 28 && offsetof(PointLightEntry, tag) == 30,
                "the halves stored below");
  for (int i = 0; i < 2; ++i) {
    if (!(live >> i & 1) || lists->node_count >= lists->node_capacity) continue;
    auto* out = reinterpret_cast<float*>(&lists->nodes[lists->node_count++]);
    _mm_storeu_ps(out, halves[i][0]);
    _mm_storeu_ps(out + 4, halves[i][1]);
  }
}
