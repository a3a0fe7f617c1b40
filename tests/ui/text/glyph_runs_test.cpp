// Glyph runs from laid-out text: run splits by style, colour and alpha
// words, outline widths, shadow nodes, passes, and lines kept by the layout
// and clip rects.
#include "ui/text/glyph_runs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "render/device/dynamic_buffers.h"
#include "ui/text/markup.h"
#include "ui/text/layout.h"

#include "../../../tools/font_baker/font_writer.h"
#include "ui/two_glyph_font.h"

namespace {

// Fixture for building runs from markup text with one small font bound. It points the frame's
// draw-record region at a buffer it owns and sets the text draw class, both globals, so SetUp
// saves the old values and TearDown puts them back.
struct GlyphRunTest : ::testing::Test {
  void SetUp() override {
    ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
    text_clear_font_slots();
    font_ = font_write_glyph_data(two_glyph_font());
    // The returned slot is one more than the key's index, so kFontKeys[2] gives 3, the number
    // params_.font uses below.
    ASSERT_EQ(text_bind_font(kFontKeys[2].key, font_.data(), font_.size(), 0, nullptr), 3u);
    saved_ = g_gfx_frame_regions;
    // Sized before its address is taken. Growing region_ later could move the bytes and leave the
    // three frame-region pointers dangling.
    region_.resize(1 << 16);
    g_gfx_frame_regions.draw_records_base = region_.data();
    g_gfx_frame_regions.draw_records = {region_.data(), region_.data() + region_.size()};
    layer_ = DrawLayer{};
    saved_class_ = g_text_draw_class;
    // build() reads its records from layer_.lists[9], so this class and that index must change
    // together.
    g_text_draw_class = 9;
    params_ = TextParams{};
    params_.font = 3;
    // Wrap mode sits from bit 4 up; the low bits, left at zero here, hold the alignment that
    // AlignmentAndWrappedLines sets.
    params_.placement = 2 << 4;
    params_.tab_width = 4;
    params_.size = AnchoredSpan{16, 0, 0};
    text_init_style(&params_.style);
    // The base blend word for the tag cases: bloom adds 0x400 to it, punch adds 0x800, and
    // blend=add replaces it with 0x018.
    params_.blend = 0x098;
    params_.image_factors[0] = 1.0f;
  }
  void TearDown() override {
    // region_ dies with the fixture, so the global must stop pointing into it before the next test
    // runs.
    g_gfx_frame_regions = saved_;
    g_text_draw_class = saved_class_;
    text_clear_font_slots();
  }

  // Lays the text out in the rect and builds its runs; the records linked.
  std::vector<const DrawRecord*> build(const std::string& text, AnchoredRect rect, AnchoredRect clip) {
    // Runs the three stages in order: markup to program, program to lines, lines to draw records.
    // It does not clear layer_, so a test that calls it repeatedly resets layer_ first, or the
    // records of earlier texts would still be linked.
    uint32_t size = 0, count = 0;
    float height = 0;
    const uint8_t* program = text_compile_markup(uint32_t(text.size()), &size, text.data());
    const TextLine* lines = text_layout_lines(&count, &height, program, text.data(), uint32_t(text.size()), size,
                                              rect.right - rect.left, params_);
    // 100 is the draw order given to the text. A shadow node takes the order one below it, 99.
    text_build_draw_runs(&layer_, 100, lines, count, height, program, size, text.data(), rect, clip, params_, 0);
    std::vector<const DrawRecord*> out;
    for (const DrawRecord* r = layer_.lists[9].first; r; r = r->next) out.push_back(r);
    // The list's own count must agree with the number of records reached by following next.
    EXPECT_EQ(out.size(), layer_.lists[9].count);
    return out;
  }
  // Holds just for records that begin a GlyphBlock. A shadowed text also links a GlyphShadowNode,
  // which needs its own cast.
  static const GlyphBlock* block(const DrawRecord* record) { return reinterpret_cast<const GlyphBlock*>(record); }

  ArenaScope arena_;
  std::vector<uint8_t> font_, region_;
  FrameRegions saved_;
  uint8_t saved_class_;
  DrawLayer layer_;
  TextParams params_;
};

// Left, top, right, bottom: 400 units wide and 300 high, with its centre at (300, 250).
const AnchoredRect kBox{100, 100, 500, 400, 0, 0};

TEST_F(GlyphRunTest, OneStyleIsOneRunWithOneEntryPerLine) {
  const std::vector<const DrawRecord*> records = build("aa bb<br>ab", kBox, kBox);
  ASSERT_EQ(records.size(), 1u);
  const GlyphBlock* b = block(records[0]);
  EXPECT_EQ(b->header.flags, 5);
  EXPECT_EQ(b->header.order, 100);
  ASSERT_EQ(b->entry_count, 2);
  EXPECT_EQ(b->entries()[0].count, 5u) << "the space is a glyph of the run";
  EXPECT_EQ(b->entries()[1].count, 2u);
  // 100 units from the left at 1280x720 is (100 - 640) x 8 eighth pixels.
  EXPECT_EQ(b->entries()[0].x, (100 - 640) * 8);
  EXPECT_EQ(b->entries()[0].y, (360 - 116) * 8) << "baseline: top + ascent, y up";
  EXPECT_EQ(b->entries()[1].y, (360 - 116 - 24) * 8) << "next line: descent and gap below";
  EXPECT_EQ(b->run->main_pass, 1);
  EXPECT_EQ(b->run->shadow_pass, kRunNoPass);
  EXPECT_EQ(b->run->vertical_scale, 2048);
  // The clip uses the same centred eighth-pixel units as the entries, so the left edge at 100
  // becomes -4320.
  EXPECT_EQ(b->clip[0], (100 - 640) * 8);
}

TEST_F(GlyphRunTest, ColourAndAlphaTagsSplitRuns) {
  const std::vector<const DrawRecord*> records = build("<color=1,0,0>ab</color> <alpha=0.5>ab", kBox, kBox);
  // Red "ab", the space between the tags, and the half-alpha "ab". The space has neither tag in
  // force, so it needs a run of its own.
  ASSERT_EQ(records.size(), 3u);
  // Red is in the lowest byte and alpha in the highest, so opaque red reads 0xFF0000FF and opaque
  // blue would read 0xFFFF0000.
  EXPECT_EQ(block(records[0])->run->colour, 0xFF0000FFu);
  EXPECT_EQ(block(records[1])->run->colour, 0xFFFFFFFFu);
  EXPECT_EQ(block(records[2])->run->colour, 0x7FFFFFFFu) << "alpha 0.5 is byte 127, the rest kept";
  // The alpha tag changes the text colour's alpha alone; the outline keeps its own 0xFF.
  EXPECT_EQ(block(records[2])->run->outline_colour, 0xFF000000u);
}

TEST_F(GlyphRunTest, StyleTagsReachTheirRunWords) {
  // The enumerators index words[] in the loop, so their order must match that array's order.
  enum Word { kColour, kShadowColour, kOutlineColour, kHaloColour, kBlend, kShadowPass };
  // A colour tag keeps the alpha already there, and an alpha tag keeps the colour. So
  // shadow_color=0,1,0 gives 0xC800FF00 with the style's shadow alpha 0xC8, and shadow_alpha=1
  // gives 0xFF000000 with its black.
  const struct {
    const char* text;
    Word word;
    uint32_t value;
  } cases[] = {
      {"<color=0,0,1><alpha=0>a", kColour, 0x00FF0000u},
      {"<shadow_color=0,1,0>a", kShadowColour, 0xC800FF00u},
      {"<outline_color=0,0,1>a", kOutlineColour, 0xFFFF0000u},
      {"<halo_color=1,1,0>a", kHaloColour, 0xFF00FFFFu},
      {"<shadow_alpha=1>a", kShadowColour, 0xFF000000u},
      {"<outline_alpha=0>a", kOutlineColour, 0x00000000u},
      {"<halo_alpha=0.5>a", kHaloColour, 0x7F0000FFu},
      {"<blend=add>a", kBlend, 0x018u},
      {"<bloom>a", kBlend, 0x498u},
      {"<punch>a", kBlend, 0x898u},
      {"<bloom><punch></bloom>a", kBlend, 0x898u},
      {"<shadow>a", kShadowPass, 2u},
      {"<shadow><shadow=0>a", kShadowPass, kRunNoPass},
  };
  for (const auto& c : cases) {
    layer_ = DrawLayer{};
    const std::vector<const DrawRecord*> records = build(c.text, kBox, kBox);
    ASSERT_FALSE(records.empty()) << c.text;
    // The last record is the text itself: when shadow is on, the node comes first in the list and
    // is not a GlyphBlock.
    const TextRun& run = *block(records.back())->run;
    const uint32_t words[] = {run.colour, run.shadow_colour, run.outline_colour, run.halo_colour, run.blend,
                              run.shadow_pass};
    EXPECT_EQ(words[c.word], c.value) << c.text;
  }
}

TEST_F(GlyphRunTest, ShadowTagsReachTheRunsShadow) {
  // Each case changes one setting and expects the other at its text_init_style default: blur 0.5,
  // offset 0.1 on both axes. The multiplying form with a single number scales both offsets, 0.1 x
  // 2 = 0.2.
  const struct {
    const char* text;
    float blur, offset_x, offset_y;
  } cases[] = {
      {"<shadow_blur=0.25>a", 0.25f, 0.1f, 0.1f},
      {"<shadow_offset=0.2,0.3>a", 0.5f, 0.2f, 0.3f},
      {"<shadow_offset*2>a", 0.5f, 0.2f, 0.2f},
  };
  for (const auto& c : cases) {
    layer_ = DrawLayer{};
    const std::vector<const DrawRecord*> records = build(c.text, kBox, kBox);
    // No case turns the shadow on, so there is no shadow node, yet the values still reach the run.
    ASSERT_EQ(records.size(), 1u) << c.text;
    const TextRun& run = *block(records[0])->run;
    EXPECT_FLOAT_EQ(run.shadow_blur, c.blur) << c.text;
    EXPECT_FLOAT_EQ(run.shadow_offset_x, c.offset_x) << c.text;
    EXPECT_FLOAT_EQ(run.shadow_offset_y, c.offset_y) << c.text;
  }
}

TEST_F(GlyphRunTest, OutlineHaloAndTheirPasses) {
  // Outline width tops out at 0.4375: a value of 2 gives the same as 1. A halo of 0.5 alone gets
  // 0.25, but beside a full outline it gets 0.0625, which brings the two widths to 0.5 together.
  // The pass tells outline (3), halo (5) and both (4) apart.
  const struct {
    const char* text;
    float outline, halo;
    uint8_t pass;
  } cases[] = {
      {"<outline>a", 0.109375f, 0, 3},
      {"<outline=2>a", 0.4375f, 0, 3},
      {"<halo=0.5>a", 0, 0.25f, 5},
      {"<outline=1><halo=1>a", 0.4375f, 0.0625f, 4},
  };
  for (const auto& c : cases) {
    layer_ = DrawLayer{};
    const std::vector<const DrawRecord*> records = build(c.text, kBox, kBox);
    ASSERT_EQ(records.size(), 1u) << c.text;
    const TextRun* run = block(records[0])->run;
    EXPECT_FLOAT_EQ(run->outline_width, c.outline) << c.text;
    EXPECT_FLOAT_EQ(run->halo_width, c.halo) << c.text;
    EXPECT_EQ(run->main_pass, c.pass) << c.text;
  }
  // Set after the loop because params_ carries over from case to case. With this bit, the outline
  // that took pass 3 above takes pass 6.
  params_.blend |= 0x1000;
  layer_ = DrawLayer{};
  EXPECT_EQ(block(build("<outline>a", kBox, kBox)[0])->run->main_pass, 6) << "effect shaders";
}

TEST_F(GlyphRunTest, AShadowLinksANodeJustBeforeTheText) {
  // Turns the shadow on through the base style instead of a tag, with the blur at zero to reach
  // the lower limit checked at the end.
  params_.style.flags |= 2;
  params_.style.shadow_blur = 0.0f;
  const std::vector<const DrawRecord*> records = build("ab", kBox, kBox);
  ASSERT_EQ(records.size(), 2u);
  const auto* node = reinterpret_cast<const GlyphShadowNode*>(records[0]);
  EXPECT_EQ(node->header.order, 99);
  EXPECT_EQ(node->entry_count, 0x8001);
  EXPECT_EQ(node->blend, 0x91);
  // The node refers to the text's block instead of copying it, so the block must outlive the node.
  EXPECT_EQ(node->block, block(records[1]));
  const TextRun* run = block(records[1])->run;
  EXPECT_EQ(run->shadow_pass, 2);
  EXPECT_GT(run->shadow_blur, 0.0f) << "a distance-field shadow always has some blur";
}

TEST_F(GlyphRunTest, OnlyLinesInsideTheLayoutAndClipRectsAreKept) {
  const std::string text = "a<br>a<br>a<br>a";  // baselines at 116, 140, 164, 188
  // A line reaches 16 above its baseline and 4 below, so the four lines cover 100-120, 124-144,
  // 148-168 and 172-192. A layout bottom of 150 cuts through the third, which is dropped whole. A
  // clip of 130-170 touches the second and third, and both stay whole.
  const struct {
    AnchoredRect layout, clip;
    uint16_t entries;
  } cases[] = {
      {kBox, kBox, 4},
      {{100, 100, 500, 150, 0, 0}, kBox, 2},           // the third line would pass the layout's bottom
      {kBox, {100, 130, 500, 170, 0, 0}, 2},           // the clip keeps the lines it overlaps
      {kBox, {100, 600, 500, 700, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    layer_ = DrawLayer{};
    const std::vector<const DrawRecord*> records = build(text, c.layout, c.clip);
    // With no line kept there may be no record at all, so the list is tested before its first
    // element is read.
    const uint16_t kept = records.empty() ? 0 : block(records[0])->entry_count;
    EXPECT_EQ(kept, c.entries) << c.layout.bottom << " " << c.clip.top;
  }
}

TEST_F(GlyphRunTest, AlignmentAndWrappedLines) {
  params_.placement = 2 << 4 | 1 | 1 << 2;  // right, bottom
  // The rect is 60 wide, too narrow for both words, so the text wraps after the space.
  const std::vector<const DrawRecord*> records = build("aaa bbb", AnchoredRect{100, 100, 160, 400, 0, 0}, kBox);
  ASSERT_EQ(records.size(), 1u);
  const GlyphBlock* b = block(records[0]);
  ASSERT_EQ(b->entry_count, 2);
  EXPECT_EQ(b->entries()[0].count, 4u) << "the wrapped line keeps its trailing space";
  EXPECT_EQ(b->entries()[1].count, 3u);
  // Three letters are 28 wide to the eye, so the line starts at 132, which is (132 - 640) x 8 =
  // -4064.
  EXPECT_EQ(b->entries()[1].x, (160 - 28 - 640) * 8) << "right-aligned by the visible width";
  EXPECT_EQ(b->entries()[1].y, (360 - 396) * 8) << "bottom: the last baseline is bottom - descent";
}

TEST_F(GlyphRunTest, NoDrawClassOrNoFontLinksNothing) {
  g_text_draw_class = kRunNoPass;
  EXPECT_TRUE(build("ab", kBox, kBox).empty());
  // The class goes back to a working one so that the second check depends on the font alone; SetUp
  // bound slot 3 and no other.
  g_text_draw_class = 9;
  params_.font = 7;
  EXPECT_TRUE(build("ab", kBox, kBox).empty());
}

}  // namespace

namespace {

// A string turns as a whole about the centre of its layout rect; an upright
// one (rotation 0) carries no turn at all, so it draws as before.
TEST_F(GlyphRunTest, ARotationTurnsTheStringAboutItsRectCentre) {
  // Negative angles count as turns, while a rotation that is not a number is treated as upright.
  struct Case {
    const char* what;
    float rotation;
    bool turned;
  } cases[] = {{"upright", 0.0f, false}, {"a quarter turn", 1.5707964f, true}, {"backwards", -0.5f, true},
               {"not a number", std::nanf(""), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    layer_ = DrawLayer{};
    params_.rotation = c.rotation;
    const std::vector<const DrawRecord*> records = build("<color=1,0,0>ab</color> ab", kBox, kBox);
    // The red "ab" and the rest, whose leading space joins the second run.
    ASSERT_EQ(records.size(), 2u);
    for (const DrawRecord* r : records) {
      const GlyphTurn& t = block(r)->turn;
      // The runs are separate records, so each must carry the same turn and pivot or the string
      // would come apart when rotated.
      ASSERT_EQ(t.turned, c.turned) << "every run of the string";
      if (!c.turned) continue;
      EXPECT_FLOAT_EQ(t.cos_a, std::cos(c.rotation));
      EXPECT_FLOAT_EQ(t.sin_a, std::sin(c.rotation));
      // The rect's centre (300, 250) at 1280x720, eighth pixels, y up.
      EXPECT_EQ(t.pivot_x, (300 - 640) * 8);
      EXPECT_EQ(t.pivot_y, (360 - 250) * 8);
    }
  }
}

}  // namespace
