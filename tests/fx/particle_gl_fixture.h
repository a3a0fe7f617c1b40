// The GPU particles on the gl device, for the golden tests: the renderer on
// the test device with the frame's layers, the particle system started with
// a fixed noise seed, a 90-degree view from the origin, and a soft disc
// sprite that presets are bound to.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "fx/particles/system.h"
#include "fx/preset_names.h"
#include "fx/particles/presets.h"
#include "render/draw/records.h"
#include "render/draw/layer_passes.h"
#include "render/lighting/level_lights.h"
#include "render/textures/ref.h"
#include "render/textures/resource.h"
#include "render/textures/table.h"
#include "render/view/records.h"
#include "support/gpu_gl_fixture.h"
#include "support/renderer_state.h"

// A catalogue preset by name; null when there is none.
inline const EmitterDesc* fx_test_preset(const char* name) {
  for (const FxPresetName& p : kFxPresetNames)
    if (std::strcmp(p.name, name) == 0) return p.record;
  return nullptr;
}

// The emitter's z axis along world x: the particles fly across the view.
inline Mat34 fx_test_sideways(float x_value, float y_value, float z_value) {
  Mat34 m;
  m.r[0] = Vec4{0, 0, 1, x_value};
  m.r[1] = Vec4{0, 1, 0, y_value};
  m.r[2] = Vec4{-1, 0, 0, z_value};
  return m;
}

class ParticleGlFixture : public GlDeviceTest {
 protected:
  void SetUp() override {
    GlDeviceTest::SetUp();
    if (!dev) return;
    ASSERT_TRUE(render_attach_device(dev));
    gfx_init_frame_regions();
    gfx_init_frame_layers(gfx_get_frame_block());
    g_gfx_layers = gfx_get_frame_block()->layers;
    gfx_clear_draw_classes();
    // Particles are lit by the scene's lighting set: the defaults, not what
    // an earlier test's scene left there.
    gfx_reset_scene_lighting();
    gfx_clear_lighting_set();
    // The noise table comes from the global generator.
    rand_seed_taus88(0x5eed, &g_rand_state);
    fx_link_catalogue_presets();
    ASSERT_TRUE(fx_init_particle_system());
    mat34_identity(&view.camera);
    gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 0.5f, 200.0f));
    gfx_reset_view_stack(&view);
    make_sprite();
  }
  void TearDown() override {
    if (dev) {
      arena_scratch_restore(scratch);
      for (uint32_t id : bound_ids) tex_clear_slot_key(id);
      if (sprite) tex_destroy(sprite);
      fx_release_particle_system();
      gfx_clear_draw_classes();
      gfx_reset_view_stack(nullptr);
      render_detach_device();
    }
    GlDeviceTest::TearDown();
  }

  // A soft disc, 16 x 16, warmer to the right so a mirror would show.
  void make_sprite() {
    pixels.resize(16 * 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const float dx = (x + 0.5f - 8) / 8, dy = (y + 0.5f - 8) / 8;
        const float a = std::fmax(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy));
        const uint32_t b = uint32_t(a * 255.0f + 0.5f);
        // Big-endian A8R8G8B8 as the texture's source.
        const uint8_t bytes[4] = {uint8_t(b), 0xff, 0xff, uint8_t(0xc0 + (x * 4))};
        std::memcpy(&pixels[size_t(y) * 16 + x], bytes, 4);
      }
    const TextureRawDesc desc = {16, 16, 1, 64, GPU_FMT_A8R8G8B8};
    sprite = tex_create_from_pixels(desc, pixels.data());
    ASSERT_TRUE(sprite);
    ref = {};
    ref.spare = 0xffff;
    ref.table_index = kTexNoIndex;
    ref.object = &sprite->object;
    ref.width = ref.height = 16;
    ref.depth = 1;
  }
  // The disc under a preset's texture id.
  void bind_sprite(const EmitterDesc* desc) {
    const uint32_t id = desc->draw_texture & 0x7ff;
    tex_set_slot_key(id, &ref, 0);
    bound_ids.push_back(id);
  }

  ArenaScope arena;
  uint8_t* scratch = arena_scratch_mark();
  ViewRecord view = {};
  std::vector<uint32_t> pixels;
  TextureResource* sprite = nullptr;
  TextureRef ref = {};
  std::vector<uint32_t> bound_ids;
};
