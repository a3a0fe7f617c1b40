// The scrolling field's share of the environment draw class: its draw
// command, the cells culled by their spheres, and the points and glints of
// the visible cells.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>
#include <xmmintrin.h>

#include "core/memory/arena.h"
#include "core/math/float_lanes.h"
#include "core/math/mat44.h"
#include "env/field/scroll.h"
#include "env/sky/spinning.h"
#include "render/draw/layer_passes.h"
#include "render/draw/vertex_colour.h"
#include "render/view/cameras.h"
#include "render/view/records.h"

namespace {

struct FieldCullState {
  const ScrollField* field;
  float visibility;
  Vec4 camera;  // the field's origin in the world
  uint32_t* visible;  // the visible cells' indices, in order
  float* x_offset;    // where each one's slot starts relative to the camera
  uint32_t count;
  uint32_t points[kEnvPointPasses];  // each pass's points in all
  uint32_t lanes;                    // the lane width the cull and the point writes run at
};

// Whether the 512-bit cull and point write may run (where the processor has
// them and the wide paths are selected).
bool g_field_draw16 = true;
bool field_draw16() { return g_field_draw16 && env_field_widest_paths(); }

// The lane width of the draw: the field's, no wider than 8 while the
// 512-bit forms are turned off.
uint32_t field_draw_lanes() { return field_draw16() ? 16 : env_field_wide_paths() ? 8 : 4; }

const ScrollField* field_of(const EnvDrawCommand* command) {
  return reinterpret_cast<const ScrollField*>(command->data);
}

Vec4 field_camera_position(const Mat34& camera) { return Vec4{camera.r[0].w, camera.r[1].w, camera.r[2].w, 1.0f}; }

// The cull reads a cell's first and last sixteen bytes: its tag and counts,
// and its sphere.
static_assert(offsetof(FieldCell, tag) == 0 && offsetof(FieldCell, counts) == 2, "tag, then the counts");
static_assert(offsetof(FieldCell, sphere) % 16 == 0 && sizeof(FieldCell) % 16 == 0, "spheres on 16 bytes");

// Per 64-byte run of vertices (a list's words repeat every five 16-byte
// words: items and vertices have one layout, five floats each) the float's
// place in its item and the item it belongs to.
struct FieldWordLaneMasks {
  uint32_t x[5], size[5], colour[5];  // lane bits of each 16-lane word
  int32_t item_of_lane[80];           // by float
};

constexpr FieldWordLaneMasks field_word_lane_masks() {
  FieldWordLaneMasks m{};
  for (uint32_t word = 0; word < 5; ++word)
    for (uint32_t lane = 0; lane < 16; ++lane) {
      const uint32_t at = 16 * word + lane;
      if (at % 5 == 0) m.x[word] |= 1u << lane;
      if (at % 5 == 3) m.size[word] |= 1u << lane;
      if (at % 5 == 4) m.colour[word] |= 1u << lane;
      m.item_of_lane[at] = int32_t(at / 5);
    }
  return m;
}
constexpr FieldWordLaneMasks kFieldWordLanes = field_word_lane_masks();

// Word `word` of a group of W items (W floats of the 5 W the group has):
// its lanes start at float W word, lane bits from the 16-lane table.
constexpr uint32_t field_word_bits(const uint32_t (&bits)[5], uint32_t width, uint32_t word) {
  const uint32_t at = width * word;
  return (bits[at / 16] >> (at % 16)) & ((1u << width) - 1u);
}

// Each width's own steps over the shared tables: lane masks from bits, a
// vector's lanes picked by index, the cells' words into lanes, the slots'
// starts.
struct FieldDrawLanes4 : FloatLanes4 {
  static constexpr bool kMaskedRest = false;
  static Mask mask_of(uint32_t bits) {
    const __m128i lane = _mm_setr_epi32(1, 2, 4, 8);
    return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(int32_t(bits)), lane), lane));
  }
  static V pick(V table, const int32_t* index) {
    alignas(16) float t[4];
    _mm_store_ps(t, table);
    return _mm_setr_ps(t[index[0]], t[index[1]], t[index[2]], t[index[3]]);
  }
  // The scales of eight classes by each lane's class (0-7).
  static V pick8(const float* table, I classes) {
    alignas(16) int32_t c[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(c), classes);
    return _mm_setr_ps(table[c[0]], table[c[1]], table[c[2]], table[c[3]]);
  }
  static I keep_i(Mask mask, I lanes) { return _mm_and_si128(_mm_castps_si128(mask), lanes); }
  static Mask not_equal(V left, V right) { return _mm_cmpneq_ps(left, right); }
  static void load_cell_words(const FieldCell* cells, size_t offset, V words[4]) {
    for (int k = 0; k < 4; ++k)
      words[k] = _mm_load_ps(reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(cells + k) + offset));
    transpose_quarters(words);
  }
  // (slot x length + base) in doubles, then to float.
  static V slot_starts(I slot, double length, double base) {
    const __m128d l = _mm_set1_pd(length), b = _mm_set1_pd(base);
    const __m128 low = _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(slot), l), b));
    const __m128 high = _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(slot, 8)), l), b));
    return _mm_movelh_ps(low, high);
  }
  static uint32_t sum_i(I lanes) {
    alignas(16) uint32_t w[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(w), lanes);
    return w[0] + w[1] + w[2] + w[3];
  }
};

#pragma GCC push_options
#pragma GCC target("avx2")
struct FieldDrawLanes8 : FloatLanes8 {
  static constexpr bool kMaskedRest = false;
  static Mask mask_of(uint32_t bits) {
    const __m256i lane = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm256_castsi256_ps(
        _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(int32_t(bits)), lane), lane));
  }
  static V pick(V table, const int32_t* index) {
    return _mm256_permutevar8x32_ps(table, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index)));
  }
  static V pick8(const float* table, I classes) { return _mm256_permutevar8x32_ps(_mm256_loadu_ps(table), classes); }
  static I keep_i(Mask mask, I lanes) { return _mm256_and_si256(_mm256_castps_si256(mask), lanes); }
  static Mask not_equal(V left, V right) { return _mm256_cmp_ps(left, right, _CMP_NEQ_UQ); }
  static void load_cell_words(const FieldCell* cells, size_t offset, V words[4]) {
    for (int k = 0; k < 4; ++k) {
      const float* at[2] = {
          reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(cells + k) + offset),
          reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(cells + 4 + k) + offset)};
      words[k] = load_quarters(at);
    }
    transpose_quarters(words);
  }
  static V slot_starts(I slot, double length, double base) {
    const __m256d l = _mm256_set1_pd(length), b = _mm256_set1_pd(base);
    const __m128 low =
        _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(slot)), l), b));
    const __m128 high =
        _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(slot, 1)), l), b));
    return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
  }
  static uint32_t sum_i(I lanes) {
    const __m128i s = _mm_add_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
    const __m128i t = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    return uint32_t(_mm_cvtsi128_si32(_mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1)))));
  }
};
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl")
// GCC 12's 512-bit shuffles and broadcasts start from an undefined register
// that its own headers then report as uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
struct FieldDrawLanes16 : FloatLanes16 {
  // The last part-filled group of a list is read and written under a mask.
  static constexpr bool kMaskedRest = true;
  static Mask mask_of(uint32_t bits) { return Mask(bits); }
  static V pick(V table, const int32_t* index) { return _mm512_permutexvar_ps(_mm512_loadu_si512(index), table); }
  static V pick8(const float* table, I classes) {
    return _mm512_permutexvar_ps(classes, _mm512_castps256_ps512(_mm256_loadu_ps(table)));
  }
  static I keep_i(Mask mask, I lanes) { return _mm512_maskz_mov_epi32(mask, lanes); }
  static Mask not_equal(V left, V right) { return _mm512_cmp_ps_mask(left, right, _CMP_NEQ_UQ); }
  static V load_count(const float* at, uint32_t floats) {
    return _mm512_maskz_loadu_ps(__mmask16(floats >= 16 ? 0xFFFFu : (1u << floats) - 1u), at);
  }
  static void store_count(float* at, V lanes, uint32_t floats) {
    _mm512_mask_storeu_ps(at, __mmask16(floats >= 16 ? 0xFFFFu : (1u << floats) - 1u), lanes);
  }
  static I load_count_i(const void* at, uint32_t count) {
    return _mm512_maskz_loadu_epi32(__mmask16(count >= 16 ? 0xFFFFu : (1u << count) - 1u), at);
  }
  // Register k holds cells k, 4 + k, 8 + k and 12 + k, one to a 128-bit
  // quarter; turned, lane i of words[j] holds word j of cell i.
  static void load_cell_words(const FieldCell* cells, size_t offset, V words[4]) {
    for (int k = 0; k < 4; ++k) {
      const float* at[4];
      for (int q = 0; q < 4; ++q)
        at[q] = reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(cells + 4 * q + k) + offset);
      words[k] = load_quarters(at);
    }
    transpose_quarters(words);
  }
  static V slot_starts(I slot, double length, double base) {
    const __m512d l = _mm512_set1_pd(length), b = _mm512_set1_pd(base);
    const __m256 low =
        _mm512_cvtpd_ps(_mm512_add_pd(_mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(slot)), l), b));
    const __m256 high =
        _mm512_cvtpd_ps(_mm512_add_pd(_mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(slot, 1)), l), b));
    return _mm512_castpd_ps(
        _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(low)), _mm256_castps_pd(high), 1));
  }
  static uint32_t sum_i(I lanes) { return uint32_t(_mm512_reduce_add_epi32(lanes)); }
};
#pragma GCC diagnostic pop
#pragma GCC pop_options

LANES_GENERIC_BEGIN

// The cells seen, L::kWidth at a time in lanes: each sphere's six plane
// tests, each summed as ((x px + y py) + z pz) + pw > -r; the visible ones'
// indices and slot starts packed in order, their counts added to the totals.
template <class L>
[[gnu::always_inline]] inline void field_cull_cells_of(const ScrollField& field, const Vec4 planes[6], double base_x,
                                                       FieldCullState* cull, EnvPassTotals* totals) {
  using V = typename L::V;
  using I = typename L::I;
  constexpr uint32_t kWidth = L::kWidth;
  const I base_slot = L::set_i(field.base_slot), low = L::set_i(0xFFFF);
  alignas(64) int32_t lane_numbers[kWidth];
  for (uint32_t lane = 0; lane < kWidth; ++lane) lane_numbers[lane] = int32_t(lane);
  const I iota = L::load_i(lane_numbers);
  I points[kEnvPointPasses] = {L::set_i(0), L::set_i(0), L::set_i(0), L::set_i(0)};
  I glints = L::set_i(0);
  uint32_t seen = 0;
  const uint32_t count = uint32_t(field.cell_count);
  // The last few cells copied beside empty ones (which are never seen).
  alignas(64) FieldCell rest[kWidth];
  for (uint32_t first = 0; first < count; first += kWidth) {
    const FieldCell* cells = field.cells + first;
    if (count - first < kWidth) {
      for (uint32_t k = 0; k < kWidth; ++k) rest[k] = first + k < count ? field.cells[first + k] : FieldCell{};
      cells = rest;
    }
    V head[4], sphere[4];
    L::load_cell_words(cells, 0, head);
    L::load_cell_words(cells, offsetof(FieldCell, sphere), sphere);
    const I tags = L::as_int(head[0]), mid = L::as_int(head[1]), last = L::as_int(head[2]);
    const I slot = L::and_i(L::sub_i(tags, base_slot), low);
    const V x_offset = L::slot_starts(slot, double(field.layout.slot_length), base_x);
    const V cx = L::add(sphere[0], x_offset), cy = sphere[1], cz = sphere[2];
    const V r = L::neg(sphere[3]);
    auto inside = L::not_equal(sphere[3], L::zero());
    for (int p = 0; p < 6; ++p) {
      const Vec4& plane = planes[p];
      const V d = L::add(L::add(L::add(L::mul(L::set(plane.x), cx), L::mul(L::set(plane.y), cy)),
                                L::mul(L::set(plane.z), cz)),
                         L::set(plane.w));
      inside = L::both(inside, L::greater(d, r));
    }
    const I counts[kEnvPointPasses] = {L::template shift_right<16>(tags), L::and_i(mid, low),
                                       L::template shift_right<16>(mid), L::and_i(last, low)};
    for (uint32_t pass = 0; pass < kEnvPointPasses; ++pass)
      points[pass] = L::add_i(points[pass], L::keep_i(inside, counts[pass]));
    glints = L::add_i(glints, L::keep_i(inside, L::template shift_right<16>(last)));
    const I index = L::add_i(L::set_i(int32_t(first)), iota);
    const uint32_t visible = L::mask_bits(inside);
    L::compress_i(visible, index, cull->visible + seen);
    seen += L::compress(visible, x_offset, cull->x_offset + seen);
  }
  cull->count = seen;
  for (uint32_t pass = 0; pass < kEnvPointPasses; ++pass) totals->points[pass] = L::sum_i(points[pass]);
  totals->glints = L::sum_i(glints);
}

// What a pass's writes share: per word of a group of L::kWidth items the
// lanes that hold x, the size and the colour; and the scales.
template <class L>
struct FieldWriteLanes {
  typename L::Mask x[5], size[5], colour[5];
  typename L::V size_scale[5];  // the uniform scale in the size lanes, 1 elsewhere
  float by_class[8];
};

template <class L>
[[gnu::always_inline]] inline void field_write_lanes(const float scale[8], FieldWriteLanes<L>* out) {
  for (uint32_t word = 0; word < 5; ++word) {
    out->x[word] = L::mask_of(field_word_bits(kFieldWordLanes.x, L::kWidth, word));
    out->size[word] = L::mask_of(field_word_bits(kFieldWordLanes.size, L::kWidth, word));
    out->colour[word] = L::mask_of(field_word_bits(kFieldWordLanes.colour, L::kWidth, word));
    out->size_scale[word] = L::choose(out->size[word], L::set(scale[0]), L::set(1.0f));
  }
  for (uint32_t c = 0; c < 8; ++c) out->by_class[c] = scale[c];
}

// The vertices of `count` items (L::kWidth, or fewer under masks): each
// vertex is (x + offset, y + 0, z + 0, (size + 0) x scale) and the colour as
// stored, the scale uniform (Form 1) or the item's class's (Form 2), none
// for Form 0. The colour lanes are taken back from the item: a colour word
// read as a float may be a NaN or a denormal.
template <class L, int Form, bool kPart>
[[gnu::always_inline]] inline void field_item_group(const float* in, const FieldItemOrigin* origins, float* dst,
                                                    uint32_t count, const typename L::V& offset,
                                                    const FieldWriteLanes<L>& lanes) {
  using V = typename L::V;
  constexpr uint32_t kWidth = L::kWidth;
  V item_scale = L::zero();
  if constexpr (Form == 2) {
    // The items' classes (bits 16-18 of each origin) pick their scales.
    typename L::I from;
    if constexpr (kPart)
      from = L::load_count_i(origins, count);
    else
      from = L::load_i(origins);
    item_scale = L::pick8(lanes.by_class, L::and_i(L::template shift_right<16>(from), L::set_i(7)));
  }
#pragma GCC unroll 5
  for (uint32_t word = 0; word < 5; ++word) {
    if (kPart && 5 * count <= kWidth * word) break;
    const uint32_t floats = 5 * count - kWidth * word;
    V v;
    if constexpr (kPart)
      v = L::load_count(in + kWidth * word, floats);
    else
      v = L::load(in + kWidth * word);
    V r = L::add(v, L::keep(lanes.x[word], offset));
    if constexpr (Form == 1) r = L::mul(r, lanes.size_scale[word]);
    if constexpr (Form == 2)
      r = L::mul(r, L::choose(lanes.size[word], L::pick(item_scale, kFieldWordLanes.item_of_lane + kWidth * word),
                              L::set(1.0f)));
    r = L::choose(lanes.colour[word], v, r);
    if constexpr (kPart)
      L::store_count(dst + kWidth * word, r, floats);
    else
      L::store(dst + kWidth * word, r);
  }
}

// The vertices of n items. `room`: how many items may be read from the
// list and written to `out`; within it a part-filled last group is written
// whole where that stays within the count rounded up to four, or eight (the
// extra vertices are left for the caller to overwrite or ignore), else the
// rest go one by one (or under a mask, at sixteen lanes).
template <class L, int Form>
[[gnu::always_inline]] inline void field_item_vertices_of(const FieldItem* items, const FieldItemOrigin* origins,
                                                          uint32_t count, uint32_t room, float x_offset,
                                                          const FieldWriteLanes<L>& lanes, EnvPointVertex* out) {
  constexpr uint32_t kWidth = L::kWidth;
  if (count == 0) return;
  const typename L::V offset = L::set(x_offset);
  uint32_t at = 0;
  for (; count - at >= kWidth; at += kWidth)
    field_item_group<L, Form, false>(&items[at].x, origins + at, &out[at].x, kWidth, offset, lanes);
  if (at == count) return;
  if constexpr (L::kMaskedRest) {
    field_item_group<L, Form, true>(&items[at].x, origins + at, &out[at].x, count - at, offset, lanes);
  } else {
    const uint32_t limit = std::min(room, std::max((count + 3) & ~3u, 8u));
    if (at + kWidth <= limit) {
      field_item_group<L, Form, false>(&items[at].x, origins + at, &out[at].x, kWidth, offset, lanes);
      return;
    }
    const __m128 shift = _mm_setr_ps(x_offset, 0.0f, 0.0f, 0.0f);
    for (; at < count; ++at) {
      const float scale = Form == 0 ? 1.0f : lanes.by_class[Form == 1 ? 0 : origins[at].item_class & 7u];
      const __m128 factor = _mm_setr_ps(1.0f, 1.0f, 1.0f, scale);
      _mm_storeu_ps(&out[at].x, _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(&items[at].x), shift), factor));
      out[at].colour = items[at].colour;
    }
  }
}

// One pass's points of every visible cell, in order, within the budget.
template <class L, int Form>
[[gnu::always_inline]] inline uint32_t field_write_cells_of(const FieldCullState& cull, uint32_t pass,
                                                            const float scale[8], EnvPointVertex* out,
                                                            uint32_t budget) {
  FieldWriteLanes<L> lanes;
  field_write_lanes<L>(scale, &lanes);
  const FieldCell* cells = cull.field->cells;
  uint32_t written = 0;
  for (uint32_t c = 0; c < cull.count && written < budget; ++c) {
    const FieldCell& cell = cells[cull.visible[c]];
    const uint32_t n = std::min<uint32_t>(cell.counts[pass], budget - written);
    if (n == 0) continue;
    // The list's block holds its whole capacity of items: a part-filled
    // last group is read and written whole while the output has room.
    FieldItem* items = cell.lists[pass];
    const uint8_t order = cell.orders[pass];
    const uint32_t room = std::min(env_field_list_capacity(order), budget - written);
    field_item_vertices_of<L, Form>(items, env_field_list_origins(items, order), n, room, cull.x_offset[c], lanes,
                                    out + written);
    written += n;
  }
  return written;
}

template <class L>
[[gnu::always_inline]] inline void field_item_vertices_as(const FieldItem* items, const FieldItemOrigin* origins,
                                                          uint32_t count, uint32_t room, float x_offset,
                                                          const float scale[8], int form, EnvPointVertex* out) {
  FieldWriteLanes<L> lanes;
  field_write_lanes<L>(scale, &lanes);
  if (form == 0)
    field_item_vertices_of<L, 0>(items, origins, count, room, x_offset, lanes, out);
  else if (form == 1)
    field_item_vertices_of<L, 1>(items, origins, count, room, x_offset, lanes, out);
  else
    field_item_vertices_of<L, 2>(items, origins, count, room, x_offset, lanes, out);
}

LANES_GENERIC_END

void field_cull_cells4(const ScrollField& field, const Vec4 planes[6], double base_x, FieldCullState* cull,
                       EnvPassTotals* totals) {
  field_cull_cells_of<FieldDrawLanes4>(field, planes, base_x, cull, totals);
}
LANES_TARGET8 void field_cull_cells8(const ScrollField& field, const Vec4 planes[6], double base_x,
                                     FieldCullState* cull, EnvPassTotals* totals) {
  field_cull_cells_of<FieldDrawLanes8>(field, planes, base_x, cull, totals);
}
LANES_TARGET16 void field_cull_cells16(const ScrollField& field, const Vec4 planes[6], double base_x,
                                       FieldCullState* cull, EnvPassTotals* totals) {
  field_cull_cells_of<FieldDrawLanes16>(field, planes, base_x, cull, totals);
}

template <int Form>
uint32_t field_write_cells4(const FieldCullState& cull, uint32_t pass, const float scale[8], EnvPointVertex* out,
                            uint32_t budget) {
  return field_write_cells_of<FieldDrawLanes4, Form>(cull, pass, scale, out, budget);
}
template <int Form>
LANES_TARGET8 uint32_t field_write_cells8(const FieldCullState& cull, uint32_t pass, const float scale[8],
                                          EnvPointVertex* out, uint32_t budget) {
  return field_write_cells_of<FieldDrawLanes8, Form>(cull, pass, scale, out, budget);
}
template <int Form>
LANES_TARGET16 uint32_t field_write_cells16(const FieldCullState& cull, uint32_t pass, const float scale[8],
                                            EnvPointVertex* out, uint32_t budget) {
  return field_write_cells_of<FieldDrawLanes16, Form>(cull, pass, scale, out, budget);
}

void field_item_vertices4(const FieldItem* items, const FieldItemOrigin* origins, uint32_t count, uint32_t room,
                          float x_offset, const float scale[8], int form, EnvPointVertex* out) {
  field_item_vertices_as<FieldDrawLanes4>(items, origins, count, room, x_offset, scale, form, out);
}
LANES_TARGET8 void field_item_vertices8(const FieldItem* items, const FieldItemOrigin* origins, uint32_t count,
                                        uint32_t room, float x_offset, const float scale[8], int form,
                                        EnvPointVertex* out) {
  field_item_vertices_as<FieldDrawLanes8>(items, origins, count, room, x_offset, scale, form, out);
}
LANES_TARGET16 void field_item_vertices16(const FieldItem* items, const FieldItemOrigin* origins, uint32_t count,
                                          uint32_t room, float x_offset, const float scale[8], int form,
                                          EnvPointVertex* out) {
  field_item_vertices_as<FieldDrawLanes16>(items, origins, count, room, x_offset, scale, form, out);
}

// How a pass's sizes scale: 0 not at all (every class's scale exactly 1),
// 1 all by one scale, 2 each by its class's.
int field_scale_form(const float scale[8]) {
  // Each class's bits those of the next: all eight the same.
  const bool uniform = std::memcmp(scale, scale + 1, 7 * sizeof(float)) == 0;
  const float one = 1.0f;
  return !uniform ? 2 : std::memcmp(scale, &one, sizeof one) == 0 ? 0 : 1;
}

bool field_cull(const EnvDrawCommand* command, EnvPassTotals* totals, EnvPassFrame* frame, void** state) {
  const ScrollField* field = field_of(command);
  const ViewRecord* view = gfx_current_view();
  if (!field || !field->cells || !view) return false;
  const FieldLayout& lay = field->layout;
  // The visible cells' arrays (the packed stores write only what is seen).
  const uint64_t slots = uint64_t(field->cell_count);
  const uint64_t bytes = sizeof(FieldCullState) + slots * 2 * sizeof(uint32_t) + 256;
  if (bytes >= arena_free_bytes()) return false;
  auto* cull = arena_scratch_array<FieldCullState>(1);
  *cull = FieldCullState{};
  cull->visible = arena_scratch_array<uint32_t>(slots);
  cull->x_offset = arena_scratch_array<float>(slots);
  cull->lanes = field_draw_lanes();
  cull->count = 0;
  cull->field = field;
  cull->visibility = command->visibility;
  cull->camera = field_camera_position(g_cam_main_view.camera);
  // Where the window's first slot starts, relative to the camera.
  const double scroll = double(field->desc->speed) * field->time;
  const double g = std::floor((scroll + double(lay.stream_width) * 0.5) / double(lay.row_length));
  const double h = std::floor((g - lay.half_rows) * double(lay.slot_ratio) + double(lay.half_spare));
  const double base_x = (h - lay.half_slots) * double(lay.slot_length) + double(lay.stream_start) - scroll;
  const Vec4 origin = cull->camera;
  // The view's planes in the field's space (the translation to the camera):
  // the cells are tested where they are stored.
  const Mat34 field_space = mat34_from_position(origin);
  Vec4 planes[6];
  env_view_planes_in(planes, *view, field_space);
  *totals = EnvPassTotals{};
  if (cull->lanes == 16)
    field_cull_cells16(*field, planes, base_x, cull, totals);
  else if (cull->lanes == 8)
    field_cull_cells8(*field, planes, base_x, cull, totals);
  else
    field_cull_cells4(*field, planes, base_x, cull, totals);
  for (uint32_t p = 0; p < kEnvPointPasses; ++p) cull->points[p] = totals->points[p];
  mat34_identity(&frame->point_world);
  frame->point_world.r[0].w = origin.x;
  frame->point_world.r[1].w = origin.y;
  frame->point_world.r[2].w = origin.z;
  frame->size_factor = 1.0f;
  mat34_identity(&frame->glint_world);
  *state = cull;
  return cull->count > 0;
}

// What a pass's writes share: per class the factors of (x, y, z, size),
// and the lanes of four items' five 16-byte words (x at 0, 5, 10, 15; size
// at 3, 8, 13, 18; colour at 4, 9, 14, 19). When every class has the same
// bits the items' classes need not be read.
uint32_t field_write_points(const EnvDrawCommand*, void* state, uint32_t pass, EnvPointVertex* out,
                            uint32_t budget) {
  const auto* cull = static_cast<const FieldCullState*>(state);
  // Per class the size's scale with the visibility folded in; classes past
  // 5 take 5's.
  float scale[8];
  for (uint32_t c = 0; c < 8; ++c) scale[c] = cull->field->multipliers[c < kFieldClasses ? c : 5] * cull->visibility;
  const int form = field_scale_form(scale);
  if (cull->lanes == 16)
    return form == 0   ? field_write_cells16<0>(*cull, pass, scale, out, budget)
           : form == 1 ? field_write_cells16<1>(*cull, pass, scale, out, budget)
                       : field_write_cells16<2>(*cull, pass, scale, out, budget);
  if (cull->lanes == 8)
    return form == 0   ? field_write_cells8<0>(*cull, pass, scale, out, budget)
           : form == 1 ? field_write_cells8<1>(*cull, pass, scale, out, budget)
                       : field_write_cells8<2>(*cull, pass, scale, out, budget);
  return form == 0   ? field_write_cells4<0>(*cull, pass, scale, out, budget)
         : form == 1 ? field_write_cells4<1>(*cull, pass, scale, out, budget)
                     : field_write_cells4<2>(*cull, pass, scale, out, budget);
}

uint32_t field_glint_points(const EnvDrawCommand*, void* state, EnvGlintPoint* out, uint32_t budget) {
  const auto* cull = static_cast<const FieldCullState*>(state);
  const Vec4 o = cull->camera;
  const float v = cull->visibility;
  uint32_t written = 0;
  for (uint32_t c = 0; c < cull->count && written < budget; ++c) {
    const FieldCell& cell = cull->field->cells[cull->visible[c]];
    const float x_offset = cull->x_offset[c];
    const FieldItem* items = cell.lists[kFieldGlintList];
    const uint32_t n = cell.counts[kFieldGlintList];
    for (uint32_t k = 0; k < n && written < budget; ++k) {
      const FieldItem& it = items[k];
      // The swap of red and blue undone: glint points keep ARGB words.
      out[written++] = EnvGlintPoint{o.x + it.x + x_offset, o.y + it.y, o.z + it.z, it.size * v,
                                     gfx_argb_to_vertex_colour(it.colour)};
    }
  }
  return written;
}

const EnvPassGeometry kFieldPassGeometry = {field_cull, field_write_points, field_glint_points};

}  // namespace

void env_field_item_vertices(const FieldItem* items, const FieldItemOrigin* origins, uint32_t count, uint32_t room,
                             float x_offset, const float size_scale[8], EnvPointVertex* out) {
  const int form = field_scale_form(size_scale);
  const uint32_t lanes = field_draw_lanes();
  if (lanes == 16)
    field_item_vertices16(items, origins, count, room, x_offset, size_scale, form, out);
  else if (lanes == 8)
    field_item_vertices8(items, origins, count, room, x_offset, size_scale, form, out);
  else
    field_item_vertices4(items, origins, count, room, x_offset, size_scale, form, out);
}

const EnvPassGeometry* env_field_pass_geometry() { return &kFieldPassGeometry; }

void env_select_field_draw16(bool on) { g_field_draw16 = on; }
bool env_field_draw16() { return field_draw16(); }

void env_view_axes(const ViewRecord& view, const Mat34& matrix, Vec4* right, Vec4* up) {
  // A world direction d in the record's space is R^T d (R the rotation).
  const Mat34& c = view.camera;
  const Vec4 world_right{c.r[0].x, c.r[1].x, c.r[2].x, 0.0f}, world_up{c.r[0].y, c.r[1].y, c.r[2].y, 0.0f};
  auto to_local = [&matrix](const Vec4& direction) {
    const Mat34& m = matrix;
    return Vec4{m.r[0].x * direction.x + m.r[1].x * direction.y + m.r[2].x * direction.z,
                m.r[0].y * direction.x + m.r[1].y * direction.y + m.r[2].y * direction.z,
                m.r[0].z * direction.x + m.r[1].z * direction.y + m.r[2].z * direction.z, 0.0f};
  };
  *right = to_local(world_right);
  *up = to_local(world_up);
}

void env_view_projection_rows(Vec4 out[4], const ViewRecord& view, const Mat34& matrix) {
  Mat44 m;
  mat44_mul_mat34(view.view_projection, matrix, &m);
  for (int j = 0; j < 4; ++j)
    out[j] = Vec4{(&m.r[0].x)[j], (&m.r[1].x)[j], (&m.r[2].x)[j], (&m.r[3].x)[j]};
}

void env_view_planes_in(Vec4 out[6], const ViewRecord& view, const Mat34& matrix) {
  Vec4 t[4];
  env_view_projection_rows(t, view, matrix);
  // Back to rows: row i's coefficients are lane i of the four vectors.
  Mat44 m;
  for (int i = 0; i < 4; ++i) m.r[i] = Vec4{(&t[0].x)[i], (&t[1].x)[i], (&t[2].x)[i], (&t[3].x)[i]};
  gfx_frustum_planes(out, m);
  for (int i = 0; i < 6; ++i) out[i] = Vec4{-out[i].x, -out[i].y, -out[i].z, -out[i].w};
}

bool env_queue_field(DrawLayer* layer, ScrollField* field, float visibility) {
  if (!field || !field->cells) return false;
  const Vec4 sphere{g_cam_main_view.camera.r[0].w, g_cam_main_view.camera.r[1].w, g_cam_main_view.camera.r[2].w,
                    field->layout.width};
  EnvDrawCommand* command = env_queue_draw_command(layer, 127, sphere, &field->header);
  if (!command) return false;
  command->visibility = visibility;
  return true;
}
