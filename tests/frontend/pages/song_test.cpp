// The song select's details table: its labels are the game's own string
// variables, its cells two columns of half the inner width, and the table
// stands at the bottom-left of the details' inner rect.
#include "frontend/pages/song.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../content_strings.h"
#include "core/memory/arena.h"
#include "data/save/saved_game.h"
#include "frontend/pages/text_style.h"
#include "ui/panels/anchored_rect.h"
#include "ui/text/font_record.h"
#include "ui/text/fonts.h"

#include "../../../tools/font_baker/font_writer.h"

namespace {

// Every printable character one 6-pixel glyph; lines 10 pixels apart.
BakedFont box_font() {
  BakedFont f;
  f.first_char = ' ';
  f.char_map.assign(95, 1);
  f.char_map[0] = 0;
  BakedRow r;
  r.ascent = 8;
  r.descent = 2;
  r.line_height = 10;
  r.atlas_width = r.atlas_height = 32;
  r.glyphs = {BakedGlyph{0, 0, 0, 0, 0, 0, 64, 0, {}}, BakedGlyph{1, 1, 5, 7, 0, 112, 96, 0, {}}};
  f.rows = {r};
  return f;
}

struct SongInfoTest : ::testing::Test {
  ArenaScope arena;
  std::vector<uint8_t> strings, font;
  SaveRecord saved;
  void SetUp() override {
    ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
    text_clear_font_slots();
    font = font_write_glyph_data(box_font());
    ASSERT_EQ(text_bind_font(kFontKeys[2].key, font.data(), font.size(), 0, nullptr), 3u) << "the menus' font";
    load_content_strings(&strings);
    saved = g_save.live;
    g_save.live = SaveRecord{};
    for (SaveResult& r : g_save.live.results) r.lowest_score = r.lowest_score_second_mode = kSaveNoScore;
  }
  void TearDown() override {
    g_save.live = saved;
    fe_strings_forget_records();
    text_reset_variables();
    text_clear_font_slots();
  }
  static std::string text(const LaidOutCell& cell) { return std::string(cell.text, cell.text_length); }
};

// The labels name string variables that the game's content gives a text;
// the values are the difficulty, the medal and the lower of the two scores.
TEST_F(SongInfoTest, TheLabelsAreTheContentsStringsAndTheValuesTheSavedResult) {
  g_save.live.results[4 * 6 + 2] = SaveResult{1, 3, {}, 98765, 4321};
  const struct {
    const char* what;
    uint32_t song;
    std::vector<std::string> expected;
  } cases[] = {
      {"a played song", 4, {"Difficulty:", "Normal", "Best medal:", "Gold", "Low score:", "4321"}},
      {"an unplayed one", 5, {"Difficulty:", "Normal", "Best medal:", "No medal", "Low score:", "No score yet"}},
  };
  for (const auto& c : cases) {
    const char* cells[kSongInfoCells];
    char score[32];
    fe_song_info_cells(cells, score, sizeof score, c.song, 2);
    ArenaScope scope;
    FeSongInfoTable table;
    fe_song_info_layout(&table, AnchoredRect{0, 0, 600, 400, 0, 0}, cells, fe_ui_text_params(27.0f, 4));
    for (uint32_t i = 0; i < kSongInfoCells; ++i) EXPECT_EQ(text(table.cells[i]), c.expected[i]) << c.what << " cell " << i;
  }
}

// Two columns of exactly half the inner width whatever their texts' widths,
// rows one line each stacked from the top, and the whole at the bottom-left
// of the inner rect (given in the inset anchor's space).
TEST_F(SongInfoTest, TwoHalfColumnsStandAtTheBottomLeftOfTheInnerRect) {
  const char* cells[kSongInfoCells] = {"Difficulty:", "Expert", "Best medal:", "A medal name far wider than its half",
                                       "Low score:", "7"};
  const AnchoredRect inner{200, 150, 800, 550, kAnchorInset, kAnchorInset};
  FeSongInfoTable table;
  fe_song_info_layout(&table, inner, cells, fe_ui_text_params(27.0f, 4));
  EXPECT_FLOAT_EQ(table.columns[0].position, 0.0f);
  EXPECT_FLOAT_EQ(table.columns[0].size, 300.0f);
  EXPECT_FLOAT_EQ(table.columns[1].position, 300.0f);
  EXPECT_FLOAT_EQ(table.columns[1].size, 300.0f);
  const float line = table.rows[0].size;
  ASSERT_GT(line, 20.0f) << "a row is one line of the 27-unit text";
  for (uint32_t r = 0; r < kSongInfoRows; ++r) {
    EXPECT_FLOAT_EQ(table.rows[r].size, line) << r;
    EXPECT_FLOAT_EQ(table.rows[r].position, line * float(r)) << r;
  }
  EXPECT_FLOAT_EQ(table.grid.total_width, 600.0f);
  EXPECT_FLOAT_EQ(table.grid.total_height, 3.0f * line);
  EXPECT_EQ(table.placed.anchor0, 0);
  EXPECT_NEAR(table.placed.left, ui_convert_x(0, kAnchorInset, 200), 1e-3f);
  EXPECT_NEAR(table.placed.right, ui_convert_x(0, kAnchorInset, 800), 1e-3f);
  EXPECT_NEAR(table.placed.bottom, ui_convert_y(0, kAnchorInset, 550), 1e-3f);
  EXPECT_NEAR(table.placed.top, ui_convert_y(0, kAnchorInset, 550) - 3.0f * line, 1e-3f);
}

}  // namespace
