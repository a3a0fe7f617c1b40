/*
 * Draws the scene again into a new target, tinted in the cells whose mask bit is set and copied
 * plainly in the others. The frame's tint and mask are set first; each owns one bit of
 * g_gfx_post_control, and either bit makes the pass return before it touches a target. The pass
 * then turns the mask bits into merged rectangles, maps these to device coordinates and streams
 * them as triangles. A second run with the inverted mask fills the cells that the first left out.
 */
#include "render/post/tint.h"

#include <cstring>

#include "render/device/lifecycle.h"
#include "render/device/dynamic_buffers.h"
#include "render/frame/params.h"
#include "render/draw/layer_passes.h"
#include "render/device/render_targets.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/device/state_shadow.h"
#include "render/device/target_stack.h"
#include "render/view/ui_viewport.h"
#include "render/device/vertex_format.h"

static PostMaskInfo g_gfx_post_mask_info;

namespace {

constexpr uint32_t kTintFlags = 0xc, kPlainCopyFlags = 0x1;
constexpr float kDefaultGridRows = 11.25f;
// Six vertices of two floats each, 48 bytes; the stream stride of 8 and the 12-float array in
// gfx_draw_cell_rects have to agree with it.
constexpr uint32_t kRectBytes = 6 * 8;
constexpr uint32_t kRectsPerDraw = 4096;

bool bind_tint_pair(uint32_t flags) {
  const int32_t index = gfx_resample_shader_index(flags);
  const ShaderPackRecord* pack = gfx_shader_pack(kResamplePackSlot);
  // The sign test comes before the cast, because -1 (no such shader) would turn into a huge
  // unsigned index. On failure nothing has been bound yet.
  if (index < 0 || !gfx_dev() || !pack || !pack->pairs || uint32_t(index) >= pack->pair_count) return false;
  const ShaderPair* pair = &pack->pairs[index];
  GpuVertexDecl* decl = gfx_decl_slot_for_pair(pair, 1);
  if (!decl || !*decl) return false;
  gfx_set_vertex_decl(*decl);
  gfx_bind_shader_pair(pair);
  return true;
}

// 0 c0 r0 c1 r1 c2: the Morton interleave of a cell inside its block.
uint32_t morton_bit(uint32_t count, uint32_t row) {
  // Column 5 and row 2 give 1 + 8 + 16 = bit 25. The column must be below 8 and the row below 4.
  return (count & 1) | (row & 1) << 1 | (count >> 1 & 1) << 2 | (row >> 1 & 1) << 3 | (count >> 2 & 1) << 4;
}

// The frame's mask when it is usable for its grid.
bool mask_usable() {
  const PostMaskInfo& m = g_gfx_post_mask_info;
  // These tests guard later steps: the cell size is a divisor in gfx_cell_mapping, and the byte
  // count keeps gfx_mask_cell inside the mask.
  return g_gfx_post_mask && m.columns && m.rows && m.cell_size > 0.0f &&
         m.byte_count >= gfx_post_mask_bytes(m.columns, m.rows);
}

}  // namespace

void gfx_set_frame_tint(const Vec4& colour) {
  const float floor = 1.0f / 255.0f;
  // One component at or below 1/255 is enough to switch the tint off, although only x is kept as
  // the amount.
  const bool on = (g_gfx_video_flags & GFX_VIDEO_TINT) && colour.x > floor && colour.y > floor && colour.z > floor && colour.w > floor;
  g_gfx_tint_amount = on ? colour.x : 0.0f;
  g_gfx_post_control = uint8_t(on ? g_gfx_post_control & ~GFX_POST_NO_TINT : g_gfx_post_control | GFX_POST_NO_TINT);
}

void gfx_set_post_mask(const uint8_t* mask, uint16_t byte_count, float cell_size, uint8_t columns, uint8_t rows) {
  // Only the pointer is kept, so the bytes must stay valid until gfx_draw_tint_pass has read them.
  g_gfx_post_mask = mask;
  g_gfx_post_mask_info = {byte_count, cell_size, columns, rows};
  // A null mask or a count of 0 skips the loop and counts as empty; otherwise the scan stops at
  // the first non-zero byte.
  bool empty = true;
  for (uint32_t i = 0; mask && i < byte_count && empty; i++) empty = mask[i] == 0;
  g_gfx_post_control =
      uint8_t(empty ? g_gfx_post_control | GFX_POST_EMPTY_MASK : g_gfx_post_control & ~GFX_POST_EMPTY_MASK);
}

float gfx_get_post_mask_scale() { return 1.0f; }

// Both sizes round up to whole blocks: 20 x 12 cells take 3 x 3 blocks of 4 bytes, 36 bytes.
uint32_t gfx_post_mask_bytes(uint32_t columns, uint32_t rows) { return ((columns + 7) / 8) * ((rows + 3) / 4) * 4; }

bool gfx_mask_cell(const uint8_t* mask, uint32_t columns, uint32_t column, uint32_t row) {
  // With 20 columns a row of blocks holds 3, so column 13, row 6 lies in block 1 + 3 x 1 = 4, at
  // byte 16.
  const uint32_t block = column / 8 + ((columns + 7) / 8) * (row / 4);
  uint32_t word;
  std::memcpy(&word, mask + block * 4, 4);
  return word >> morton_bit(column % 8, row % 4) & 1;
}

uint32_t gfx_mask_to_rects(std::vector<CellRect>* out, const uint8_t* mask, uint32_t columns, uint32_t rows,
                           bool invert) {
  out->clear();
  for (uint32_t r = 0; r < rows; r++)
    for (uint32_t c = 0; c < columns; c++)
      if (gfx_mask_cell(mask, columns, c, r) != invert)
        out->push_back({uint8_t(c), uint8_t(r), uint8_t(c + 1), uint8_t(r + 1)});
  // A full grid needs no merging, and mirroring would not change it.
  if (out->size() == size_t(columns) * rows) {
    out->assign(1, CellRect{0, 0, uint8_t(columns), uint8_t(rows)});
    return 1;
  }
  // Touching neighbours along a row.
  std::vector<CellRect>& v = *out;
  // Compacts in place: n never passes i, so no unread rectangle is overwritten. The row-by-row
  // scan above puts neighbours next to each other.
  size_t n = 0;
  for (size_t i = 0; i < v.size(); i++) {
    if (n && v[n - 1].y0 == v[i].y0 && v[n - 1].y1 == v[i].y1 && v[n - 1].x1 == v[i].x0) v[n - 1].x1 = v[i].x1;
    else v[n++] = v[i];
  }
  v.resize(n);
  // Runs with the same columns stacked downwards.
  std::vector<bool> gone(v.size(), false);
  for (size_t i = 0; i < v.size(); i++) {
    if (gone[i]) continue;
    for (size_t j = i + 1; j < v.size(); j++) {
      // Rectangles are sorted by row, so once one starts below the current end no later one can
      // touch it. The end grows with each merge: columns 2 to 5 in rows 0, 1 and 2 become one
      // rectangle (2, 0, 5, 3).
      if (v[j].y0 > v[i].y1) break;
      if (!gone[j] && v[j].y0 == v[i].y1 && v[j].x0 == v[i].x0 && v[j].x1 == v[i].x1) {
        v[i].y1 = v[j].y1;
        gone[j] = true;
      }
    }
  }
  n = 0;
  for (size_t i = 0; i < v.size(); i++)
    if (!gone[i]) v[n++] = v[i];
  v.resize(n);
  if (g_gfx_mirror_flag)
    for (CellRect& r : v) {
      // The edges swap roles so that x0 stays the smaller: of 20 columns, 2 to 5 becomes 15 to 18.
      // Both are computed before either is stored.
      const uint8_t x0 = uint8_t(columns - r.x1), x1 = uint8_t(columns - r.x0);
      r.x0 = x0;
      r.x1 = x1;
    }
  return uint32_t(v.size());
}

void gfx_cell_mapping(CellGrid* grid, float cell_size, float aspect, uint32_t columns, uint32_t rows) {
  // Row 0 is at the top, hence the negative k, and the offsets centre the grid. With cell size
  // 11.25, aspect 16:9 and 20 x 12 cells, h is 0.1 and x runs from -1 to 1, while y runs from
  // about 1.067 to -1.067, slightly past the screen.
  const float k = -2.0f / cell_size, h = -k / aspect;
  *grid = {0, uint8_t(columns), uint8_t(rows), h, k, -0.5f * float(columns) * h, -0.5f * float(rows) * k};
}

void gfx_draw_cell_rects(const CellGrid& grid, uint32_t count, const CellRect* rects) {
  if (!gfx_dev() || !g_gfx_dynamic.vertices) return;
  gfx_apply_targets_if_dirty();
  while (count) {
    const uint32_t wanted = (count < kRectsPerDraw ? count : kRectsPerDraw) * kRectBytes;
    const DynamicRange range = gfx_reserve_vertex_chunk(4, wanted);
    const uint32_t n = range.size / kRectBytes;  // whole rectangles inside the reservation
    // A reservation too small for one rectangle ends the drawing; without this return the loop
    // would never finish, as count would not fall.
    if (n == 0) return;
    float* p = static_cast<float*>(gfx_lock_dynamic_vertices(DynamicRange{range.offset, n * kRectBytes}));
    if (!p) return;
    for (uint32_t i = 0; i < n; i++) {
      const CellRect& r = rects[i];
      const float x0 = r.x0 * grid.h + grid.ox, x1 = r.x1 * grid.h + grid.ox, y0 = r.y0 * grid.k + grid.oy, y1 = r.y1 * grid.k + grid.oy;
      const float v[12] = {x0, y0, x0, y1, x1, y1, x1, y1, x1, y0, x0, y0};
      std::memcpy(p + i * 12, v, sizeof v);
    }
    gfx_unlock_dynamic_vertices();
    gfx_advance_vertex_cursor(n * kRectBytes);
    // The chunk's offset goes into the stream binding, so each draw starts at vertex 0.
    gpu_set_stream_source(gfx_dev(), 0, g_gfx_dynamic.vertices, range.offset, 8);
    gpu_draw(gfx_dev(), GPU_PT_TRIANGLELIST, 0, 2 * n);
    rects += n;
    count -= n;
  }
}

bool gfx_draw_tint_pass(RenderTargetHandle* mask_target) {
  if (!gfx_dev() || (g_gfx_post_control & (GFX_POST_NO_TINT | GFX_POST_EMPTY_MASK))) return false;
  RenderTargetHandle* previous = gfx_push_new_scene_target(true);
  if (!previous) return false;
  TextureObject* src = previous->entry ? &previous->entry->object : nullptr;
  if (src) {
    src->sampler.word = SamplerWord::make(GPU_TADDRESS_CLAMP, GPU_TADDRESS_CLAMP, 0, GPU_TEXF_LINEAR, GPU_TEXF_LINEAR,
                                          GPU_TEXF_NONE, 0, 1, false);
    gfx_bind_texture(src, 0);
  }
  if (mask_target && mask_target->entry) {
    TextureObject* m = &mask_target->entry->object;
    m->sampler.word = SamplerWord::make(GPU_TADDRESS_CLAMP, GPU_TADDRESS_CLAMP, 0, GPU_TEXF_POINT, GPU_TEXF_POINT,
                                        GPU_TEXF_NONE, 0, 1, false);
    gfx_bind_texture(m, 1);
  }
  const bool masked = mask_usable();
  const PostMaskInfo& info = g_gfx_post_mask_info;
  uint32_t columns = 20, rows = 12;
  float cell = kDefaultGridRows;
  if (masked) {
    columns = info.columns;
    rows = info.rows;
    cell = info.cell_size;
  } else {
    gfx_grid_size_for_rows(&columns, &rows, kDefaultGridRows);
  }
  const TargetViewport& vp = gfx_top_targets()->viewport;
  const float w = vp.width ? float(vp.width) : 1.0f, h = vp.height ? float(vp.height) : 1.0f;
  CellGrid grid;
  gfx_cell_mapping(&grid, cell, w / h, columns, rows);
  const float c2[4] = {1.0f / w, 1.0f / h, 0.5f / w, 0.5f / h};
  const float t = g_gfx_tint_amount;
  // The second value is the first times -1/255: an amount of 1 gives 0.25 and about -0.00098.
  const float c3[4] = {0.25f * t, -0.25f * t / 255.0f, 0.0f, 0.0f};
  std::vector<CellRect> rects;
  if (masked) gfx_mask_to_rects(&rects, g_gfx_post_mask, columns, rows, false);
  else rects.assign(1, CellRect{0, 0, uint8_t(columns), uint8_t(rows)});
  // Whole means that no cell is left for the plain copy. The unmasked rectangle counts as whole
  // while its sizes fit a byte, which keeps the copy from reading an unchecked mask.
  const bool whole = rects.size() == 1 && rects[0].x0 == 0 && rects[0].y0 == 0 && rects[0].x1 == columns &&
                     rects[0].y1 == rows;
  if (src && bind_tint_pair(kTintFlags)) {
    gpu_set_ps_constants(gfx_dev(), 2, c2, 1);
    gpu_set_ps_constants(gfx_dev(), 3, c3, 1);
    gfx_draw_cell_rects(grid, uint32_t(rects.size()), rects.data());
  }
  if (!whole && src && bind_tint_pair(kPlainCopyFlags)) {
    // Inverting selects exactly the cells the tint draw skipped. If the set bits all lie outside
    // the grid, the tint draw gets no rectangles and this copy covers everything.
    gfx_mask_to_rects(&rects, g_gfx_post_mask, columns, rows, true);
    gpu_set_ps_constants(gfx_dev(), 2, c2, 1);
    gfx_draw_cell_rects(grid, uint32_t(rects.size()), rects.data());
  }
  gfx_unbind_texture(0);
  gfx_unbind_texture(1);
  // The old scene target is given back only after both draws have sampled it and its texture is
  // unbound.
  gfx_release_target_slot(&previous);
  return true;
}
