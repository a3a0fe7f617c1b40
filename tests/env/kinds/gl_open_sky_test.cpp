// The scatter sphere's kinds on the gl device, compared with golden images.
// The open sky: the built archive's type-96 row bound, the kind started with a
// fixed seed and drawn by its own operations at three times of a 120 s
// cycle and half faded; its sun-lit models drawn from a camera above the
// sphere's top, and its hills on the horizon at three times. The turning world: its type-163 row, its models lit by the
// band lights, from its own camera as its sun rises over a 120 s span. The
// model stream: its ships and rocks in the deep-space light at two times.
// The generator, the clock and the main camera are given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "../built_scene_gl_fixture.h"
#include "core/math/random.h"
#include "core/math/scalar.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "data/database/asset_database.h"
#include "env/kinds/model_stream_kind.h"
#include "env/kinds/open_sky.h"
#include "env/kinds/turning_world.h"
#include "env/scene/globals.h"
#include "fx/play_view.h"
#include "generated/content_ids.h"
#include "env/scene/draw.h"
#include "platform/gpu/gpu_gl.h"
#include "render/device/state_shadow.h"
#include "render/draw/commands.h"
#include "render/draw/model_submit.h"
#include "render/mesh/building.h"
#include "render/mesh/layer.h"
#include "env/sky/scatter_sphere_draw.h"
#include "materials/classes.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/textures/table.h"
#include "render/view/cameras.h"

namespace {

// Thirty units over the sphere's top, looking down 20 degrees (a
// right-handed frame with its second axis up).
const Mat34 kOverTheTop = {{{-1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.9397f, -0.3420f, 30.0f}, {0.0f, -0.3420f, -0.9397f, 0.0f}}};

class GlOpenSky : public BuiltSceneGlFixture {
 protected:
  void SetUp() override {
    saved_rand = g_rand_state;
    saved_time = g_env_time;
    saved_camera = g_cam_main_view.camera;
    BuiltSceneGlFixture::SetUp();
  }
  void TearDown() override {
    BuiltSceneGlFixture::TearDown();
    g_rand_state = saved_rand;
    g_env_time = saved_time;
    g_cam_main_view.camera = saved_camera;
  }
  // The kind from the built row, started at `seconds` of a 120 s day.
  // Without its scatter models when `models` is false.
  OpenSky* start_kind(float seconds, bool models = true) {
    const AssetRowHandle row = adb_find_typed(&g_global_db, AssetKey{0x4B564C4Fu, 0x96u}, kRecordOpenSky);
    if (!row) return nullptr;
    auto* sky = static_cast<OpenSky*>(kOpenSkyOps.create(row));
    if (!sky) return nullptr;
    if (!models)
      for (const uint8_t*& m : sky->models) m = nullptr;
    rand_seed_taus88(0x5EED96u, &g_rand_state);
    g_env_time = seconds;
    g_cam_main_view.camera = kOverTheTop;
    kOpenSkyOps.start(sky, seconds, 120.0f, song_view());
    kOpenSkyOps.reset(sky, song_view());
    return sky;
  }
  // Draws the function commands of layer 0 that `keep` takes, each through
  // its own pair (and render state when `apply_state`), then empties the
  // frame's layers and records. How many draws went out.
  template <class Keep>
  uint32_t draw_function_commands(const Keep& keep, bool apply_state) {
    uint32_t drawn = 0;
    for (const DrawRecord* r = layers[0].lists[GFX_CLASS_FUNCTION_COMMANDS].first; r; r = r->next) {
      if (!keep(r)) continue;
      const auto* command = reinterpret_cast<const FunctionCommandRecord*>(r);
      const ShaderPair* pair;
      GpuVertexDecl* decl;
      if (!gfx_resolve_words(command->words, &pair, &decl)) continue;
      gfx_set_vertex_decl(*decl);
      gfx_bind_shader_pair(pair);
      if (apply_state) gfx_apply_state_word(RenderStateWord{command->words.lo});
      drawn += uint32_t(command->draw(pair, decl, command->words.lo, command->words.hi, command->user_data));
    }
    std::memset(static_cast<void*>(layers), 0, sizeof(DrawLayer) * kDrawLayers);
    g_gfx_frame_regions.draw_records.current = g_gfx_frame_regions.draw_records_base;
    return drawn;
  }
  GlImage draw_frame(OpenSky* sky, uint16_t fade_level) {
    sky->fade = {kEnvVisible, fade_level};
    kOpenSkyOps.update(sky, song_view());
    g_cam_main_view.camera = kOverTheTop;
    place_camera(kOverTheTop, 1.0f, 6000.0f, 1.0471976f);
    kOpenSkyOps.draw(sky, 0, song_view());
    submitted = scene_record_count();
    return draw_scene_records(0xff304020u);
  }
  // A kind started from its row at `seconds` of a 120 s song with a fixed
  // seed, stepped once and drawn from the camera it placed; null without
  // its row.
  void* draw_song_kind(const EnvKindOps& ops, uint32_t row_name, uint32_t seed, float seconds) {
    const AssetRowHandle row = adb_find_typed(&g_global_db, AssetKey{0x4B564C4Fu, row_name}, ops.record_type);
    void* kind = row ? ops.create(row) : nullptr;
    if (!kind) return nullptr;
    rand_seed_taus88(seed, &g_rand_state);
    g_env_time = seconds;
    ops.start(kind, seconds, 120.0f, song_view());
    ops.reset(kind, song_view());
    ops.update(kind, song_view());
    const Mat34 camera = g_game_camera.cur.transform;
    g_cam_main_view.camera = camera;
    place_camera(camera, 1.0f, 6000.0f, 1.0471976f);
    ops.draw(kind, 0, song_view());
    return kind;
  }
  // A 32 x 32 stand-in under built-in texture `id` (the level's maps stream
  // in with the song, which this fixture does not run), texel(u, v) -> ARGB.
  struct StandIn {
    uint16_t id = 0;
    GpuTexture texture = {};
    TextureObject object = {};
    TextureRef ref = {};
  };
  template <class Texel>
  void stand_in(StandIn* t, uint16_t id, Texel texel) {
    t->id = id;
    ASSERT_EQ(gpu_create_texture(dev, 32, 32, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_MANAGED, &t->texture), GPU_OK);
    GpuMappedBox box = {};
    ASSERT_EQ(gpu_lock_texture(dev, t->texture, 0, 0, nullptr, 0, &box), GPU_OK);
    for (uint32_t y = 0; y < 32; y++)
      for (uint32_t x = 0; x < 32; x++)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(box.data) + y * box.row_pitch)[x] =
            texel((float(x) + 0.5f) / 32.0f, (float(y) + 0.5f) / 32.0f);
    ASSERT_EQ(gpu_unlock_texture(dev, t->texture, 0, 0), GPU_OK);
    t->object = TextureObject{{}, t->texture, kNoStage, {kDefaultSamplerWord, 0, {0, 0}}};
    t->ref.object = &t->object;
    t->ref.sampler.word = kDefaultSamplerWord;
    tex_set_slot_key(id, &t->ref, 0);
  }
  void drop_stand_in(StandIn* t) {
    gfx_unbind_all_textures();
    tex_clear_slot_key(t->id);
    gpu_release_texture(dev, t->texture);
  }
  size_t submitted = 0;
  RandState saved_rand{};
  float saved_time = 0.0f;
  Mat34 saved_camera{};
};

TEST_F(GlOpenSky, ScatterModelsThroughTheCycle) {
  if (!dev) return;
  const struct {
    const char* name;
    float seconds;
    uint16_t fade;
  } cases[] = {
      {"open_sky_t12", 12.0f, kEnvFadeFull},
      {"open_sky_t60", 60.0f, kEnvFadeFull},
      {"open_sky_t108", 108.0f, kEnvFadeFull},
      {"open_sky_t60_fade_half", 60.0f, kEnvFadeFull / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ArenaScope scope;
    OpenSky* sky = start_kind(c.seconds);
    ASSERT_NE(sky, nullptr);
    for (const uint8_t* m : sky->models) EXPECT_NE(m, nullptr) << "every scatter model resolves";
    // The cottages' windows and the watchtowers' slits and beacon glow
    // (building-material parts); the pines do not.
    const struct {
      uint32_t slot, glowing;
    } glow[] = {{0, 0}, {1, 4}, {2, 5}};
    for (const auto& g : glow) {
      const ArenaScope parts_scope;
      MeshPart* parts = static_cast<MeshPart*>(arena_alloc(sizeof(MeshPart) * 64, 16));
      Mat34 identity;
      mat34_identity(&identity);
      const uint32_t n = gfx_build_mesh_parts(sky->models[g.slot], 0, parts, identity, nullptr, 0);
      uint32_t glowing = 0;
      for (uint32_t i = 0; i < n; ++i) glowing += parts[i].asset_type == kRecordBuilding;
      EXPECT_EQ(glowing, g.glowing) << "slot " << g.slot;
    }
    EXPECT_NE(sky->sky_mesh.mesh, nullptr) << "the hills resolve";
    // These frames draw the lit models only; the hills are the sky's own
    // commands (the songs' shots show them).
    sky->sky_mesh.mesh = nullptr;
    const GlImage image = draw_frame(sky, c.fade);
    EXPECT_GT(submitted, 10u);
    expect_golden(image, c.name);
    kOpenSkyOps.stop(sky);
  }
  expect_clean();
}

// The sphere's draw on the built models: the still instances of a model go
// out as one batch per part (the sun-lit records of one mesh follow each
// other), and every glowing part of every drawn instance gets one building
// record carrying (random value of the part, intensity), the intensity
// within the music block's brightness pair and dimmed by its channel's
// meter at night. Without the music block no glowing part draws.
TEST_F(GlOpenSky, StillInstancesBatchPerModelAndEachGlowingPartGetsItsRecord) {
  if (!dev) return;
  const ArenaScope scope;
  gfx_building_register();
  OpenSky* sky = start_kind(60.0f);
  ASSERT_NE(sky, nullptr);
  ScatterSphere& s = sky->sphere;
  ASSERT_NE(s.music_meters, nullptr);
  // Each model's glowing parts and the parts that go in its batch.
  uint32_t model_glowing[kOpenSkySphereModels] = {}, glowing = 0, instances = 0, batches = 0;
  ASSERT_LE(s.model_count, kOpenSkySphereModels);
  for (uint32_t m = 0; m < s.model_count; ++m) {
    const ArenaScope parts_scope;
    MeshPart* parts = static_cast<MeshPart*>(arena_alloc(sizeof(MeshPart) * 64, 16));
    Mat34 identity;
    mat34_identity(&identity);
    const uint32_t n = s.models[m].model ? gfx_build_mesh_parts(s.models[m].model, 0, parts, identity, nullptr, 0) : 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint16_t type = parts[i].asset_type;
      model_glowing[m] += type == kRecordBuilding;
      batches += type != kRecordBuilding && type != kRecordLitMeshLightA && type != kRecordLitMeshLightB;
    }
  }
  for (uint32_t n = 0; n < s.band_count; ++n)
    for (uint32_t i = 0; i < s.rings[n].used; ++i) {
      const WindowCell* cell = env_window_ring_cell(s.rings[n], i);
      const auto* inst = static_cast<const ScatterInstance*>(cell->instances);
      for (uint32_t k = 0; k < cell->count; ++k) glowing += model_glowing[inst[k].model];
      instances += cell->count;
    }
  ASSERT_GT(glowing, 0u);
  const uint8_t lit = g_material_classes[MAT_KIND_LIT].draw.index;
  const uint8_t building = gfx_building_class()->index;
  Mat34 identity;
  mat34_identity(&identity);
  float glow_sum[2] = {};
  for (const float meter : {0.0f, 1.0f}) {
    for (uint32_t c = 0; c < kSphereMusicMeters; ++c) s.music_meters[c].value = meter;
    // Every instance of the windows drawn (no cell culling), at night.
    EXPECT_EQ(env_sphere_draw(&s, 0.6f, identity, layers, 1.0f, true), instances);
    uint32_t runs = 0, glow_records = 0;
    float lowest_random = 1.0f, highest_random = 0.0f;
    for (uint32_t l = 0; l < kDrawLayers; ++l) {
      const MeshDrawData* last = nullptr;
      for (const DrawRecord* r = layers[l].lists[lit].first; r; r = r->next) {
        const MeshDrawData* mesh = reinterpret_cast<const MeshLayerRecord*>(r)->mesh;
        runs += mesh != last;
        last = mesh;
      }
      for (const DrawRecord* r = layers[l].lists[building].first; r; r = r->next) {
        ++glow_records;
        const Vec4& g = reinterpret_cast<const BuildingRecord*>(r)->glow;
        glow_sum[meter > 0.0f] += g.y;
        EXPECT_TRUE(g.y >= kOpenSkySphereMusic.brightness_night && g.y <= kOpenSkySphereMusic.brightness_day) << g.y;
        EXPECT_TRUE(g.x >= 0.0f && g.x < 1.0f) << g.x;
        EXPECT_EQ(g.z, 0.0f);
        EXPECT_EQ(g.w, 0.0f);
        lowest_random = std::min(lowest_random, g.x);
        highest_random = std::max(highest_random, g.x);
      }
    }
    EXPECT_LE(runs, batches) << "one run of records per part of each model";
    EXPECT_EQ(glow_records, glowing) << "one record per glowing part of each instance";
    EXPECT_LT(lowest_random, highest_random) << "each part its own random value";
    std::memset(static_cast<void*>(layers), 0, sizeof(DrawLayer) * kDrawLayers);
    g_gfx_frame_regions.draw_records.current = g_gfx_frame_regions.draw_records_base;
  }
  // A full meter at night pulls the glow from the day's 1 toward 0.6.
  EXPECT_LT(glow_sum[1], 0.9f * glow_sum[0]);
  // Without a music block the glowing parts draw nothing; the rest still do.
  ScatterSphereParams silent = *s.params;
  silent.music = nullptr;
  const ScatterSphereParams* given = s.params;
  s.params = &silent;
  EXPECT_EQ(env_sphere_draw(&s, 0.6f, identity, layers, 1.0f, true), instances);
  s.params = given;
  uint32_t silent_glow = 0, silent_lit = 0;
  for (uint32_t l = 0; l < kDrawLayers; ++l) {
    silent_glow += layers[l].lists[building].count;
    silent_lit += layers[l].lists[lit].count;
  }
  EXPECT_EQ(silent_glow, 0u);
  EXPECT_GT(silent_lit, 0u);
  std::memset(static_cast<void*>(layers), 0, sizeof(DrawLayer) * kDrawLayers);
  g_gfx_frame_regions.draw_records.current = g_gfx_frame_regions.draw_records_base;
  kOpenSkyOps.stop(sky);
  gfx_reset_building_module();
}

TEST_F(GlOpenSky, TheHillsThroughTheDay) {
  if (!dev) return;
  // Looking level toward the horizon from the kind's own camera height: the
  // hills on the sky's rim in the day's, the dusk's and the night's haze, as
  // the frame runs the sky's commands in the order they were queued (the
  // dome needs the frame's dynamic buffers, which this fixture leaves out).
  const Mat34 level = {{{-1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 100.0f}, {0.0f, 0.0f, -1.0f, 0.0f}}};
  const struct {
    const char* name;
    float seconds;
  } cases[] = {{"open_sky_hills_day", 108.0f}, {"open_sky_hills_dusk", 60.0f}, {"open_sky_hills_night", 12.0f}};
  // The sky's pairs: ProShade's pack, as the component's begin registers it.
  if (!gfx_shader_pack(kProShadePackSlot)) gfx_register_proshade_pack();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ArenaScope scope;
    // The scatter models' records would fill this fixture's small record
    // region before the ground haze.
    OpenSky* sky = start_kind(c.seconds, false);
    ASSERT_NE(sky, nullptr);
    ASSERT_NE(sky->sky_mesh.mesh, nullptr);
    ASSERT_TRUE(env_prepare_proshade_decl(kStarLayerPair, kStarLayerFormat));
    kOpenSkyOps.update(sky, song_view());
    g_cam_main_view.camera = level;
    place_camera(level, 1.0f, 6000.0f, 1.0471976f);
    kOpenSkyOps.draw(sky, 0, song_view());
    ASSERT_EQ(gpu_begin_scene(dev), GPU_OK);
    ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff304020u, 1.0f, 0), GPU_OK);
    const uint32_t drawn = draw_function_commands([](const DrawRecord*) { return true; }, false);
    ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
    EXPECT_GE(drawn, 20u) << "the twenty ridges";
    expect_golden(read_back_buffer(), c.name);
    kOpenSkyOps.stop(sky);
  }
  expect_clean();
}

TEST_F(GlOpenSky, TheEveningPlanetAndItsBandThroughTheDay) {
  if (!dev) return;
  // Looking straight at the planet from the camera over the sphere's top:
  // by day a pale disc, at dusk its glow warms and the band round it is
  // lit by the light, at night the band dims with the light's height.
  // The sky's packs, as the component's begin and the renderer's start
  // register them.
  if (!gfx_shader_pack(kProShadePackSlot)) gfx_register_proshade_pack();
  if (!gfx_shader_pack(kPlanetPackSlot)) gfx_register_planet_pack();
  // The band's map in pale and tan stripes across it, its clouds in soft
  // streaks.
  StandIn surface, clouds;
  stand_in(&surface, kOpenSkyBandSurface, [](float, float v) {
    return std::sin(v * 2 * kMathPi * 3.0f) > 0.0f ? 0xffe8d8b0u : 0xffa08060u;
  });
  stand_in(&clouds, kOpenSkyBandClouds, [](float u, float) {
    const float c = 0.5f + 0.5f * std::sin(u * 2 * kMathPi * 2.0f);
    return 0xff000000u | uint32_t(std::lround(c * 128.0f)) * 0x010101u;
  });
  const struct {
    const char* name;
    float seconds;
  } cases[] = {{"open_sky_planet_day", 108.0f}, {"open_sky_planet_dusk", 60.0f}, {"open_sky_planet_night", 30.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ArenaScope scope;
    OpenSky* sky = start_kind(c.seconds);
    ASSERT_NE(sky, nullptr);
    ASSERT_NE(sky->glow_body.mesh, nullptr) << "the glow body's model resolves";
    ASSERT_NE(sky->lit_band.mesh, nullptr) << "the band's model resolves";
    kOpenSkyOps.update(sky, song_view());
    const Vec4 eye{0.0f, 30.0f, 0.0f, 1.0f};
    const Mat34 upright{{{4, 0, 0, eye.x}, {0, 4, 0, eye.y}, {0, 0, 4, eye.z}}};
    const Mat34 frame = env_open_sky_planet_frame(upright);
    const Vec4 at{frame.r[0].w - eye.x, frame.r[1].w - eye.y, frame.r[2].w - eye.z, 0.0f};
    const float l = std::sqrt(vec4_dot3(at, at));
    const Vec4 f{at.x / l, at.y / l, at.z / l, 0.0f};
    Vec4 up{-f.x * f.y, 1.0f - f.y * f.y, -f.z * f.y, 0.0f};
    const float u = std::sqrt(vec4_dot3(up, up));
    up = Vec4{up.x / u, up.y / u, up.z / u, 0.0f};
    const Vec4 side = vec4_cross3(up, f);
    const Mat34 look{{{side.x, up.x, f.x, eye.x}, {side.y, up.y, f.y, eye.y}, {side.z, up.z, f.z, eye.z}}};
    g_cam_main_view.camera = look;
    place_camera(look, 1.0f, 6000.0f, 0.5f);
    kOpenSkyOps.draw(sky, 0, song_view());
    ASSERT_EQ(gpu_begin_scene(dev), GPU_OK);
    ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff182848u, 1.0f, 0), GPU_OK);
    // The body and its band: the body routines' commands.
    const uint32_t planet = draw_function_commands(
        [](const DrawRecord* r) {
          const auto draw = reinterpret_cast<const FunctionCommandRecord*>(r)->draw;
          return draw == env_draw_glow_body_cb || draw == env_draw_lit_sky_mesh_cb;
        },
        true);
    ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
    EXPECT_EQ(planet, 2u) << "the glow body in its lens cells and the band";
    expect_golden(read_back_buffer(), c.name);
    kOpenSkyOps.stop(sky);
  }
  drop_stand_in(&surface);
  drop_stand_in(&clouds);
  expect_clean();
}

TEST_F(GlOpenSky, TurningWorldAsItsSunSets) {
  if (!dev) return;
  const struct {
    const char* name;
    float seconds;
  } cases[] = {
      {"turning_world_sunrise", 120.0f},
      {"turning_world_mid", 60.0f},
      {"turning_world_minus_80", 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ArenaScope scope;
    void* world = draw_song_kind(kTurningWorldOps, 0x163u, 0x5EED63u, c.seconds);
    ASSERT_NE(world, nullptr);
    EXPECT_GT(scene_record_count(), 10u);
    expect_golden(draw_scene_records(0xff101828u), c.name);
    kTurningWorldOps.stop(world);
  }
  expect_clean();
}

TEST_F(GlOpenSky, ModelStreamShipsInTheDeepSpaceLight) {
  if (!dev) return;
  const struct {
    const char* name;
    float seconds;
  } cases[] = {
      {"model_stream_t20", 20.0f},
      {"model_stream_t75", 75.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ArenaScope scope;
    auto* stream = static_cast<StreamSky*>(draw_song_kind(kStreamSkyOps, 0x115u, 0x5EED15u, c.seconds));
    ASSERT_NE(stream, nullptr);
    for (const uint8_t* m : stream->models) EXPECT_NE(m, nullptr) << "every stream model resolves";
    EXPECT_GT(scene_record_count(), 3u);
    expect_golden(draw_scene_records(0xff100c18u), c.name);
    kStreamSkyOps.stop(stream);
  }
  expect_clean();
}

}  // namespace
