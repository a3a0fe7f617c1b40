// The scrolling point field's cells: their lists' blocks in the arena, the
// staged items going into them, and their bounding spheres.
#include "env/scroll_field_build.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>

#include "core/arena.h"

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

}  // namespace

// The bounding sphere of a cell's points, lists 0-3 in order, read where
// they lie: the same steps, to the bit, as vec3_bounding_sphere over the
// points (x, y, z, 0). The fourth lane holds the items' sizes, which no step
// carries into the first three.
Vec4 field_cell_sphere(const FieldCell& cell) {
  // First pass: the extreme point on each side of each axis. A strict
  // comparison keeps the first of a tie and passes over NaN: the least and
  // greatest values (min and max keep the running value on a tie or a NaN),
  // then the first point that holds each; none below 1e30 (above -1e30)
  // leaves point 0.
  __m128 lo = _mm_set1_ps(1e30f), hi = _mm_set1_ps(-1e30f);
  for (uint32_t l = 0; l < kEnvPointPasses; ++l) {
    const FieldItem* items = cell.lists[l];
    for (uint32_t j = 0; j < cell.counts[l]; ++j) {
      const __m128 p = _mm_loadu_ps(&items[j].x);
      lo = _mm_min_ps(p, lo);
      hi = _mm_max_ps(p, hi);
    }
  }
  int32_t lo_index[3] = {0, 0, 0}, hi_index[3] = {0, 0, 0};
  // Sides still to find: bits 0-2 the least of x, y, z, bits 4-6 the greatest.
  int wanted = (_mm_movemask_ps(_mm_cmplt_ps(lo, _mm_set1_ps(1e30f))) & 7) |
               (_mm_movemask_ps(_mm_cmpgt_ps(hi, _mm_set1_ps(-1e30f))) & 7) << 4;
  int32_t index = 0;
  for (uint32_t l = 0; l < kEnvPointPasses && wanted; ++l) {
    const FieldItem* items = cell.lists[l];
    for (uint32_t j = 0; j < cell.counts[l] && wanted; ++j, ++index) {
      const __m128 p = _mm_loadu_ps(&items[j].x);
      const int found = (_mm_movemask_ps(_mm_cmpeq_ps(p, lo)) | _mm_movemask_ps(_mm_cmpeq_ps(p, hi)) << 4) & wanted;
      if (!found) continue;
      for (int a = 0; a < 3; ++a) {
        if (found >> a & 1) lo_index[a] = index;
        if (found >> (a + 4) & 1) hi_index[a] = index;
      }
      wanted &= ~found;
    }
  }
  FieldSphere s = field_sphere_start(cell, lo_index, hi_index);
  // Second pass: the sphere grown just enough to take in each outside point.
  for (uint32_t l = 0; l < kEnvPointPasses; ++l) {
    const FieldItem* items = cell.lists[l];
    for (uint32_t j = 0; j < cell.counts[l]; ++j) field_sphere_take(&s, _mm_loadu_ps(&items[j].x));
  }
  return field_sphere_vec(s);
}


namespace {

// Four items from `items` (n of them, 1 to 4) as four 128-bit lanes of
// (x, y, z, size): two loads, masked past the n-th item, and one permute.
__attribute__((target("avx512f"), always_inline)) inline __m512 field_items4_512(const FieldItem* items,
                                                                                 uint32_t count) {
  const float* f = &items->x;
  const uint32_t floats = count * 5;
  const __m512 a = _mm512_maskz_loadu_ps(__mmask16(floats >= 16 ? 0xFFFFu : (1u << floats) - 1u), f);
  const __m512 b = _mm512_maskz_loadu_ps(__mmask16(floats > 16 ? (1u << (floats - 16)) - 1u : 0u), f + 16);
  const __m512i take = _mm512_setr_epi32(0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13, 15, 16, 17, 18);
  return _mm512_permutex2var_ps(a, take, b);
}

// A sphere's centre in each 128-bit lane.
__attribute__((target("avx512f"), always_inline)) inline __m512 field_centre4_512(const FieldSphere& sphere) {
  alignas(16) float c[4];
  _mm_store_ps(c, sphere.centre);
  return _mm512_setr4_ps(c[0], c[1], c[2], c[3]);
}

}  // namespace

// field_cell_sphere with the 512-bit registers, four items to a step: the
// first of the least and greatest values found in one pass (each 128-bit
// lane keeps the first of its own items, the lanes then compared value
// first, index next), and the outside test of the second pass made on four
// points at once, the points from the first outside one on then taken one
// at a time as above. The same sphere to the bit.
__attribute__((target("avx512f"))) Vec4 field_cell_sphere16(const FieldCell& cell) {
  __m512 lo = _mm512_set1_ps(1e30f), hi = _mm512_set1_ps(-1e30f);
  __m512i lo_at = _mm512_setzero_si512(), hi_at = _mm512_setzero_si512();
  const __m512i lane_item = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
  int32_t base = 0;
  for (uint32_t l = 0; l < kEnvPointPasses; ++l) {
    const FieldItem* items = cell.lists[l];
    const uint32_t count = cell.counts[l];
    for (uint32_t j = 0; j < count; j += 4) {
      const uint32_t n = std::min(4u, count - j);
      const __m512 p = field_items4_512(items + j, n);
      const __mmask16 valid = __mmask16((1u << (4 * n)) - 1u);
      const __m512i at = _mm512_add_epi32(lane_item, _mm512_set1_epi32(base + int32_t(j)));
      const __mmask16 below = _mm512_mask_cmp_ps_mask(valid, p, lo, _CMP_LT_OQ);
      const __mmask16 above = _mm512_mask_cmp_ps_mask(valid, p, hi, _CMP_GT_OQ);
      lo = _mm512_mask_mov_ps(lo, below, p);
      lo_at = _mm512_mask_mov_epi32(lo_at, below, at);
      hi = _mm512_mask_mov_ps(hi, above, p);
      hi_at = _mm512_mask_mov_epi32(hi_at, above, at);
    }
    base += int32_t(count);
  }
  // The four 128-bit lanes compared pairwise, twice: the least (greatest)
  // value, of equal values the lower index, ends in every lane.
  const __m512i swap_pairs = _mm512_setr_epi32(4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11);
  const __m512i swap_halves = _mm512_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
  for (const __m512i order : {swap_pairs, swap_halves}) {
    const __m512 lo2 = _mm512_maskz_permutexvar_ps(0xFFFF, order, lo);
    const __m512 hi2 = _mm512_maskz_permutexvar_ps(0xFFFF, order, hi);
    const __m512i lo2_at = _mm512_maskz_permutexvar_epi32(0xFFFF, order, lo_at);
    const __m512i hi2_at = _mm512_maskz_permutexvar_epi32(0xFFFF, order, hi_at);
    const __mmask16 take_lo =
        _mm512_cmp_ps_mask(lo2, lo, _CMP_LT_OQ) |
        (_mm512_cmp_ps_mask(lo2, lo, _CMP_EQ_OQ) & _mm512_cmplt_epi32_mask(lo2_at, lo_at));
    const __mmask16 take_hi =
        _mm512_cmp_ps_mask(hi2, hi, _CMP_GT_OQ) |
        (_mm512_cmp_ps_mask(hi2, hi, _CMP_EQ_OQ) & _mm512_cmplt_epi32_mask(hi2_at, hi_at));
    lo = _mm512_mask_mov_ps(lo, take_lo, lo2);
    lo_at = _mm512_mask_mov_epi32(lo_at, take_lo, lo2_at);
    hi = _mm512_mask_mov_ps(hi, take_hi, hi2);
    hi_at = _mm512_mask_mov_epi32(hi_at, take_hi, hi2_at);
  }
  const __m128i lo_first = _mm512_maskz_extracti32x4_epi32(0xF, lo_at, 0);
  const __m128i hi_first = _mm512_maskz_extracti32x4_epi32(0xF, hi_at, 0);
  const int32_t lo_index[3] = {_mm_cvtsi128_si32(lo_first), _mm_extract_epi32(lo_first, 1),
                               _mm_extract_epi32(lo_first, 2)};
  const int32_t hi_index[3] = {_mm_cvtsi128_si32(hi_first), _mm_extract_epi32(hi_first, 1),
                               _mm_extract_epi32(hi_first, 2)};
  FieldSphere s = field_sphere_start(cell, lo_index, hi_index);
  // The centre in each 128-bit lane and the radius squared, renewed as the sphere grows.
  __m512 centre = field_centre4_512(s);
  __m512 radius2 = _mm512_set1_ps(s.radius * s.radius);
  for (uint32_t l = 0; l < kEnvPointPasses; ++l) {
    const FieldItem* items = cell.lists[l];
    const uint32_t count = cell.counts[l];
    for (uint32_t j = 0; j < count; j += 4) {
      const uint32_t n = std::min(4u, count - j);
      const __m512 p = field_items4_512(items + j, n);
      const __m512 d = _mm512_sub_ps(p, centre);
      const __m512 m = _mm512_mul_ps(d, d);
      const __m512 dist2 = _mm512_add_ps(_mm512_add_ps(m, _mm512_shuffle_ps(m, m, _MM_SHUFFLE(1, 1, 1, 1))),
                                         _mm512_shuffle_ps(m, m, _MM_SHUFFLE(2, 2, 2, 2)));
      // Lane 0 of each item's four, for the items there are.
      const __mmask16 items_mask = __mmask16(0x1111u & ((1u << (4 * n)) - 1u));
      const uint32_t outside = _mm512_mask_cmp_ps_mask(items_mask, dist2, radius2, _CMP_GT_OQ);
      if (!outside) continue;
      for (uint32_t k = uint32_t(std::countr_zero(outside)) / 4; k < n; ++k)
        field_sphere_take(&s, _mm_loadu_ps(&items[j + k].x));
      centre = field_centre4_512(s);
      radius2 = _mm512_set1_ps(s.radius * s.radius);
    }
  }
  return field_sphere_vec(s);
}

