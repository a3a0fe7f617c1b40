// The scrolling point field's rows: each row's attractors and items made
// from its words, their points pulled, their colours, sizes and cells found,
// staged and then put into the cells.
#include "env/field/scroll_build.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>

#include "core/math/float_lanes.h"
#include "core/memory/arena.h"
#include "env/scene/play_view.h"
#include "render/draw/vertex_colour.h"

namespace {

// Remainders of four words by a fixed divisor b without a division: a
// quotient from the high half of the word times 2^32 / b rounded up, which
// is the true one or one more, and the remainder put back by b when it
// comes out below zero. b from 1 to 65535.
struct FieldRemainders4 {
  __m128i multiplier, divisor, keep;  // keep: all ones, or none when b is 1
  __m128i of(__m128i words) const {
    const __m128i even = _mm_mul_epu32(words, multiplier);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(words, 32), multiplier);
    const __m128i high = _mm_set_epi32(-1, 0, -1, 0);
    const __m128i q = _mm_or_si128(_mm_srli_epi64(even, 32), _mm_and_si128(odd, high));
    const __m128i qb = _mm_or_si128(_mm_andnot_si128(high, _mm_mul_epu32(q, divisor)),
                                    _mm_slli_epi64(_mm_mul_epu32(_mm_srli_epi64(q, 32), divisor), 32));
    const __m128i r = _mm_sub_epi32(words, qb);
    return _mm_and_si128(keep, _mm_add_epi32(r, _mm_and_si128(divisor, _mm_cmplt_epi32(r, _mm_setzero_si128()))));
  }
};
FieldRemainders4 field_remainders4(uint32_t divisor) {
  const uint32_t multiplier = divisor > 1 ? uint32_t(((uint64_t(1) << 32) + divisor - 1) / divisor) : 0;
  return FieldRemainders4{_mm_set1_epi32(int32_t(multiplier)), _mm_set1_epi32(int32_t(divisor)),
                          _mm_set1_epi32(divisor > 1 ? -1 : 0)};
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
int32_t field_wide_hue(int32_t spread, uint32_t remainder) {
  return field_wrap_hue(int32_t(remainder) + 360 - spread);
}
int32_t field_narrow_hue(int32_t spread, uint32_t mean) {
  const int32_t d = (int32_t(mean) + 360 - spread + 180) % 360 - 180;
  return field_wrap_hue(d * d * d / (spread * spread) + 360);
}

// The tables in scratch, when they fit.
FieldHues field_hues(const EnvMaterial& material) {
  const int32_t t = material.hue_spread;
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

int32_t field_hue(const EnvMaterial& material, const FieldHues& hues, float size_word, const uint32_t* words) {
  if (hues.b == 0) return 0;
  if (size_word > material.wide_hue_threshold) {
    const uint32_t r = hues.mod(words[4]);
    return hues.wide ? hues.wide[r] : field_wide_hue(material.hue_spread, r);
  }
  const uint32_t mean = (hues.mod(words[4]) + hues.mod(words[5]) + hues.mod(words[6]) + hues.mod(words[7])) / 4;
  return hues.narrow ? hues.narrow[mean] : field_narrow_hue(material.hue_spread, mean);
}

// A row's words, made ahead.
struct FieldWords {
  const uint32_t* words;
  uint32_t at(uint32_t index) const { return words[index]; }
};

// Attractors from a row's words, as env_place_attractors draws them.
void field_attractors_from(const FieldLayout& layout, const FieldWords& words, FieldAttractor* out, int32_t count,
                           uint32_t class_count) {
  const uint32_t per = class_count > 0 ? 4 : 3;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t j = uint32_t(i) * per;
    out[i].point = env_field_point(layout, words.at(j), words.at(j + 1), words.at(j + 2), 0.0f);
    out[i].attractor_class = class_count > 0 ? uint8_t(words.at(j + 3) % class_count) : kFieldNoClass;
  }
}

// Four unsigned words as the floats nearest to them (one rounding, as a
// conversion of each would give).
inline __m128 field_words_to_floats(__m128i words) {
  const __m128 hi = _mm_cvtepi32_ps(_mm_srli_epi32(words, 16));
  const __m128 lo = _mm_cvtepi32_ps(_mm_and_si128(words, _mm_set1_epi32(0xFFFF)));
  return _mm_add_ps(_mm_mul_ps(hi, _mm_set1_ps(65536.0f)), lo);
}

// floor of two doubles, exactly as std::floor (FloatLanes4::floor's steps
// for four floats): values too large to have a fraction (and infinities,
// NaNs) stay as they are, -0.0 stays -0.0.
inline __m128d field_floor_pd(__m128d lanes) {
  const __m128d sign = _mm_set1_pd(-0.0), big = _mm_set1_pd(4503599627370496.0);
  const __m128d magnitude = _mm_andnot_pd(sign, lanes);
  const __m128d r = _mm_or_pd(big, _mm_and_pd(sign, lanes));
  __m128d t = _mm_sub_pd(_mm_add_pd(lanes, r), r);
  t = _mm_sub_pd(t, _mm_and_pd(_mm_cmpgt_pd(t, lanes), _mm_set1_pd(1.0)));
  const __m128d small = _mm_cmplt_pd(magnitude, big);
  return _mm_or_pd(_mm_and_pd(small, _mm_or_pd(t, _mm_and_pd(sign, lanes))), _mm_andnot_pd(small, lanes));
}

// The same floors by the rounding instruction (toward minus infinity),
// which gives std::floor's results too (-0.0, infinities and NaNs kept):
// only where the processor has it. Written out so that the form without it
// stays free of it.
template <bool kRound>
inline __m128 field_floor4(__m128 lanes) {
  if constexpr (kRound) {
    asm("roundps $1, %1, %0" : "=x"(lanes) : "x"(lanes));
    return lanes;
  } else {
    return FloatLanes4::floor(lanes);
  }
}

template <bool kRound>
inline __m128d field_floor2(__m128d lanes) {
  if constexpr (kRound) {
    asm("roundpd $1, %1, %0" : "=x"(lanes) : "x"(lanes));
    return lanes;
  } else {
    return field_floor_pd(lanes);
  }
}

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
inline void field_item_words4(const uint32_t* words, uint32_t first, __m128i out[4]) {
  __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(words + first));
  __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(words + 13 + first));
  __m128 c = _mm_loadu_ps(reinterpret_cast<const float*>(words + 26 + first));
  __m128 d = _mm_loadu_ps(reinterpret_cast<const float*>(words + 39 + first));
  _MM_TRANSPOSE4_PS(a, b, c, d);
  out[0] = _mm_castps_si128(a);
  out[1] = _mm_castps_si128(b);
  out[2] = _mm_castps_si128(c);
  out[3] = _mm_castps_si128(d);
}

// env_field_point of four items at once (x base 0), to the bit.
void field_points4(const FieldLayout& lay, const uint32_t* words, float fallback_z, float* out_x, float* out_y,
                   float* out_z) {
  __m128i u[4];
  field_item_words4(words, 9, u);
  const __m128 k32 = _mm_set1_ps(kFieldTwoPowMinus32);
  const __m128 u0 = field_words_to_floats(u[0]);
  const __m128 u1 = field_words_to_floats(u[1]);
  const __m128 u2 = field_words_to_floats(u[2]);
  _mm_storeu_ps(out_x, _mm_add_ps(_mm_setzero_ps(), _mm_mul_ps(_mm_mul_ps(u0, _mm_set1_ps(lay.row_length)), k32)));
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
  _mm_storeu_ps(out_y, _mm_and_ps(_mm_cmpord_ps(zz, zz), yy));
  _mm_storeu_ps(out_z, zz);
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

LANES_GENERIC_BEGIN

// The landed items of a chunk to the stage from `count` on, L::kWidth items
// a step: each array's landed entries pressed together, in their order.
template <class L>
[[gnu::always_inline]] inline uint32_t field_stage_landed_of(FieldChunkPoints& pts, int32_t items,
                                                             FieldStage* stage, uint32_t count,
                                                             uint32_t staged_from) {
  constexpr uint32_t kWidth = L::kWidth, kQuarters = kWidth / 4;  // items of points a register
  alignas(64) int32_t lane_numbers[kWidth];
  for (uint32_t lane = 0; lane < kWidth; ++lane) lane_numbers[lane] = int32_t(lane);
  const typename L::I order = L::load_i(lane_numbers);
  for (int32_t j = 0; j < items; j += int32_t(kWidth)) {
    const uint32_t taken = pts.lands >> j & ((1u << kWidth) - 1u);
    if (!taken) continue;
    L::compress_i(taken, L::load_i(pts.targets + j), stage->targets + count);
    L::compress_i(taken, L::load_i(pts.origins + j), stage->origins + count);
    L::compress_i(taken, L::add_i(order, L::set_i(j)), pts.index + (count - staged_from));
    // The points four to a register: an item a quarter.
    for (uint32_t q = 0; q < 4; ++q)
      count += L::compress_quarters(taken >> (q * kQuarters) & ((1u << kQuarters) - 1u),
                                    L::load(&pts.items[j + int32_t(q * kQuarters)].x), &stage->items[count].x);
  }
  return count;
}

LANES_GENERIC_END

uint32_t field_stage_landed4(FieldChunkPoints& pts, int32_t items, FieldStage* stage, uint32_t count,
                             uint32_t staged_from) {
  return field_stage_landed_of<FloatLanes4>(pts, items, stage, count, staged_from);
}
LANES_TARGET8 uint32_t field_stage_landed8(FieldChunkPoints& pts, int32_t items, FieldStage* stage, uint32_t count,
                                           uint32_t staged_from) {
  return field_stage_landed_of<FloatLanes8>(pts, items, stage, count, staged_from);
}
LANES_TARGET16 uint32_t field_stage_landed16(FieldChunkPoints& pts, int32_t items, FieldStage* stage,
                                             uint32_t count, uint32_t staged_from) {
  return field_stage_landed_of<FloatLanes16>(pts, items, stage, count, staged_from);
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
  auto words_at = [&](int32_t item) { return item < whole ? item_words + size_t(item) * 13 : tail_words; };
  for (int32_t i = 0; i < items; i += 4) field_points4(lay, words_at(i), fallback_z, pts.x + i, pts.y + i, pts.z + i);
  const float radius = desc.attractor_radius;
  const bool pulled = work->pulled;
  const FieldAttractorColumns& columns = work->columns;
  if (pulled) {
    int32_t i = 0;
    const uint32_t lanes = field_lane_width();
    if (lanes == 16)
      for (; i + 16 <= items; i += 16)
        env_pull_field_points16(columns, pts.x + i, pts.y + i, pts.z + i, radius, desc.attractor_falloff, pts.dx + i,
                                pts.dy + i, pts.dz + i, pts.nearest + i);
    if (lanes >= 8)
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
  const __m128 k32 = _mm_set1_ps(kFieldTwoPowMinus32), one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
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
  // Items that land go to the stage in their order once the chunk's items
  // are known (the row's run has room for all its items), then their
  // colours.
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
  const uint32_t lanes = field_lane_width();
  count = lanes == 16  ? field_stage_landed16(pts, items, stage, count, staged_from)
          : lanes == 8 ? field_stage_landed8(pts, items, stage, count, staged_from)
                       : field_stage_landed4(pts, items, stage, count, staged_from);
  // The colours of the items that landed.
  for (uint32_t j = staged_from; j < count; ++j) {
    const int32_t at = pts.index[j - staged_from];
    const int32_t hue = table_hues ? pts.hues[at] : field_hue(m, *hues, pts.v[at], item_words + size_t(at) * 13);
    stage->colours[j] = gfx_argb_to_vertex_colour(env_hue_colour(hue, uint8_t(pts.alphas[at]), pts.saturation[at]));
  }
  work->run.count = count - work->run.start;
}
}  // namespace

// Rows [a, b) (tags modulo 65536) from the unwrapped position p, in groups
// whose words are made side by side; then the spheres of the cells they
// touched. `cleared`: every cell was just emptied (a reset).
void field_generate_rows(uint32_t first_row, ScrollField* field, uint32_t end_row, double position, bool cleared) {
  if (!field->cells || end_row <= first_row) return;
  uint8_t* scratch_top = arena_scratch_mark();
  const FieldLayout& lay = field->layout;
  const uint32_t per_row = uint32_t(std::max(lay.items_per_row, 0));
  const uint64_t wanted = std::min<uint64_t>(uint64_t(field->cell_count), uint64_t(end_row - first_row) * per_row);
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
  const uint64_t all_rows = uint64_t(end_row - first_row + 3) / 4 * 4 * per_row;
  const uint64_t run_bytes = uint64_t(end_row - first_row + 8) * sizeof(FieldStageRun);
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
  const uint32_t lane_width = field_lane_width();
  const bool eight = lane_width >= 8 && end_row - first_row >= 5;
  const bool sixteen = lane_width == 16 && end_row - first_row >= 9;
  if (run_bytes + word_bytes + uint64_t(field->depth_row_count) * 256 * 4 + 1024 >= arena_free_bytes()) {
    arena_scratch_restore(scratch_top);
    return;
  }
  stage.runs = arena_scratch_array<FieldStageRun>(uint64_t(end_row - first_row + 8));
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
  for (uint32_t first = first_row, group = 0; first < end_row; first += group) {
    const uint32_t room = (stage.capacity - stage.count) / std::max(per_row, 1u);
    const bool widest = sixteen && end_row - first >= 9 && room >= std::min<uint32_t>(16, end_row - first);
    const bool wide = !widest && eight && end_row - first >= 5 && room >= 8;
    group = std::min<uint32_t>(widest ? 16 : wide ? 8 : 4, end_row - first);
    RandState states[16]{};
    for (uint32_t k = 0; k < group; ++k) env_field_row_state(uint16_t(first + k), field->seed, &states[k]);
    auto fill = [&](uint32_t count) { field_fill_lanes(widest ? 16 : wide ? 8 : 4, states, count, lanes); };
    uint8_t* group_top = arena_scratch_mark();
    // The rows' own attractors come first in their words, then the items'.
    fill(own_words);
    FieldRowWork work[16];
    for (uint32_t k = 0; k < group; ++k) {
      field_begin_row(field, uint16_t(first + k), position + double(first + k - first_row),
                      lanes + size_t(k) * own_words, &work[k]);
      work[k].run = FieldStageRun{stage.count + k * per_row, 0};
    }
    for (uint32_t at = 0; at < per_row; at += kFieldChunkItems) {
      const uint32_t n = std::min(kFieldChunkItems, per_row - at);
      fill(n * 13);
      const auto chunk = field_round_floors() ? field_row_chunk<true> : field_row_chunk<false>;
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
      cell->sphere = field_cell_sphere(lane_width, *cell);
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
