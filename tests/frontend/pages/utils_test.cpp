// Page step timing, digit groups, bit lists and rect utilities of the pages.
#include "frontend/pages/utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "fx/particles/emitter_desc.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/quads.h"
#include "ui/text/fonts.h"
#include <vector>
#include "../../../tools/font_baker/font_writer.h"

namespace {

// The capacity includes the terminator, and the return value is the length written, not the length
// the whole number would need: 1234567 in six bytes gives "1,234" and 5. INT_MIN is listed because
// its magnitude does not fit in an int32_t, so simply negating it would overflow.
TEST(FeFormatThousands, GroupsSignAndCut) {
  const struct {
    const char* name;
    int32_t value;
    size_t capacity;
    const char* want;
  } cases[] = {
      {"seven digits get two separators", 1234567, 32, "1,234,567"},
      {"negative four digits", -1234, 32, "-1,234"},
      {"three digits get none", 999, 32, "999"},
      {"six digits", 123456, 32, "123,456"},
      {"zero", 0, 32, "0"},
      {"six bytes cut after five characters", 1234567, 6, "1,234"},
      {"room for the terminator only", 1234, 1, ""},
      {"the most negative value", INT_MIN, 32, "-2,147,483,648"},
      {"the largest value", INT_MAX, 32, "2,147,483,647"},
  };
  for (const auto& c : cases) {
    char buf[32];
    // Filled with a visible character so that a missing terminator cannot pass for an end of
    // string left by chance.
    std::memset(buf, 'x', sizeof(buf));
    const size_t n = fe_format_thousands(buf, c.capacity, c.value);
    EXPECT_EQ(std::string(buf), c.want) << c.name;
    EXPECT_EQ(n, std::strlen(c.want)) << c.name;
    EXPECT_LT(n, c.capacity) << c.name;
  }
}

// Indices come out in rising order and the count is returned: 0x105 has bits 0, 2 and 8 set. Both
// functions look at bits 0 to 8 only, so nine entries are always enough for the output.
TEST(FeBits, IndicesOfSetAndClearBits) {
  uint32_t out[9];
  EXPECT_EQ(fe_bits_to_indices(out, 0x105), 3u);
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[1], 2u);
  EXPECT_EQ(out[2], 8u);
  EXPECT_EQ(fe_clear_bits_to_indices(out, 0x1ff), 0u);
  EXPECT_EQ(fe_clear_bits_to_indices(out, 0x1fe), 1u);
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(fe_bits_to_indices(out, 0xfffffe00u), 0u) << "only nine bits count";
}

TEST(FePage, ClosingKeepsThePageShownThroughTheCloseCurve) {
  FePage page{};
  page.want_shown = 1;
  EXPECT_TRUE(fe_page_step(&page));
  // An infinite close_start marks a page that is open and not closing.
  EXPECT_TRUE(std::isinf(page.panel.close_start));
  // Withdrawing the wish only starts the closing; the step goes on returning true until the curve
  // has run out. The limit of 1000 below ends the loop if it never does.
  page.want_shown = 0;
  int shown_frames = 0;
  while (fe_page_step(&page) && shown_frames < 1000) ++shown_frames;
  EXPECT_GE(shown_frames, 20) << "at least 0.35 s (21 frames) of closing";
  // The closing lasts for the longer of 0.35 s and the style's longest particle lifetime. The
  // tolerance of 1.5 frames absorbs the rounding to whole frames.
  const float length = std::max(0.35f, fe_panel_style_duration(kFeStyleOverlay));
  EXPECT_NEAR(shown_frames, length * 60.0f, 1.5f) << "and as long as the backdrop particles live";
  EXPECT_EQ(page.shown, 0);
}

// The old open_time and edge stand for an earlier showing. The step that takes the page from
// hidden to shown must reset both, or the panel would begin five seconds into its opening.
TEST(FePage, OpeningClearsTheEdgeAndRestartsThePanel) {
  FePage page{};
  page.panel.open_time = 5.0;
  page.edge = 1;
  page.want_shown = 1;
  fe_page_step(&page);
  EXPECT_EQ(page.panel.open_time, 0.0);
  EXPECT_EQ(page.edge, 0);
}

// The duration is a maximum that starts from 0, so a null emitter or a negative lifetime can never
// lower it. With only b present the result is 0, and adding a makes it 0.8.
TEST(FePage, StyleDurationIsTheLongestCompiledLifetime) {
  static EmitterDesc a, b;
  a.max_life = 0.8f;
  b.max_life = -3.0f;
  UiPanelStyle style = kFeStyleFront;
  style.emitters[0] = nullptr;
  style.emitters[1] = &b;
  style.emitters[2] = nullptr;
  EXPECT_EQ(fe_panel_style_duration(style), 0.0f) << "missing and negative count 0";
  style.emitters[2] = &a;
  EXPECT_EQ(fe_panel_style_duration(style), 0.8f);
}

// The first argument is a count of boxes, not an index. Zero or less tests nothing, and larger
// values are limited to the four that exist.
TEST(FeCoverBoxes, CountsAreBoundedAndZeroCoversNothing) {
  ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
  // Every box covers the same area, so the outcome depends on the count alone.
  for (auto& b : g_fe_cover_boxes) b = AnchoredRect{0, 0, 100, 100, 0, 0};
  const AnchoredRect r{50, 50, 60, 60, 0, 0};
  const AnchoredRect away{500, 500, 600, 600, 0, 0};
  EXPECT_FALSE(fe_rect_covered(0, r));
  EXPECT_FALSE(fe_rect_covered(-3, r));
  EXPECT_TRUE(fe_rect_covered(1, r));
  EXPECT_TRUE(fe_rect_covered(1000, r)) << "a count above four reads the four boxes";
  // A rect outside all the boxes shows that a large count is limited rather than simply answered
  // with true.
  EXPECT_FALSE(fe_rect_covered(1000, away));
}

TEST(FeRects, UnionContainsAndCentre) {
  ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
  AnchoredRect acc{0, 0, 10, 10, 0, 0};
  // The output is also the second input, so the union must work when both are the same object.
  // Each side takes the outer value: left -5 and right 20 from the new rect, bottom 10 from the
  // old.
  fe_rect_union(AnchoredRect{-5, 5, 20, 8, 0, 0}, acc, &acc);
  EXPECT_EQ(acc.left, -5);
  EXPECT_EQ(acc.right, 20);
  EXPECT_EQ(acc.bottom, 10);
  EXPECT_TRUE(fe_rect_contains(acc, AnchoredRect{0, 1, 19, 9, 0, 0}));
  EXPECT_FALSE(fe_rect_contains(acc, AnchoredRect{0, 1, 21, 9, 0, 0}));
  AnchoredPoint c;
  fe_rect_centre(AnchoredRect{0, 0, 100, 50, 0, 0}, &c);
  EXPECT_EQ(c.x, 50);
  EXPECT_EQ(c.y, 25);
}

// Corners back in virtual units of anchor 0.
void page_corners_in_units(const float ndc[4][2], float out[4][2]) {
  for (int i = 0; i < 4; ++i) {
    AnchoredPoint p;
    // Undoes the conversion to screen coordinates, so that the expected corners can be written in
    // plain units.
    ui_point_to_anchor_space(0, &p, ndc[i][0], ndc[i][1]);
    out[i][0] = p.x;
    out[i][1] = p.y;
  }
}

// The corners run from one side of a to the other, then back along b. The thickness is the
// distance to each side, so a line of thickness 2 is 4 wide. Two equal ends have no direction and
// would mean dividing by a zero length; they are treated as running along x.
TEST(FeLine, CornersSitThicknessAwayOnEitherSide) {
  ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
  struct Case {
    const char* name;
    AnchoredPoint a, b;
    float thickness;
    float want[4][2];
  };
  // The screen's right edge, in anchor 0's units.
  const float right = ui_convert_x(0, kAnchorScreen | kAnchorRight, 0);
  const Case cases[] = {
      {"along x", {0, 0, 0}, {100, 0, 0}, 2, {{0, 2}, {0, -2}, {100, -2}, {100, 2}}},
      {"along y", {10, 0, 0}, {10, 50, 0}, 1, {{9, 0}, {11, 0}, {11, 50}, {9, 50}}},
      {"a point runs along x", {5, 5, 0}, {5, 5, 0}, 3, {{5, 8}, {5, 2}, {5, 2}, {5, 8}}},
      {"ends in two anchors", {0, 0, 0}, {0, 0, kAnchorScreen | kAnchorRight}, 1, {{0, 1}, {0, -1}, {right, -1}, {right, 1}}},
  };
  for (const Case& c : cases) {
    float ndc[4][2], units[4][2];
    fe_line_corners(c.a, c.b, c.thickness, ndc);
    page_corners_in_units(ndc, units);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(units[i][0], c.want[i][0], 1e-3f) << c.name << " corner " << i;
      EXPECT_NEAR(units[i][1], c.want[i][1], 1e-3f) << c.name << " corner " << i;
    }
  }
}

// Points the global frame regions and layers at memory owned by the fixture, so that draw calls
// can be run and their records inspected. The globals must be restored before the vectors are
// freed, or they would keep pointing into them.
struct FeDrawTest : ::testing::Test {
  void SetUp() override {
    saved_ = g_gfx_frame_regions;
    saved_layers_ = g_gfx_layers;
    region_.resize(1 << 16);
    g_gfx_frame_regions.draw_records_base = region_.data();
    g_gfx_frame_regions.draw_records = {region_.data(), region_.data() + region_.size()};
    // An index of 0xff means the built-in classes are not registered yet. The check keeps a second
    // test in the same process from registering them again.
    if (gfx_builtin_class_index(GFX_CLASS_EMBEDDED_COMMANDS) == 0xff) gfx_register_builtin_classes();
    layers_.assign(kDrawLayers, DrawLayer{});
    g_gfx_layers = layers_.data();
    ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
    frame_.style = &kFeStyleOverlay;
    // Starts with everything fully visible, so a test only has to lower the one value it is about.
    for (float& f : frame_.fade) f = 1.0f;
    frame_.alpha = 1.0f;
    params_.style.colour = 0xff336699u;
  }
  void TearDown() override {
    g_gfx_frame_regions = saved_;
    g_gfx_layers = saved_layers_;
  }
  FrameRegions saved_;
  DrawLayer* saved_layers_ = nullptr;
  std::vector<uint8_t> region_;
  std::vector<DrawLayer> layers_;
  UiPanelFrame frame_{};
  TextParams params_{};
};

TEST_F(FeDrawTest, LinesQueueARotatedSpanOnTheBoxSortLayer) {
  const AnchoredPoint a{0, 0, 0}, b{100, 0, 0};
  const auto main_items = [](const UiDrawCallResult& result) {
    uint32_t n = 0;
    // Counts only the items on the box's sort layer, because a draw call may return others as well
    // and the total count would not be a fixed number.
    for (uint32_t i = 0; i < result.count; ++i) n += result.items[i]->header.order == ui_sort_box(1);
    return n;
  };
  UiDrawCallResult r = fe_draw_line(a, b, 2, frame_, 1, params_);
  EXPECT_EQ(main_items(r), 1u);
  // Half faded still queues the line. Only a fade of exactly 0 in this entry, tested further down,
  // leaves it out.
  frame_.fade[3] = 0.5f;
  r = fe_draw_line(a, b, 2, frame_, 1, params_);
  EXPECT_EQ(main_items(r), 1u);
  // Faded out, or without thickness: nothing.
  EXPECT_EQ(fe_draw_line(a, b, 0, frame_, 1, params_).count, 0u);
  frame_.fade[3] = 0.0f;
  EXPECT_EQ(fe_draw_line(a, b, 2, frame_, 1, params_).count, 0u);
}

TEST_F(FeDrawTest, HighlightAndBulletCarryTheirStateWords) {
  const float rect[4] = {-0.5f, 0.5f, 0.5f, -0.5f};
  const struct {
    const char* name;
    UiDrawCallResult (*draw)(const TextParams&, const UiPanelFrame&, int32_t, const float*);
    uint32_t state_a;
  } cases[] = {{"highlight", fe_draw_highlight, 0xC914u}, {"bullet", fe_draw_bullet, 0x4914u}};
  for (const auto& c : cases) {
    const UiDrawCallResult r = c.draw(params_, frame_, 0, rect);
    // Stops before the last item is read: with a count of 0, the unsigned count - 1 would wrap to
    // a huge index.
    ASSERT_GE(r.count, 1u) << c.name;
    EXPECT_EQ(r.items[r.count - 1]->words.lo, c.state_a) << c.name;
    // The mask picks two bits of the high word and requires both; the other bits are free to
    // differ.
    EXPECT_EQ(r.items[r.count - 1]->words.hi & 0x04000800u, 0x04000800u) << c.name;
  }
  EXPECT_EQ(kFeHighlightShape.values[2], 0.007f);
  EXPECT_EQ(kFeBulletShape.values[3], 1.0f);
}

// Without a font there are no rows to choose from, so the requested 36 is passed through with row
// 0, whichever row flags the style sets.
TEST(FeTextSizeRow, AFontlessSlotKeepsTheSpanLength) {
  ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
  TextParams p{};
  p.font = kFontSlots - 1;
  p.size = AnchoredSpan{36, 0, 0};
  for (uint8_t rows : {uint8_t(0), uint8_t(kStyleScaledRows), uint8_t(kStyleNativeRows)}) {
    p.style.flags = rows;
    float size = 0;
    EXPECT_EQ(fe_text_size_row(p, &size), 0u);
    EXPECT_EQ(size, 36.0f);
  }
  // Slot numbers come in unchecked, so one beyond the table must take the same path as an empty
  // slot instead of reading past the end.
  p.font = 200;  // past the slots
  float size = 0;
  EXPECT_EQ(fe_text_size_row(p, &size), 0u);
  EXPECT_EQ(size, 36.0f);
}

// Two bitmap rows (16 and 8 pixels high) of 'a' and 'b'.
BakedFont page_two_row_font() {
  BakedFont f;
  f.first_char = 'a';
  // Maps 'a' to glyph 0 and 'b' to glyph 1; both rows must list their glyphs in that order.
  f.char_map = {0, 1};
  BakedRow small;
  small.ascent = 8;
  small.descent = 2;
  small.line_height = 10;
  small.atlas_width = small.atlas_height = 32;
  small.glyphs = {BakedGlyph{1, 1, 5, 7, 0, 112, 96, 1, {}}, BakedGlyph{8, 1, 3, 7, 16, 112, 64, 0, {}}};
  BakedRow big = small;
  big.ascent = 16;
  big.descent = 4;
  big.line_height = 20;
  big.glyphs = {BakedGlyph{1, 1, 10, 14, 0, 224, 176, 0, {}}, BakedGlyph{12, 1, 6, 14, 0, 224, 128, 0, {}}};
  // The larger row comes first.
  f.rows = {big, small};
  return f;
}

// Who decides between scaled and native rows: the style's row bits, else the
// font's flag; a text call can refuse scaling.
TEST(FeTextSizeRow, StyleBitsThenTheFontDecideScaledRows) {
  ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
  text_clear_font_slots();
  const std::vector<uint8_t> font = font_write_glyph_data(page_two_row_font());
  // Slot 1's font scales its rows, slot 3's does not.
  ASSERT_EQ(text_bind_font(kFontKeys[0].key, font.data(), font.size(), 0, nullptr), 1u);
  ASSERT_EQ(text_bind_font(kFontKeys[2].key, font.data(), font.size(), 0, nullptr), 3u);
  // A size that matches neither row, so that scaling gives a different result from using a row at
  // its own size; the assertion below confirms it.
  constexpr float kSize = 13.0f;
  float native = 0, scaled = 0;
  // Both reference results are taken from slot 3 with the choice passed explicitly. They also hold
  // for slot 1, since both slots are bound to the same font data.
  const uint32_t native_row = text_select_size_row(3, &native, kSize, false);
  const uint32_t scaled_row = text_select_size_row(3, &scaled, kSize, true);
  ASSERT_NE(native, scaled) << "the size must tell the two apart";
  // The order of precedence: a refusal by the call wins over everything, then the style's bits,
  // with scaled winning if both are set, and last the font's own flag.
  const struct {
    const char* name;
    uint8_t font, rows, options;
    bool scaled;
  } cases[] = {
      {"font scales", 1, 0, 0, true},
      {"font keeps its rows", 3, 0, 0, false},
      {"style asks for scaled rows", 3, kStyleScaledRows, 0, true},
      {"style asks for native rows", 1, kStyleNativeRows, 0, false},
      {"both style bits: scaled", 3, kStyleRowBits, 0, true},
      {"the call refuses scaling", 1, kStyleScaledRows, kTextNoScaledRows, false},
  };
  for (const auto& c : cases) {
    TextParams p{};
    p.font = c.font;
    p.size = AnchoredSpan{kSize, 0, 0};
    p.style.flags = c.rows;
    p.options = c.options;
    float size = 0;
    EXPECT_EQ(fe_text_size_row(p, &size), c.scaled ? scaled_row : native_row) << c.name;
    EXPECT_EQ(size, c.scaled ? scaled : native) << c.name;
  }
  // The font's bytes are local to this test, so the slots are emptied before they go.
  text_clear_font_slots();
}

}  // namespace
