// Planets on the gl device, compared with golden images: the lit body of
// kind 0 under its atmosphere shell, the clouded body of kind 1 and the
// night-lit body of kind 5, each half in sunlight.
#include <cmath>

#include "env/env_gl_fixture.h"
#include "env/sky/planet_draw.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/commands.h"
#include "render/shaders/pack.h"

// Its own namespace: the folder's tests compile in batches.
namespace env_gl_planet_draw_test {

// Textures of our own for a planet's stages: land and sea, cloud bands,
// the night side's city lights.
enum class PlanetArt { kSurface, kClouds, kLights };

uint32_t planet_art_texel(PlanetArt art, float u_coord, float value) {
  constexpr float kTau = 6.2831853f;
  switch (art) {
    case PlanetArt::kSurface: {
      const float land = std::sin(u_coord * kTau * 3.0f) * std::sin(value * kTau * 1.5f + 0.7f) +
                         0.5f * std::sin(u_coord * kTau * 7.0f + value * kTau * 2.0f);
      return land > 0.3f ? 0xff5a8a3cu : 0xff1e4c9au;
    }
    case PlanetArt::kClouds: {
      const float c = 0.5f + 0.5f * std::sin(value * kTau * 5.0f + std::sin(u_coord * kTau * 4.0f) * 1.5f);
      const uint32_t b = uint32_t(std::lround(c * c * 255.0f));
      return 0xff000000u | b * 0x010101u;
    }
    case PlanetArt::kLights: {
      const bool city = (int(u_coord * 64.0f) * 13 + int(value * 32.0f) * 7) % 11 == 0;
      return city ? 0xffffd070u : 0xff000000u;
    }
  }
  return 0;
}

class GlPlanetDraw : public EnvGlFixture {
 protected:
  void SetUp() override {
    start(0, nullptr);
    if (!started_) return;
    gfx_register_planet_pack();
    ASSERT_NE(gfx_shader_pack(kPlanetPackSlot), nullptr);
    env_forget_planet_kinds();
    ASSERT_GT(env_register_planet_kinds(), 0u);
    mat34_identity(&view_.camera);
    gfx_init_view(&view_, gfx_persp_params(1.5707964f, 1.0f, 0.5f, 100.0f));
    gfx_build_view(&view_);
    gfx_reset_view_stack(&view_);
  }
  void TearDown() override {
    if (started_) {
      gfx_unbind_all_textures();
      for (uint32_t i = 0; i < art_count_; i++) {
        tex_clear_slot_key(art_[i].id);
        gpu_release_texture(gfx_dev(), art_[i].texture);
      }
    }
    env_forget_planet_kinds();
    EnvGlFixture::TearDown();
  }
  // A 64 x 32 texture of `art` under `id`.
  void add_art(uint32_t id, PlanetArt art) {
    constexpr uint32_t kW = 64, kH = 32;
    Texture& t = art_[art_count_++];
    t.id = id;
    ASSERT_EQ(gpu_create_texture(gfx_dev(), kW, kH, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_MANAGED, &t.texture), GPU_OK);
    GpuMappedBox box = {};
    ASSERT_EQ(gpu_lock_texture(gfx_dev(), t.texture, 0, 0, nullptr, 0, &box), GPU_OK);
    for (uint32_t y = 0; y < kH; y++)
      for (uint32_t x = 0; x < kW; x++)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(box.data) + y * box.row_pitch)[x] =
            planet_art_texel(art, (float(x) + 0.5f) / kW, (float(y) + 0.5f) / kH);
    ASSERT_EQ(gpu_unlock_texture(gfx_dev(), t.texture, 0, 0), GPU_OK);
    t.object = TextureObject{{}, t.texture, kNoStage, {kDefaultSamplerWord, 0, {0, 0}}};
    t.ref = TextureRef{};
    t.ref.object = &t.object;
    t.ref.sampler.word = kDefaultSamplerWord;
    tex_set_slot_key(id, &t.ref, 0);
  }
  // Each of the description's stages gets its art: surface, clouds, lights.
  void add_planet_art(const PlanetDesc& desc) {
    const PlanetArt by_stage[kPlanetTextures] = {PlanetArt::kSurface, PlanetArt::kClouds, PlanetArt::kLights,
                                                 PlanetArt::kClouds};
    for (uint32_t s = 0; s < kPlanetTextures; s++)
      if (desc.textures[s]) add_art(desc.textures[s], by_stage[s]);
  }
  // Runs the body's layer, then the shell's, as the renderer does.
  void draw_and_compare(DrawLayer* body, DrawLayer* shell, const char* golden) {
    ASSERT_EQ(gpu_begin_scene(gfx_dev()), GPU_OK);
    ASSERT_EQ(gpu_clear(gfx_dev(), 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xFF040810u, 1.0f, 0), GPU_OK);
    for (DrawLayer* layer : {body, shell}) {
      DrawItem items[4];
      uint32_t n = 0;
      for (const DrawRecord* r = layer->lists[GFX_CLASS_FUNCTION_COMMANDS].first; r && n < 4; r = r->next) {
        items[n] = DrawItem{};
        items[n++].set_record(r);
      }
      if (n) {
        EXPECT_EQ(gfx_draw_function_commands(nullptr, 0, items, n), int(n)) << golden;
      }
    }
    ASSERT_EQ(gpu_end_scene(gfx_dev()), GPU_OK);
    gl_expect_golden(read_back_buffer(), golden, 3);
    EXPECT_EQ(gpu_gl_poll_driver_errors(gfx_dev()), 0u);
    EXPECT_STREQ(gpu_gl_last_error(gfx_dev()), "");
  }
  Texture art_[kPlanetTextures * 3];
  uint32_t art_count_ = 0;
  ViewRecord view_ = {};
};

TEST_F(GlPlanetDraw, KindsHalfInSunlight) {
  if (!started_) return;
  const struct {
    uint32_t kind;
    const char* golden;
  } cases[] = {
      {0, "env_planet_kind0"},  // lit body, atmosphere shell
      {1, "env_planet_kind1"},  // clouded body, no shell
      {5, "env_planet_kind5"},  // night lights, no shell
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    const PlanetDesc& d = kPlanetDescs[c.kind];
    add_planet_art(d);
    DrawLayer body = {}, shell = {};
    // Radius 2.5 at 5.5 ahead, its poles up and down, turned about them;
    // the sun to one side, a little in front of the planet.
    const float a = 0.4f, ca = 2.5f * std::cos(a), sa = 2.5f * std::sin(a);
    const Mat34 at{{{ca, sa, 0, 0}, {0, 0, -2.5f, 0}, {-sa, ca, 0, 5.5f}}};
    const Vec4 one{1, 1, 1, 1};
    const Vec4 light{-0.8f, 0.25f, -0.45f, 0};
    // The body opaque (one, zero), the shell added over it (one, one).
    ASSERT_EQ(planet_submit(at, light, one, one, &body, 0, &shell, 0x011, 0x001, one, d, *env_planet_kind(c.kind),
                            nullptr),
              (d.flags & kPlanetHasShell) ? 2u : 1u);
    draw_and_compare(&body, &shell, c.golden);
  }
}

}  // namespace env_gl_planet_draw_test
