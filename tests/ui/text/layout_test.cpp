// Line layout over a small font: wraps, breaks, tabs, kerning, fitting and
// measuring, in virtual units at 1280x720 (one unit a pixel).
#include "ui/text/layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "ui/text/fonts.h"
#include "ui/text/markup.h"

#include "../../../tools/font_baker/font_writer.h"

namespace {

// ' ' advances 8 px, 'a' 'b' '-' 10 px with 8 px of ink; 'a' then 'b' kerns
// by -2 px. Ascent 16, descent 4, line height 24 (gap 4).
BakedFont layout_font(bool fixed) {
  // Advances and kerning are stored in sixteenths of a pixel: 128 is 8 px, 160 is 10 px and -32 is
  // -2 px.
  BakedFont f;
  f.first_char = ' ';
  f.flags = fixed ? 1 : 0;
  // One entry for each character from ' ' to 'z', all without a glyph until set. The index is the
  // character less first_char.
  f.char_map.assign('z' - ' ' + 1, kFontNoGlyph);
  f.char_map[0] = 0;
  f.char_map['a' - ' '] = 1;
  f.char_map['b' - ' '] = 2;
  f.char_map['-' - ' '] = 3;
  BakedRow r;
  r.ascent = 16;
  r.descent = 4;
  r.line_height = 24;
  r.atlas_width = r.atlas_height = 64;
  r.kind = kRowDistanceField;
  r.fixed_advance = 10;
  // The order must follow the numbers put in char_map: space 0, 'a' 1, 'b' 2, '-' 3.
  r.glyphs = {BakedGlyph{0, 0, 0, 0, 0, 0, 128, 0, {}}, BakedGlyph{0, 0, 8, 12, 0, 192, 160, 2, {-32}},
              BakedGlyph{10, 0, 8, 12, 0, 192, 160, 0, {}}, BakedGlyph{20, 0, 8, 4, 0, 96, 160, 0, {}}};
  f.rows = {r};
  return f;
}

// Fixture with the same small font bound twice, proportional in slot 3 and fixed-advance in slot
// 1. Tests start on slot 3 and switch through params_.font or a font tag.
struct LayoutTest : ::testing::Test {
  void SetUp() override {
    ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
    text_clear_font_slots();
    plain_ = font_write_glyph_data(layout_font(false));
    fixed_ = font_write_glyph_data(layout_font(true));
    ASSERT_EQ(text_bind_font(kFontKeys[2].key, plain_.data(), plain_.size(), 0, nullptr), 3u);
    ASSERT_EQ(text_bind_font(kFontKeys[0].key, fixed_.data(), fixed_.size(), 0, nullptr), 1u);
    params_ = TextParams{};
    params_.font = 3;
    params_.placement = 2 << 4;  // word wrap
    params_.tab_width = 4;
    // At size 16 the glyphs keep their baked pixel sizes, so a letter adds 10 to a width; a size
    // of 32 doubles everything.
    params_.size = AnchoredSpan{16, 0, 0};
    text_init_style(&params_.style);
    params_.image_factors[0] = params_.image_factors[1] = 1.0f;
  }
  void TearDown() override { text_clear_font_slots(); }

  // Compiles and lays out the text in one step and returns copies of the lines. The height is
  // handed back only when asked for.
  std::vector<TextLine> lay(const std::string& text, float width, float* height = nullptr) {
    uint32_t size = 0, count = 0;
    float h = 0;
    const uint8_t* program = text_compile_markup(uint32_t(text.size()), &size, text.data());
    const TextLine* lines =
        text_layout_lines(&count, &h, program, text.data(), uint32_t(text.size()), size, width, params_);
    if (height) *height = h;
    return std::vector<TextLine>(lines, lines + count);
  }

  ArenaScope arena_;
  std::vector<uint8_t> plain_, fixed_;
  TextParams params_;
};

TEST_F(LayoutTest, WrapModes) {
  // Letters are 10 and spaces 8, so "aaaa bbbb" is 40 + 8 + 40 = 88. No case has 'a' directly
  // before 'b', so kerning stays out of the sums. In "aa a-b" at 50, "aa a-" takes 48 and 'b'
  // would make 58, so the break falls after '-'; with option 2 it falls back to the space, giving
  // 20 and 30.
  const struct {
    const char* text;
    uint8_t wrap;
    uint8_t options;
    float box;
    std::vector<float> widths;
  } cases[] = {
      {"aaaa bbbb", 2, 0, 60, {40, 40}},       // the space goes with neither line
      {"aaaa bbbb", 2, 0, 1000, {88}},
      {"aaaa bbbb", 2, 0, 88, {88}},           // the last word ends exactly at the box: it stays
      {"aaaa bbbb", 2, 0, 87, {40, 40}},       // a pixel less: it goes to the next line
      {"aaaaaa", 1, 0, 60, {60}},              // char: the last glyph ends exactly at the box
      {"aaaa bbbb", 0, 0, 60, {58}},           // none: what fits, the rest is dropped
      {"aaaaaa", 1, 0, 35, {30, 30}},          // char
      {"aaaaaa", 2, 0, 35, {30, 30}},          // word without a break point: as char
      {"aaaaaa", 3, 0, 35, {60}},              // line: never breaks
      {"aa a-b", 2, 0, 50, {48, 10}},          // after '-'
      {"aa a-b", 2, 2, 50, {20, 30}},          // no break after '-'
      {"a<wb>aaaa", 2, 0, 45, {10, 40}},
      {"aaaa      bb", 2, 0, 45, {40, 20}},    // white space after a wrap is lead, never a break
  };
  for (const auto& c : cases) {
    // Replaces the whole placement byte, so the alignment bits are zero in each case.
    params_.placement = uint8_t(c.wrap << 4);
    params_.options = c.options;
    const std::vector<TextLine> lines = lay(c.text, c.box);
    // Stops the test on a wrong line count, since the loop below indexes widths by line.
    ASSERT_EQ(lines.size(), c.widths.size()) << c.text << " wrap " << int(c.wrap) << " box " << c.box;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_FLOAT_EQ(lines[i].width, c.widths[i]) << c.text << " box " << c.box << " line " << i;
  }
}

TEST_F(LayoutTest, LineMetricsHeightsAndOffsets) {
  float height = 0;
  std::vector<TextLine> lines = lay("aaaa bbbb", 60, &height);
  ASSERT_EQ(lines.size(), 2u);
  // The last 'a' advances 10 but has 8 of ink, so 40 - 2 = 38.
  EXPECT_FLOAT_EQ(lines[0].visible_width, 38.0f) << "less the last glyph's overhang";
  EXPECT_EQ(lines[0].ascent, 16.0f);
  EXPECT_EQ(lines[0].descent, 4.0f);
  EXPECT_EQ(lines[0].gap, 4.0f);
  EXPECT_FLOAT_EQ(height, 20 + 4 + 20) << "no gap under the last line";
  EXPECT_EQ(lines[0].start_offset, 0u);
  // The program is a single text-run record of 8 bytes, so both lines end at offset 8 and it is
  // the character position that tells them apart.
  EXPECT_EQ(lines[0].end_offset, 8u) << "ends inside the run";
  // Four letters and the space: the line consumes the space though its width leaves it out, so the
  // next line starts at the 'b'.
  EXPECT_EQ(lines[0].end_char, 5u);
  EXPECT_EQ(lines[1].start_char, 5u);
  EXPECT_EQ(lines[1].end_offset, 8u) << "the program's end";
  EXPECT_EQ(lines[1].lead, 0.0f);
  lines = lay("  ab", 1000);
  // Two leading spaces, 2 x 8, are counted in lead and kept out of width.
  EXPECT_FLOAT_EQ(lines[0].lead, 16.0f);
  EXPECT_FLOAT_EQ(lines[0].width, 18.0f) << "kerned by -2";
}

TEST_F(LayoutTest, BreaksAndEmptyPrograms) {
  float height = 0;
  std::vector<TextLine> lines = lay("a<br><br>b", 1000, &height);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].width, 0.0f);
  EXPECT_EQ(lines[1].ascent, 16.0f) << "from the break item";
  EXPECT_FLOAT_EQ(height, 3 * 20 + 2 * 4);
  // A newline character in the text breaks the line just as the br tag does.
  lines = lay("a\nb", 1000);
  EXPECT_EQ(lines.size(), 2u);
  // Empty text still gives one line, so callers can read the first line, but it adds no height.
  lines = lay("", 1000, &height);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(height, 0.0f);
  params_.placement = 0;
  EXPECT_EQ(lay("a<br>b", 1000).size(), 1u) << "wrap none stops after the first line";
}

TEST_F(LayoutTest, TabsReachTheNextColumnInFixedAdvanceFonts) {
  params_.font = 1;
  const struct {
    const char* text;
    uint8_t tab_width;
    // The tab moves to the next multiple of tab_width columns of 10. "a" with 4 goes to column 4,
    // then 'b' ends at 50. "aaaa" is already on column 4, so the tab goes on to column 8 and 'b'
    // ends at 90. A width of 0 acts like 1: the tab takes one column.
    float width;
  } cases[] = {{"a\tb", 4, 50}, {"aa\tb", 4, 50}, {"aaaa\tb", 4, 90}, {"a\tb", 0, 30}, {"a\tb", 1, 30}};
  for (const auto& c : cases) {
    params_.tab_width = c.tab_width;
    EXPECT_FLOAT_EQ(lay(c.text, 1000)[0].width, c.width) << c.text << " tab " << int(c.tab_width);
  }
  params_.font = 3;
  params_.tab_width = 2;
  EXPECT_FLOAT_EQ(lay("a\tb", 1000)[0].width, 10 + 16 + 10) << "proportional: tab width x the space";
}

TEST_F(LayoutTest, SizeSpacingFontAndImages) {
  // The kerning scales with the size: (10 + 10 - 2) x 2 = 36.
  EXPECT_FLOAT_EQ(lay("<size=32>ab", 1000)[0].width, 36.0f);
  // The value multiplies the advances, 20 x 2 = 40; it is not a number of pixels added to each
  // glyph.
  EXPECT_FLOAT_EQ(lay("<spacex=2>bb", 1000)[0].width, 40.0f);
  EXPECT_FLOAT_EQ(lay("<font=#1>ab", 1000)[0].width, 18.0f) << "fixed advance, kerning still applies";
  const std::vector<TextLine> lines = lay("a<image=#5>b", 1000);
  EXPECT_FLOAT_EQ(lines[0].width, 36.0f) << "an image without texture is a square of the size";
  // The sum is 20 and not 18, so 'a' and 'b' are not kerned across an icon, even one that takes no
  // room.
  EXPECT_FLOAT_EQ(lay("a<icon=#3>b", 1000)[0].width, 20.0f) << "a missing icon has no width";
}

TEST_F(LayoutTest, ImageFactorTagsScaleTheRoomOfAnImage) {
  // An image without texture is a 16 x 16 square at size 16.
  const struct {
    // A factor tag stands before its image because the program is applied in order. Each factor
    // multiplies the size of 16: a descent of 0.5 gives 8, a line pad of 0.25 gives 4. Closing the
    // tag first restores the factor of 1.
    const char* text;
    float width, ascent, descent, gap;
  } cases[] = {
      {"<image=#5>", 16, 16, 0, 0},
      {"<image_advance=2><image=#5>", 32, 16, 0, 0},
      {"<image_ascent*2><image=#5>", 16, 32, 0, 0},
      {"<image_descent=0.5><image=#5>", 16, 16, 8, 0},
      {"<image_linepad=0.25><image=#5>", 16, 16, 0, 4},
      {"<image_advance=2></image_advance><image=#5>", 16, 16, 0, 0},
  };
  for (const auto& c : cases) {
    // Copies the line out, because the vector that lay() returns is gone at the end of this
    // statement.
    const TextLine line = lay(c.text, 1000)[0];
    EXPECT_FLOAT_EQ(line.width, c.width) << c.text;
    EXPECT_FLOAT_EQ(line.ascent, c.ascent) << c.text;
    EXPECT_FLOAT_EQ(line.descent, c.descent) << c.text;
    EXPECT_FLOAT_EQ(line.gap, c.gap) << c.text;
  }
}

TEST_F(LayoutTest, FitHeightShrinksToFour) {
  const std::string text = "aaaa bbbb";
  uint32_t size = 0;
  const uint8_t* program = text_compile_markup(uint32_t(text.size()), &size, text.data());
  TextFit fit{};
  // Each try is three quarters of the last size, and the size stops at 4, so the scale is 4 / 16.
  // The text is then 20 x 0.25 = 5 high, over the limit of 1: the smallest size is returned even
  // when it does not fit.
  text_layout_fit_height(&fit, program, size, text.data(), uint32_t(text.size()), 1000, 1, params_);
  EXPECT_FLOAT_EQ(fit.scale, 0.25f) << "16, 12, 9, 6.75, 5.0625, 4";
  EXPECT_EQ(fit.line_count, 1u);
  EXPECT_NEAR(fit.height, 5.0f, 1e-4f);
  text_layout_fit_height(&fit, program, size, text.data(), uint32_t(text.size()), 1000, 1000, params_);
  EXPECT_EQ(fit.scale, 1.0f);
  // At 16 the two lines are 44 high. At 12 the text is 66 wide, still over 60, so it stays at two
  // lines. At 9 it is 49.5 wide and fits on one line.
  text_layout_fit_height(&fit, program, size, text.data(), uint32_t(text.size()), 60, 30, params_);
  EXPECT_FLOAT_EQ(fit.scale, 0.5625f) << "still two lines at 12 (33 high), one at 9";
}

TEST_F(LayoutTest, FittingAndMeasuringRects) {
  const AnchoredRect narrow{0, 0, 60, 100, 0, 0};
  EXPECT_TRUE(text_fits_rect("aaaa bbbb", 9, narrow, params_));
  // Two wrapped lines need 20 + 4 + 20 = 44, more than the 40 available here.
  EXPECT_FALSE(text_fits_rect("aaaa bbbb", 9, AnchoredRect{0, 0, 60, 40, 0, 0}, params_));
  params_.placement = 0;
  // Without wrapping, the line keeps "aaaa b" and drops the rest, so height alone does not decide
  // the answer.
  EXPECT_FALSE(text_fits_rect("aaaa bbbb", 9, narrow, params_)) << "cut off";
  params_.placement = 2;  // centred
  AnchoredRect r;
  text_measure_rect(6, "ab<br>", &r, params_, AnchoredPoint{100, 200, 0});
  // "ab" is 18 wide after kerning and 16 without the last glyph's overhang, so centring puts 8 on
  // either side of the point.
  EXPECT_FLOAT_EQ(r.left, 100 - 8);
  EXPECT_FLOAT_EQ(r.right, 100 + 8);
  EXPECT_FLOAT_EQ(r.top, 184);
  EXPECT_FLOAT_EQ(r.bottom, 200) << "the empty last line takes the end item's metrics";
}

}  // namespace
