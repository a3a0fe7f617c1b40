// The environment draw class on the gl device for golden-image tests: the
// renderer started at 128 x 128, the ProShade pack, a sprite texture for
// each point pass and the glint's, the class registered with one slot's
// pass geometry, and a frame region for the draw records. Each test folder
// batch keeps its own namespace; this one is shared.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/memory/arena.h"
#include "env/scene/draw.h"
#include "platform/gpu/gpu_gl.h"
#include "render/device/lifecycle.h"
#include "render/device/vertex_format.h"
#include "render/draw/layer_passes.h"
#include "render/shaders/families.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"
#include "render/view/records.h"
#include "support/gpu_gl_fixture.h"
#include "support/renderer_state.h"

// Writes a disc of `size` texels into a locked texture: white premultiplied
// by an alpha falling outwards over `softness`, or white throughout when
// softness is negative.
inline void env_gl_soft_disc(const GpuMappedBox& box, uint32_t size, float softness) {
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x) {
      const float dx = (float(x) + 0.5f) / float(size) * 2.0f - 1.0f;
      const float dy = (float(y) + 0.5f) / float(size) * 2.0f - 1.0f;
      float a = 1.0f;
      if (softness >= 0.0f) {
        const float r = std::sqrt(dx * dx + dy * dy);
        a = std::fmin(1.0f, std::fmax(0.0f, (1.0f - r) / std::fmax(softness, 0.05f)));
      }
      const uint32_t alpha = uint32_t(std::lround(a * 255.0f));
      // Premultiplied: the additive passes show the disc too.
      reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(box.data) + y * box.row_pitch)[x] =
          alpha << 24 | alpha * 0x010101u;
    }
}

class EnvGlFixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kSize = 128;
  static constexpr uint32_t kGlintTexture = 213;

  // Starts the renderer and the class with `geometry` in `slot`; the test is
  // skipped without OpenGL.
  void start(uint32_t slot, const EnvPassGeometry* geometry) {
    const RenderGlStart started = render_start_gl(gpu_test_params(kSize, kSize));
    if (started == RenderGlStart::kNoOpenGl) GTEST_SKIP() << "no usable OpenGL";
    ASSERT_EQ(started, RenderGlStart::kStarted);
    started_ = true;
    slot_ = slot;
    render_prepare_drawing();
    gfx_create_builtin_vertex_formats();
    gfx_register_proshade_pack();
    ASSERT_NE(gfx_shader_pack(kProShadePackSlot), nullptr);
    tex_table_init(kTexFirstDynamicId);
    // Each pass's sprite: a soft disc; the glint texture: white.
    for (uint32_t p = 0; p < kEnvPointPasses; ++p) add_texture(kEnvPassTextures[p], 16, float(p + 1) / 4.0f);
    add_texture(kGlintTexture, 4, -1.0f);
    gfx_clear_draw_classes();
    env_forget_draw_type();
    ASSERT_TRUE(env_register_draw_type_once());
    env_set_slot_geometry(slot, geometry);
    auto* region = static_cast<uint8_t*>(arena_alloc(1 << 16, 16));
    saved_regions_ = g_gfx_frame_regions;
    g_gfx_frame_regions.draw_records_base = region;
    g_gfx_frame_regions.draw_records = {region, region + (1 << 16)};
  }
  void TearDown() override {
    env_set_slot_geometry(slot_, nullptr);
    env_forget_draw_type();
    if (!started_) return;
    g_gfx_frame_regions = saved_regions_;
    gfx_clear_draw_classes();
    gfx_reset_view_stack(nullptr);
    gfx_unbind_all_textures();
    for (Texture& t : textures_) {
      tex_clear_slot_key(t.id);
      gpu_release_texture(gfx_dev(), t.texture);
    }
    gfx_release_vertex_formats();
    gfx_device_shutdown();
  }

  // A texture of `size` texels under `id`: a disc whose edge softens with
  // `softness` (white premultiplied by an alpha falling outwards), or white throughout when
  // softness is negative.
  void add_texture(uint32_t id, uint32_t size, float softness) {
    Texture& t = textures_[texture_count_++];
    t.id = id;
    ASSERT_EQ(gpu_create_texture(gfx_dev(), size, size, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_MANAGED, &t.texture),
              GPU_OK);
    GpuMappedBox box = {};
    ASSERT_EQ(gpu_lock_texture(gfx_dev(), t.texture, 0, 0, nullptr, 0, &box), GPU_OK);
    env_gl_soft_disc(box, size, softness);
    ASSERT_EQ(gpu_unlock_texture(gfx_dev(), t.texture, 0, 0), GPU_OK);
    t.object = TextureObject{{}, t.texture, kNoStage, {kDefaultSamplerWord, 0, {0, 0}}};
    t.ref = TextureRef{};
    t.ref.object = &t.object;
    t.ref.sampler.word = kDefaultSamplerWord;
    tex_set_slot_key(id, &t.ref, 0);
  }

  GlImage read_back_buffer() {
    GlImage image;
    image.width = image.height = kSize;
    image.rgba.resize(kSize * kSize * 4);
    GpuSurface bb = {};
    EXPECT_EQ(gpu_back_buffer(gfx_dev(), &bb), GPU_OK);
    EXPECT_TRUE(gpu_gl_read_surface(gfx_dev(), bb, image.rgba.data(), image.rgba.size()))
        << gpu_gl_last_error(gfx_dev());
    return image;
  }

  struct Texture {
    uint32_t id = 0;
    GpuTexture texture = {};
    TextureObject object = {};
    TextureRef ref = {};
  };
  Texture textures_[kEnvPointPasses + 1];
  uint32_t texture_count_ = 0;
  uint32_t slot_ = 0;
  bool started_ = false;
  FrameRegions saved_regions_ = {};
  ArenaScope arena_;
};
