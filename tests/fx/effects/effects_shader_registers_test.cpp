// The general pack's effect pairs read exactly what the effects' draw
// routines set: sprites and streaks (pair 7), ribbons, arcs and beams
// (pair 21) and the lane spheres (pair 8) are drawn on the recording device
// with the built-in pack, and the bound shaders' sources, with their
// defines applied, are searched for the registers and samplers they read.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "core/memory/arena.h"
#include "fx/shapes/arc_ribbon.h"
#include "fx/shapes/beams.h"
#include "fx/lanes/effects.h"
#include "fx/lanes/variants.h"
#include "fx/shapes/orbiters.h"
#include "fx/particles/seeded_draws.h"
#include "fx/shapes/sphere_mesh.h"
#include "fx/track/flare.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/vertex_format.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/command_push.h"
#include "render/draw/commands.h"
#include "render/draw/layer_passes.h"
#include "render/render_fixture.h"
#include "render/shaders/families.h"
#include "render/textures/table.h"
#include "render/view/records.h"
#include "support/glsl_reads.h"

namespace {

// The words of a pair of the general pack, drawing the default texture.
uint32_t esr_style(uint32_t pair, uint32_t format) {
  // Packs the word from the low end: texture id in 11 bits, format in 7, pair in 8, then the pack
  // slot. Pair 7 with format 16 contributes 0x1C8000. The fields are joined without masking, so a
  // value too wide for its field would corrupt the next one.
  return kTexDefaultId | format << 11 | pair << 18 | kProShadePackSlot << 26;
}

// Runs each draw routine on the recording device with layers and record memory of its own. A test
// pushes commands into a layer, then calls check() on that layer and class, which draws them and
// compares shader reads with the constants set.
struct EffectsShaderRegisters : RenderFixture {
  void SetUp() override {
    RenderFixture::SetUp();
    gfx_create_builtin_vertex_formats();
    gfx_register_proshade_pack();
    ASSERT_NE(gfx_shader_pack(kProShadePackSlot), nullptr);
    tex_table_init(kTexFirstDynamicId);
    // The style words name this texture, so it must exist before a draw for the sampler check to
    // find something bound.
    tex_make_default_texture();
    saved_regions = g_gfx_frame_regions;
    auto* region = static_cast<uint8_t*>(arena_alloc(1 << 16, 16));
    g_gfx_frame_regions.draw_records_base = region;
    g_gfx_frame_regions.draw_records = {region, region + (1 << 16)};
    layers = static_cast<DrawLayer*>(arena_alloc(sizeof(DrawLayer) * kDrawLayers, 16));
    std::memset(layers, 0, sizeof(DrawLayer) * kDrawLayers);
    saved_layers = g_gfx_layers;
    // gfx_submit_arc takes no layer array, so its records reach the fixture's layers only through
    // this global.
    g_gfx_layers = layers;
    mat34_identity(&view.camera);
    gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 0.5f, 100.0f));
    gfx_build_view(&view);
    gfx_reset_view_stack(&view);
    gpu_begin_scene(dev());
  }
  void TearDown() override {
    gpu_end_scene(dev());
    // Both globals point into memory made for this test, so they are restored before the base
    // fixture is torn down.
    g_gfx_layers = saved_layers;
    g_gfx_frame_regions = saved_regions;
    RenderFixture::TearDown();
  }
  // Draws the layer's list of class `cls` and compares what the bound pair
  // reads with what the routine set.
  void check(const char* what, uint32_t layer, int cls) {
    // Collects at most eight records from the list; further ones are neither drawn nor checked.
    DrawItem items[8];
    uint32_t n = 0;
    for (const DrawRecord* r = layers[layer].lists[cls].first; r && n < 8; r = r->next) {
      items[n] = DrawItem{};
      items[n++].set_record(r);
    }
    // Stops here on an empty list, since there would be no draw whose registers could be compared.
    ASSERT_GT(n, 0u) << what;
    // Drops the calls logged during set-up and earlier checks, so the sets below hold only what
    // this draw sets.
    gpu_rec_clear_log(dev());
    if (cls == GFX_CLASS_MESH_COMMANDS) EXPECT_GT(gfx_draw_mesh_commands(nullptr, 0, items, n), 0) << what;
    else EXPECT_GT(gfx_draw_function_commands(nullptr, 0, items, n), 0) << what;
    std::set<uint32_t> vs, ps;
    const GpuCall* calls = gpu_rec_calls(dev());
    for (size_t i = 0; i < gpu_rec_call_count(dev()); i++) {
      // a[0] is the first register and a[1] the count, so a call with 4 and 3 adds registers 4, 5
      // and 6. Sets absorb registers that are written more than once.
      const GpuCall& c = calls[i];
      if (c.op == GPU_OP_SET_VS_CONSTANTS || c.op == GPU_OP_SET_PS_CONSTANTS)
        for (uint32_t r = c.a[0]; r < c.a[0] + c.a[1]; r++) (c.op == GPU_OP_SET_VS_CONSTANTS ? vs : ps).insert(r);
    }
    // Taken after the draw, when the pair it chose is still bound.
    const char* vs_source = gpu_rec_shader_source(dev(), 0, gpu_rec_vertex_shader(dev()).id);
    const char* ps_source = gpu_rec_shader_source(dev(), 1, gpu_rec_pixel_shader(dev()).id);
    ASSERT_TRUE(vs_source && ps_source) << what;
    const GlslReads reads = glsl_reads(vs_source, ps_source);
    EXPECT_FALSE(reads.bones) << what;
    // Equality works both ways: a register read but not set would hold a stale value, and one set
    // but not read means that routine and shader disagree on the layout.
    EXPECT_EQ(reads.vs, vs) << what << ": vertex registers";
    EXPECT_EQ(reads.ps, ps) << what << ": pixel registers";
    for (uint32_t s : reads.samplers) EXPECT_TRUE(gpu_rec_texture(dev(), s)) << what << " reads sampler " << s;
  }
  FrameRegions saved_regions;
  DrawLayer* layers = nullptr;
  DrawLayer* saved_layers = nullptr;
  ViewRecord view = {};
};

TEST_F(EffectsShaderRegisters, SpritesAndStreaks) {
  const uint32_t style = esr_style(7, 16);
  // Sprite and streak go to different layers because check() leaves the lists as they are; in a
  // shared layer the second check would draw both.
  ASSERT_NE(fx_push_sprite_record(0xff80ff80u, Vec4{0, 0, 5, 0}, 0.5f, &layers[13], GPU_PT_TRIANGLELIST, style, 0.0f,
                                  1.0f, 0.0f),
            nullptr);
  check("sprite", 13, GFX_CLASS_FUNCTION_COMMANDS);
  ASSERT_NE(fx_push_beam_quad(0xff8080ffu, Vec4{-1, 0, 5, 0}, Vec4{1, 0, 5, 0}, 0.2f, &layers[16], GPU_PT_TRIANGLELIST,
                              style),
            nullptr);
  check("streak", 16, GFX_CLASS_FUNCTION_COMMANDS);
}

TEST_F(EffectsShaderRegisters, RibbonsArcsAndBeams) {
  const uint32_t style = esr_style(21, 15);
  const BeamOscillator osc[1] = {{{1, 2}, {0.1f, 0.2f}, {1, 1}}};
  const BeamStyle beam{osc, 1, style, GPU_PT_TRIANGLESTRIP, {0.1f, 0.1f}, {1, 1}, {0, 0}, {1, 1}, 0.25f, {255, 255}, 16};
  Mat34 m;
  mat34_identity(&m);
  m.r[2].w = 5.0f;
  // Time 0.5 of 10 with a fade length of 0.25 is past the rise and far from the end, so the beam
  // is at full strength.
  fx_draw_beam(beam, m, 0.5f, 10.0f, 0.25f, 3, 90, &layers[4]);
  check("beam", 4, GFX_CLASS_MESH_COMMANDS);

  ArcStyle arc{};
  // Equal minimum and maximum take the random spread out of the colours, as the lines below do for
  // lifetime, radius and width.
  for (int i = 0; i < 4; ++i) arc.colour_min[i] = arc.colour_max[i] = arc.tint_start[i] = arc.tint_end[i] = 1.0f;
  arc.lifetime[0] = arc.lifetime[1] = 4.0f;
  arc.radius[0] = arc.radius[1] = 1.0f;
  arc.width_scale[0] = arc.width_scale[1] = 1.0f;
  arc.width_birth = arc.width_death = 0.1f;
  arc.deceleration = 1.0f, arc.spawn_rate = 2.0f, arc.streak = 0.5f, arc.points = 6;
  ArcParams params{};
  // The draw parameters point at both the style and its compiled form, so compiling has to come
  // before the submit.
  fx_compile_arc_style(arc, &params);
  const ArcDrawParams draw{GPU_PT_TRIANGLESTRIP, style, 7, 127, &arc, &params, 5};
  ASSERT_NE(gfx_submit_arc(&draw, Vec4{2, 2, 2, 2}, m, Vec4{1, 1, 1, 1}, fx_build_arc_ribbon), nullptr);
  check("arc", 7, GFX_CLASS_MESH_COMMANDS);
}

TEST_F(EffectsShaderRegisters, LaneSpheres) {
  SphereMesh mesh;
  ASSERT_TRUE(fx_build_sphere_mesh(&mesh, kLaneSphereTemplate));
  Mat34 m;
  mat34_identity(&m);
  m.r[2].w = 5.0f;
  ASSERT_NE(fx_draw_sphere_at(&mesh, layers, m), nullptr);
  check("lane sphere", kLaneSphereTemplate.layer, GFX_CLASS_MESH_COMMANDS);
  // Released only after check(), because the queued command is drawn there and still needs the
  // mesh.
  fx_release_sphere_mesh(&mesh);
}

TEST_F(EffectsShaderRegisters, OrbitRibbons) {
  Mat34 m;
  mat34_identity(&m);
  // The step 1 / 7 is 1 / (8 - 1), so eight points run from 0 to 1 with both ends included.
  ASSERT_NE(fx_draw_orbit_ribbon(Vec4{0, 0, 5, 0}, 1.0f, 0.5f, &layers[15], m, 0.1f, 2.0f, 8, 1.0f / 7.0f, 0xff80c0ffu,
                                 0x24115u, esr_style(6, 16)),
            nullptr);
  check("orbit ribbon", 15, GFX_CLASS_MESH_COMMANDS);
}

TEST_F(EffectsShaderRegisters, FlareSpritesAndRays) {
  // The flare's own words with the default texture in place of its sprites'.
  const uint32_t texture_bits = 0x7ffu;
  FlareLayerStyle sprite = kFlareLayerStyles[1];
  // Clears the low 11 bits and puts in the default texture's id, leaving format, pair and pack as
  // the flare defines them.
  sprite.style_word = (sprite.style_word & ~texture_bits) | kTexDefaultId;
  RandState state;
  // A fixed seed makes the layer's random draws the same on every run.
  rand_seed_taus88(3, &state);
  FlareRecord record;
  fx_make_flare_record(&record);
  // The size returned here is an input to the rays below, so the layer has to be drawn first.
  const float size = fx_draw_flare_layer(&state, Vec4{0, 0, 5, 1}, 0.5f, 1.0f, sprite, record.layers[1],
                                         &layers[kFlareLayer], 1.0f);
  check("flare sprite", kFlareLayer, GFX_CLASS_FUNCTION_COMMANDS);
  FlareRayStyle rays = kFlareRayStyle;
  rays.style_word = (rays.style_word & ~texture_bits) | kTexDefaultId;
  // Decodes the altered word to confirm that the texture swap left the pair and the vertex format
  // intact.
  ASSERT_EQ(gfx_words_pair(DrawStateWords{rays.state_word, rays.style_word}), 3u);
  ASSERT_EQ(gfx_words_format(DrawStateWords{rays.state_word, rays.style_word}), 15u);
  fx_draw_flare_rays(Vec4{0, 0, 5, 1}, 0.5f, size, rays, record.rays, record.longest_life, layers, 3, 1.0f);
  // Rays share the layer with the sprites but sit in the mesh list, so the sprites queued earlier
  // do not mix into this check.
  check("flare rays", kFlareLayer, GFX_CLASS_MESH_COMMANDS);
}

}  // namespace
