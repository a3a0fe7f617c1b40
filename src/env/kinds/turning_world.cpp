/*
 * Runs a world on a turning sphere: scattered models and rows of repeated ones, under a cut-mesh
 * sky with clouds, a sun and a distant planet. Creation resolves models and row settings; start
 * seeds the parts and widens the far plane; stop hands the shared lighting, shadow and camera
 * settings back. Each update poses the camera and advances sphere, sky, meter and fade, and the
 * draw reads that state. One sky matrix, turned by the sun's elevation, places clouds, sunlight
 * and planet, so they move together. The row grid takes its position and turn from the sphere.
 */
#include "env/kinds/turning_world.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/music/onsets.h"
#include "core/anim/model_instances.h"
#include "data/loading/loader.h"
#include "env/kinds/open_sky.h"
#include "render/textures/builtin.h"
#include "core/math/random.h"
#include "core/math/rotation.h"
#include "core/math/scalar.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "data/database/asset_database.h"
#include "env/kinds/model_stream_kind.h"
#include "env/scene/draw.h"
#include "env/scene/globals.h"
#include "env/scene/light_glow.h"
#include "env/scene/play_view.h"
#include "env/sky/cloud_band_draw.h"
#include "env/sky/planet_draw.h"
#include "env/sky/planet_kinds.h"
#include "env/sky/scatter_sphere_draw.h"
#include "core/anim/curves.h"
#include "data_tables/env/planet_descs.h"
#include "fx/effects/power_tint.h"
#include "render/post/colour_lut.h"
#include "render/post/tint.h"
#include "render/textures/table.h"
#include "render/draw/model_submit.h"
#include "render/draw/records.h"
#include "render/frame/params.h"
#include "render/lighting/level_lights.h"
#include "render/lighting/light_sets.h"
#include "render/lighting/tint_sets.h"
#include "render/view/cameras.h"
#include "render/view/records.h"

const TrackCameraConfig kTurningWorldTrack = {kSkyCameraTrackKey, Vec4{-1.5708f, 0, 0, 0}, Vec4{1, 0.85f, 1, 0},
                                              Vec4{0, 0, 0, 0},   Vec4{1, 1, 1, 0},        Vec4{0, 0, 0, 0},
                                              4.0f,               4.0f,                    nullptr};

namespace {

// The smallest visibility worth drawing, and also the smallest row height, column angle or divisor
// accepted from a row.
constexpr float kWorldTiny = 1.0f / 65536.0f;
constexpr uint32_t kWorldSkySet = 0;
const CutMeshConfig kWorldSkyConfig = {700.0f, 0.0f, -kMathPi, kMathPi, 0};
// The view used when no song is active; the last value of each row is the position.
const Mat34 kWorldCamera = {{{-0.921112f, -0.0171042f, 0.388921f, 39.7681f},
                             {0.0f, 0.999034f, 0.0439361f, 101.139f},
                             {-0.389297f, 0.04047f, -0.920223f, 67.079f}}};
const PeakMeterParams kWorldMeter = {0x60u, 10, 0.00138889f};
constexpr float kWorldSkyScale = 4.0f;
// 15 degrees above the horizon, 80 degrees below it, and the cycle in seconds used when there is
// no span.
constexpr float kSunHigh = 0.261799f, kSunLow = -1.39626f, kSunPeriod = 240.0f;
// The tint sets' night (ambient) and day (sun) colours.
const Vec4 kWorldNight{0.1f, 0.2f, 0.3f, 0.0f};
const Vec4 kWorldDay{1.0f, 0.9f, 0.8f, 0.4f};
// The sphere's views' depth record: no fog, near 40, far 500 (the draw
// scale of a song's views is 1).
const ViewFog kWorldDepth = {GFX_FOG_NONE, Vec4{0.094f, 0.071f, 0.035f, 0.0f}, 40.0f, 500.0f};

// Pale clouds over the whole shell between 520 and 600 units, faintly
// tinted from the play's hues and swelling with the music's first five
// classes: a thin veil round the world, its points small at this distance.
const CloudBandSettings kWorldClouds = {
    env_pale_cloud_material(300.0f), {520.0f, 600.0f, -1.0f, 1.0f, {0.0f, 0.0f, 1.0f}, 0.5f, 1.0f, 0.0f, 0.0f, -1000.0f},
    600.0f};
constexpr uint8_t kWorldSkyOrder = 250, kWorldBandOrder = 251, kWorldPlanetOrder = 252;
constexpr uint32_t kWorldGradingLayer = 0;
// The planet's body and atmosphere-shell keys (planet kind 0).
constexpr uint32_t kWorldPlanetKind = 0, kWorldPlanetBodyKey = 1, kWorldPlanetShellKey = 129;
// The radius is 4 percent of the distance, 48 units at 1200. Changing the distance therefore keeps
// the apparent size, and the far plane follows through env_turning_world_view_reach.
constexpr float kPlanetDistance = 1200.0f, kPlanetRadius = 0.04f * kPlanetDistance;
// Half a degree per second, a full turn in 720 seconds.
constexpr float kPlanetSpinRate = 0.008726646f;
const Vec4 kPlanetDirection{0.3f, 0.3f, -1.0f, 0.0f};
const Vec4 kPlanetSpinAxis{0.3f, 1.0f, -0.1f, 0.0f};
// Shadows over the near world: three slices of a 1024 atlas out to 288
// units, casters reaching 100 units toward the sun, a tight depth bias.
const ShadowSettings kWorldShadow = {0x15, 3, 1, 1024, 288.0f, 100.0f, 0.55f, {0.0f, 0.0f, 0.0f},
                                     0.0004f, 1.0f, {0x1p-15f, 0.2f, 1.0f, 0.125f, 1.0f}};
// Difficulties below this value get shadows.
constexpr int32_t kWorldShadowDifficulties = 6;

// Normalises the three components and clears w. Vectors shorter than 1/1024, and those with NaN or
// an overflowing length, give the fallback, so callers can count on a usable direction.
Vec4 world_unit(const Vec4& v, const Vec4& fallback) {
  const float l2 = v.x * v.x + v.y * v.y + v.z * v.z;
  if (!(l2 >= (1.0f / 1024.0f) * (1.0f / 1024.0f)) || !std::isfinite(l2)) return fallback;
  const float k = 1.0f / std::sqrt(l2);
  return Vec4{v.x * k, v.y * k, v.z * k, 0.0f};
}

TurningWorld* world_of(void* environment) { return static_cast<TurningWorld*>(environment); }

// Returns null when the arena lacks room; the 64 spare bytes leave space for alignment. The object
// has no constructor run on it, so the cleared memory is its initial state: nothing started, no
// far plane saved, fade level 0.
void* world_create(AssetRowHandle row) {
  if (sizeof(TurningWorld) + 64 >= arena_free_bytes()) return nullptr;
  auto* w = static_cast<TurningWorld*>(arena_alloc(sizeof(TurningWorld), 16));
  std::memset(static_cast<void*>(w), 0, sizeof(TurningWorld));
  w->row = row;
  for (uint32_t i = 0; i < kTurningWorldSphereModels; ++i) {
    const ScatterModelSlot& s = kTurningWorldSphereSlots[i];
    w->models[i] = env_resolve_sky_model(AssetKey{s.name_space, s.name});
  }
  // Without a row the span is empty, and the bind then leaves the groups cleared, which draws no
  // row grid.
  const AdbSpan column = row ? adb_row_column_span(row, 0, &g_global_db) : AdbSpan{};
  env_turning_world_bind_row(&w->groups, column.data, column.size);
  // The level's material scroll: its row's hash pair names an override
  // asset; none (or a short row) leaves both blocks empty.
  AssetKey scroll{};
  // The size is checked first because a short column could not supply the whole key.
  if (column.data && column.size >= sizeof scroll) std::memcpy(&scroll, column.data, sizeof scroll);
  mat_resolve_state_blocks(&g_global_db, w->scroll, scroll);
  return w;
}

// Must name what create and draw will look up, so a model or texture added there needs a mark here
// as well.
void world_mark_preloads(void* environment, LoadMaskArrays* masks, int32_t level) {
  // The level row and the sphere's models, with all they need.
  AssetRowHandle rows[1 + kTurningWorldSphereModels] = {};
  // Without an environment the first handle stays null, and the sphere's models are still marked.
  if (const TurningWorld* w = world_of(environment)) rows[0] = w->row;
  for (uint32_t i = 0; i < kTurningWorldSphereModels; ++i) {
    const ScatterModelSlot& s = kTurningWorldSphereSlots[i];
    rows[1 + i] = adb_find_typed(&g_global_db, AssetKey{s.name_space, s.name}, kRecordModelLink);
  }
  env_mark_row_dependencies(masks, level, rows, 1 + kTurningWorldSphereModels);
  env_mark_track_asset(masks, level, kTurningWorldTrack.track);
  env_cut_mesh_mark_preloads(kWorldSkySet, masks, level);
  // The marks above take the signed level as it is. Those below convert it to unsigned, where a
  // negative level would become a huge one.
  if (level < 0) return;
  env_mark_planet_textures(masks, kWorldPlanetKind, uint32_t(level));
  tex_mark_builtin_texture(kTurningWorldGradingTexture, masks, load_mask_level(uint32_t(level)));
  // The world models' maps: the open sky's foliage, stone and roof tiles,
  // the station's steel and earth, the crop rows' normals and sheen.
  for (const uint16_t id : kOpenSkyScatterTextures) tex_mark_builtin_texture(id, masks, load_mask_level(uint32_t(level)));
  for (const uint16_t id : {uint16_t(342), uint16_t(343), kWorldCropNormalTexture, kWorldCropSheenTexture})
    tex_mark_builtin_texture(id, masks, load_mask_level(uint32_t(level)));
  // The pictures of the level's material scroll.
  if (const TurningWorld* w = world_of(environment))
    for (const ScrollLayerBlock& b : w->scroll)
      if (b.flags & kScrollBlockTextureSet) tex_mark_builtin_texture(b.texture_id, masks, load_mask_level(uint32_t(level)));
}

// Sets up the parts that create only resolved models for. The track is readied again on each
// start, and the camera falls back to the fixed view when no song is active.
void world_start(void* environment, float time, float span, const PlayView& play) {
  const EnvPlayViewScope scope(play);
  TurningWorld* w = world_of(environment);
  w->span = span;
  w->started = 1;
  w->track_ready = 0;
  Mat34 camera = kWorldCamera;
  if (env_song_active()) {
    env_ready_track_camera(&w->camera, &w->track_ready, &kTurningWorldTrack);
    camera = env_pose_track_camera(&w->camera);
  }
  cam_set_transform(camera, nullptr, true);
  // Three draws in a fixed order: sphere, clouds, planet. Adding or moving one changes the seeds
  // of the others and of whatever draws from the shared generator next.
  const uint32_t w0 = rand_next(&g_rand_state);
  const uint32_t w1 = rand_next(&g_rand_state);
  const uint32_t w2 = rand_next(&g_rand_state);
  env_sphere_start(&w->sphere, &kTurningWorldSphere, w->models, kTurningWorldSphereSlots, kTurningWorldSphereModels,
                   w0, time);
  // The result is kept because both update and draw skip the clouds when their start failed.
  w->cloud_started = env_start_cloud_band(&w->cloud, &kWorldClouds, w1) ? 1 : 0;
  env_cut_mesh_create(&kWorldSkyConfig, &w->sky, env_cut_mesh_set(kWorldSkySet));
  // Maps the 32-bit number onto a full circle from -pi to pi; 0x80000000 gives an angle of 0.
  w->planet_angle = float(w2) * (2.0f * kMathPi / 4294967296.0f) - kMathPi;
  // A second start keeps the far plane saved by the first.
  const float previous = gfx_set_main_far(env_turning_world_view_reach());
  if (!w->far_saved) w->saved_far = previous;
  w->far_saved = 1;
  gfx_reset_scene_lighting();
}

// Undoes the shared settings that start, update and draw changed. A new global setting made in the
// draw needs its counterpart here, or it would stay on after this world ends.
void world_stop(void* environment) {
  TurningWorld* w = world_of(environment);
  gfx_set_shadow_defaults();
  gfx_set_frame_tint(Vec4{});
  gfx_release_colour_layer(kWorldGradingLayer);
  gfx_set_view_light_scales(1.0f, kSkyFadedViews);
  env_set_player_record(nullptr);
  // Restored only when a start has saved it; clearing the mark lets the next start save a fresh
  // value.
  if (w->far_saved) gfx_set_main_far(w->saved_far);
  w->far_saved = 0;
  w->started = 0;
  env_cut_mesh_stop(&w->sky);
}

void world_reset(void* environment, const PlayView& view) {
  const EnvPlayViewScope scope(view);
  TurningWorld* w = world_of(environment);
  if (env_song_active()) {
    env_ready_track_camera(&w->camera, &w->track_ready, &kTurningWorldTrack);
    cam_set_transform(env_pose_track_camera(&w->camera), nullptr, true);
  }
  env_cut_mesh_reset(&w->sky, 0.0f, rand_next(&g_rand_state));
  w->meter = PeakMeter{255, 0.0f, 0.0f};
  // The cleared object has a fade level of 0, so this puts the world at full visibility without an
  // event.
  w->fade = EnvFade{kEnvVisible, kEnvFadeFull};
}

void world_update(void* environment, const PlayView& view) {
  const EnvPlayViewScope scope(view);
  TurningWorld* w = world_of(environment);
  // The track moves the camera only once it is ready and while nothing else holds the camera.
  if (w->track_ready && !env_camera_held()) cam_set_transform(env_pose_track_camera(&w->camera), nullptr, false);
  env_sphere_music_step(&w->sphere);
  if (w->cloud_started) {
    const EnvMaterial& m = kWorldClouds.material;
    float values[kFieldClasses] = {};
    // The class count is limited to the array's size. Classes that are not filled keep the value
    // 0.
    env_music_values(values, m.class_count < kFieldClasses ? m.class_count : kFieldClasses);
    env_field_music_multipliers(w->cloud.multipliers, m.music_gain, m.class_count, values, fx_power_tint_amount());
  }
  env_update_peak_meter(kWorldMeter, &w->meter);
  env_sphere_update(&w->sphere, g_env_time, false);
  env_cut_mesh_update(&w->sky, g_env_time);
  // One step per update, so the length of a fade depends on how often updates run.
  env_step_fade(&w->fade);
  env_set_player_record(kTurningWorldPlayerRecord);
}

// Writes the shared shadow, tint, grading and light settings first, then draws from the sky
// inwards. The fade reaches the parts through the visibility a, from 0 to 1.
void world_draw(void* environment, uint32_t layer_index, const PlayView& view) {
  const EnvPlayViewScope scope(view);
  TurningWorld* w = world_of(environment);
  DrawLayer* layer = g_gfx_layers && layer_index < kDrawLayers ? &g_gfx_layers[layer_index] : nullptr;
  if (!layer) return;
  // Shadows of the sun-lit world; the tint pass on where the option allows.
  gfx_set_shadow_settings(env_turning_world_shadow(env_song_difficulty()));
  gfx_set_frame_tint(Vec4{1.0f, 1.0f, 1.0f, 1.0f});
  const float a = float(w->fade.level) / float(kEnvFadeFull);
  // The world's grading at the visibility, while the level's volume is in.
  if (tex_get(kTurningWorldGradingTexture)) {
    const uint16_t id = kTurningWorldGradingTexture;
    gfx_set_colour_layer(ColourLayerParams{a, 1.0f, 1.0f, {}}, kWorldGradingLayer, GFX_COLOUR_LAYER_TEXTURE, &id,
                         sizeof id);
  }
  env_sky_apply_scroll(w->scroll);
  const Mat34& cam = g_cam_main_view.camera;
  // The sky turns about z with the sun's elevation, at the camera. The cut
  // mesh takes it without the sky scale: its panels keep their own size.
  const float elevation = env_turning_world_sun_elevation(g_env_time, w->span);
  Mat34 sky;
  mat34_from_rot_z_translation(&sky, Vec4{std::sin(elevation), 0, 0, 0}, Vec4{std::cos(elevation), 0, 0, 0},
                               Vec4{cam.r[0].w, cam.r[1].w, cam.r[2].w, 0});
  env_cut_mesh_draw(&w->sky, layer, kWorldSkyOrder, sky, a);
  // These follow the fade down to 0 and so must be set before the early return below; otherwise a
  // hidden world would leave the lights at their last strength.
  gfx_set_tint_set_a_intensity(a);
  gfx_set_tint_set_b_intensity(a);
  gfx_set_view_light_scales(a, kSkyFadedViews);
  if (a < kWorldTiny) return;
  const Vec4 eye{cam.r[0].w, cam.r[1].w, cam.r[2].w, 1.0f};
  DrawLayer* translucent = &g_gfx_layers[env_translucent_layer(layer_index)];
  // The clouds: at the sky's scale round the camera, dark below the band's
  // plane and brightening toward its top.
  Mat34 band = sky;
  // Only the three axis columns are scaled. The camera position in w stays, so the band grows
  // round the viewer.
  for (int r = 0; r < 3; ++r) {
    band.r[r].x *= kWorldSkyScale;
    band.r[r].y *= kWorldSkyScale;
    band.r[r].z *= kWorldSkyScale;
  }
  if (w->cloud_started)
    env_draw_cloud_band(band, curve_fit_cubic_values(0.0f, 0.0f, 0.0f, 1.0f), Vec4{0, 1, 0, 0}, &w->cloud, translucent,
                        kWorldBandOrder, g_env_time, a);
  // The sun lights the world along the sky's turned axis: tint set A the
  // night's ambient, set B the day's sun colour; the views' light frame.
  gfx_set_tint_set_a(kWorldNight, kWorldNight, kWorldNight);
  gfx_set_tint_set_b(kWorldDay, kWorldDay);
  Mat34 sun;
  env_turning_world_sun_frame(sky, &sun);
  gfx_set_light_matrix(3, sun);
  gfx_set_view_depth_params(kWorldDepth, 3);
  // The sphere is not moved with the camera: a uniform scale of 4.
  const Mat34 sphere{{{kWorldSkyScale, 0, 0, 0}, {0, kWorldSkyScale, 0, 0}, {0, 0, kWorldSkyScale, 0}}};
  env_sphere_draw(&w->sphere, 0.0f, sphere, g_gfx_layers, a, true);
  env_turning_world_draw_row_grid(w->sphere, w->groups, sphere, g_gfx_layers);
  env_draw_light_glow(env_translucent_layer(layer_index), a, double(g_env_time) + 100.0);
  // The distant planet, lit from the sun and pulsing with the music.
  const PlanetKind* kind = env_planet_kind(kWorldPlanetKind);
  // The planet comes last, so a missing kind costs nothing but the planet.
  if (!kind) return;
  const Vec4 toward_sun = world_unit(Vec4{sky.r[0].x, sky.r[1].x, sky.r[2].x, 0.0f}, Vec4{0, 1, 0, 0});
  const WorldPlanet p = env_turning_world_planet(sky, eye, toward_sun, w->planet_angle, g_env_time, a,
                                                 fx_power_tint_amount(), w->meter.value);
  planet_submit(p.transform, p.light, p.sun_colour, p.surface_colour, layer, kWorldPlanetOrder, translucent,
                kWorldPlanetShellKey, kWorldPlanetBodyKey, p.tint_colour, kPlanetDescs[kWorldPlanetKind], *kind,
                nullptr);
}

int32_t world_status(void* environment) { return world_of(environment)->fade.state; }
void world_event(void* environment, int32_t event) { env_apply_fade_event(event, &world_of(environment)->fade); }

}  // namespace

// Fills the groups from a row column. The output is cleared first, so every early return leaves a
// row count of 0, which the grid range rejects.
void env_turning_world_bind_row(WorldRowGroups* out, const uint8_t* column, uint32_t size) {
  std::memset(static_cast<void*>(out), 0, sizeof *out);
  WorldRow row;
  if (!world_row_read(column, size, &row)) return;
  // Rejects NaN, infinity, zero and negative values: the row height and column angle are later
  // divided by, and the scale divisor is inverted.
  auto usable = [](float v) { return std::isfinite(v) && v > kWorldTiny; };
  if (!usable(row.row_height) || !usable(row.column_angle) || !usable(row.scale_divisor)) return;
  out->row_height = row.row_height;
  out->column_angle = row.column_angle;
  out->scale_divisor = row.scale_divisor;
  out->row_count = uint8_t(kWorldRowGroups);
  for (uint32_t g = 0; g < kWorldRowGroups; ++g) {
    for (uint32_t k = 0; k < row.groups[g].count && out->counts[g] < kWorldGroupModelsMax; ++k) {
      AssetKey key;
      std::memcpy(&key, column + row.groups[g].offset + k * kSkyRowKeyBytes, sizeof key);
      // Models that do not resolve are skipped and the rest move up, so the first entry is valid
      // whenever the count is above 0.
      if (const uint8_t* m = env_resolve_sky_model(key)) out->models[g][out->counts[g]++] = m;
    }
    // The first empty group ends the rows, since rows are numbered without gaps. With groups 0 and
    // 1 filled and 2 and 3 empty the count becomes 2 at group 2, and the second test keeps it
    // there at group 3.
    if (out->counts[g] == 0 && out->row_count == kWorldRowGroups) out->row_count = uint8_t(g);
  }
}

// Computes the planet's transform and colours for one frame. Here a is the visibility, t the power
// tint amount and m the music meter's value.
WorldPlanet env_turning_world_planet(const Mat34& sky, const Vec4& camera, const Vec4& sun, float angle, float time,
                                     float a, float t, float m) {
  WorldPlanet p;
  // The direction is turned with the sky, so the planet keeps its angle to the sun.
  const Vec4 dir = world_unit(mat34_rotate_vector(sky, world_unit(kPlanetDirection, Vec4{0, 0, 1, 0})),
                              Vec4{0, 0, 1, 0});
  // Placed relative to the camera, so walking never brings it closer or shifts it against the sky.
  const Vec4 at{camera.x + dir.x * kPlanetDistance, camera.y + dir.y * kPlanetDistance,
                camera.z + dir.z * kPlanetDistance, 1.0f};
  Mat34 basis;
  mat34_basis_from_direction_flip(world_unit(kPlanetSpinAxis, Vec4{0, 0, 1, 0}), &basis);
  float spin = angle + kPlanetSpinRate * time;
  // Wrapping keeps the angle small for sine and cosine as time grows; a value that is not finite
  // becomes 0.
  spin = std::isfinite(spin) ? math_wrap_angle(spin) : 0.0f;
  const float sn = std::sin(spin), cs = std::cos(spin);
  Mat34 turned;
  mat34_rotate_z_by_sincos(&turned, basis, Vec4{sn, sn, sn, sn}, Vec4{cs, cs, cs, cs});
  for (int r = 0; r < 3; ++r) {
    p.transform.r[r] = Vec4{turned.r[r].x * kPlanetRadius, turned.r[r].y * kPlanetRadius,
                            turned.r[r].z * kPlanetRadius, 0.0f};
  }
  p.transform.r[0].w = at.x;
  p.transform.r[1].w = at.y;
  p.transform.r[2].w = at.z;
  p.light = sun;
  // At full visibility and a tint of 1 the sun's gain is 0.8 and the surface's 0.5, so the surface
  // dims more.
  const float sun_gain = (1.0f - 0.2f * t) * a, surface_gain = (1.0f - 0.5f * t) * a;
  p.sun_colour = Vec4{sun_gain, sun_gain, sun_gain, a};
  // The fourth value carries the music meter times the visibility, apart from the colour gain in
  // the first three.
  p.surface_colour = Vec4{surface_gain, surface_gain, surface_gain, m * a};
  p.tint_colour = Vec4{m * a, m * a, m * a, m * a};
  return p;
}

// Turns the sphere's visible arc, as two latitude and two longitude limits, into cell numbers.
// Returns false for unusable sizes, limits that are not finite and empty ranges, so the caller can
// divide and allocate without testing again.
bool env_turning_world_grid_range(const WorldRowGroups& groups, const float arc[4], WorldGridRange* out) {
  const int32_t n = groups.row_count;
  const float h = groups.row_height, w = groups.column_angle;
  if (n <= 0 || !(h > kWorldTiny) || !(w > kWorldTiny) || !std::isfinite(h) || !std::isfinite(w)) return false;
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(arc[i])) return false;
  // Limits are measured from a quarter turn and divided by the cell size. With h = 0.1 and a limit
  // 0.25 below a quarter turn the quotient is -2.5, and floor gives row -3, the cell that holds
  // the limit.
  const float lo_row = std::floor((arc[0] - kMathHalfPi) / h), hi_row = std::floor((arc[1] - kMathHalfPi) / h);
  const float lo_col = std::floor((arc[2] - kMathHalfPi) / w), hi_col = std::floor((arc[3] - kMathHalfPi) / w);
  // Bounds well inside the int range before the casts.
  const float limit = 1.0e6f;
  if (std::fabs(lo_row) > limit || std::fabs(hi_row) > limit || std::fabs(lo_col) > limit || std::fabs(hi_col) > limit)
    return false;
  // Rows are limited to what the groups can supply: with four groups they run from -3 to 3 at
  // most, and end_row is one past the last.
  out->first_row = std::max(1 - n, int32_t(lo_row));
  out->end_row = std::min(n - 1, int32_t(hi_row)) + 1;
  out->first_column = int32_t(lo_col);
  // The cap also bounds the instance buffer that the draw allocates for a row.
  out->columns = std::min(int32_t(hi_col) + 1 - out->first_column, kWorldGridColumnsMax);
  return out->end_row > out->first_row && out->columns > 0;
}

const float kTurningWorldPlayerRecord[4] = {-1.5708f, 0.42f, 1.0f, -25.0f};

// Works on a copy of the settings and changes nothing but the on flag, so the other flag bits
// survive.
ShadowSettings env_turning_world_shadow(int32_t difficulty) {
  ShadowSettings s = kWorldShadow;
  s.flags = uint8_t(difficulty < kWorldShadowDifficulties ? s.flags | GFX_SHADOW_ON : s.flags & ~GFX_SHADOW_ON);
  return s;
}

// The planet's far side lies at 1200 + 48 = 1248 units; a second radius of spare depth gives 1296.
float env_turning_world_view_reach() { return kPlanetDistance + 2.0f * kPlanetRadius; }

// With a span the sun rises from -80 degrees at time 0 to 15 at the end: 50 seconds into 200 gives
// u = 0.75 and -56.25 degrees. Without one it sinks from 15 to -80 over 240 seconds and starts
// again: 60 seconds gives -8.75 degrees.
float env_turning_world_sun_elevation(float time, float span) {
  float u;
  if (span > 0.0f) {
    u = 1.0f - time / span;
  } else {
    const float x = time / kSunPeriod;
    // Subtracting the floor keeps the share from going negative for negative times as well.
    u = x - std::floor(x);
  }
  if (!std::isfinite(u)) u = 0.0f;
  return kSunHigh + (kSunLow - kSunHigh) * u;
}

// The frame is built from the direction the light travels, away from the sun, hence the negation.
// Its translation is cleared because a directional light needs none.
void env_turning_world_sun_frame(const Mat34& sky, Mat34* out) {
  const Vec4 toward = world_unit(Vec4{sky.r[0].x, sky.r[1].x, sky.r[2].x, 0.0f}, Vec4{0, 1, 0, 0});
  mat34_basis_from_direction_flip(Vec4{-toward.x, -toward.y, -toward.z, 0.0f}, out);
  out->r[0].w = out->r[1].w = out->r[2].w = 0.0f;
}

// Places one model of the row grid. It is shrunk by the divisor, lifted to y = 1 on the unit
// sphere and turned about the grid's z axis by the angle; the grid matrix then brings it to the
// sphere's real size and place.
void env_turning_world_cell_transform(const Mat34& grid, float angle, int32_t row, float scale_divisor, Mat34* out) {
  const float s = 1.0f / scale_divisor;
  const Mat34 base{{{s, 0, 0, 0}, {0, s, 0, 1}, {0, 0, s, 0}}};
  // Negating x and z is a half turn about y, so rows on the two sides of the middle face opposite
  // ways.
  const Mat34 base_turned{{{-s, 0, 0, 0}, {0, s, 0, 1}, {0, 0, -s, 0}}};
  Mat34 at;
  const float sn = std::sin(angle), cs = std::cos(angle);
  mat34_rotate_z_by_sincos(&at, grid, Vec4{sn, sn, sn, sn}, Vec4{cs, cs, cs, cs});
  // The base is applied before the turn. In the other order the lift would not follow the angle,
  // and the cells would pile up in one place.
  mat34_mul(at, row < 0 ? base : base_turned, out);
}

// Wraps the view's rectangular window in a round cone, which is cheaper to test and slightly too
// wide, so it does not cut off the window's corners.
WorldViewCone env_turning_world_view_cone(const ViewRecord& view) {
  const Mat34& c = view.camera;
  WorldViewCone cone{};
  cone.apex = Vec4{c.r[0].w, c.r[1].w, c.r[2].w, 1.0f};
  cone.axis = world_unit(Vec4{c.r[0].z, c.r[1].z, c.r[2].z, 0.0f}, Vec4{0, 0, 1, 0});
  cone.near_distance = view.params.znear;
  cone.far_distance = view.params.zfar;
  // The window's half extents at unit distance; the cone holds its corners.
  const ViewParams& p = view.params;
  const float q = std::tan(0.5f * p.k);
  // The larger side of each pair is taken, so an off-centre window still fits in a cone round the
  // camera's axis.
  const float x = 0.5f * std::max(std::fabs(p.left), std::fabs(p.right)) * 2.0f * std::fabs(p.aspect) * q;
  const float y = 0.5f * std::max(std::fabs(p.bottom), std::fabs(p.top)) * 2.0f * q;
  // The slope is the corner's distance from the axis at unit depth: extents of 0.4 and 0.3 give
  // 0.5.
  cone.slope = std::sqrt(x * x + y * y);
  // A huge slope in place of NaN or infinity makes the sideways test accept practically everything
  // in front, so a broken window draws too much rather than too little.
  if (!std::isfinite(cone.slope)) cone.slope = 1e30f;
  return cone;
}

// Tests a cell's outline points against the cone and accepts the cell on the first one inside. The
// cell is tested as a curved patch on the sphere, without regard to the model's height.
bool env_turning_world_cell_seen(const WorldViewCone& cone, const Mat34& grid, int32_t row, float angle, float h,
                                 float w) {
  // The outline on the unit sphere: latitudes -r h to -(r + 1) h,
  // longitudes a -+ w / 2, up along y and turned about z.
  const float lat[3] = {-float(row) * h, -(float(row) + 0.5f) * h, -(float(row) + 1.0f) * h};
  const float lon[3] = {angle - 0.5f * w, angle, angle + 0.5f * w};
  auto at = [&](int i, int j) {
    // The latitude tilts the point from y toward z; the longitude then turns it about z, the axis
    // the cells are turned about.
    const Vec4 up{0.0f, std::cos(lat[i]), std::sin(lat[i]), 1.0f};
    const float sn = std::sin(lon[j]), cs = std::cos(lon[j]);
    return mat34_transform_point(grid, Vec4{up.x * cs - up.y * sn, up.x * sn + up.y * cs, up.z, 1.0f});
  };
  const Vec4 a = at(0, 0), b = at(2, 2);
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  // Half the diagonal between opposite corners, after the grid's scale. It widens the cone in all
  // directions, so a large cell is still found when the view falls between its tested points.
  const float margin = 0.5f * std::sqrt(dx * dx + dy * dy + dz * dz);
  // Pairs of latitude and longitude indices: the four corners, then the four edge midpoints.
  const int points[8][2] = {{0, 0}, {0, 2}, {2, 0}, {2, 2}, {1, 0}, {1, 2}, {0, 1}, {2, 1}};
  for (const auto& k : points) {
    const Vec4 p = at(k[0], k[1]);
    const Vec4 d{p.x - cone.apex.x, p.y - cone.apex.y, p.z - cone.apex.z, 0.0f};
    const float along = d.x * cone.axis.x + d.y * cone.axis.y + d.z * cone.axis.z;
    // Negated so that a NaN distance skips the point.
    if (!(along >= cone.near_distance - margin && along <= cone.far_distance + margin)) continue;
    // The squared distance from the axis by Pythagoras: the full length squared less the part
    // along the axis squared.
    const float across2 = d.x * d.x + d.y * d.y + d.z * d.z - along * along;
    // The margin lets points slightly behind the apex through; clamping keeps the cone from
    // opening backwards there.
    const float reach = std::max(along, 0.0f) * cone.slope + margin;
    if (across2 <= reach * reach) return true;
  }
  return false;
}

// Draws one model per visible cell, one submit per row, and returns the number of instances
// submitted. It returns 0 when the sphere has no parameters, the range is empty or the arena is
// short.
uint32_t env_turning_world_draw_row_grid(const ScatterSphere& sphere, const WorldRowGroups& groups,
                                         const Mat34& matrix, void* layers) {
  WorldGridRange range;
  if (!sphere.params || !env_turning_world_grid_range(groups, sphere.arc, &range)) return 0;
  const float w = groups.column_angle;
  Mat34 grid;
  env_sphere_arc_transform(sphere, sphere.params->arc_height, &grid, matrix);
  // The previous frame's grid: turned back by the sphere's last turn.
  Mat34 inverse, turned, previous_fix;
  mat34_inverse(&inverse, grid);
  // Going into grid space, turning back by the angle covered since the previous time and returning
  // gives a matrix that carries a current cell to where it stood a frame ago.
  mat34_rotate_rows_z(&turned, inverse, math_wrap_angle((sphere.previous_time - sphere.time) * sphere.angular_speed));
  mat34_mul(grid, turned, &previous_fix);
  // Only the part of the turn within one column is needed: 0.5 turned with columns of 0.2 leaves
  // 0.1. When it wraps, the cells jump by one column onto their neighbours' places, which does not
  // show because a row repeats a single model.
  float phase = std::fmod(sphere.angular_speed * sphere.time, w);
  // fmod returns a negative remainder for a negative turn; adding a column brings it back into
  // range.
  if (phase < 0.0f) phase += w;
  if (!std::isfinite(phase)) phase = 0.0f;
  const bool cull = sphere.params->horizon_flag != 0;
  const WorldViewCone cone = env_turning_world_view_cone(g_cam_main_view);
  // Checked before the scratch allocation; the spare 128 bytes cover its 64-byte alignment.
  if (sizeof(ModelInstanceRecord) * size_t(range.columns) + 128 >= arena_free_bytes()) return 0;
  uint8_t* mark = arena_scratch_mark();
  // The buffer holds a single row. The next row overwrites it and the restore at the end releases
  // it, so no record may be used after its row's submit.
  auto* records = static_cast<ModelInstanceRecord*>(arena_scratch_alloc(sizeof(ModelInstanceRecord) * size_t(range.columns), 64));
  uint32_t drawn = 0;
  for (int32_t r = range.first_row; r < range.end_row; ++r) {
    // Rows mirror about the middle: 0 and -1 use group 0, 1 and -2 use group 1.
    const uint32_t group = uint32_t(r >= 0 ? r : -r - 1);
    if (group >= groups.row_count || groups.counts[group] == 0) continue;
    uint32_t count = 0;
    float angle = w + w * float(range.first_column) - phase;
    // The angle advances in the loop header so that a culled cell still leaves its gap.
    for (int32_t c = 0; c < range.columns; ++c, angle += w) {
      if (cull && !env_turning_world_cell_seen(cone, grid, r, angle, groups.row_height, w)) continue;
      Mat34 current;
      env_turning_world_cell_transform(grid, angle, r, groups.scale_divisor, &current);
      // Taken only after the culling test, so the records stay packed and count is the number to
      // submit.
      ModelInstanceRecord& rec = records[count++];
      std::memset(static_cast<void*>(&rec), 0, sizeof rec);
      rec.world = current;
      mat34_mul(previous_fix, current, &rec.previous_world);
    }
    if (count) {
      gfx_submit_model_instances(0, layers, groups.models[group][0], records, count, 255);
      drawn += count;
    }
  }
  arena_scratch_restore(mark);
  return drawn;
}

const EnvKindOps kTurningWorldOps = {
    kRecordTurningWorld, world_create, world_mark_preloads, world_start, world_stop,
    world_reset,         world_update, nullptr,             world_draw,  world_status,
    world_event,         nullptr,      nullptr,
};

void env_begin_turning_world(uint32_t argument) {
  // A declined or failed registration also leaves the band geometries uninstalled.
  if (!env_begin_kind(argument, kRecordTurningWorld, &kTurningWorldOps)) return;
  // The cloud band reaches the environment draw class through its geometry.
  env_install_band_geometries();
}
