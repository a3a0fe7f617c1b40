// The scrolling point field's cells: their lists' blocks in the arena, the
// staged items going into them, and their bounding spheres.
#include "env/field/scroll_build.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>

#include "core/memory/arena.h"
#include "core/math/float_lanes.h"

namespace {

// The block order that holds `count` items: at least 256 bytes.
int field_order_for(uint32_t count) {
  const uint32_t bytes = count * kFieldItemBytes;
  int order = bytes <= 1 ? 0 : int(std::bit_width(bytes - 1));
  return order < int(kFieldMinBlockOrder) ? int(kFieldMinBlockOrder) : order;
}

uint32_t field_capacity(uint8_t order) { return env_field_list_capacity(order); }

// A list's origins moved from where a block of order `from` keeps them to
// where one of order `to` does (the block grown or shrunk in place).
void field_move_origins(FieldCell* cell, uint32_t list, uint8_t from, uint8_t to) {
  std::memmove(env_field_list_origins(cell->lists[list], to), env_field_list_origins(cell->lists[list], from),
               size_t(cell->counts[list]) * sizeof(FieldItemOrigin));
}

void field_release_list(LevelBitmap* arena, FieldCell* cell, uint32_t list) {
  if (cell->lists[list]) core_bitmap_release_block(arena, cell->lists[list], cell->orders[list]);
  cell->lists[list] = nullptr;
  cell->orders[list] = 0;
  cell->counts[list] = 0;
}

}  // namespace

// A list's block reduced in place to the size its items need.
void field_shrink_list(LevelBitmap* arena, FieldCell* cell, uint32_t list) {
  if (cell->counts[list] == 0) {
    field_release_list(arena, cell, list);
    return;
  }
  const int order = cell->orders[list];
  const int wanted = field_order_for(cell->counts[list]);
  if (wanted >= order) return;
  core_bitmap_release_block(arena, cell->lists[list], order);
  const int level = int(arena->order) - order;
  const uint32_t node = uint32_t((reinterpret_cast<uint8_t*>(cell->lists[list]) - arena->base) >> order);
  core_bitmap_mark_used(arena, node, level, int(arena->order) - wanted);
  field_move_origins(cell, list, uint8_t(order), uint8_t(wanted));
  cell->orders[list] = uint8_t(wanted);
}

void field_clear_cell(LevelBitmap* arena, FieldCell* cell, uint16_t tag) {
  for (uint32_t l = 0; l < kFieldLists; ++l) field_release_list(arena, cell, l);
  cell->tag = tag;
  cell->touched = 0;
  cell->sphere = Vec4{0, 0, 0, 0};
}

namespace {

// A list's block made to hold `total` items at once: a first block, growth
// in place when the buddies are free, else a new block with the items
// copied. What the arena cannot give leaves the list as it was.
void field_reserve_list(LevelBitmap* arena, FieldCell* cell, uint32_t list, uint32_t total) {
  total = std::min(total, kFieldListMaxItems);
  const int wanted = field_order_for(total);
  if (!cell->lists[list]) {
    void* block = core_bitmap_alloc(arena, wanted);
    if (!block) return;
    cell->lists[list] = static_cast<FieldItem*>(block);
    cell->orders[list] = uint8_t(wanted);
    return;
  }
  const int order = cell->orders[list];
  if (wanted <= order) return;
  if (core_bitmap_grow(arena, order, cell->lists[list], wanted)) {
    field_move_origins(cell, list, uint8_t(order), uint8_t(wanted));
    cell->orders[list] = uint8_t(wanted);
    return;
  }
  void* block = core_bitmap_alloc(arena, wanted);
  if (!block) return;
  const size_t count = cell->counts[list];
  std::memcpy(block, cell->lists[list], count * sizeof(FieldItem));
  std::memcpy(env_field_list_origins(static_cast<FieldItem*>(block), uint8_t(wanted)),
              env_field_list_origins(cell->lists[list], uint8_t(order)), count * sizeof(FieldItemOrigin));
  core_bitmap_release_block(arena, cell->lists[list], order);
  cell->lists[list] = static_cast<FieldItem*>(block);
  cell->orders[list] = uint8_t(wanted);
}

bool field_list_has_room(const FieldCell& cell, uint32_t list) {
  return cell.counts[list] < kFieldListMaxItems && cell.counts[list] < field_capacity(cell.orders[list]);
}

// Every list's first block laid out from the start of a just emptied arena,
// with no search: list by list, each list's blocks largest first (so each
// is aligned to its size with no gap) and in the order of the cells within
// a size. Once a block does not fit, the rest are searched for as usual.
void field_place_fresh_lists(ScrollField* field, uint32_t* pending) {
  LevelBitmap* arena = &field->lists;
  const int top = int(arena->order);
  uint64_t cursor = 0;
  bool bumping = true;
  // The bumped blocks go into the map by address, their ancestors worked
  // out once: each size's blocks in a list lie side by side from its start,
  // the sizes largest first, the lists one after another.
  BitmapMarkRun run;
  core_bitmap_run_begin(arena, &run);
  for (uint32_t l = 0; l < kFieldLists; ++l) {
    uint32_t by_order[32] = {};
    int largest = 0;
    for (int32_t c = 0; c < field->cell_count; ++c) {
      const uint32_t wanted = pending[size_t(c) * kFieldLists + l];
      if (!wanted) continue;
      const int order = field_order_for(std::min(wanted, kFieldListMaxItems));
      ++by_order[order];
      largest = std::max(largest, order);
    }
    if (largest == 0) continue;
    cursor = (cursor + (uint64_t(1) << largest) - 1) & ~((uint64_t(1) << largest) - 1);
    uint64_t start[32] = {}, next[32] = {};
    for (int o = largest; o >= int(kFieldMinBlockOrder); --o) {
      start[o] = next[o] = cursor;
      cursor += uint64_t(by_order[o]) << o;
    }
    // This list's bumped blocks (each size's first ones) into the map.
    auto mark_bumped = [&] {
      for (int o = largest; o >= int(kFieldMinBlockOrder); --o)
        for (uint64_t at = start[o]; at < next[o]; at += uint64_t(1) << o)
          core_bitmap_run_mark(&run, uint32_t(at >> o), top - o);
    };
    for (int32_t c = 0; c < field->cell_count; ++c) {
      uint32_t& wanted = pending[size_t(c) * kFieldLists + l];
      if (!wanted) continue;
      FieldCell* cell = &field->cells[c];
      const int order = field_order_for(std::min(wanted, kFieldListMaxItems));
      wanted = 0;
      const uint64_t offset = next[order];
      const bool fits = order <= top && offset + (uint64_t(1) << order) <= arena->size;
      void* block;
      if (bumping && fits) {
        next[order] += uint64_t(1) << order;
        block = arena->base + offset;
      } else {
        // The map is whole again before the first search.
        if (bumping) {
          mark_bumped();
          core_bitmap_run_end(&run);
          bumping = false;
        }
        block = core_bitmap_alloc(arena, order);
        if (!block) continue;
      }
      cell->lists[l] = static_cast<FieldItem*>(block);
      cell->orders[l] = uint8_t(order);
    }
    if (bumping) mark_bumped();
  }
  if (bumping) core_bitmap_run_end(&run);
}

}  // namespace

// The staged items into their cells in the order they were made: each list
// grown once for all it takes; the touched cells listed once each. `fresh`:
// the arena was just emptied and no list has a block.
void field_commit_stage(ScrollField* field, FieldStage* stage, uint32_t* pending, FieldTouched* touched,
                        bool fresh) {
  for (uint32_t r = 0; r < stage->run_count; ++r) {
    const FieldStageRun run = stage->runs[r];
    for (uint32_t i = run.start; i < run.start + run.count; ++i) {
      const uint32_t t = stage->targets[i];
      const uint32_t c = t >> 4;
      ++pending[c * kFieldLists + (t >> 1 & 7u)];
      pending[c * kFieldLists + kFieldGlintList] += t & 1u;
    }
  }
  if (fresh) {
    field_place_fresh_lists(field, pending);
  } else {
    // List by list in the order of the cells, as the draw reads them.
    for (uint32_t l = 0; l < kFieldLists; ++l)
      for (int32_t c = 0; c < field->cell_count; ++c) {
        uint32_t& wanted = pending[size_t(c) * kFieldLists + l];
        if (!wanted) continue;
        FieldCell* cell = &field->cells[c];
        field_reserve_list(&field->lists, cell, l, uint32_t(cell->counts[l]) + wanted);
        wanted = 0;
      }
  }
  for (uint32_t r = 0; r < stage->run_count; ++r) {
    const FieldStageRun run = stage->runs[r];
    for (uint32_t i = run.start; i < run.start + run.count; ++i) {
      const uint32_t t = stage->targets[i];
      FieldCell* cell = &field->cells[t >> 4];
      const uint32_t pass = t >> 1 & 7u;
      const bool glint = (t & 1u) != 0;
      if (!field_list_has_room(*cell, pass) || (glint && !field_list_has_room(*cell, kFieldGlintList))) continue;
      const FieldStagePoint& at = stage->items[i];
      const FieldItem item{at.x, at.y, at.z, at.size, stage->colours[i]};
      const FieldItemOrigin origin = stage->origins[i];
      // Counts, blocks and orders read once: the item writes cannot change them.
      const uint32_t n = cell->counts[pass];
      FieldItem* list = cell->lists[pass];
      env_field_list_origins(list, cell->orders[pass])[n] = origin;
      list[n] = item;
      cell->counts[pass] = uint16_t(n + 1);
      if (glint) {
        const uint32_t g = kFieldGlintList, ng = cell->counts[g];
        FieldItem* glints = cell->lists[g];
        env_field_list_origins(glints, cell->orders[g])[ng] = origin;
        glints[ng] = item;
        cell->counts[g] = uint16_t(ng + 1);
      }
      if (!cell->touched) {
        cell->touched = 1;
        if (touched->count < touched->capacity)
          touched->cells[touched->count++] = cell;
        else
          touched->overflow = true;
      }
    }
  }
  stage->count = 0;
  stage->run_count = 0;
}

namespace {

// The sum of a point's first three squares, (x + y) + z, in every lane.
inline __m128 field_dot3(__m128 first, __m128 second) {
  const __m128 m = _mm_mul_ps(first, second);
  const __m128 s = _mm_add_ss(_mm_add_ss(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 1, 1, 1))),
                              _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 2, 2, 2)));
  return _mm_shuffle_ps(s, s, _MM_SHUFFLE(0, 0, 0, 0));
}

// The point at index i of a cell's lists 0-3 taken in order.
inline __m128 field_cell_point(const FieldCell& cell, int32_t index) {
  uint32_t l = 0;
  while (uint32_t(index) >= cell.counts[l]) index -= int32_t(cell.counts[l++]);
  return _mm_loadu_ps(&cell.lists[l][index].x);
}

// A sphere being grown over a cell's points.
struct FieldSphere {
  __m128 centre;
  float radius;
};

// The first sphere: through the pair of extreme points (by index) with the
// widest span, as the core's bounding sphere takes it.
inline FieldSphere field_sphere_start(const FieldCell& cell, const int32_t lo_index[3], const int32_t hi_index[3]) {
  float span2[3];
  for (int a = 0; a < 3; ++a) {
    const __m128 d = _mm_sub_ps(field_cell_point(cell, hi_index[a]), field_cell_point(cell, lo_index[a]));
    span2[a] = _mm_cvtss_f32(field_dot3(d, d));
  }
  int axis = 2;
  if (span2[0] > span2[1] && span2[0] > span2[2]) {
    axis = 0;
  } else if (span2[1] > span2[2]) {
    axis = 1;
  }
  const __m128 ends = _mm_add_ps(field_cell_point(cell, lo_index[axis]), field_cell_point(cell, hi_index[axis]));
  return FieldSphere{_mm_mul_ps(ends, _mm_set1_ps(0.5f)), std::sqrt(span2[axis]) * 0.5f};
}

// The sphere grown just enough to take in p when p lies outside.
inline void field_sphere_take(FieldSphere* sphere, __m128 point) {
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 d = _mm_sub_ps(point, sphere->centre);
  const __m128 dist2 = field_dot3(d, d);
  if (!(_mm_cvtss_f32(dist2) > sphere->radius * sphere->radius)) return;
  const __m128 seed = _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(dist2));
  const __m128 inv =
      _mm_mul_ps(_mm_mul_ps(half, seed), _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(dist2, _mm_mul_ps(seed, seed))));
  const float dist = _mm_cvtss_f32(_mm_mul_ps(dist2, inv));
  if (!(dist > sphere->radius)) return;
  const float grown = (sphere->radius + dist) * 0.5f;
  sphere->centre = _mm_mul_ps(
      _mm_add_ps(_mm_mul_ps(_mm_set1_ps(grown), sphere->centre), _mm_mul_ps(_mm_set1_ps(dist - grown), point)), inv);
  sphere->radius = grown;
}

inline Vec4 field_sphere_vec(const FieldSphere& sphere) {
  alignas(16) float out[4];
  _mm_store_ps(out, sphere.centre);
  return Vec4{out[0], out[1], out[2], sphere.radius};
}

LANES_GENERIC_BEGIN

// The bounding sphere of a cell's points, lists 0-3 in order, read where
// they lie: the same steps, to the bit, as vec3_bounding_sphere over the
// points (x, y, z, 0). The fourth lane holds the items' sizes, which no step
// carries into the first three. L::kWidth / 4 items a step, one to each
// 128-bit quarter.
template <class L>
[[gnu::always_inline]] inline void field_cell_sphere_of(const FieldCell& cell, Vec4* out) {
  using V = typename L::V;
  using I = typename L::I;
  constexpr uint32_t kItems = L::kWidth / 4;
  // Each lane's item in the step, as an integer and as a float.
  alignas(64) int32_t lane_items[L::kWidth];
  alignas(64) float lane_item_floats[L::kWidth];
  for (uint32_t lane = 0; lane < L::kWidth; ++lane) {
    lane_items[lane] = int32_t(lane / 4);
    lane_item_floats[lane] = float(lane / 4);
  }
  const I lane_item = L::load_i(lane_items);
  const V lane_item_float = L::load(lane_item_floats);
  // The step's items from `items` (count of them): the ones past the count
  // read the first again (their lanes are never taken).
  auto load_items = [](const FieldItem* items, uint32_t count, V* points) __attribute__((always_inline)) {
    const float* at[kItems];
    for (uint32_t q = 0; q < kItems; ++q) at[q] = &items[q < count ? q : 0].x;
    *points = L::load_quarters(at);
  };
  // First pass: the first of the least and greatest values on each axis (a
  // strict comparison keeps the first of a tie and passes over NaN), each
  // quarter keeping the first of its own items; none below 1e30 (above
  // -1e30) leaves point 0.
  V lo = L::set(1e30f), hi = L::set(-1e30f);
  I lo_at = L::set_i(0), hi_at = L::set_i(0);
  int32_t base = 0;
  for (uint32_t list = 0; list < kEnvPointPasses; ++list) {
    const FieldItem* items = cell.lists[list];
    const uint32_t count = cell.counts[list];
    for (uint32_t j = 0; j < count; j += kItems) {
      const uint32_t n = std::min(kItems, count - j);
      V p;
      load_items(items + j, n, &p);
      const auto valid = L::greater(L::set(float(n)), lane_item_float);
      const I at = L::add_i(lane_item, L::set_i(base + int32_t(j)));
      const auto below = L::both(valid, L::less(p, lo));
      const auto above = L::both(valid, L::greater(p, hi));
      lo = L::choose(below, p, lo);
      lo_at = L::choose_i(below, at, lo_at);
      hi = L::choose(above, p, hi);
      hi_at = L::choose_i(above, at, hi_at);
    }
    base += int32_t(count);
  }
  // The quarters compared pairwise: the least (greatest) value, of equal
  // values the lower index, ends in every quarter.
  auto join = [&](auto swap, auto swap_i) __attribute__((always_inline)) {
    V lo2, hi2;
    I lo2_at, hi2_at;
    swap(lo, &lo2);
    swap(hi, &hi2);
    swap_i(lo_at, &lo2_at);
    swap_i(hi_at, &hi2_at);
    const auto take_lo = L::either(L::less(lo2, lo), L::both(L::equal(lo2, lo), L::less_i(lo2_at, lo_at)));
    const auto take_hi = L::either(L::greater(hi2, hi), L::both(L::equal(hi2, hi), L::less_i(hi2_at, hi_at)));
    lo = L::choose(take_lo, lo2, lo);
    lo_at = L::choose_i(take_lo, lo2_at, lo_at);
    hi = L::choose(take_hi, hi2, hi);
    hi_at = L::choose_i(take_hi, hi2_at, hi_at);
  };
  if constexpr (kItems >= 2)
    join([](const V& from, V* to) __attribute__((always_inline)) { *to = L::template swap_quarters<1>(from); },
         [](const I& from, I* to) __attribute__((always_inline)) { *to = L::template swap_quarters_i<1>(from); });
  if constexpr (kItems >= 4)
    join([](const V& from, V* to) __attribute__((always_inline)) { *to = L::template swap_quarters<2>(from); },
         [](const I& from, I* to) __attribute__((always_inline)) { *to = L::template swap_quarters_i<2>(from); });
  alignas(64) int32_t lo_first[L::kWidth], hi_first[L::kWidth];
  L::store_i(lo_first, lo_at);
  L::store_i(hi_first, hi_at);
  FieldSphere sphere = field_sphere_start(cell, lo_first, hi_first);
  // Second pass: the sphere grown just enough to take in each outside
  // point. The outside test is made on a step's items at once; the items
  // from the first outside one on are then taken one at a time.
  V centre = L::broadcast_quarter(sphere.centre);
  V radius2 = L::set(sphere.radius * sphere.radius);
  for (uint32_t list = 0; list < kEnvPointPasses; ++list) {
    const FieldItem* items = cell.lists[list];
    const uint32_t count = cell.counts[list];
    for (uint32_t j = 0; j < count; j += kItems) {
      const uint32_t n = std::min(kItems, count - j);
      V p;
      load_items(items + j, n, &p);
      const V d = L::sub(p, centre);
      const V m = L::mul(d, d);
      const V dist2 = L::add(L::add(m, L::template shuffle_within_quarters<_MM_SHUFFLE(1, 1, 1, 1)>(m)),
                             L::template shuffle_within_quarters<_MM_SHUFFLE(2, 2, 2, 2)>(m));
      // Lane 0 of each item's quarter, for the items there are.
      const uint32_t outside = L::mask_bits(L::both(L::greater(L::set(float(n)), lane_item_float),
                                                    L::greater(dist2, radius2))) &
                               0x1111u;
      if (!outside) continue;
      for (uint32_t k = uint32_t(__builtin_ctz(outside)) / 4; k < n; ++k)
        field_sphere_take(&sphere, _mm_loadu_ps(&items[j + k].x));
      centre = L::broadcast_quarter(sphere.centre);
      radius2 = L::set(sphere.radius * sphere.radius);
    }
  }
  *out = field_sphere_vec(sphere);
}

LANES_GENERIC_END

Vec4 field_cell_sphere4(const FieldCell& cell) {
  Vec4 sphere;
  field_cell_sphere_of<FloatLanes4>(cell, &sphere);
  return sphere;
}
LANES_TARGET8 Vec4 field_cell_sphere8(const FieldCell& cell) {
  Vec4 sphere;
  field_cell_sphere_of<FloatLanes8>(cell, &sphere);
  return sphere;
}
LANES_TARGET16 Vec4 field_cell_sphere16(const FieldCell& cell) {
  Vec4 sphere;
  field_cell_sphere_of<FloatLanes16>(cell, &sphere);
  return sphere;
}

}  // namespace

Vec4 field_cell_sphere(uint32_t lanes, const FieldCell& cell) {
  if (lanes == 16) return field_cell_sphere16(cell);
  return lanes == 8 ? field_cell_sphere8(cell) : field_cell_sphere4(cell);
}
