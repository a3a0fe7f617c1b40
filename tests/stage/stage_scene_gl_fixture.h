// The built archive's stage models drawn on the gl device under a fixed sun:
// the built-scene fixture with lighting set 0 given a directional light
// from above and behind the camera, a cool ambient and no fog, as a level's
// scene leaves it, so the sun-lit parts show their shading. The global
// generator is seeded, the game camera at the origin, and the arena, the
// generator, the chart and the play given back afterwards.
#pragma once
#include "core/math/random.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "env/built_scene_gl_fixture.h"
#include "play/song/chart.h"
#include "play/song/play.h"
#include "render/view/cameras.h"
#include "render/lighting/level_lights.h"
#include "render/lighting/light_sets.h"

class StageSceneGlFixture : public BuiltSceneGlFixture {
 protected:
  void SetUp() override {
    BuiltSceneGlFixture::SetUp();
    if (!dev || HasFatalFailure()) return;
    saved_scene_ = g_gfx_scene.sets[0];
    ViewLighting& l = g_gfx_scene.sets[0];
    for (Vec4& a : l.ambient) a = Vec4{0.22f, 0.24f, 0.3f, 1.0f};
    // The light's third axis is its direction: down, away from the camera.
    Mat34 m;
    mat34_identity(&m);
    const Vec4 z{0.3f, -0.6f, 0.74f, 0.0f};
    const Vec4 x{0.93f, 0.0f, -0.38f, 0.0f};
    const Vec4 y = vec4_cross3(z, x);
    m.r[0] = Vec4{x.x, y.x, z.x, 0.0f};
    m.r[1] = Vec4{x.y, y.y, z.y, 0.0f};
    m.r[2] = Vec4{x.z, y.z, z.z, 0.0f};
    l.light_matrix = m;
    l.light_colour[0] = Vec4{1.0f, 0.95f, 0.85f, 1.0f};
    l.light_colour[1] = Vec4{0.3f, 0.35f, 0.45f, 1.0f};
    gfx_set_view_depth_params(ViewFog{GFX_FOG_NONE, Vec4{0, 0, 0, 1}, 1.0f, 1.0f}, 1u);
    g_gfx_scene.lighting_set = 0;
    // The lit-mesh parts' light slot as a level's lights leave it.
    g_gfx_light_slots.colour[0] = Vec4{0.62f, 0.58f, 0.52f, 1.0f};
    g_gfx_light_slots.flag_mask = 1;
    mark_ = g_arena_top;
    saved_rand_ = g_rand_state;
    rand_seed_taus88(Seed(), &g_rand_state);
    mat34_identity(&g_game_camera.cur.transform);
    mat34_identity(&g_game_camera.prev.transform);
  }
  void TearDown() override {
    g_chart = Chart{};
    g_play = PlayGlobals{};
    cam_reset_game_camera();
    if (dev && mark_) {
      g_gfx_scene.sets[0] = saved_scene_;
      g_arena_top = mark_;
      g_rand_state = saved_rand_;
    }
    BuiltSceneGlFixture::TearDown();
  }
  // The generator's seed of the test.
  virtual uint32_t Seed() const = 0;
  // Every record drawn from a camera `distance` in front of `at` (world),
  // looking along +z.
  GlImage draw_from(const Vec4& at, float distance) {
    Mat34 camera;
    mat34_identity(&camera);
    camera.r[0].w = at.x;
    camera.r[1].w = at.y;
    camera.r[2].w = at.z - distance;
    place_camera(camera, 1.0f, 600.0f);
    EXPECT_GT(scene_record_count(), 0u);
    return draw_scene_records(0xff101018u);
  }
  ViewLighting saved_scene_{};
  ArenaMark mark_ = nullptr;
  RandState saved_rand_{};
};
