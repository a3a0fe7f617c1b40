// Plain glyph strings, pixel boxes for the LED boards, labels and grids.
#include "ui/text/measure.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "render/device/dynamic_buffers.h"
#include "ui/text/font_record.h"
#include "ui/text/fonts.h"
#include "ui/text/glyph_runs.h"

#include "../../../tools/font_baker/font_writer.h"

namespace {

// A bitmap font: 'a' 5 px wide advancing 6, 'b' 3 px advancing 4 and
// kerned -1 px after 'a'; ascent 8.
BakedFont pixel_font() {
  BakedFont f;
  f.first_char = 'a';
  f.char_map = {0, 1};
  BakedRow r;
  r.ascent = 8;
  r.descent = 2;
  r.line_height = 10;
  r.atlas_width = r.atlas_height = 32;
  // Advances, offsets and kerning are in sixteenths of a pixel: 96 is 6 px, 64 is 4, 112 is 7 and
  // -16 is -1.
  r.glyphs = {BakedGlyph{1, 1, 5, 7, 0, 112, 96, 1, {-16}}, BakedGlyph{8, 1, 3, 7, 16, 112, 64, 0, {}}};
  f.rows = {r};
  return f;
}

struct MeasureTest : ::testing::Test {
  void SetUp() override {
    ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
    text_clear_font_slots();
    font_ = font_write_glyph_data(pixel_font());
    ASSERT_EQ(text_bind_font(kFontKeys[3].key, font_.data(), font_.size(), 0, nullptr), 4u);
  }
  void TearDown() override { text_clear_font_slots(); }
  ArenaScope arena_;
  std::vector<uint8_t> font_;
};

// The last glyph counts with the smaller of its width and advance, the ones before it with advance
// plus kerning: "ab" is 6 - 1 + 3 = 8 and "aa" is 6 + 5 = 11.
TEST_F(MeasureTest, GlyphStringWidths) {
  const uint16_t ab[] = {0, 1}, a[] = {0}, aa[] = {0, 0};
  EXPECT_EQ(text_glyph_string_width(1, a, 4, 0), 5u) << "one glyph: the smaller of width and advance";
  EXPECT_EQ(text_glyph_string_width(2, ab, 4, 0), 6u - 1u + 3u);
  EXPECT_EQ(text_glyph_string_width(2, aa, 4, 0), 6u + 5u);
  const FontSlot& slot = g_font_slots[4];
  // At the row's own size (scale 2048) one row pixel is one unit at 720 high.
  EXPECT_FLOAT_EQ(text_measure_glyphs(2, ab, true, slot, 0, 2048.0f), 6 - 1 + 3);
  EXPECT_FLOAT_EQ(text_measure_glyphs(2, ab, false, slot, 0, 4096.0f), 16.0f);
  EXPECT_FLOAT_EQ(text_string_width(slot, AnchoredSpan{16, 0, 0}, 0, ab, 2, true, 1.0f), 16.0f);
}

// Two rows of one font: row 0 at ascent 16 with 'a' advancing 11 px (10 px
// of ink), row 1 the pixel font's row at ascent 8.
BakedFont two_row_font() {
  BakedFont f = pixel_font();
  BakedRow big = f.rows[0];
  big.ascent = 16;
  big.descent = 4;
  big.line_height = 20;
  big.glyphs = {BakedGlyph{1, 1, 10, 14, 0, 224, 176, 0, {}}, BakedGlyph{12, 1, 6, 14, 0, 224, 128, 0, {}}};
  // The braces copy the old row before the assignment replaces f.rows, so row 1 is the pixel
  // font's row unchanged, kerning included.
  f.rows = {big, f.rows[0]};
  return f;
}

// The fitted size is the available width divided by the width in row pixels, times the ascent:
// "aa" is 11 px, so 22 / 11 x 8 = 16, and a lone "a" is 5 px, so 10 also gives 16. An empty
// string, or characters the font lacks, leave no width to divide by and do not fit.
TEST_F(MeasureTest, FitWidthFillsTheSpan) {
  const AnchoredSpan size{0, 0, 0};
  const struct {
    const char* text;
    float available;
    float size;  // 0: no fit
  } cases[] = {
      {"aa", 22, 22.0f / 11 * 8}, {"ab", 16, 16}, {"ab", 4, 4}, {"", 16, 0}, {"zz", 16, 0}, {"a", 10, 16},
  };
  for (const auto& c : cases) {
    int32_t row = 7;
    AnchoredSpan out{-1, 9, 9};
    const bool fitted = text_fit_width(&row, &out, c.text, uint32_t(strlen(c.text)), 4, true, size,
                                       AnchoredSpan{c.available, 0, 0}, 1.0f, 0);
    EXPECT_EQ(fitted, c.size > 0) << c.text << " " << c.available;
    if (!fitted) continue;
    EXPECT_FLOAT_EQ(ui_span_length(out), c.size) << c.text;
    EXPECT_EQ(out.start, size.start);
    EXPECT_EQ(row, 0);
  }
  int32_t row = 0;
  AnchoredSpan out{};
  EXPECT_FALSE(text_fit_width(&row, &out, "ab", 2, 4, true, size, AnchoredSpan{16, 0, 0}, 1.0f, 1))
      << "a row the font does not have";
  EXPECT_FALSE(text_fit_width(&row, &out, "ab", 2, 9, true, size, AnchoredSpan{16, 0, 0}, 1.0f, 0))
      << "an unbound slot";
}

// A row of -1 leaves the choice to the function; a given row is kept. A width of 42 gives 42 / 21
// x 16 = 32 at row 0. A width of 12 gives only 9.14 there, so row 1 is chosen and measured again:
// 12 / 11 x 8 = 8.73.
TEST_F(MeasureTest, FitWidthChoosesTheRowForTheFittedSize) {
  const std::vector<uint8_t> font = font_write_glyph_data(two_row_font());
  ASSERT_EQ(text_bind_font(kFontKeys[2].key, font.data(), font.size(), 0, nullptr), 3u);
  // "aa" is 21 px at row 0 and 11 px at row 1.
  const struct {
    int32_t row;
    float available;
    int32_t out_row;
    float size;
  } cases[] = {
      {-1, 42, 0, 32},                 // big enough for row 0
      {-1, 12, 1, 12.0f / 11 * 8},     // 9.1 at row 0 chooses row 1, measured again there
      {0, 12, 0, 12.0f / 21 * 16},     // a given row stays
      {1, 12, 1, 12.0f / 11 * 8},
  };
  for (const auto& c : cases) {
    int32_t row = -5;
    AnchoredSpan out{};
    ASSERT_TRUE(text_fit_width(&row, &out, "aa", 2, 3, true, AnchoredSpan{0, 0, 0}, AnchoredSpan{c.available, 0, 0},
                               1.0f, c.row));
    EXPECT_EQ(row, c.out_row) << c.row << " " << c.available;
    EXPECT_FLOAT_EQ(ui_span_length(out), c.size) << c.row << " " << c.available;
  }
}

TEST_F(MeasureTest, PixelBoxesAlignClipAndRespectTheirCapacity) {
  GlyphBox boxes[8];
  GlyphBoxRequest q{boxes, 8, "ab", 4, 0, 100, 50, {0, 0, 1000, 1000}, 0};
  GlyphBox* end = text_prepare_glyphs(2, q);
  ASSERT_EQ(end - boxes, 2);
  EXPECT_EQ(boxes[0].x, 100);
  EXPECT_EQ(boxes[0].y, 50 + 8 - 7);
  EXPECT_EQ(boxes[1].x, 100 + 5 + 1) << "pen by advance + kerning, then the x offset";
  EXPECT_EQ(boxes[1].atlas_x, 8);
  // Alignment 2 centres the string on x and 1 ends it there. With x at 0 the boxes get negative
  // positions, so the left clip edge moves to -100 to keep 'a' from being dropped.
  q.alignment = 2;
  q.x = 0;
  q.clip[0] = -100;
  text_prepare_glyphs(2, q);
  EXPECT_EQ(boxes[0].x, -4) << "half of 8 pixels";
  q.alignment = 1;
  text_prepare_glyphs(2, q);
  EXPECT_EQ(boxes[0].x, -8);
  q.alignment = 0;
  q.capacity = 1;
  EXPECT_EQ(text_prepare_glyphs(2, q) - boxes, 1) << "never past the boxes' room";
  q.capacity = 8;
  q.clip[0] = 103;
  // 'a' covers x 100 to 105 and 'b' 106 to 109. A left edge of 103 cuts through 'a' and keeps its
  // box, 106 drops it, and a right edge of 104 ends before 'b' begins.
  end = text_prepare_glyphs(2, GlyphBoxRequest{boxes, 8, "ab", 4, 0, 100, 50, {103, 0, 1000, 1000}, 0});
  EXPECT_EQ(end - boxes, 2) << "'a' still overlaps x 103";
  end = text_prepare_glyphs(2, GlyphBoxRequest{boxes, 8, "ab", 4, 0, 100, 50, {106, 0, 1000, 1000}, 0});
  EXPECT_EQ(end - boxes, 1);
  end = text_prepare_glyphs(2, GlyphBoxRequest{boxes, 8, "ab", 4, 0, 100, 50, {0, 0, 104, 1000}, 0});
  EXPECT_EQ(end - boxes, 1) << "stops past the right edge";
}

TEST_F(MeasureTest, AGlyphStringIsOneCentredEntry) {
  std::vector<uint8_t> region(4096);
  const FrameRegions saved = g_gfx_frame_regions;
  g_gfx_frame_regions.draw_records_base = region.data();
  g_gfx_frame_regions.draw_records = {region.data(), region.data() + region.size()};
  // The draw class picks the layer's list, so a known value lets the test read list 3. It is a
  // global like the frame regions, and both are put back at the end.
  const uint8_t saved_class = g_text_draw_class;
  g_text_draw_class = 3;
  DrawLayer layer{};
  TextStyle style;
  text_init_style(&style);
  const TextRun* run = text_push_run(0, 0x98, style, 4, 8.0f, 0);
  ASSERT_NE(run, nullptr);
  const float width = text_build_glyph_string(GlyphStringRequest{&layer, "ab", AnchoredPoint{640, 360, 0}, run}, 2);
  EXPECT_FLOAT_EQ(width, 8.0f);
  ASSERT_EQ(layer.lists[3].count, 1u);
  const auto* block = reinterpret_cast<const GlyphBlock*>(layer.lists[3].first);
  EXPECT_EQ(block->header.order, 129);
  ASSERT_EQ(block->entry_count, 1);
  // Entry positions are eighths of a pixel from the screen centre: the 8 px string starts 4 px to
  // its left, and the clip's left edge is -640 x 8 = -5120.
  EXPECT_EQ(block->entries()[0].x, -4 * 8);
  EXPECT_EQ(block->entries()[0].count, 2);
  EXPECT_EQ(block->clip[0], -5120) << "clipped to the inset screen";
  g_text_draw_class = saved_class;
  g_gfx_frame_regions = saved;
}

TEST(Grid, ColumnsStretchShrinkOrKeep) {
  UiGridCell columns[3];
  UiGrid g{};
  g.column_count = 3;
  g.columns = columns;
  // The natural width is 10 + 20 + 30 plus 4 before and 2 after each of the three columns, 78 in
  // all. The scale, 200 / 78 or 39 / 78, applies to the sizes, while the gaps stay as given; the
  // options hold it at 1.
  const struct {
    uint8_t options;
    float available;
    float scale;
    float used;
  } cases[] = {
      {0, 200, 200.0f / 78, 200}, {kGridNoStretchColumns, 200, 1, 78}, {0, 39, 0.5f, 39},
      {kGridNoShrinkColumns, 39, 1, 78},
  };
  for (const auto& c : cases) {
    // The layout scales the sizes in place, so each case has to set them again.
    columns[0].size = 10;
    columns[1].size = 20;
    columns[2].size = 30;
    ui_layout_columns(&g, c.options, 4, 2, c.available);
    EXPECT_FLOAT_EQ(columns[0].position, 4);
    EXPECT_FLOAT_EQ(columns[1].position, 4 + 10 * c.scale + 6);
    EXPECT_FLOAT_EQ(columns[2].size, 30 * c.scale);
    EXPECT_FLOAT_EQ(g.total_width, c.used);
  }
  // Two rows without size or spacing add up to 0, which must not become the divisor of the 100
  // available.
  UiGridCell rows[2] = {{0, 0}, {0, 0}};
  g.row_count = 2;
  g.rows = rows;
  ui_layout_rows(&g, 0, 0, 0, 100);
  EXPECT_EQ(rows[1].size, 0.0f) << "a total of 0 keeps the sizes";
  EXPECT_EQ(g.total_height, 0.0f);
  g.fixed_row_height = 12;
  // Both rows take the fixed height, and the no-stretch option keeps it at 12 although 100 is
  // available. Row 1 then starts at 16: 1 before, 12 and 2 after for row 0, then its own 1.
  ui_layout_grid(&g, UiGridSpacing{kGridFixedRows | kGridNoStretchRows, 1, 2, 4, 2}, 200, 100);
  EXPECT_EQ(rows[1].size, 12.0f);
  EXPECT_EQ(rows[1].position, 1 + 12 + 2 + 1);
}

}  // namespace
