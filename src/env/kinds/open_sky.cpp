#include "env/kinds/open_sky.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/music/onsets.h"
#include "core/math/random.h"
#include "core/math/rotation.h"
#include "core/math/scalar.h"
#include "core/memory/arena.h"
#include "data/database/asset_database.h"
#include "data/loading/loader.h"
#include "env/field/scroll.h"
#include "env/kinds/building_backdrop.h"
#include "env/kinds/mesh_background_sky.h"
#include "env/kinds/model_stream_kind.h"
#include "env/scene/draw.h"
#include "env/scene/light_glow.h"
#include "env/scene/play_view.h"
#include "env/sky/cloud_band_draw.h"
#include "env/sky/scatter_sphere_draw.h"
#include "fx/effects/power_tint.h"
#include "render/device/lifecycle.h"
#include "render/draw/commands.h"
#include "render/draw/records.h"
#include "render/frame/params.h"
#include "render/lighting/level_lights.h"
#include "render/lighting/light_sets.h"
#include "render/lighting/tint_sets.h"
#include "render/mesh/building.h"
#include "render/post/colour_lut.h"
#include "render/post/glow.h"
#include "render/post/tint.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/textures/builtin.h"
#include "render/textures/table.h"
#include "render/view/cameras.h"

const TrackCameraConfig kOpenSkyTrack = {AssetKey{0x30084F52u, 0x6AA725C1u},
                                         Vec4{-1.5707964f, 0, 0, 0},
                                         Vec4{1, 0.85f, 1, 0},
                                         Vec4{0, 0, 0, 0},
                                         Vec4{1, 1, 1, 0},
                                         Vec4{0, 0, 0, 0},
                                         4.0f,
                                         4.0f,
                                         nullptr};

const SkyElementSettings kOpenSkyMeshElement = {310.0f, 0.01745329f, -3.1415927f, 3.1415927f, 0x00030010u};

// Low over the horizon where song six's camera looks (toward -z, a little
// toward +x), 520 units out and 2 degrees up, clear of the hills' crests:
// it stands in the upright frame round the camera, so the songs' views find
// it whatever the day's turn. The body 30 units in radius; its band 1.7
// radii out, turning slowly about the body's axis.
const Vec4 kOpenSkyPlanetAt{157.0f, 18.0f, -496.0f, 0.0f};
const SkyElementSettings kOpenSkyGlowElement = {30.0f, 0.0f, -3.1415927f, 3.1415927f, 0};
const SkyElementSettings kOpenSkyBandElement = {51.0f, 0.02f, -3.1415927f, 3.1415927f, 0};

namespace {

EnvMaterial os_light_material() {
  EnvMaterial m = env_default_material();
  m.size_low = 6.0f;
  m.size_high = 9.0f;
  m.saturation_low = 0.6f;
  m.saturation_high = 1.0f;
  m.alpha_low = 200;
  m.alpha_high = 255;
  m.hue_spread = 180;
  m.glint_threshold = 0.95f;
  m.class_count = 5;
  m.music_gain = 1.3f;
  return m;
}

}  // namespace

// Eight a second, each crossing a short arc of the upper sky in under a
// second and growing a little as it goes; points only.
const EmitterBandSettings kOpenSkyLights = {
    os_light_material(), {470.0f, 500.0f, 0.1f, 0.7f, {0.0f, 0.0f, 1.0f}, 0.5f, 1.0f, 0.0f, 0.0f, -1000.0f},
    8.0f, 0.4363323f, 0.9599311f, -0.5f, 0.5235988f, 0.2617994f, 0.0f, nullptr};

namespace {

constexpr float kOsSkyTiny = 1.0f / 65536.0f;
constexpr float kOsSkyScale = 4.0f;
constexpr float kOsDefaultCycle = 240.0f;
// The day turns the sky this far about its x axis over a cycle: from the
// sun high at the start through dusk at the middle to night at the end.
constexpr float kOsDayTurn = 2.4f;
// The main view reaches past the dome (600 units at the sky's scale of 4).
constexpr float kOsFar = 6000.0f;
const Mat34 kOpenSkyCamera = {{{-0.9211123f, -0.01710417f, 0.388921f, 39.76814f},
                               {0.0f, 0.9990343f, 0.04393606f, 101.1386f},
                               {-0.3892969f, 0.04047005f, -0.9202228f, 67.07903f}}};
const Mat34 kOsSkyBase = {{{-0.98f, 0, 0.1989975f, 0}, {0, 1, 0, 0}, {-0.1989975f, 0, -0.98f, 0}}};
const Vec4 kOsSkyUp{0, 1, 0, 0};
constexpr uint32_t kOsGradingLayer = 0, kOsCorrectionLayer = 1;
// The scene's fog: views 0 and 1, linear over this depth range.
constexpr uint32_t kOsFoggedViews = 3;
constexpr float kOsFogNear = 40.0f, kOsFogFar = 880.0f;

// Sort bytes of the sky's parts on the kind's layer.
constexpr uint8_t kOsStarOrder = 250, kOsBandOrder = 251, kOsMoonOrder = 252;
// Ring slots of the shooting lights: eight a second living under a second.
constexpr uint32_t kOsLightSlots = 16;
// The hills write no depth (a sky mesh that does is queued as a piece set):
// they draw after the dome, depth-tested against the scene before them.
constexpr uint8_t kOsSkyMeshOrder = 251;
// The sky-colour probes' looks: the light (1), the sky and ground tints of
// the atmosphere block (3 and 4), each a pair lerped by the day.
constexpr uint32_t kOsProbeLight = 0, kOsProbeSky = 4, kOsProbeGround = 6;
// The dome's render states: drawn behind everything, no depth written.
constexpr uint32_t kOsStarStateLow = 0x001A4015u;
constexpr float kOsDomeRayleigh = 0.3f, kOsDomeMie = 0.6f, kOsDomeSun = 0.6f;
// The dome's share of its tone-mapped colour: the grading and the glow
// pass lift the frame after it.
constexpr float kOsDomeGain = 0.45f;
// The sprite field's share of its glow left in full day.
constexpr float kOsDaySprites = 0.15f;
// The sun disc and its glow, the second body: the sprite pair, the disc's
// depth-tested state, the textures.
constexpr uint32_t kOsSunDiscLow = 0x0002C114u, kOsBodyLow = 0x00024114u, kOsSpriteHigh = 0x041C8000u;
constexpr uint16_t kOsSunDiscTexture = 283;
// The band's share of its light left with the light on the horizon.
constexpr float kOsBandFloor = 0.3f;
// The band's share of its light left in full day.
constexpr float kOsBandDayShare = 0.4f;
// The planet's lens (index, extents, depth range), its footprint's half
// size in the lens plane, the cone its cells keep to and where its rim
// begins to take the rim colour (0 facing the camera, 1 at the limb).
constexpr LensTerms kOsPlanetLens = {1.25f, 1.0f, 1.0f, 0.0f, 1.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr float kOsPlanetFootprint = 0.4f, kOsPlanetCone = 1.0471976f, kOsPlanetRimInner = 0.35f;

// The star layer's ring: 24 segments of 18 rings from the zenith to below
// the horizon, turning slowly about the sky's vertical axis.
const SkyElementSettings kOsStarElement = {600.0f, 0.01047198f, -3.1415927f, 3.1415927f, 24u | 18u << 16};
constexpr float kOsStarFirstAngle = 0.0f, kOsStarLastAngle = 1.75f;

// Wisps of cloud low round the horizon, between 520 and 600 units out.
const CloudBandSettings kOpenSkyClouds = {
    env_pale_cloud_material(600.0f), {520.0f, 600.0f, 0.02f, 0.35f, {0.0f, 0.0f, 1.0f}, 0.5f, 1.0f, 0.0f, 0.0f, -1000.0f},
    1200.0f};

OpenSky* open_sky_of(void* environment) { return static_cast<OpenSky*>(environment); }

uint16_t os_texture_id_of(const OpenSkyKey& key) {
  if ((key.name_space | key.name) == 0) return 0xFFFF;
  const int32_t id = tex_find_id_by_key(tex_key64(AssetKey{key.name_space, key.name}));
  return id < 0 || id > 0xFFFE ? uint16_t(0xFFFF) : uint16_t(id);
}

// The bands' frame: the sky's up axis as the band's z.
Mat34 os_band_frame(const Mat34& sky) {
  const Mat34 up_z{{{1, 0, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 0}}};
  Mat34 out;
  mat34_mul(sky, up_z, &out);
  return out;
}

// The atmosphere of ten coefficients as the colour functions take it.
// Rayleigh and Mie constants, sun brightness, Mie asymmetry and the
// wavelengths come from the set; the shell is the thin one of the skies.
SkyAtmosphereSettings os_atmosphere_of(const float c[kAtmosphereCoefficients]) {
  return SkyAtmosphereSettings{{c[0], c[1], c[2], c[3], 40.0f, c[5], 0.25f, {c[7], c[8], c[9]}}, 1.0f, 0.0001f,
                               1.025f};
}

void os_star_body(const SkyAtmosphereSettings& a, StarLayerSettings* out) {
  *out = StarLayerSettings{};
  out->first_angle = kOsStarFirstAngle;
  out->last_angle = kOsStarLastAngle;
  SkyBody& body = out->body;
  // The dome looks through thinner air than the sky's colour functions
  // sample: the noon sky stays blue down to a pale horizon, the reds
  // belong to the low sun.
  AtmosphereParams air = a.params;
  air.kr *= kOsDomeRayleigh;
  air.km *= kOsDomeMie;
  air.esun *= kOsDomeSun;
  gfx_atmosphere_coeffs(&body.coeffs, air, 1.0f);
  body.camera = Vec4{0.0f, 0.0f, 1.0f + a.camera_height, 0.0f};
  body.radius = a.body_radius;
  body.outer_radius = a.outer_radius;
  body.density = 0.5f;
  body.share = 0.5f;
  body.exposure = 1.5f;
  body.mie_share = 1.0f;
  body.g = a.params.g;
  out->low_word = kOsStarStateLow;
  out->high_word = kProShadePackSlot << 26 | kStarLayerPair << 18 | uint32_t(kStarLayerFormat) << 11;
}

uint32_t os_rgb_word(const Vec4& c) {
  auto byte = [](float x) { return uint32_t(std::lround(std::clamp(x, 0.0f, 1.0f) * 255.0f)); };
  return byte(c.x) | byte(c.y) << 8 | byte(c.z) << 16;
}

Vec4 os_mix(const Vec4& a, const Vec4& b, float t) {
  return Vec4{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, 1.0f};
}

// The planet's elements: their start angles, and their bodies from their
// models on the Planet pack's glow and clouded-surface pairs.
void os_start_planet(OpenSky* s, float time, uint32_t glow_seed, uint32_t band_seed) {
  env_start_sky_element_b(&s->glow_body, kOpenSkyGlowElement, glow_seed, time);
  s->lit_band.start_angle = rand_pm_next(float(band_seed)) * 2.9258362e-9f - kMathPi;
  s->lit_band.time = time;
  s->planet_ready = s->band_ready = 0;
  ShaderPackRecord* pack = gfx_shader_pack(kPlanetPackSlot);
  if (!pack || !pack->pairs || kOpenSkySurfacePair >= pack->pair_count) return;
  GlowBodyShape& shape = s->planet_shape;
  shape = GlowBodyShape{};
  if (env_sky_body_mesh(static_cast<const uint8_t*>(s->glow_body.mesh), &s->planet_mesh, &s->planet_format)) {
    env_prepare_glow_body(static_cast<const uint8_t*>(s->glow_body.mesh), &pack->pairs[kOpenSkyGlowPair]);
    // The body seen through a weak lens, its cells shifted by the
    // element's two random values.
    shape.mesh = &s->planet_mesh;
    shape.lens = kOsPlanetLens;
    shape.centre = Vec4{0, 0, 0, 0};
    shape.half_size = Vec4{kOsPlanetFootprint, kOsPlanetFootprint, 0, 0};
    shape.offset[0] = s->glow_body.random[0];
    shape.offset[1] = s->glow_body.random[1];
    s->planet_ready = gfx_prepare_lens_terms(&shape.lens) ? 1 : 0;
  }
  SkyLightRecord& light = s->band_light;
  light = SkyLightRecord{};
  if (env_sky_body_mesh(static_cast<const uint8_t*>(s->lit_band.mesh), &s->band_mesh, &s->band_format)) {
    env_prepare_lit_sky_mesh(static_cast<const uint8_t*>(s->lit_band.mesh), &pack->pairs[kOpenSkySurfacePair]);
    // The banded giant's map once round the band (coordinates in whole
    // maps, whatever its size or whether it has streamed in yet), its
    // clouds drifting slowly across it; one whole copy of the mesh.
    light.surface.width = light.surface.height = 1.0f;
    light.surface.surface = UvAnim{1.0f, 1.0f, 0.0f, 0.0f, 0.0f};
    light.surface.clouds = UvAnim{1.0f, 1.0f, 0.0f, 0.3f, 0.004f};
    light.surface_texture = kOpenSkyBandSurface;
    light.textures[0] = kOpenSkyBandClouds;
    light.mesh = &s->band_mesh;
    light.copies = 1.0f;
    light.second = 1.0f;
    light.angle_a = 0.0f;
    light.angle_b = kMathHalfPi;
    s->band_ready = 1;
  }
}

// The evening planet, drawn while the sky shows: the glow body pale by day
// and warm after it, touched by the light's colour, and its band lit by the
// light after the day, brighter as the light stands higher.
void os_draw_planet(OpenSky* s, const Mat34& sky, const Vec4& light, const Vec4& light_colour, float day, float k,
                    float v, DrawLayer* layer) {
  const Mat34 frame = env_open_sky_planet_frame(sky);
  const float night = 1.0f - day;
  if (s->planet_ready) {
    // A pale disc by day, a warm glow at dusk and night; its rim takes the
    // light's colour.
    const float a = 0.8f + 0.2f * night;
    const GlowBodySettings glow{{0.0f, 0.0f, 0.0f},
                                kOsPlanetCone,
                                {(0.7f + 0.3f * night + 0.15f * light_colour.x) * a,
                                 (0.68f + 0.1f * night + 0.15f * light_colour.y) * a,
                                 (0.78f - 0.3f * night + 0.15f * light_colour.z) * a},
                                {(0.35f + 0.4f * light_colour.x) * a, (0.25f + 0.4f * light_colour.y) * a,
                                 (0.3f + 0.4f * light_colour.z) * a},
                                1.0f};
    SkyBody body{};
    body.radius = 1.0f;
    body.glow_inner = kOsPlanetRimInner;
    const DrawStateWords words =
        gfx_words_with_format(DrawStateWords{kOpenSkyPlanetLow, kPlanetPackSlot << 26 | kOpenSkyGlowPair << 18},
                              s->planet_format);
    env_draw_glow_body(frame, s->glow_body, kOpenSkyGlowElement, light, layer, &s->planet_shape, body, glow, v, words);
  }
  const float gain = env_open_sky_band_gain(day, k, v);
  if (s->band_ready && gain > 0.0f) {
    // The light's colour half whitened, so that a dim night light still
    // shows the band.
    PlanetSurface& surface = s->band_light.surface;
    surface.colour = Vec4{0.5f + 0.5f * light_colour.x, 0.5f + 0.5f * light_colour.y, 0.5f + 0.5f * light_colour.z, 1.0f};
    surface.intensity = 2.5f;
    surface.time = s->lit_band.time;
    const DrawStateWords words =
        gfx_words_with_format(DrawStateWords{kOpenSkyPlanetLow, kPlanetPackSlot << 26 | kOpenSkySurfacePair << 18},
                              s->band_format);
    env_draw_lit_sky_mesh(env_open_sky_band_frame(frame), s->lit_band, kOpenSkyBandElement, &s->band_light, layer, gain,
                          words.lo, words.hi);
  }
}

void* open_sky_create(AssetRowHandle row) {
  if (sizeof(OpenSky) + 64 >= arena_free_bytes()) return nullptr;
  auto* s = static_cast<OpenSky*>(arena_alloc(sizeof(OpenSky), 16));
  std::memset(static_cast<void*>(s), 0, sizeof(OpenSky));
  s->row = row;
  const AdbSpan column = row ? adb_row_column_span(row, 0, &g_global_db) : AdbSpan{};
  env_open_sky_bind_row(s, column.data, column.size);
  // Hidden until reset shows it.
  s->fade = EnvFade{kEnvHidden, 0};
  return s;
}

void open_sky_mark_preloads(void* environment, LoadMaskArrays* masks, int32_t level) {
  // The row and everything it names: its models, textures and overrides.
  if (const OpenSky* s = open_sky_of(environment)) env_mark_row_dependencies(masks, level, &s->row, 1);
  env_mark_track_asset(masks, level, kOpenSkyTrack.track);
  if (level < 0) return;
  tex_mark_builtin_texture(kOpenSkyGradingTexture, masks, load_mask_level(uint32_t(level)));
  // The scatter models' colour maps.
  for (const uint16_t id : kOpenSkyScatterTextures) tex_mark_builtin_texture(id, masks, load_mask_level(uint32_t(level)));
  // The planet band's map and clouds.
  for (const uint16_t id : {kOpenSkyBandSurface, kOpenSkyBandClouds})
    tex_mark_builtin_texture(id, masks, load_mask_level(uint32_t(level)));
}

void open_sky_start(void* environment, float time, float period, const PlayView& view) {
  const EnvPlayViewScope scope(view);
  OpenSky* s = open_sky_of(environment);
  s->period = period;
  s->lights = nullptr;
  s->running = 1;
  s->track_ready = 0;
  Mat34 camera = kOpenSkyCamera;
  if (env_song_active()) {
    env_ready_track_camera(&s->camera, &s->track_ready, &kOpenSkyTrack);
    camera = env_pose_track_camera(&s->camera);
  }
  cam_set_transform(camera, nullptr, true);
  uint32_t w[10];
  for (uint32_t& x : w) x = rand_next(&g_rand_state);
  env_sphere_start(&s->sphere, &kOpenSkySphere, s->models, kOpenSkySphereSlots, kOpenSkySphereModels, w[0], time);
  s->stars.start_angle = rand_pm_next(float(w[1])) * 2.9258362e-9f - kMathPi;
  s->stars.time = time;
  s->cloud_started = env_start_cloud_band(&s->cloud, &kOpenSkyClouds, w[5]) ? 1 : 0;
  if (arena_free_bytes() > sizeof(EmitterBand) + sizeof(BandItem) * kOsLightSlots + 256) {
    s->lights = static_cast<EmitterBand*>(arena_alloc(sizeof(EmitterBand), alignof(EmitterBand)));
    env_start_emitter_band(s->lights, &kOpenSkyLights, nullptr, time, w[6], kOsLightSlots);
  }
  s->sky_mesh.start_angle = rand_pm_next(float(w[4])) * 2.9258362e-9f - kMathPi;
  s->sky_mesh.time = time;
  // The hills draw with ProShade's coloured sky pair in their own format.
  ShaderPackRecord* pack = gfx_shader_pack(kProShadePackSlot);
  if (s->sky_mesh.mesh && pack && pack->pairs && kSkyMeshPair < pack->pair_count)
    env_prepare_sky_mesh(static_cast<const uint8_t*>(s->sky_mesh.mesh), &pack->pairs[kSkyMeshPair], nullptr);
  os_start_planet(s, time, w[3], w[2]);
  env_sky_body_start(w[7], &s->sun, kOpenSkySun);
  s->occlusion = SunOcclusion{};
  s->occlusion.query.pending = 255;
  env_sky_body_start(w[8], &s->moon, kOpenSkyMoon);
  const SpriteBinding& b = s->sprite_binding;
  s->sprites = nullptr;
  if (b.texture != 0xFFFF) {
    uint32_t width = 0, height = 0;
    TextureRef* ref = tex_get(b.texture);
    if (ref) tex_get_size(&width, &height, ref);
    s->sprites = env_sprite_field_start(&kOpenSkySprites, b.texture,
                                        env_sprite_cell_aspect(width, height, b.columns, b.rows, b.aspect), b.columns,
                                        b.rows, w[9]);
  }
  gfx_reset_scene_lighting();
}

void open_sky_stop(void* environment) {
  OpenSky* s = open_sky_of(environment);
  // The option's post pass off, and the next scene's materials see the
  // renderer's own atmosphere again.
  gfx_set_frame_tint(Vec4{});
  if (s->running) gfx_building_defaults();
  gfx_release_colour_layer(kOsGradingLayer);
  gfx_release_colour_layer(kOsCorrectionLayer);
  gfx_set_view_light_scales(1.0f, kSkyFadedViews);
  env_reset_occlusion(&s->occlusion, 0.0f);
  if (s->running) {
    gfx_set_frame_params(kFrameParamDefaults);
    cam_reset_main_view(false);
  }
  s->running = 0;
}

void open_sky_reset(void* environment, const PlayView& view) {
  const EnvPlayViewScope scope(view);
  OpenSky* s = open_sky_of(environment);
  if (env_song_active()) {
    env_ready_track_camera(&s->camera, &s->track_ready, &kOpenSkyTrack);
    cam_set_transform(env_pose_track_camera(&s->camera), nullptr, true);
    env_offer_ship_time_offset(env_song_seconds() + 24.0f);
  }
  s->fade = EnvFade{kEnvVisible, kEnvFadeFull};
}

void open_sky_update(void* environment, const PlayView& view) {
  const EnvPlayViewScope scope(view);
  OpenSky* s = open_sky_of(environment);
  if (s->track_ready && env_song_active() && !env_camera_held()) cam_set_transform(env_pose_track_camera(&s->camera), nullptr, false);
  env_sphere_music_step(&s->sphere);
  env_sphere_update(&s->sphere, g_env_time, false);
  if (s->cloud_started) {
    const EnvMaterial& m = kOpenSkyClouds.material;
    float values[kFieldClasses] = {};
    env_music_values(values, m.class_count < kFieldClasses ? m.class_count : kFieldClasses);
    env_field_music_multipliers(s->cloud.multipliers, m.music_gain, m.class_count, values, env_power_level());
  }
  s->stars.time = g_env_time;
  s->sky_mesh.time = g_env_time;
  s->glow_body.time = s->lit_band.time = g_env_time;
  if (s->lights) {
    const EnvMaterial& m = kOpenSkyLights.material;
    float values[kFieldClasses] = {};
    env_music_values(values, m.class_count < kFieldClasses ? m.class_count : kFieldClasses);
    env_field_music_multipliers(s->lights->multipliers, m.music_gain, m.class_count, values, env_power_level());
    s->lights->time = g_env_time;
    env_step_emitter_band(s->lights);
  }
  env_step_fade(&s->fade);
}

void os_set_correction(float k, float day) {
  const OpenSkyGrade& g0 = kOpenSkyGrades[0];
  auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
  const float sat_a = lerp(g0.saturation, kOpenSkyGrades[1].saturation, k);
  const float sat_b = lerp(g0.saturation, kOpenSkyGrades[2].saturation, k);
  const float saturation = lerp(sat_a, sat_b, day);
  const float factor_2 = 1.4f - 0.2f * k - 0.4f * k * day;
  constexpr float kNeutral = 1.0f / 128.0f;
  if (std::fabs(saturation - 1.0f) <= kNeutral && std::fabs(factor_2 - 1.0f) <= kNeutral) {
    gfx_release_colour_layer(kOsCorrectionLayer);
    return;
  }
  // Saturation about the luminance axis, then the two exponents.
  const float lum[3] = {0.3f, 0.59f, 0.11f};
  ColourMatrixPayload payload = {};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) payload.rows[r][c] = (1.0f - saturation) * lum[c] + (r == c ? saturation : 0.0f);
  payload.input_exponent = 1.0f;
  payload.output_exponent = factor_2;
  gfx_set_colour_layer(ColourLayerParams{1.0f, 1.0f, 0.0f, {}}, kOsCorrectionLayer, GFX_COLOUR_LAYER_MATRIX, &payload,
                       sizeof payload);
}

void open_sky_draw(void* environment, uint32_t layer_index, const PlayView& play) {
  const EnvPlayViewScope scope(play);
  OpenSky* s = open_sky_of(environment);
  DrawLayer* layer = g_gfx_layers && layer_index < kDrawLayers ? &g_gfx_layers[layer_index] : nullptr;
  if (!layer) return;
  // Both views reach past the dome; another sky's stop may have cut them.
  if (g_gfx_frame_params.main_far != kOsFar || g_gfx_frame_params.far_far != kOsFar) {
    FrameParams params = g_gfx_frame_params;
    params.main_far = params.far_far = kOsFar;
    gfx_set_frame_params(params);
    cam_reset_main_view(false);
  }
  // The post pass the graphics option governs runs at full weight.
  gfx_set_frame_tint(Vec4{1.0f, 1.0f, 1.0f, 1.0f});
  const float v = float(s->fade.level) * (1.0f / 32768.0f);
  const float power = env_power_level();
  // Grading: the level's volume while it is loaded.
  if (tex_get(kOpenSkyGradingTexture)) {
    const uint16_t id = kOpenSkyGradingTexture;
    gfx_set_colour_layer(ColourLayerParams{1.0f, 1.0f, 1.0f, {}}, kOsGradingLayer, GFX_COLOUR_LAYER_TEXTURE, &id,
                         sizeof id);
  }
  gfx_set_view_light_scales(v, kSkyFadedViews);
  env_sky_apply_scroll(s->scroll);
  const float cycle = env_open_sky_cycle(g_env_time, s->period);
  const Mat34& cam = g_cam_main_view.camera;
  const Vec4 eye{cam.r[0].w, cam.r[1].w, cam.r[2].w, 1};
  Mat34 sky;
  env_open_sky_matrix(cycle, eye, &sky);
  Mat34 sun_matrix, moon_matrix;
  Vec4 sun_dir, moon_dir;
  env_body_transform(kOpenSkySun, cycle, s->sun, &sun_matrix, &sun_dir, sky);
  env_body_transform(kOpenSkyMoon, cycle, s->moon, &moon_matrix, &moon_dir, sky);
  const Vec4 sun_at{sun_matrix.r[0].w, sun_matrix.r[1].w, sun_matrix.r[2].w, 1};
  // The day: bright while the sun stands above the horizon, night once it
  // is below; the light turns from the sun toward the second body as the
  // day fades.
  const float day = env_open_sky_day(sun_dir.y);
  const float night = 1.0f - day;
  float blend[kAtmosphereCoefficients];
  env_blend_atmosphere_sets(blend, night);
  blend[2] *= 1.0f - 0.5f * power;
  const SkyAtmosphereSettings air = os_atmosphere_of(blend);
  os_star_body(air, &s->star_settings);
  const Vec4 light = env_slerp_direction(sun_dir, moon_dir, night);
  const float height = vec4_dot3(light, kOsSkyUp);
  const float k = std::clamp(6.6666665f * height, 0.0f, 1.0f);
  os_set_correction(k, day);
  const OpenSkyColours colours = env_open_sky_colours(day, k, v);
  // The dome scatters the day's light: bright blue by day, the low sun's
  // glow at dusk, dark at night.
  const Vec4 dome_light = env_open_sky_colours(day, k, 1.0f).light;
  s->star_settings.sky_light = Vec4{dome_light.x, dome_light.y, dome_light.z, 1.0f};
  // Behind everything, below the dome's rim: the far ground, a meadow's
  // green-brown lit by the ambient and the light.
  const Vec4 meadow{0.30f, 0.38f, 0.18f, 1.0f};
  const Vec4 ground{meadow.x * (colours.ambient.x + 0.7f * colours.light.x),
                    meadow.y * (colours.ambient.y + 0.7f * colours.light.y),
                    meadow.z * (colours.ambient.z + 0.7f * colours.light.z), 1.0f};
  FrameParams params = g_gfx_frame_params;
  params.clear_colour = os_rgb_word(ground);
  params.clear_flag = 1;
  gfx_set_frame_params(params);
  // The dome: the atmosphere scattered toward the light over the star ring.
  // The dome stands upright round the camera whatever the day's turn, so
  // that it always covers the sky; the light's way (from the light toward
  // the camera) colours it from day to night.
  // The ring's zenith is its own z: the element's turn about y (which
  // also flips z) is undone and z is stood up along the world's y.
  const float spin = env_sky_element_angle(s->stars, kOsStarElement);
  const float sn = kOsSkyScale * std::sin(spin), cs = kOsSkyScale * std::cos(spin);
  const Mat34 dome{{{cs, 0, -sn, eye.x}, {-sn, 0, -cs, eye.y}, {0, -kOsSkyScale, 0, eye.z}}};
  const Vec4 travel{-light.x, -light.y, -light.z, 0.0f};
  env_draw_star_layer(dome, s->stars, kOsStarElement, travel, layer, kOsStarOrder, &s->star_settings, v * kOsDomeGain);
  // The sky's probes look through an upright frame round the camera: the
  // colour functions' up is the element's y.
  Mat34 upright;
  mat34_identity(&upright);
  Mat34 probe_frame;
  env_sky_element_matrix(upright, s->stars, kOsStarElement, &probe_frame);
  auto probe = [&](uint32_t first, float height) {
    const OpenSkyProbeTint& a = kOpenSkyProbeTints[first];
    const OpenSkyProbeTint& b = kOpenSkyProbeTints[first + 1];
    const SkyColourLook la{a.sample_angle, a.hue, a.saturation, {a.scale[0], a.scale[1], a.scale[2]}};
    const SkyColourLook lb{b.sample_angle, b.hue, b.saturation, {b.scale[0], b.scale[1], b.scale[2]}};
    const Vec4 c = env_sky_colour_probe_lerp(probe_frame, air, la, lb, day, light, v, std::clamp(height, 0.0f, 1.0f), 1.0f);
    const bool finite = std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z);
    return finite ? Vec4{std::max(c.x, 0.0f), std::max(c.y, 0.0f), std::max(c.z, 0.0f), 1.0f} : Vec4{0, 0, 0, 1};
  };
  // The distant hills (the sky mesh): the light's colour seen through the
  // horizon's haze over the far ground (a flat fill of the light alone
  // reads as a saturated cut-out).
  // The light's colour as the sky tints it: the hills' haze and the fog.
  const Vec4 light_tint = probe(kOsProbeLight, 0.1f);
  if (s->sky_mesh.mesh) {
    const Vec4 tint{0.25f * light_tint.x + 0.45f * colours.horizon.x + 0.3f * ground.x,
                    0.25f * light_tint.y + 0.45f * colours.horizon.y + 0.3f * ground.y,
                    0.25f * light_tint.z + 0.45f * colours.horizon.z + 0.3f * ground.z, 1.0f};
    // They stand on the horizon round the camera whatever the day's turn.
    const Mat34 ground{{{kOsSkyScale, 0, 0, eye.x}, {0, kOsSkyScale, 0, eye.y}, {0, 0, kOsSkyScale, eye.z}}};
    env_draw_sky_mesh(ground, s->sky_mesh, kOpenSkyMeshElement, layer, kOsSkyMeshOrder, 0, kSkyMeshPairWords,
                      Vec4{tint.x, tint.y, tint.z, 1.0f});
  }
  if (v < kOsSkyTiny) return;
  const Mat34 planet_sky{{{kOsSkyScale, 0, 0, eye.x}, {0, kOsSkyScale, 0, eye.y}, {0, 0, kOsSkyScale, eye.z}}};
  os_draw_planet(s, planet_sky, light, light_tint, day, k, v, layer);
  // The scatter models are lit as the turning world lights its models:
  // tint set A the sky's ambient, set B the light, the views' light frame
  // the sky's turn.
  gfx_set_tint_set_a_intensity(v);
  gfx_set_tint_set_b_intensity(v);
  const Vec4 ambient{colours.ambient.x, colours.ambient.y, colours.ambient.z, 0.0f};
  const Vec4 sunlight{colours.light.x, colours.light.y, colours.light.z, 0.4f};
  gfx_set_tint_set_a(ambient, ambient, ambient);
  gfx_set_tint_set_b(sunlight, sunlight);
  Mat34 turn = sky;
  for (Vec4& r : turn.r) r.w = 0.0f;
  gfx_set_light_matrix(3, turn);
  // The sun: its visible share from the last queries drives the flare.
  const ViewRecord& view0 = g_cam_main_view;
  const float expected = env_disc_pixel_area(view0, sun_at, kOpenSkySun.size * kOpenSkySun.distance * kOsSkyScale,
                                             float(g_gfx_device.client_width), float(g_gfx_device.client_height));
  const float share = env_sun_occlusion_step(&s->occlusion, expected, false);
  DrawLayer* body_layer = layer;
  const SkyBodyDraw sun_draw{body_layer, 1, kOsSunDiscLow, kOsSpriteHigh | kOsSunDiscTexture, body_layer, 0, &s->occlusion};
  Mat34 horizon_sky;
  env_open_sky_matrix(0.0f, eye, &horizon_sky);
  horizon_sky = Mat34{{{kOsSkyScale, 0, 0, eye.x}, {0, kOsSkyScale, 0, eye.y}, {0, 0, kOsSkyScale, eye.z}}};
  env_sky_body_draw(kOsSkyUp, sun_draw, kOpenSkySun, horizon_sky, sun_matrix, s->sun);
  env_sun_flare_submit(sun_at, layer, layer,
                       env_sun_flare_factor(share));
  const float glow = env_open_sky_glow(share, height);
  if (glow > kGlowMinStrength) {
    const float r = std::sqrt(vec4_dot3(vec4_minus(sun_at, eye), vec4_minus(sun_at, eye))) * kOpenSkySun.size;
    gfx_set_glow_source(&kLevelGlowDescription, -1, sun_at, r, r * kOpenSkySun.glow_scale, glow);
  }
  if (s->moon_texture != 0xFFFF) {
    const SkyBodyDraw moon_draw{layer, kOsMoonOrder, kOsBodyLow, kOsSpriteHigh | s->moon_texture, body_layer, 1, nullptr};
    env_sky_body_draw(kOsSkyUp, moon_draw, kOpenSkyMoon, horizon_sky, moon_matrix, s->moon);
  }
  // The cloud band, lit by the sky toward the sun.
  const Mat34 frame = os_band_frame(sky);
  if (s->cloud_started) {
    const Vec4 curve{0.0f, 0.0f, 0.0f, 0.35f + 0.65f * day};
    env_draw_cloud_band(frame, curve, Vec4{0, 0, 1, 0}, &s->cloud, &g_gfx_layers[env_translucent_layer(layer_index)],
                        kOsBandOrder, g_env_time, v);
  }
  // The sprites glow against the night and all but fade into the day's sky.
  if (s->sprites)
    env_sprite_field_submit(s->sprites, &g_gfx_layers[env_translucent_layer(layer_index)], kOsBandOrder, horizon_sky,
                            v * (kOsDaySprites + (1.0f - kOsDaySprites) * night));
  // The shooting lights show against the night.
  if (s->lights) {
    const Vec4 curve{0.0f, 0.0f, 0.0f, v * (0.2f + 0.8f * night)};
    env_draw_emitter_band(frame, curve, Vec4{0, 0, 1, 0}, s->lights, &g_gfx_layers[env_translucent_layer(layer_index)],
                          kOsBandOrder);
  }
  // Both views fog linearly from 40 to 880 units in the light's colour.
  const ViewFog fog{GFX_FOG_LINEAR, Vec4{light_tint.x, light_tint.y, light_tint.z, 0}, kOsFogNear, kOsFogFar};
  gfx_set_view_depth_params(fog, kOsFoggedViews);
  const float b = 0.6f + 0.4f * day;
  const float brightness = (1.0f - (1.0f - b) * 0.7f) * (1.0f - 0.5f * power) * 1.2f;
  // The scene's atmosphere: the presets between day and dusk, the probed
  // sky and ground tints, the sphere's depth range and the backdrops.
  OpenSkyPresets presets;
  env_open_sky_presets(k, day, power, &presets);
  const float z = std::clamp(height, 0.0f, 1.0f);
  const OpenSkyBlockInputs block{brightness,
                                 probe(kOsProbeSky, z),
                                 probe(kOsProbeGround, z),
                                 light,
                                 kOpenSkySphere.radius,
                                 kOpenSkySphere.arc_height,
                                 s->sphere.centre,
                                 s->backdrop_a != 0xFFFF ? tex_get(s->backdrop_a) : nullptr,
                                 s->backdrop_b != 0xFFFF ? tex_get(s->backdrop_b) : nullptr,
                                 day};
  env_open_sky_write_atmosphere(presets, block);
  const Mat34 sphere{{{kOsSkyScale, 0, 0, 0}, {0, kOsSkyScale, 0, 0}, {0, 0, kOsSkyScale, 0}}};
  env_sphere_draw(&s->sphere, brightness, sphere, g_gfx_layers, v, false);
  // The sphere's ground seen through the air: the horizon's haze over it.
  Mat34 arc;
  env_sphere_arc_transform(s->sphere, kOpenSkySphere.arc_height, &arc, sphere);
  env_sphere_submit_arc(arc, layer, s->sphere.arc, colours.horizon);
  env_draw_light_glow(env_translucent_layer(layer_index), v, double(g_env_time) + 100.0);
}

int32_t open_sky_status(void* environment) { return open_sky_of(environment)->fade.state; }
void open_sky_event(void* environment, int32_t event) { env_apply_fade_event(event, &open_sky_of(environment)->fade); }

}  // namespace

void env_open_sky_bind_row(OpenSky* s, const uint8_t* column, uint32_t size) {
  for (const uint8_t*& m : s->models) m = nullptr;
  s->sky_mesh.mesh = s->glow_body.mesh = s->lit_band.mesh = nullptr;
  s->moon_texture = s->backdrop_a = s->backdrop_b = 0xFFFF;
  s->sprite_binding = SpriteBinding{0xFFFF, 1.0f, 0, 0};
  OpenSkyRow row;
  if (!open_sky_row_read(column, size, &row)) return;
  for (uint32_t i = 0; i < kOpenSkyScatterKeys; ++i)
    s->models[i] = env_resolve_sky_model(AssetKey{row.scatter[i].name_space, row.scatter[i].name});
  s->sky_mesh.mesh = env_resolve_sky_model(AssetKey{row.sky_mesh.name_space, row.sky_mesh.name});
  s->glow_body.mesh = env_resolve_sky_model(AssetKey{row.glow_body.name_space, row.glow_body.name});
  s->lit_band.mesh = env_resolve_sky_model(AssetKey{row.lit_mesh.name_space, row.lit_mesh.name});
  AssetKey overrides;
  std::memcpy(&overrides, row.override_hashes, sizeof overrides);
  mat_resolve_state_blocks(&g_global_db, s->scroll, overrides);
  s->moon_texture = os_texture_id_of(row.body_b);
  s->backdrop_a = os_texture_id_of(row.backdrop_a);
  s->backdrop_b = os_texture_id_of(row.backdrop_b);
  const uint16_t sprite = os_texture_id_of(row.sprite_texture);
  if (sprite != 0xFFFF)
    s->sprite_binding = SpriteBinding{sprite, row.sprite_aspect, row.sprite_columns, row.sprite_rows};
}

void env_sky_apply_scroll(const ScrollLayerBlock blocks[kScrollLayerCount]) {
  for (int i = 0; i < kScrollLayerCount; ++i) {
    ScrollLayer& layer = g_scroll_layers[i];
    mat_merge_state_blocks(&layer.block, blocks[i], g_scroll_default_blocks[i]);
    mat_refresh_scroll_layer(&layer);
  }
}

float env_open_sky_cycle(float time, float period) {
  float c;
  if (period > 0.0f) {
    c = 1.0f - time / period;
  } else {
    const float x = time * (1.0f / kOsDefaultCycle);
    c = x - std::floor(x);
  }
  return std::isfinite(c) ? c : 0.0f;
}

void env_open_sky_matrix(float cycle, const Vec4& camera, Mat34* out) {
  const float angle = math_wrap_angle(kOsDayTurn * cycle);
  const float s = std::sin(angle), c = std::cos(angle);
  Mat34 turned;
  mat34_rotate_x_sc_rot(&turned, kOsSkyBase, Vec4{s, s, s, s}, Vec4{c, c, c, c});
  const Mat34 scaled{{{kOsSkyScale, 0, 0, camera.x}, {0, kOsSkyScale, 0, camera.y}, {0, 0, kOsSkyScale, camera.z}}};
  mat34_postmul_rot(turned, scaled, out);
}

float env_open_sky_day(float sun_height) {
  const float d = (sun_height + 0.02f) * 11.111111f;
  return std::isfinite(d) ? std::clamp(d, 0.0f, 1.0f) : 0.0f;
}

OpenSkyColours env_open_sky_colours(float day, float height, float visibility) {
  // Night, the low sun's dusk and the high sun's day.
  const Vec4 horizon_night{0.02f, 0.03f, 0.08f, 1}, horizon_dusk{0.85f, 0.45f, 0.25f, 1}, horizon_day{0.55f, 0.72f, 0.95f, 1};
  const Vec4 light_night{0.12f, 0.16f, 0.32f, 1}, light_dusk{1.0f, 0.6f, 0.35f, 1}, light_day{1.0f, 0.96f, 0.88f, 1};
  const Vec4 ambient_night{0.04f, 0.05f, 0.12f, 1}, ambient_day{0.3f, 0.36f, 0.48f, 1};
  OpenSkyColours c;
  c.horizon = os_mix(horizon_night, os_mix(horizon_dusk, horizon_day, height), day);
  c.light = os_mix(light_night, os_mix(light_dusk, light_day, height), day);
  c.ambient = os_mix(ambient_night, ambient_day, day);
  for (Vec4* v : {&c.horizon, &c.light, &c.ambient}) *v = Vec4{v->x * visibility, v->y * visibility, v->z * visibility, 1};
  return c;
}

Vec4 env_slerp_direction(const Vec4& a, const Vec4& b, float t) {
  const Vec4 k = vec4_cross3(a, b);
  const float k2 = vec4_dot3(k, k);
  if (k2 <= 1.0f / 1048576.0f) return b;
  const float len = std::sqrt(k2);
  const Vec4 n{k.x / len, k.y / len, k.z / len, 0};
  const float angle = std::atan2(len, vec4_dot3(a, b)) * t;
  const float c = std::cos(angle), s = std::sin(angle);
  const Vec4 na = vec4_cross3(n, a);
  const float nd = vec4_dot3(n, a) * (1.0f - c);
  return Vec4{a.x * c + na.x * s + n.x * nd, a.y * c + na.y * s + n.y * nd, a.z * c + na.z * s + n.z * nd, 0};
}

void env_blend_values(const float* a, const float* b, float* out, uint32_t n, float x) {
  for (uint32_t i = 0; i < n; ++i) out[i] = (1.0f - x) * b[i] + x * a[i];
}

float env_open_sky_glow(float share, float height) {
  const float a = share <= kOsSkyTiny ? 0.0f : share >= 0.09998474f ? 1.0f : 10.0f * share;
  const float b = height < 0.07001526f ? 0.0f : height > 0.07998474f ? 1.0f : (height - 0.07f) * 100.00002f;
  return a * b;
}

void env_blend_sky_presets(const float* a, const float* b, float* out, float x) {
  env_blend_values(a, b, out, kSkyPresetValues, x);
}

void env_blend_atmosphere_sets(float* out, float x) {
  env_blend_values(kOpenSkyAtmosphereNight, kOpenSkyAtmosphereDay, out, kAtmosphereCoefficients, x);
}

void env_open_sky_presets(float k, float day, float power, OpenSkyPresets* out) {
  env_blend_sky_presets(kOpenSkyPresetDay, kOpenSkyPresetBase, out->toward_sky, k);
  env_blend_sky_presets(kOpenSkyPresetDusk, kOpenSkyPresetBase, out->toward_glow, k);
  // The power window dims the sky, its haze colours and the backdrops.
  for (float* p : {out->toward_sky, out->toward_glow}) {
    p[9] *= 1.0f - 0.5f * power;
    for (int i = 10; i <= 12; ++i) p[i] *= 1.0f - 0.85f * power;
    for (int i : {15, 16, 17, 19, 20, 21}) p[i] *= 1.0f - 0.75f * power;
  }
  env_blend_sky_presets(out->toward_glow, out->toward_sky, out->final_values, day);
}

void env_open_sky_write_atmosphere(const OpenSkyPresets& presets, const OpenSkyBlockInputs& in) {
  BuildingParams& p = g_gfx_building_params;
  const float* f = presets.final_values;
  // A's first value is the brightness; B (from A's second) the sky tint.
  p.ab[0] = in.brightness;
  p.ab[1] = in.probe_sky.x;
  p.ab[2] = in.probe_sky.y;
  p.ab[3] = in.probe_sky.z;
  p.ab[4] = 0.0f;
  p.sun_direction = Vec4{in.light.x, in.light.y, in.light.z, p.sun_direction.w};
  p.m = Vec4{f[0], f[1], f[2], f[3]};
  p.d = Vec4{f[4], f[5], f[6], f[7]};
  p.e = Vec4{in.probe_ground.x, in.probe_ground.y, in.probe_ground.z, f[9]};
  p.fg[0] = f[8];
  // The haze's depth range: from past the sphere's surface to its arc.
  const float znear = kOsSkyScale * (in.sphere_radius + f[14]);
  const float zfar = kOsSkyScale * (in.sphere_radius + in.arc_height);
  gfx_building_set_fade(Vec4{f[10], f[11], f[12], f[13]},
                        Vec4{kOsSkyScale * in.sphere_centre.x, kOsSkyScale * in.sphere_centre.y,
                             kOsSkyScale * in.sphere_centre.z, 0.0f},
                        znear, zfar);
  p.band[0] = p.i.w = 0.4f;
  p.band[1] = 0.2f;
  p.band[2] = 32.0f;
  const float* x = presets.toward_sky;
  const float* y = presets.toward_glow;
  env_blend_backdrop_layers(&p, Vec4{x[15], x[16], x[17], x[18]}, in.backdrop_b, Vec4{y[15], y[16], y[17], y[18]},
                            Vec4{x[19], x[20], x[21], x[22]}, in.backdrop_a, Vec4{y[19], y[20], y[21], y[22]}, in.day,
                            f[23], f[24], f[25], f[26]);
}

float env_open_sky_band_gain(float day, float height, float visibility) {
  const float light = kOsBandFloor + (1.0f - kOsBandFloor) * std::clamp(height, 0.0f, 1.0f);
  const float g = light * (kOsBandDayShare + (1.0f - kOsBandDayShare) * (1.0f - day)) * visibility;
  return std::isfinite(g) ? std::max(g, 0.0f) : 0.0f;
}

Mat34 env_open_sky_planet_frame(const Mat34& sky) {
  Mat34 out;
  mat34_translate_along_axes(&out, sky, kOpenSkyPlanetAt);
  return out;
}

Mat34 env_open_sky_band_frame(const Mat34& planet) {
  const float c = std::cos(kOpenSkyBandTilt), s = std::sin(kOpenSkyBandTilt);
  const Mat34 tilt{{{1, 0, 0, 0}, {0, c, -s, 0}, {0, s, c, 0}}};
  Mat34 out;
  mat34_mul(planet, tilt, &out);
  return out;
}

const EnvKindOps kOpenSkyOps = {
    kRecordOpenSky, open_sky_create, open_sky_mark_preloads, open_sky_start, open_sky_stop,
    open_sky_reset, open_sky_update, nullptr,                open_sky_draw,  open_sky_status,
    open_sky_event, nullptr,         nullptr,
};

void env_begin_open_sky(uint32_t argument) {
  if (!env_begin_kind(argument, kRecordOpenSky, &kOpenSkyOps)) return;
  env_prepare_proshade_decl(kStarLayerPair, kStarLayerFormat);
  env_prepare_proshade_decl(kSphereArcPair, kStarLayerFormat);
  env_register_draw_type_once();
  env_install_band_geometries();
}

EnvMaterial env_pale_cloud_material(float point_scale) {
  EnvMaterial m = env_default_material();
  m.size_low = 0.00357f * point_scale;
  m.size_high = 0.01786f * point_scale;
  m.saturation_low = 0.0f;
  m.saturation_high = 0.3f;
  m.alpha_low = 60;
  m.alpha_high = 200;
  m.hue_spread = 20;
  m.glint_threshold = 1e30f;
  m.class_count = 5;
  m.music_gain = 1.5f;
  return m;
}
