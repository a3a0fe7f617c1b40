// The pages' raw rect pushes: clipped pictures and their texture cuts.
#include <gtest/gtest.h>

#include <vector>

#include "core/memory/arena.h"
#include "frontend/pages/utils.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/quads.h"
#include "ui/text/fonts.h"

namespace {

// Points the global draw record region at a private 4096-byte buffer, so that a push in a test has
// somewhere to write. TearDown puts the saved globals back, because region_ is freed with the
// fixture.
struct PageDrawTest : ::testing::Test {
  void SetUp() override {
    saved_ = g_gfx_frame_regions;
    region_.resize(4096);
    g_gfx_frame_regions.draw_records_base = region_.data();
    g_gfx_frame_regions.draw_records = {region_.data(), region_.data() + region_.size()};
    // An index of 0xff stands for a class not yet registered. Registration outlives a single test,
    // so it is skipped once done.
    if (gfx_builtin_class_index(GFX_CLASS_EMBEDDED_COMMANDS) == 0xff) gfx_register_builtin_classes();
    ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
  }
  void TearDown() override { g_gfx_frame_regions = saved_; }
  FrameRegions saved_;
  std::vector<uint8_t> region_;
  DrawLayer layer_{};
};

TEST_F(PageDrawTest, ClippedPicturesCutTheirTexture) {
  // The cuts follow from the share of the picture beyond this square: 50..150 is 100 wide with 50
  // outside, so s1 is 0.5; -25..75 loses 25 of 100 at the top, so t0 is 0.25.
  const AnchoredRect clip{0, 0, 100, 100, 0, 0};
  const struct {
    const char* name;
    AnchoredRect rect;
    bool drawn;
    float s0, t0, s1, t1;
  } cases[] = {
      {"wholly inside", {10, 10, 50, 50, 0, 0}, true, 0, 0, 1, 1},
      {"right half outside", {50, 0, 150, 50, 0, 0}, true, 0, 0, 0.5f, 1},
      {"top quarter outside", {0, -25, 100, 75, 0, 0}, true, 0, 0.25f, 1, 1},
      {"wholly outside", {200, 200, 300, 300, 0, 0}, false, 0, 0, 0, 0},
      {"no width", {10, 10, 10, 50, 0, 0}, false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const UiDrawItem* item = fe_draw_clipped_picture(c.rect, &layer_, 0x914, 0x4000800, clip, 0.5f);
    ASSERT_EQ(item != nullptr, c.drawn) << c.name;
    if (!item) continue;
    const auto* cmd = static_cast<const RectUvCmd*>(item->user_data);
    EXPECT_NEAR(cmd->ua, c.s0, 1e-5f) << c.name;
    EXPECT_NEAR(cmd->va, c.t0, 1e-5f) << c.name;
    EXPECT_NEAR(cmd->ub, c.s1, 1e-5f) << c.name;
    EXPECT_NEAR(cmd->vb, c.t1, 1e-5f) << c.name;
    // 0.5 x 255.9 is 127.95, cut to 127, which is 0x7F in the top byte.
    EXPECT_EQ(cmd->colour, 0x7FFFFFFFu) << c.name << ": alpha 0.5 x 255.9 truncated";
    EXPECT_EQ(item->header.order, 128);
  }
}

TEST_F(PageDrawTest, TextMeasureGivesTheArenaBack) {
  TextParams params{};
  const ArenaMark before = arena_mark();
  // Starts below zero so that the last check fails if the call leaves it unwritten.
  float widest = -1.0f;
  fe_text_extent(11, "hello {x} !", 300.0f, params, &widest);
  EXPECT_EQ(arena_mark(), before);
  EXPECT_GE(widest, 0.0f);
}

}  // namespace
