// The environment draw class on the gl device, compared with a golden
// image: the test geometry's four point passes, each with its own sprite
// texture and colour, and its glint crosses.
#include <cmath>
#include <cstring>
#include <vector>

#include "core/arena.h"
#include "env/env_draw.h"
#include "env/env_test_geometry.h"
#include "platform/gpu/gpu_gl.h"
#include "render/device/lifecycle.h"
#include "render/draw/records.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/layer_passes.h"
#include "render/device/render_targets.h"
#include "render/shaders/families.h"
#include "render/device/state_shadow.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"
#include "render/device/vertex_format.h"
#include "render/view/records.h"
#include "support/gpu_gl_fixture.h"
#include "support/renderer_state.h"

// Its own namespace: the folder's tests compile in batches.
namespace env_gl_draw_test {

constexpr uint32_t kSize = 128;
constexpr uint32_t kGlintTexture = 213;

class GlEnvDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    const RenderGlStart started = render_start_gl(gpu_test_params(kSize, kSize));
    if (started == RenderGlStart::kNoOpenGl) GTEST_SKIP() << "no usable OpenGL";
    ASSERT_EQ(started, RenderGlStart::kStarted);
    started_ = true;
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
    env_set_slot_geometry(kEnvSlotCloudBands, env_test_pass_geometry());
    auto* region = static_cast<uint8_t*>(arena_alloc(1 << 16, 16));
    saved_regions_ = g_gfx_frame_regions;
    g_gfx_frame_regions.draw_records_base = region;
    g_gfx_frame_regions.draw_records = {region, region + (1 << 16)};
  }
  void TearDown() override {
    env_set_slot_geometry(kEnvSlotCloudBands, nullptr);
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
  bool started_ = false;
  FrameRegions saved_regions_ = {};
  ArenaScope arena_;
};

TEST_F(GlEnvDraw, PointPassesAndGlintsOfTheTestGeometry) {
  if (!started_) return;
  ViewRecord view = {};
  mat34_identity(&view.camera);
  gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 1.0f, 100.0f));
  gfx_reset_view_stack(&view);

  // Four passes of a 16 x 16 grid at depth 4, each pass's points a shade
  // brighter and a little to the right; five glint crosses on a diagonal.
  EnvTestGeometry g;
  env_test_geometry_init(&g, kEnvSlotCloudBands);
  g.depth = 4.0f;
  g.point_size = 0.09f;
  g.glint_size = 0.15f;
  const uint32_t totals[kEnvPointPasses] = {256, 192, 128, 64};
  const uint32_t colours[kEnvPointPasses] = {0xFF3050C0u, 0xFF40C060u, 0xFFC08030u, 0xFFE0E0E0u};
  for (uint32_t p = 0; p < kEnvPointPasses; ++p) {
    g.totals[p] = totals[p];
    g.colours[p] = colours[p];
  }
  g.glints = 5;

  DrawLayer layer = {};
  ASSERT_NE(env_queue_draw_command(&layer, 127, Vec4{0, 0, 4, 3}, &g.header), nullptr);
  DrawItem item = {};
  item.set_record(layer.lists[g_env_draw_type.record.index].first);
  DrawClassRecord* cls = &g_env_draw_type.record;
  ASSERT_EQ(cls->submit(cls, &item, 1), 1u);

  ASSERT_EQ(gpu_begin_scene(gfx_dev()), GPU_OK);
  ASSERT_EQ(gpu_clear(gfx_dev(), 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xFF101820u, 1.0f, 0), GPU_OK);
  EXPECT_EQ(cls->routines[item.key.slot()](cls, item.key.slot(), &item, 1), 5);
  ASSERT_EQ(gpu_end_scene(gfx_dev()), GPU_OK);

  const GlImage image = read_back_buffer();
  // The grid's centre is lit; a corner far from every point is the clear
  // colour.
  const uint8_t* corner = image.at(2, 2);
  EXPECT_EQ(corner[0], 0x10);
  EXPECT_EQ(corner[1], 0x18);
  gl_expect_golden(image, "env_draw_passes", 3);
  EXPECT_EQ(gpu_gl_poll_driver_errors(gfx_dev()), 0u);
  EXPECT_STREQ(gpu_gl_last_error(gfx_dev()), "");
}

}  // namespace env_gl_draw_test
