// The mesh background on the gl device, compared with golden images: the
// first description's scene from the built archive, started, updated and
// drawn by the kind's own operations at fixed song times, and its sun-lit
// structures drawn from the camera its flight placed: at three times along
// the road, inside the pit's fog zone, and half faded. The other songs'
// scenes at two times each, each in its own fog.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "../built_scene_gl_fixture.h"
#include "core/memory/arena.h"
#include "env/scene/globals.h"
#include "env/field/cut_mesh.h"
#include "env/kinds/mesh_background.h"
#include "render/frame/params.h"
#include "render/lighting/level_lights.h"
#include "render/view/cameras.h"
#include "fx/play_view.h"

namespace {

constexpr uint32_t kMiningStationHash = 0x1d145dc0u;
// The lit-mesh accents' light slot as a level's lights leave it: a warm grey
// that takes the view's fog. The structures themselves take the scene's sun.
constexpr Vec4 kStructureLight = {0.62f, 0.55f, 0.45f, 1.0f};

// The fog colour as the clear: what lies behind the structures is the fog.
uint32_t fog_clear() {
  const Vec4& c = g_gfx_scene.sets[0].fog.colour;
  auto byte = [](float value) { return uint32_t(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f); };
  return 0xff000000u | byte(c.x) << 16 | byte(c.y) << 8 | byte(c.z);
}

class GlMeshBackground : public BuiltSceneGlFixture {
 protected:
  // The kind's set-up registered its emitter classes in this test's table.
  void TearDown() override {
    env_reset_mesh_bg_setup();
    BuiltSceneGlFixture::TearDown();
  }
  // The kind made from a record naming the first description, started with
  // the song at `seconds` of 120.
  MeshBackground* start_kind(float seconds, uint32_t hash = kMiningStationHash) {
    uint8_t record[kMeshBackgroundRecordBytes] = {};
    std::memcpy(record + kMeshBackgroundHashOffset, &hash, 4);
    MeshBackground* m = env_make_mesh_background(record, sizeof record);
    if (!m) return nullptr;
    env_mesh_bg_setup();
    BuiltSceneSongClock::seconds() = seconds;
    g_env_time = seconds;
    kMeshBackgroundOps.start(m, seconds, 0.0f, song_view());
    kMeshBackgroundOps.reset(m, song_view());
    return m;
  }

  // One frame of the kind at its fade level, then its lit structures drawn
  // from the scene's camera.
  GlImage draw_frame(MeshBackground* mesh, uint16_t fade_level, float far = 4096.0f) {
    mesh->fade = {kEnvVisible, fade_level};
    kMeshBackgroundOps.update(mesh, song_view());
    kMeshBackgroundOps.extra(mesh, song_view());
    // The frame's camera update puts the flight's camera on the main view,
    // where the kind's zones and sky read it.
    g_cam_main_view.camera = mesh->scene.camera.matrix;
    g_gfx_scene.lighting_set = 0;
    kMeshBackgroundOps.draw(mesh, 0, song_view());
    g_gfx_light_slots.colour[0] = kStructureLight;
    g_gfx_light_slots.flag_mask = 1;
    place_camera(mesh->scene.camera.matrix, 1.0f, far, 1.0471976f);
    submitted = scene_record_count();
    clear = fog_clear();
    return draw_scene_records(clear);
  }

  uint32_t covered(const GlImage& image) const {
    uint32_t n = 0;
    for (uint32_t y = 0; y < image.height; y++)
      for (uint32_t x = 0; x < image.width; x++) n += image.argb(x, y) != clear;
    return n;
  }

  size_t submitted = 0;
  uint32_t clear = 0;
};

TEST_F(GlMeshBackground, TheStationAlongItsFlight) {
  if (!dev) return;
  // The description's fog (its colour times the fade), or the pit's dust
  // while the camera flies through its zone; the structures and the road
  // fill the lower part of the view outside the dust.
  struct Case {
    const char* name;
    float seconds;
    uint16_t fade;
    uint32_t fog;
    uint32_t min_covered;
  } cases[] = {
      {"env_mesh_bg_t15", 15.0f, kEnvFadeFull, 0xff181209u, 64 * 64 / 4},
      {"env_mesh_bg_t45", 45.0f, kEnvFadeFull, 0xff181209u, 64 * 64 / 4},
      {"env_mesh_bg_t100", 100.0f, kEnvFadeFull, 0xff181209u, 64 * 64 / 4},
      {"env_mesh_bg_in_fog", 70.0f, kEnvFadeFull, 0xff8c6440u, 16},
      {"env_mesh_bg_fade_half", 45.0f, kEnvFadeFull / 2, 0xff0c0904u, 64 * 64 / 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ArenaScope scope;
    MeshBackground* m = start_kind(c.seconds);
    ASSERT_NE(m, nullptr);
    const GlImage image = draw_frame(m, c.fade);
    EXPECT_GT(submitted, 0u);
    EXPECT_EQ(clear, c.fog);
    EXPECT_GT(covered(image), c.min_covered);
    expect_golden(image, c.name);
    kMeshBackgroundOps.stop(m);
  }
  expect_clean();
}

// Shown, the scene keeps the clear the song asked for: where its structures
// leave the picture open, the last frame (graded again through the colour
// table every frame) must not stay. Fading, it clears to black.
TEST_F(GlMeshBackground, AShownSceneKeepsTheFramesClear) {
  if (!dev) return;
  const FrameClear saved = gfx_set_frame_clear(FrameClear{0u, 0u});
  const struct {
    FrameClear asked;
    uint16_t fade;
    FrameClear want;
  } cases[] = {
      {{0x00203040u, 1}, kEnvFadeFull, {0x00203040u, 1}},
      {{0x00203040u, 0}, kEnvFadeFull, {0x00203040u, 0}},
      {{0x00203040u, 0}, kEnvFadeFull / 2, {0u, 1}},
  };
  for (const auto& c : cases) {
    const ArenaScope scope;
    MeshBackground* m = start_kind(30.0f, 0x6056d288u);
    ASSERT_NE(m, nullptr);
    gfx_set_frame_clear(c.asked);
    draw_frame(m, c.fade);
    EXPECT_EQ(g_gfx_frame_params.clear_colour, c.want.colour) << "fade " << c.fade;
    EXPECT_EQ(g_gfx_frame_params.clear_flag, c.want.flag) << "fade " << c.fade;
    // Stopped mid-song, the scene leaves the frame's clear as it was.
    kMeshBackgroundOps.stop(m);
    const FrameClear now = gfx_set_frame_clear(FrameClear{0u, 0u});
    EXPECT_EQ(now.colour, c.want.colour) << "stopped, fade " << c.fade;
    EXPECT_EQ(now.flag, c.want.flag) << "stopped, fade " << c.fade;
  }
  gfx_set_frame_clear(saved);
  expect_clean();
}

// Under an open sky the fog starts from the sky's colour and the zones at
// the camera blend their own colours in: the works' smog still shows.
TEST_F(GlMeshBackground, AnOpenSkysFogStillTakesTheZonesColours) {
  if (!dev) return;
  const ArenaScope scope;
  MeshBackground* m = start_kind(30.0f, 0x6fbb86f8u);
  ASSERT_NE(m, nullptr);
  ASSERT_GT(m->fog_zone_count, 0);
  const uint16_t zones = m->fog_zone_count;
  m->fog_zone_count = 0;
  draw_frame(m, kEnvFadeFull);
  const Vec4 sky = g_gfx_scene.sets[0].fog.colour;
  m->fog_zone_count = zones;
  draw_frame(m, kEnvFadeFull);
  const Vec4 fogged = g_gfx_scene.sets[0].fog.colour;
  const Mat34& cam = m->scene.camera.matrix;
  const Vec4 eye{cam.r[0].w, cam.r[1].w, cam.r[2].w, 1.0f};
  // The zones' share at the camera: blended over black and over white.
  ViewFog black{}, white{};
  white.colour = Vec4{1.0f, 1.0f, 1.0f, 1.0f};
  const Vec4 own = env_blend_fog_zones(m->fog_zones, zones, black, eye).colour;
  const float keep = env_blend_fog_zones(m->fog_zones, zones, white, eye).colour.x - own.x;
  ASSERT_LT(keep, 0.99f) << "the flight stands in a zone at 30 s";
  EXPECT_NEAR(fogged.x, own.x + keep * sky.x, 1e-4f);
  EXPECT_NEAR(fogged.y, own.y + keep * sky.y, 1e-4f);
  EXPECT_NEAR(fogged.z, own.z + keep * sky.z, 1e-4f);
  kMeshBackgroundOps.stop(m);
  expect_clean();
}

TEST_F(GlMeshBackground, EachSongsSceneAlongItsFlight) {
  if (!dev) return;
  // The scene's fog zone over the whole flight gives each its own colour;
  // the structures show in the view (the station stands far off at first).
  struct Case {
    const char* name;
    uint32_t hash;
    float seconds, far;
  } cases[] = {
      {"env_mesh_bg_circuit_t20", 0x6b09c8d7u, 20.0f, 40000.0f},
      {"env_mesh_bg_circuit_t70", 0x6b09c8d7u, 70.0f, 40000.0f},
      {"env_mesh_bg_subway_t30", 0x6056d288u, 30.0f, 8000.0f},
      {"env_mesh_bg_subway_t80", 0x6056d288u, 80.0f, 8000.0f},
      {"env_mesh_bg_works_t30", 0x6fbb86f8u, 30.0f, 8000.0f},
      {"env_mesh_bg_works_t90", 0x6fbb86f8u, 90.0f, 8000.0f},
      {"env_mesh_bg_station_t20", 0x1288e014u, 20.0f, 8000.0f},
      {"env_mesh_bg_station_t75", 0x1288e014u, 75.0f, 8000.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ArenaScope scope;
    MeshBackground* m = start_kind(c.seconds, c.hash);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->desc->name_hash, c.hash);
    // The sky pieces are the description's own set (the space scenes' deep
    // space), not the menus'.
    EXPECT_EQ(m->sky.set, env_cut_mesh_set(m->desc->piece_style));
    const GlImage image = draw_frame(m, kEnvFadeFull, c.far);
    EXPECT_GT(submitted, 0u);
    EXPECT_GT(covered(image), 64u * 64u / 32u);
    expect_golden(image, c.name);
    kMeshBackgroundOps.stop(m);
  }
  expect_clean();
}

}  // namespace

