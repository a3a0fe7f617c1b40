/*
 * Keeps text and pictures as one bit per cell and turns the lit cells into drawn quads. Printing
 * and drawing meet only in the caller's bit words: a print asks the installed layout function for
 * glyph boxes and copies font pixels into the words, while a draw counts the lit bits, locks a
 * vertex range of that size, writes the quads and queues one mesh command over them. The layout
 * pointer must be set before a print has any effect. The single-cell functions and the quad writer
 * do no range checks, so their callers must have checked the word count against the grid.
 */
#include "env/display/dot_grid.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/math/mat44.h"
#include "core/memory/arena.h"
#include "fx/shapes/ribbons.h"
#include "platform/gpu/gpu.h"
#include "render/device/lifecycle.h"
#include "render/draw/layer_passes.h"
#include "render/view/records.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/vertex_format.h"

namespace {

EnvDotTextLayout g_dot_text_layout = nullptr;

// The largest signed 16-bit value, which the SHORT2N element of the vertex format reads as 1.0.
constexpr uint32_t kDotUvOne = 32767;
// One mesh command counts its vertices in 16 bits.
constexpr uint32_t kMaxDrawnDots = 0xFFFF / kDotCellVertices;
// A print lays out at most this many characters.
constexpr uint32_t kMaxDotTextLength = 4096;

uint32_t dot_cell_count(const DotGrid& grid) { return grid.rows * grid.columns; }

bool dot_words_cover(const DotGrid& grid, uint32_t word_count) {
  // Sizes whose product overflows would make a grid of no cells.
  if (grid.columns && grid.rows > 0xFFFFFFFFu / grid.columns) return false;
  // Widened to 64 bits so that a large word count cannot wrap. A 3 by 20 grid has 60 cells: 2
  // words (64 bits) cover it, 1 word does not.
  return uint64_t(word_count) * 32 >= dot_cell_count(grid);
}

float dot_pitch(const DotGrid& grid) { return grid.cell_size + grid.gap; }
// The last column has no gap after it, so one gap comes off: 4 columns of size 2 with gap 1 span 4
// x 3 - 1 = 11.
float dot_width(const DotGrid& grid) { return float(grid.columns) * dot_pitch(grid) - grid.gap; }
float dot_height(const DotGrid& grid) { return float(grid.rows) * dot_pitch(grid) - grid.gap; }

}  // namespace

bool env_dot_cell(const uint32_t* bits, const DotGrid& grid, uint32_t row, uint32_t column) {
  const uint32_t h = row * grid.columns + column;
  // With 20 columns, row 2 and column 5 give h = 45, which is word 1 and a shift of 31 - 13 = 18.
  // The row and column must lie inside the grid.
  return (bits[h >> 5] >> (31 - (h & 31))) & 1u;
}

void env_set_dot_cell(uint32_t* bits, const DotGrid& grid, uint32_t row, uint32_t column, bool lit) {
  const uint32_t h = row * grid.columns + column;
  const uint32_t mask = 1u << (31 - (h & 31));
  bits[h >> 5] = lit ? bits[h >> 5] | mask : bits[h >> 5] & ~mask;
}

uint32_t env_count_lit_dots(const DotGrid& grid, const uint32_t* bits, uint32_t word_count) {
  if (!bits || !dot_words_cover(grid, word_count)) return 0;
  const uint32_t cells = dot_cell_count(grid);
  uint32_t n = 0;
  for (uint32_t w = 0; w < cells / 32; ++w) n += uint32_t(std::popcount(bits[w]));
  // The last partial word counts only its top bits. For 60 cells the remainder is 28, and
  // ~(0xFFFFFFFF >> 28) drops the low 4 bits. With no remainder the word is not read, as it would
  // lie past the grid.
  if (cells & 31) n += uint32_t(std::popcount(bits[cells / 32] & ~(0xFFFFFFFFu >> (cells & 31))));
  return n;
}

int env_dot_grid_vertex_format() {
  static const VertexElementCompact kElements[3] = {
      {GPU_DECLTYPE_FLOAT3, sizeof(DotGridVertex), 0, 0, VTX_POSITION, kAutoUsageIndex},
      {GPU_DECLTYPE_SHORT2N, sizeof(DotGridVertex), 0, 12, VTX_TEXCOORD, kAutoUsageIndex},
      {GPU_DECLTYPE_FLOAT1, sizeof(DotGridVertex), 0, 16, VTX_TEXCOORD, kAutoUsageIndex},
  };
  return gfx_register_vertex_format(kElements, 3);
}

uint32_t env_write_dot_quads(DotGridVertex* out, uint32_t capacity, const DotGrid& grid, const uint32_t* bits) {
  const float pitch = dot_pitch(grid), size = grid.cell_size, value = grid.cell_value;
  const float left = -0.5f * dot_width(grid);
  float top = 0.5f * dot_height(grid);
  uint32_t n = 0;
  for (uint32_t r = 0; r < grid.rows; ++r, top -= pitch) {
    float x = left;
    // Position steps in the loop headers, so a dark cell skipped by continue still moves x along.
    for (uint32_t c = 0; c < grid.columns; ++c, x += pitch) {
      if (!env_dot_cell(bits, grid, r, c)) continue;
      // Stops before a cell that does not fit whole, so the output holds complete quads only.
      if (n + kDotCellVertices > capacity) return n;
      const DotGridVertex tl{x, top, 0, 0, value}, bl{x, top - size, 0, kDotUvOne << 16, value};
      const DotGridVertex br{x + size, top - size, 0, kDotUvOne << 16 | kDotUvOne, value};
      const DotGridVertex tr{x + size, top, 0, kDotUvOne, value};
      // Two triangles that share the tl-br diagonal and wind the same way.
      out[n++] = tl, out[n++] = bl, out[n++] = br, out[n++] = br, out[n++] = tr, out[n++] = tl;
    }
  }
  return n;
}

MeshCommandRecord* env_draw_dot_grid(const DotGridOwner& owner, const DotGrid& grid, const Mat34& transform,
                                     const uint32_t* bits, uint32_t word_count) {
  if (!owner.materials || grid.material >= owner.material_count) return nullptr;
  const DotGridMaterial& material = owner.materials[grid.material];
  // Zero covers null bits, too few words and a dark grid alike; env_write_dot_quads relies on this
  // check.
  uint32_t n = env_count_lit_dots(grid, bits, word_count);
  if (n == 0 || !material.list || !g_gfx_dynamic.vertices) return nullptr;
  // The limit is 65535 / 6 = 10922 dots, or 65532 vertices, which fits the 16-bit count passed
  // below. Quads are written row by row, so the dots left out are the last ones.
  if (n > kMaxDrawnDots) n = kMaxDrawnDots;
  const uint32_t bytes = n * kDotCellVertices * uint32_t(sizeof(DotGridVertex));
  const DynamicRange range = gfx_alloc_vertices(bytes);
  auto* out = static_cast<DotGridVertex*>(gfx_lock_dynamic_vertices(DynamicRange{range.offset, bytes}));
  if (!out) return nullptr;
  const uint32_t count = env_write_dot_quads(out, n * kDotCellVertices, grid, bits);
  gfx_unlock_dynamic_vertices();

  const float hw = 0.5f * dot_width(grid), hh = 0.5f * dot_height(grid);
  Mat34 box = transform;
  // Scales the x and y axes to the half sizes and flattens z, while w keeps the translation.
  for (Vec4& row : box.r) row.x *= hw, row.y *= hh, row.z = 0.0f;
  const Vec4 sphere{transform.r[0].w, transform.r[1].w, transform.r[2].w, std::sqrt(hw * hw + hh * hh)};
  MeshCommandRecord* r = gfx_push_mesh_command(material.list, uint8_t(grid.order), transform, box, sphere, grid.words,
                                               nullptr, count * uint32_t(sizeof(DotGridVertex)), nullptr,
                                               uint16_t(count), material.calls);
  // The push receives only a byte size, so the command learns here where in the dynamic buffer its
  // quads start.
  if (r) r->command.vertices.offset = range.offset;
  return r;
}

void env_blit_glyph_bits(const DotGlyph* glyphs, uint32_t* bits, uint32_t word_count, const DotGrid& grid,
                         const DotGlyph* end, const DotFontBitmap& font) {
  if (!glyphs || !bits || !font.bits || !dot_words_cover(grid, word_count)) return;
  const int32_t rows = int32_t(grid.rows), columns = int32_t(grid.columns);
  for (const DotGlyph* g = glyphs; g < end; ++g) {
    const int32_t x = g->x, y = g->y;
    // Starting at max(y, 0) clips the box, and i - y keeps the source in step: with y = -3 the
    // first grid row 0 reads source row source_y + 3. The columns work the same way.
    for (int32_t i = std::max<int32_t>(y, 0); i < std::min<int32_t>(y + g->height, rows); ++i) {
      const uint32_t sy = uint32_t(g->source_y) + uint32_t(i - y);
      if (sy >= font.height) break;
      const uint8_t* line = font.bits + size_t(sy) * font.stride;
      for (int32_t j = std::max<int32_t>(x, 0); j < std::min<int32_t>(x + g->width, columns); ++j) {
        const uint32_t sx = uint32_t(g->source_x) + uint32_t(j - x);
        if (sx >= font.width) break;
        // The font counts bits from the low end of a byte and the grid from the top of a word, so
        // rows cannot be copied as whole words. Pixel 10 is byte 1, bit 2.
        env_set_dot_cell(bits, grid, uint32_t(i), uint32_t(j), (line[sx >> 3] >> (sx & 7)) & 1u);
      }
    }
  }
}

void env_set_dot_text_layout(EnvDotTextLayout layout) { g_dot_text_layout = layout; }

void env_print_dot_text(const char* text, const DotGrid& grid, uint32_t* bits, uint32_t word_count, int32_t offset) {
  if (!text || !g_dot_text_layout || !dot_words_cover(grid, word_count)) return;
  uint32_t length = 0;
  while (length < kMaxDotTextLength && text[length]) ++length;
  // An empty string leaves the cells as they were; printing does not clear the grid.
  if (length == 0) return;
  ArenaScope scope;
  auto* glyphs = static_cast<DotGlyph*>(arena_alloc(length * sizeof(DotGlyph), 2));
  if (!glyphs) return;
  DotFontBitmap font{};
  const uint32_t count = g_dot_text_layout(text, length, offset, grid.columns, grid.rows, glyphs, length, &font);
  // The count is cut to the array's length, so the blit stays inside it whatever the layout
  // returns. If the layout leaves the font untouched, its bits are still null and the blit does
  // nothing.
  env_blit_glyph_bits(glyphs, bits, word_count, grid, glyphs + std::min(count, length), font);
}

void env_dot_grid_upload_constants(const ShaderPair*, const Mat34* world, uint32_t, uint32_t, void*) {
  const ViewRecord* v = gfx_current_view();
  if (!v || !world || !gfx_dev()) return;
  Mat44 to_clip;
  mat44_mul_mat34(v->view_projection, *world, &to_clip);
  gpu_set_vs_constants(gfx_dev(), 0, &to_clip.r[0].x, 4);
  static const float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  gpu_set_vs_constants(gfx_dev(), kOrbitInstanceColourRegister, kWhite, 1);
}
