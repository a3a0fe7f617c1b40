// The scrolling point field: layout, row generation, the cell ring and its
// incremental update.
#include "env/scroll_field.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>

#include "core/arena.h"
#include "core/geometry.h"
#include "core/random.h"
#include "core/random_lanes.h"
#include "env/env_play_view.h"
#include "render/device/target_stack.h"
#include "render/draw/vertex_colour.h"
#include "render/view/cameras.h"

namespace {

// The 256-bit forms where the processor has them (decided once).
bool g_field_wide_paths = __builtin_cpu_supports("avx2");
// And the pull's 512-bit form where the processor has that.
bool g_field_widest_paths = __builtin_cpu_supports("avx512f");
// The rounding instruction for floors where the processor has it.
bool g_field_round_floors = __builtin_cpu_supports("sse4.1");

constexpr float kTwoPowMinus32 = 2.3283064e-10f;
constexpr uint32_t kFieldTagMask = 0xFFFFu;
// A list never holds more items than its 16-bit count.
constexpr uint32_t kFieldListMaxItems = 0xFFFFu;

// The signed difference of smallest magnitude between two 16-bit tags.
int32_t field_tag_delta(uint32_t to, uint32_t from) { return int32_t(int16_t(uint16_t(to - from))); }

bool field_finite(float v) { return std::isfinite(v); }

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

int32_t field_slots(const ScrollField& f) { return f.desc->slots; }
int32_t field_columns_of(const FieldCellRow& row) { return row.end_column - row.first_column; }

void field_release_slot_cells(ScrollField* field, const FieldCellRow& row, int32_t slot, uint16_t tag) {
  FieldCell* run = row.slots[slot];
  for (int32_t c = 0; c < field_columns_of(row); ++c) field_clear_cell(&field->lists, &run[c], tag);
}

// Every cell emptied at once: the whole list arena is free again.
void field_release_all_cells(ScrollField* field) {
  core_bitmap_clear(&field->lists);
  for (uint32_t d = 0; d < field->depth_row_count; ++d) {
    const FieldCellRow& row = field->cell_rows[d];
    for (int32_t j = 0; j < field_slots(*field); ++j) {
      FieldCell* run = row.slots[j];
      for (int32_t c = 0; c < field_columns_of(row); ++c) {
        FieldCell& cell = run[c];
        std::memset(cell.lists, 0, sizeof cell.lists);
        std::memset(cell.counts, 0, sizeof cell.counts);
        std::memset(cell.orders, 0, sizeof cell.orders);
        cell.tag = uint16_t(field->base_slot + j);
        cell.touched = 0;
        cell.sphere = Vec4{0, 0, 0, 0};
      }
    }
  }
}

// Turns one depth row's slot ring by ds (|ds| < slots), clearing the slots
// that leave with the tags they take next.
void field_rotate_slots(ScrollField* field, FieldCellRow* row, uint16_t old_base, int32_t ds) {
  const int32_t slots = field_slots(*field);
  if (ds > 0) {
    for (int32_t i = 0; i < ds; ++i) field_release_slot_cells(field, *row, i, uint16_t(old_base + i + slots));
  } else {
    for (int32_t i = slots + ds; i < slots; ++i)
      field_release_slot_cells(field, *row, i, uint16_t(old_base + i - slots));
  }
  FieldCell* turned[256];
  for (int32_t i = 0; i < slots; ++i) turned[((i - ds) % slots + slots) % slots] = row->slots[i];
  std::memcpy(row->slots, turned, sizeof(FieldCell*) * size_t(slots));
}

// Removes the items of rows [first, first + count) (tags modulo 65536).
void field_remove_rows(ScrollField* field, uint16_t first, uint32_t count) {
  for (int32_t i = 0; i < field->cell_count; ++i) {
    FieldCell* cell = &field->cells[i];
    bool any = false;
    for (uint32_t l = 0; l < kFieldLists; ++l) {
      FieldItem* items = cell->lists[l];
      if (!items) continue;
      FieldItemOrigin* origins = env_field_list_origins(items, cell->orders[l]);
      uint32_t kept = 0;
      for (uint32_t k = 0; k < cell->counts[l]; ++k)
        if (uint16_t(origins[k].row_tag - first) >= count) {
          items[kept] = items[k];
          origins[kept++] = origins[k];
        }
      if (kept != cell->counts[l]) {
        cell->counts[l] = uint16_t(kept);
        field_shrink_list(&field->lists, cell, l);
      }
      any = any || cell->counts[l] != 0;
    }
    if (!any) cell->sphere.w = 0.0f;
  }
}

// The unwrapped first slot of the window whose first row is `a`.
int64_t field_window_base(const FieldLayout& lay, double a) {
  return int64_t(std::floor(a * double(lay.slot_ratio) + double(lay.half_spare))) - lay.half_slots;
}

struct FieldTouched {
  FieldCell** cells;
  uint32_t count, capacity;
  bool overflow;  // cells past the capacity stay marked
};

// Remainders of four words by a fixed divisor b without a division: a
// quotient from the high half of the word times 2^32 / b rounded up, which
// is the true one or one more, and the remainder put back by b when it
// comes out below zero. b from 1 to 65535.
struct FieldRemainders4 {
  __m128i multiplier, divisor, keep;  // keep: all ones, or none when b is 1
  __m128i of(__m128i w) const {
    const __m128i even = _mm_mul_epu32(w, multiplier);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(w, 32), multiplier);
    const __m128i high = _mm_set_epi32(-1, 0, -1, 0);
    const __m128i q = _mm_or_si128(_mm_srli_epi64(even, 32), _mm_and_si128(odd, high));
    const __m128i qb = _mm_or_si128(_mm_andnot_si128(high, _mm_mul_epu32(q, divisor)),
                                    _mm_slli_epi64(_mm_mul_epu32(_mm_srli_epi64(q, 32), divisor), 32));
    const __m128i r = _mm_sub_epi32(w, qb);
    return _mm_and_si128(keep, _mm_add_epi32(r, _mm_and_si128(divisor, _mm_cmplt_epi32(r, _mm_setzero_si128()))));
  }
};
FieldRemainders4 field_remainders4(uint32_t b) {
  const uint32_t multiplier = b > 1 ? uint32_t(((uint64_t(1) << 32) + b - 1) / b) : 0;
  return FieldRemainders4{_mm_set1_epi32(int32_t(multiplier)), _mm_set1_epi32(int32_t(b)),
                          _mm_set1_epi32(b > 1 ? -1 : 0)};
}

// The hues of a material by the remainders they come from: the wide hue
// by w4 mod b, the narrow one by the mean of four remainders (b = 2 t).
// Without a table (a spread too wide) the hue is worked out each time.
constexpr uint32_t kFieldHueTableMax = 4096;
struct FieldHues {
  uint32_t b;
  uint64_t inverse;  // 2^64 / b rounded up: remainders without a division
  const int16_t* wide;
  const int16_t* narrow;
  uint32_t mod(uint32_t word) const { return uint32_t((static_cast<unsigned __int128>(inverse * word) * b) >> 64); }
};

int32_t field_wrap_hue(int32_t hue) { return ((hue % 360) + 360) % 360; }
int32_t field_wide_hue(int32_t t, uint32_t r) { return field_wrap_hue(int32_t(r) + 360 - t); }
int32_t field_narrow_hue(int32_t t, uint32_t mean) {
  const int32_t d = (int32_t(mean) + 360 - t + 180) % 360 - 180;
  return field_wrap_hue(d * d * d / (t * t) + 360);
}

// The tables in scratch, when they fit.
FieldHues field_hues(const EnvMaterial& m) {
  const int32_t t = m.hue_spread;
  const uint32_t b = uint32_t(2 * t);
  FieldHues h{b, b ? ~uint64_t(0) / b + 1 : 0, nullptr, nullptr};
  if (b == 0 || b > kFieldHueTableMax || uint64_t(b) * 4 + 64 >= arena_free_bytes()) return h;
  int16_t* wide = arena_scratch_array<int16_t>(b);
  int16_t* narrow = arena_scratch_array<int16_t>(b);
  for (uint32_t r = 0; r < b; ++r) {
    wide[r] = int16_t(field_wide_hue(t, r));
    narrow[r] = int16_t(field_narrow_hue(t, r));
  }
  h.wide = wide;
  h.narrow = narrow;
  return h;
}

int32_t field_hue(const EnvMaterial& m, const FieldHues& h, float v, const uint32_t* w) {
  if (h.b == 0) return 0;
  if (v > m.wide_hue_threshold) {
    const uint32_t r = h.mod(w[4]);
    return h.wide ? h.wide[r] : field_wide_hue(m.hue_spread, r);
  }
  const uint32_t mean = (h.mod(w[4]) + h.mod(w[5]) + h.mod(w[6]) + h.mod(w[7])) / 4;
  return h.narrow ? h.narrow[mean] : field_narrow_hue(m.hue_spread, mean);
}

bool field_attractor_columns(const FieldAttractor* attractors, int32_t n, FieldAttractorColumns* out) {
  const int32_t padded = (n + 3) & ~3;
  const uint64_t bytes = uint64_t(padded) * 16u + 256u;
  if (bytes >= arena_free_bytes()) return false;
  out->x = arena_scratch_array<float>(uint64_t(padded));
  out->y = arena_scratch_array<float>(uint64_t(padded));
  out->z = arena_scratch_array<float>(uint64_t(padded));
  out->classes = arena_scratch_array<int32_t>(uint64_t(padded));
  out->count = padded;
  for (int32_t a = 0; a < padded; ++a) {
    const bool real = a < n;
    out->x[a] = real ? attractors[a].point.x : 1e30f;
    out->y[a] = real ? attractors[a].point.y : 1e30f;
    out->z[a] = real ? attractors[a].point.z : 1e30f;
    out->classes[a] = real ? attractors[a].attractor_class : kFieldNoClass;
  }
  return true;
}

// A row's words, made ahead.
struct FieldWords {
  const uint32_t* words;
  uint32_t at(uint32_t j) const { return words[j]; }
};

// `count` words of four generators at once, each generator's words in a
// run of their own (out + k * count), the same words rand_fill draws; the
// generators move on past them.
void field_fill_lanes(RandState states[4], uint32_t count, uint32_t* out) {
  RandLanes4 lanes4{_mm_setr_epi32(int(states[0].s1), int(states[1].s1), int(states[2].s1), int(states[3].s1)),
                    _mm_setr_epi32(int(states[0].s2), int(states[1].s2), int(states[2].s2), int(states[3].s2)),
                    _mm_setr_epi32(int(states[0].s3), int(states[1].s3), int(states[2].s3), int(states[3].s3))};
  auto step = [&lanes4]() { return _mm_castsi128_ps(rand_lanes4_next(&lanes4)); };
  uint32_t i = 0;
  // Four words of the four generators at a time, turned into four words of each.
  for (; i + 4 <= count; i += 4) {
    __m128 w0 = step(), w1 = step(), w2 = step(), w3 = step();
    _MM_TRANSPOSE4_PS(w0, w1, w2, w3);
    _mm_storeu_ps(reinterpret_cast<float*>(out + i), w0);
    _mm_storeu_ps(reinterpret_cast<float*>(out + count + i), w1);
    _mm_storeu_ps(reinterpret_cast<float*>(out + 2 * size_t(count) + i), w2);
    _mm_storeu_ps(reinterpret_cast<float*>(out + 3 * size_t(count) + i), w3);
  }
  for (; i < count; ++i) {
    alignas(16) uint32_t lanes[4];
    _mm_store_ps(reinterpret_cast<float*>(lanes), step());
    for (uint32_t k = 0; k < 4; ++k) out[k * size_t(count) + i] = lanes[k];
  }
  alignas(16) uint32_t kept[3][4];
  _mm_store_si128(reinterpret_cast<__m128i*>(kept[0]), lanes4.s1);
  _mm_store_si128(reinterpret_cast<__m128i*>(kept[1]), lanes4.s2);
  _mm_store_si128(reinterpret_cast<__m128i*>(kept[2]), lanes4.s3);
  for (int k = 0; k < 4; ++k) states[k] = RandState{kept[0][k], kept[1][k], kept[2][k]};
}

// One step of eight generators side by side (the 256-bit form of the step
// above).
__attribute__((target("avx2"), always_inline)) inline __m256 field_step8(__m256i& s1, __m256i& s2, __m256i& s3) {
  s1 = _mm256_xor_si256(_mm256_slli_epi32(_mm256_and_si256(s1, _mm256_set1_epi32(int(0xFFFFFFFEu))), 12),
                        _mm256_srli_epi32(_mm256_xor_si256(_mm256_slli_epi32(s1, 13), s1), 19));
  s2 = _mm256_xor_si256(_mm256_slli_epi32(_mm256_and_si256(s2, _mm256_set1_epi32(int(0xFFFFFFF8u))), 4),
                        _mm256_srli_epi32(_mm256_xor_si256(_mm256_slli_epi32(s2, 2), s2), 25));
  s3 = _mm256_xor_si256(_mm256_slli_epi32(_mm256_and_si256(s3, _mm256_set1_epi32(int(0xFFFFFFF0u))), 17),
                        _mm256_srli_epi32(_mm256_xor_si256(_mm256_slli_epi32(s3, 3), s3), 11));
  return _mm256_castsi256_ps(_mm256_xor_si256(_mm256_xor_si256(s1, s2), s3));
}

// field_fill_lanes for eight generators with the 256-bit registers: each
// generator's words in a run of their own (out + k * count).
__attribute__((target("avx2"))) void field_fill_lanes8(RandState states[8], uint32_t count, uint32_t* out) {
  alignas(32) uint32_t seeds[3][8];
  for (int k = 0; k < 8; ++k) {
    seeds[0][k] = states[k].s1;
    seeds[1][k] = states[k].s2;
    seeds[2][k] = states[k].s3;
  }
  __m256i s1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(seeds[0]));
  __m256i s2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(seeds[1]));
  __m256i s3 = _mm256_load_si256(reinterpret_cast<const __m256i*>(seeds[2]));
  uint32_t i = 0;
  // Four words of the eight generators at a time, turned in each half:
  // the low half then holds generator k's four words, the high half k + 4's.
  for (; i + 4 <= count; i += 4) {
    const __m256 w0 = field_step8(s1, s2, s3), w1 = field_step8(s1, s2, s3), w2 = field_step8(s1, s2, s3),
                 w3 = field_step8(s1, s2, s3);
    const __m256 t0 = _mm256_unpacklo_ps(w0, w1), t2 = _mm256_unpacklo_ps(w2, w3);
    const __m256 t1 = _mm256_unpackhi_ps(w0, w1), t3 = _mm256_unpackhi_ps(w2, w3);
    const __m256 r[4] = {_mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)),
                         _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2)),
                         _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)),
                         _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2))};
    for (int k = 0; k < 4; ++k) {
      _mm_storeu_ps(reinterpret_cast<float*>(out + k * size_t(count) + i), _mm256_castps256_ps128(r[k]));
      _mm_storeu_ps(reinterpret_cast<float*>(out + (k + 4) * size_t(count) + i), _mm256_extractf128_ps(r[k], 1));
    }
  }
  for (; i < count; ++i) {
    alignas(32) uint32_t lanes[8];
    _mm256_store_ps(reinterpret_cast<float*>(lanes), field_step8(s1, s2, s3));
    for (uint32_t k = 0; k < 8; ++k) out[k * size_t(count) + i] = lanes[k];
  }
  _mm256_store_si256(reinterpret_cast<__m256i*>(seeds[0]), s1);
  _mm256_store_si256(reinterpret_cast<__m256i*>(seeds[1]), s2);
  _mm256_store_si256(reinterpret_cast<__m256i*>(seeds[2]), s3);
  for (int k = 0; k < 8; ++k) states[k] = RandState{seeds[0][k], seeds[1][k], seeds[2][k]};
}

// One step of sixteen generators side by side (the 512-bit form).
__attribute__((target("avx512f"), always_inline)) inline __m512i field_step16(__m512i& s1, __m512i& s2,
                                                                              __m512i& s3) {
  // Every lane kept: the masked shifts are the plain ones.
  const __mmask16 all = 0xFFFF;
  s1 = _mm512_xor_si512(_mm512_maskz_slli_epi32(all, _mm512_and_si512(s1, _mm512_set1_epi32(int(0xFFFFFFFEu))), 12),
                        _mm512_maskz_srli_epi32(all, _mm512_xor_si512(_mm512_maskz_slli_epi32(all, s1, 13), s1), 19));
  s2 = _mm512_xor_si512(_mm512_maskz_slli_epi32(all, _mm512_and_si512(s2, _mm512_set1_epi32(int(0xFFFFFFF8u))), 4),
                        _mm512_maskz_srli_epi32(all, _mm512_xor_si512(_mm512_maskz_slli_epi32(all, s2, 2), s2), 25));
  s3 = _mm512_xor_si512(_mm512_maskz_slli_epi32(all, _mm512_and_si512(s3, _mm512_set1_epi32(int(0xFFFFFFF0u))), 17),
                        _mm512_maskz_srli_epi32(all, _mm512_xor_si512(_mm512_maskz_slli_epi32(all, s3, 3), s3), 11));
  return _mm512_xor_si512(_mm512_xor_si512(s1, s2), s3);
}

// field_fill_lanes for sixteen generators with the 512-bit registers: each
// generator's words in a run of their own (out + k * count).
__attribute__((target("avx512f"))) void field_fill_lanes16(RandState states[16], uint32_t count, uint32_t* out) {
  alignas(64) uint32_t seeds[3][16];
  for (int k = 0; k < 16; ++k) {
    seeds[0][k] = states[k].s1;
    seeds[1][k] = states[k].s2;
    seeds[2][k] = states[k].s3;
  }
  __m512i s1 = _mm512_load_si512(seeds[0]);
  __m512i s2 = _mm512_load_si512(seeds[1]);
  __m512i s3 = _mm512_load_si512(seeds[2]);
  // Every lane kept: the masked forms are the plain ones.
  const __mmask16 all = 0xFFFF;
  const __mmask8 all8 = 0xFF, all4 = 0xF;
  uint32_t i = 0;
  // Four words of the sixteen generators at a time, turned in each 128-bit
  // lane: lane q of r[k] then holds generator 4 q + k's four words.
  for (; i + 4 <= count; i += 4) {
    const __m512i w0 = field_step16(s1, s2, s3), w1 = field_step16(s1, s2, s3), w2 = field_step16(s1, s2, s3),
                  w3 = field_step16(s1, s2, s3);
    const __m512i t0 = _mm512_maskz_unpacklo_epi32(all, w0, w1), t2 = _mm512_maskz_unpacklo_epi32(all, w2, w3);
    const __m512i t1 = _mm512_maskz_unpackhi_epi32(all, w0, w1), t3 = _mm512_maskz_unpackhi_epi32(all, w2, w3);
    const __m512i r[4] = {_mm512_maskz_unpacklo_epi64(all8, t0, t2), _mm512_maskz_unpackhi_epi64(all8, t0, t2),
                          _mm512_maskz_unpacklo_epi64(all8, t1, t3), _mm512_maskz_unpackhi_epi64(all8, t1, t3)};
    for (int k = 0; k < 4; ++k) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k * size_t(count) + i),
                       _mm512_maskz_extracti32x4_epi32(all4, r[k], 0));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (k + 4) * size_t(count) + i),
                       _mm512_maskz_extracti32x4_epi32(all4, r[k], 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (k + 8) * size_t(count) + i),
                       _mm512_maskz_extracti32x4_epi32(all4, r[k], 2));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (k + 12) * size_t(count) + i),
                       _mm512_maskz_extracti32x4_epi32(all4, r[k], 3));
    }
  }
  for (; i < count; ++i) {
    alignas(64) uint32_t lanes[16];
    _mm512_store_si512(lanes, field_step16(s1, s2, s3));
    for (uint32_t k = 0; k < 16; ++k) out[k * size_t(count) + i] = lanes[k];
  }
  _mm512_store_si512(seeds[0], s1);
  _mm512_store_si512(seeds[1], s2);
  _mm512_store_si512(seeds[2], s3);
  for (int k = 0; k < 16; ++k) states[k] = RandState{seeds[0][k], seeds[1][k], seeds[2][k]};
}

// Attractors from a row's words, as env_place_attractors draws them.
void field_attractors_from(const FieldLayout& layout, const FieldWords& words, FieldAttractor* out, int32_t n,
                           uint32_t class_count) {
  const uint32_t per = class_count > 0 ? 4 : 3;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t j = uint32_t(i) * per;
    out[i].point = env_field_point(layout, words.at(j), words.at(j + 1), words.at(j + 2), 0.0f);
    out[i].attractor_class = class_count > 0 ? uint8_t(words.at(j + 3) % class_count) : kFieldNoClass;
  }
}

// Four unsigned words as the floats nearest to them (one rounding, as a
// conversion of each would give).
inline __m128 field_words_to_floats(__m128i w) {
  const __m128 hi = _mm_cvtepi32_ps(_mm_srli_epi32(w, 16));
  const __m128 lo = _mm_cvtepi32_ps(_mm_and_si128(w, _mm_set1_epi32(0xFFFF)));
  return _mm_add_ps(_mm_mul_ps(hi, _mm_set1_ps(65536.0f)), lo);
}

// floor of four floats and of two doubles, exactly as std::floor: values
// too large to have a fraction (and infinities, NaNs) stay as they are.
inline __m128 field_floor_ps(__m128 v) {
  const __m128 sign = _mm_set1_ps(-0.0f), big = _mm_set1_ps(8388608.0f);
  const __m128 magnitude = _mm_andnot_ps(sign, v);
  const __m128 r = _mm_or_ps(big, _mm_and_ps(sign, v));
  __m128 t = _mm_sub_ps(_mm_add_ps(v, r), r);
  t = _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, v), _mm_set1_ps(1.0f)));
  // A negative value keeps its sign (-0.0 stays -0.0).
  const __m128 small = _mm_cmplt_ps(magnitude, big);
  return _mm_or_ps(_mm_and_ps(small, _mm_or_ps(t, _mm_and_ps(sign, v))), _mm_andnot_ps(small, v));
}

inline __m128d field_floor_pd(__m128d v) {
  const __m128d sign = _mm_set1_pd(-0.0), big = _mm_set1_pd(4503599627370496.0);
  const __m128d magnitude = _mm_andnot_pd(sign, v);
  const __m128d r = _mm_or_pd(big, _mm_and_pd(sign, v));
  __m128d t = _mm_sub_pd(_mm_add_pd(v, r), r);
  t = _mm_sub_pd(t, _mm_and_pd(_mm_cmpgt_pd(t, v), _mm_set1_pd(1.0)));
  const __m128d small = _mm_cmplt_pd(magnitude, big);
  return _mm_or_pd(_mm_and_pd(small, _mm_or_pd(t, _mm_and_pd(sign, v))), _mm_andnot_pd(small, v));
}

// The same floors by the rounding instruction (toward minus infinity),
// which gives std::floor's results too (-0.0, infinities and NaNs kept):
// only where the processor has it. Written out so that the form without it
// stays free of it.
template <bool kRound>
inline __m128 field_floor4(__m128 v) {
  if constexpr (kRound) {
    asm("roundps $1, %1, %0" : "=x"(v) : "x"(v));
    return v;
  } else {
    return field_floor_ps(v);
  }
}

template <bool kRound>
inline __m128d field_floor2(__m128d v) {
  if constexpr (kRound) {
    asm("roundpd $1, %1, %0" : "=x"(v) : "x"(v));
    return v;
  } else {
    return field_floor_pd(v);
  }
}

// Items made but not yet in their cells: each with its cell index, list
// and whether it glints (target = cell << 4 | list << 1 | glint). Each row
// takes a run of room for all its items; the runs, in the rows' order, say
// where each row's landed items start and how many there are.
struct FieldStageRun {
  uint32_t start, count;
};
// A staged item's (x, y, z, size); its colour is kept apart.
struct FieldStagePoint {
  float x, y, z, size;
};
struct FieldStage {
  FieldStagePoint* items;
  uint32_t* colours;
  FieldItemOrigin* origins;
  uint32_t* targets;
  uint32_t count, capacity;  // room taken by the runs, room there is
  FieldStageRun* runs;
  uint32_t run_count;
};

// Items of a row made at a time: their words stay close while the points,
// pull, cells and colours are made from them.
constexpr uint32_t kFieldChunkItems = 32;

// A chunk's points before and after the attractors' pull, by item; then,
// by the items that land in order, what their colours are made from (the
// item in the chunk, its size word v and saturation).
struct FieldChunkPoints {
  alignas(64) float x[kFieldChunkItems];
  alignas(64) float y[kFieldChunkItems];
  alignas(64) float z[kFieldChunkItems];
  alignas(64) float dx[kFieldChunkItems];
  alignas(64) float dy[kFieldChunkItems];
  alignas(64) float dz[kFieldChunkItems];
  alignas(64) int32_t nearest[kFieldChunkItems];
  alignas(64) int32_t index[kFieldChunkItems];
  alignas(64) float v[kFieldChunkItems];
  alignas(64) float saturation[kFieldChunkItems];
  // Each item as it is staged, whether it lands or not: the bits of
  // `lands` say which do.
  alignas(64) FieldStagePoint items[kFieldChunkItems];
  alignas(64) uint32_t origins[kFieldChunkItems];
  alignas(64) uint32_t targets[kFieldChunkItems];
  alignas(64) int32_t hues[kFieldChunkItems];    // from the tables (when there are tables)
  alignas(64) int32_t alphas[kFieldChunkItems];
  uint32_t lands;
};
static_assert(kFieldChunkItems % 16 == 0 && kFieldChunkItems <= 32, "chunks of whole sixteens in one mask");
static_assert(kEnvPointPasses == 4, "the pass is two bits of a word");
static_assert(sizeof(FieldItemOrigin) == 4 && offsetof(FieldItemOrigin, item_class) == 2,
              "an origin is its tag and class in one word");

// What a row keeps from one chunk of its items to the next.
struct FieldRowWork {
  uint16_t tag;
  bool pulled;
  FieldAttractorColumns columns;
  int64_t lowest_slot, end_slot;
  int32_t lowest_index;  // where the lowest slot sits in the ring
  double row_x;
  FieldStageRun run;
};

// Words k..k+3 of four items (13 each from `w`), each word as four lanes:
// four loads turned, where one lane at a time would stall on the stack.
inline void field_item_words4(const uint32_t* w, uint32_t k, __m128i out[4]) {
  __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(w + k));
  __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(w + 13 + k));
  __m128 c = _mm_loadu_ps(reinterpret_cast<const float*>(w + 26 + k));
  __m128 d = _mm_loadu_ps(reinterpret_cast<const float*>(w + 39 + k));
  _MM_TRANSPOSE4_PS(a, b, c, d);
  out[0] = _mm_castps_si128(a);
  out[1] = _mm_castps_si128(b);
  out[2] = _mm_castps_si128(c);
  out[3] = _mm_castps_si128(d);
}

// env_field_point of four items at once (x base 0), to the bit.
void field_points4(const FieldLayout& lay, const uint32_t* w, float fallback_z, float* x, float* y, float* z) {
  __m128i u[4];
  field_item_words4(w, 9, u);
  const __m128 k32 = _mm_set1_ps(kTwoPowMinus32);
  const __m128 u0 = field_words_to_floats(u[0]);
  const __m128 u1 = field_words_to_floats(u[1]);
  const __m128 u2 = field_words_to_floats(u[2]);
  _mm_storeu_ps(x, _mm_add_ps(_mm_setzero_ps(), _mm_mul_ps(_mm_mul_ps(u0, _mm_set1_ps(lay.row_length)), k32)));
  const float a = lay.quad_a, b = lay.quad_b;
  const __m128 c = _mm_sub_ps(_mm_set1_ps(lay.area0), _mm_mul_ps(u1, _mm_set1_ps(lay.area_scaled)));
  const __m128 disc = _mm_sub_ps(_mm_set1_ps(b * b), _mm_mul_ps(_mm_set1_ps(4.0f * a), c));
  const __m128 solved = a == 0.0f ? _mm_setzero_ps() : _mm_cmpge_ps(disc, _mm_setzero_ps());
  const __m128 root = _mm_sqrt_ps(disc), den = _mm_set1_ps(2.0f * a), vb = _mm_set1_ps(b);
  const __m128 z0 = _mm_div_ps(_mm_sub_ps(root, vb), den);
  const __m128 z1 = _mm_div_ps(_mm_sub_ps(_mm_set1_ps(-b), root), den);
  const __m128 lower = _mm_cmplt_ps(z1, z0);
  const __m128 zs = _mm_or_ps(_mm_and_ps(lower, z1), _mm_andnot_ps(lower, z0));
  const __m128 zz = _mm_or_ps(_mm_and_ps(solved, zs), _mm_andnot_ps(solved, _mm_set1_ps(fallback_z)));
  const __m128 lo = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(lay.item_lower.slope), zz), _mm_set1_ps(lay.item_lower.offset));
  const __m128 hi = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(lay.item_upper.slope), zz), _mm_set1_ps(lay.item_upper.offset));
  const __m128 yy = _mm_add_ps(lo, _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(hi, lo), u2), k32));
  _mm_storeu_ps(y, _mm_and_ps(_mm_cmpord_ps(zz, zz), yy));
  _mm_storeu_ps(z, zz);
}

// A row's start: its attractors and those of the rows that reach it (the
// row's own from the first of its words, `own_words`), and the slots every
// window holding it holds. The attractors stay in scratch until the row's
// items are all made.
void field_begin_row(const ScrollField* field, uint16_t tag, double position, const uint32_t* own_words,
                     FieldRowWork* work) {
  const FieldLayout& lay = field->layout;
  const ScrollFieldDesc& desc = *field->desc;
  work->tag = tag;
  work->pulled = false;
  // Rows whose attractors reach this row, at most kFieldMaxAttractorRows a side.
  const float reach = std::ceil(desc.attractor_radius * lay.inv_row_length);
  const int32_t f = reach > 0.0f ? int32_t(std::min(reach, float(kFieldMaxAttractorRows))) : 0;
  const int32_t per_row = lay.attractors_per_row;
  FieldAttractor* attractors = nullptr;
  int32_t attractor_count = 0;
  const uint64_t attractor_bytes = uint64_t(2 * f + 1) * uint64_t(per_row) * sizeof(FieldAttractor) + 64;
  if (per_row > 0 && attractor_bytes < arena_free_bytes()) {
    attractors = arena_scratch_array<FieldAttractor>(uint64_t(2 * f + 1) * uint64_t(per_row));
  }
  RandState other{};
  const uint32_t classes = desc.material.class_count;
  if (attractors) {
    for (int32_t n = f; n >= 1; --n) {
      env_field_row_state(uint16_t(tag - n), field->seed, &other);
      env_place_attractors(lay, &other, attractors + attractor_count, per_row, -float(n) * lay.row_length, classes);
      attractor_count += per_row;
    }
    field_attractors_from(lay, FieldWords{own_words}, attractors + attractor_count, per_row, classes);
    attractor_count += per_row;
    for (int32_t n = 1; n <= f; ++n) {
      env_field_row_state(uint16_t(tag + n), field->seed, &other);
      env_place_attractors(lay, &other, attractors + attractor_count, per_row, float(n) * lay.row_length, classes);
      attractor_count += per_row;
    }
  }
  work->pulled = attractor_count > 0 && field_attractor_columns(attractors, attractor_count, &work->columns);
  work->lowest_slot = field_window_base(lay, position);
  work->end_slot = field_window_base(lay, position - double(field->row_count - 1)) + desc.slots;
  // Slot numbers past the lowest are small: the slot's index in the ring is
  // that difference plus where the lowest slot sits.
  work->lowest_index = int32_t(uint16_t(work->lowest_slot - int64_t(field->base_slot)));
  work->row_x = position * double(lay.row_length);
}

// The landed items of a chunk to the stage from `count` on, sixteen at a
// time with the 512-bit registers: each array's landed entries pressed
// together and stored under a mask. The same entries as one at a time.
__attribute__((target("avx512f"))) uint32_t field_stage_landed16(FieldChunkPoints& pts, int32_t items,
                                                                FieldStage* stage, uint32_t count,
                                                                uint32_t staged_from) {
  const __m512i order = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  for (int32_t j = 0; j < items; j += 16) {
    const uint32_t m = pts.lands >> j & 0xFFFFu;
    if (!m) continue;
    const uint32_t n = uint32_t(std::popcount(m));
    const __mmask16 taken = __mmask16(m), first_n = __mmask16((1u << n) - 1u);
    const __m512i targets = _mm512_load_si512(pts.targets + j), origins = _mm512_load_si512(pts.origins + j);
    _mm512_mask_storeu_epi32(stage->targets + count, first_n, _mm512_maskz_compress_epi32(taken, targets));
    _mm512_mask_storeu_epi32(stage->origins + count, first_n, _mm512_maskz_compress_epi32(taken, origins));
    _mm512_mask_storeu_epi32(pts.index + (count - staged_from), first_n,
                             _mm512_maskz_compress_epi32(taken, _mm512_add_epi32(order, _mm512_set1_epi32(j))));
    // The points four to a register: each item's bit taken for its four floats.
    uint32_t at = count;
    for (int32_t q = 0; q < 4; ++q) {
      const uint32_t four = m >> (4 * q) & 0xFu;
      if (!four) continue;
      uint32_t spread = 0;
      for (int b = 0; b < 4; ++b) spread |= (four >> b & 1u) * (0xFu << (4 * b));
      const uint32_t k = uint32_t(std::popcount(four));
      const __m512 points = _mm512_load_ps(&pts.items[j + 4 * q].x);
      _mm512_mask_storeu_ps(&stage->items[at].x, __mmask16((1u << (4 * k)) - 1u),
                            _mm512_maskz_compress_ps(__mmask16(spread), points));
      at += k;
    }
    count += n;
  }
  return count;
}

// n items of a row (at most a chunk), their words 13 each from `item_words`,
// staged: first each item's point, then the pull on the points, then each
// item's colour, size and cell. The items that land go to the row's run.
// `first_columns`, `end_columns`: the columns of each depth row as floats;
// `cell_at`: by depth row and ring slot, the index of the cell of column 0
// (which may lie outside the row's first column).
template <bool kRound>
void field_row_chunk(const ScrollField* field, FieldRowWork* work, const uint32_t* item_words, int32_t items,
                     const FieldHues* hues, const float* first_columns, const float* end_columns,
                     const int32_t* cell_at, FieldStage* stage) {
  const FieldLayout& lay = field->layout;
  const ScrollFieldDesc& desc = *field->desc;
  const EnvMaterial& m = desc.material;
  FieldChunkPoints pts;
  // The depth when the spread's quadratic has no root.
  const float fallback_z = -std::sqrt(std::max(0.0f, -2.0f * lay.area0 / (2.0f * lay.quad_a)));
  const int32_t whole = items & ~3;
  // The last, part-filled step reads its words from a copy padded with zeros.
  alignas(16) uint32_t tail_words[52] = {};
  if (whole < items)
    std::memcpy(tail_words, item_words + size_t(whole) * 13, size_t(items - whole) * 13 * sizeof(uint32_t));
  auto words_at = [&](int32_t i) { return i < whole ? item_words + size_t(i) * 13 : tail_words; };
  for (int32_t i = 0; i < items; i += 4) field_points4(lay, words_at(i), fallback_z, pts.x + i, pts.y + i, pts.z + i);
  const float radius = desc.attractor_radius;
  const bool pulled = work->pulled;
  const FieldAttractorColumns& columns = work->columns;
  if (pulled) {
    int32_t i = 0;
    if (g_field_widest_paths)
      for (; i + 16 <= items; i += 16)
        env_pull_field_points16(columns, pts.x + i, pts.y + i, pts.z + i, radius, desc.attractor_falloff, pts.dx + i,
                                pts.dy + i, pts.dz + i, pts.nearest + i);
    if (g_field_wide_paths)
      for (; i + 8 <= items; i += 8)
        env_pull_field_points8(columns, pts.x + i, pts.y + i, pts.z + i, radius, desc.attractor_falloff, pts.dx + i,
                               pts.dy + i, pts.dz + i, pts.nearest + i);
    for (; i < items; i += 4)
      env_pull_field_points4(columns, pts.x + i, pts.y + i, pts.z + i, radius, desc.attractor_falloff, pts.dx + i,
                            pts.dy + i, pts.dz + i, pts.nearest + i);
  }
  // Each item's class by its nearest attractor (none: -1, class 5).
  static const int32_t kNoClasses[1] = {kFieldNoClass};
  const int32_t* nearest_classes = pulled ? columns.classes : kNoClasses;
  if (!pulled)
    for (int32_t i = 0; i < items; ++i) pts.nearest[i] = -1;
  const uint32_t depth_rows = field->depth_row_count;
  const int32_t slots = desc.slots;
  const int32_t lowest_index = work->lowest_index;
  const uint16_t tag = work->tag;
  const float depth_scale = desc.depth_size_factor;
  const double slot_size = double(lay.slot_length);
  const __m128d shift_x = _mm_set1_pd(work->row_x);
  const __m128d slot_length = _mm_set1_pd(slot_size);
  const __m128d slot_lo = _mm_set1_pd(double(work->lowest_slot)), slot_end = _mm_set1_pd(double(work->end_slot));
  const __m128 k32 = _mm_set1_ps(kTwoPowMinus32), one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
  const __m128 strength_low = _mm_set1_ps(desc.strength_low),
               strength_span = _mm_set1_ps(desc.strength_high - desc.strength_low);
  const __m128 grid_y0 = _mm_set1_ps(lay.grid_y0), cell_width = _mm_set1_ps(lay.cell_width);
  const __m128 grid_z0 = _mm_set1_ps(lay.grid_z0), cell_depth = _mm_set1_ps(lay.cell_depth);
  const __m128 depth_count = _mm_set1_ps(float(depth_rows));
  const __m128 sat_low = _mm_set1_ps(field->saturation_low), sat_scale = _mm_set1_ps(field->saturation_scale);
  const __m128 size_low = _mm_set1_ps(m.size_low), size_span = _mm_set1_ps(m.size_high - m.size_low);
  const __m128 near = _mm_set1_ps(desc.near_depth), depth_factor = _mm_set1_ps(depth_scale);
  const __m128 sign = _mm_set1_ps(-0.0f);
  const __m128 glint_at = _mm_set1_ps(m.glint_threshold), class_at = _mm_set1_ps(m.class_threshold);
  const __m128i lowest_v = _mm_set1_epi32(lowest_index), slots_v = _mm_set1_epi32(slots);
  const __m128i slots_one = _mm_set1_epi32(slots | 1 << 16);  // 16-bit factors: slots, 1
  pts.lands = 0;
  // Hues from the tables four at a time (without tables, one at a time
  // below); alphas from their range.
  const bool table_hues = hues->b > 0 && hues->wide && hues->b <= 0xFFFFu;
  const FieldRemainders4 hue_mod = field_remainders4(table_hues ? hues->b : 1);
  const FieldRemainders4 alpha_mod = field_remainders4(field->alpha_count);
  const __m128 wide_hue_at = _mm_set1_ps(m.wide_hue_threshold);
  const __m128i alpha_low = _mm_set1_epi32(field->alpha_low);
  // Items that land go to the stage in their order, with no branch on
  // whether they do: each is written and the count moves by one or none.
  // (The row's run has room for all its items, so the writes stay in it.)
  // Their colours follow once the chunk's items are known.
  const uint32_t staged_from = work->run.start + work->run.count;
  uint32_t count = staged_from;
  for (int32_t i = 0; i < items; i += 4) {
    const uint32_t* w = words_at(i);
    __m128 px = _mm_loadu_ps(pts.x + i), py = _mm_loadu_ps(pts.y + i), pz = _mm_loadu_ps(pts.z + i);
    __m128i wa[4], wc[4];
    field_item_words4(w, 0, wa);
    field_item_words4(w, 9, wc);
    if (pulled) {
      const __m128 strength =
          _mm_add_ps(strength_low, _mm_mul_ps(_mm_mul_ps(field_words_to_floats(wc[3]), strength_span), k32));
      px = _mm_add_ps(px, _mm_mul_ps(_mm_loadu_ps(pts.dx + i), strength));
      py = _mm_add_ps(py, _mm_mul_ps(_mm_loadu_ps(pts.dy + i), strength));
      pz = _mm_add_ps(pz, _mm_mul_ps(_mm_loadu_ps(pts.dz + i), strength));
    }
    // The slot number, and the item's x from the start of its slot.
    const __m128d x01 = _mm_add_pd(_mm_cvtps_pd(px), shift_x);
    const __m128d x23 = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(px, px)), shift_x);
    const __m128d s01 = field_floor2<kRound>(_mm_div_pd(x01, slot_length));
    const __m128d s23 = field_floor2<kRound>(_mm_div_pd(x23, slot_length));
    const __m128 item_x = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(x01, _mm_mul_pd(s01, slot_length))),
                                        _mm_cvtpd_ps(_mm_sub_pd(x23, _mm_mul_pd(s23, slot_length))));
    // Inside the slots that every window holding this row holds (NaN and
    // infinities fail both tests): a row then keeps the same items however
    // the window reached it.
    const __m128d in01 = _mm_and_pd(_mm_cmpge_pd(s01, slot_lo), _mm_cmplt_pd(s01, slot_end));
    const __m128d in23 = _mm_and_pd(_mm_cmpge_pd(s23, slot_lo), _mm_cmplt_pd(s23, slot_end));
    const __m128i past01 = _mm_cvttpd_epi32(_mm_and_pd(in01, _mm_sub_pd(s01, slot_lo)));
    const __m128i past23 = _mm_cvttpd_epi32(_mm_and_pd(in23, _mm_sub_pd(s23, slot_lo)));
    const __m128 slot_in = _mm_shuffle_ps(_mm_castpd_ps(in01), _mm_castpd_ps(in23), _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 cf = field_floor4<kRound>(_mm_div_ps(_mm_sub_ps(py, grid_y0), cell_width));
    const __m128 df = field_floor4<kRound>(_mm_div_ps(_mm_sub_ps(pz, grid_z0), cell_depth));
    const __m128 depth_in = _mm_and_ps(_mm_cmpge_ps(df, zero), _mm_cmplt_ps(df, depth_count));
    const __m128 lands = _mm_and_ps(slot_in, depth_in);
    const __m128i depth_row = _mm_cvttps_epi32(_mm_and_ps(depth_in, df));
    // Colour inputs, size, pass and glint.
    const __m128 saturation = _mm_add_ps(sat_low, _mm_mul_ps(field_words_to_floats(wa[0]), sat_scale));
    const __m128 sum = _mm_add_ps(field_words_to_floats(wa[2]), field_words_to_floats(wa[3]));
    const __m128 base = _mm_sub_ps(_mm_mul_ps(sum, k32), one);
    const __m128 v = _mm_mul_ps(
        _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(base, base), base), base), base), base);
    const __m128 size = _mm_add_ps(size_low, _mm_mul_ps(size_span, v));
    const __m128 grow =
        _mm_add_ps(one, _mm_div_ps(_mm_mul_ps(depth_factor, _mm_sub_ps(_mm_xor_ps(pz, sign), near)), near));
    // No negative zeros (+ 0 turns them positive): the point write then
    // copies y, z and the size as they are.
    __m128 ix = item_x, iy = _mm_add_ps(py, zero), iz = _mm_add_ps(pz, zero);
    __m128 isize = _mm_add_ps(_mm_mul_ps(size, grow), zero);
    const __m128i glint_bit = _mm_srli_epi32(_mm_castps_si128(_mm_cmpge_ps(size, glint_at)), 31);
    const __m128 small = _mm_cmplt_ps(isize, class_at);
    _MM_TRANSPOSE4_PS(ix, iy, iz, isize);
    _mm_store_ps(&pts.items[i].x, ix);
    _mm_store_ps(&pts.items[i + 1].x, iy);
    _mm_store_ps(&pts.items[i + 2].x, iz);
    _mm_store_ps(&pts.items[i + 3].x, isize);
    _mm_store_ps(pts.v + i, v);
    _mm_store_ps(pts.saturation + i, saturation);
    // The ring slot, and whether the column lies in the depth row's cells.
    const __m128i ring =
        _mm_and_si128(_mm_add_epi32(_mm_unpacklo_epi64(past01, past23), lowest_v), _mm_set1_epi32(0xFFFF));
    alignas(16) int32_t depth_at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(depth_at), depth_row);
    const __m128 first_c = _mm_setr_ps(first_columns[depth_at[0]], first_columns[depth_at[1]],
                                       first_columns[depth_at[2]], first_columns[depth_at[3]]);
    const __m128 end_c = _mm_setr_ps(end_columns[depth_at[0]], end_columns[depth_at[1]], end_columns[depth_at[2]],
                                     end_columns[depth_at[3]]);
    const __m128 in_ring = _mm_castsi128_ps(_mm_cmplt_epi32(ring, slots_v));
    const __m128 lands_here = _mm_and_ps(_mm_and_ps(lands, in_ring),
                                         _mm_and_ps(_mm_cmpge_ps(cf, first_c), _mm_cmplt_ps(cf, end_c)));
    // Lanes past the chunk's items never land.
    const int land_mask = _mm_movemask_ps(lands_here) & ((1 << std::min(4, items - i)) - 1);
    pts.lands |= uint32_t(land_mask) << i;
    // The cell: the table's entry by depth row and ring slot (d slots + ring,
    // as 16-bit products) plus the column; 0 for an item that does not land.
    alignas(16) int32_t table_at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(table_at),
                    _mm_and_si128(_mm_castps_si128(lands_here),
                                  _mm_madd_epi16(_mm_or_si128(depth_row, _mm_slli_epi32(ring, 16)), slots_one)));
    const __m128i runs = _mm_setr_epi32(cell_at[table_at[0]], cell_at[table_at[1]], cell_at[table_at[2]],
                                        cell_at[table_at[3]]);
    const __m128i cell =
        _mm_and_si128(_mm_castps_si128(lands_here), _mm_add_epi32(runs, _mm_cvttps_epi32(_mm_and_ps(lands_here, cf))));
    // The pass from word 8.
    __m128i wb[4];
    field_item_words4(w, 5, wb);
    const __m128i target = _mm_or_si128(
        _mm_or_si128(_mm_slli_epi32(cell, 4), _mm_slli_epi32(_mm_and_si128(wb[3], _mm_set1_epi32(3)), 1)), glint_bit);
    _mm_store_si128(reinterpret_cast<__m128i*>(pts.targets + i), target);
    // The class: the nearest attractor's, or 5 with none or for a small point.
    const __m128i near_at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pts.nearest + i));
    const __m128i none = _mm_or_si128(_mm_cmplt_epi32(near_at, _mm_setzero_si128()), _mm_castps_si128(small));
    alignas(16) int32_t near_k[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(near_k), _mm_andnot_si128(none, near_at));
    const __m128i attracted = _mm_setr_epi32(nearest_classes[near_k[0]], nearest_classes[near_k[1]],
                                             nearest_classes[near_k[2]], nearest_classes[near_k[3]]);
    const __m128i item_class = _mm_or_si128(_mm_and_si128(none, _mm_set1_epi32(kFieldNoClass)),
                                            _mm_andnot_si128(none, _mm_and_si128(attracted, _mm_set1_epi32(0xFF))));
    _mm_store_si128(reinterpret_cast<__m128i*>(pts.origins + i),
                    _mm_or_si128(_mm_set1_epi32(tag), _mm_slli_epi32(item_class, 16)));
    // The alpha from word 1; the hue from word 4 (a large point) or the
    // mean of words 4-7's remainders.
    _mm_store_si128(reinterpret_cast<__m128i*>(pts.alphas + i), _mm_add_epi32(alpha_low, alpha_mod.of(wa[1])));
    if (table_hues) {
      __m128i wd[4];
      field_item_words4(w, 4, wd);
      const __m128i r4 = hue_mod.of(wd[0]);
      const __m128i mean = _mm_srli_epi32(
          _mm_add_epi32(_mm_add_epi32(r4, hue_mod.of(wd[1])), _mm_add_epi32(hue_mod.of(wd[2]), hue_mod.of(wd[3]))), 2);
      alignas(16) int32_t wide_at[4], narrow_at[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(wide_at), r4);
      _mm_store_si128(reinterpret_cast<__m128i*>(narrow_at), mean);
      const int wide = _mm_movemask_ps(_mm_cmpgt_ps(v, wide_hue_at));
      for (int k = 0; k < 4; ++k)
        pts.hues[i + k] = (wide >> k & 1) ? hues->wide[wide_at[k]] : hues->narrow[narrow_at[k]];
    }
  }
  // The items that land to the row's run, in their order.
  if (g_field_widest_paths) {
    count = field_stage_landed16(pts, items, stage, count, staged_from);
  } else {
    for (int32_t j = 0; j < items; ++j) {
      _mm_storeu_ps(&stage->items[count].x, _mm_load_ps(&pts.items[j].x));
      stage->origins[count] = std::bit_cast<FieldItemOrigin>(pts.origins[j]);
      stage->targets[count] = pts.targets[j];
      pts.index[count - staged_from] = j;
      count += pts.lands >> j & 1u;
    }
  }
  // The colours of the items that landed.
  for (uint32_t j = staged_from; j < count; ++j) {
    const int32_t at = pts.index[j - staged_from];
    const int32_t hue = table_hues ? pts.hues[at] : field_hue(m, *hues, pts.v[at], item_words + size_t(at) * 13);
    stage->colours[j] = gfx_argb_to_vertex_colour(env_hue_colour(hue, uint8_t(pts.alphas[at]), pts.saturation[at]));
  }
  work->run.count = count - work->run.start;
}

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

// The sum of a point's first three squares, (x + y) + z, in every lane.
inline __m128 field_dot3(__m128 a, __m128 b) {
  const __m128 m = _mm_mul_ps(a, b);
  const __m128 s = _mm_add_ss(_mm_add_ss(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 1, 1, 1))),
                              _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 2, 2, 2)));
  return _mm_shuffle_ps(s, s, _MM_SHUFFLE(0, 0, 0, 0));
}

// The point at index i of a cell's lists 0-3 taken in order.
inline __m128 field_cell_point(const FieldCell& cell, int32_t i) {
  uint32_t l = 0;
  while (uint32_t(i) >= cell.counts[l]) i -= int32_t(cell.counts[l++]);
  return _mm_loadu_ps(&cell.lists[l][i].x);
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
inline void field_sphere_take(FieldSphere* s, __m128 p) {
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 d = _mm_sub_ps(p, s->centre);
  const __m128 dist2 = field_dot3(d, d);
  if (!(_mm_cvtss_f32(dist2) > s->radius * s->radius)) return;
  const __m128 seed = _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(dist2));
  const __m128 inv =
      _mm_mul_ps(_mm_mul_ps(half, seed), _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(dist2, _mm_mul_ps(seed, seed))));
  const float dist = _mm_cvtss_f32(_mm_mul_ps(dist2, inv));
  if (!(dist > s->radius)) return;
  const float grown = (s->radius + dist) * 0.5f;
  s->centre = _mm_mul_ps(
      _mm_add_ps(_mm_mul_ps(_mm_set1_ps(grown), s->centre), _mm_mul_ps(_mm_set1_ps(dist - grown), p)), inv);
  s->radius = grown;
}

inline Vec4 field_sphere_vec(const FieldSphere& s) {
  alignas(16) float out[4];
  _mm_store_ps(out, s.centre);
  return Vec4{out[0], out[1], out[2], s.radius};
}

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

// Four items from `items` (n of them, 1 to 4) as four 128-bit lanes of
// (x, y, z, size): two loads, masked past the n-th item, and one permute.
__attribute__((target("avx512f"), always_inline)) inline __m512 field_items4_512(const FieldItem* items,
                                                                                 uint32_t n) {
  const float* f = &items->x;
  const uint32_t floats = n * 5;
  const __m512 a = _mm512_maskz_loadu_ps(__mmask16(floats >= 16 ? 0xFFFFu : (1u << floats) - 1u), f);
  const __m512 b = _mm512_maskz_loadu_ps(__mmask16(floats > 16 ? (1u << (floats - 16)) - 1u : 0u), f + 16);
  const __m512i take = _mm512_setr_epi32(0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13, 15, 16, 17, 18);
  return _mm512_permutex2var_ps(a, take, b);
}

// A sphere's centre in each 128-bit lane.
__attribute__((target("avx512f"), always_inline)) inline __m512 field_centre4_512(const FieldSphere& s) {
  alignas(16) float c[4];
  _mm_store_ps(c, s.centre);
  return _mm512_setr4_ps(c[0], c[1], c[2], c[3]);
}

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

// Rows [a, b) (tags modulo 65536) from the unwrapped position p, in groups
// whose words are made side by side; then the spheres of the cells they
// touched. `cleared`: every cell was just emptied (a reset).
void field_generate_rows(uint32_t a, ScrollField* field, uint32_t b, double p, bool cleared) {
  if (!field->cells || b <= a) return;
  uint8_t* scratch_top = arena_scratch_mark();
  const FieldLayout& lay = field->layout;
  const uint32_t per_row = uint32_t(std::max(lay.items_per_row, 0));
  const uint64_t wanted = std::min<uint64_t>(uint64_t(field->cell_count), uint64_t(b - a) * per_row);
  FieldTouched touched{nullptr, 0, 0, false};
  // Without room for the list the cells still fill (see the overflow below).
  if (wanted * sizeof(FieldCell*) + 64 < arena_free_bytes()) {
    touched.cells = arena_scratch_array<FieldCell*>(wanted);
    touched.capacity = uint32_t(wanted);
  }
  const uint32_t classes = field->desc->material.class_count;
  // A chunk's words (or the rows' own attractors', when more) for sixteen rows.
  const uint32_t own_words = uint32_t(std::max(lay.attractors_per_row, 0)) * (classes > 0 ? 4u : 3u);
  const uint32_t chunk_words = std::max(own_words, kFieldChunkItems * 13u);
  const uint64_t pending_bytes = uint64_t(field->cell_count) * kFieldLists * sizeof(uint32_t);
  const uint64_t item_bytes = sizeof(FieldItem) + sizeof(FieldItemOrigin) + sizeof(uint32_t);
  const uint64_t word_bytes = uint64_t(chunk_words) * 64u;
  // Less room than four rows' stage: no rows at all (the arena is nearly
  // full; the window stays empty rather than stopping the program).
  if (pending_bytes + 4 * per_row * item_bytes + 256 >= arena_free_bytes()) {
    arena_scratch_restore(scratch_top);
    return;
  }
  uint32_t* pending = arena_scratch_array<uint32_t>(uint64_t(field->cell_count) * kFieldLists);
  std::memset(pending, 0, size_t(pending_bytes));
  // Every row staged before any goes in, so that each list grows once,
  // when there is room for that; else four rows at a time.
  const uint64_t all_rows = uint64_t(b - a + 3) / 4 * 4 * per_row;
  const uint64_t run_bytes = uint64_t(b - a + 8) * sizeof(FieldStageRun);
  const uint64_t staged =
      all_rows * item_bytes + run_bytes + word_bytes + 1024 < arena_free_bytes() ? all_rows : 4 * per_row;
  FieldStage stage{arena_scratch_array<FieldStagePoint>(staged),
                   arena_scratch_array<uint32_t>(staged),
                   arena_scratch_array<FieldItemOrigin>(staged),
                   arena_scratch_array<uint32_t>(staged),
                   0,
                   uint32_t(staged),
                   nullptr,
                   0};
  const FieldHues hues = field_hues(field->desc->material);
  // Rows four at a time, their words made side by side a chunk of items at
  // a time (eight or up to sixteen rows with the 256- or 512-bit forms, when
  // the rows and the stage's room are there).
  const bool eight = g_field_wide_paths && b - a >= 5;
  const bool sixteen = g_field_widest_paths && b - a >= 9;
  if (run_bytes + word_bytes + uint64_t(field->depth_row_count) * 256 * 4 + 1024 >= arena_free_bytes()) {
    arena_scratch_restore(scratch_top);
    return;
  }
  stage.runs = arena_scratch_array<FieldStageRun>(uint64_t(b - a + 8));
  uint32_t* lanes = arena_scratch_array<uint32_t>(uint64_t(chunk_words) * 16u);
  // The columns each depth row holds, as the floats the cells are found by.
  const uint32_t depth_rows = field->depth_row_count;
  float first_columns[256], end_columns[256];
  for (uint32_t d = 0; d < depth_rows; ++d) {
    first_columns[d] = float(field->cell_rows[d].first_column);
    end_columns[d] = float(field->cell_rows[d].end_column);
  }
  // Each ring slot's run of cells in each depth row, as the index of its
  // column 0.
  const int32_t slots = field->desc->slots;
  int32_t* cell_at = arena_scratch_array<int32_t>(uint64_t(depth_rows) * uint64_t(slots));
  for (uint32_t d = 0; d < depth_rows; ++d) {
    const FieldCellRow& row = field->cell_rows[d];
    for (int32_t j = 0; j < slots; ++j)
      cell_at[d * uint32_t(slots) + uint32_t(j)] = int32_t(row.slots[j] - field->cells) - row.first_column;
  }
  for (uint32_t first = a, group = 0; first < b; first += group) {
    const uint32_t room = (stage.capacity - stage.count) / std::max(per_row, 1u);
    const bool widest = sixteen && b - first >= 9 && room >= std::min<uint32_t>(16, b - first);
    const bool wide = !widest && eight && b - first >= 5 && room >= 8;
    group = std::min<uint32_t>(widest ? 16 : wide ? 8 : 4, b - first);
    RandState states[16]{};
    for (uint32_t k = 0; k < group; ++k) env_field_row_state(uint16_t(first + k), field->seed, &states[k]);
    auto fill = [&](uint32_t count) {
      if (widest)
        field_fill_lanes16(states, count, lanes);
      else if (wide)
        field_fill_lanes8(states, count, lanes);
      else
        field_fill_lanes(states, count, lanes);
    };
    uint8_t* group_top = arena_scratch_mark();
    // The rows' own attractors come first in their words, then the items'.
    fill(own_words);
    FieldRowWork work[16];
    for (uint32_t k = 0; k < group; ++k) {
      field_begin_row(field, uint16_t(first + k), p + double(first + k - a), lanes + size_t(k) * own_words, &work[k]);
      work[k].run = FieldStageRun{stage.count + k * per_row, 0};
    }
    for (uint32_t at = 0; at < per_row; at += kFieldChunkItems) {
      const uint32_t n = std::min(kFieldChunkItems, per_row - at);
      fill(n * 13);
      const auto chunk = g_field_round_floors ? field_row_chunk<true> : field_row_chunk<false>;
      for (uint32_t k = 0; k < group; ++k)
        chunk(field, &work[k], lanes + size_t(k) * n * 13, int32_t(n), &hues, first_columns, end_columns, cell_at,
              &stage);
    }
    for (uint32_t k = 0; k < group; ++k) stage.runs[stage.run_count++] = work[k].run;
    stage.count += group * per_row;
    arena_scratch_restore(group_top);
    if (stage.capacity - stage.count < 4 * per_row) {
      field_commit_stage(field, &stage, pending, &touched, cleared);
      cleared = false;
    }
  }
  field_commit_stage(field, &stage, pending, &touched, cleared);
  const float margin = field->desc->material.size_high;
  for (uint32_t i = 0; i < touched.count; ++i) {
    FieldCell* cell = touched.cells[i];
    cell->touched = 0;
    uint32_t n = 0;
    for (uint32_t l = 0; l < kEnvPointPasses; ++l) n += cell->counts[l];
    if (n == 0) {
      cell->sphere = Vec4{0, 0, 0, 0};
      continue;
    }
    // (Where the arena has no room for the points' copy that the sphere
    // once took, the cell keeps its sphere, as it always has.)
    if (uint64_t(n) * sizeof(Vec4) + 64 < arena_free_bytes()) {
      cell->sphere = g_field_widest_paths ? field_cell_sphere16(*cell) : field_cell_sphere(*cell);
      cell->sphere.w += margin;
    }
  }
  // Cells past the list's capacity: their spheres cover the whole slot, so
  // that culling never hides them.
  if (touched.overflow) {
    for (int32_t i = 0; i < field->cell_count; ++i) {
      FieldCell* cell = &field->cells[i];
      if (!cell->touched) continue;
      cell->touched = 0;
      cell->sphere = Vec4{0.5f * field->layout.slot_length, 0, 0, 1e30f};
    }
  }
  arena_scratch_restore(scratch_top);
}

}  // namespace

FieldViewShape env_main_view_shape() {
  // Before the main view's first frame its projection is not built yet: the
  // game camera's field of view stands in.
  const float aspect = gfx_back_buffer_aspect().x;
  const float k = g_cam_main_view.kind == GFX_VIEW_PERSP && g_cam_main_view.params.k > 0.0f
                      ? g_cam_main_view.params.k
                      : (g_game_camera.fov > 0.0f ? g_game_camera.fov : kCameraFov);
  FieldViewShape shape{aspect > 0.0f && std::isfinite(aspect) ? aspect : 4.0f / 3.0f, std::tan(0.5f * k)};
  return shape;
}

bool math_solve_quadratic(float a, float b, float c, float* root0, float* root1) {
  const float disc = b * b - 4.0f * a * c;
  if (!(disc >= 0.0f) || a == 0.0f) return false;
  const float s = std::sqrt(disc);
  *root0 = (s - b) / (2.0f * a);
  *root1 = (-b - s) / (2.0f * a);
  return true;
}

void env_bound_lines(float centre_near, float half_near, float near_z, float centre_far, float half_far, float far_z,
                     float widening, FieldLine* upper, FieldLine* lower) {
  const float g = 1.0f + widening;
  const float un = centre_near + g * half_near, uf = centre_far + g * half_far;
  const float ln = centre_near - g * half_near, lf = centre_far - g * half_far;
  upper->slope = (un - uf) / (near_z - far_z);
  upper->offset = un - near_z * upper->slope;
  lower->slope = (ln - lf) / (near_z - far_z);
  lower->offset = ln - near_z * lower->slope;
}

void env_layout_field(const Mat34& camera, const FieldViewShape& shape, FieldLayout* layout,
                      const ScrollFieldDesc& desc) {
  *layout = FieldLayout{};
  const float n_depth = desc.near_depth, f_depth = desc.far_depth;
  if (!(n_depth > 0.0f && f_depth > n_depth && std::isfinite(f_depth)) || desc.rows < 1 || desc.slots < 3 ||
      desc.slots > 256 || desc.columns < 1 || desc.depth_rows < 1 || desc.depth_rows > 256 || desc.item_count < 0 ||
      desc.attractor_count < 0)
    return;
  const float as = shape.aspect * shape.vertical_scale, s = shape.vertical_scale;
  const float corners[4][3] = {{as, s, 1}, {as, -s, 1}, {-as, s, 1}, {-as, -s, 1}};
  Vec4 r[4];
  float x[4];
  for (int k = 0; k < 4; ++k) {
    const float* c = corners[k];
    const float len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    float v[3];
    for (int i = 0; i < 3; ++i) {
      const Vec4& row = camera.r[i];
      v[i] = (row.x * c[0] + row.y * c[1] + row.z * c[2]) / len;
    }
    r[k] = Vec4{v[0], v[1], v[2], 0.0f};
    // A ray along the ground never reaches the slab.
    if (!(std::fabs(v[2]) > 1e-6f)) return;
    x[k] = -f_depth * v[0] / v[2];
  }
  const float j = std::min(x[0], x[1]), i = std::max(x[2], x[3]);
  const float margin = desc.material.size_high;
  const float x_lo = j - margin;
  layout->width = i + margin - x_lo;
  const bool left = i > -j;
  const Vec4& e = left ? r[2] : r[0];
  const Vec4& f = left ? r[3] : r[1];
  const float ke = e.y / e.z, kf = f.y / f.z;
  const float zn = -n_depth, zf = -f_depth;
  const float cn = 0.5f * (ke + kf) * zn, cf = 0.5f * (ke + kf) * zf;
  const float hn = 0.5f * std::fabs((ke - kf) * zn), hf = 0.5f * std::fabs((ke - kf) * zf);
  env_bound_lines(cn, hn, zn, cf, hf, zf, desc.spread_widening, &layout->item_upper, &layout->item_lower);
  env_bound_lines(cn, hn, zn, cf, hf, zf, desc.grid_widening, &layout->grid_upper, &layout->grid_lower);
  const float sw = desc.stream_widening;
  layout->stream_width = (1.0f + sw) * layout->width;
  layout->stream_start = x_lo - sw * layout->width * 0.5f;
  layout->row_length = layout->stream_width / float(desc.rows);
  layout->items_per_row = (desc.item_count + desc.rows / 2) / desc.rows;
  layout->attractors_per_row = (desc.attractor_count + desc.rows / 2) / desc.rows;
  const float p = layout->item_upper.slope - layout->item_lower.slope;
  const float q = layout->item_upper.offset - layout->item_lower.offset;
  layout->quad_a = p * 0.5f;
  layout->quad_b = q;
  layout->area0 = q * f_depth - p * f_depth * f_depth * 0.5f;
  const float area = layout->area0 - (q * n_depth - p * n_depth * n_depth * 0.5f);
  layout->area_scaled = area * kTwoPowMinus32;
  layout->inv_row_length = 1.0f / layout->row_length;
  layout->slot_length = float(desc.rows + 2) * layout->row_length / float(desc.slots - 2);
  layout->cell_width = (layout->grid_upper.at(zf) - layout->grid_lower.at(zf)) / float(desc.columns);
  layout->cell_depth = (f_depth - n_depth) / float(desc.depth_rows);
  layout->grid_y0 = layout->grid_lower.at(zf);
  layout->grid_z0 = zf;
  layout->half_rows = (desc.rows + 2) / 2;
  layout->half_slots = desc.slots / 2;
  layout->slot_ratio = float(desc.slots - 2) / float(desc.rows + 2);
  layout->half_spare = float(desc.slots - 2) * 0.5f;
  const float checked[] = {layout->width,        layout->row_length,  layout->slot_length, layout->cell_width,
                           layout->cell_depth,   layout->quad_a,      layout->quad_b,      layout->area0,
                           layout->area_scaled,  layout->stream_start, layout->grid_y0,    layout->inv_row_length,
                           layout->item_upper.offset, layout->item_lower.offset};
  bool finite = true;
  for (float c : checked) finite = finite && field_finite(c);
  // Parallel bounds (p = 0) have no depth distribution.
  layout->valid = finite && layout->row_length > 0.0f && layout->slot_length > 0.0f && layout->cell_width > 0.0f &&
                  layout->cell_depth > 0.0f && p != 0.0f && area > 0.0f;
}

Vec4 env_field_point(const FieldLayout& layout, uint32_t u0, uint32_t u1, uint32_t u2, float x_base) {
  const float x = x_base + float(u0) * layout.row_length * kTwoPowMinus32;
  float z0 = 0, z1 = 0, z;
  if (math_solve_quadratic(layout.quad_a, layout.quad_b, layout.area0 - float(u1) * layout.area_scaled, &z0, &z1))
    z = std::min(z0, z1);
  else
    z = -std::sqrt(std::max(0.0f, -2.0f * layout.area0 / (2.0f * layout.quad_a)));
  const float lo = layout.item_lower.at(z), hi = layout.item_upper.at(z);
  return Vec4{x, z == z ? lo + (hi - lo) * float(u2) * kTwoPowMinus32 : 0.0f, z, 0.0f};
}

void env_pull_field_points4(const FieldAttractorColumns& c, const float* x, const float* y, const float* z,
                            float radius, float falloff, float* dx, float* dy, float* dz, int32_t* nearest) {
  const __m128 px = _mm_loadu_ps(x), py = _mm_loadu_ps(y), pz = _mm_loadu_ps(z);
  const __m128 r2 = _mm_set1_ps(radius * radius), one = _mm_set1_ps(1.0f);
  // The distance over the radius as a product: a root and one division per
  // attractor and point are what the pull costs.
  const __m128 inv_r = _mm_set1_ps(1.0f / radius);
  const __m128 fall = _mm_set1_ps(falloff);
  __m128 sx[4], sy[4], sz[4];
  for (int l = 0; l < 4; ++l) sx[l] = sy[l] = sz[l] = _mm_setzero_ps();
  __m128 best = r2;
  __m128i best_index = _mm_set1_epi32(-1);
  for (int32_t a = 0; a < c.count; a += 4) {
    for (int l = 0; l < 4; ++l) {
      const __m128 ex = _mm_sub_ps(_mm_set1_ps(c.x[a + l]), px), ey = _mm_sub_ps(_mm_set1_ps(c.y[a + l]), py),
                   ez = _mm_sub_ps(_mm_set1_ps(c.z[a + l]), pz);
      const __m128 d2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey)), _mm_mul_ps(ez, ez));
      const __m128 inside = _mm_cmplt_ps(d2, r2);
      const __m128 len = _mm_sqrt_ps(d2);
      const __m128 k = _mm_and_ps(
          inside, _mm_div_ps(_mm_sub_ps(one, _mm_mul_ps(len, inv_r)), _mm_add_ps(one, _mm_mul_ps(fall, d2))));
      sx[l] = _mm_add_ps(sx[l], _mm_mul_ps(ex, k));
      sy[l] = _mm_add_ps(sy[l], _mm_mul_ps(ey, k));
      sz[l] = _mm_add_ps(sz[l], _mm_mul_ps(ez, k));
      // Strictly closer only: of equals, the first attractor stays.
      const __m128 closer = _mm_cmplt_ps(d2, best);
      best = _mm_or_ps(_mm_and_ps(closer, d2), _mm_andnot_ps(closer, best));
      const __m128i take = _mm_castps_si128(closer);
      best_index = _mm_or_si128(_mm_and_si128(take, _mm_set1_epi32(a + l)), _mm_andnot_si128(take, best_index));
    }
  }
  _mm_storeu_ps(dx, _mm_add_ps(_mm_add_ps(sx[0], sx[1]), _mm_add_ps(sx[2], sx[3])));
  _mm_storeu_ps(dy, _mm_add_ps(_mm_add_ps(sy[0], sy[1]), _mm_add_ps(sy[2], sy[3])));
  _mm_storeu_ps(dz, _mm_add_ps(_mm_add_ps(sz[0], sz[1]), _mm_add_ps(sz[2], sz[3])));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(nearest), best_index);
}

__attribute__((target("avx2"))) void env_pull_field_points8(const FieldAttractorColumns& c, const float* x,
                                                            const float* y, const float* z, float radius,
                                                            float falloff, float* dx, float* dy, float* dz,
                                                            int32_t* nearest) {
  // Each lane does what a lane of the four-wide form does, step for step.
  const __m256 px = _mm256_loadu_ps(x), py = _mm256_loadu_ps(y), pz = _mm256_loadu_ps(z);
  const __m256 r2 = _mm256_set1_ps(radius * radius), one = _mm256_set1_ps(1.0f);
  const __m256 inv_r = _mm256_set1_ps(1.0f / radius);
  const __m256 fall = _mm256_set1_ps(falloff);
  __m256 sx[4], sy[4], sz[4];
  for (int l = 0; l < 4; ++l) sx[l] = sy[l] = sz[l] = _mm256_setzero_ps();
  __m256 best = r2;
  __m256 best_index = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  for (int32_t a = 0; a < c.count; a += 4) {
#pragma GCC unroll 4
    for (int l = 0; l < 4; ++l) {
      const __m256 ex = _mm256_sub_ps(_mm256_broadcast_ss(c.x + a + l), px),
                   ey = _mm256_sub_ps(_mm256_broadcast_ss(c.y + a + l), py),
                   ez = _mm256_sub_ps(_mm256_broadcast_ss(c.z + a + l), pz);
      const __m256 d2 =
          _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(ex, ex), _mm256_mul_ps(ey, ey)), _mm256_mul_ps(ez, ez));
      const __m256 inside = _mm256_cmp_ps(d2, r2, _CMP_LT_OQ);
      const __m256 len = _mm256_sqrt_ps(d2);
      const __m256 k = _mm256_and_ps(inside, _mm256_div_ps(_mm256_sub_ps(one, _mm256_mul_ps(len, inv_r)),
                                                           _mm256_add_ps(one, _mm256_mul_ps(fall, d2))));
      sx[l] = _mm256_add_ps(sx[l], _mm256_mul_ps(ex, k));
      sy[l] = _mm256_add_ps(sy[l], _mm256_mul_ps(ey, k));
      sz[l] = _mm256_add_ps(sz[l], _mm256_mul_ps(ez, k));
      const __m256 closer = _mm256_cmp_ps(d2, best, _CMP_LT_OQ);
      best = _mm256_blendv_ps(best, d2, closer);
      best_index = _mm256_blendv_ps(best_index, _mm256_castsi256_ps(_mm256_set1_epi32(a + l)), closer);
    }
  }
  _mm256_storeu_ps(dx, _mm256_add_ps(_mm256_add_ps(sx[0], sx[1]), _mm256_add_ps(sx[2], sx[3])));
  _mm256_storeu_ps(dy, _mm256_add_ps(_mm256_add_ps(sy[0], sy[1]), _mm256_add_ps(sy[2], sy[3])));
  _mm256_storeu_ps(dz, _mm256_add_ps(_mm256_add_ps(sz[0], sz[1]), _mm256_add_ps(sz[2], sz[3])));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(nearest), _mm256_castps_si256(best_index));
}

__attribute__((target("avx512f"))) void env_pull_field_points16(const FieldAttractorColumns& c, const float* x,
                                                                const float* y, const float* z, float radius,
                                                                float falloff, float* dx, float* dy, float* dz,
                                                                int32_t* nearest) {
  // Each lane does what a lane of the four-wide form does, step for step;
  // the 32 registers hold every partial sum.
  const __m512 px = _mm512_loadu_ps(x), py = _mm512_loadu_ps(y), pz = _mm512_loadu_ps(z);
  const __m512 r2 = _mm512_set1_ps(radius * radius), one = _mm512_set1_ps(1.0f);
  const __m512 inv_r = _mm512_set1_ps(1.0f / radius);
  const __m512 fall = _mm512_set1_ps(falloff);
  __m512 sx[4], sy[4], sz[4];
  for (int l = 0; l < 4; ++l) sx[l] = sy[l] = sz[l] = _mm512_setzero_ps();
  __m512 best = r2;
  __m512i best_index = _mm512_set1_epi32(-1);
  for (int32_t a = 0; a < c.count; a += 4) {
#pragma GCC unroll 4
    for (int l = 0; l < 4; ++l) {
      const __m512 ex = _mm512_sub_ps(_mm512_set1_ps(c.x[a + l]), px),
                   ey = _mm512_sub_ps(_mm512_set1_ps(c.y[a + l]), py),
                   ez = _mm512_sub_ps(_mm512_set1_ps(c.z[a + l]), pz);
      const __m512 d2 =
          _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(ex, ex), _mm512_mul_ps(ey, ey)), _mm512_mul_ps(ez, ez));
      const __mmask16 inside = _mm512_cmp_ps_mask(d2, r2, _CMP_LT_OQ);
      const __m512 len = _mm512_maskz_sqrt_ps(inside, d2);
      // Lanes outside take +0, as the four-wide form's mask gives them.
      const __m512 k = _mm512_maskz_div_ps(inside, _mm512_sub_ps(one, _mm512_mul_ps(len, inv_r)),
                                           _mm512_add_ps(one, _mm512_mul_ps(fall, d2)));
      sx[l] = _mm512_add_ps(sx[l], _mm512_mul_ps(ex, k));
      sy[l] = _mm512_add_ps(sy[l], _mm512_mul_ps(ey, k));
      sz[l] = _mm512_add_ps(sz[l], _mm512_mul_ps(ez, k));
      const __mmask16 closer = _mm512_cmp_ps_mask(d2, best, _CMP_LT_OQ);
      best = _mm512_mask_mov_ps(best, closer, d2);
      best_index = _mm512_mask_mov_epi32(best_index, closer, _mm512_set1_epi32(a + l));
    }
  }
  _mm512_storeu_ps(dx, _mm512_add_ps(_mm512_add_ps(sx[0], sx[1]), _mm512_add_ps(sx[2], sx[3])));
  _mm512_storeu_ps(dy, _mm512_add_ps(_mm512_add_ps(sy[0], sy[1]), _mm512_add_ps(sy[2], sy[3])));
  _mm512_storeu_ps(dz, _mm512_add_ps(_mm512_add_ps(sz[0], sz[1]), _mm512_add_ps(sz[2], sz[3])));
  _mm512_storeu_si512(nearest, best_index);
}

bool env_field_widest_paths() { return g_field_widest_paths; }

bool env_field_wide_paths() { return g_field_wide_paths; }

void env_select_field_paths(bool wide) {
  g_field_wide_paths = wide && __builtin_cpu_supports("avx2");
  g_field_widest_paths = wide && __builtin_cpu_supports("avx512f");
  g_field_round_floors = wide && __builtin_cpu_supports("sse4.1");
}

void env_place_attractors(const FieldLayout& layout, RandState* rand, FieldAttractor* out, int32_t n, float x_base,
                          uint32_t class_count) {
  for (int32_t i = 0; i < n; ++i) {
    uint32_t w[4];
    rand_fill(w, rand, class_count > 0 ? 4 : 3);
    out[i].point = env_field_point(layout, w[0], w[1], w[2], x_base);
    out[i].attractor_class = class_count > 0 ? uint8_t(w[3] % class_count) : kFieldNoClass;
  }
}

void env_field_row_state(uint16_t row_tag, uint32_t seed, RandState* out) {
  const uint32_t k = uint32_t(row_tag) ^ seed;
  uint32_t d = 1664525u * k + 1013904223u;
  out->s1 = d + 0x102f4883u;
  d = 1664525u * d + 1013904223u;
  out->s2 = d + 0x1a169245u;
  out->s3 = 1664525u * d + 0x65b01663u;
}

void env_init_field(const ScrollFieldDesc* desc, ScrollField* field, const Mat34& camera,
                    const FieldViewShape& shape) {
  field->desc = desc;
  field->header.material = &desc->material;
  field->header.sort_bits = kEnvSlotField;
  const EnvMaterial& m = desc->material;
  field->saturation_low = m.saturation_low;
  field->saturation_scale = (m.saturation_high - m.saturation_low) * kTwoPowMinus32;
  field->alpha_low = std::min(m.alpha_low, m.alpha_high);
  field->alpha_count = uint16_t(std::max(m.alpha_low, m.alpha_high) - field->alpha_low + 1);
  env_layout_field(camera, shape, &field->layout, *desc);
}

uint32_t env_field_arena_size(const ScrollField& field) {
  const uint64_t items = uint64_t(field.row_count) * uint64_t(std::max(field.layout.items_per_row, 0)) / 10u +
                         5u * uint64_t(std::max(field.cell_count, 0));
  const uint64_t bytes = (uint64_t(256) * items * 5 + 3) / 4;
  return uint32_t(std::bit_ceil(std::clamp<uint64_t>(bytes, 256, uint64_t(1) << 31)));
}

bool env_alloc_field(ScrollField* field) {
  field->cells = nullptr;
  field->cell_rows = nullptr;
  field->cell_count = 0;
  field->depth_row_count = 0;
  if (!field->desc || !field->layout.valid) return false;
  const ScrollFieldDesc& desc = *field->desc;
  const FieldLayout& lay = field->layout;
  const uint32_t depth_rows = uint32_t(desc.depth_rows);
  const uint32_t slots = uint32_t(desc.slots);
  // The columns of each depth row, and the memory they all take.
  int32_t first[256], end[256];
  uint64_t cells = 0;
  for (uint32_t i = 0; i < depth_rows; ++i) {
    const float z = lay.grid_z0 + float(i) * lay.cell_depth;
    const float lo = std::floor((lay.grid_lower.at(z) - lay.grid_y0) / lay.cell_width);
    const float hi = std::ceil((lay.grid_upper.at(z) - lay.grid_y0) / lay.cell_width);
    first[i] = int32_t(std::clamp(lo, 0.0f, float(desc.columns)));
    end[i] = int32_t(std::clamp(hi, float(first[i]), float(desc.columns)));
    cells += uint64_t(end[i] - first[i]) * slots;
  }
  if (cells == 0 || cells > 0x7FFFFFFF) return false;
  ScrollField probe = *field;
  probe.cell_count = int32_t(cells);
  const uint32_t arena_size = env_field_arena_size(probe);
  const int levels = std::countr_zero(arena_size) - int(kFieldMinBlockOrder);
  const uint64_t need = depth_rows * sizeof(FieldCellRow) + uint64_t(depth_rows) * slots * sizeof(FieldCell*) +
                        cells * sizeof(FieldCell) + arena_size + core_bitmap_size(levels) + 512;
  if (need >= arena_free_bytes()) return false;
  field->cell_rows = static_cast<FieldCellRow*>(arena_alloc(depth_rows * sizeof(FieldCellRow), 8));
  FieldCell** tables = static_cast<FieldCell**>(arena_alloc(size_t(depth_rows) * slots * sizeof(FieldCell*), 8));
  field->cells = static_cast<FieldCell*>(arena_alloc(size_t(cells) * sizeof(FieldCell), 16));
  std::memset(static_cast<void*>(field->cells), 0, size_t(cells) * sizeof(FieldCell));
  field->cell_count = int32_t(cells);
  field->depth_row_count = uint16_t(depth_rows);
  FieldCell* next = field->cells;
  for (uint32_t i = 0; i < depth_rows; ++i) {
    FieldCellRow& row = field->cell_rows[i];
    row.slots = tables + size_t(i) * slots;
    row.first_column = first[i];
    row.end_column = end[i];
    for (uint32_t j = 0; j < slots; ++j) {
      row.slots[j] = next;
      next += end[i] - first[i];
    }
  }
  void* region = arena_alloc(arena_size, 256);
  const size_t map_bytes = core_bitmap_size(levels);
  void* map = arena_alloc(map_bytes, 16);
  if (!core_bitmap_init(map, map_bytes, &field->lists, region, arena_size)) {
    field->cells = nullptr;
    field->cell_count = 0;
    field->depth_row_count = 0;
    return false;
  }
  return true;
}

void env_start_field(ScrollField* field, uint32_t seed, const ScrollFieldDesc* desc, const Mat34& camera,
                     const FieldViewShape& shape, double time) {
  field->seed = seed;
  field->header.sort_bits = kEnvSlotField;
  for (float& m : field->multipliers) m = 1.0f;
  env_init_field(desc, field, camera, shape);
  field->row_count = uint16_t(desc->rows + 2);
  env_alloc_field(field);
  field->time = time;
  if (seed != 0) env_reset_field(field);
}

FieldWindow env_field_window(const ScrollField& field) {
  const FieldLayout& lay = field.layout;
  const double a = std::floor((double(field.desc->speed) * field.time + double(lay.stream_width) * 0.5) /
                              double(lay.row_length)) -
                   double(lay.half_rows);
  FieldWindow w{};
  if (!std::isfinite(a) || std::fabs(a) > 1e15) return w;
  w.first_row = uint16_t(int64_t(a));
  w.base_slot = uint16_t(field_window_base(lay, a));
  w.first_row_unwrapped = a;
  return w;
}

void env_reset_field(ScrollField* field) {
  if (!field->cells) return;
  const FieldWindow w = env_field_window(*field);
  field->base_slot = w.base_slot;
  field_release_all_cells(field);
  field->first_row = w.first_row;
  field->first_row_unwrapped = w.first_row_unwrapped;
  field_generate_rows(w.first_row, field, uint32_t(w.first_row) + field->row_count, w.first_row_unwrapped, true);
}

void env_update_field(ScrollField* field) {
  if (!field->cells) return;
  const FieldWindow w = env_field_window(*field);
  const int32_t dr = field_tag_delta(w.first_row, field->first_row);
  const int32_t ds = field_tag_delta(w.base_slot, field->base_slot);
  const int32_t slots = field_slots(*field), rows = field->row_count;
  if (std::abs(ds) >= slots || std::abs(dr) >= rows) {
    env_reset_field(field);
    return;
  }
  if (ds != 0) {
    for (uint32_t d = 0; d < field->depth_row_count; ++d)
      field_rotate_slots(field, &field->cell_rows[d], field->base_slot, ds);
    field->base_slot = w.base_slot;
  }
  if (dr == 0) return;
  const uint16_t old_first = field->first_row;
  const double old_a = field->first_row_unwrapped;
  uint32_t enter_first;
  double enter_position;
  if (dr > 0) {
    field_remove_rows(field, old_first, uint32_t(dr));
    enter_first = uint16_t(old_first + rows);
    enter_position = old_a + rows;
  } else {
    field_remove_rows(field, uint16_t(w.first_row + rows), uint32_t(-dr));
    enter_first = w.first_row;
    enter_position = old_a + dr;
  }
  field->first_row_unwrapped = w.first_row_unwrapped;
  field->first_row = w.first_row;
  field_generate_rows(enter_first, field, enter_first + uint32_t(std::abs(dr)), enter_position, false);
}

void env_field_music_multipliers(float out[kFieldClasses], float gain, uint32_t class_count, const float* values,
                                 float tint) {
  const float k = tint * 0.5f + 1.0f;
  for (uint32_t i = 0; i < kFieldClasses; ++i)
    out[i] = i < class_count && values ? k * ((gain - 1.0f) * values[i] + 1.0f) : k;
}
