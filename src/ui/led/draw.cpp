/*
 * Draws boards as point sprites, one vertex per visible LED, in up to four halo passes and one
 * main pass of orbs or balls. led_queue_board_draws turns each lit board into records in the draw
 * layers; led_submit_board_items later gives the items their slot and sort key, and
 * led_draw_board_items sends them to the routine of that slot. A drawing routine enters the pass,
 * fills the dynamic vertex buffer, draws and leaves the pass, and each successful enter needs its
 * leave because that restores the render states. Records point at the table instead of copying
 * cells, so the table must stay in place until they are drawn. Nothing is queued before
 * led_register_draw_layer has succeeded.
 */
#include "ui/led/draw.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "core/memory/arena.h"
#include "core/math/colour_matrix.h"
#include "core/math/geometry.h"
#include "core/math/mat44.h"
#include "core/math/trig.h"
#include "core/memory/sort.h"
#include "fx/effects/led_pack.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/lifecycle.h"
#include "render/device/state_shadow.h"
#include "render/device/vertex_format.h"
#include "render/draw/items.h"
#include "render/draw/layer_passes.h"
#include "render/draw/vertex_colour.h"
#include "render/shaders/pack.h"
#include "render/textures/table.h"
#include "render/view/records.h"
#include "ui/led/board.h"
#include "ui/led/update.h"

// Four halo passes, then the main pass. By the second number, the main pass (127) falls between
// halo passes 2 (126) and 3 (128).
const LedDrawLayers kLedPanelDrawLayers = {{{20, 123}, {20, 125}, {20, 126}, {20, 128}}, {20, 127}};

namespace {

struct LedDrawClass {
  DrawClassRecord record;
  DrawRoutineFn slots[kLedSlotCount];
};
LedDrawClass g_led_class;
// Set only after registration succeeds; while it is false, led_queue_board_draws queues nothing.
bool g_led_class_ready = false;

constexpr uint16_t kLedRecordColourMap = uint16_t(GFX_RECORD_COLOUR | GFX_RECORD_BACKDROP);
constexpr uint32_t kLedRefractTexture = 2;  // the renderer's copy of the picture
// Used as a floor for box half extents and as the limit under which an attenuation divisor counts
// as zero.
constexpr float kLedTinyDivisor = 1.52587890625e-05f;  // 2^-16

struct LedVertex {
  float x, y, z;
  uint32_t colour;  // the board's 0xAARRGGBB colour in vertex byte order
};
static_assert(sizeof(LedVertex) == kLedVertexStride, "vertex format 9");

// Compares exactly, since a neutral entry selects the shader pair that goes without a colour
// matrix; the slightest difference from 0 or 1 selects the tinted pair.
bool led_entry_neutral(const LedPassEntry& entry) {
  return entry.hue_turn == 0.0f && entry.saturation == 1.0f && entry.channel_scales[0] == 1.0f && entry.channel_scales[1] == 1.0f &&
         entry.channel_scales[2] == 1.0f;
}

// The main pass draws orbs unless the material asks for lit balls and has
// their lighting.
bool led_draws_orbs(const LedMaterialRecord* material) {
  // A material without a colour record also gives false, so its board goes to the ball slot, where
  // led_enter_sphere draws it only if ball lighting is present.
  return material != nullptr && material->colour != nullptr && !(material->ball != 0 && material->ball_lighting != nullptr);
}

// Pixels per view unit at unit distance.
float led_pixel_factor(const ViewRecord& view) {
  return float(g_gfx_device.params.back_buffer_height) * view.projection.r[1].y;
}

float led_max_point_size(const LedBoardDesc& desc) {
  const float device = g_gfx_device.caps.max_point_size;
  // A device limit of zero or less is ignored; otherwise the smaller limit wins.
  return device > 0.0f && device < desc.max_point_size ? device : desc.max_point_size;
}

void led_colour_matrix_rows(float out[12], float hue, float saturation, const float scales[3]) {
  Vec4 s, c;
  vec4_sincos(&s, &c, Vec4{hue, hue, hue, hue});
  Mat34 m;
  mat34_colour_hue_sat_scale(s.x, c.x, saturation, &m, scales);
  for (int i = 0; i < 3; ++i) {
    // The fourth column is cleared so that the uploaded rows carry no constant offset.
    m.r[i].w = 0.0f;
    std::memcpy(out + 4 * i, &m.r[i].x, 16);
  }
}

// Local-to-clip and local-to-camera of a record in the current view.
void led_set_matrices(const ViewRecord& view, const LedDrawRecord& rec, Mat34* to_cam) {
  Mat44 to_clip;
  mat44_mul_mat34(view.view_projection, rec.local_to_world, &to_clip);
  mat34_mul(view.view, rec.local_to_world, to_cam);
  gpu_set_vs_constants(gfx_dev(), kLedVsLocalToClip, &to_clip.r[0].x, 4);
  gpu_set_vs_constants(gfx_dev(), kLedVsLocalToCam, &to_cam->r[0].x, 3);
}

// Reserves and locks room for `count` vertices in the dynamic buffer; null
// when there is none. led_draw_locked_points draws what was written there.
LedVertex* led_lock_points(uint32_t count, DynamicRange* range) {
  if (count == 0) return nullptr;
  const uint32_t bytes = count * kLedVertexStride;
  *range = gfx_reserve_vertex_chunk(kLedVertexStride, bytes);
  // A reservation that came back too small is given up before anything is locked.
  if (range->size < bytes) return nullptr;
  // Trimmed to the bytes really used, because the cursor later advances by this size and
  // led_draw_points copies exactly this many.
  range->size = bytes;
  return static_cast<LedVertex*>(gfx_lock_dynamic_vertices(*range));
}

// Must follow a successful led_lock_points with the same range and count. The buffer is unlocked
// before the draw, and the cursor moves past the vertices so that the next reservation does not
// overwrite them. The stream starts at the range's offset, hence first vertex 0.
void led_draw_locked_points(const DynamicRange& range, uint32_t count) {
  gfx_unlock_dynamic_vertices();
  gfx_advance_vertex_cursor(range.size);
  gpu_set_stream_source(gfx_dev(), 0, g_gfx_dynamic.vertices, range.offset, kLedVertexStride);
  gpu_draw(gfx_dev(), GPU_PT_POINTLIST, 0, count);
}

// Uploads the vertices and draws them as one point list.
bool led_draw_points(const LedVertex* vertex, uint32_t count) {
  DynamicRange range{};
  LedVertex* dst = led_lock_points(count, &range);
  if (dst == nullptr) return false;
  std::memcpy(dst, vertex, range.size);
  led_draw_locked_points(range, count);
  return true;
}

const ShaderPair* led_pair(uint32_t index) {
  ShaderPackRecord* pack = gfx_shader_pack(kLedPackSlot);
  if (pack == nullptr || pack->pairs == nullptr || index >= pack->pair_count) return nullptr;
  return &pack->pairs[index];
}

// Looks up both the pair and its vertex declaration before setting either, so a false result
// leaves the device as it was.
bool led_enter_pair(uint32_t index) {
  const ShaderPair* pair = led_pair(index);
  if (pair == nullptr) return false;
  GpuVertexDecl* decl = gfx_decl_slot_for_pair(pair, kLedVertexFormat);
  if (decl == nullptr || !*decl) return false;
  gfx_set_vertex_decl(*decl);
  gfx_bind_shader_pair(pair);
  return true;
}

const LedBoard* led_record_board(const LedDrawRecord& rec) {
  // The record holds an index into the table and is read later than it was queued, so the index is
  // checked again against the boards live now.
  if (rec.table == nullptr || rec.board >= rec.table->live) return nullptr;
  const LedBoard* b = &rec.table->boards[rec.board];
  return b->has_cells && b->cells != nullptr ? b : nullptr;
}

// A halo pass's colour of one LED; inlined into the pass's walk over the
// board, which calls it for every LED.
[[gnu::always_inline]] inline bool pass_colour(const LedPassRecord& passes, uint32_t pass, uint32_t threshold,
                                               uint32_t colour, uint8_t delay, uint8_t glow, uint8_t level,
                                               uint32_t* out) {
  // Level 0 hides the LED in all passes; the alpha derived from level limits passes 0, 2 and 3.
  if (level == 0) return false;
  const uint32_t alpha = led_level_alpha(level);
  const bool lit = led_is_lit(colour, threshold);
  switch (pass) {
    case 0:
      // Pass 0 draws lit LEDs in one shared colour. The two alphas are combined bitwise, not
      // multiplied: 0x80 with 0xFF gives 0x80.
      if (!lit) return false;
      *out = (passes.colour0 & 0x00FFFFFFu) | (alpha & (passes.colour0 >> 24)) << 24;
      return true;
    case 1:
      // Pass 1 draws the unlit LEDs in their own colour, alpha included.
      if (lit) return false;
      *out = colour;
      return true;
    case 2: {
      if (!lit) return false;
      uint32_t c = passes.tint2 & colour;
      // An LED whose delay ran out is drawn at a quarter. The mask removes bits shifted in from
      // the neighbouring channel, so 0xFF becomes 0x3F in each byte, the alpha byte too.
      if (delay == 0) c = (c >> 2) & 0x3F3F3F3Fu;
      *out = c & (0x00FFFFFFu | alpha << 24);
      return true;
    }
    case 3: {
      // Pass 3 depends on glow alone and draws lit and unlit LEDs alike.
      if (glow == 0) return false;
      uint32_t c = passes.colour3 & 0x00FFFFFFu;
      // Half brightness: clearing each channel's lowest bit first keeps it from sliding into the
      // channel below.
      if (delay == 0) c = (c & 0x00FEFEFEu) >> 1;
      // Integer division gives the alpha per glow step: 255 with divisor 5 is 51, so glow 3 yields
      // 153. A glow up to the divisor stays within the colour's alpha; beyond that only the low
      // eight bits of the product count. A zero divisor gives alpha 0.
      const uint32_t factor = passes.glow_divisor ? (passes.colour3 >> 24) / passes.glow_divisor : 0;
      *out = c | ((factor * glow) & alpha & 0xFFu) << 24;
      return true;
    }
    default:
      return false;
  }
}

// The halo pass of a record: its pair, states, sprite and constants.
const LedBoard* led_enter_halo(const ViewRecord& view, const LedDrawRecord& rec) {
  // Every check comes before the first state change, so a null result needs no leave. After a
  // board is returned, led_leave_board_pass must run, even if no vertex gets drawn.
  const LedBoard* b = led_record_board(rec);
  if (b == nullptr || rec.pass >= kLedExtraPasses) return nullptr;
  const LedBoardDesc& desc = *rec.table->desc;
  if (desc.passes == nullptr) return nullptr;
  const LedPassEntry& entry = desc.passes->entries[rec.pass];
  const bool neutral = led_entry_neutral(entry);
  if (!led_enter_pair(led_select_shader_pair(rec.pass, neutral))) return nullptr;
  gfx_apply_state_word(RenderStateWord{entry.state_lo});
  tex_bind_ref(tex_get(entry.state_hi & 0x7ff), 0);
  gfx_device_state(GPU_RS_POINTSPRITEENABLE, 1);
  Mat34 to_cam;
  led_set_matrices(view, rec, &to_cam);
  const float max_size = led_max_point_size(desc);
  // The sprite size is a product of the board's scale for this pass, the entry's point size, the
  // dot size and the pixel factor. The limit travels beside it in the second component.
  const float scale[4] = {b->halo_scale[rec.pass] * entry.point_size * b->dot_size * led_pixel_factor(view), max_size,
                          0, 0};
  gpu_set_vs_constants(gfx_dev(), kLedVsHaloScale, scale, 1);
  // Only the tinted pairs get a colour matrix, so a neutral entry skips the upload.
  if (!neutral) {
    float rows[12];
    led_colour_matrix_rows(rows, entry.hue_turn, entry.saturation, entry.channel_scales);
    gpu_set_ps_constants(gfx_dev(), kLedPsColourMatrix, rows, 3);
  }
  return b;
}

// The vertices of the LEDs that one halo pass draws, the pass fixed so that
// its colour rule is chosen once.
template <uint32_t Pass>
uint32_t led_halo_vertices(const LedBoard& board, const LedBoardDesc& desc, uint32_t n, LedVertex* v) {
  // Vertices are packed without gaps, so written can be less than n; v must still have room for
  // all n cells.
  uint32_t written = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const LedCell& c = board.cells[k];
    uint32_t colour;
    if (!pass_colour(*desc.passes, Pass, desc.lit_threshold, c.colour, c.delay, c.glow, c.level, &colour)) continue;
    v[written++] = LedVertex{c.x, c.y, c.z, gfx_argb_to_vertex_colour(colour)};
  }
  return written;
}

int led_draw_halo(const ViewRecord& view, DrawItem* items, uint32_t count) {
  int drawn = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const auto* rec = reinterpret_cast<const LedDrawRecord*>(items[i].record());
    const LedBoard* b = rec ? led_enter_halo(view, *rec) : nullptr;
    // Nothing was entered for this record, so there is nothing to leave.
    if (b == nullptr) continue;
    const LedBoardDesc& desc = *rec->table->desc;
    ArenaScope scope;
    const uint32_t n = uint32_t(b->size->columns) * b->size->rows;
    auto* v = static_cast<LedVertex*>(arena_alloc(size_t(n) * sizeof(LedVertex), 16));
    uint32_t written = 0;
    if (v != nullptr) {
      switch (rec->pass) {
        case 0: written = led_halo_vertices<0>(*b, desc, n, v); break;
        case 1: written = led_halo_vertices<1>(*b, desc, n, v); break;
        case 2: written = led_halo_vertices<2>(*b, desc, n, v); break;
        // Only pass 3 arrives here, since led_enter_halo has already rejected passes from
        // kLedExtraPasses up.
        default: written = led_halo_vertices<3>(*b, desc, n, v); break;
      }
    }
    // A pass in which no LED qualifies has zero vertices; led_draw_points then returns false and
    // the record is not counted as drawn.
    if (v != nullptr && led_draw_points(v, written)) ++drawn;
    // Runs even when the allocation or the draw failed, because the states were already applied.
    led_leave_board_pass(*rec, kLedSlotHalo);
  }
  return drawn;
}

// A board's depths lie in a narrow band of the 15-bit range: where the band
// is at most this many times the LEDs, one counting pass over it sorts them.
constexpr uint32_t kLedCountingSpan = 4;

// The board's LEDs that show, back to front: their indices into `order`;
// the count.
uint32_t led_depth_order(const LedBoard& board, const Mat34& to_cam, const ViewRecord& view, uint16_t* order) {
  const uint32_t n = uint32_t(board.size->columns) * board.size->rows;
  // Depth above the cell's index: a stable sort over the depth bits alone
  // leaves equal depths in index order, as a full sort would.
  auto* keys = static_cast<uint64_t*>(arena_alloc(size_t(n) * sizeof(uint64_t), 16));
  auto* scratch = static_cast<uint64_t*>(arena_alloc(size_t(n) * sizeof(uint64_t), 16));
  // Without working memory the count is 0, and the caller draws nothing for this board.
  if (keys == nullptr || scratch == nullptr) return 0;
  const float znear = view.params.znear, zfar = view.params.zfar;
  const float span = zfar - znear;
  // The camera-space point in the order mat34_transform_point sums it (the
  // same bits), written out: a call per LED cost more than the sort.
  const Vec4 r0 = to_cam.r[0], r1 = to_cam.r[1], r2 = to_cam.r[2];
  uint32_t count = 0, lowest = 0xFFFFFFFFu, highest = 0;
  uint32_t k = 0;
  // With an empty or reversed depth range the vector loop is skipped; the scalar loop then gives
  // each LED depth 0, which leaves them in index order.
  if (span > 0.0f) {
    // Four LEDs a step, each lane the scalar form's operations in its order
    // (the same bits); their depth steps kept in cell order.
    const __m128 m0x = _mm_set1_ps(r0.x), m0y = _mm_set1_ps(r0.y), m0z = _mm_set1_ps(r0.z), m0w = _mm_set1_ps(r0.w);
    const __m128 m1x = _mm_set1_ps(r1.x), m1y = _mm_set1_ps(r1.y), m1z = _mm_set1_ps(r1.z), m1w = _mm_set1_ps(r1.w);
    const __m128 m2x = _mm_set1_ps(r2.x), m2y = _mm_set1_ps(r2.y), m2z = _mm_set1_ps(r2.z), m2w = _mm_set1_ps(r2.w);
    const __m128 far = _mm_set1_ps(zfar), range = _mm_set1_ps(span), steps = _mm_set1_ps(32767.0f);
    const __m128 zero = _mm_setzero_ps();
    // Stops when fewer than four cells remain; k carries on into the scalar loop, which finishes
    // the rest.
    for (; k + 4 <= n; k += 4) {
      const LedCell* c = board.cells + k;
      // One bit per lane for a level above 0. Hidden LEDs are still computed with their group but
      // get no key.
      const uint32_t shown = (c[0].level != 0) | (c[1].level != 0) << 1 | (c[2].level != 0) << 2 | (c[3].level != 0) << 3;
      if (shown == 0) continue;
      // Each load takes four consecutive floats starting at a cell's x. After the transpose x, y
      // and z hold one coordinate of all four cells, and the fourth vector goes unused.
      __m128 x = _mm_loadu_ps(&c[0].x), y = _mm_loadu_ps(&c[1].x), z = _mm_loadu_ps(&c[2].x), w = _mm_loadu_ps(&c[3].x);
      _MM_TRANSPOSE4_PS(x, y, z, w);
      const __m128 px = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, m0x), _mm_mul_ps(y, m0y)), _mm_mul_ps(z, m0z)), m0w);
      const __m128 py = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, m1x), _mm_mul_ps(y, m1y)), _mm_mul_ps(z, m1z)), m1w);
      const __m128 pz = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, m2x), _mm_mul_ps(y, m2y)), _mm_mul_ps(z, m2z)), m2w);
      // Straight-line distance from the camera, not depth along its axis.
      const __m128 d = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(px, px), _mm_mul_ps(py, py)), _mm_mul_ps(pz, pz)));
      // Multiplies before dividing, as the scalar loop does, so that both loops round alike. With
      // near 1, far 101 and distance 51 the result is 16383.5, truncated to 16383.
      const __m128 depth = _mm_div_ps(_mm_mul_ps(steps, _mm_sub_ps(far, d)), range);
      // max and min take their first operand only when it compares above
      // (below) the second: a NaN or anything not above 0 becomes 0.
      const __m128i q = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(depth, zero), steps));
      alignas(16) uint32_t qs[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(qs), q);
      for (uint32_t lane = 0; lane < 4; ++lane) {
        if (!(shown >> lane & 1)) continue;
        lowest = qs[lane] < lowest ? qs[lane] : lowest;
        highest = qs[lane] > highest ? qs[lane] : highest;
        // Depth sits above the 16 index bits: depth 5 at cell 3 gives 0x50003.
        keys[count++] = uint64_t(qs[lane]) << 16 | (k + lane);
      }
    }
  }
  for (; k < n; ++k) {
    const LedCell& c = board.cells[k];
    if (c.level == 0) continue;
    const float px = ((c.x * r0.x + c.y * r0.y) + c.z * r0.z) + r0.w;
    const float py = ((c.x * r1.x + c.y * r1.y) + c.z * r1.z) + r1.w;
    const float pz = ((c.x * r2.x + c.y * r2.y) + c.z * r2.z) + r2.w;
    const float d = std::sqrt(px * px + py * py + pz * pz);
    float depth = span > 0.0f ? 32767.0f * (zfar - d) / span : 0.0f;
    // Clamps in the same way as the vector loop, so a NaN ends up at 0 here too.
    depth = depth > 0.0f ? (depth < 32767.0f ? depth : 32767.0f) : 0.0f;
    const uint32_t q = uint32_t(depth);
    lowest = q < lowest ? q : lowest;
    highest = q > highest ? q : highest;
    keys[count++] = uint64_t(q) << 16 | k;
  }
  if (count == 0) return 0;
  // Depths 1000 to 1999 make a band of 1000; with 300 LEDs that is within the limit of 1200 and
  // the counting pass is used.
  const uint32_t band = highest - lowest + 1;
  if (band <= kLedCountingSpan * count) {
    // The keys come in index order: counting by depth alone keeps it.
    auto* starts = static_cast<uint32_t*>(arena_alloc(size_t(band) * sizeof(uint32_t), 16));
    // If the table cannot be allocated, control falls through to the radix sort, which gives the
    // same order.
    if (starts != nullptr) {
      std::memset(starts, 0, size_t(band) * sizeof(uint32_t));
      for (uint32_t i = 0; i < count; ++i) ++starts[uint32_t(keys[i] >> 16) - lowest];
      uint32_t at = 0;
      // Turns counts into first positions: 2, 0, 3 becomes 0, 2, 2.
      for (uint32_t b = 0; b < band; ++b) {
        const uint32_t c = starts[b];
        starts[b] = at;
        at += c;
      }
      // Each placement moves its depth's position on by one, and the cast to 16 bits leaves just
      // the cell index.
      for (uint32_t i = 0; i < count; ++i) order[starts[uint32_t(keys[i] >> 16) - lowest]++] = uint16_t(keys[i]);
      return count;
    }
  }
  // Sorts from bit 16 upwards; the index bits below are left out because the keys already arrive
  // in index order.
  sort_u64_radix_by_high_bits(keys, keys + count, scratch, 16);
  for (uint32_t i = 0; i < count; ++i) order[i] = uint16_t(keys[i]);
  return count;
}

// The main pass's vertices of the LEDs in `order`.
void led_sphere_vertices(const LedBoard& board, const uint16_t* order, uint32_t count, bool ball, LedVertex* out) {
  // Follows the sorted order, since the points are drawn in the sequence in which they are stored.
  for (uint32_t i = 0; i < count; ++i) {
    const LedCell& c = board.cells[order[i]];
    uint32_t colour = c.colour;
    // Orbs keep the cell's colour word untouched. Balls take half brightness once the delay has
    // run out, and their alpha comes from level.
    if (ball) {
      if (c.delay == 0) colour = (colour & 0xFF000000u) | ((colour & 0x00FEFEFEu) >> 1);
      colour = (colour & 0x00FFFFFFu) | uint32_t(led_level_alpha(c.level)) << 24;
    }
    out[i] = LedVertex{c.x, c.y, c.z, gfx_argb_to_vertex_colour(colour)};
  }
}

// Encloses the board in a box aligned to the camera axes and uploads the mapping from that box to
// 0..1 for the vertex shader and its inverse for the pixel shader.
void led_set_unit_box(const LedBoard& board, const Mat34& to_cam) {
  const Vec4 c = mat34_transform_point(to_cam, Vec4{board.bounds_centre.x, board.bounds_centre.y, board.bounds_centre.z, 1.0f});
  float h[3];
  for (int i = 0; i < 3; ++i) {
    const Vec4& r = to_cam.r[i];
    // Summing absolute row entries times half extents gives the half size of the rotated box along
    // a camera axis. Turned by 45 degrees in its plane, halves of 4 and 2 give about 4.24.
    h[i] = std::fabs(r.x) * board.bounds_half.x + std::fabs(r.y) * board.bounds_half.y + std::fabs(r.z) * board.bounds_half.z;
    // A flat board seen straight on has no extent along one axis; the floor keeps the divisions
    // below finite.
    if (h[i] < kLedTinyDivisor) h[i] = kLedTinyDivisor;
  }
  const float lo[3] = {c.x - h[0], c.y - h[1], c.z - h[2]};
  // With centre 10 and half extent 2, lo is 8, the scale 0.25 and the offset -2, so 12 maps to 1;
  // the inverse gives 4 * 1 + 8 = 12.
  const float inv_scale[4] = {0.5f / h[0], 0.5f / h[1], 0.5f / h[2], 0};
  const float inv_offset[4] = {-lo[0] * inv_scale[0], -lo[1] * inv_scale[1], -lo[2] * inv_scale[2], 0};
  const float scale[4] = {2.0f * h[0], 2.0f * h[1], 2.0f * h[2], 0};
  const float offset[4] = {lo[0], lo[1], lo[2], 0};
  gpu_set_vs_constants(gfx_dev(), kLedVsUnitScale, inv_scale, 1);
  gpu_set_vs_constants(gfx_dev(), kLedVsUnitOffset, inv_offset, 1);
  gpu_set_ps_constants(gfx_dev(), kLedPsUnitScale, scale, 1);
  gpu_set_ps_constants(gfx_dev(), kLedPsUnitOffset, offset, 1);
}

void led_set_orb_constants(const LedBoard& board, const LedColourRecord& colour, const ViewRecord& view) {
  tex_bind_ref(tex_get(colour.pattern_texture & 0x7ff), 0);
  tex_bind_ref(tex_get(kLedRefractTexture), 1);
  const float uv[4] = {board.pattern_scale.x, board.pattern_scale.y, board.pattern_offset.x, board.pattern_offset.y};
  gpu_set_ps_constants(gfx_dev(), kLedPsReflectUv, uv, 1);
  // Rows 0, 1 and 3 are enough to get a screen position: x, y and the divisor w. The depth row is
  // left out.
  const float proj[12] = {view.projection.r[0].x, view.projection.r[0].y, view.projection.r[0].z, view.projection.r[0].w,
                          view.projection.r[1].x, view.projection.r[1].y, view.projection.r[1].z, view.projection.r[1].w,
                          view.projection.r[3].x, view.projection.r[3].y, view.projection.r[3].z, view.projection.r[3].w};
  gpu_set_ps_constants(gfx_dev(), kLedPsRefractProj, proj, 3);
  const float a = colour.refract[0];
  // The square is worked out here once instead of for each pixel.
  const float coeffs[4] = {a, a * a, colour.refract[1], 0};
  gpu_set_ps_constants(gfx_dev(), kLedPsRefractCoeffs, coeffs, 1);
  float rows[12];
  for (int i = 0; i < 3; ++i) std::memcpy(rows + 4 * i, &board.colour_matrix.r[i].x, 16);
  gpu_set_ps_constants(gfx_dev(), kLedPsColourMatrix, rows, 3);
}

void led_set_ball_constants(const LedBoard& board, const LedBallLighting& light, const Mat34& to_cam) {
  gpu_set_ps_constants(gfx_dev(), kLedPsBallAmbient, light.ambient, 1);
  // Zeroed first and always uploaded in full, so a board with fewer than two effect points does
  // not inherit the lights of the board drawn before it.
  float pos[8] = {}, colour[8] = {}, atten02[4] = {}, atten1[4] = {};
  // Only the first two effect points are used, whatever the board's count.
  for (uint32_t i = 0; i < 2 && i < board.effect_point_count; ++i) {
    const LedEffectPoint& p = board.effect_points[i];
    const Vec4 v = mat34_transform_point(to_cam, Vec4{p.position.x, p.position.y, p.position.z, 1.0f});
    pos[4 * i] = v.x, pos[4 * i + 1] = v.y, pos[4 * i + 2] = v.z;
    std::memcpy(colour + 4 * i, &p.colour.x, 16);
    // The fourth ambient component serves as the reference distance and the fourth colour
    // component as the point's range.
    const Vec4 k = led_ball_attenuation(light.attenuation, light.ambient[3], p.colour.w);
    // Constant and quadratic factors share one register, two floats per point; the linear ones go
    // into the other.
    atten02[2 * i] = k.x;
    atten02[2 * i + 1] = k.z;
    atten1[i] = k.y;
  }
  gpu_set_ps_constants(gfx_dev(), kLedPsBallPointPos, pos, 2);
  gpu_set_ps_constants(gfx_dev(), kLedPsBallPointColour, colour, 2);
  gpu_set_ps_constants(gfx_dev(), kLedPsBallAtten02, atten02, 1);
  gpu_set_ps_constants(gfx_dev(), kLedPsBallAtten1, atten1, 1);
}

// The orb or ball pass of a record: its pair, states and constants.
const LedBoard* led_enter_sphere(const ViewRecord& view, const LedDrawRecord& rec, bool ball, Mat34* to_cam) {
  const LedBoard* b = led_record_board(rec);
  if (b == nullptr) return nullptr;
  const LedBoardDesc& desc = *rec.table->desc;
  const LedMaterialRecord* material = desc.material;
  if (material == nullptr || (!ball && material->colour == nullptr) || (ball && material->ball_lighting == nullptr))
    return nullptr;
  if (!led_enter_pair(ball ? kLedPairBall : kLedPairOrb)) return nullptr;
  gfx_apply_state_word(RenderStateWord{material->state_lo});
  gfx_device_state(GPU_RS_POINTSPRITEENABLE, 1);
  // Must come before the unit box and ball constants, which both read to_cam.
  led_set_matrices(view, rec, to_cam);
  const float ds = b->dot_size;
  // The dot size goes along with its square.
  const float sphere[4] = {led_pixel_factor(view), led_max_point_size(desc), ds, ds * ds};
  gpu_set_vs_constants(gfx_dev(), kLedVsSphereScale, sphere, 1);
  const float radius[4] = {ds, ds, ds, ds};
  gpu_set_ps_constants(gfx_dev(), kLedPsSphereRadius, radius, 1);
  led_set_unit_box(*b, *to_cam);
  if (ball) {
    led_set_ball_constants(*b, *material->ball_lighting, *to_cam);
  } else {
    led_set_orb_constants(*b, *material->colour, view);
  }
  return b;
}

int led_draw_spheres(const ViewRecord& view, DrawItem* items, uint32_t count, bool ball) {
  int drawn = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const auto* rec = reinterpret_cast<const LedDrawRecord*>(items[i].record());
    Mat34 to_cam;
    const LedBoard* b = rec ? led_enter_sphere(view, *rec, ball, &to_cam) : nullptr;
    if (b == nullptr) continue;
    ArenaScope scope;
    const uint32_t n = uint32_t(b->size->columns) * b->size->rows;
    auto* order = static_cast<uint16_t*>(arena_alloc(size_t(n) * sizeof(uint16_t), 16));
    const uint32_t shown = order != nullptr ? led_depth_order(*b, to_cam, view, order) : 0;
    // Written straight into the buffer's locked range.
    DynamicRange range{};
    // Null when no LED shows or the buffer has no room; the pass is still left below.
    if (LedVertex* v = led_lock_points(shown, &range)) {
      led_sphere_vertices(*b, order, shown, ball, v);
      led_draw_locked_points(range, shown);
      ++drawn;
    }
    led_leave_board_pass(*rec, ball ? kLedSlotBall : kLedSlotOrb);
  }
  return drawn;
}

// Allocates one draw record and links it into the layer's list for this draw class. Null, with
// nothing linked, if the layer is out of range, the layers do not exist or no record is available.
LedDrawRecord* led_push_record(const LedLayerOrder& where, uint16_t kind, uint8_t slot, uint8_t pass,
                               const LedBoardTable& table, uint8_t board, const Mat34& matrix, const Vec4& sphere,
                               const Mat34& box) {
  if (where.layer >= kDrawLayers || g_gfx_layers == nullptr) return nullptr;
  auto* rec = static_cast<LedDrawRecord*>(gfx_alloc_draw_record(sizeof(LedDrawRecord), 16));
  if (rec == nullptr) return nullptr;
  // Clears the whole record first, so fields not assigned below are zero.
  std::memset(static_cast<void*>(rec), 0, sizeof *rec);
  rec->header.flags = kind;
  rec->header.order = where.order;
  rec->header.depth = 16;
  rec->sphere = sphere;
  rec->box = box;
  rec->local_to_world = matrix;
  // Keeps a pointer, so cell changes made between queuing and drawing show up in the picture.
  rec->table = &table;
  rec->board = board;
  rec->slot = slot;
  rec->pass = pass;
  core_slist_append(g_gfx_layers[where.layer].lists, g_led_class.record.index, &rec->header);
  return rec;
}

}  // namespace

const LedBoard* led_enter_board_pass(const ViewRecord& view, const LedDrawRecord& rec, uint32_t slot) {
  // Filled by the sphere passes but not handed back here.
  Mat34 to_cam;
  switch (slot) {
    case kLedSlotHalo: return led_enter_halo(view, rec);
    case kLedSlotOrb: return led_enter_sphere(view, rec, false, &to_cam);
    case kLedSlotBall: return led_enter_sphere(view, rec, true, &to_cam);
    default: return nullptr;
  }
}

// Undoes a successful enter with the same slot. It reads the pass entry or material without
// checks, as the enter has already established that they exist.
void led_leave_board_pass(const LedDrawRecord& rec, uint32_t slot) {
  gfx_device_state(GPU_RS_POINTSPRITEENABLE, 0);
  const LedBoardDesc& desc = *rec.table->desc;
  if (slot == kLedSlotHalo) {
    gfx_revert_state_word(RenderStateWord{desc.passes->entries[rec.pass].state_lo});
  } else {
    gfx_revert_state_word(RenderStateWord{desc.material->state_lo});
  }
}

uint32_t led_select_shader_pair(uint32_t pass, bool neutral) {
  if (pass == 3) return neutral ? kLedPairGlow : kLedPairGlowTinted;
  return neutral ? kLedPairHalo : kLedPairHaloTinted;
}

bool led_pass_colour(const LedPassRecord& passes, uint32_t pass, uint32_t threshold, uint32_t colour, uint8_t delay,
                     uint8_t glow, uint8_t level, uint32_t* out) {
  return pass_colour(passes, pass, threshold, colour, delay, glow, level, out);
}

// Spreads the three constants over their sum, then scales the linear and quadratic parts by
// distance. Constants 1, 1, 2 with reference 2 and range 10 have total 4: the factors are 0.25,
// 0.125 and 0.125, and after the range 0.25, 0.0125 and 0.00125.
Vec4 led_ball_attenuation(const float constants[3], float reference, float range) {
  const float total = constants[0] + constants[1] + constants[2];
  const auto term = [](float numerator, float divisor) {
    // A divisor near zero gives 0, so a zero sum, reference or range switches terms off without
    // producing infinities.
    return std::fabs(divisor) > kLedTinyDivisor ? numerator / divisor : 0.0f;
  };
  const float k0 = term(constants[0], total);
  const float k1 = term(constants[1], total * reference);
  const float k2 = term(constants[2], total * reference * reference);
  return Vec4{k0, term(k1, range), term(k2, range * range), 0.0f};
}

bool led_register_draw_layer() {
  // Repeated calls succeed without registering a second time.
  if (g_led_class_ready) return true;
  LedDrawClass& c = g_led_class;
  // All slots share one routine, which picks the pass from the slot number it is given.
  for (DrawRoutineFn& fn : c.slots) fn = led_draw_board_items;
  if (!gfx_register_draw_class(&c.record, led_submit_board_items, kLedSlotCount, c.slots)) return false;
  // The pairs take the boards' vertex format.
  if (const ShaderPackRecord* pack = gfx_shader_pack(kLedPackSlot)) {
    for (uint32_t i = 0; i < pack->pair_count && i < kLedPairCount; ++i)
      gfx_decl_slot_for_pair(&pack->pairs[i], kLedVertexFormat);
  }
  // Set last, so a failed registration can be tried again.
  g_led_class_ready = true;
  return true;
}

int led_draw_class_index() { return g_led_class_ready ? int(g_led_class.record.index) : -1; }
// Clears only the flag; the next led_register_draw_layer then registers the class afresh.
void led_forget_draw_class() { g_led_class_ready = false; }

uint32_t led_queue_board_draws(const LedBoardTable& table, const LedDrawLayers& layers, const Mat34& camera) {
  if (!g_led_class_ready || table.desc == nullptr) return 0;
  const LedBoardDesc& desc = *table.desc;
  uint32_t queued = 0;
  for (uint32_t i = 0; i < table.live; ++i) {
    const LedBoard& b = table.boards[i];
    // A board with no lit LEDs gets no records at all, not even for the pass that draws unlit
    // LEDs.
    if (b.lit_count == 0 || !b.has_cells) continue;
    Mat34 m;
    mat34_mul(camera, b.local_matrix, &m);
    // Maps the cube from -1 to 1 onto the board's bounds: half extents on the diagonal, the centre
    // in the last column.
    Mat34 box_local{{{b.bounds_half.x, 0, 0, b.bounds_centre.x},
                     {0, b.bounds_half.y, 0, b.bounds_centre.y},
                     {0, 0, b.bounds_half.z, b.bounds_centre.z}}};
    Mat34 box;
    mat34_mul(m, box_local, &box);
    const Vec4 centre = mat34_transform_point(m, Vec4{b.bounds_centre.x, b.bounds_centre.y, b.bounds_centre.z, 1.0f});
    const Vec4 sphere = mat34_box_corner_radius(box, centre);
    if (desc.passes != nullptr) {
      for (uint8_t k = 0; k < kLedExtraPasses; ++k)
        if (desc.passes->entries[k].enabled &&
            led_push_record(layers.extra[k], GFX_RECORD_COLOUR, kLedSlotHalo, k, table, uint8_t(i), m, sphere, box))
          ++queued;
    }
    // Without a material the board goes to the ball slot, and led_enter_sphere turns it away when
    // it is drawn.
    const bool orbs = led_draws_orbs(desc.material);
    const uint16_t kind = orbs && desc.material->colour->colour_map ? kLedRecordColourMap : uint16_t(GFX_RECORD_COLOUR);
    if (led_push_record(layers.main, kind, orbs ? kLedSlotOrb : kLedSlotBall, 0, table, uint8_t(i), m, sphere, box))
      ++queued;
  }
  return queued;
}

uint32_t led_submit_board_items(DrawClassRecord*, DrawItem* items, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    DrawItem& item = items[i];
    const auto* rec = reinterpret_cast<const LedDrawRecord*>(item.record());
    if (rec == nullptr) continue;
    // The slot chosen at queuing time decides which drawing routine receives the item.
    item.key.set_slot(rec->slot);
    // One descriptor's records of one pass draw in one run.
    const uint32_t number = rec->table && rec->table->desc ? rec->table->desc->number : 0;
    // The pass fits in the low two bits: descriptor number 5 with pass 3 gives 23.
    item.secondary = number << 2 | rec->pass;
    item.class_words[0] = item.class_words[1] = 0;
  }
  return count;
}

int led_draw_board_items(DrawClassRecord*, uint32_t slot, DrawItem* items, uint32_t count) {
  const ViewRecord* view = gfx_current_view();
  // Without a current view or the dynamic vertex buffer there is nothing to draw with, so the
  // items are dropped and 0 is returned.
  if (count == 0 || view == nullptr || !g_gfx_dynamic.vertices) return 0;
  switch (slot) {
    case kLedSlotHalo: return led_draw_halo(*view, items, count);
    case kLedSlotOrb: return led_draw_spheres(*view, items, count, false);
    case kLedSlotBall: return led_draw_spheres(*view, items, count, true);
    default: return 0;
  }
}
