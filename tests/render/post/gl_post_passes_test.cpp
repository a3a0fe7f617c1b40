// The frame's post passes on the gl device with the Resample family's own
// shaders, from one fixed test picture, compared with golden images: the
// bloom chain, the distortion composite, the colour look-up pass with a
// matrix layer, the tint pass, the glow source's halo and both kinds of
// the screen effect.
#include <cstring>

#include "core/memory/arena.h"
#include "render/post/bloom.h"
#include "render/post/colour_lut.h"
#include "render/device/lifecycle.h"
#include "render/post/distortion.h"
#include "render/post/filter_chain.h"
#include "render/frame/params.h"
#include "render/frame/path.h"
#include "render/post/glow.h"
#include "render/post/screen_effect.h"
#include "render/draw/layer_passes.h"
#include "render/view/records.h"
#include "core/math/mat34.h"
#include "core/math/mat44.h"
#include "render/device/render_targets.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/device/target_stack.h"
#include "render/textures/table.h"
#include "render/post/tint.h"
#include "render/textures/ref.h"
#include "render/textures/resource.h"
#include "support/image_builder.h"
#include "support/gpu_gl_fixture.h"
#include "support/renderer_state.h"

namespace {

class GlPostPasses : public GlDeviceTest {
 protected:
  void SetUp() override {
    GlDeviceTest::SetUp();
    if (!dev) return;
    ASSERT_TRUE(render_attach_device(dev));
    render_begin_post_scene();
    
    scene = gfx_acquire_color_target(1, kSize, kSize, GPU_FMT_A8R8G8B8);
    ASSERT_NE(scene, nullptr);
    draw_test_picture(scene);
  }
  void TearDown() override {
    if (dev) {
      gfx_release_target_slot(&scene);
      gfx_release_distortion_target();
      render_end_back_buffer_scene(dev);
      render_detach_device();
    }
    GlDeviceTest::TearDown();
  }

  static void rect(float x_value, float y_value, float width, float height, const Vec4& colour) {
    ASSERT_TRUE(gfx_bind_flat_color(colour));
    gfx_draw_pixel_rect(x_value, y_value, width, height);
  }
  // Dark ground, a bright white square, red, green and blue bars and a
  // grey step.
  static void draw_test_picture(RenderTargetHandle* target) {
    ASSERT_TRUE(gfx_push_whole_target(target));
    rect(0, 0, kSize, kSize, {0.1f, 0.12f, 0.2f, 1.0f});
    rect(8, 8, 14, 14, {1.0f, 1.0f, 1.0f, 1.0f});
    rect(36, 6, 20, 6, {0.9f, 0.1f, 0.1f, 1.0f});
    rect(36, 16, 20, 6, {0.1f, 0.8f, 0.2f, 1.0f});
    rect(36, 26, 20, 6, {0.15f, 0.2f, 0.95f, 1.0f});
    rect(6, 40, 52, 16, {0.5f, 0.5f, 0.5f, 1.0f});
    rect(32, 40, 26, 16, {0.85f, 0.75f, 0.3f, 1.0f});
    gfx_pop_targets();
  }
  GlImage image_of(RenderTargetHandle* target) { return read(target->entry->surface); }
  // A fresh colour look-up table that builds at once, with the post passes
  // on; gives the video flags to put back.
  static uint8_t start_colour_lut() {
    tex_table_init(kTexFirstDynamicId);
    std::memset(&g_gfx_colour_lut, 0, sizeof g_gfx_colour_lut);
    gfx_create_colour_lut();
    g_gfx_colour_lut.countdown = 0;
    const uint8_t saved_flags = g_gfx_video_flags;
    g_gfx_video_flags |= GFX_VIDEO_BLOOM;
    return saved_flags;
  }
  static void end_colour_lut(uint8_t saved_flags) {
    g_gfx_video_flags = saved_flags;
    gfx_release_colour_lut();
  }

  ArenaScope arena;
  RenderTargetHandle* scene = nullptr;
};

TEST_F(GlPostPasses, BloomSpreadsTheBrightPartsOverThePicture) {
  if (!dev) return;
  gfx_set_bloom_defaults();
  g_gfx_bloom.mode = GFX_BLOOM_THRESHOLD;
  gfx_bloom(scene);
  expect_golden(image_of(scene), "post_bloom");
  expect_clean();
}

// In the kept-alpha mode only what the passes marked (alpha) glows: a bright
// ground they left at alpha 0 stays as it was, instead of the whole picture
// spread over itself until it washes out to white.
TEST_F(GlPostPasses, KeptAlphaBloomGlowsOnlyWhereTheAlphaAsks) {
  if (!dev) return;
  ASSERT_TRUE(gfx_push_whole_target(scene));
  rect(0, 0, kSize, kSize, {0.6f, 0.6f, 0.6f, 0.0f});
  rect(26, 26, 12, 12, {1.0f, 1.0f, 1.0f, 1.0f});
  gfx_pop_targets();
  const GlImage before = image_of(scene);
  gfx_set_bloom_defaults();
  g_gfx_bloom.mode = GFX_BLOOM_KEEP_ALPHA;
  gfx_bloom(scene);
  const GlImage after = image_of(scene);
  const struct {
    uint32_t x, y;
    bool glows;
    const char* where;
  } cases[] = {
      {2, 2, false, "a corner of the ground"},
      {60, 30, false, "the ground across from the square"},
      {23, 32, true, "the ground beside the square"},
  };
  for (const auto& c : cases) {
    const int was = before.at(c.x, c.y)[1], now = after.at(c.x, c.y)[1];
    if (c.glows) {
      EXPECT_GT(now, was + 8) << c.where;
    } else {
      EXPECT_NEAR(now, was, 2) << c.where;
    }
  }
  expect_clean();
}

TEST_F(GlPostPasses, DistortionCompositeMovesThePictureByTheBuffer) {
  if (!dev) return;
  gfx_set_distortion_defaults();
  gfx_reset_distortion_wobble();
  ASSERT_TRUE(gfx_make_distortion_target(kSize, kSize));
  RenderTargetHandle* buffer = gfx_distortion_buffer();
  ASSERT_TRUE(gfx_push_whole_target(buffer));
  rect(0, 0, kSize, kSize, {128.0f / 255.0f, 128.0f / 255.0f, 0.0f, 0.0f});
  rect(4, 4, 28, 28, {1.0f, 0.25f, 0.0f, 0.0f});  // a disturbance over the square
  gfx_pop_targets();
  g_gfx_distortion.content = 1;
  g_gfx_distortion.fade = 1.0f;
  RenderTargetHandle* out = gfx_acquire_color_target(1, kSize, kSize, GPU_FMT_A8R8G8B8);
  ASSERT_TRUE(gfx_push_whole_target(out));
  gfx_composite_distortion(scene);
  gfx_pop_targets();
  expect_golden(image_of(out), "post_distortion");
  // The decay draws the buffer back towards neutral.
  gfx_fade_distortion();
  const GlImage decayed = image_of(buffer);
  EXPECT_LT(decayed.at(16, 16)[0], 255) << "red offsets shrink";
  EXPECT_NEAR(decayed.at(60, 60)[0], 128, 1) << "neutral stays neutral";
  gfx_release_target_slot(&out);
  expect_clean();
}

TEST_F(GlPostPasses, ColourLookUpPassTurnsTheHues) {
  if (!dev) return;
  const uint8_t saved_flags = start_colour_lut();
  // Red to green, green to blue, blue to red.
  ColourMatrixPayload turn = {};
  turn.rows[1][0] = turn.rows[2][1] = turn.rows[0][2] = 1.0f;
  turn.input_exponent = turn.output_exponent = 1.0f;
  ASSERT_LT(gfx_set_colour_layer({1.0f, 1.0f, 1.0f, {}}, 3, GFX_COLOUR_LAYER_MATRIX, &turn, sizeof turn),
            kColourLayerSlots);
  ASSERT_TRUE(gfx_build_colour_lut());
  RenderTargetHandle* out = gfx_acquire_color_target(1, kSize, kSize, GPU_FMT_A8R8G8B8);
  ASSERT_TRUE(gfx_push_whole_target(out));
  gfx_draw_colour_lut(scene);
  gfx_pop_targets();
  const GlImage image = image_of(out);
  expect_golden(image, "post_colour_lut");
  EXPECT_GT(image.at(45, 8)[1], 200) << "the red bar turned green";
  gfx_release_target_slot(&out);
  end_colour_lut(saved_flags);
  expect_clean();
}

// A look-up texture layer maps each pixel through the volume's texel of its
// colour: texel (x, y, z) holds red 200 - 12y, green 40 + 10z and blue 17x,
// so that every lane of the input shows in a different lane of the output
// (linear in each, so between texels too).
TEST_F(GlPostPasses, ColourLookUpTextureMapsEachColourToItsTexel) {
  if (!dev) return;
  const uint8_t saved_flags = start_colour_lut();
  DdsLayout layout;
  layout.volume = true;
  layout.width = layout.height = layout.depth = kColourLutEdge;
  layout.pf_flags = 0x40;  // RGB without alpha
  layout.masks[3] = 0;
  std::vector<uint8_t> file = make_dds(layout);
  for (uint32_t t = 0; t < kColourLutTexels; t++) {
    uint8_t* b = &file[128 + t * 4];
    b[0] = uint8_t(17 * (t & 15));
    b[1] = uint8_t(40 + 10 * (t >> 8));
    b[2] = uint8_t(200 - 12 * (t >> 4 & 15));
    b[3] = 0;
  }
  TextureResource* volume = tex_create_from_file_data(file.data(), uint32_t(file.size()));
  ASSERT_NE(volume, nullptr);
  TextureRef ref = {};
  tex_fill_ref(&ref, volume, 0);
  tex_set_slot_key(300, &ref, 0x5000 + 300);
  const uint16_t texture_id = 300;
  ASSERT_LT(gfx_set_colour_layer({1.0f, 1.0f, 1.0f, {}}, 2, GFX_COLOUR_LAYER_TEXTURE, &texture_id, sizeof texture_id),
            kColourLayerSlots);
  ASSERT_TRUE(gfx_push_whole_target(scene));
  rect(0, 0, 16, 16, {0.0f, 0.0f, 0.0f, 1.0f});
  rect(16, 0, 16, 16, {1.0f, 1.0f, 1.0f, 1.0f});
  rect(32, 0, 16, 16, {0.0f, 0.0f, 1.0f, 1.0f});
  rect(48, 0, 16, 16, {0.6f, 0.2f, 0.4f, 1.0f});
  gfx_pop_targets();
  ASSERT_TRUE(gfx_build_colour_lut());
  RenderTargetHandle* out = gfx_acquire_color_target(1, kSize, kSize, GPU_FMT_A8R8G8B8);
  ASSERT_TRUE(gfx_push_whole_target(out));
  gfx_draw_colour_lut(scene);
  gfx_pop_targets();
  const GlImage image = image_of(out);
  const struct {
    uint32_t x;
    float r, g, b;
    const char* what;
  } cases[] = {
      {8, 0.0f, 0.0f, 0.0f, "black"},
      {24, 1.0f, 1.0f, 1.0f, "white"},
      {40, 0.0f, 0.0f, 1.0f, "blue"},
      {56, 0.6f, 0.2f, 0.4f, "a mixed colour"},
  };
  for (const auto& c : cases) {
    const uint8_t* px = image.at(c.x, 8);
    EXPECT_NEAR(px[0], 200.0f - 180.0f * c.g, 3) << c.what;
    EXPECT_NEAR(px[1], 40.0f + 150.0f * c.b, 3) << c.what;
    EXPECT_NEAR(px[2], 255.0f * c.r, 3) << c.what;
  }
  gfx_release_target_slot(&out);
  end_colour_lut(saved_flags);
  tex_destroy(volume);
  expect_clean();
}

TEST_F(GlPostPasses, TintPassGreysTheMaskedPixelsOnly) {
  if (!dev) return;
  RenderTargetHandle* mask = gfx_acquire_color_target(1, kSize, kSize, GPU_FMT_A8R8G8B8);
  ASSERT_TRUE(gfx_push_whole_target(mask));
  rect(0, 0, kSize, kSize, {0.0f, 0.0f, 0.0f, 0.0f});
  rect(kSize / 2, 0, kSize / 2, kSize, {1.0f, 0.0f, 0.0f, 0.0f});
  gfx_pop_targets();
  const uint8_t saved_control = g_gfx_post_control;
  g_gfx_post_control = 0;
  g_gfx_tint_amount = 1.0f;
  g_gfx_post_mask = nullptr;
  g_gfx_frame.scene = scene;
  const TargetViewport vp = {0, 0, kSize, kSize};
  ASSERT_TRUE(gfx_push_targets(1, &scene, nullptr, vp, {-1, -1, 0}, {1, 1, 1}));
  scene = nullptr;  // the pass gives it back
  gfx_draw_tint_pass(mask);
  gfx_pop_targets();
  scene = g_gfx_frame.scene;
  g_gfx_frame.scene = nullptr;
  const GlImage image = image_of(scene);
  expect_golden(image, "post_tint");
  const uint8_t* red = image.at(40, 8);
  EXPECT_NEAR(red[0], red[1], 2) << "the red bar in the masked half turned grey";
  const uint8_t* ground = image.at(2, 2);
  EXPECT_NEAR(ground[2], 51, 2) << "the unmasked half keeps its colour";
  g_gfx_post_control = saved_control;
  g_gfx_tint_amount = 0.0f;
  gfx_release_target_slot(&mask);
  expect_clean();
}

TEST_F(GlPostPasses, GlowHaloSpreadsTheDiscOutwards) {
  if (!dev) return;
  ViewRecord view = {};
  mat34_identity(&view.camera);
  gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 0.5f, 100.0f));
  gfx_reset_view_stack(&view);
  // Straight ahead of the view, over the white square's corner.
  Mat44 vp;
  mat44_mul_mat34(view.projection, view.view, &vp);
  const Vec4 forward = {view.camera.r[0].z, view.camera.r[1].z, view.camera.r[2].z, 0};
  const float d = mat44_transform_point(vp, {forward.x, forward.y, forward.z, 1}).w > 0 ? 10.0f : -10.0f;
  GlowSource g = {};
  g.active = 1;
  g.description = &kLevelGlowDescription;
  g.view_index = -1;
  g.centre = {forward.x * d, forward.y * d, forward.z * d, 1};
  g.inner_radius = 1.0f;
  g.outer_radius = 3.0f;
  g.strength = 1.0f;
  Vec4 t;
  RenderTargetHandle* halo = gfx_render_glow_source(&t, g, scene);
  gfx_reset_view_stack(nullptr);
  ASSERT_NE(halo, nullptr);
  const GlImage image = image_of(halo);
  expect_golden(image, "post_glow_halo");
  const uint8_t* middle = image.at(halo->width / 2, halo->height / 2);
  const uint8_t* corner = image.at(0, 0);
  EXPECT_GT(middle[1], corner[1]) << "brightest at the centre";
  gfx_release_target_slot(&halo);
  expect_clean();
}

// Kinds 0 (tone) and 1 (ripple) of the screen effect over the captured
// picture, a fixed time into each.
TEST_F(GlPostPasses, ScreenEffectKindsDrawOverTheCapturedPicture) {
  if (!dev) return;
  struct Case {
    int8_t kind;
    float elapsed;
    const char* golden;
  } cases[] = {{0, 0.2f, "post_screen_tone"}, {1, 0.4f, "post_screen_ripple"}};
  for (const Case& k : cases) {
    ScreenEffectState& s = g_screen_effect;
    s = {};
    gfx_seed_post_params(0);
    s.control.current_kind = s.control.requested_kind = k.kind;
    s.control.elapsed = k.elapsed;
    s.control.centre[0] = 0.4f;
    s.control.centre[1] = 0.5f;
    s.control.seed = 7;
    s.captured = scene;
    RenderTargetHandle* out = gfx_acquire_color_target(1, kSize, kSize, GPU_FMT_A8R8G8B8);
    ASSERT_TRUE(gfx_push_whole_target(out));
    rect(0, 0, kSize, kSize, {1.0f, 0.0f, 1.0f, 1.0f});
    gfx_draw_screen_effect();
    gfx_pop_targets();
    expect_golden(image_of(out), k.golden);
    gfx_release_target_slot(&out);
    gfx_release_target_slot(&s.blurred);
    s.captured = nullptr;
  }
  expect_clean();
}

}  // namespace
