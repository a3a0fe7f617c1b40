// The scrolling field's share of the environment draw class: its draw
// command, the cells culled by their spheres, and the points and glints of
// the visible cells.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>
#include <emmintrin.h>
#include <immintrin.h>
#include <xmmintrin.h>

#include "core/arena.h"
#include "core/mat44.h"
#include "env/scroll_field.h"
#include "env/spinning_sky.h"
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
  bool wide16;                       // culled by the 512-bit form, and written by it
};

// Whether the 512-bit cull and point write may run (where the processor has
// them and the wide paths are selected).
bool g_field_draw16 = true;
bool field_draw16() { return g_field_draw16 && env_field_widest_paths(); }

const ScrollField* field_of(const EnvDrawCommand* command) {
  return reinterpret_cast<const ScrollField*>(command->data);
}

Vec4 field_camera_position(const Mat34& camera) { return Vec4{camera.r[0].w, camera.r[1].w, camera.r[2].w, 1.0f}; }

// The cells seen, one at a time: each sphere's six plane tests at once.
void field_cull_cells(const ScrollField& field, const Vec4 planes[6], double base_x, FieldCullState* cull,
                      EnvPassTotals* totals) {
  const FieldLayout& lay = field.layout;
  // The planes four to a register (the last two always passed), so that a
  // cell takes its six tests at once, each summed as one at a time would.
  const float inf = std::numeric_limits<float>::infinity();
  __m128 plane_x[2], plane_y[2], plane_z[2], plane_w[2];
  for (int h = 0; h < 2; ++h) {
    const Vec4* p = planes + 4 * h;
    const bool more = h == 0;
    plane_x[h] = _mm_setr_ps(p[0].x, p[1].x, more ? p[2].x : 0.0f, more ? p[3].x : 0.0f);
    plane_y[h] = _mm_setr_ps(p[0].y, p[1].y, more ? p[2].y : 0.0f, more ? p[3].y : 0.0f);
    plane_z[h] = _mm_setr_ps(p[0].z, p[1].z, more ? p[2].z : 0.0f, more ? p[3].z : 0.0f);
    plane_w[h] = _mm_setr_ps(p[0].w, p[1].w, more ? p[2].w : inf, more ? p[3].w : inf);
  }
  // Each slot's start, once: its cells share it.
  float slot_x[256];
  const int32_t slots = std::min(field.desc->slots, 256);
  for (int32_t j = 0; j < slots; ++j) slot_x[j] = float(double(j) * double(lay.slot_length) + base_x);
  for (int32_t i = 0; i < field.cell_count; ++i) {
    const FieldCell& cell = field.cells[i];
    if (cell.sphere.w == 0.0f) continue;
    const uint16_t slot = uint16_t(cell.tag - field.base_slot);
    const float x_offset =
        slot < slots ? slot_x[slot] : float(double(slot) * double(lay.slot_length) + base_x);
    const __m128 cx = _mm_set1_ps(cell.sphere.x + x_offset), cy = _mm_set1_ps(cell.sphere.y),
                 cz = _mm_set1_ps(cell.sphere.z), r = _mm_set1_ps(-cell.sphere.w);
    int inside = 0xFF;
    for (int h = 0; h < 2; ++h) {
      const __m128 d = _mm_add_ps(
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(plane_x[h], cx), _mm_mul_ps(plane_y[h], cy)), _mm_mul_ps(plane_z[h], cz)),
          plane_w[h]);
      inside &= _mm_movemask_ps(_mm_cmpgt_ps(d, r)) << (4 * h) | (0xF0 >> (4 * h));
    }
    if (inside != 0xFF) continue;
    for (uint32_t l = 0; l < kEnvPointPasses; ++l) totals->points[l] += cell.counts[l];
    totals->glints += cell.counts[kFieldGlintList];
    cull->visible[cull->count] = uint32_t(i);
    cull->x_offset[cull->count++] = x_offset;
  }
}

// GCC 12's 512-bit shuffles and broadcasts start from an undefined register
// that its own headers then report as uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The 512-bit cull reads a cell's first and last sixteen bytes: its tag and
// counts, and its sphere.
static_assert(offsetof(FieldCell, tag) == 0 && offsetof(FieldCell, counts) == 2, "tag, then the counts");
static_assert(offsetof(FieldCell, sphere) % 16 == 0 && sizeof(FieldCell) % 16 == 0, "spheres on 16 bytes");

// Sixteen cells' 16-byte words at byte `offset`, turned so that lane i of
// a, b, c and d holds words 0-3 of cell i (the cells in lane order).
#define FIELD_CELL_WORD(k) \
  _mm_load_ps(reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(cells + (k)) + offset))
#define FIELD_CELL_WORDS(k)                                                                                         \
  _mm512_insertf32x4(                                                                                               \
      _mm512_insertf32x4(_mm512_insertf32x4(_mm512_castps128_ps512(FIELD_CELL_WORD(k)), FIELD_CELL_WORD(4 + (k)), 1), \
                         FIELD_CELL_WORD(8 + (k)), 2),                                                              \
      FIELD_CELL_WORD(12 + (k)), 3)

__attribute__((target("avx512f"), always_inline)) inline void field_cells_words16(const FieldCell* cells,
                                                                                  size_t offset, __m512& a,
                                                                                  __m512& b, __m512& c, __m512& d) {
  // Register k holds cells k, 4 + k, 8 + k and 12 + k, one to a 128-bit lane.
  const __m512 z0 = FIELD_CELL_WORDS(0), z1 = FIELD_CELL_WORDS(1), z2 = FIELD_CELL_WORDS(2), z3 = FIELD_CELL_WORDS(3);
  const __m512 t0 = _mm512_unpacklo_ps(z0, z1), t1 = _mm512_unpackhi_ps(z0, z1);
  const __m512 t2 = _mm512_unpacklo_ps(z2, z3), t3 = _mm512_unpackhi_ps(z2, z3);
  a = _mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  b = _mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  c = _mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  d = _mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}
#undef FIELD_CELL_WORDS
#undef FIELD_CELL_WORD

// One plane's test of sixteen spheres, summed as the one at a time form
// sums it: ((x px + y py) + z pz) + pw > -r.
__attribute__((target("avx512f"), always_inline)) inline __mmask16 field_plane16(const Vec4& p, __m512 cx, __m512 cy,
                                                                                 __m512 cz, __m512 r) {
  const __m512 d = _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(p.x), cx),
                                                             _mm512_mul_ps(_mm512_set1_ps(p.y), cy)),
                                               _mm512_mul_ps(_mm512_set1_ps(p.z), cz)),
                                 _mm512_set1_ps(p.w));
  return _mm512_cmp_ps_mask(d, r, _CMP_GT_OQ);
}

// Sixteen cells at a time, in lanes: the visible ones' indices and slot
// starts packed in order, their counts added to the totals.
__attribute__((target("avx512f,popcnt"))) void field_cull_cells16(const ScrollField& field, const Vec4 planes[6],
                                                                  double base_x, FieldCullState* cull,
                                                                  EnvPassTotals* totals) {
  const Vec4 p0 = planes[0], p1 = planes[1], p2 = planes[2], p3 = planes[3], p4 = planes[4], p5 = planes[5];
  const __m512d slot_length = _mm512_set1_pd(double(field.layout.slot_length)), base = _mm512_set1_pd(base_x);
  const __m512i base_slot = _mm512_set1_epi32(field.base_slot), low = _mm512_set1_epi32(0xFFFF);
  const __m512i sign = _mm512_set1_epi32(int32_t(0x80000000u));
  const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m512i points0 = _mm512_setzero_si512(), points1 = points0, points2 = points0, points3 = points0;
  __m512i glints = points0;
  uint32_t* const visible = cull->visible;
  float* const x_offsets = cull->x_offset;
  uint32_t seen = 0;
  const uint32_t count = uint32_t(field.cell_count);
  // The last few cells copied beside empty ones (which are never seen).
  alignas(64) FieldCell rest[16];
  for (uint32_t first = 0; first < count; first += 16) {
    const FieldCell* cells = field.cells + first;
    if (count - first < 16) {
      for (uint32_t k = 0; k < 16; ++k) rest[k] = first + k < count ? field.cells[first + k] : FieldCell{};
      cells = rest;
    }
    __m512 h0, h1, h2, h3, sx, sy, sz, sw;
    field_cells_words16(cells, 0, h0, h1, h2, h3);
    field_cells_words16(cells, offsetof(FieldCell, sphere), sx, sy, sz, sw);
    const __m512i tags = _mm512_castps_si512(h0), mid = _mm512_castps_si512(h1), last = _mm512_castps_si512(h2);
    // Each slot's start: (slot x length + base) in doubles, then to float.
    const __m512i slot = _mm512_and_si512(_mm512_sub_epi32(tags, base_slot), low);
    const __m256 lo = _mm512_cvtpd_ps(
        _mm512_add_pd(_mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(slot)), slot_length), base));
    const __m256 hi = _mm512_cvtpd_ps(
        _mm512_add_pd(_mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(slot, 1)), slot_length), base));
    const __m512 x_offset = _mm512_castpd_ps(
        _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(lo)), _mm256_castps_pd(hi), 1));
    const __m512 cx = _mm512_add_ps(sx, x_offset);
    const __m512 r = _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(sw), sign));
    const __mmask16 inside = _mm512_cmp_ps_mask(sw, _mm512_setzero_ps(), _CMP_NEQ_UQ) &
                             field_plane16(p0, cx, sy, sz, r) & field_plane16(p1, cx, sy, sz, r) &
                             field_plane16(p2, cx, sy, sz, r) & field_plane16(p3, cx, sy, sz, r) &
                             field_plane16(p4, cx, sy, sz, r) & field_plane16(p5, cx, sy, sz, r);
    const __m512i c0 = _mm512_srli_epi32(tags, 16), c1 = _mm512_and_si512(mid, low);
    const __m512i c2 = _mm512_srli_epi32(mid, 16), c3 = _mm512_and_si512(last, low);
    points0 = _mm512_mask_add_epi32(points0, inside, points0, c0);
    points1 = _mm512_mask_add_epi32(points1, inside, points1, c1);
    points2 = _mm512_mask_add_epi32(points2, inside, points2, c2);
    points3 = _mm512_mask_add_epi32(points3, inside, points3, c3);
    glints = _mm512_mask_add_epi32(glints, inside, glints, _mm512_srli_epi32(last, 16));
    // Packed in registers and stored whole: the arrays have sixteen spare.
    const __m512i index = _mm512_add_epi32(_mm512_set1_epi32(int32_t(first)), iota);
    _mm512_storeu_si512(visible + seen, _mm512_maskz_compress_epi32(inside, index));
    _mm512_storeu_ps(x_offsets + seen, _mm512_maskz_compress_ps(inside, x_offset));
    seen += uint32_t(_mm_popcnt_u32(inside));
  }
  cull->count = seen;
  totals->points[0] = uint32_t(_mm512_reduce_add_epi32(points0));
  totals->points[1] = uint32_t(_mm512_reduce_add_epi32(points1));
  totals->points[2] = uint32_t(_mm512_reduce_add_epi32(points2));
  totals->points[3] = uint32_t(_mm512_reduce_add_epi32(points3));
  totals->glints = uint32_t(_mm512_reduce_add_epi32(glints));
}

#pragma GCC diagnostic pop

bool field_cull(const EnvDrawCommand* command, EnvPassTotals* totals, EnvPassFrame* frame, void** state) {
  const ScrollField* field = field_of(command);
  const ViewRecord* view = gfx_current_view();
  if (!field || !field->cells || !view) return false;
  const FieldLayout& lay = field->layout;
  // The visible cells' arrays with sixteen spare (the packed stores write
  // whole registers).
  const uint64_t slots = uint64_t(field->cell_count) + 16;
  const uint64_t bytes = sizeof(FieldCullState) + slots * 2 * sizeof(uint32_t) + 256;
  if (bytes >= arena_free_bytes()) return false;
  auto* cull = arena_scratch_array<FieldCullState>(1);
  *cull = FieldCullState{};
  cull->visible = arena_scratch_array<uint32_t>(slots);
  cull->x_offset = arena_scratch_array<float>(slots);
  cull->wide16 = field_draw16();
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
  if (cull->wide16)
    field_cull_cells16(*field, planes, base_x, cull, totals);
  else
    field_cull_cells(*field, planes, base_x, cull, totals);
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
struct FieldVertexScales {
  __m128 by_class[8];
  __m128 x_lanes[4];     // words 0-3
  __m128 colour_lanes[4];  // words 1-4
  __m128 size_factors[5];  // words 0-4 with the uniform scale (else 1)
  bool uniform;
  bool unscaled;  // uniform with a scale of exactly 1
};

void field_prepare_scales(const float size_scale[8], FieldVertexScales* out) {
  for (uint32_t c = 0; c < 8; ++c) out->by_class[c] = _mm_setr_ps(1.0f, 1.0f, 1.0f, size_scale[c]);
  // Each class's bits those of the next: all eight the same.
  out->uniform = std::memcmp(size_scale, size_scale + 1, 7 * sizeof(float)) == 0;
  const float one = 1.0f;
  out->unscaled = out->uniform && std::memcmp(size_scale, &one, sizeof one) == 0;
  const __m128 all = _mm_castsi128_ps(_mm_set1_epi32(-1)), none = _mm_setzero_ps();
  const __m128 lane0 = _mm_move_ss(none, all);
  out->x_lanes[0] = lane0;
  out->x_lanes[1] = _mm_shuffle_ps(lane0, lane0, _MM_SHUFFLE(1, 1, 0, 1));
  out->x_lanes[2] = _mm_shuffle_ps(lane0, lane0, _MM_SHUFFLE(1, 0, 1, 1));
  out->x_lanes[3] = _mm_shuffle_ps(lane0, lane0, _MM_SHUFFLE(0, 1, 1, 1));
  for (int w = 0; w < 4; ++w) out->colour_lanes[w] = out->x_lanes[w];
  const __m128 ones = _mm_set1_ps(1.0f), s = _mm_set1_ps(size_scale[0]);
  // The size lanes: 3 of word 0, then 0, 1, 2 of words 2-4.
  out->size_factors[0] = _mm_shuffle_ps(ones, _mm_unpacklo_ps(ones, s), _MM_SHUFFLE(1, 0, 0, 0));
  out->size_factors[1] = ones;
  out->size_factors[2] = _mm_move_ss(ones, s);
  out->size_factors[3] = _mm_shuffle_ps(out->size_factors[2], out->size_factors[2], _MM_SHUFFLE(1, 1, 0, 1));
  out->size_factors[4] = _mm_shuffle_ps(out->size_factors[2], out->size_factors[2], _MM_SHUFFLE(1, 0, 1, 1));
}

// (v + add) x mul outside the colour lane, whose bits pass as they are: it
// is cleared before the arithmetic (a colour word read as a float may be a
// NaN or a denormal) and put back after.
inline __m128 field_shift_word(__m128 v, __m128 add, __m128 colour) {
  return _mm_or_ps(_mm_add_ps(_mm_andnot_ps(colour, v), add), _mm_and_ps(colour, v));
}
inline __m128 field_shift_and_scale_word(__m128 v, __m128 add, __m128 mul, __m128 colour) {
  return _mm_or_ps(_mm_mul_ps(_mm_add_ps(_mm_andnot_ps(colour, v), add), mul), _mm_and_ps(colour, v));
}

// The lanes and factors of a pass's writes in registers (the loops store
// through pointers the compiler cannot tell apart from the table).
struct FieldWordLanes {
  __m128 x0, x1, x2, x3;
  __m128 c1, c2, c3, c4;
  __m128 m0, m2, m3, m4;
  const float* by_class;
  explicit FieldWordLanes(const FieldVertexScales& sc)
      : x0(sc.x_lanes[0]), x1(sc.x_lanes[1]), x2(sc.x_lanes[2]), x3(sc.x_lanes[3]), c1(sc.colour_lanes[0]),
        c2(sc.colour_lanes[1]), c3(sc.colour_lanes[2]), c4(sc.colour_lanes[3]), m0(sc.size_factors[0]),
        m2(sc.size_factors[2]), m3(sc.size_factors[3]), m4(sc.size_factors[4]),
        by_class(reinterpret_cast<const float*>(sc.by_class)) {}
};

// The vertices of four items: items and vertices have one layout, so four
// items are five 16-byte words in and out. Each vertex is (x + offset,
// y + 0, z + 0, (size + 0) x scale) and the colour as stored, as the
// one-by-one form below writes it. add0-3: the offset in the x lanes.
template <int Form>  // 0: unscaled, 1: uniform, 2: by class
inline void field_item_group(const float* in, const FieldItemOrigin* from, __m128 add0, __m128 add1, __m128 add2,
                             __m128 add3, const FieldWordLanes& l, float* dst) {
  const __m128 v0 = _mm_loadu_ps(in), v1 = _mm_loadu_ps(in + 4), v2 = _mm_loadu_ps(in + 8);
  const __m128 v3 = _mm_loadu_ps(in + 12), v4 = _mm_loadu_ps(in + 16);
  if constexpr (Form == 0) {
    // The items hold no negative zeros: y + 0, z + 0 and size + 0 are the
    // stored bits, so only each x lane changes. The colour lanes are added
    // to and then taken back from the item.
    _mm_storeu_ps(dst, _mm_add_ps(v0, add0));
    _mm_storeu_ps(dst + 4, _mm_move_ss(_mm_add_ps(v1, add1), v1));
    _mm_storeu_ps(dst + 8, _mm_shuffle_ps(v2, _mm_add_ps(v2, add2), _MM_SHUFFLE(3, 2, 1, 0)));
    const __m128 s3 = _mm_add_ps(v3, add3);
    _mm_storeu_ps(dst + 12,
                  _mm_shuffle_ps(v3, _mm_shuffle_ps(v3, s3, _MM_SHUFFLE(3, 3, 2, 2)), _MM_SHUFFLE(2, 0, 1, 0)));
    _mm_storeu_ps(dst + 16, v4);
  } else {
    __m128 m0 = l.m0, m2 = l.m2, m3 = l.m3, m4 = l.m4;
    if constexpr (Form == 2) {
      const float* f = l.by_class;
      m0 = _mm_setr_ps(1.0f, 1.0f, 1.0f, f[4 * (from[0].item_class & 7u) + 3]);
      m2 = _mm_setr_ps(f[4 * (from[1].item_class & 7u) + 3], 1.0f, 1.0f, 1.0f);
      m3 = _mm_setr_ps(1.0f, f[4 * (from[2].item_class & 7u) + 3], 1.0f, 1.0f);
      m4 = _mm_setr_ps(1.0f, 1.0f, f[4 * (from[3].item_class & 7u) + 3], 1.0f);
    }
    _mm_storeu_ps(dst, _mm_mul_ps(_mm_add_ps(v0, add0), m0));
    _mm_storeu_ps(dst + 4, field_shift_word(v1, add1, l.c1));
    _mm_storeu_ps(dst + 8, field_shift_and_scale_word(v2, add2, m2, l.c2));
    _mm_storeu_ps(dst + 12, field_shift_and_scale_word(v3, add3, m3, l.c3));
    _mm_storeu_ps(dst + 16, field_shift_and_scale_word(v4, _mm_setzero_ps(), m4, l.c4));
  }
}

// The vertices of the first `groups` x 4 items.
template <int Form>
inline void field_item_groups(const FieldItem* items, const FieldItemOrigin* origins, uint32_t groups,
                              float x_offset, const FieldWordLanes& l, EnvPointVertex* out) {
  const __m128 o = _mm_set1_ps(x_offset);
  const __m128 add0 = _mm_and_ps(o, l.x0), add1 = _mm_and_ps(o, l.x1);
  const __m128 add2 = _mm_and_ps(o, l.x2), add3 = _mm_and_ps(o, l.x3);
  const float* in = &items->x;
  float* dst = &out->x;
  uint32_t g = 0;
  if (groups >= 2) {
    field_item_group<Form>(in, origins, add0, add1, add2, add3, l, dst);
    field_item_group<Form>(in + 20, origins + 4, add0, add1, add2, add3, l, dst + 20);
    g = 2;
  }
  for (; g < groups; ++g)
    field_item_group<Form>(in + 20 * g, origins + 4 * g, add0, add1, add2, add3, l, dst + 20 * g);
}

// The vertices of n items. `room`: how many items may be read from the
// list and written to `out`; within it the last group of four is written
// whole, and at least eight (their extra vertices are left for the caller
// to overwrite or ignore).
template <int Form>
inline void field_item_vertices_as(const FieldItem* items, const FieldItemOrigin* origins, uint32_t n,
                                   uint32_t room, float x_offset, const FieldWordLanes& l,
                                   const FieldVertexScales& sc, EnvPointVertex* out) {
  if (n == 0) return;
  const uint32_t rounded = (n + 3) & ~3u;
  // Lists are short: two groups at once while they fit, so that the number
  // of groups of most lists does not decide a branch.
  const uint32_t whole = std::max(rounded, 8u);
  const uint32_t groups = whole <= room ? whole / 4 : rounded <= room ? rounded / 4 : n / 4;
  field_item_groups<Form>(items, origins, groups, x_offset, l, out);
  if (groups * 4 >= n) return;
  const __m128 shift = _mm_setr_ps(x_offset, 0.0f, 0.0f, 0.0f);
  for (uint32_t k = groups * 4; k < n; ++k) {
    const FieldItem& it = items[k];
    const __m128 factor = Form < 2 ? sc.by_class[0] : sc.by_class[origins[k].item_class & 7u];
    _mm_storeu_ps(&out[k].x, _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(&it.x), shift), factor));
    out[k].colour = it.colour;
  }
}

// One pass's points of every visible cell.
template <int Form>
uint32_t field_write_cells(const FieldCullState& cull, uint32_t pass, const FieldVertexScales& sc,
                           EnvPointVertex* out, uint32_t budget) {
  const FieldWordLanes lanes(sc);
  uint32_t written = 0;
  for (uint32_t c = 0; c < cull.count && written < budget; ++c) {
    const FieldCell& cell = cull.field->cells[cull.visible[c]];
    const uint32_t n = std::min<uint32_t>(cell.counts[pass], budget - written);
    if (n == 0) continue;
    // The list's block holds its whole capacity of items: a part-filled
    // last group is read and written whole while the output has room.
    FieldItem* items = cell.lists[pass];
    const uint8_t order = cell.orders[pass];
    const uint32_t room = std::min(env_field_list_capacity(order), budget - written);
    field_item_vertices_as<Form>(items, env_field_list_origins(items, order), n, room, cull.x_offset[c], lanes, sc,
                                 out + written);
    written += n;
  }
  return written;
}

// The 256-bit form of the unscaled (0) and uniform (1) writes: eight items
// are five 32-byte words in and out. The lanes of each word that hold x,
// the size and the colour (whose bits pass as they are).
constexpr int kFieldWideX[5] = {0x21, 0x84, 0x10, 0x42, 0x08};
constexpr int kFieldWideSize[5] = {0x08, 0x21, 0x84, 0x10, 0x42};
constexpr int kFieldWideColour[5] = {0x10, 0x42, 0x08, 0x21, 0x84};

// A pass's factors in the size lanes (1 elsewhere).
struct FieldWideScales {
  __m256 mul[5];
};

__attribute__((target("avx2"))) FieldWideScales field_wide_scales(float size_scale) {
  const __m256 one = _mm256_set1_ps(1.0f), s = _mm256_set1_ps(size_scale);
  return FieldWideScales{{_mm256_blend_ps(one, s, kFieldWideSize[0]), _mm256_blend_ps(one, s, kFieldWideSize[1]),
                          _mm256_blend_ps(one, s, kFieldWideSize[2]), _mm256_blend_ps(one, s, kFieldWideSize[3]),
                          _mm256_blend_ps(one, s, kFieldWideSize[4])}};
}

// One word of eight items: (v + add) x mul, the colour lanes kept.
template <int Form, int Word>
__attribute__((target("avx2"))) inline void field_wide_word(const float* in, __m256 o, const FieldWideScales& f,
                                                            float* dst) {
  const __m256 v = _mm256_loadu_ps(in + 8 * Word);
  // The offset in the x lanes and + 0 elsewhere, as the four-wide form adds.
  __m256 r = _mm256_add_ps(v, _mm256_blend_ps(_mm256_setzero_ps(), o, kFieldWideX[Word]));
  if constexpr (Form == 1) r = _mm256_mul_ps(r, f.mul[Word]);
  _mm256_storeu_ps(dst + 8 * Word, _mm256_blend_ps(r, v, kFieldWideColour[Word]));
}

template <int Form>
__attribute__((target("avx2"))) inline void field_wide_group(const float* in, __m256 o, const FieldWideScales& f,
                                                             float* dst) {
  field_wide_word<Form, 0>(in, o, f, dst);
  field_wide_word<Form, 1>(in, o, f, dst);
  field_wide_word<Form, 2>(in, o, f, dst);
  field_wide_word<Form, 3>(in, o, f, dst);
  field_wide_word<Form, 4>(in, o, f, dst);
}

// Four items in the 128-bit registers, as field_item_group writes them;
// the masks as above for five 16-byte words.
constexpr int kFieldQuadX[5] = {0x1, 0x2, 0x4, 0x8, 0x0};
constexpr int kFieldQuadSize[5] = {0x8, 0x0, 0x1, 0x2, 0x4};
constexpr int kFieldQuadColour[5] = {0x0, 0x1, 0x2, 0x4, 0x8};

template <int Form, int Word>
__attribute__((target("avx2"), always_inline)) inline void field_quad_word(const float* in, __m128 o, __m128 s,
                                                                           float* dst) {
  const __m128 v = _mm_loadu_ps(in + 4 * Word);
  __m128 r = v;
  if constexpr (kFieldQuadX[Word] != 0) r = _mm_add_ps(v, _mm_blend_ps(_mm_setzero_ps(), o, kFieldQuadX[Word]));
  if constexpr (Form == 1) r = _mm_mul_ps(r, _mm_blend_ps(_mm_set1_ps(1.0f), s, kFieldQuadSize[Word]));
  _mm_storeu_ps(dst + 4 * Word, _mm_blend_ps(r, v, kFieldQuadColour[Word]));
}

template <int Form>
__attribute__((target("avx2"), always_inline)) inline void field_quad_group(const float* in, __m128 o, __m128 s,
                                                                            float* dst) {
  field_quad_word<Form, 0>(in, o, s, dst);
  field_quad_word<Form, 1>(in, o, s, dst);
  field_quad_word<Form, 2>(in, o, s, dst);
  field_quad_word<Form, 3>(in, o, s, dst);
  field_quad_word<Form, 4>(in, o, s, dst);
}

// What field_item_vertices_as writes, eight items at a time: lists of up to
// eight take one group of eight, longer ones groups of eight and then a
// last group of four or eight, as the four-wide form rounds them; without
// room for that, a group of four and the rest one by one.
template <int Form>
__attribute__((target("avx2"), always_inline)) inline void field_item_vertices_wide(const FieldItem* items,
                                                                                    uint32_t n, uint32_t room,
                                                                                    float x_offset,
                                                                                    float size_scale,
                                                                                    const FieldWideScales& f,
                                                                                    EnvPointVertex* out) {
  const __m256 o = _mm256_set1_ps(x_offset);
  const uint32_t groups = n / 8;
  for (uint32_t g = 0; g < groups; ++g) field_wide_group<Form>(&items[8 * g].x, o, f, &out[8 * g].x);
  const uint32_t rest = n - 8 * groups;
  if (rest == 0) return;
  uint32_t k = 8 * groups;
  const uint32_t left = room - k;
  if (left >= 8 && (rest > 4 || groups == 0)) {
    field_wide_group<Form>(&items[k].x, o, f, &out[k].x);
    return;
  }
  const __m128 s = _mm_set1_ps(size_scale);
  if (left >= 4) {
    field_quad_group<Form>(&items[k].x, _mm256_castps256_ps128(o), s, &out[k].x);
    k += 4;
  }
  const __m128 shift = _mm_setr_ps(x_offset, 0.0f, 0.0f, 0.0f), factor = _mm_setr_ps(1.0f, 1.0f, 1.0f, size_scale);
  for (; k < n; ++k) {
    _mm_storeu_ps(&out[k].x, _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(&items[k].x), shift), factor));
    out[k].colour = items[k].colour;
  }
}

template <int Form>
__attribute__((target("avx2"))) uint32_t field_write_cells_wide(const FieldCullState& cull, uint32_t pass,
                                                                float size_scale, EnvPointVertex* out,
                                                                uint32_t budget) {
  const FieldWideScales f = field_wide_scales(size_scale);
  uint32_t written = 0;
  for (uint32_t c = 0; c < cull.count && written < budget; ++c) {
    const FieldCell& cell = cull.field->cells[cull.visible[c]];
    const uint32_t n = std::min<uint32_t>(cell.counts[pass], budget - written);
    if (n == 0) continue;
    FieldItem* items = cell.lists[pass];
    const uint8_t order = cell.orders[pass];
    const uint32_t room = std::min(env_field_list_capacity(order), budget - written);
    field_item_vertices_wide<Form>(items, n, room, cull.x_offset[c], size_scale, f, out + written);
    written += n;
  }
  return written;
}

// As above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Per 64-byte word of vertices (a list's words repeat every five) its x
// lanes, its size lanes and the item each lane belongs to.
struct FieldWordLaneMasks {
  uint16_t x[5], size[5];
  int32_t item_of_lane[5][16];
};

constexpr FieldWordLaneMasks field_word_lane_masks() {
  FieldWordLaneMasks m{};
  for (uint32_t w = 0; w < 5; ++w)
    for (uint32_t l = 0; l < 16; ++l) {
      const uint32_t f = 16 * w + l;
      if (f % 5 == 0) m.x[w] = uint16_t(m.x[w] | 1u << l);
      if (f % 5 == 3) m.size[w] = uint16_t(m.size[w] | 1u << l);
      m.item_of_lane[w][l] = int32_t(f / 5);
    }
  return m;
}
constexpr FieldWordLaneMasks kFieldWordLanes = field_word_lane_masks();

// Word W of up to sixteen items' vertices: x + the offset, the size times
// the uniform scale (1) or its class's (2), the rest of each item as
// stored: y, z and the size hold no negative zeros, so the + 0 that the
// narrower forms add leaves them as they are. The last word of a rest is
// masked to the items there are (a masked load reads nothing past them).
template <int Form, int W, int Words, bool Whole>
__attribute__((target("avx512f"), always_inline)) inline void field_vertex_word(uintptr_t items, uintptr_t out,
                                                                                uint32_t n, __m512 o, __m512 s,
                                                                                __m512 item_scale) {
  constexpr bool kPart = !Whole && W + 1 == Words;
  const float* in = reinterpret_cast<const float*>(items + 64 * W);
  float* dst = reinterpret_cast<float*>(out + 64 * W);
  __mmask16 k = 0xFFFF;
  __m512 v;
  if constexpr (kPart) {
    k = __mmask16((1u << (5 * n - 16 * W)) - 1u);
    v = _mm512_maskz_loadu_ps(k, in);
  } else {
    v = _mm512_loadu_ps(in);
  }
  v = _mm512_mask_add_ps(v, kFieldWordLanes.x[W], v, o);
  if constexpr (Form == 1) v = _mm512_mask_mul_ps(v, kFieldWordLanes.size[W], v, s);
  if constexpr (Form == 2)
    v = _mm512_mask_mul_ps(v, kFieldWordLanes.size[W], v,
                           _mm512_permutexvar_ps(_mm512_loadu_si512(kFieldWordLanes.item_of_lane[W]), item_scale));
  if constexpr (kPart)
    _mm512_mask_storeu_ps(dst, k, v);
  else
    _mm512_storeu_ps(dst, v);
}

// The vertices of n items (16 when Whole, else 1-15 taking Words words).
template <int Form, int Words, bool Whole, int... W>
__attribute__((target("avx512f"), always_inline)) inline void field_vertex_words(
    uintptr_t items, uintptr_t origins, uintptr_t out, uint32_t n, __m512 o, __m512 s, __m512 by_class,
    std::integer_sequence<int, W...>) {
  __m512 item_scale = s;
  if constexpr (Form == 2) {
    // The items' classes (bits 16-18 of each origin) pick their scales.
    const __mmask16 k = Whole ? __mmask16(0xFFFF) : __mmask16((1u << n) - 1u);
    const __m512i from = _mm512_maskz_loadu_epi32(k, reinterpret_cast<const void*>(origins));
    item_scale = _mm512_permutexvar_ps(_mm512_and_si512(_mm512_srli_epi32(from, 16), _mm512_set1_epi32(7)),
                                       by_class);
  }
  (field_vertex_word<Form, W, Words, Whole>(items, out, n, o, s, item_scale), ...);
}

// Masks of the five words of a rest of 0-15 items.
struct FieldRestMasks {
  uint16_t words[16][5];
};
constexpr FieldRestMasks field_rest_masks() {
  FieldRestMasks m{};
  for (uint32_t n = 0; n < 16; ++n)
    for (uint32_t w = 0; w < 5; ++w) {
      const int32_t lanes = std::clamp(int32_t(5 * n) - int32_t(16 * w), 0, 16);
      m.words[n][w] = uint16_t((1u << lanes) - 1u);
    }
  return m;
}
constexpr FieldRestMasks kFieldRestMasks = field_rest_masks();

template <int Form, int W>
__attribute__((target("avx512f"), always_inline)) inline void field_rest_word(uintptr_t items, uintptr_t out,
                                                                              __mmask16 k, __m512 o, __m512 s,
                                                                              __m512 item_scale) {
  __m512 v = _mm512_maskz_loadu_ps(k, reinterpret_cast<const float*>(items + 64 * W));
  v = _mm512_mask_add_ps(v, kFieldWordLanes.x[W], v, o);
  if constexpr (Form == 1) v = _mm512_mask_mul_ps(v, kFieldWordLanes.size[W], v, s);
  if constexpr (Form == 2)
    v = _mm512_mask_mul_ps(v, kFieldWordLanes.size[W], v,
                           _mm512_permutexvar_ps(_mm512_loadu_si512(kFieldWordLanes.item_of_lane[W]), item_scale));
  _mm512_mask_storeu_ps(reinterpret_cast<float*>(out + 64 * W), k, v);
}

// One pass's points of every visible cell with room for all of them, in
// order: each list's whole runs of sixteen items, then its rest.
template <int Form>
__attribute__((target("avx512f"))) uint32_t field_write_cells16(const FieldCullState& cull, uint32_t pass,
                                                                const float scale[8], EnvPointVertex* out) {
  const FieldCell* cells = cull.field->cells;
  const __m512 s = _mm512_set1_ps(scale[0]);
  const __m512 by_class = _mm512_castps256_ps512(_mm256_loadu_ps(scale));
  uintptr_t dst = reinterpret_cast<uintptr_t>(out);
  for (uint32_t c = 0; c < cull.count; ++c) {
    const FieldCell& cell = cells[cull.visible[c]];
    const uint32_t n = cell.counts[pass];
    const uintptr_t block = reinterpret_cast<uintptr_t>(cell.lists[pass]);
    // A list without a block reads (nothing) from its cell: a masked load
    // from an address that is not mapped costs a long detour.
    uintptr_t items = block ? block : reinterpret_cast<uintptr_t>(&cell);
    uintptr_t origins = Form == 2 ? items + env_field_list_capacity(cell.orders[pass]) * sizeof(FieldItem) : 0;
    const __m512 o = _mm512_set1_ps(cull.x_offset[c]);
    for (uint32_t r = n >> 4; r; --r) {
      field_vertex_words<Form, 5, true>(items, origins, dst, 16, o, s, by_class,
                                        std::make_integer_sequence<int, 5>{});
      items += 16 * sizeof(FieldItem);
      origins += 16 * sizeof(FieldItemOrigin);
      dst += 16 * sizeof(EnvPointVertex);
    }
    const uint32_t rest = n & 15u;
    const uint16_t* k = kFieldRestMasks.words[rest];
    __m512 item_scale = s;
    if constexpr (Form == 2) {
      const __m512i from = _mm512_maskz_loadu_epi32(__mmask16((1u << rest) - 1u), reinterpret_cast<const void*>(origins));
      item_scale = _mm512_permutexvar_ps(_mm512_and_si512(_mm512_srli_epi32(from, 16), _mm512_set1_epi32(7)),
                                         by_class);
    }
    field_rest_word<Form, 0>(items, dst, k[0], o, s, item_scale);
    field_rest_word<Form, 1>(items, dst, k[1], o, s, item_scale);
    field_rest_word<Form, 2>(items, dst, k[2], o, s, item_scale);
    field_rest_word<Form, 3>(items, dst, k[3], o, s, item_scale);
    field_rest_word<Form, 4>(items, dst, k[4], o, s, item_scale);
    dst += rest * sizeof(EnvPointVertex);
  }
  return cull.points[pass];
}

#pragma GCC diagnostic pop

__attribute__((target("avx2"))) void field_item_vertices_wide_with(const FieldItem* items, uint32_t n, uint32_t room,
                                                                   float x_offset, float size_scale, bool unscaled,
                                                                   EnvPointVertex* out) {
  if (n == 0) return;
  const FieldWideScales f = field_wide_scales(size_scale);
  if (unscaled)
    field_item_vertices_wide<0>(items, n, room, x_offset, size_scale, f, out);
  else
    field_item_vertices_wide<1>(items, n, room, x_offset, size_scale, f, out);
}

void field_item_vertices_with(const FieldItem* items, const FieldItemOrigin* origins, uint32_t n, uint32_t room,
                              float x_offset, const FieldVertexScales& sc, EnvPointVertex* out) {
  const FieldWordLanes lanes(sc);
  if (sc.unscaled)
    field_item_vertices_as<0>(items, origins, n, room, x_offset, lanes, sc, out);
  else if (sc.uniform)
    field_item_vertices_as<1>(items, origins, n, room, x_offset, lanes, sc, out);
  else
    field_item_vertices_as<2>(items, origins, n, room, x_offset, lanes, sc, out);
}

uint32_t field_write_points(const EnvDrawCommand*, void* state, uint32_t pass, EnvPointVertex* out,
                            uint32_t budget) {
  const auto* cull = static_cast<const FieldCullState*>(state);
  // Per class the factors of (x, y, z, size): the size's scale with the
  // visibility folded in; classes past 5 take 5's.
  float scale[8];
  for (uint32_t c = 0; c < 8; ++c) scale[c] = cull->field->multipliers[c < kFieldClasses ? c : 5] * cull->visibility;
  FieldVertexScales scales;
  field_prepare_scales(scale, &scales);
  if (cull->wide16 && budget >= cull->points[pass])
    return scales.unscaled ? field_write_cells16<0>(*cull, pass, scale, out)
           : scales.uniform ? field_write_cells16<1>(*cull, pass, scale, out)
                            : field_write_cells16<2>(*cull, pass, scale, out);
  if (scales.uniform && env_field_wide_paths())
    return scales.unscaled ? field_write_cells_wide<0>(*cull, pass, scale[0], out, budget)
                           : field_write_cells_wide<1>(*cull, pass, scale[0], out, budget);
  if (scales.unscaled) return field_write_cells<0>(*cull, pass, scales, out, budget);
  if (scales.uniform) return field_write_cells<1>(*cull, pass, scales, out, budget);
  return field_write_cells<2>(*cull, pass, scales, out, budget);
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

void env_field_item_vertices(const FieldItem* items, const FieldItemOrigin* origins, uint32_t n, uint32_t room,
                             float x_offset, const float size_scale[8], EnvPointVertex* out) {
  FieldVertexScales scales;
  field_prepare_scales(size_scale, &scales);
  if (scales.uniform && env_field_wide_paths()) {
    field_item_vertices_wide_with(items, n, room, x_offset, size_scale[0], scales.unscaled, out);
    return;
  }
  field_item_vertices_with(items, origins, n, room, x_offset, scales, out);
}

const EnvPassGeometry* env_field_pass_geometry() { return &kFieldPassGeometry; }

void env_select_field_draw16(bool on) { g_field_draw16 = on; }
bool env_field_draw16() { return field_draw16(); }

void env_view_axes(const ViewRecord& view, const Mat34& matrix, Vec4* right, Vec4* up) {
  // A world direction d in the record's space is R^T d (R the rotation).
  const Mat34& c = view.camera;
  const Vec4 world_right{c.r[0].x, c.r[1].x, c.r[2].x, 0.0f}, world_up{c.r[0].y, c.r[1].y, c.r[2].y, 0.0f};
  auto to_local = [&matrix](const Vec4& d) {
    const Mat34& m = matrix;
    return Vec4{m.r[0].x * d.x + m.r[1].x * d.y + m.r[2].x * d.z, m.r[0].y * d.x + m.r[1].y * d.y + m.r[2].y * d.z,
                m.r[0].z * d.x + m.r[1].z * d.y + m.r[2].z * d.z, 0.0f};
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
