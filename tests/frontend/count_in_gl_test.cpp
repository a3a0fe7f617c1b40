// The count-in's "3" on the OpenGL device at 1280 x 720, compared with a
// golden image: the digit a quarter into its beat (three quarters opaque,
// 112.5 units tall) in its panel, in the build's baked font of the menus.
#include <gtest/gtest.h>

#include <string>

#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "frontend/flows/in_game.h"
#include "render/draw/layer_passes.h"
#include "render/view/records.h"
#include "ui/baked_fonts.h"
#include "ui/nav/pointer.h"
#include "ui/text_gl_fixture.h"
#include "ui/draw/calls.h"

namespace count_in_gl_test {

constexpr uint32_t kBackground = 0xff141c24u;
constexpr float kFrameSeconds = 1.0f / 60.0f;
// The count-in's panel clock starts 200 s on; "3" is shown a beat into the
// count (0.6 s at 100 beats a minute), a quarter beat more is 0.15 s.
constexpr double kPanelStart = 200.0;
constexpr double kDigitAt = 200.75;
constexpr uint32_t kFeMenuFontKey = 2;  // the font key of the menus' slot 3
constexpr uint32_t kFirstPageId = 640;

class CountInGl : public TextGlFixture {
 protected:
  void SetUp() override {
    start(1280, 720, 1 << 20);
    if (!dev_) return;
    tex_make_default_texture();
    layers_.assign(kDrawLayers, DrawLayer{});
    saved_layers_ = g_gfx_layers;
    g_gfx_layers = layers_.data();
    rand_seed_taus88(0x3c0u, &g_rand_state);
    mat34_identity(&view_.camera);
    gfx_init_view(&view_, gfx_persp_params(0.78539816f, g_ui_screen.aspect, 0.5f, 200.0f));
    gfx_reset_view_stack(&view_);
    ASSERT_TRUE(ui_create_hotspot_pools());
    // The menus' text font, in its slot.
    fonts_.bind(dev_, "serif", kFeMenuFontKey);
  }
  void TearDown() override {
    if (!dev_) return;
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    gfx_unbind_all_textures();
    fonts_.release(dev_);
    text_clear_font_slots();
    gfx_reset_view_stack(nullptr);
    g_gfx_layers = saved_layers_;
    stop();
  }
  // The interface's layers as the frame draws them.
  GlImage draw_queued() {
    EXPECT_EQ(gpu_clear(dev_, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, kBackground, 1.0f, 0), GPU_OK);
    EXPECT_EQ(gpu_begin_scene(dev_), GPU_OK);
    gfx_push_translucent_state();
    EXPECT_GT(ui_draw_layer_items(18) + ui_draw_layer_items(22), 0u);
    gfx_pop_state();
    EXPECT_EQ(gpu_end_scene(dev_), GPU_OK);
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    return read_back();
  }
  void next_frame() {
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    g_gfx_frame_regions.draw_records = {g_gfx_frame_regions.draw_records_base,
                                        g_gfx_frame_regions.draw_records_base + (1 << 20)};
  }

  std::vector<DrawLayer> layers_;
  DrawLayer* saved_layers_ = nullptr;
  ViewRecord view_ = {};
  BakedFonts fonts_{kFirstPageId};
};

TEST_F(CountInGl, TheDigitThreeAQuarterIntoItsBeat) {
  if (!dev_) return;
  // The panel opens over the count's frames as the game draws them.
  const float a = 1.25f;
  ASSERT_EQ(fe_count_in_digit(a), '3');
  const float f = a - 1.0f;
  for (double clock = kPanelStart; clock < kDigitAt; clock += kFrameSeconds) {
    fe_draw_count_in_digit('3', 1.0f - f, f * 250.0f + 50.0f, clock);
    next_frame();
  }
  fe_draw_count_in_digit('3', 1.0f - f, f * 250.0f + 50.0f, kDigitAt);
  const GlImage image = draw_queued();
  uint32_t drawn = 0;
  for (uint32_t y = 0; y < image.height; y += 2)
    for (uint32_t x = 0; x < image.width; x += 2) drawn += image.argb(x, y) != kBackground;
  EXPECT_GT(drawn, 0u);
  gl_expect_golden(image, "count_in_three_1280x720");
}

}  // namespace count_in_gl_test
