// The mesh background's sky parts: its built-in sky element and band
// blocks, and their start, steps and draws through the open skies' parts.
#include "env/kinds/mesh_background_sky.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/memory/arena.h"
#include "core/math/scalar.h"
#include "core/math/random.h"
#include "core/math/rotation.h"
#include "data/database/asset_database.h"
#include "env/scene/background_draw.h"
#include "env/sky/cloud_band_draw.h"
#include "env/scene/draw.h"
#include "env/kinds/mesh_background.h"
#include "env/sky/planet_draw.h"
#include "env/sky/planet_kinds.h"
#include "env/scene/play_view.h"
#include "env/field/scroll.h"
#include "fx/particles/emitter_compile.h"
#include "fx/effects/power_tint.h"
#include "fx/preset_names.h"
#include "render/draw/records.h"
#include "render/frame/params.h"
#include "render/shaders/families.h"

namespace {
// The sun's way before the sky turns it (its light travels along it).
constexpr Vec4 kMeshBgSunTravel = {0.45785f, -0.83139f, -0.51490f, 0.0f};
// Body and shell keys of the path objects' planets.
constexpr uint32_t kElementShellKey = 17, kElementBodyKey = 17;
constexpr uint32_t kPiecesShellKey = 129, kPiecesBodyKey = 1;
constexpr float kPulseGrowth = 0.08f;

EnvMaterial mesh_bg_band_material(float size_low, float size_high, uint8_t alpha_low, uint8_t hue_spread) {
  EnvMaterial m = env_default_material();
  m.size_low = size_low;
  m.size_high = size_high;
  m.saturation_low = 0.2f;
  m.saturation_high = 0.6f;
  m.alpha_low = alpha_low;
  m.alpha_high = 255;
  m.hue_spread = hue_spread;
  m.glint_threshold = 1.1f;
  return m;
}

// Dust around the mining scenes: a wide band low over the horizon.
const CloudBandSettings kMeshBgDustBand = {
    mesh_bg_band_material(0.15f, 0.45f, 60, 30),
    {52.0f, 64.0f, -0.05f, 0.45f, {0.0f, 0.0f, 1.0f}, 0.1f, 0.9f, 0.0f, 0.0f, -1000.0f},
    450.0f};
// Stars over the open skies of the element descriptions.
const CloudBandSettings kMeshBgStarBand = {
    mesh_bg_band_material(0.1f, 0.35f, 160, 60),
    {54.0f, 58.0f, 0.05f, 0.95f, {0.0f, 0.0f, 1.0f}, 0.05f, 0.5f, 0.0f, 0.0f, -1000.0f},
    1400.0f};
// Slow lights circling the element descriptions' skies.
const EmitterBandSettings kMeshBgLightBand = {
    mesh_bg_band_material(0.2f, 0.5f, 200, 90),
    {44.0f, 50.0f, 0.0f, 0.5f, {0.0f, 0.0f, 1.0f}, 0.1f, 0.4f, 0.0f, 0.6f, -1000.0f},
    6.0f, 5.0f, 9.0f, 0.02f, 0.08f, 0.6f, 0.1f, &mesh_bg_band_light};

// A clear blue sky of a body like a planet's, seen from just above it.
const MeshBgSkySettings kMeshBgOpenSky = {
    {60.0f, 0.002f, -kMathPi, kMathPi, 48u | 16u << 16},
    {{0.0025f, 0.0015f, 15.0f, -0.9f, 40.0f, 0.0f, 0.25f, {0.65f, 0.57f, 0.475f}}, 1.0f, 0.0001f, 1.025f},
    0.0f, 1.75f,
    -kMathPi, kMathPi,
    {0.0f, 0.0f, 0.0f, 0.0f},
    1, 0.1f,
    0.05f, 1.0f, 0.05f, 0.6f};

// Per description: the cloud band, the emitter band, the sky element.
const MeshBgSkyParts kMeshBgSkyPartsTable[kBackgroundDescs] = {
    {&kMeshBgDustBand, nullptr, nullptr},
    {&kMeshBgStarBand, &kMeshBgLightBand, &kMeshBgOpenSky},
    {&kMeshBgDustBand, nullptr, nullptr},
    {&kMeshBgDustBand, nullptr, nullptr},
    {&kMeshBgDustBand, nullptr, nullptr},
    {&kMeshBgDustBand, nullptr, nullptr},
    {&kMeshBgStarBand, &kMeshBgLightBand, &kMeshBgOpenSky},
    {&kMeshBgDustBand, nullptr, nullptr},
};

// The band lights' effect is compiled once, on the first start that needs it.
bool g_mesh_bg_band_effect_compiled = false;

// The backdrop turns with the sky only.
const SkyElementSettings kMeshBgBackdropSettings = {1.0f, 0.0f, -kMathPi, kMathPi, 0};

Vec4 mesh_bg_sky_scale(const Vec4& vec, float factor) { return Vec4{vec.x * factor, vec.y * factor, vec.z * factor, 0.0f}; }

Vec4 mesh_bg_sky_unit(const Vec4& vec) {
  const float len = std::sqrt(vec4_dot3(vec, vec));
  return len > 0.0f ? Vec4{vec.x / len, vec.y / len, vec.z / len, 0.0f} : Vec4{0.0f, 1.0f, 0.0f, 0.0f};
}

constexpr uint32_t kMeshBgStarStateLow = 0x00024015u;

// The star ring's body: the atmosphere's coefficients, the camera just
// above the surface.
void mesh_bg_star_body(const MeshBgSkySettings& settings, StarLayerSettings* out) {
  *out = StarLayerSettings{};
  out->first_angle = settings.ring_first_angle;
  out->last_angle = settings.ring_last_angle;
  SkyBody& body = out->body;
  gfx_atmosphere_coeffs(&body.coeffs, settings.atmosphere.params, 1.0f);
  body.camera = Vec4{0.0f, 0.0f, 1.0f + settings.atmosphere.camera_height, 0.0f};
  body.radius = settings.atmosphere.body_radius;
  body.outer_radius = settings.atmosphere.outer_radius;
  body.density = 0.5f;
  body.share = 0.5f;
  body.exposure = 1.5f;
  body.mie_share = 1.0f;
  body.g = settings.atmosphere.params.g;
  // Opaque (one, zero), depth-tested against the scene drawn before it, no
  // depth written. (A zero word blends zero with zero: a black sky.)
  out->low_word = kMeshBgStarStateLow;
  out->high_word = kProShadePackSlot << 26 | kStarLayerPair << 18 | uint32_t(kStarLayerFormat) << 11;
}

// The element as the colour functions see it: their up (the element's y)
// is the world's, whatever the sky's turn by the sun angle. (Sampled in
// the turned frame a high sun fell below their horizon and probed black.)
Mat34 mesh_bg_upright_element(const MeshBgSky& sky) {
  Mat34 upright;
  mat34_identity(&upright);
  Mat34 world;
  env_sky_element_matrix(upright, sky.element, sky.parts.sky->element, &world);
  return world;
}

}  // namespace

MeshBgSkyParts env_mesh_bg_sky_parts(const BackgroundDesc* desc) {
  const ptrdiff_t i = desc ? desc - kBackgroundDescTable : 0;
  return kMeshBgSkyPartsTable[i >= 0 && i < ptrdiff_t(kBackgroundDescs) ? i : 0];
}

MeshBgSky* env_mesh_bg_create_sky(const BackgroundDesc* desc, const uint8_t* record, size_t size) {
  if (arena_free_bytes() < sizeof(MeshBgSky) + 64) return nullptr;
  auto* s = static_cast<MeshBgSky*>(arena_alloc(sizeof(MeshBgSky), alignof(MeshBgSky)));
  std::memset(static_cast<void*>(s), 0, sizeof(MeshBgSky));
  s->parts = env_mesh_bg_sky_parts(desc);
  if (s->parts.sky) mesh_bg_star_body(*s->parts.sky, &s->stars);
  if (record && size >= kMeshBackgroundBackdropOffset + 8) {
    uint32_t key[2];
    std::memcpy(key, record + kMeshBackgroundBackdropOffset, sizeof key);
    const AssetRowHandle row =
        (key[0] | key[1]) && g_global_db.block_count ? adb_find_linked_model(key[0], key[1]) : AssetRowHandle{};
    const AdbSpan span = row ? adb_row_column_span(row, 0, &g_global_db) : AdbSpan{};
    s->backdrop.mesh = span.data;
  }
  return s;
}

void env_mesh_bg_start_sky(MeshBgSky* sky, float time, const uint32_t words[4]) {
  if (!sky) return;
  sky->backdrop.start_angle = rand_pm_next(float(words[0])) * 2.9258362e-9f - kMathPi;
  sky->backdrop.time = time;
  sky->cloud_started = sky->parts.cloud && env_start_cloud_band(&sky->cloud, sky->parts.cloud, words[1]) ? 1 : 0;
  sky->emitter = nullptr;
  if (sky->parts.emitter && arena_free_bytes() > sizeof(EmitterBand) + sizeof(BandItem) * kMeshBgEmitterItems + 256) {
    sky->emitter = static_cast<EmitterBand*>(arena_alloc(sizeof(EmitterBand), alignof(EmitterBand)));
    EmitterDesc* effect = sky->parts.emitter->effect;
    if (effect && !g_mesh_bg_band_effect_compiled) {
      fx_compile_emitter_desc(effect);
      g_mesh_bg_band_effect_compiled = true;
    }
    env_start_emitter_band(sky->emitter, sky->parts.emitter, effect, time, words[2], kMeshBgEmitterItems);
  }
}

void env_mesh_bg_stop_sky(MeshBgSky* sky) {
  if (!sky) return;
  sky->emitter = nullptr;
  sky->cloud_started = 0;
}

void env_mesh_bg_reset_sky(MeshBgSky* mesh_bg_sky, uint32_t row, float song_seconds) {
  if (!mesh_bg_sky || !mesh_bg_sky->parts.sky) return;
  const MeshBgSkySettings& k = *mesh_bg_sky->parts.sky;
  mesh_bg_sky->element.start_angle =
      k.start_angle_low + (k.start_angle_high - k.start_angle_low) * rand_pm_next(float(row)) * (1.0f / 2147483648.0f);
  mesh_bg_sky->element.time = song_seconds;
}

void env_mesh_bg_update_sky(MeshBgSky* sky, float env_time) {
  if (!sky) return;
  sky->element.time = env_time;
  sky->backdrop.time = env_time;
  float values[kFieldClasses] = {};
  if (sky->cloud_started) {
    const EnvMaterial& m = sky->parts.cloud->material;
    env_music_values(values, m.class_count < kFieldClasses ? m.class_count : kFieldClasses);
    env_field_music_multipliers(sky->cloud.multipliers, m.music_gain, m.class_count, values, fx_power_tint_amount());
  }
  if (sky->emitter) {
    const EnvMaterial& m = sky->parts.emitter->material;
    env_music_values(values, m.class_count < kFieldClasses ? m.class_count : kFieldClasses);
    env_field_music_multipliers(sky->emitter->multipliers, m.music_gain, m.class_count, values, fx_power_tint_amount());
    sky->emitter->time = env_time;
    env_step_emitter_band(sky->emitter);
  }
}

Mat34 env_mesh_bg_element_frame(const Mat34& sky, const MeshBgSkySettings* settings, float world_scale) {
  // Rows x, z, -y: the frame's z axis is the world's up.
  Mat34 m = sky;
  m.r[1] = sky.r[2];
  m.r[2] = Vec4{-sky.r[1].x, -sky.r[1].y, -sky.r[1].z, sky.r[1].w};
  m.r[1].w = sky.r[1].w;
  m.r[2].w = sky.r[2].w;
  if (settings) {
    m.r[0].w += settings->offset.x * world_scale;
    m.r[1].w += settings->offset.y * world_scale;
    m.r[2].w += settings->offset.z * world_scale;
  }
  return m;
}

Mat34 env_mesh_bg_star_dome(const Mat34& frame, const SkyElement& element, const SkyElementSettings& settings,
                            float distance) {
  // The ring's zenith is its own z, and its atmosphere is lit with the sun
  // in that frame: it stands along the world's up, as the colour functions'
  // does, and turns about it by the element's angle. The star layer's
  // routine multiplies by the element's turn (a reflection at unit scale,
  // its own inverse), so the dome handed to it takes that turn back out.
  const float a = env_sky_element_angle(element, settings);
  const float c = std::cos(a), s = std::sin(a);
  const float size = settings.radius > 0.0f ? distance / settings.radius : mat34_max_scale(frame);
  // The spin about the world's up, the ring's z stood up along it (x, z, -y
  // as rows), and the element's turn undone.
  const Mat34 spin{{{c, 0, s, 0}, {0, 1, 0, 0}, {-s, 0, c, 0}}};
  const Mat34 stand{{{1, 0, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 0}}};
  const Mat34 undo{{{c, 0, -s, 0}, {0, 1, 0, 0}, {-s, 0, -c, 0}}};
  Mat34 stood, dome;
  mat34_mul(spin, stand, &stood);
  mat34_mul(stood, undo, &dome);
  for (int i = 0; i < 3; ++i)
    dome.r[i] = Vec4{dome.r[i].x * size, dome.r[i].y * size, dome.r[i].z * size, frame.r[i].w};
  return dome;
}

Vec4 env_mesh_bg_sun_toward(float sun_angle, bool follows_camera) {
  Vec4 travel = mesh_bg_sky_unit(kMeshBgSunTravel);
  if (follows_camera) {
    Mat34 turn;
    mat34_rotation_z_orbit(&turn, sun_angle);
    travel = mesh_bg_sky_unit(mat34_rotate_vector(turn, travel));
  }
  return Vec4{-travel.x, -travel.y, -travel.z, 0.0f};
}

bool env_mesh_bg_draw_star_sky(MeshBgSky* mesh_bg_sky, const Mat34& frame, const Vec4& sun_toward, DrawLayer* layer,
                               float brightness, float power) {
  if (!mesh_bg_sky || !mesh_bg_sky->parts.sky) return false;
  if (!layer) return true;
  // The star layer's routine takes the light's way, from the sun.
  const Vec4 travel{-sun_toward.x, -sun_toward.y, -sun_toward.z, 0.0f};
  // The ring stands at its radius in the sky's scale, held well inside the
  // far view's depth range (its near plane lies past the radius: a dome
  // left there was clipped away whole, and one just past it lost the
  // screen's corners).
  const SkyElementSettings& k = mesh_bg_sky->parts.sky->element;
  const FrameParams& view = g_gfx_frame_params;
  float distance = mat34_max_scale(frame) * k.radius;
  if (view.far_far > view.far_near && view.far_near > 0.0f)
    distance = std::clamp(distance, std::min(2.5f * view.far_near, 0.5f * view.far_far), 0.5f * view.far_far);
  const Mat34 dome = env_mesh_bg_star_dome(frame, mesh_bg_sky->element, k, distance);
  env_draw_star_layer(dome, mesh_bg_sky->element, mesh_bg_sky->parts.sky->element, travel, layer, kMeshBgStarOrder, &mesh_bg_sky->stars,
                      brightness * (1.0f - 0.5f * power));
  return true;
}

bool env_mesh_bg_sky_probe(const MeshBgSky* mesh_bg_sky, const Mat34& frame, const Vec4& sun_toward, Vec4* out) {
  if (!mesh_bg_sky || !mesh_bg_sky->parts.sky) return false;
  const MeshBgSkySettings& k = *mesh_bg_sky->parts.sky;
  // The world's up is y: the sun's height is its y.
  (void)frame;
  const Mat34 world = mesh_bg_upright_element(*mesh_bg_sky);
  float height = k.horizon_offset + sun_toward.y;
  height = height > 0.0f ? (height < 1.0f ? height : 1.0f) : 0.0f;
  const SkyColourLook plain{0.0f, 0.0f, 1.0f, {1.0f, 1.0f, 1.0f}};
  const Vec4 c = env_sky_colour_probe(world, k.atmosphere, plain, sun_toward, 1.0f, height, 1.0f);
  const bool finite = std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z);
  *out = finite ? Vec4{std::max(c.x, 0.0f), std::max(c.y, 0.0f), std::max(c.z, 0.0f), 1.0f} : Vec4{0, 0, 0, 1.0f};
  return true;
}

Vec4 env_mesh_bg_band_curve(const MeshBgSky& mesh_bg_sky, const Mat34& frame, const Vec4& sun_toward) {
  // The constant 1: the cubic's last coefficient.
  if (!mesh_bg_sky.parts.sky) return Vec4{0.0f, 0.0f, 0.0f, 1.0f};
  const MeshBgSkySettings& k = *mesh_bg_sky.parts.sky;
  // Sampled as the probe samples: the bands' brightness follows the sky
  // colour the scene is lit and fogged by.
  (void)frame;
  const Mat34 world = mesh_bg_upright_element(mesh_bg_sky);
  return env_band_curve(world, k.band_height, k.band_gain, k.atmosphere, sun_toward, k.band_low, k.band_high);
}

uint32_t env_mesh_bg_draw_bands(MeshBgSky* sky, const Mat34& frame, const Vec4& sun_toward, DrawLayer* layer,
                                DrawLayer* translucent, float env_time, float brightness) {
  if (!sky) return 0;
  uint32_t queued = 0;
  if (sky->backdrop.mesh && layer)
    queued += env_draw_sky_mesh(frame, sky->backdrop, kMeshBgBackdropSettings, layer, kMeshBgBackdropOrder, 0,
                                kSkyMeshPairWords, Vec4{brightness, brightness, brightness, 1.0f});
  if (!translucent) return queued;
  const Vec4 curve = env_mesh_bg_band_curve(*sky, frame, sun_toward);
  const Vec4 normal{0.0f, 0.0f, 1.0f, 0.0f};
  if (sky->cloud_started &&
      env_draw_cloud_band(frame, curve, normal, &sky->cloud, translucent, kMeshBgCloudOrder, env_time, brightness))
    ++queued;
  if (sky->emitter && env_draw_emitter_band(frame, curve, normal, sky->emitter, translucent, kMeshBgEmitterOrder))
    ++queued;
  // Each live item also trails its effect, queued on the translucent layer.
  if (sky->emitter && g_gfx_layers && translucent >= g_gfx_layers && translucent < g_gfx_layers + kDrawLayers)
    queued += env_emit_band_items(*sky->emitter, frame, uint32_t(translucent - g_gfx_layers), kMeshBgEmitterOrder);
  return queued;
}

uint32_t env_mesh_bg_draw_path_objects(const PathObject* objects, uint32_t count, const BgScene& scene, uint32_t first_byte,
                                       const Mat34& sky, const Vec4& sun_toward, const MeshBgPlanetLook& look,
                                       DrawLayer* layer, DrawLayer* translucent) {
  if (!objects || !layer) return 0;
  const Vec4 eye{sky.r[0].w, sky.r[1].w, sky.r[2].w, 1.0f};
  Mat34 turn = sky;
  for (Vec4& r : turn.r) r.w = 0.0f;
  const float sun_gain = look.brightness * (1.0f - 0.5f * look.power);
  const float surface_gain = look.brightness * (1.0f - 0.6f * look.power);
  const Vec4 sun_colour{sun_gain, sun_gain, sun_gain, 1.0f};
  const Vec4 surface{surface_gain, surface_gain, surface_gain, 1.0f};
  const Vec4 tint{1.0f, 1.0f, 1.0f, 1.0f};
  uint32_t queued = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const PathObject& o = objects[i];
    if (!(env_scene_visibility_byte(scene, first_byte + i) & 1u)) continue;
    const PlanetKind* kind = o.planet_kind < kPlanetKinds ? env_planet_kind(o.planet_kind) : nullptr;
    if (!kind || !(o.apparent_size > 0.0f) || !std::isfinite(o.push_out)) continue;
    // The direction in the turning sky, then a frame about it spun by the phase.
    const Vec4 forward = mesh_bg_sky_unit(mat34_rotate_vector(turn, o.direction));
    Vec4 side = mat34_rotate_vector(turn, o.second);
    side = vec4_minus(side, mesh_bg_sky_scale(forward, vec4_dot3(side, forward)));
    side = mesh_bg_sky_unit(vec4_dot3(side, side) > 1e-8f ? side : Vec4{forward.y, -forward.x, 0.0f, 0.0f});
    const Vec4 up = vec4_cross3(forward, side);
    const float c = std::cos(look.spin), sn = std::sin(look.spin);
    const Vec4 a = vec4_plus(mesh_bg_sky_scale(side, c), mesh_bg_sky_scale(up, sn));
    const Vec4 b = vec4_minus(mesh_bg_sky_scale(up, c), mesh_bg_sky_scale(side, sn));
    const float distance = o.push_out * look.scale;
    const float radius = o.apparent_size * look.scale * (1.0f + kPulseGrowth * look.pulse);
    const Vec4 at = vec4_plus(eye, mesh_bg_sky_scale(forward, distance));
    const Mat34 transform{{{a.x * radius, b.x * radius, forward.x * radius, at.x},
                           {a.y * radius, b.y * radius, forward.y * radius, at.y},
                           {a.z * radius, b.z * radius, forward.z * radius, at.z}}};
    const uint32_t shell_key = look.sky_element ? kElementShellKey : kPiecesShellKey;
    const uint32_t body_key = look.sky_element ? kElementBodyKey : kPiecesBodyKey;
    queued += planet_submit(transform, sun_toward, sun_colour, surface, layer, kMeshBgPlanetOrder, translucent,
                            shell_key, body_key, tint, kPlanetDescs[o.planet_kind], *kind, nullptr);
  }
  return queued;
}
