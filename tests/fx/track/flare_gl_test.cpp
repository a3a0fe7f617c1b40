// The note track's flare on the gl device through the general pack's
// sprite and ray pairs, compared with golden images: flares at three times
// since they began and two alphas, and the rays alone. The sprites' glow
// and the rays' line are premultiplied test textures of the shapes the
// texture tool makes for them. Fixed seeds and camera.
#include <cmath>
#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "fx/track/flare.h"
#include "../particle_gl_fixture.h"
#include "render/device/vertex_format.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/commands.h"
#include "render/draw/layer_passes.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/textures/ref.h"
#include "render/textures/resource.h"
#include "render/textures/table.h"
#include "render/view/records.h"

namespace {

// A premultiplied white shape of 32 x 32 texels from its alpha at (x, y)
// in [-1, 1].
template <class Alpha>
TextureResource* flare_test_texture(Alpha alpha, std::vector<uint32_t>* pixels) {
  pixels->assign(32 * 32, 0);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const float a = std::fmin(1.0f, std::fmax(0.0f, alpha((x + 0.5f) / 16 - 1, (y + 0.5f) / 16 - 1)));
      const uint8_t b = uint8_t(a * 255.0f + 0.5f);
      // Big-endian A8R8G8B8 as the texture's source.
      const uint8_t bytes[4] = {b, b, b, b};
      std::memcpy(&(*pixels)[size_t(y) * 32 + x], bytes, 4);
    }
  const TextureRawDesc desc = {32, 32, 1, 128, GPU_FMT_A8R8G8B8};
  return tex_create_from_pixels(desc, pixels->data());
}

TextureRef flare_test_ref(TextureResource* texture) {
  TextureRef r = {};
  r.spare = 0xffff;
  r.table_index = kTexNoIndex;
  r.object = &texture->object;
  r.width = r.height = 32;
  r.depth = 1;
  return r;
}

class TrackFlareGl : public ParticleGlFixture {
 protected:
  void SetUp() override {
    ParticleGlFixture::SetUp();
    if (!dev) return;
    gfx_create_builtin_vertex_formats();
    gfx_register_proshade_pack();
    ASSERT_NE(gfx_shader_pack(kProShadePackSlot), nullptr);
    glow = flare_test_texture(
        [](float x_value, float y_value) {
          const float r = std::sqrt(x_value * x_value + y_value * y_value);
          return (std::exp(-r * r * 30.0f) + 0.5f * std::exp(-r * 3.5f)) * std::fmin(1.0f, (1.0f - r) * 6.0f);
        },
        &glow_pixels);
    line = flare_test_texture([](float, float y_value) { return std::exp(-y_value * y_value * 6.0f); }, &line_pixels);
    ASSERT_TRUE(glow && line);
    glow_ref = flare_test_ref(glow);
    line_ref = flare_test_ref(line);
    for (const FlareLayerStyle& s : kFlareLayerStyles) bind(s.style_word & 0x7ff, &glow_ref);
    bind(kFlareRayStyle.style_word & 0x7ff, &line_ref);
    layers = g_gfx_layers;
    // A long lens: the flare is seen from afar, as on the note track, and
    // its pulls towards the camera stay small against the distance.
    gfx_init_view(&view, gfx_persp_params(0.25f, 1.0f, 0.5f, 200.0f));
    gfx_reset_view_stack(&view);
    ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff101018, 1.0f, 0), GPU_OK);
    ASSERT_EQ(gpu_begin_scene(dev), GPU_OK);
    gfx_build_view(&view);
    fx_make_flare_record(&record);
  }
  void TearDown() override {
    if (dev) {
      for (uint32_t id : bound_ids) tex_clear_slot_key(id);
      bound_ids.clear();
      if (glow) tex_destroy(glow);
      if (line) tex_destroy(line);
      gfx_release_vertex_formats();
    }
    ParticleGlFixture::TearDown();
  }
  void bind(uint32_t id, TextureRef* ref) {
    tex_set_slot_key(id, ref, 0);
    bound_ids.push_back(id);
  }
  void finish(const char* golden) {
    // Rays, then the sprites of lower order first, as the layer sorts them.
    std::vector<DrawItem> meshes, sprites;
    for (const DrawRecord* r = layers[kFlareLayer].lists[GFX_CLASS_MESH_COMMANDS].first; r; r = r->next) {
      DrawItem item = {};
      item.set_record(r);
      meshes.push_back(item);
    }
    for (const DrawRecord* r = layers[kFlareLayer].lists[GFX_CLASS_FUNCTION_COMMANDS].first; r; r = r->next) {
      DrawItem item = {};
      item.set_record(r);
      sprites.push_back(item);
    }
    if (!meshes.empty()) gfx_draw_mesh_commands(nullptr, 0, meshes.data(), uint32_t(meshes.size()));
    if (!sprites.empty()) gfx_draw_function_commands(nullptr, 0, sprites.data(), uint32_t(sprites.size()));
    gfx_clear_layer_lists(layers, kDrawLayers);
    ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
    expect_golden(read_back_buffer(), golden);
    expect_clean();
  }
  DrawLayer* layers = nullptr;
  FlareRecord record;
  std::vector<uint32_t> glow_pixels, line_pixels;
  TextureResource* glow = nullptr;
  TextureResource* line = nullptr;
  TextureRef glow_ref = {}, line_ref = {};
};

// Left alpha 1, right alpha 0.3 (0.03 before the alpha scale of 10), at
// three times since the flare began: still growing, then at full size with
// the rays spraying from the first cells and from later ones.
TEST_F(TrackFlareGl, FlaresAtThreeTimesAndTwoAlphas) {
  if (!dev) return;
  struct Case {
    float t;
    const char* golden;
  } cases[] = {{0.05f, "fx_flare_t0_05"}, {0.5f, "fx_flare_t0_5"}, {2.0f, "fx_flare_t2"}};
  const float alphas[2] = {1.0f, 0.03f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    if (c.t != cases[0].t) {
      ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff101018, 1.0f, 0), GPU_OK);
      ASSERT_EQ(gpu_begin_scene(dev), GPU_OK);
    }
    for (int i = 0; i < 2; ++i)
      fx_draw_flare(record, Vec4{-1.2f + 2.4f * float(i), 0.0f, 24.0f, 1.0f}, Vec4{c.t, c.t, c.t, c.t},
                    Vec4{alphas[i], alphas[i], alphas[i], alphas[i]}, 21u);
    finish(c.golden);
  }
}

TEST_F(TrackFlareGl, RaysAlone) {
  if (!dev) return;
  fx_draw_flare_rays(Vec4{0, 0, 24, 1}, 0.95f, 1.6f, kFlareRayStyle, record.rays, record.longest_life, layers, 21u,
                     1.0f);
  ASSERT_EQ(layers[kFlareLayer].lists[GFX_CLASS_FUNCTION_COMMANDS].count, 0u);
  ASSERT_EQ(layers[kFlareLayer].lists[GFX_CLASS_MESH_COMMANDS].count, 1u);
  finish("fx_flare_rays");
}

}  // namespace
