// The interface's text on the OpenGL device at 1280 x 720: the menus' baked
// font in its slot, a perspective view, the frame's layers, and the
// interface layers drawn over a dark background for a golden image.
#pragma once
#include <vector>

#include "core/math/random.h"
#include "render/draw/layer_passes.h"
#include "render/view/records.h"
#include "ui/baked_fonts.h"
#include "ui/draw/calls.h"
#include "ui/nav/pointer.h"
#include "ui/text_gl_fixture.h"

constexpr uint32_t kMenuTextGlBackground = 0xff141c24u;
constexpr uint32_t kMenuTextGlFontKey = 2;  // the font key of the menus' slot 3
constexpr uint32_t kMenuTextGlFirstPage = 640;

class MenuTextGl : public TextGlFixture {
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
    fonts_.bind(dev_, "serif", kMenuTextGlFontKey);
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
    EXPECT_EQ(gpu_clear(dev_, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, kMenuTextGlBackground, 1.0f, 0), GPU_OK);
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
  BakedFonts fonts_{kMenuTextGlFirstPage};
};
