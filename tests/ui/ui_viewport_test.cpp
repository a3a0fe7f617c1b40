// The safe area's margins and inner rectangles, the interface fit at the
// common screen sizes as the text engine sees it, the margin fill and the
// grid helper.
#include "render/view/ui_viewport.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/memory/arena.h"

#include "render/device/render_targets.h"
#include "render/device/target_stack.h"
#include "render/render_fixture.h"
#include "ui/text/engine.h"

namespace {

// The tests write sizes straight into the global back buffer record, so the fixture keeps a copy
// and puts it back afterwards. The safe area is reset on both sides, because margins left by one
// test would shift the next one's rectangles.
struct SafeAreaTest : ::testing::Test {
  void SetUp() override {
    saved_ = g_gfx_back_buffer;
    g_gfx_safe_area = SafeArea{};
    gfx_set_text_hooks(&kTextRenderHooks);
  }
  void TearDown() override {
    // The hooks go first, so that no later viewport change can reach the stopped engine through
    // them.
    gfx_set_text_hooks(nullptr);
    text_stop_engine();
    g_gfx_back_buffer = saved_;
    g_gfx_safe_area = SafeArea{};
  }
  static void back_buffer(uint16_t weight, uint16_t value) {
    g_gfx_back_buffer.width = weight;
    g_gfx_back_buffer.height = value;
  }
  static void margins(uint8_t length, uint8_t time, uint8_t row, uint8_t second) {
    const uint8_t m[4] = {length, time, row, second};
    gfx_set_viewport_margins(m);
  }
  BackBufferRecord saved_;
  ArenaScope arena_;  // the interface's start-up takes its tables from the arena
};

TEST_F(SafeAreaTest, InterfaceFitsTheInnerRectangleAtCommonSizes) {
  const struct {
    uint16_t w, h;
    float virtual_width;
  } cases[] = {{1280, 720, 1280.0f}, {1920, 1080, 1280.0f}, {1024, 768, 720.0f * 960 / 732}, {2560, 1080, 720.0f * 2496 / 1044}};
  for (const auto& c : cases) {
    back_buffer(c.w, c.h);
    margins(32, 18, 32, 18);
    const TargetViewport vp = gfx_safe_viewport(c.w, c.h);
    EXPECT_EQ(vp, (TargetViewport{32, 18, uint16_t(c.w - 64), uint16_t(c.h - 36)})) << c.w << "x" << c.h;
    EXPECT_EQ(g_ui_screen.width, c.w - 64);
    EXPECT_EQ(g_ui_screen.height, c.h - 36);
    // The margins change the inner aspect, and the correction makes up for it: at 1024x768 it is
    // (4/3) / (960/732), about 1.017.
    EXPECT_FLOAT_EQ(g_ui_screen.display_correction * g_ui_screen.width / g_ui_screen.height, float(c.w) / float(c.h))
        << "the back buffer's aspect";
    EXPECT_NEAR(g_ui_screen.virtual_width, c.virtual_width, 1e-3f) << c.w << "x" << c.h;
    margins(0, 0, 0, 0);
    EXPECT_EQ(gfx_safe_viewport(c.w, c.h), (TargetViewport{0, 0, c.w, c.h}));
    EXPECT_EQ(g_ui_screen.width, c.w);
  }
}

TEST_F(SafeAreaTest, MarginsAreHeldBelowHalfTheBackBuffer) {
  back_buffer(400, 300);
  // The limit on each side is half the size less one: 199 for a width of 400 and 149 for a height
  // of 300. Two opposite margins at the limit therefore still leave 2 pixels.
  margins(255, 200, 10, 149);
  EXPECT_EQ(g_gfx_safe_area.margins[0], 199);
  EXPECT_EQ(g_gfx_safe_area.margins[1], 149);
  EXPECT_EQ(g_gfx_safe_area.margins[2], 10);
  EXPECT_EQ(g_gfx_safe_area.margins[3], 149) << "a value at the limit stays the limit";
  const TargetViewport vp = gfx_safe_viewport(400, 300);
  EXPECT_EQ(vp.width, 400 - 199 - 10);
  EXPECT_EQ(vp.height, 2);
}

TEST_F(SafeAreaTest, SmallerTargetsScaleTheMarginsOriginUpFarEdgeDown) {
  back_buffer(1024, 768);
  margins(5, 3, 5, 3);
  // At half size the origin 2.5, 1.5 rounds up to 3, 2 and the far edge 509.5, 382.5 rounds down
  // to 509, 382, which leaves 506x380.
  EXPECT_EQ(gfx_safe_viewport(512, 384), (TargetViewport{3, 2, 506, 380}));
}

TEST_F(SafeAreaTest, TheFitIsMadeOnlyWhenSizeOrAspectChange) {
  gfx_init_ui_viewport();
  EXPECT_EQ(g_ui_screen.width, 1280);
  EXPECT_EQ(g_ui_screen.height, 720);
  EXPECT_FLOAT_EQ(g_ui_screen.display_correction, 1.0f);
  back_buffer(1920, 1080);
  gfx_refit_ui_viewport();
  EXPECT_EQ(g_ui_screen.width, 1920);
  // A width of 1 serves as a marker: a new fit would overwrite it.
  g_ui_screen.width = 1;
  gfx_refit_ui_viewport();
  EXPECT_EQ(g_ui_screen.width, 1) << "unchanged: no new fit";
  // The aspect is off by 2^-17, half the tolerance.
  gfx_fit_ui_to(1920, 1080, 16.0f / 9.0f + 1.0f / 131072.0f);
  EXPECT_EQ(g_ui_screen.width, 1) << "an aspect within 2^-16 is the same";
  // The size is the same as before, so the aspect alone has to cause this fit.
  gfx_fit_ui_to(1920, 1080, 1.5f);
  EXPECT_EQ(g_ui_screen.width, 1920);
}

TEST(GridSize, SixteenByNineCellsForARowCount) {
  uint32_t columns = 0, rows = 0;
  // 11.25 rows make 11.25 * 16 / 9 = 20 columns, and the part row is rounded up to 12.
  gfx_grid_size_for_rows(&columns, &rows, 11.25f);
  EXPECT_EQ(columns, 20u);
  EXPECT_EQ(rows, 12u);
  gfx_grid_size_for_rows(&columns, &rows, 9.0f);
  EXPECT_EQ(columns, 16u);
  EXPECT_EQ(rows, 9u);
}

struct MarginFill : RenderFixture {
  void SetUp() override {
    RenderFixture::SetUp();
    gfx_create_builtin_vertex_formats();
    gfx_register_back_buffer(&g_gfx_back_buffer, GPU_FMT_A8R8G8B8);
    pack = test_pack();
    std::vector<uint32_t> ids(4, 10);
    ASSERT_GE(register_test_pack(0, pack, ids), 0);
    gfx_cache_resample_decls();
    g_gfx_safe_area = SafeArea{};
    g_gfx_safe_area.fill = 1;
    gfx_begin_scene(&g_gfx_back_buffer);
    RenderTargetHandle* bb = &g_gfx_back_buffer.handle;
    // The margins are still 0 here, so the pushed viewport is the whole 800x600 target.
    gfx_push_targets(1, &bb, nullptr, gfx_safe_viewport(800, 600), kMainBoxMin, kMainBoxMax);
  }
  void TearDown() override {
    // The targets are popped and the scene ended before the back buffer they use is unregistered.
    gfx_pop_targets();
    gpu_end_scene(dev());
    gfx_unregister_back_buffer(&g_gfx_back_buffer);
    g_gfx_safe_area = SafeArea{};
    RenderFixture::TearDown();
  }
  std::vector<uint8_t> pack;
};

TEST_F(MarginFill, EachNonEmptyBandIsOneRectangleOverTheWholeTarget) {
  const uint8_t m[4] = {10, 6, 0, 6};
  gfx_set_viewport_margins(m);
  gpu_rec_clear_log(dev());
  gfx_fill_margins(0xff0000ffu);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_DRAW), 3u) << "left, top and bottom; no right band";
  EXPECT_EQ(gpu_rec_ps_constant(dev(), 0)[0], 1.0f) << "red in the lowest byte";
  EXPECT_EQ(gpu_rec_ps_constant(dev(), 0)[2], 0.0f);
  // Walks the log and keeps the last viewport set, which must be the whole target and not the
  // inner rectangle.
  GpuViewport vp = {};
  for (size_t i = 0; i < gpu_rec_call_count(dev()); i++) {
    const GpuCall& c = gpu_rec_calls(dev())[i];
    if (c.op == GPU_OP_SET_VIEWPORT) vp = {c.a[0], c.a[1], c.a[2], c.a[3], 0, 0};
  }
  EXPECT_EQ(vp.width, 800u);
  EXPECT_EQ(vp.height, 600u);
  const uint8_t none[4] = {0, 0, 0, 0};
  gfx_set_viewport_margins(none);
  gpu_rec_clear_log(dev());
  gfx_fill_margins(0xff0000ffu);
  EXPECT_EQ(gpu_rec_call_count(dev()), 0u) << "margins 0: no fill";
  // The margins are put back so that the cleared flag alone can account for the missing draws.
  gfx_set_viewport_margins(m);
  g_gfx_safe_area.fill = 0;
  gfx_fill_margins(0xff0000ffu);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_DRAW), 0u) << "the fill flag clear: no fill";
}

}  // namespace
