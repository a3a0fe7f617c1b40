// Cell grids: measuring strings into columns and rows, markup cells laid out
// per column, and the glyph entries placed from a laid-out grid.
#include "ui/text/cells.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/memory/arena.h"
#include "render/device/dynamic_buffers.h"
#include "ui/text/font_record.h"
#include "ui/text/fonts.h"
#include "ui/text/glyph_runs.h"
#include "ui/text/layout.h"

#include "../../../tools/font_baker/font_writer.h"

namespace {

// ' ' advances 4 px; 'a' 5 px of ink advancing 6; 'b' 3 px advancing 4.
// Ascent 8, descent 2, lines 10 px apart (no gap).
BakedFont cell_font() {
  BakedFont f;
  f.first_char = ' ';
  // The map spans ' ' to 'b', 98 - 32 + 1 = 67 entries. Characters in between have no glyph unless
  // set below.
  f.char_map.assign('b' - ' ' + 1, kFontNoGlyph);
  f.char_map[0] = 0;
  f.char_map['a' - ' '] = 1;
  f.char_map['b' - ' '] = 2;
  BakedRow r;
  r.ascent = 8;
  r.descent = 2;
  r.line_height = 10;
  r.atlas_width = r.atlas_height = 32;
  // The seventh number of each glyph is its advance in sixteenths of a pixel: 64 is 4 px and 96 is
  // 6 px.
  r.glyphs = {BakedGlyph{0, 0, 0, 0, 0, 0, 64, 0, {}}, BakedGlyph{1, 1, 5, 7, 0, 112, 96, 0, {}},
              BakedGlyph{8, 1, 3, 7, 16, 112, 64, 0, {}}};
  f.rows = {r};
  return f;
}

// Binds the small font and points the frame's draw records at a local buffer, so glyph entries can
// be placed without a renderer. The grid refers to the fixture's own row and column arrays, where
// the tests read sizes back and set positions.
struct CellTest : ::testing::Test {
  void SetUp() override {
    ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
    text_clear_font_slots();
    font_ = font_write_glyph_data(cell_font());
    // Binding the key at index 3 returns 4, the font number that the parameters and the measuring
    // calls then use.
    ASSERT_EQ(text_bind_font(kFontKeys[3].key, font_.data(), font_.size(), 0, nullptr), 4u);
    // The regions are global, so the old ones are kept for TearDown to restore.
    saved_ = g_gfx_frame_regions;
    g_gfx_frame_regions.draw_records_base = region_.data();
    g_gfx_frame_regions.draw_records = {region_.data(), region_.data() + region_.size()};
    params_ = TextParams{};
    params_.font = 4;
    params_.size = AnchoredSpan{8, 0, 0};
    text_init_style(&params_.style);
    params_.image_factors[0] = params_.image_factors[1] = 1.0f;
    grid_.row_count = 2;
    grid_.column_count = 3;
    grid_.rows = rows_;
    grid_.columns = columns_;
  }
  void TearDown() override {
    g_gfx_frame_regions = saved_;
    text_clear_font_slots();
  }
  ArenaScope arena_;
  std::vector<uint8_t> font_;
  std::vector<uint8_t> region_ = std::vector<uint8_t>(8192);
  FrameRegions saved_{};
  TextParams params_{};
  UiGridCell rows_[2]{}, columns_[3]{};
  UiGrid grid_{};
  // Two rows of three: empty and missing strings give empty cells.
  const char* strings_[6] = {"ab", "a", "", "aa", nullptr, "b"};
  MeasuredCell cells_[6]{};
};

TEST_F(CellTest, ColumnsTakeTheirWidestCell) {
  // Measuring the strings happens once, before any size is known; text_measure_cell then turns the
  // result into widths for each size in the loop.
  text_measure_strings(4, 2, 3, cells_, strings_);
  const uint16_t counts[6] = {2, 1, 0, 2, 0, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(cells_[i].count, counts[i]) << i;
  // The last glyph counts with its ink, not its advance: at size 8 "ab" is 6 + 3 = 9 and "aa" is 6
  // + 5 = 11, so column 0 becomes 11. Size 16 doubles all of it.
  const struct {
    float size;
    float widths[6];
    float columns[3];
  } cases[] = {
      {8, {9, 5, 0, 11, 0, 3}, {11, 5, 3}},
      {16, {18, 10, 0, 22, 0, 6}, {22, 10, 6}},
  };
  for (const auto& c : cases) {
    params_.size.value = c.size;
    text_measure_cell(params_, cells_, &grid_);
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(cells_[i].width, c.widths[i]) << c.size << " cell " << i;
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(columns_[i].size, c.columns[i]) << c.size << " column " << i;
    // The size covers the ascent alone, so a full line is larger: 8 / 0.8 = 10 and 16 / 0.8 = 20.
    const float line = c.size / 0.8f;  // ascent 8 of 10
    EXPECT_FLOAT_EQ(rows_[0].size, line);
    EXPECT_FLOAT_EQ(rows_[1].size, line);
    EXPECT_FLOAT_EQ(grid_.fixed_row_height, line);
    EXPECT_FLOAT_EQ(grid_.fixed_column_width, c.columns[0]);
  }
  // The cells still hold counts from the first call, so zeros here show that they are overwritten.
  text_measure_strings(9, 2, 3, cells_, strings_);
  for (const auto& cell : cells_) EXPECT_EQ(cell.count, 0) << "an unbound font measures nothing";
}

TEST_F(CellTest, GlyphEntriesSitInTheirCells) {
  text_measure_strings(4, 2, 3, cells_, strings_);
  text_measure_cell(params_, cells_, &grid_);  // columns 11, 5, 3; rows 10
  // Column 1 grows from 5 to 15 and row 1 from 10 to 20. Without this slack of 10 each way, the
  // alignments would all give the same positions.
  columns_[1].size = 15;
  rows_[1].size = 20;
  const float column_x[3] = {0, 20, 40}, row_y[2] = {0, 30};
  for (int i = 0; i < 3; ++i) columns_[i].position = column_x[i];
  for (int i = 0; i < 2; ++i) rows_[i].position = row_y[i];
  // Expected points go through the same conversion to subpixels as a plain anchor, so the test
  // compares placement and not rounding.
  auto at = [](float x_value, float y_value) {
    int32_t sx, sy;
    ui_anchor_point_to_subpixel(0, &sx, &sy, x_value, y_value);
    return std::pair<int32_t, int32_t>(sx, sy);
  };
  // Row 1 has 20 - 10 = 10 to spare: value 1 drops the text by all of it, 2 by half, and 0 and 3
  // leave it at the top. Row 0 has no slack and does not move.
  const struct {
    uint8_t vertical;  // placement bits 2-3
    float second_row_drop;
  } cases[] = {{0, 0}, {1, 10}, {2, 5}, {3, 0}};
  for (const auto& c : cases) {
    params_.placement = uint8_t(c.vertical << 2);
    uint32_t count = 0;
    const GlyphEntry* e = text_place_cell_glyphs(&count, grid_, cells_, params_, 100, 50);
    // Six cells give four entries, because the empty and the null string produce none.
    ASSERT_EQ(count, 4u);
    ASSERT_NE(e, nullptr);
    // The "a" is 5 wide in a column of 15 starting at 20, so its x is 20 + (15 - 5) + 100 = 130.
    const std::pair<int32_t, int32_t> expected[4] = {
        at(100, 50),                              // "ab", left
        at(20 + 10 + 100, 50),                    // "a", column 1 right-aligned
        at(100, 30 + c.second_row_drop + 50),     // "aa"
        at(40 + 100, 30 + c.second_row_drop + 50) // "b", column 2 left again
    };
    const uint16_t counts[4] = {2, 1, 2, 1};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(e[i].x, expected[i].first) << int(c.vertical) << " entry " << i;
      EXPECT_EQ(e[i].y, expected[i].second) << int(c.vertical) << " entry " << i;
      EXPECT_EQ(e[i].count, counts[i]);
    }
    EXPECT_EQ(gfx_draw_records_top(), static_cast<void*>(const_cast<GlyphEntry*>(e) + 4))
        << "the block is shortened to the entries written";
  }
  void* top = gfx_draw_records_top();
  // Starts at a wrong value so that the zero below must have been written by the call.
  uint32_t count = 9;
  EXPECT_EQ(text_place_cell_glyphs(&count, grid_, cells_, params_, 1.0e6f, 0), nullptr)
      << "positions past 16-bit eighth pixels are left out, not wrapped";
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(gfx_draw_records_top(), top) << "an empty block is given back";
}

TEST_F(CellTest, MarkupCellsWrapPerColumn) {
  grid_.column_count = 2;
  const char* strings[4] = {"aa aa", "aa aa", "ab", ""};
  TextParams columns[2] = {params_, params_};
  columns[1].placement = 2 << 4;  // word wrap
  LaidOutCell cells[4];
  // The limit of 15 binds only the wrapping column: "aa aa" needs 27, so there it breaks at the
  // space into two lines of 11, while column 0 keeps its 27 on one line.
  text_layout_cells(cells, &grid_, strings, columns, 15);
  EXPECT_EQ(cells[0].line_count, 1);
  EXPECT_EQ(cells[0].flags, 0);
  EXPECT_FLOAT_EQ(cells[0].width, 6 + 6 + 4 + 6 + 5);
  EXPECT_EQ(cells[1].line_count, 2) << "the wrapping column breaks at 15";
  EXPECT_EQ(cells[1].flags, kCellWrapped);
  EXPECT_FLOAT_EQ(cells[1].width, 11);
  EXPECT_FLOAT_EQ(cells[1].height, 2 * cells[0].height);
  EXPECT_FLOAT_EQ(cells[2].width, 9);
  EXPECT_EQ(cells[3].text_length, 0u);
  EXPECT_FLOAT_EQ(columns_[0].size, 27);
  EXPECT_FLOAT_EQ(columns_[1].size, 11);
  EXPECT_FLOAT_EQ(rows_[0].size, cells[1].height);
  // The totals are the largest column and row, not sums: 27 rather than 27 + 11 = 38, and the
  // height of the two-line row alone.
  EXPECT_FLOAT_EQ(grid_.total_width, 27);
  EXPECT_FLOAT_EQ(grid_.total_height, cells[1].height);
}

}  // namespace
