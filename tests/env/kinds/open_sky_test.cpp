// The open sky: its row read with every offset checked (a bad row resolves
// nothing), the fade through its events and updates, the day's cycle and
// brightness, the light's turn toward the second body, the glow's gate, and
// its draw queueing the sun and sprites while shown and only the sky while
// faded out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/math/random.h"
#include "core/system/frame_state.h"
#include "env/env_layer_fixture.h"
#include "env/kinds/open_sky.h"
#include "core/math/scalar.h"
#include "env/scene/globals.h"
#include "env/scene/play_view.h"
#include "fx/play_view.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/layer_passes.h"
#include "render/device/lifecycle.h"
#include "render/frame/params.h"
#include "render/lighting/light_sets.h"
#include "render/mesh/building.h"
#include "render/view/cameras.h"
#include "render/view/records.h"

namespace {

// An 88-byte column with a sprite key, the second body's key and the seven
// scatter keys at `offset` (which the column grows to hold).
std::vector<uint8_t> open_sky_row(uint32_t offset = 88, uint32_t size = 88 + 56) {
  std::vector<uint8_t> b(size, 0);
  const uint32_t sprite[2] = {0x00000D9Eu, 0x36BCEE89u}, body[2] = {0x0001FAF1u, 0x6F5EFDEFu};
  std::memcpy(b.data() + 8, sprite, 8);
  const float aspect = 1.5f;
  std::memcpy(b.data() + 16, &aspect, 4);
  b[20] = 2;
  b[21] = 4;
  std::memcpy(b.data() + 48, body, 8);
  std::memcpy(b.data() + 80, &offset, 4);
  for (uint32_t i = 0; i < kOpenSkyScatterKeys && uint64_t(offset) + 8 * i + 8 <= size; ++i) {
    const uint32_t key[2] = {0x35C54A4Au, 0x100u + i};
    std::memcpy(b.data() + offset + 8 * i, key, 8);
  }
  return b;
}

TEST(OpenSkyRow, TheColumnAndItsScatterKeysAreCheckedAgainstItsSize) {
  const struct {
    const char* what;
    std::vector<uint8_t> column;
    uint32_t size;
    bool read;
  } cases[] = {
      {"the whole row", open_sky_row(), 88 + 56, true},
      {"keys inside the 88 bytes' tail", open_sky_row(88, 200), 200, true},
      {"shorter than 88 bytes", open_sky_row(), 87, false},
      {"the offset past the column", open_sky_row(400), 88 + 56, false},
      {"the last key cut short", open_sky_row(88), 88 + 55, false},
      {"an offset that wraps", open_sky_row(0xFFFFFFF8u), 88 + 56, false},
  };
  for (const auto& c : cases) {
    OpenSkyRow row{};
    EXPECT_EQ(open_sky_row_read(c.column.data(), c.size, &row), c.read) << c.what;
    if (!c.read) continue;
    EXPECT_EQ(row.sprite_texture.name, 0x36BCEE89u) << c.what;
    EXPECT_EQ(row.sprite_rows, 2) << c.what;
    EXPECT_EQ(row.sprite_columns, 4) << c.what;
    EXPECT_FLOAT_EQ(row.sprite_aspect, 1.5f) << c.what;
    EXPECT_EQ(row.body_b.name_space, 0x0001FAF1u) << c.what;
    for (uint32_t i = 0; i < kOpenSkyScatterKeys; ++i) EXPECT_EQ(row.scatter[i].name, 0x100u + i) << c.what;
  }
  OpenSkyRow row{};
  EXPECT_FALSE(open_sky_row_read(nullptr, 200, &row));
}

TEST(OpenSkyRow, ABadRowBindsNothing) {
  // Without a database nothing resolves either way; the bad row must not
  // read its keys at all: every binding stays absent.
  const std::vector<uint8_t> bad = open_sky_row(400);
  OpenSky sky{};
  env_open_sky_bind_row(&sky, bad.data(), uint32_t(bad.size()));
  EXPECT_EQ(sky.moon_texture, 0xFFFF);
  EXPECT_EQ(sky.sprite_binding.texture, 0xFFFF);
  for (const uint8_t* m : sky.models) EXPECT_EQ(m, nullptr);
}

TEST(OpenSkyDay, CycleBrightnessAndTheLightsTurn) {
  // A period: from 0 at its start to 1 at its end; none: a 240 s cycle that
  // jumps back.
  EXPECT_FLOAT_EQ(env_open_sky_cycle(100.0f, 100.0f), 0.0f);
  EXPECT_FLOAT_EQ(env_open_sky_cycle(25.0f, 100.0f), 0.75f);
  EXPECT_FLOAT_EQ(env_open_sky_cycle(60.0f, 0.0f), 0.25f);
  EXPECT_NEAR(env_open_sky_cycle(239.9f, 0.0f), 0.99958f, 1e-4f);
  EXPECT_NEAR(env_open_sky_cycle(240.1f, 0.0f), 0.00042f, 1e-4f);
  EXPECT_FLOAT_EQ(env_open_sky_cycle(NAN, 10.0f), 0.0f);
  // Night below the horizon, day a little above it.
  const struct {
    float height, day;
  } days[] = {{-0.5f, 0}, {-0.02f, 0}, {0.025f, 0.5f}, {0.07f, 1}, {0.9f, 1}};
  for (const auto& d : days) EXPECT_NEAR(env_open_sky_day(d.height), d.day, 1e-5f) << d.height;
  EXPECT_EQ(env_open_sky_day(NAN), 0.0f);
  // The turn: none, all, half way; parallel directions give the second.
  const Vec4 a{1, 0, 0, 0}, b{0, 1, 0, 0};
  const Vec4 half = env_slerp_direction(a, b, 0.5f);
  EXPECT_NEAR(half.x, 0.70710677f, 1e-5f);
  EXPECT_NEAR(half.y, 0.70710677f, 1e-5f);
  const Vec4 none = env_slerp_direction(a, b, 0.0f), all = env_slerp_direction(a, b, 1.0f);
  EXPECT_NEAR(none.x, 1.0f, 1e-6f);
  EXPECT_NEAR(all.y, 1.0f, 1e-5f);
  const Vec4 same = env_slerp_direction(a, Vec4{1, 0, 0, 0}, 0.3f);
  EXPECT_EQ(same.x, 1.0f);
  // The day's colours go black with the fade.
  const OpenSkyColours dark = env_open_sky_colours(1.0f, 1.0f, 0.0f);
  EXPECT_EQ(dark.horizon.x + dark.horizon.y + dark.horizon.z, 0.0f);
  const OpenSkyColours day = env_open_sky_colours(1.0f, 1.0f, 1.0f), night = env_open_sky_colours(0.0f, 0.0f, 1.0f);
  EXPECT_GT(day.horizon.z, night.horizon.z);
  EXPECT_GT(day.light.x, night.light.x);
}

TEST(OpenSkyDay, TheGlowNeedsTheSunSeenAndTheLightUp) {
  const struct {
    float share, height, glow;
  } cases[] = {
      {0.0f, 1.0f, 0.0f},      {1.0f / 65536.0f, 1.0f, 0.0f}, {0.05f, 1.0f, 0.5f}, {0.1f, 1.0f, 1.0f},
      {1.0f, 0.07f, 0.0f},     {1.0f, 0.075f, 0.5f},          {1.0f, 0.08f, 1.0f}, {0.05f, 0.075f, 0.25f},
  };
  for (const auto& c : cases) EXPECT_NEAR(env_open_sky_glow(c.share, c.height), c.glow, 1e-3f) << c.share << " " << c.height;
}

TEST(OpenSkyAtmosphere, ThePresetsTurnFromBaseThroughDayToDuskAndDimWithPower) {
  // Height factor k blends base toward day (X) and dusk (Y); the day's
  // brightness blends X toward Y; the power dims the sky value (9), the haze
  // colours (10-12) and the backdrop colours and tints (15-17, 19-21).
  const struct {
    const char* what;
    float k, day, power;
    const float* expect;  // the final preset without power
    float dim9, dim10, dim15;
  } cases[] = {
      {"night at the horizon", 0, 0, 0, kOpenSkyPresetBase, 1, 1, 1},
      {"a high light at night", 1, 0, 0, kOpenSkyPresetDay, 1, 1, 1},
      {"a high light by day", 1, 1, 0, kOpenSkyPresetDusk, 1, 1, 1},
      {"full power", 1, 0, 1, kOpenSkyPresetDay, 0.5f, 0.15f, 0.25f},
  };
  for (const auto& c : cases) {
    OpenSkyPresets p;
    env_open_sky_presets(c.k, c.day, c.power, &p);
    for (uint32_t i = 0; i < kSkyPresetValues; ++i) {
      float dim = 1.0f;
      if (i == 9) dim = c.dim9;
      if (i >= 10 && i <= 12) dim = c.dim10;
      if ((i >= 15 && i <= 17) || (i >= 19 && i <= 21)) dim = c.dim15;
      EXPECT_NEAR(p.final_values[i], c.expect[i] * dim, 1e-5f) << c.what << " value " << i;
    }
  }
  // Half way: the mean of the two presets, value by value.
  OpenSkyPresets half;
  env_open_sky_presets(0.5f, 0.0f, 0.0f, &half);
  EXPECT_NEAR(half.final_values[12], 0.5f * (0.31f + 0.61f), 1e-6f);
  EXPECT_NEAR(half.final_values[14], 13.5f, 1e-5f);
  // The day's and night's atmosphere sets at either end.
  float air[kAtmosphereCoefficients];
  env_blend_atmosphere_sets(air, 0.0f);
  EXPECT_FLOAT_EQ(air[2], 25.0f);
  env_blend_atmosphere_sets(air, 1.0f);
  EXPECT_FLOAT_EQ(air[2], 7.0f);
  env_blend_atmosphere_sets(air, 0.5f);
  EXPECT_FLOAT_EQ(air[9], 0.525f);
}

TEST(OpenSkyAtmosphere, TheBlockCarriesThePresetsProbesDepthRangeAndBackdrops) {
  const char texture_a = 0, texture_b = 0;
  const auto* a = reinterpret_cast<const TextureRef*>(&texture_a);
  const auto* b = reinterpret_cast<const TextureRef*>(&texture_b);
  OpenSkyPresets presets;
  env_open_sky_presets(1.0f, 0.0f, 0.0f, &presets);  // the final preset is the day's
  OpenSkyBlockInputs in{1.1f, {0.2f, 0.3f, 0.4f, 1}, {0.5f, 0.6f, 0.7f, 1}, {0, 0.6f, 0.8f, 0},
                        1000.0f, 0.5f, {0, -1000, 0, 1000}, a, b, 0.0f};
  env_open_sky_write_atmosphere(presets, in);
  const BuildingParams& p = g_gfx_building_params;
  EXPECT_FLOAT_EQ(p.ab[0], 1.1f);
  EXPECT_FLOAT_EQ(p.ab[1], 0.2f);
  EXPECT_FLOAT_EQ(p.ab[3], 0.4f);
  EXPECT_FLOAT_EQ(p.ab[4], 0.0f);
  EXPECT_FLOAT_EQ(p.sun_direction.z, 0.8f);
  EXPECT_FLOAT_EQ(p.m.x, 0.0f);
  EXPECT_FLOAT_EQ(p.d.w, 20.0f);  // value 7
  EXPECT_FLOAT_EQ(p.e.x, 0.5f);
  EXPECT_FLOAT_EQ(p.e.w, 1.0f);    // value 9
  EXPECT_FLOAT_EQ(p.fg[0], 20.0f);  // value 8
  // Near 4 (R + value 14), far 4 (R + the arc's height).
  const float n = 4.0f * (1000.0f + 15.0f), f = 4.0f * 1000.5f;
  EXPECT_FLOAT_EQ(p.fg[3], -1.0f / (f - n));
  EXPECT_FLOAT_EQ(p.fg[4], f / (f - n));
  EXPECT_FLOAT_EQ(p.h.x, 0.18f);
  EXPECT_FLOAT_EQ(p.h.z, 0.61f);
  EXPECT_FLOAT_EQ(p.i.y, -4000.0f);
  EXPECT_FLOAT_EQ(p.band[0], 0.4f);
  EXPECT_FLOAT_EQ(p.band[2], 32.0f);
  // The backdrops: at night layer A alone, by day B alone, both between.
  const struct {
    float day;
    const TextureRef *first, *second;
  } backdrops[] = {{0.0f, a, nullptr}, {1.0f, b, nullptr}, {0.5f, a, b}};
  for (const auto& c : backdrops) {
    in.day = c.day;
    env_open_sky_write_atmosphere(presets, in);
    EXPECT_EQ(p.backdrop_a, c.first) << c.day;
    EXPECT_EQ(p.backdrop_b, c.second) << c.day;
    EXPECT_FLOAT_EQ(p.backdrop_floats.x, 0.5f) << c.day;  // values 23 and 24 - 23
    EXPECT_FLOAT_EQ(p.backdrop_floats.y, 0.5f) << c.day;
  }
  gfx_building_defaults();
}

struct OpenSkyTest : EnvLayerFixture {
  void SetUp() override {
    EnvLayerFixture::SetUp();
    rand_seed_taus88(96, &g_rand_state);
    saved_step = g_env_fade_step;
    g_env_fade_step = 0x1000;
    // The sky's bodies are placed round the current view's camera.
    view.camera = Mat34{{{1, 0, 0, 0}, {0, 1, 0, 40}, {0, 0, 1, 0}}};
    gfx_init_view(&view, gfx_persp_params(1.0f, 1.0f, 1.0f, 6000.0f));
    gfx_reset_view_stack(&view);
    saved_main = g_cam_main_view;
    g_cam_main_view = view;
  }
  void TearDown() override {
    g_cam_main_view = saved_main;
    gfx_reset_view_stack(nullptr);
    g_env_fade_step = saved_step;
    EnvLayerFixture::TearDown();
  }
  // The kind from a row that names no models (no database): the sprite key
  // set straight into the binding.
  OpenSky* make(bool sprites) {
    auto* sky = static_cast<OpenSky*>(kOpenSkyOps.create(AssetRowHandle{}));
    if (sprites) sky->sprite_binding = SpriteBinding{240, 1.0f, 2, 2};
    return sky;
  }
  uint32_t commands(uint32_t layer) const {
    uint32_t n = 0;
    const uint8_t cls = gfx_builtin_class_index(GFX_CLASS_FUNCTION_COMMANDS);
    for (const DrawRecord* r = layers[layer].lists[cls].first; r; r = r->next) ++n;
    return n;
  }
  uint16_t saved_step = 0;
  ViewRecord view = {};
  ViewRecord saved_main = {};
};

TEST_F(OpenSkyTest, FadeEventsAndStatus) {
  OpenSky* sky = make(false);
  // Made hidden; reset shows it at once.
  EXPECT_EQ(kOpenSkyOps.status(sky), kEnvHidden);
  kOpenSkyOps.start(sky, 10.0f, 0.0f, PlayView{});
  kOpenSkyOps.reset(sky, PlayView{});
  EXPECT_EQ(kOpenSkyOps.status(sky), kEnvVisible);
  EXPECT_EQ(sky->fade.level, kEnvFadeFull);
  // Fading in while shown and out while hidden change nothing.
  kOpenSkyOps.event(sky, kEnvFadeIn);
  EXPECT_EQ(kOpenSkyOps.status(sky), kEnvVisible);
  kOpenSkyOps.event(sky, kEnvFadeOut);
  int updates = 0;
  while (kOpenSkyOps.status(sky) != kEnvHidden && updates < 100) {
    kOpenSkyOps.update(sky, PlayView{});
    ++updates;
  }
  EXPECT_EQ(updates, 8);  // 0x8000 / 0x1000
  EXPECT_EQ(sky->fade.level, 0);
  kOpenSkyOps.event(sky, kEnvFadeOut);
  EXPECT_EQ(kOpenSkyOps.status(sky), kEnvHidden);
  kOpenSkyOps.event(sky, kEnvShow);
  EXPECT_EQ(sky->fade.level, kEnvFadeFull);
  kOpenSkyOps.stop(sky);
  EXPECT_EQ(sky->running, 0);
}

TEST_F(OpenSkyTest, OutsideASongTheCameraStandsAtItsPose) {
  OpenSky* sky = make(false);
  kOpenSkyOps.start(sky, 5.0f, 0.0f, PlayView{});
  EXPECT_NEAR(g_game_camera.cur.transform.r[1].w, 101.1386f, 1e-3f);
  EXPECT_NEAR(g_game_camera.cur.transform.r[0].w, 39.76814f, 1e-3f);
  EXPECT_EQ(sky->track_ready, 0);
  kOpenSkyOps.stop(sky);
}

TEST_F(OpenSkyTest, ADrawBelowTheFadeQueuesOnlyTheSky) {
  const struct {
    const char* what;
    bool sprites;
    uint16_t level;
    uint32_t min_commands, max_commands;
  } cases[] = {
      // Shown: the dome, the sun's disc and glow and the second body's, the
      // sprites; faded out the dome alone.
      {"shown with sprites", true, kEnvFadeFull, 4, 9},
      {"shown without sprites", false, kEnvFadeFull, 3, 8},
      {"faded out", true, 0, 1, 1},
  };
  uint32_t with_sprites = 0, without = 0;
  for (const auto& c : cases) {
    clear_layers();
    OpenSky* sky = make(c.sprites);
    g_env_time = 30.0f;
    kOpenSkyOps.start(sky, 30.0f, 0.0f, PlayView{});
    kOpenSkyOps.reset(sky, PlayView{});
    EXPECT_EQ(sky->sprites != nullptr, c.sprites) << c.what;
    sky->fade.level = c.level;
    kOpenSkyOps.draw(sky, kEnvSceneLayer, PlayView{});
    const uint32_t n = commands(kEnvSceneLayer) + commands(kEnvSceneTranslucentLayer);
    EXPECT_GE(n, c.min_commands) << c.what;
    EXPECT_LE(n, c.max_commands) << c.what;
    if (c.level && c.sprites) with_sprites = n;
    if (c.level && !c.sprites) without = n;
    kOpenSkyOps.stop(sky);
  }
  EXPECT_EQ(with_sprites, without + 1);
}

TEST_F(OpenSkyTest, TheOptionsPostPassRunsWhileTheSkyDrawsAndStopsWithIt) {
  const uint8_t saved_flags = g_gfx_video_flags, saved_control = g_gfx_post_control;
  const float saved_time = g_env_time;
  g_env_time = 30.0f;
  for (const bool option : {true, false}) {
    g_gfx_video_flags = option ? uint8_t(saved_flags | GFX_VIDEO_TINT) : uint8_t(saved_flags & ~GFX_VIDEO_TINT);
    g_gfx_post_control = GFX_POST_NO_TINT;
    OpenSky* sky = make(false);
    kOpenSkyOps.start(sky, 30.0f, 0.0f, PlayView{});
    kOpenSkyOps.reset(sky, PlayView{});
    kOpenSkyOps.draw(sky, kEnvSceneLayer, PlayView{});
    EXPECT_EQ((g_gfx_post_control & GFX_POST_NO_TINT) == 0, option) << option;
    // The sky wrote its atmosphere; stopping gives the renderer's back.
    EXPECT_EQ(g_gfx_building_params.band[2], 32.0f);
    kOpenSkyOps.stop(sky);
    EXPECT_NE(g_gfx_post_control & GFX_POST_NO_TINT, 0) << option;
    EXPECT_EQ(g_gfx_building_params.band[2], 10.0f);
  }
  g_env_time = saved_time;
  g_gfx_video_flags = saved_flags;
  g_gfx_post_control = saved_control;
}

TEST_F(OpenSkyTest, TheShootingLightsFollowTimeBothWays) {
  OpenSky* sky = make(false);
  const float saved_time = g_env_time;
  g_env_time = 30.0f;
  kOpenSkyOps.start(sky, 30.0f, 0.0f, PlayView{});
  ASSERT_NE(sky->lights, nullptr);
  kOpenSkyOps.update(sky, PlayView{});
  const int32_t first = sky->lights->ring.first_id;
  EXPECT_GT(sky->lights->ring.count, 0u);
  BandItem kept = *env_band_item(*sky->lights, first + 1);
  g_env_time = 45.0f;
  kOpenSkyOps.update(sky, PlayView{});
  EXPECT_EQ(env_band_item(*sky->lights, first + 1), nullptr);
  // A rewind makes the same lights again.
  g_env_time = 30.0f;
  kOpenSkyOps.update(sky, PlayView{});
  const BandItem* again = env_band_item(*sky->lights, first + 1);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->seed, kept.seed);
  EXPECT_EQ(again->birth, kept.birth);
  g_env_time = saved_time;
  kOpenSkyOps.stop(sky);
}

TEST_F(OpenSkyTest, BothViewsFogLinearlyInTheLightsColourAndTheThirdKeepsItsOwn) {
  const ViewFog none{GFX_FOG_NONE, {0, 0, 0, 0}, 1e30f, 1e30f};
  gfx_set_view_depth_params(none, 15);
  OpenSky* sky = make(false);
  const float saved_time = g_env_time;
  // Noon, dusk and night: the fog keeps its range, its colour the light's.
  for (const float t : {12.0f, 60.0f, 108.0f}) {
    g_env_time = t;
    kOpenSkyOps.start(sky, t, 0.0f, PlayView{});
    kOpenSkyOps.reset(sky, PlayView{});
    kOpenSkyOps.draw(sky, kEnvSceneLayer, PlayView{});
    for (uint32_t set = 0; set < 2; ++set) {
      const ViewLighting& l = g_gfx_scene.sets[set];
      EXPECT_EQ(l.fog.kind, GFX_FOG_LINEAR) << t;
      EXPECT_FLOAT_EQ(l.fog.znear, 40.0f) << t;
      EXPECT_FLOAT_EQ(l.fog.zfar, 880.0f) << t;
      // Full fog at 880, none at 40.
      EXPECT_NEAR(880.0f * l.fog_terms[0] + l.fog_terms[1], 0.0f, 1e-5f) << t;
      EXPECT_NEAR(40.0f * l.fog_terms[0] + l.fog_terms[1], 1.0f, 1e-5f) << t;
      for (const float c : {l.fog.colour.x, l.fog.colour.y, l.fog.colour.z}) {
        EXPECT_TRUE(std::isfinite(c)) << t;
        EXPECT_GE(c, 0.0f) << t;
      }
    }
    EXPECT_EQ(g_gfx_scene.sets[2].fog.kind, GFX_FOG_NONE) << t;
    kOpenSkyOps.stop(sky);
  }
  g_env_time = saved_time;
  gfx_set_view_depth_params(none, 15);
}

TEST(OpenSkyPlanet, TheBandIsDimByDayBrighterAfterItAndWithTheLightHigh) {
  const struct {
    const char* what;
    float day, height, visibility, gain;
  } cases[] = {
      {"full day, light high", 1.0f, 1.0f, 1.0f, 0.4f},
      {"full day, light on the horizon", 1.0f, 0.0f, 1.0f, 0.12f},
      {"night, light on the horizon", 0.0f, 0.0f, 1.0f, 0.3f},
      {"night, light high", 0.0f, 1.0f, 1.0f, 1.0f},
      {"dusk, light half up", 0.5f, 0.5f, 1.0f, 0.455f},
      {"night, faded out", 0.0f, 1.0f, 0.0f, 0.0f},
      {"light below the horizon reads as on it", 0.0f, -0.5f, 1.0f, 0.3f},
      {"no number", 0.0f, 1.0f, std::nanf(""), 0.0f},
  };
  for (const auto& c : cases) EXPECT_NEAR(env_open_sky_band_gain(c.day, c.height, c.visibility), c.gain, 1e-6f) << c.what;
}

TEST_F(OpenSkyTest, TheDomeCarriesTheSkysRenderStates) {
  // A command with no render states draws the dome black in the game.
  OpenSky* sky = make(false);
  const float saved_time = g_env_time;
  g_env_time = 30.0f;
  kOpenSkyOps.start(sky, 30.0f, 0.0f, PlayView{});
  kOpenSkyOps.reset(sky, PlayView{});
  kOpenSkyOps.draw(sky, kEnvSceneLayer, PlayView{});
  g_env_time = saved_time;
  const uint8_t cls = gfx_builtin_class_index(GFX_CLASS_FUNCTION_COMMANDS);
  uint32_t domes = 0;
  for (const DrawRecord* r = layers[kEnvSceneLayer].lists[cls].first; r; r = r->next) {
    const auto* c = reinterpret_cast<const FunctionCommandRecord*>(r);
    if ((c->words.hi >> 18 & 0xFF) != kStarLayerPair) continue;
    ++domes;
    EXPECT_NE(c->words.lo, 0u);
  }
  EXPECT_EQ(domes, 1u);
  kOpenSkyOps.stop(sky);
}

}  // namespace

namespace {

TEST_F(OpenSkyTest, StartTakesItsTenWordsInOrderForTheElements) {
  // Word 2 turns the lit mesh, word 4 the sky mesh: one swap reads as the
  // other's angle.
  OpenSky* sky = make(false);
  const RandState before = g_rand_state;
  kOpenSkyOps.start(sky, 10.0f, 0.0f, PlayView{});
  RandState again = before;
  uint32_t w[10];
  for (uint32_t& x : w) x = rand_next(&again);
  auto angle = [](uint32_t word) { return rand_pm_next(float(word)) * 2.9258362e-9f - kMathPi; };
  EXPECT_FLOAT_EQ(sky->stars.start_angle, angle(w[1]));
  EXPECT_FLOAT_EQ(sky->lit_band.start_angle, angle(w[2]));
  EXPECT_FLOAT_EQ(sky->sky_mesh.start_angle, angle(w[4]));
  EXPECT_NE(angle(w[2]), angle(w[4]));
  kOpenSkyOps.stop(sky);
}

TEST_F(OpenSkyTest, ResetInASongHandsTheShipAnOffset24SecondsOn) {
  const struct {
    const char* what;
    bool song;
    float seconds, offset;
  } cases[] = {
      {"in a song", true, 12.5f, 36.5f},
      {"at the song's start", true, 0.0f, 24.0f},
      {"behind the menus: none", false, 12.5f, -1e30f},
  };
  for (const auto& c : cases) {
    OpenSky* sky = make(false);
    PlayView view;
    view.song_active = c.song;
    view.song_seconds = c.seconds;
    env_take_ship_time_offset();
    kOpenSkyOps.start(sky, 10.0f, 0.0f, view);
    kOpenSkyOps.reset(sky, view);
    EXPECT_FLOAT_EQ(env_take_ship_time_offset(), c.offset) << c.what;
    kOpenSkyOps.stop(sky);
  }
}

TEST_F(OpenSkyTest, TheDrawDimsViewsZeroAndTwoWithTheFadeAndLaysTheLevelsScrollBlocks) {
  OpenSky* sky = make(false);
  const float saved_time = g_env_time;
  ScrollLayer saved_layers[kScrollLayerCount];
  std::memcpy(static_cast<void*>(saved_layers), g_scroll_layers, sizeof saved_layers);
  g_env_time = 30.0f;
  kOpenSkyOps.start(sky, 30.0f, 0.0f, PlayView{});
  kOpenSkyOps.reset(sky, PlayView{});
  // The level's second block scrolls u at a quarter turn a second.
  sky->scroll[1].flags = scroll_value_flag(SCROLL_U_SPEED);
  sky->scroll[1].values[SCROLL_U_SPEED] = 0.25f;
  g_scroll_layers[1].time = 3.0f;
  sky->fade.level = kEnvFadeFull / 4;
  kOpenSkyOps.draw(sky, kEnvSceneLayer, PlayView{});
  for (const uint32_t set : {0u, 2u}) {
    EXPECT_FLOAT_EQ(g_gfx_scene.sets[set].scale_a, 0.25f) << set;
    EXPECT_FLOAT_EQ(g_gfx_scene.sets[set].scale_b, 0.25f) << set;
  }
  EXPECT_FLOAT_EQ(g_gfx_scene.sets[1].scale_a, 1.0f);
  EXPECT_FLOAT_EQ(g_gfx_scene.sets[3].scale_b, 1.0f);
  EXPECT_FLOAT_EQ(g_scroll_layers[1].block.values[SCROLL_U_SPEED], 0.25f);
  EXPECT_NEAR(g_scroll_layers[1].offsets.z, 0.75f, 1e-6f);
  EXPECT_EQ(g_scroll_layers[0].block.values[SCROLL_U_SPEED], g_scroll_default_blocks[0].values[SCROLL_U_SPEED]);
  // Stopped: the views' lights at full again, for the next scene.
  kOpenSkyOps.stop(sky);
  for (const ViewLighting& l : g_gfx_scene.sets) EXPECT_FLOAT_EQ(l.scale_a, 1.0f);
  std::memcpy(static_cast<void*>(g_scroll_layers), saved_layers, sizeof saved_layers);
  g_env_time = saved_time;
}

}  // namespace
