// The gameplay effects' drawing on the gl device through the general
// shader pack's effect pairs, compared with golden images: hit sets at
// three times after their hit, a spiral arc through gfx_submit_arc, beams
// with sprites, orbiters and the five lane spheres. The textures the
// effects name are one soft disc. Fixed seeds.
#include <cmath>
#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "fx/shapes/arc_ribbon.h"
#include "fx/shapes/beams.h"
#include "fx/lanes/effects.h"
#include "fx/lanes/variants.h"
#include "fx/shapes/orbiters.h"
#include "fx/particles/seeded_draws.h"
#include "fx/shapes/sphere_mesh.h"
#include "../particle_gl_fixture.h"
#include "render/device/lifecycle.h"
#include "render/device/vertex_format.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/command_push.h"
#include "render/draw/commands.h"
#include "render/draw/layer_passes.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/view/records.h"
#include "support/gpu_gl_fixture.h"
#include "fx/play_view.h"

namespace {

// Pairs of the general pack the effects draw with: sprites and streaks 7,
// ribbons 21; the texture every test command names.
constexpr uint32_t kSpritePair = 7, kRibbonPair = 21;
constexpr uint32_t kEffectsTexture = 216;
// The effects' own render states: additive lists (sprites, streaks) and
// strips (ribbons).
constexpr uint32_t kEffectsListState = 0x24114, kEffectsStripState = 0x24115;

uint32_t effects_style_word(uint32_t pair, uint32_t format) {
  return kEffectsTexture | format << 11 | pair << 18 | kProShadePackSlot << 26;
}

class EffectsGlGolden : public ParticleGlFixture {
 protected:
  void SetUp() override {
    ParticleGlFixture::SetUp();
    if (!dev) return;
    gfx_create_builtin_vertex_formats();
    gfx_register_proshade_pack();
    ASSERT_NE(gfx_shader_pack(kProShadePackSlot), nullptr);
    // The orbiters' own sprite and ribbon textures, and the test's.
    for (uint32_t id : {kEffectsTexture, uint32_t(g_note_orbiters.sprite_texture),
                        uint32_t(g_note_orbiters.ribbon_texture)}) {
      tex_set_slot_key(id, &ref, 0);
      bound_ids.push_back(id);
    }
    layers = g_gfx_layers;
    ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff101018, 1.0f, 0), GPU_OK);
    ASSERT_EQ(gpu_begin_scene(dev), GPU_OK);
    gfx_build_view(&view);
  }
  void TearDown() override {
    if (dev) gfx_release_vertex_formats();
    ParticleGlFixture::TearDown();
  }
  // Every layer's function and mesh commands, in layer order.
  void draw_layers() {
    for (uint32_t l = 0; l < kDrawLayers; ++l) {
      for (int cls : {GFX_CLASS_MESH_COMMANDS, GFX_CLASS_FUNCTION_COMMANDS}) {
        std::vector<DrawItem> items;
        for (const DrawRecord* r = layers[l].lists[cls].first; r; r = r->next) {
          DrawItem item = {};
          item.set_record(r);
          items.push_back(item);
        }
        if (items.empty()) continue;
        if (cls == GFX_CLASS_MESH_COMMANDS) gfx_draw_mesh_commands(nullptr, 0, items.data(), uint32_t(items.size()));
        else gfx_draw_function_commands(nullptr, 0, items.data(), uint32_t(items.size()));
      }
    }
    gfx_clear_layer_lists(layers, kDrawLayers);
  }
  void finish(const char* golden) {
    draw_layers();
    ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
    expect_golden(read_back_buffer(), golden);
    expect_clean();
  }
  DrawLayer* layers = nullptr;
};

// A set of the bases' shape, scaled to the small view, without emitters
// (their particles need the particle system).
LaneEffectSet effects_golden_set() {
  LaneEffectSet s{};
  s.delay = 0.0625f, s.follow_time = 0.1f, s.follow_extra_time = 0.0f;
  const uint32_t sprite_style = effects_style_word(kSpritePair, 16);
  for (LaneBurst* b : {&s.burst_a, &s.burst_b}) {
    BurstSprite& p = b->sprite;
    p.state_word = kEffectsListState;
    p.style_word = sprite_style;
    p.hue_start = 3.1415927f, p.hue_end = 2.0943952f;
    p.saturation_start = 1.0f, p.alpha_start = 1.0f;
    for (TimedSlotEmitter& e : b->emitters) e.desc.max_life = -1.0f;
  }
  s.burst_a.sprite.length = 0.125f;
  s.burst_a.sprite.size_start = 0.05f, s.burst_a.sprite.size_end = 0.6f;
  s.burst_a.sprite.power_size = 1.0f;
  s.burst_b.sprite.length = 0.2f;
  s.burst_b.sprite.size_start = 0.0f, s.burst_b.sprite.size_end = 0.8f;
  s.burst_b.sprite.rotation = 0.7853982f;
  for (EmitterDesc& d : s.follow) d.max_life = -1.0f;
  s.streak = LaneStreak{kEffectsListState, sprite_style, 3.0f, 0.15f, 0.0f, 0xff4080ffu, 1.0f, 0};
  fx_compile_lane_effect_set(&s);
  return s;
}

TEST_F(EffectsGlGolden, HitSetsAtThreeTimes) {
  if (!dev) return;
  const LaneEffectSet set = effects_golden_set();
  // Three hit points across the view, the lane running up the screen; the
  // note itself 1.5 further along. Just after the streak starts, with it at
  // full width, and after it (the sprites alone).
  const float times[3] = {0.08f, 0.1125f, 0.15f};
  for (int i = 0; i < 3; ++i) {
    Mat34 m = {};
    m.r[0] = Vec4{1, 0, 0, -2.0f + 2.0f * float(i)};
    m.r[1] = Vec4{0, 0, 1, -1.5f};
    m.r[2] = Vec4{0, -1, 0, 5.0f};
    const float t = times[i];
    fx_draw_paired_emitters(11u + uint32_t(i), layers, Vec4{0, 0, 0, 1.5f}, Vec4{t, t, t, t}, &set, m, 1.0f, 0, PlayView{});
  }
  finish("fx_hit_sets_three_times");
}

TEST_F(EffectsGlGolden, SpiralArcThroughTheArcSubmit) {
  if (!dev) return;
  ArcStyle style{};
  for (int i = 0; i < 4; ++i) style.tint_start[i] = style.tint_end[i] = 1.0f;
  const float lo[4] = {1.0f, 0.3f, 0.1f, 1.0f}, hi[4] = {1.0f, 0.9f, 0.3f, 1.0f};
  for (int i = 0; i < 4; ++i) style.colour_min[i] = lo[i], style.colour_max[i] = hi[i];
  style.lifetime[0] = 2.0f, style.lifetime[1] = 3.0f;
  style.radius[0] = 1.0f, style.radius[1] = 2.5f;
  style.turn_rate[0] = 1.0f, style.turn_rate[1] = 3.0f;
  style.width_scale[0] = style.width_scale[1] = 1.0f;
  style.width_birth = 0.12f, style.width_death = 0.02f;
  style.deceleration = 0.5f;
  style.spawn_rate = 4.0f;
  style.streak = 0.6f;
  style.points = 8;
  ArcParams params{};
  fx_compile_arc_style(style, &params);
  const ArcDrawParams draw{kEffectsStripState, effects_style_word(kRibbonPair, 15), 7, 127, &style, &params, 1234};
  Mat34 frame;
  mat34_identity(&frame);
  frame.r[2].w = 3.5f;
  const float t = 2.5f;
  ASSERT_NE(gfx_submit_arc(&draw, Vec4{t, t, t, t}, frame, Vec4{1, 1, 1, 1}, fx_build_arc_ribbon), nullptr);
  finish("fx_spiral_arc");
}

TEST_F(EffectsGlGolden, BeamsAndSprites) {
  if (!dev) return;
  const BeamOscillator osc[3] = {{{1, 1.5f}, {0.2f, 0.3f}, {0.5f, 1}},
                                 {{3, 4}, {0.08f, 0.12f}, {1, 2}},
                                 {{7, 9}, {0.03f, 0.05f}, {2, 3}}};
  BeamStyle beam{osc, 3, effects_style_word(kRibbonPair, 15), kEffectsStripState, {0.06f, 0.1f}, {1, 1},
                 {0, 0}, {0.8f, 1}, 0.25f, {200, 255}, 48};
  for (int j = 0; j < 3; ++j) {
    Mat34 m;
    mat34_identity(&m);
    m.r[0].x = 2.5f;  // the beam runs from x - 2.5 to x + 2.5
    m.r[1].w = -1.2f + 1.2f * float(j);
    m.r[2].w = 5.0f;
    fx_draw_beam(beam, m, 0.5f + 0.3f * float(j), 10.0f, 0.25f, 77u + uint32_t(j), 120 * j, &layers[4]);
  }
  // Sprites over the beams: three hues, the middle one turned.
  for (int i = 0; i < 3; ++i) {
    const float r = 0.5f * float(i);
    fx_push_sprite_record(fx_colour_from_hue(-2.0f + 2.0f * float(i), 1.0f, 1.0f),
                          Vec4{-2.0f + 2.0f * float(i), 1.9f, 5.0f, 0}, 0.35f, &layers[13], kEffectsListState,
                          effects_style_word(kSpritePair, 16), std::sin(r), std::cos(r), 0.0f);
  }
  finish("fx_beams_and_sprites");
}

TEST_F(EffectsGlGolden, OrbitersOfThreeLanes) {
  if (!dev) return;
  OrbiterStyle style = g_note_orbiters;
  fx_compile_range_record(&style);
  for (int lane = 0; lane < 3; ++lane)
    fx_draw_object_sprites(Vec4{-3.0f + 3.0f * float(lane), 0.0f, 7.0f, 0}, layers, lane, 500u + uint32_t(lane),
                           &style, 1.0f, 1.25f, PlayView{});
  finish("fx_orbiters");
}

TEST_F(EffectsGlGolden, FiveLaneSpheres) {
  if (!dev) return;
  SphereMesh spheres[kLaneCopies] = {};
  const float rims[kLaneCopies][4] = {
      {0.6f, 1, 0.6f, 0.5f}, {1, 0.6f, 0.6f, 0.5f}, {1, 1, 1, 0.5f}, {0.6f, 0.6f, 1, 0.5f}, {1, 1, 1, 0.5f}};
  for (int i = 0; i < kLaneCopies; ++i) {
    SphereStyle st = kLaneSphereTemplate;
    for (int c = 0; c < 4; ++c) st.rim_colour[c] = rims[i][c];
    ASSERT_TRUE(fx_build_sphere_mesh(&spheres[i], st)) << i;
    Mat34 m;
    mat34_identity(&m);
    for (Vec4& r : m.r) r.x *= 0.7f, r.y *= 0.7f, r.z *= 0.7f;
    m.r[0].w = -3.2f + 1.6f * float(i);
    m.r[2].w = 6.0f;
    ASSERT_NE(fx_draw_sphere_at(&spheres[i], layers, m), nullptr) << i;
  }
  finish("fx_lane_spheres");
  for (SphereMesh& m : spheres) fx_release_sphere_mesh(&m);
}

}  // namespace
