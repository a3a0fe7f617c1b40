// The scrolling point field's routines over lanes, each written once over
// the lane tables of core/math/float_lanes.h and run four, eight or sixteen lanes
// an operation: the rows' words, the attractors' pull. Every width gives the
// same bits.
#include "env/field/scroll_build.h"

#include <cstddef>

#include "core/memory/arena.h"
#include "core/math/float_lanes.h"
#include "core/math/random_lanes.h"

namespace {

// The widest lanes the processor has, no wider than `width`.
uint32_t field_lanes_granted(uint32_t width) {
  if (width >= 16 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx512vl"))
    return 16;
  if (width >= 8 && __builtin_cpu_supports("avx2")) return 8;
  return 4;
}

// The width of every routine of the field (decided once; the tests narrow it).
uint32_t g_field_lane_width = field_lanes_granted(16);
// The rounding instruction for the four-lane floors where the processor has it.
bool g_field_round_floors = __builtin_cpu_supports("sse4.1");

LANES_GENERIC_BEGIN

// Quarter q of `v` (four words of generator 4 q + k) to its generator's run.
template <class L>
[[gnu::always_inline]] inline void field_store_quarters(uint32_t* out, size_t run, const typename L::V& lanes) {
  float* at = reinterpret_cast<float*>(out);
  L::template store_quarter<0>(at, lanes);
  if constexpr (L::kWidth >= 8) L::template store_quarter<1>(at + 4 * run, lanes);
  if constexpr (L::kWidth >= 16) {
    L::template store_quarter<2>(at + 8 * run, lanes);
    L::template store_quarter<3>(at + 12 * run, lanes);
  }
}

template <class L>
[[gnu::always_inline]] inline void field_fill_lanes_of(RandState* states, uint32_t count, uint32_t* out) {
  constexpr uint32_t kWidth = L::kWidth;
  alignas(64) uint32_t seeds[3][kWidth];
  for (uint32_t k = 0; k < kWidth; ++k) {
    seeds[0][k] = states[k].s1;
    seeds[1][k] = states[k].s2;
    seeds[2][k] = states[k].s3;
  }
  RandLanesOf<L> lanes{L::load_i(seeds[0]), L::load_i(seeds[1]), L::load_i(seeds[2])};
  uint32_t index = 0;
  // Four words of every generator at a time, turned within each 128-bit
  // quarter: quarter q of words[k] then holds generator 4 q + k's four.
  for (; index + 4 <= count; index += 4) {
    typename L::V words[4];
    for (int k = 0; k < 4; ++k) {
      typename L::I next;
      rand_lanes_next_of(&lanes, &next);
      words[k] = L::as_float(next);
    }
    L::transpose_quarters(words);
    for (int k = 0; k < 4; ++k) field_store_quarters<L>(out + k * size_t(count) + index, count, words[k]);
  }
  for (; index < count; ++index) {
    alignas(64) uint32_t word[kWidth];
    typename L::I next;
    rand_lanes_next_of(&lanes, &next);
    L::store_i(word, next);
    for (uint32_t k = 0; k < kWidth; ++k) out[k * size_t(count) + index] = word[k];
  }
  L::store_i(seeds[0], lanes.s1);
  L::store_i(seeds[1], lanes.s2);
  L::store_i(seeds[2], lanes.s3);
  for (uint32_t k = 0; k < kWidth; ++k) states[k] = RandState{seeds[0][k], seeds[1][k], seeds[2][k]};
}

// The pull of L::kWidth points: each lane does what a lane of the four-lane
// form does, step for step.
template <class L>
[[gnu::always_inline]] inline void field_pull_points_of(const FieldAttractorColumns& columns, const float* point_x,
                                                        const float* point_y, const float* point_z, float radius,
                                                        float falloff, float* dx, float* dy, float* dz,
                                                        int32_t* nearest) {
  using V = typename L::V;
  const V px = L::load(point_x), py = L::load(point_y), pz = L::load(point_z);
  const V r2 = L::set(radius * radius), one = L::set(1.0f);
  // The distance over the radius as a product: a root and one division per
  // attractor and point are what the pull costs.
  const V inv_r = L::set(1.0f / radius);
  const V fall = L::set(falloff);
  V sx[4], sy[4], sz[4];
  for (int l = 0; l < 4; ++l) sx[l] = sy[l] = sz[l] = L::zero();
  V best = r2;
  typename L::I best_index = L::set_i(-1);
  for (int32_t a = 0; a < columns.count; a += 4) {
#pragma GCC unroll 4
    for (int l = 0; l < 4; ++l) {
      const V ex = L::sub(L::set(columns.x[a + l]), px), ey = L::sub(L::set(columns.y[a + l]), py),
              ez = L::sub(L::set(columns.z[a + l]), pz);
      const V d2 = L::add(L::add(L::mul(ex, ex), L::mul(ey, ey)), L::mul(ez, ez));
      const auto inside = L::less(d2, r2);
      const V len = L::sqrt(d2);
      // Lanes outside take +0.
      const V k = L::keep(inside, L::div(L::sub(one, L::mul(len, inv_r)), L::add(one, L::mul(fall, d2))));
      sx[l] = L::add(sx[l], L::mul(ex, k));
      sy[l] = L::add(sy[l], L::mul(ey, k));
      sz[l] = L::add(sz[l], L::mul(ez, k));
      // Strictly closer only: of equals, the first attractor stays.
      const auto closer = L::less(d2, best);
      best = L::choose(closer, d2, best);
      best_index = L::choose_i(closer, L::set_i(a + l), best_index);
    }
  }
  L::store(dx, L::add(L::add(sx[0], sx[1]), L::add(sx[2], sx[3])));
  L::store(dy, L::add(L::add(sy[0], sy[1]), L::add(sy[2], sy[3])));
  L::store(dz, L::add(L::add(sz[0], sz[1]), L::add(sz[2], sz[3])));
  L::store_i(nearest, best_index);
}

LANES_GENERIC_END

void field_fill_lanes4(RandState* states, uint32_t count, uint32_t* out) {
  field_fill_lanes_of<FloatLanes4>(states, count, out);
}
LANES_TARGET8 void field_fill_lanes8(RandState* states, uint32_t count, uint32_t* out) {
  field_fill_lanes_of<FloatLanes8>(states, count, out);
}
LANES_TARGET16 void field_fill_lanes16(RandState* states, uint32_t count, uint32_t* out) {
  field_fill_lanes_of<FloatLanes16>(states, count, out);
}

}  // namespace

uint32_t field_lane_width() { return g_field_lane_width; }

bool field_round_floors() { return g_field_round_floors; }

void field_fill_lanes(uint32_t lanes, RandState* states, uint32_t count, uint32_t* out) {
  if (lanes == 16)
    field_fill_lanes16(states, count, out);
  else if (lanes == 8)
    field_fill_lanes8(states, count, out);
  else
    field_fill_lanes4(states, count, out);
}

bool field_attractor_columns(const FieldAttractor* attractors, int32_t count, FieldAttractorColumns* out) {
  const int32_t padded = (count + 3) & ~3;
  const uint64_t bytes = uint64_t(padded) * 16u + 256u;
  if (bytes >= arena_free_bytes()) return false;
  out->x = arena_scratch_array<float>(uint64_t(padded));
  out->y = arena_scratch_array<float>(uint64_t(padded));
  out->z = arena_scratch_array<float>(uint64_t(padded));
  out->classes = arena_scratch_array<int32_t>(uint64_t(padded));
  out->count = padded;
  for (int32_t a = 0; a < padded; ++a) {
    const bool real = a < count;
    out->x[a] = real ? attractors[a].point.x : 1e30f;
    out->y[a] = real ? attractors[a].point.y : 1e30f;
    out->z[a] = real ? attractors[a].point.z : 1e30f;
    out->classes[a] = real ? attractors[a].attractor_class : kFieldNoClass;
  }
  return true;
}

void env_pull_field_points4(const FieldAttractorColumns& columns, const float* point_x, const float* point_y,
                            const float* point_z, float radius, float falloff, float* dx, float* dy, float* dz,
                            int32_t* nearest) {
  field_pull_points_of<FloatLanes4>(columns, point_x, point_y, point_z, radius, falloff, dx, dy, dz, nearest);
}

LANES_TARGET8 void env_pull_field_points8(const FieldAttractorColumns& columns, const float* point_x,
                                          const float* point_y, const float* point_z, float radius, float falloff,
                                          float* dx, float* dy, float* dz, int32_t* nearest) {
  field_pull_points_of<FloatLanes8>(columns, point_x, point_y, point_z, radius, falloff, dx, dy, dz, nearest);
}

LANES_TARGET16 void env_pull_field_points16(const FieldAttractorColumns& columns, const float* point_x,
                                            const float* point_y, const float* point_z, float radius, float falloff,
                                            float* dx, float* dy, float* dz, int32_t* nearest) {
  field_pull_points_of<FloatLanes16>(columns, point_x, point_y, point_z, radius, falloff, dx, dy, dz, nearest);
}

bool env_field_widest_paths() { return g_field_lane_width == 16; }

bool env_field_wide_paths() { return g_field_lane_width >= 8; }

void env_select_field_paths(bool wide) {
  g_field_lane_width = field_lanes_granted(wide ? 16 : 4);
  g_field_round_floors = wide && __builtin_cpu_supports("sse4.1");
}
