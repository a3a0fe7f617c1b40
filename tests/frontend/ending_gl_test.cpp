// The ending's joke-credits roll on the OpenGL device at 1280 x 720, seven
// seconds up the screen, compared with a golden image, in the build's baked
// font of the menus.
#include <gtest/gtest.h>

#include <string>

#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "frontend/flows/ending_sequence.h"
#include "render/draw/layer_passes.h"
#include "render/view/records.h"
#include "ui/baked_fonts.h"
#include "ui/nav/pointer.h"
#include "ui/text_gl_fixture.h"
#include "ui/draw/calls.h"

namespace ending_gl_test {

constexpr uint32_t kBackground = 0xff141c24u;
constexpr float kFrameSeconds = 1.0f / 60.0f;
constexpr uint32_t kFeMenuFontKey = 2;  // the font key of the menus' slot 3
constexpr uint32_t kFirstPageId = 640;

class EndingGl : public TextGlFixture {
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
    g_fe_ending = EndingState{};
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
    uint32_t items = 0;
    for (uint32_t layer = 0; layer < kDrawLayers; ++layer) items += ui_draw_layer_items(layer);
    EXPECT_GT(items, 0u);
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

// The ending in a state at `since` seconds after the state began.
void pose_ending(int32_t state, float since) {
  g_fe_ending = EndingState{};
  g_fe_ending.active = 1;
  g_fe_ending.state = state;
  g_fe_ending.t = -40.0f;
  for (float& entry : g_fe_ending.entry) entry = -1e30f;
  g_fe_ending.entry[state] = g_fe_ending.t + since;
}

TEST_F(EndingGl, TheRollHalfwayUp) {
  if (!dev_) return;
  struct Case {
    int32_t state;
    float since;
    const char* golden;
  } cases[] = {{kEndingRoll, 7.0f, "ending_roll_1280x720"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    pose_ending(c.state, c.since);
    fe_ending_draw(0);
    const GlImage image = draw_queued();
    uint32_t drawn = 0;
    for (uint32_t y = 0; y < image.height; y += 2)
      for (uint32_t x = 0; x < image.width; x += 2) drawn += image.argb(x, y) != kBackground;
    EXPECT_GT(drawn, 1000u);
    gl_expect_golden(image, c.golden);
    next_frame();
  }
}

}  // namespace ending_gl_test
