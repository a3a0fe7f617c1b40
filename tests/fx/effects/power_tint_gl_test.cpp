// The power tint at half strength on the gl device: the colour look-up pass
// with the tint's colour layer over a fixed test picture, compared with a
// golden image, and nothing of it left once the tint is cleared.
#include <cstring>

#include "core/memory/arena.h"
#include "fx/effects/power_tint.h"
#include "render/device/lifecycle.h"
#include "render/device/render_targets.h"
#include "render/device/target_stack.h"
#include "render/frame/path.h"
#include "render/post/colour_lut.h"
#include "render/post/filter_chain.h"
#include "render/textures/table.h"
#include "support/gpu_gl_fixture.h"
#include "support/renderer_state.h"

namespace {

class GlPowerTint : public GlDeviceTest {
 protected:
  void SetUp() override {
    GlDeviceTest::SetUp();
    if (!dev) return;
    ASSERT_TRUE(render_attach_device(dev));
    render_begin_post_scene();
    scene = gfx_acquire_color_target(1, kSize, kSize, GPU_FMT_A8R8G8B8);
    ASSERT_NE(scene, nullptr);
    // Dark ground, a white square, red, green and blue bars, a grey step.
    ASSERT_TRUE(gfx_push_whole_target(scene));
    rect(0, 0, kSize, kSize, {0.1f, 0.12f, 0.2f, 1.0f});
    rect(8, 8, 14, 14, {1.0f, 1.0f, 1.0f, 1.0f});
    rect(36, 6, 20, 6, {0.9f, 0.1f, 0.1f, 1.0f});
    rect(36, 16, 20, 6, {0.1f, 0.8f, 0.2f, 1.0f});
    rect(36, 26, 20, 6, {0.15f, 0.2f, 0.95f, 1.0f});
    rect(6, 40, 52, 16, {0.5f, 0.5f, 0.5f, 1.0f});
    gfx_pop_targets();
  }
  void TearDown() override {
    if (dev) {
      fx_clear_power_tint();
      gfx_release_target_slot(&scene);
      render_end_back_buffer_scene(dev);
      render_detach_device();
    }
    GlDeviceTest::TearDown();
  }
  static void rect(float x_value, float y_value, float width, float height, const Vec4& colour) {
    ASSERT_TRUE(gfx_bind_flat_color(colour));
    gfx_draw_pixel_rect(x_value, y_value, width, height);
  }
  ArenaScope arena;
  RenderTargetHandle* scene = nullptr;
};

TEST_F(GlPowerTint, HalfATintSaturatesAndBrightensThePicture) {
  if (!dev) return;
  tex_table_init(kTexFirstDynamicId);
  std::memset(&g_gfx_colour_lut, 0, sizeof g_gfx_colour_lut);
  gfx_create_colour_lut();
  g_gfx_colour_lut.countdown = 0;
  const uint8_t saved_flags = g_gfx_video_flags;
  g_gfx_video_flags |= GFX_VIDEO_BLOOM;
  fx_set_play_tint(0.5f);
  ASSERT_TRUE(gfx_build_colour_lut());
  RenderTargetHandle* out = gfx_acquire_color_target(1, kSize, kSize, GPU_FMT_A8R8G8B8);
  ASSERT_TRUE(gfx_push_whole_target(out));
  gfx_draw_colour_lut(scene);
  gfx_pop_targets();
  const GlImage tinted = read(out->entry->surface);
  expect_golden(tinted, "fx_power_tint_half");
  const GlImage plain = read(scene->entry->surface);
  EXPECT_GT(tinted.at(45, 8)[0], plain.at(45, 8)[0]) << "the red bar is redder";
  EXPECT_LE(tinted.at(45, 8)[1], plain.at(45, 8)[1]) << "and no greener";
  gfx_release_target_slot(&out);
  g_gfx_video_flags = saved_flags;
  gfx_release_colour_lut();
  expect_clean();
}

}  // namespace
