// The flows' full-screen bands on the gl device, drawn by the frame's top
// overlay pass: the failure's white flash at its peak and later, and the
// black cover of a frame the menu sky did not update.
#include <gtest/gtest.h>

#include <vector>

#include "core/math/mat34.h"
#include "play/song/failure_music.h"
#include "render/draw/layer_passes.h"
#include "render/draw/records.h"
#include "render/textures/table.h"
#include "render/view/records.h"
#include "ui/text_gl_fixture.h"

namespace overlay_gl_test {

// Opaque and neither black nor white, so the white flash, the black cover and an untouched picture
// all read back differently.
constexpr uint32_t kBackground = 0xff204060u;

// A test queues its band first, then calls draw_overlay, which counts the queued records, draws
// them and returns the pixels.
class FlowOverlayGl : public TextGlFixture {
 protected:
  void SetUp() override {
    start(320, 180, 1 << 16);
    // Returning here does not stop the test body or TearDown from running, so each of them checks
    // dev_ again.
    if (!dev_) return;
    tex_make_default_texture();
    FrameViewBlock* block = gfx_get_frame_block();
    gfx_init_frame_layers(block);
    // The layer pointer is global, so the old one is kept for TearDown to put back.
    saved_layers_ = g_gfx_layers;
    g_gfx_layers = block->layers;
    mat34_identity(&block->views[1].camera);
    gfx_init_view(&block->views[1], gfx_persp_params(0.8f, 320.0f / 180.0f, 0.5f, 200.0f));
    gfx_reset_view_stack(&block->views[1]);
  }
  void TearDown() override {
    if (!dev_) return;
    // Must come before the pointer is restored, or the saved layers would be cleared instead of
    // this fixture's.
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    gfx_reset_view_stack(nullptr);
    g_gfx_layers = saved_layers_;
    stop();
  }
  // The top overlay over a coloured background.
  GlImage draw_overlay() {
    FrameViewBlock* block = gfx_get_frame_block();
    gfx_count_layer_records(block->layers, kDrawLayers);
    EXPECT_EQ(gpu_clear(dev_, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, kBackground, 1.0f, 0), GPU_OK);
    EXPECT_EQ(gpu_begin_scene(dev_), GPU_OK);
    gfx_draw_top_overlay();
    EXPECT_EQ(gpu_end_scene(dev_), GPU_OK);
    // Emptying the lists lets one test draw twice: the second picture holds only what was queued
    // since the first.
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    return read_back();
  }
  DrawLayer* saved_layers_ = nullptr;
};

TEST_F(FlowOverlayGl, TheFailureFlashIsWhiteAtItsPeakAndGoneAFewTenthsOn) {
  if (!dev_) return;
  ASSERT_NE(play_overlay_layer(), nullptr);
  music_draw_flash(play_overlay_layer(), 1.0f / 30.0f);
  const GlImage peak = draw_overlay();
  // The mask drops alpha and compares colour only.
  EXPECT_EQ(peak.argb(160, 90) & 0x00ffffffu, 0x00ffffffu);
  music_draw_flash(play_overlay_layer(), 0.4f);
  const GlImage later = draw_overlay();
  EXPECT_EQ(later.argb(160, 90), kBackground);
}

TEST_F(FlowOverlayGl, TheBlackCoverHidesTheWholePictureAndHalfOfItHalves) {
  if (!dev_) return;
  play_set_overlay_alpha(1.0f);
  const GlImage black = draw_overlay();
  // First, middle and last rows and columns of the 320x180 target, so a band short of an edge
  // fails.
  for (uint32_t y : {0u, 90u, 179u})
    for (uint32_t x : {0u, 160u, 319u}) EXPECT_EQ(black.argb(x, y) & 0x00ffffffu, 0u) << x << "," << y;
  play_set_overlay_alpha(0.5f);
  const GlImage half = draw_overlay();
  gl_expect_golden(half, "flow_overlay_half_320x180");
}

}  // namespace overlay_gl_test
