// The trail behind the note track's chains: the cut at the judgement line
// with the trail's length and width ramp, and the three ribbons' vertices
// along it, each written once over the lane tables of trail_lanes.h and
// made for each width.
#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/math/random.h"
#include "play/draw/note_track.h"
#include "play/draw/trail_lanes.h"

// GCC 12's 512-bit shuffles and broadcasts start from an undefined register
// that its own headers then report as uninitialised, where the passes
// inline them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace {

constexpr float kWidthRampRows = 1.5f;

// Whether the cut and the ribbons take four at a time: asked for and the
// processor has the 512-bit registers.
bool nt_trail_widest() {
  return g_play_trail_widest && g_play_trail_wide && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vl");
}

bool nt_trail_wide() { return g_play_trail_wide && __builtin_cpu_supports("avx2"); }

// The cut's state: the points written, the last point's position and the
// distance along the trail (in lane 0, the others zero).
struct TrailCut {
  TrailPoint* out;
  int32_t room, n;
  __m128 last, distance;
};

[[gnu::always_inline]] inline void nt_cut_emit(TrailCut& cut, __m128 position, __m128 dir, __m128 colour, __m128 side) {
  if (cut.n >= cut.room) return;
  if (cut.n > 0) {
    const __m128 d = _mm_sub_ps(position, cut.last);
    const __m128 sq = _mm_mul_ps(d, d);
    cut.distance = _mm_add_ss(
        cut.distance, _mm_sqrt_ss(_mm_add_ss(_mm_add_ss(sq, _mm_shuffle_ps(sq, sq, 1)), _mm_movehl_ps(sq, sq))));
  }
  cut.last = position;
  TrailPoint& t = cut.out[cut.n++];
  _mm_store_ps(&t.position.x, position);
  _mm_store_ps(&t.direction.x, dir);
  // The distance, width scale (minss: min(1, v) with a NaN v giving 1)
  // and side as one store.
  const __m128 width = _mm_min_ss(_mm_mul_ss(cut.distance, _mm_set_ss(1.0f / kWidthRampRows)), _mm_set1_ps(1.0f));
  _mm_store_ps(&t.distance, _mm_movelh_ps(_mm_unpacklo_ps(cut.distance, width), side));
  _mm_store_ps(&t.colour.x, colour);
}

// Node i on its own: left out behind the judgement line, after the cut
// point where the line falls between it and the one before.
[[gnu::always_inline]] inline void nt_cut_one(TrailCut& cut, const TrailNode* nodes, int32_t index) {
  const TrailNode& b = nodes[index];
  if (b.value < 0.0f) return;
  if (index > 0 && nodes[index - 1].value < 0.0f) {
    // The cut at the judgement line.
    const TrailNode& a = nodes[index - 1];
    const __m128 t = _mm_set1_ps(-a.value / (b.value - a.value));
    auto mix = [&](__m128 from, __m128 to) { return _mm_add_ps(from, _mm_mul_ps(_mm_sub_ps(to, from), t)); };
    const __m128 unit = nt_unit_lanes(mix(nt_node_dir(a), nt_node_dir(b)));
    nt_cut_emit(cut, mix(nt_node_pos(a), nt_node_pos(b)), unit, mix(nt_node_col(a), nt_node_col(b)),
                nt_unit_side(unit));
  }
  nt_cut_emit(cut, nt_node_pos(b), nt_node_dir(b), nt_node_col(b), _mm_load_ps(b.side));
}

// The cut with up to four nodes at a time wherever none of them is cut or
// left out (the first trail point among them too): the step lengths' roots
// at once, summed in order as emit does, and the nodes turned into points
// by the width's stores.
template <class L>
int32_t nt_resample_trail(const TrailNode* nodes, int32_t count, TrailPoint* out, int32_t room) {
  TrailCut s{out, room, 0, _mm_setzero_ps(), _mm_setzero_ps()};
  const __m128 rate4 = _mm_set1_ps(1.0f / kWidthRampRows), one = _mm_set1_ps(1.0f);
  for (int32_t i = 0; i < count && s.n < room;) {
    const int32_t k = std::min(std::min(4, count - i), room - s.n);
    if (!(i > 0 && nodes[i - 1].value < 0.0f)) {
      const typename L::Nodes group = L::load_nodes(nodes + i, k);
      const __m128* p = group.head;  // x y z value
      const __m128 v01 = _mm_unpackhi_ps(p[0], p[1]), v23 = _mm_unpackhi_ps(p[2], p[3]);
      const int below = _mm_movemask_ps(_mm_cmplt_ps(_mm_movehl_ps(v23, v01), _mm_setzero_ps()));
      if ((below & ((1 << k) - 1)) == 0) {
        // The values' lanes drop out with the transpose.
        __m128 sq0 = _mm_sub_ps(p[0], s.last), sq1 = _mm_sub_ps(p[1], p[0]);
        __m128 sq2 = _mm_sub_ps(p[2], p[1]), sq3 = _mm_sub_ps(p[3], p[2]);
        sq0 = _mm_mul_ps(sq0, sq0), sq1 = _mm_mul_ps(sq1, sq1), sq2 = _mm_mul_ps(sq2, sq2), sq3 = _mm_mul_ps(sq3, sq3);
        _MM_TRANSPOSE4_PS(sq0, sq1, sq2, sq3);
        __m128 step = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(sq0, sq1), sq2));
        // The trail's first point adds nothing.
        if (s.n == 0) step = _mm_and_ps(step, _mm_castsi128_ps(_mm_setr_epi32(0, -1, -1, -1)));
        const __m128 d0 = _mm_add_ss(s.distance, step);
        const __m128 d1 = _mm_add_ss(d0, _mm_shuffle_ps(step, step, 1));
        const __m128 d2 = _mm_add_ss(d1, _mm_shuffle_ps(step, step, 2));
        const __m128 d3 = _mm_add_ss(d2, _mm_shuffle_ps(step, step, 3));
        const __m128 d4 = _mm_movelh_ps(_mm_unpacklo_ps(d0, d1), _mm_unpacklo_ps(d2, d3));
        const __m128 w4 = _mm_min_ps(_mm_mul_ps(d4, rate4), one);
        L::put_cut_points(out + s.n, nodes + i, group, k, d4, w4);
        // The last node taken: its position (w 1) and distance (lane 0 alone).
        alignas(16) float distances[4];
        _mm_store_ps(distances, d4);
        s.last = nt_node_pos(nodes[i + k - 1]);
        s.distance = _mm_set_ss(distances[k - 1]);
        s.n += k, i += k;
        continue;
      }
    }
    nt_cut_one(s, nodes, i);
    ++i;
  }
  return s.n;
}

// What the three strips' writing needs of a chain: the strips (widest
// first), each ribbon's width, rate and scroll (rate and scroll in lane 3),
// and the bounds grown so far.
struct RibbonBlock {
  RibbonVertex* strip[3];
  __m128 width[3], rate[3], scroll[3];
  __m128 lo, hi;
};

// The pairs of points first .. first + count - 1, L::kPoints points at a
// time and the rest one at a time: each pair the point's centre less and
// plus its side times the ribbon's width and width scale, `along` the
// distance times the rate plus the scroll. The widest ribbon's pairs grow
// the bounds, point after point.
template <class L>
void nt_write_pairs(RibbonBlock& block, const TrailPoint* points, int32_t first, int32_t count) {
  using V = typename L::V;
  V width[3], rate[3], scroll[3];
#pragma GCC unroll 3
  for (int k = 0; k < 3; ++k) {
    width[k] = L::of_block(block.width[k]);
    rate[k] = L::of_block(block.rate[k]);
    scroll[k] = L::of_block(block.scroll[k]);
  }
  __m128 lo = block.lo, hi = block.hi;
  int32_t j = 0;
  for (; j + L::kPoints <= count; j += L::kPoints) {
    const typename L::Points p = L::load_points(points + first + j);
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
      const V w = L::mul(p.side, L::mul(width[k], p.scale));
      const V c = L::add(p.centre, L::add(L::mul(p.distance, rate[k]), scroll[k]));
      const V a = L::sub(c, w), b = L::add(c, w);
      L::put_pairs(&block.strip[k][2 * (first + j)].x, a, b, p);
      if (k == 0) L::grow(a, b, &lo, &hi);
    }
  }
  block.lo = lo, block.hi = hi;
  if constexpr (L::kPoints > 1)
    if (j < count) nt_write_pairs<TrailLanes4>(block, points, first + j, count - j);
}

// Each pass made at each width, with that width's instructions.
template int32_t nt_resample_trail<TrailLanes4>(const TrailNode*, int32_t, TrailPoint*, int32_t);
template void nt_write_pairs<TrailLanes4>(RibbonBlock&, const TrailPoint*, int32_t, int32_t);

#pragma GCC push_options
#pragma GCC target("avx2")
template void nt_write_pairs<TrailLanes8>(RibbonBlock&, const TrailPoint*, int32_t, int32_t);
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512dq,avx512vl,avx2")
template int32_t nt_resample_trail<TrailLanes16>(const TrailNode*, int32_t, TrailPoint*, int32_t);
template void nt_write_pairs<TrailLanes16>(RibbonBlock&, const TrailPoint*, int32_t, int32_t);
#pragma GCC pop_options

// What a chain seed gives its three ribbons apart from the song time: the
// side, width, texture rate, scroll start and the scroll's rate before its
// side. Kept for the chains drawn lately, as the same chains show frame after
// frame; a slot holds one seed's values and is overwritten by another's.
struct RibbonDraw {
  uint32_t seed;
  bool filled;
  float side[3], width[3], rate[3], scroll_start[3], scroll_rate[3];
};
constexpr uint32_t kRibbonDrawSlots = 64;
RibbonDraw g_ribbon_draws[kRibbonDrawSlots];

const RibbonDraw& nt_ribbon_draw(uint32_t seed) {
  RibbonDraw& d = g_ribbon_draws[(seed ^ seed >> 7) % kRibbonDrawSlots];
  if (d.filled && d.seed == seed) return d;
  uint32_t w[15];
  rand_fill_seeded(w, seed, 15);
  d.seed = seed, d.filled = true;
  for (int r = 0; r < 3; ++r) {
    float u[5];
    for (int k = 0; k < 5; ++k) u[k] = float(w[5 * r + k]) * (1.0f / 4294967296.0f);
    d.side[r] = u[0] >= 0.5f ? 1.0f : -1.0f;  // u < 1: the rounding of u
    d.width[r] = 0.3f + 0.3f * u[1];
    d.rate[r] = d.side[r] * (0.07f + 0.13f * u[3]);
    d.scroll_start[r] = u[2];
    d.scroll_rate[r] = 0.5f + 1.0f * u[4];
  }
  return d;
}

}  // namespace

#pragma GCC diagnostic pop

bool g_play_trail_wide = true;
bool g_play_trail_widest = true;

int32_t play_resample_trail(const TrailNode* nodes, int32_t count, TrailPoint* out, int32_t room) {
  return (nt_trail_widest() ? nt_resample_trail<TrailLanes16> : nt_resample_trail<TrailLanes4>)(nodes, count, out,
                                                                                                   room);
}

void play_ribbon_shapes(uint32_t seed, float ds, RibbonShape out[3]) {
  const RibbonDraw& d = nt_ribbon_draw(seed);
  for (int r = 0; r < 3; ++r) {
    // x - trunc(x) is fmod(x, 1) exactly; from 2^23 on floats are whole.
    const float x = d.scroll_start[r] + ds * d.side[r] * d.scroll_rate[r];
    float scroll = x - (std::fabs(x) < 8388608.0f ? float(int32_t(x)) : x);
    if (scroll < 0.0f) scroll += 1.0f;
    out[r] = RibbonShape{d.side[r], d.width[r], d.rate[r], scroll};
  }
}

void play_fill_trail_sides(TrailPoint* points, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    _mm_storel_pi(reinterpret_cast<__m64*>(points[i].side), nt_unit_side(_mm_load_ps(&points[i].direction.x)));
}

int32_t play_build_trail_ribbons(const TrailPoint* points, int32_t count, uint32_t seed, float ds,
                                 RibbonVertex* write, Vec4* bounds_min, Vec4* bounds_max) {
  static_assert(offsetof(TrailPoint, distance) == 32 && offsetof(TrailPoint, side) == 40,
                "the distance follows the direction, the side the width scale");
  if (count < 2) return 0;
  RibbonShape shapes[3];
  play_ribbon_shapes(seed, ds, shapes);
  // The widest ribbon first: c -/+ side x width is monotonic in the width,
  // so its pair alone grows the bounds as far as all three pairs would.
  int order[3] = {0, 1, 2};
  auto wider_first = [&](int at, int other) {
    if (shapes[order[other]].width > shapes[order[at]].width) std::swap(order[at], order[other]);
  };
  wider_first(0, 1), wider_first(0, 2);
  RibbonBlock r;
  for (int k = 0; k < 3; ++k) {
    const RibbonShape& sh = shapes[order[k]];
    r.strip[k] = write + 2 * count * order[k];
    r.width[k] = _mm_set1_ps(sh.width);
    r.rate[k] = _mm_setr_ps(0.0f, 0.0f, 0.0f, sh.texture_rate);
    r.scroll[k] = _mm_setr_ps(0.0f, 0.0f, 0.0f, sh.scroll);
  }
  r.lo = _mm_loadu_ps(&bounds_min->x), r.hi = _mm_loadu_ps(&bounds_max->x);
  (!nt_trail_wide()    ? nt_write_pairs<TrailLanes4>
   : nt_trail_widest() ? nt_write_pairs<TrailLanes16>
                       : nt_write_pairs<TrailLanes8>)(r, points, 0, count);
  const __m128 lo = r.lo, hi = r.hi;
  alignas(16) float out_lo[4], out_hi[4];
  _mm_store_ps(out_lo, lo);
  _mm_store_ps(out_hi, hi);
  bounds_min->x = out_lo[0], bounds_min->y = out_lo[1], bounds_min->z = out_lo[2];
  bounds_max->x = out_hi[0], bounds_max->y = out_hi[1], bounds_max->z = out_hi[2];
  return 6 * count;
}

