// Panel text: which fade hides it, where it sorts, and the arena kept.
#include "ui/panels/panel_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/memory/arena.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/quads.h"
#include "ui/draw/calls.h"
#include "ui/text/cells.h"
#include "ui/text/glyph_runs.h"

#include "../../../tools/font_baker/font_writer.h"
#include "ui/two_glyph_font.h"

namespace {

// Panel text is queued into memory the fixture owns: SetUp points the global draw record region
// and layer table at its vectors, and TearDown puts the saved globals back before the vectors are
// destroyed. The tests share frame_, taken from a panel 100 s old and so fully grown and unfaded,
// and change a copy of it when they need a fade, a bounce or another style. They then look at the
// returned sort order, the arena mark, the parameter block or the glyph records found in the
// layers.
struct PanelTextTest : ::testing::Test {
  void SetUp() override {
    saved_ = g_gfx_frame_regions;
    saved_layers_ = g_gfx_layers;
    // Sized before any pointer is taken from it; a later resize could move the bytes and leave the
    // global region dangling.
    region_.resize(1 << 16);
    g_gfx_frame_regions.draw_records_base = region_.data();
    // The pair is the next free byte and the end of the region. Setting both to the end, as a
    // later test does, makes the region full.
    g_gfx_frame_regions.draw_records = {region_.data(), region_.data() + region_.size()};
    layers_.assign(32, DrawLayer{});
    g_gfx_layers = layers_.data();
    ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
    UiPanel p;
    // The age of 100 s puts the panel far past its opening, so rect_ is at full size.
    ui_init_panel(&p, 1, 100.0);
    AnchoredRect out;
    ui_fill_panel_frame(&frame_, rect_, &out, p, kFeStyleFront, false, 0);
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
  AnchoredRect rect_{-200, -100, 200, 100, kAnchorScreen | kAnchorHCentre | kAnchorVCentre,
                     kAnchorScreen | kAnchorHCentre | kAnchorVCentre};
};

TEST_F(PanelTextTest, SortLayersAndFade) {
  const struct {
    const char* name;
    // The sort is 130 + 5n for layer n, so layer 2 gives 140, and -1 is treated like 0. Since
    // queued text sorts at 130 or above, a return of 0 can stand for nothing queued.
    int32_t ui_layer;
    float third_fade;
    uint8_t sort;
  } cases[] = {
      {"UI layer 2 sorts above its panel and box shadows", 2, 1.0f, 140},
      {"UI layer 0", 0, 1.0f, 130},
      {"the scene's UI layer", -1, 1.0f, 130},
      {"a panel in the last half of its close queues nothing", 0, 0.0f, 0},
  };
  TextParams params{};
  for (const auto& c : cases) {
    UiPanelFrame f = frame_;
    // Only the third lane changes, which shows that it alone can hide the text while the other
    // lanes are still at 1.
    f.fade[2] = c.third_fade;
    EXPECT_EQ(ui_queue_panel_text(f, c.ui_layer, params, "", rect_, rect_, nullptr, 0, 0.0f, nullptr, 0), c.sort)
        << c.name;
  }
}

TEST_F(PanelTextTest, TextCallsGiveTheArenaBack) {
  TextParams params{};
  const ArenaMark before = arena_mark();
  // The first argument is the text's length without the terminator: 9 for this string, 5 for the
  // next two. A changed string needs its count changed as well.
  ui_draw_text_in_rect(9, "hello {x}", rect_, frame_, 0, params, rect_);
  EXPECT_EQ(arena_mark(), before);
  ui_draw_text_args(5, "hello", frame_, 0, params, AnchoredPoint{0, 0, 0}, 300.0f, rect_);
  EXPECT_EQ(arena_mark(), before);
  // Starts below zero so that the final check proves the call wrote a width.
  float widest = -1.0f;
  ui_draw_text_measured(5, "hello", &widest, frame_, 0, params, AnchoredPoint{0, 0, 0}, rect_);
  EXPECT_EQ(arena_mark(), before);
  EXPECT_GE(widest, 0.0f);
}

TEST_F(PanelTextTest, RunParametersCarryTheBounceAndThePanel) {
  UiPanelFrame f = frame_;
  f.bounce_offset = 0.5f;
  f.open_time = 12.5;
  const UiTextRunParams* p = ui_build_text_run_params(f, 0.75f);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->alpha, 0.75f);
  EXPECT_EQ(p->one, 1.0f);
  EXPECT_EQ(p->open_time, 12.5);
  // Compares pointers, not values: rows has to address the copy inside this same block. A bytewise
  // copy of the block would still point into the old one.
  EXPECT_EQ(p->rows, p->rows_copy) << "points at its own copy";
  EXPECT_EQ(p->frame_record, kFeStyleFront.text.frame);
  const float* rows = kFeStyleFront.text.colour_rows;
  const float* offsets = kFeStyleFront.bounce->shader_offsets;
  // Eight floats after the scroll pair are shifted, with the four offsets used twice through i &
  // 3. For i = 5, rows_copy[7] is rows[7] plus half of offsets[1].
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(p->rows_copy[2 + i], rows[2 + i] + 0.5f * offsets[i & 3]) << i;
  EXPECT_EQ(p->rows_copy[0], rows[0]) << "the scroll pair stays";
  EXPECT_EQ(p->rows_copy[10], rows[10]) << "later rows stay";
  // The panel's position goes into the block too, so the text can be drawn without going back to
  // the frame.
  EXPECT_EQ(p->ndc[0], f.ndc[0]);

  // A full frame arena refuses the block, and the text with it.
  g_gfx_frame_regions.draw_records = {region_.data() + region_.size(), region_.data() + region_.size()};
  EXPECT_EQ(ui_build_text_run_params(f, 1.0f), nullptr);
  TextParams params{};
  // The fade would let this text through, so the 0 comes from the refused block. Callers see the
  // same result for a full region as for a faded panel.
  EXPECT_EQ(ui_queue_panel_text(f, 0, params, "", rect_, rect_, nullptr, 0, 0.0f, nullptr, 0), 0);
}

// The glyph runs carry the panel's run parameter block: the draw takes the
// fade from its alpha, so the text keeps its colours and only the shadow's
// colour is faded when queued.
TEST_F(PanelTextTest, RunsCarryThePanelsBlockAndOnlyTheShadowFades) {
  const ArenaScope arena;
  text_clear_font_slots();
  const std::vector<uint8_t> font = font_write_glyph_data(two_glyph_font());
  // Binding the third key returns slot 3, which is the number params.font uses below.
  ASSERT_EQ(text_bind_font(kFontKeys[2].key, font.data(), font.size(), 0, nullptr), 3u);
  const uint8_t saved_class = g_text_draw_class;
  // The draw class picks the list within a layer that the runs are linked into, so it has to match
  // the lists[9] searched below.
  g_text_draw_class = 9;
  TextParams params{};
  params.font = 3;
  params.size = AnchoredSpan{16, 0, 0};
  text_init_style(&params.style);
  params.style.colour = 0xC04080FFu;
  params.style.shadow_colour = 0x80202020u;
  params.blend = 0x098;
  // A copy, so the glow can be switched on without touching the shared style. The frame keeps only
  // a pointer to it, so it has to live until the draw call is done.
  UiPanelStyle style = *frame_.style;
  style.glow = 1;
  UiPanelFrame f = frame_;
  f.style = &style;
  f.fade[2] = 0.5f;
  f.open_time = 7.25;
  ui_draw_text_in_rect(2, "ab", rect_, f, 0, params, rect_);
  const GlyphBlock* found = nullptr;
  const GlyphBlock* glow = nullptr;
  // Searches the whole layer table, so the test doesn't depend on which layer receives the text or
  // its glow. Shadow blocks are passed over by their mark, and the sort order tells the glow from
  // the main text.
  for (const DrawLayer& layer : layers_)
    for (const DrawRecord* r = layer.lists[9].first; r; r = r->next) {
      const auto* b = reinterpret_cast<const GlyphBlock*>(r);
      if (b->entry_count & kGlyphShadowMark) continue;
      (b->header.order == ui_sort_glow(0) ? glow : found) = b;
    }
  ASSERT_NE(found, nullptr);
  ASSERT_NE(glow, nullptr) << "the overlay's glow";
  ASSERT_NE(glow->run->parameters, nullptr);
  // The glow's parameters begin with the alpha, while the main run's point at a full
  // UiTextRunParams. Reading the glow's pointer as that larger block would run past what it holds.
  EXPECT_EQ(*glow->run->parameters, 0.5f) << "the glow record: the alpha alone";
  EXPECT_NE(glow->run->parameters, found->run->parameters);
  const TextRun& run = *found->run;
  ASSERT_NE(run.parameters, nullptr);
  const auto* block = reinterpret_cast<const UiTextRunParams*>(run.parameters);
  EXPECT_EQ(block->alpha, 0.5f);
  EXPECT_EQ(block->open_time, 7.25);
  EXPECT_EQ(block->ndc[0], f.ndc[0]);
  EXPECT_EQ(run.colour, params.style.colour) << "the text's colour is not faded twice";
  // The shadow's word is faded on the CPU with the same 0.5 that the main block carries as its
  // alpha.
  EXPECT_EQ(run.shadow_colour, ui_fade_colour_word(params.style.shadow_colour, 0.5f));
  // The draw class and font slots are globals outside the fixture's care, so the test puts them
  // back itself.
  g_text_draw_class = saved_class;
  text_clear_font_slots();
}

TEST_F(PanelTextTest, GridsQueueOnlyVisibleCells) {
  // Two rows of 40 and two columns of 100, given as start and size, make up the 200 x 80 total.
  // The cell arrays need an entry for each of the 2 x 2 cells.
  UiGridCell rows[2] = {{0, 40}, {40, 40}};
  UiGridCell columns[2] = {{0, 100}, {100, 100}};
  UiGrid grid{2, 2, rows, columns, 40, 100, 200, 80};
  // Empty laid-out cells have nothing to queue whatever the offset.
  LaidOutCell cells[4] = {};
  TextParams params{};
  const AnchoredRect window{0, 0, 200, 80, kAnchorScreen, kAnchorScreen};
  EXPECT_EQ(ui_draw_text_clipped(grid, frame_, 0, cells, params, window, 0, 0), 0u);
  UiPanelFrame faded = frame_;
  faded.fade[2] = 0.0f;
  EXPECT_EQ(ui_draw_text_clipped(grid, faded, 0, cells, params, window, 0, 0), 0u);
  MeasuredCell measured[4] = {};
  UiFittedTextRequest q{&faded, AnchoredSpan{20, 0, 0}, false, params, window, 0, 0};
  EXPECT_EQ(ui_draw_text_fitted(q, grid, measured), 0u) << "faded";
  // Same request with an unfaded frame: the second 0 can then only come from the cells having no
  // glyphs, not from the fade.
  q.frame = &frame_;
  EXPECT_EQ(ui_draw_text_fitted(q, grid, measured), 0u) << "no glyphs";
}

}  // namespace
