// The project's own fonts, as the build bakes them, drawn on the gl device at
// 1280x720: a wrapped paragraph cut by its clip rect in the text font, the
// five distance-field looks in the title font, and a cell grid. Compared
// with golden images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/commands.h"
#include "render/device/dynamic_buffers.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"
#include "support/gpu_gl_fixture.h"
#include "support/renderer_state.h"
#include "../text_gl_fixture.h"
#include "ui/baked_fonts.h"
#include "support/tool_paths.h"
#include "ui/text/font_record.h"
#include "ui/text/fonts.h"
#include "ui/text/glyph_runs.h"
#include "ui/text/markup.h"
#include "ui/text/cells.h"
#include "ui/text/draw.h"
#include "ui/text/layout.h"

namespace content_fonts_test {

constexpr uint32_t kWidth = 1280, kHeight = 720;
constexpr uint32_t kBackground = 0xff203040;
constexpr uint32_t kTextColour = 0xff40ffffu, kTextArgb = 0xffffff40u;
constexpr uint32_t kFirstPageId = 640;

class GlContentFonts : public TextGlFixture {
 protected:
  void SetUp() override { start(kWidth, kHeight, 1 << 18); }
  void TearDown() override {
    if (!dev_) return;
    gfx_unbind_all_textures();
    fonts_.release(dev_);
    stop();
  }

  // Binds a baked distance-field font (glyph data and every row's page) to
  // the slot of font key `key_index`, the pages sampled linearly.
  void bind(const char* name, uint32_t key_index) { fonts_.bind(dev_, name, key_index); }

  // Draws the text class's items of the layer on the cleared back buffer
  // and reads it back.
  GlImage draw_screen(const DrawLayer& layer) {
    EXPECT_EQ(gpu_clear(dev_, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, kBackground, 1.0f, 0), GPU_OK);
    EXPECT_EQ(gpu_begin_scene(dev_), GPU_OK);
    draw_layer(layer);
    EXPECT_EQ(gpu_end_scene(dev_), GPU_OK);
    return read_back();
  }
  static uint32_t count(const GlImage& image, uint32_t argb, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    uint32_t n = 0;
    for (uint32_t y = y0; y < y1; ++y)
      for (uint32_t x = x0; x < x1; ++x) n += image.argb(x, y) == argb;
    return n;
  }
  static uint32_t drawn(const GlImage& image, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    return (x1 - x0) * (y1 - y0) - count(image, kBackground, x0, y0, x1, y1);
  }

  BakedFonts fonts_{kFirstPageId};
};

// A paragraph of the text font laid out in a 600-pixel-wide rect, wrapped,
// its clip rect cutting the third line through the middle.
TEST_F(GlContentFonts, WrappedParagraphInTheTextFont) {
  if (!dev_) return;
  bind("text", 0);
  if (HasFatalFailure()) return;
  TextParams params = {};
  params.font = 1;
  params.size = AnchoredSpan{32, kAnchorPixels, kAnchorPixels};
  params.blend = 0x098;
  text_init_style(&params.style);
  params.style.colour = kTextColour;
  params.image_factors[0] = params.image_factors[1] = 1.0f;
  params.image_scale[0] = params.image_scale[1] = 1.0f;
  params.image_uv[2] = params.image_uv[3] = 1.0f;
  params.placement = 2 << 4;  // word wrap
  const char text[] =
      "Every line of this paragraph wraps at the edge of its rectangle, and the "
      "clip rect cuts the glyphs of the third line in two while the rest stays hidden.";
  const uint32_t length = uint32_t(std::strlen(text));
  uint32_t size = 0, line_count = 0;
  float height = 0;
  const uint8_t* program = text_compile_markup(length, &size, text);
  ASSERT_NE(program, nullptr);
  const uint8_t anchor = kAnchorScreen | kAnchorPixels;
  const AnchoredRect rect{100, 100, 700, 600, anchor, anchor};
  const TextLine* lines = text_layout_lines(&line_count, &height, program, text, length, size,
                                            ui_rect_width_in_space(0, rect), params);
  ASSERT_GE(line_count, 3u);
  const float bottom = 100 + 2.5f * height / float(line_count);
  const AnchoredRect clip{100, 100, 700, bottom, anchor, anchor};
  DrawLayer layer = {};
  text_build_draw_runs(&layer, 100, lines, line_count, height, program, size, text, rect, clip, params, 0);
  const GlImage image = draw_screen(layer);
  EXPECT_GT(count(image, kTextArgb, 100, 100, 700, 140), 300u) << "the first line";
  EXPECT_EQ(drawn(image, 0, 0, kWidth, 90), 0u);
  EXPECT_EQ(drawn(image, 705, 0, kWidth, kHeight), 0u) << "wrapped inside the rect";
  EXPECT_EQ(drawn(image, 0, uint32_t(bottom) + 1, kWidth, kHeight), 0u) << "cut by the clip rect";
  EXPECT_GT(drawn(image, 100, uint32_t(bottom) - 8, 700, uint32_t(bottom)), 50u) << "the third line, cut";
  gl_expect_golden(image, "text_content_paragraph");
}

// The five distance-field looks of the title font: plain, outline, halo,
// outline and halo, drop shadow.
TEST_F(GlContentFonts, FiveLooksInTheTitleFont) {
  if (!dev_) return;
  bind("title", 1);
  if (HasFatalFailure()) return;
  TextStyle plain;
  text_init_style(&plain);
  plain.colour = kTextColour;
  TextStyle outline = plain, halo = plain, both = plain, shadow = plain;
  outline.outline_width = 0.1f;
  halo.halo_width = 0.25f;
  both.outline_width = 0.08f;
  both.halo_width = 0.25f;
  shadow.flags |= 2;
  shadow.shadow_offset_x = shadow.shadow_offset_y = 0.06f;
  shadow.shadow_colour = 0xff000000u;
  const TextStyle looks[5] = {plain, outline, halo, both, shadow};
  const char line[] = "Kelvo Title 42";
  uint16_t glyphs[sizeof line];
  const uint32_t n = text_string_to_glyphs(g_font_slots[2].glyph_data, line, glyphs, sizeof line - 1);
  ASSERT_EQ(n, sizeof line - 1);
  const AnchoredRect screen{0, 0, float(kWidth), float(kHeight), kAnchorScreen | kAnchorPixels,
                            kAnchorScreen | kAnchorPixels};
  DrawLayer layer = {};
  for (int i = 0; i < 5; ++i) {
    const TextRun* run = text_push_run(0, 0x098, looks[i], 2, 96.0f, 0);
    ASSERT_NE(run, nullptr);
    const GlyphEntry entry{int16_t(-int(kWidth) * 4 + 8 * 60), int16_t(int(kHeight) * 4 - 8 * 120 * (i + 1) - 8 * 10),
                           uint16_t(n), glyphs};
    ASSERT_TRUE(text_link_run(screen, &layer, 100, &entry, 1, run));
  }
  const GlImage image = draw_screen(layer);
  for (uint32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GT(count(image, kTextArgb, 60, 120 * i + 30, 900, 120 * i + 130), 1000u);
  }
  // The outline's dark rim, the halo's colour and the shadow show around
  // their lines only.
  auto dark = [&](uint32_t y0, uint32_t y1) {
    uint32_t n = 0;
    for (uint32_t y = y0; y < y1; ++y)
      for (uint32_t x = 60; x < 900; ++x) {
        const uint32_t c = image.argb(x, y);
        n += (c >> 16 & 0xff) < 0x20 && (c >> 8 & 0xff) < 0x20 && (c & 0xff) < 0x20;
      }
    return n;
  };
  EXPECT_EQ(dark(30, 130), 0u) << "plain";
  EXPECT_GT(dark(150, 250), 200u) << "outline";
  EXPECT_GT(dark(510, 610), 200u) << "shadow";
  gl_expect_golden(image, "text_content_looks");
}

// A grid of two rows and three columns measured in the text font, laid out
// with margins and spacing, placed as one glyph block.
TEST_F(GlContentFonts, CellGrid) {
  if (!dev_) return;
  bind("text", 0);
  if (HasFatalFailure()) return;
  TextParams params = {};
  params.font = 1;
  params.size = AnchoredSpan{32, 0, 0};
  params.blend = 0x098;
  text_init_style(&params.style);
  params.style.colour = kTextColour;
  params.image_factors[0] = params.image_factors[1] = 1.0f;
  const char* strings[6] = {"Name", "Score", "Rank", "Kelvo", "987654", "S"};
  MeasuredCell cells[6] = {};
  UiGridCell rows[2] = {}, columns[3] = {};
  UiGrid grid = {};
  grid.row_count = 2;
  grid.column_count = 3;
  grid.rows = rows;
  grid.columns = columns;
  text_measure_strings(1, 2, 3, cells, strings);
  text_measure_cell(params, cells, &grid);
  ui_layout_grid(&grid, UiGridSpacing{0, 8, 4, 16, 8}, 900, 200);
  uint32_t entries = 0;
  // The grid's top-left corner 100 pixels in.
  const GlyphEntry* e = text_place_cell_glyphs(&entries, grid, cells, params, 100, 100);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(entries, 6u);
  const TextRun* run = text_push_run(0, 0x098, params.style, 1, 32.0f, 0);
  ASSERT_NE(run, nullptr);
  const AnchoredRect screen{0, 0, float(kWidth), float(kHeight), kAnchorScreen | kAnchorPixels,
                            kAnchorScreen | kAnchorPixels};
  DrawLayer layer = {};
  ASSERT_TRUE(text_link_run(screen, &layer, 100, e, entries, run));
  const GlImage image = draw_screen(layer);
  EXPECT_GT(drawn(image, 0, 0, kWidth, kHeight), 1000u);
  gl_expect_golden(image, "text_content_cells");
}

}  // namespace content_fonts_test
