// The mesh background kind: its operations, zones, path objects, sun and
// the renderer settings of its descriptions.
#include "env/kinds/mesh_background.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/scalar.h"
#include "core/math/random.h"
#include "core/math/rotation.h"
#include "data/database/asset_database.h"
#include "data/loading/loader.h"
#include "env/scene/background_draw.h"
#include "env/scene/background_eval.h"
#include "env/scene/draw.h"
#include "env/scene/globals.h"
#include "env/scene/light_glow.h"
#include "env/kinds/mesh_background_sky.h"
#include "env/sky/cloud_band_draw.h"
#include "env/sky/planet_kinds.h"
#include "env/scene/play_view.h"
#include "env/sky/spinning.h"
#include "fx/particles/batch_kinds.h"
#include "fx/scene/emitters.h"
#include "generated/content_ids.h"
#include "render/draw/records.h"
#include "render/lighting/level_lights.h"
#include "render/lighting/tint_sets.h"
#include "render/post/colour_lut.h"
#include "render/post/tint.h"
#include "render/textures/builtin.h"
#include "render/view/cameras.h"

namespace {
constexpr float kSunCycleSeconds = 240.0f;
// This is 1 - 1/65536: a fade level below it counts as not fully shown, and the draw then clears
// the view to black.
constexpr float kShownLevel = 0.99998474f;
constexpr float kMinShown = 1.0f / 65536.0f;
constexpr float kMinZoneValue = 1.0f / 65536.0f;
constexpr float kMinFogGap = 1.0f / 1024.0f;
// The square of 1.1, because the overlap test compares squared lengths: a gap must be under about
// 1/1.1 of the summed sizes to count.
constexpr float kOverlapSlack = 1.21f;
// Relative difference of squared axis lengths still taken as one scale.
constexpr float kZoneUniformSlack = 1e-5f;
constexpr uint16_t kMaxPathObjects = 0xFFFF;
constexpr uint32_t kGradingLayer = 0;
constexpr uint8_t kSkySortOrder = 249;
constexpr float kGlowTimeOffset = 100.0f;
constexpr uint32_t kMainViews = 3;
// A directional light's mask bits that hand the sun its orientation: sent,
// and the orientation bit.
constexpr uint8_t kSceneLightOrientsSun = 2 | 8;
// The sun's direction before the sky turns it.
constexpr Vec4 kSunDirection = {0.45785f, -0.83139f, -0.51490f, 0.0f};

MeshBackground* mesh_bg_of(void* environment) { return static_cast<MeshBackground*>(environment); }

// Copied byte by byte because a value inside a row need not be aligned for a float.
float mesh_bg_f32(const uint8_t* bytes) {
  float v;
  std::memcpy(&v, bytes, 4);
  return v;
}
uint32_t mesh_bg_u32(const uint8_t* bytes) {
  uint32_t v;
  std::memcpy(&v, bytes, 4);
  return v;
}

Vec4 mesh_bg_position(const Mat34& matrix) { return Vec4{matrix.r[0].w, matrix.r[1].w, matrix.r[2].w, 1.0f}; }
// An axis is a column of the matrix, so the index steps from x within each of the three rows;
// column 3 would be the position.
Vec4 mesh_bg_axis(const Mat34& matrix, int second_index) { return Vec4{(&matrix.r[0].x)[second_index], (&matrix.r[1].x)[second_index], (&matrix.r[2].x)[second_index], 0.0f}; }
float mesh_bg_length(const Vec4& vec) { return std::sqrt(vec4_dot3(vec, vec)); }
Vec4 mesh_bg_unit(const Vec4& vec) {
  const float len = mesh_bg_length(vec);
  // A zero-length vector gives +z instead of a division by zero, so callers get a usable direction
  // even from a collapsed axis.
  return len > 0.0f ? Vec4{vec.x / len, vec.y / len, vec.z / len, 0.0f} : Vec4{0.0f, 0.0f, 1.0f, 0.0f};
}

// Both shapes have their surface at distance 1 in the zone's unit frame. The point (0.8, 0.8, 0)
// is at 0.8 in a box, so inside, but at about 1.13 for a sphere, so outside.
float mesh_bg_zone_distance(uint8_t shape, const Vec4& local) {
  if (shape != kZoneBox) return mesh_bg_length(local);
  return std::max({std::fabs(local.x), std::fabs(local.y), std::fabs(local.z)});
}

// The width is measured in the zone's unit distance: 0.25 gives 4, so the weight climbs from 0 at
// the surface to 1 at distance 0.75. A width too small to divide by leaves the falloff flag clear,
// which makes a hard edge.
float mesh_bg_inverse_width(float width, uint8_t* flags) {
  if (width > kMinZoneValue) {
    *flags |= kZoneFalloff;
    return 1.0f / width;
  }
  return 0.0f;
}

// World to a zone's unit frame. A node scaled the same along its three
// perpendicular axes takes the cheap inverse; a stretched or sheared zone
// needs the whole one, or its extent would be wrong.
void mesh_bg_zone_inverse(const Mat34& node, Mat34* out) {
  const Vec4 a = mesh_bg_axis(node, 0), b = mesh_bg_axis(node, 1), c = mesh_bg_axis(node, 2);
  const float aa = vec4_dot3(a, a), bb = vec4_dot3(b, b), cc = vec4_dot3(c, c);
  // The slack scales with the squared axis length, so the test does not depend on the zone's size:
  // an axis of length 10 has aa = 100 and allows a difference of 0.001. A zero first axis fails
  // the test and takes the full inverse.
  const float slack = kZoneUniformSlack * aa;
  const bool uniform = aa > 0.0f && std::fabs(bb - aa) <= slack && std::fabs(cc - aa) <= slack &&
                       std::fabs(vec4_dot3(a, b)) <= slack && std::fabs(vec4_dot3(a, c)) <= slack &&
                       std::fabs(vec4_dot3(b, c)) <= slack;
  if (uniform)
    mat34_inverse_orthogonal(out, node);
  else
    mat34_inverse(out, node);
}

// The rows of one type in the background's group.
uint32_t mesh_bg_group_rows(uint32_t name_hash, uint32_t type, AssetRowHandle* first) {
  // The all-ones value stays in place when the lookup finds no group. The count is then 0 and
  // `first` is left untouched, so it may be used only with a count above 0.
  uint32_t prefix = 0xFFFFFFFFu;
  const uint32_t group = adb_find_name_record(&g_global_db, name_hash, &prefix);
  if (prefix == 0xFFFFFFFFu) return 0;
  return adb_table_range(&g_global_db, type, prefix, first, group);
}
AssetRowHandle mesh_bg_row_at(AssetRowHandle first, uint32_t index) {
  return AssetRowHandle::make(first.prefix(), first.table(), first.row() + index);
}
// The rest-pose world matrix of the node a row sits at; identity past the
// scene's nodes.
Mat34 mesh_bg_row_node(const BgScene& scene, AssetRowHandle row) {
  const uint32_t node = adb_row_extra_word(&g_global_db, row);
  if (scene.worlds && node < scene.nodes.count) return scene.worlds[node];
  Mat34 m;
  mat34_identity(&m);
  return m;
}

template <typename T>
T* mesh_bg_array(uint32_t count) {
  // Room is checked before allocating, with a margin for alignment. Null stands both for an empty
  // list and for a full arena, and callers treat either as having no elements. No constructors
  // run, so an element must be written before it is counted.
  if (count == 0 || arena_free_bytes() < sizeof(T) * size_t{count} + alignof(T) + 64) return nullptr;
  return static_cast<T*>(arena_alloc(sizeof(T) * size_t{count}, alignof(T)));
}

void mesh_bg_build_zones(MeshBackground* mesh) {
  AssetRowHandle first{};
  // At most 255 rows are taken because each zone keeps its row number in a byte, which the sort
  // uses to break ties.
  uint32_t n = std::min<uint32_t>(mesh_bg_group_rows(mesh->background_hash, kRecordFogZone, &first), 255u);
  mesh->fog_zones = mesh_bg_array<FogZone>(n);
  mesh->fog_zone_count = 0;
  for (uint32_t i = 0; mesh->fog_zones && i < n; ++i) {
    const AssetRowHandle row = mesh_bg_row_at(first, i);
    const AdbSpan b = adb_row_column_span(row, 0, &g_global_db);
    // The count moves on only when a row is accepted, so the next row reuses the slot of a refused
    // one and the array has no gaps. The index passed is still the row's own.
    if (env_make_fog_zone(b.data, b.size, mesh_bg_row_node(mesh->scene, row), uint8_t(i), &mesh->fog_zones[mesh->fog_zone_count]))
      ++mesh->fog_zone_count;
  }
  env_sort_fog_zones(mesh->fog_zones, mesh->fog_zone_count);
  n = std::min<uint32_t>(mesh_bg_group_rows(mesh->background_hash, kRecordTintZone, &first), 255u);
  mesh->tint_zones = mesh_bg_array<TintZone>(n);
  mesh->tint_zone_count = 0;
  for (uint32_t i = 0; mesh->tint_zones && i < n; ++i) {
    const AssetRowHandle row = mesh_bg_row_at(first, i);
    const AdbSpan b = adb_row_column_span(row, 0, &g_global_db);
    if (env_make_tint_zone(b.data, b.size, mesh_bg_row_node(mesh->scene, row), uint8_t(i),
                           &mesh->tint_zones[mesh->tint_zone_count]))
      ++mesh->tint_zone_count;
  }
  env_sort_tint_zones(mesh->tint_zones, mesh->tint_zone_count);
}

// Evaluates each object's node and the camera at the object's own time in the scene, then stores
// the direction and apparent size seen from there. It needs the scene loaded and the duration set,
// since the sky's turn at that moment is taken out of the direction.
void mesh_bg_build_path_objects(MeshBackground* mesh, uint32_t count) {
  const BgScene& s = mesh->scene;
  AssetRowHandle first{};
  mesh_bg_group_rows(mesh->background_hash, kRecordPathObject, &first);
  mesh->path_objects = mesh_bg_array<PathObject>(count);
  mesh->path_object_count = 0;
  if (!mesh->path_objects) return;
  const float song = env_song_end_seconds();
  for (uint32_t i = 0; i < count; ++i) {
    const AssetRowHandle row = mesh_bg_row_at(first, i);
    const AdbSpan b = adb_row_column_span(row, 0, &g_global_db);
    // A missing or short row is skipped, so the final count can be lower than the number of rows.
    if (!b.data || b.size < kPathObjectRowBytes) continue;
    int32_t frame;
    std::memcpy(&frame, b.data, 4);
    const double t = env_path_object_time(s, frame);
    Mat34 node;
    SceneCamera camera;
    env_scene_eval_node(&node, &camera, uint16_t(std::min<uint32_t>(adb_row_extra_word(&g_global_db, row), 0xFFFFu)),
                        s, t);
    const Vec4 to = vec4_minus(mesh_bg_position(node), mesh_bg_position(camera.matrix));
    // The floor keeps the divisions below finite when the node sits on the camera.
    const float d = std::max(mesh_bg_length(to), 1.0f / 1024.0f);
    // The sky frame at the object's time: the sun angle of that song time.
    const double env_time = s.length > 0.0f ? t * double(song) / double(s.length) : 0.0;
    const float angle = env_sun_angle(*mesh->desc, env_sun_progress(float(env_time), mesh->duration));
    Mat34 turn;
    // The draw places the objects through a sky matrix turned by the sun angle. Turning by the
    // negative angle here cancels that at the object's own time, so it then shows where the scene
    // put it.
    mat34_rotation_z_orbit(&turn, -angle);
    PathObject& o = mesh->path_objects[mesh->path_object_count++];
    o = {};
    o.planet_kind = b.data[8];
    o.size = mesh_bg_f32(b.data + 4);
    // Size over distance: an axis of length 50 seen from 1000 away gives 0.05. The overlap test
    // compares these values with the gaps between unit directions.
    o.apparent_size = mesh_bg_length(mesh_bg_axis(node, 0)) / d;
    o.push_out = 1.0f;
    o.inverse_distance = 1.0f / d;
    o.direction = mesh_bg_unit(mat34_rotate_vector(turn, to));
    o.second = mesh_bg_unit(mat34_rotate_vector(turn, mesh_bg_axis(node, 1)));
  }
  // Runs after the loop because it compares every pair of objects.
  env_push_out_path_objects(mesh->path_objects, mesh->path_object_count);
}

// ---- Operations -----------------------------------------------------------------------

// The cut-mesh set of the description's piece style (the deep-space set 0 for
// the space scenes; the menus' sky is set 1); a style past the sets takes set 1.
uint32_t mesh_bg_piece_set(const BackgroundDesc& d) { return d.piece_style < kCutMeshSetCount ? d.piece_style : kEnvSkySet; }

void* mesh_bg_create(AssetRowHandle row) {
  // A null row gives an empty span, from which the background hash reads as 0; the description is
  // then looked up with that hash.
  const AdbSpan record = row ? adb_row_column_span(row, 0, &g_global_db) : AdbSpan{};
  MeshBackground* m = env_make_mesh_background(record.data, record.size);
  if (m) m->row = row;
  if (m) m->sky_parts = env_mesh_bg_create_sky(m->desc, record.data, record.size);
  return m;
}

void mesh_bg_mark_preloads(void* environment, LoadMaskArrays* masks, int32_t level) {
  MeshBackground* m = mesh_bg_of(environment);
  if (level < 0) return;
  env_scene_mark_preloads(m->desc->scene_name, masks, uint32_t(level), m->desc->settings, m->background_hash);
  env_cut_mesh_mark_preloads(mesh_bg_piece_set(*m->desc), masks, level);
  // The result is 0 for a description without a grading texture and for a level past the load
  // mask's level bits, and nothing is marked then.
  if (const uint32_t grading = env_mesh_bg_level_subasset(m, level))
    tex_mark_builtin_texture(grading, masks, load_mask_level(uint32_t(level)));
}

// Builds what the later operations work on. The scene must load before the path objects and the
// zones, because both take matrices from its nodes, and the duration must be set before the path
// objects, which derive their sun angles from it.
void mesh_bg_start(void* environment, float time, float, const PlayView& view) {
  const EnvPlayViewScope scope(view);
  MeshBackground* m = mesh_bg_of(environment);
  m->duration = env_song_end_seconds();
  m->started = 1;
  uint32_t words[4];
  // All four words are drawn at once, whichever sky parts exist, so the shared random state moves
  // on by the same amount for every background.
  for (uint32_t& w : words) w = rand_next(&g_rand_state);
  AssetRowHandle first{};
  // More path objects than a 16-bit count holds are left out.
  const uint32_t n = std::min<uint32_t>(mesh_bg_group_rows(m->background_hash, kRecordPathObject, &first),
                                        kMaxPathObjects - 1u);
  // One entry more than the path objects is asked for. With n held to 65534, n + 1 is at most
  // 65535 and still fits the 16-bit argument.
  env_scene_load(&m->scene, m->desc->settings, &g_global_db, m->background_hash, uint16_t(n + 1),
                 m->desc->scene_name);
  mesh_bg_build_path_objects(m, n);
  env_cut_mesh_create(&kSpinningSkyConfig, &m->sky, env_cut_mesh_set(mesh_bg_piece_set(*m->desc)));
  env_mesh_bg_start_sky(m->sky_parts, time, words);
  mesh_bg_build_zones(m);
  // The factor is 2 pi / 2^32, which maps a random word to an angle from -pi to pi: the word 2^31
  // gives about 0. With an emitter among the sky parts the fourth word is used, else the third.
  m->spin_phase = float(m->sky_parts && m->sky_parts->parts.emitter ? words[3] : words[2]) * 1.4629181e-9f - kMathPi;
  gfx_reset_scene_lighting();
  Mat34 camera;
  const Vec4* pose = m->desc->start_pose;
  cam_build_projection(pose[0], pose[1], &camera);
  cam_set_transform(camera, nullptr, true);
  (void)time;
}

void mesh_bg_stop(void* environment) {
  MeshBackground* m = mesh_bg_of(environment);
  gfx_set_frame_tint(Vec4{0.0f, 0.0f, 0.0f, 0.0f});
  gfx_set_shadow_defaults();
  m->started = 0;
  env_mesh_bg_stop_sky(m->sky_parts);
  env_cut_mesh_stop(&m->sky);
  env_scene_stop(&m->scene);
  // The view's planes go back to the defaults, the frame's clear stays the
  // song's: a scene stopped mid-song must not leave the frame uncleared.
  const FrameClear clear{g_gfx_frame_params.clear_colour, g_gfx_frame_params.clear_flag};
  gfx_set_frame_params(kFrameParamDefaults);
  gfx_set_frame_clear(clear);
  cam_reset_main_view(false);
  gfx_release_colour_layer(kGradingLayer);
}

void mesh_bg_reset(void* environment, const PlayView& view) {
  const EnvPlayViewScope scope(view);
  MeshBackground* m = mesh_bg_of(environment);
  const double song = env_song_seconds();
  // The scene starts at the point matching the current song position, so a reset in mid-song does
  // not send it back to the beginning.
  env_scene_reset(&m->scene, env_scene_time_of_song(song, env_song_end_seconds(), m->scene.length));
  // One random word serves both the cut-mesh sky and the sky parts.
  const uint32_t r = rand_next(&g_rand_state);
  env_cut_mesh_reset(&m->sky, float(song), r);
  env_mesh_bg_reset_sky(m->sky_parts, r, float(song));
  m->meter = {255, 0.0f, 0.0f};
  m->fade = {kEnvVisible, kEnvFadeFull};
  // The offset is offered only when it lies above the value that stands for none.
  if (m->desc->ship_time_offset > kNoShipTimeOffset) env_offer_ship_time_offset(m->desc->ship_time_offset);
}

void mesh_bg_update(void* environment, const PlayView& view) {
  const EnvPlayViewScope scope(view);
  MeshBackground* m = mesh_bg_of(environment);
  // The fade steps first, so the scene update below already gets this frame's level.
  env_step_fade(&m->fade);
  const float length = env_song_end_seconds();
  // Maps the environment time to a share of the song and that to scene time: 50 s into a 200 s
  // song is 0.25, or 20 s in a scene of 80 s. The finite check must come before the clamp, which
  // would let a NaN through.
  float progress = length > 0.0f ? g_env_time / length : 0.0f;
  progress = std::isfinite(progress) ? std::clamp(progress, 0.0f, 1.0f) : 0.0f;
  env_scene_update(&m->scene, double(progress) * double(m->scene.length), false, false,
                   float(m->fade.level) / float(kEnvFadeFull));
  for (uint32_t i = 0; m->scene.light_slots && i < m->scene.settings->light_slot_count; ++i)
    env_update_peak_meter(m->scene.settings->light_slot_entries[i].meter, &m->scene.light_slots[i]);
  env_update_peak_meter(m->desc->meter, &m->meter);
  env_cut_mesh_update(&m->sky, g_env_time);
  env_mesh_bg_update_sky(m->sky_parts, g_env_time);
}

void mesh_bg_extra(void* environment, const PlayView& view) {
  const EnvPlayViewScope scope(view);
  // The scene's camera is applied only while nothing else holds the camera.
  if (!env_camera_held()) env_scene_apply_camera(&mesh_bg_of(environment)->scene, false);
}

// Sets the frame's state first (grading, view, shadows, light, fog, tint) and then draws, since
// the drawing relies on that state. The state is set even when the fade is at zero; the scene,
// bands, glow and path objects are skipped then.
void mesh_bg_draw(void* environment, uint32_t layer_index, const PlayView& play) {
  const EnvPlayViewScope scope(play);
  MeshBackground* m = mesh_bg_of(environment);
  const BackgroundDesc& d = *m->desc;
  const float f = float(m->fade.level) / float(kEnvFadeFull);
  const float p = env_power_level();
  // 1. Colour grading.
  if (d.grading_texture != 0) {
    const uint16_t id = uint16_t(d.grading_texture);
    gfx_set_colour_layer(ColourLayerParams{1.0f, 1.0f, 1.0f, {}}, kGradingLayer, GFX_COLOUR_LAYER_TEXTURE, &id, sizeof id);
  } else {
    gfx_release_colour_layer(kGradingLayer);
  }
  // 2. The main view at the world scale; cleared to black while fading.
  // Shown, it keeps the frame's clear: a scene that leaves parts of the
  // picture undrawn would show the last frame there, and through the
  // grading table that frame is graded again every frame until it burns out.
  FrameParams view = *d.view;
  // The scaling is done on a copy. Scaling the description itself would multiply the distances
  // again on every frame.
  view.main_far *= d.world_scale;
  view.far_near *= d.world_scale;
  view.far_far *= d.world_scale;
  view.clear_colour = g_gfx_frame_params.clear_colour;
  view.clear_flag = g_gfx_frame_params.clear_flag;
  if (f < kShownLevel) {
    view.clear_colour = 0;
    view.clear_flag = 1;
  }
  gfx_set_frame_params(view);
  cam_reset_main_view(false);
  // 3. Shadows.
  ShadowSettings shadow = d.shadow ? *d.shadow : ShadowSettings{};
  // With no shadow record the defaults are set and read back, so the on flag and the world scale
  // below apply to them in the same way.
  if (!d.shadow) {
    gfx_set_shadow_defaults();
    shadow = g_gfx_shadow;
  }
  // Only the on bit is replaced, by the low bit of the description's flag; the other flags keep
  // their values.
  shadow.flags = uint8_t((shadow.flags & ~GFX_SHADOW_ON) | (d.shadow_flag & 1));
  shadow.distance *= d.world_scale;
  shadow.caster_extension *= d.world_scale;
  for (float& o : shadow.split_offsets) o *= d.world_scale;
  gfx_set_shadow_settings(shadow);
  // 4. Lighting at the fade.
  gfx_set_tint_set_a_intensity(f);
  gfx_set_tint_set_b_intensity(f);
  // 6. Sun and sky.
  const Mat34& cam = g_cam_main_view.camera;
  const Vec4 eye = mesh_bg_position(cam);
  const float sun = env_sun_angle(d, env_sun_progress(g_env_time, m->duration));
  // The sky is centred on the eye, so it moves along with the camera and no camera movement brings
  // it closer.
  const Mat34 sky = env_sky_matrix(eye, d.world_scale, sun);
  const Mat34 sun_frame = env_mesh_bg_sun_frame(m->scene, d, sky);
  gfx_set_light_matrix(kMainViews, sun_frame);
  const MeshBgSkySettings* element = m->sky_parts ? m->sky_parts->parts.sky : nullptr;
  const Mat34 frame = env_mesh_bg_element_frame(sky, element, d.world_scale);
  const Vec4 toward = env_mesh_bg_sun_toward(sun, d.sun_follows_camera != 0);
  // 7. An open sky lights the scene with its colour toward the sun.
  Vec4 sky_colour;
  const bool probed = env_mesh_bg_sky_probe(m->sky_parts, frame, toward, &sky_colour);
  // `probed` has to be tested first, because `element` is null for a background without sky parts.
  if (probed && element->horizon) {
    const Vec4 sun_colour = env_scene_sun_colour(m->scene);
    gfx_set_tint_set_b_colour(Vec4{sky_colour.x * sun_colour.x, sky_colour.y * sun_colour.y,
                                   sky_colour.z * sun_colour.z, sun_colour.w});
  }
  // 8. Fog: an open sky's colour takes the place of the record's, then the
  // zones at the camera blend in, so that a zone's own colour (the works'
  // smog) still shows under an open sky.
  ViewFog fog = d.fog;
  fog.znear *= d.world_scale;
  fog.zfar *= d.world_scale;
  if (probed) fog.colour = Vec4{sky_colour.x, sky_colour.y, sky_colour.z, fog.colour.w};
  if (m->fog_zone_count) fog = env_blend_fog_zones(m->fog_zones, m->fog_zone_count, fog, eye);
  // Power dims the fog by up to half and the fade scales the result: power 0.5 at full fade gives
  // 0.75. Only the colour is scaled; its w stays.
  const float fog_gain = (1.0f - 0.5f * p) * f;
  fog.colour = Vec4{fog.colour.x * fog_gain, fog.colour.y * fog_gain, fog.colour.z * fog_gain, fog.colour.w};
  gfx_set_view_depth_params(fog, 1);
  if (d.second_fog) gfx_set_view_depth_params(fog, 2);
  // 9. Tint.
  const Vec4 white{1.0f, 1.0f, 1.0f, 1.0f};
  if (m->tint_zone_count)
    gfx_set_frame_tint(
        env_blend_tint_zones(m->tint_zones, m->tint_zone_count, d.tint_default ? white : Vec4{}, eye));
  else
    gfx_set_frame_tint(d.tint_default ? white : Vec4{});
  // 10-11. The scene, then the sky.
  if (f >= kMinShown) env_scene_draw(&m->scene, f, p);
  // Null when the layers do not exist or the index is out of range; the sky below is drawn only
  // with a layer.
  DrawLayer* layer = g_gfx_layers && layer_index < kDrawLayers ? &g_gfx_layers[layer_index] : nullptr;
  const SceneVisibilityLayout at = env_scene_visibility_layout(m->scene);
  const bool sky_shown = (env_scene_visibility_byte(m->scene, at.sky) & 1u) != 0;
  // The cut-mesh sky is the fallback: it is drawn only when the star sky call reports that it drew
  // nothing. The sky's visibility bit switches off both, and the bands further down.
  if (layer && sky_shown && !env_mesh_bg_draw_star_sky(m->sky_parts, frame, toward, layer, f, p))
    env_cut_mesh_draw(&m->sky, layer, kSkySortOrder, mat34_from_position(eye), f);
  if (f < kMinShown) return;
  // 13. Backdrop and bands.
  const uint32_t translucent_index = env_translucent_layer(layer_index);
  DrawLayer* translucent =
      g_gfx_layers && translucent_index < kDrawLayers ? &g_gfx_layers[translucent_index] : nullptr;
  if (sky_shown) env_mesh_bg_draw_bands(m->sky_parts, frame, toward, layer, translucent, g_env_time, f);
  // 14. The light glow.
  env_draw_light_glow(env_translucent_layer(layer_index), f, double(g_env_time) + kGlowTimeOffset);
  // 15. The path objects as planets.
  const MeshBgPlanetLook look{d.path_object_scale * d.world_scale, m->spin_phase, m->meter.value, f, p,
                              element != nullptr};
  // The visibility entries of the path objects follow the sky's, hence the + 1. The matrix has
  // scale 1 because the world scale is already part of the scale in `look`.
  env_mesh_bg_draw_path_objects(m->path_objects, m->path_object_count, m->scene, at.sky + 1,
                                env_sky_matrix(eye, 1.0f, sun), toward, look, layer, translucent);
}

int32_t mesh_bg_status(void* environment) { return mesh_bg_of(environment)->fade.state; }
void mesh_bg_event(void* environment, int32_t event) { env_apply_fade_event(event, &mesh_bg_of(environment)->fade); }

bool g_mesh_bg_set_up = false;
// The kind counts as one user of the planet kinds from its begin to its leave.
bool g_mesh_bg_planet_user = false;

}  // namespace

uint32_t env_mesh_bg_level_subasset(const MeshBackground* background, int32_t level) {
  // Levels take bits 1-10 of the load mask; the ships' bits follow.
  constexpr int32_t kLevelLoadBits = 10;
  if (!background || level < 0 || level >= kLevelLoadBits) return 0;
  return background->desc->grading_texture;
}

// The entries are matched by position, so their order must follow the fields of EnvKindOps. The
// two operations at the end are not provided.
const EnvKindOps kMeshBackgroundOps = {
    kRecordMeshBackground, mesh_bg_create, mesh_bg_mark_preloads, mesh_bg_start, mesh_bg_stop, mesh_bg_reset,
    mesh_bg_update,        mesh_bg_extra,  mesh_bg_draw,          mesh_bg_status, mesh_bg_event, nullptr,
    nullptr,
};

// ---- Zones -------------------------------------------------------------------------------

bool env_make_fog_zone(const uint8_t* row, size_t size, const Mat34& node, uint8_t index, FogZone* out) {
  if (!row || size < kFogZoneRowBytes) return false;
  FogZone z = {};
  z.inverse_width = mesh_bg_inverse_width(mesh_bg_f32(row), &z.flags);
  const uint32_t colour = mesh_bg_u32(row + 4);
  // A colour word of zero means that the zone leaves the fog colour alone; one non-zero byte, even
  // only the fourth, makes it blend all four components.
  if (colour != 0) z.flags |= kFogZoneColour;
  z.colour = Vec4{float(row[4]) / 255.0f, float(row[5]) / 255.0f, float(row[6]) / 255.0f, float(row[7]) / 255.0f};
  z.fog_far = mesh_bg_f32(row + 8);
  z.fog_near = mesh_bg_f32(row + 12);
  if (z.fog_near > kMinZoneValue) z.flags |= kFogZoneNear;
  // The far distance takes part only when it lies beyond the near one: near 10 and far 10 leave
  // the flag clear. Near is compared here even when it is too small to set its own flag.
  if (z.fog_near + kMinZoneValue < z.fog_far) z.flags |= kFogZoneFar;
  // The byte is signed, so 0xFF is priority -1 and sorts before 0.
  z.priority = int8_t(row[16]);
  z.shape = row[17] == 0 ? kZoneBox : kZoneSphere;
  z.index = index;
  mesh_bg_zone_inverse(node, &z.inverse);
  *out = z;
  return true;
}

bool env_make_tint_zone(const uint8_t* row, size_t size, const Mat34& node, uint8_t index, TintZone* out) {
  if (!row || size < kTintZoneRowBytes) return false;
  TintZone z = {};
  z.inverse_width = mesh_bg_inverse_width(mesh_bg_f32(row), &z.flags);
  // Only the value 1 makes the zone pull towards white; other values pull towards zero.
  if (row[4] == 1) z.flags |= kTintZoneWhite;
  z.priority = int8_t(row[5]);
  z.shape = row[6] == 0 ? kZoneBox : kZoneSphere;
  z.index = index;
  mesh_bg_zone_inverse(node, &z.inverse);
  *out = z;
  return true;
}

// Puts low priorities first. Zones are blended in array order, so a higher priority is applied
// later and covers the ones before it. The index settles ties, since std::sort does not keep equal
// elements in order.
void env_sort_fog_zones(FogZone* zones, uint32_t count) {
  if (!zones) return;
  std::sort(zones, zones + count, [](const FogZone& first, const FogZone& second) {
    return first.priority != second.priority ? first.priority < second.priority : first.index < second.index;
  });
}
void env_sort_tint_zones(TintZone* zones, uint32_t count) {
  if (!zones) return;
  std::sort(zones, zones + count, [](const TintZone& first, const TintZone& second) {
    return first.priority != second.priority ? first.priority < second.priority : first.index < second.index;
  });
}

float env_zone_weight(uint8_t shape, uint8_t flags, float inverse_width, const Mat34& inverse, const Vec4& point) {
  const float d = mesh_bg_zone_distance(shape, mat34_transform_point(inverse, point));
  // Written as a negated comparison so that a NaN distance also counts as outside.
  if (!(d < 1.0f)) return 0.0f;
  if (!(flags & kZoneFalloff)) return 1.0f;
  // With a width of 0.25 the inverse is 4: distance 0.9 gives 0.4, while distance 0.5 gives 2 and
  // is cut to 1.
  return std::min((1.0f - d) * inverse_width, 1.0f);
}

ViewFog env_blend_fog_zones(const FogZone* zones, uint32_t count, const ViewFog& base, const Vec4& point) {
  ViewFog f = base;
  for (uint32_t i = 0; i < count; ++i) {
    const FogZone& z = zones[i];
    const float v = env_zone_weight(z.shape, z.flags, z.inverse_width, z.inverse, point);
    if (v <= 0.0f) continue;
    auto mix = [v](float zone, float current) { return v * zone + (1.0f - v) * current; };
    if (z.flags & kFogZoneColour)
      f.colour = Vec4{mix(z.colour.x, f.colour.x), mix(z.colour.y, f.colour.y), mix(z.colour.z, f.colour.z),
                      mix(z.colour.w, f.colour.w)};
    if (z.flags & kFogZoneNear) f.znear = mix(z.fog_near, f.znear);
    if (z.flags & kFogZoneFar) f.zfar = mix(z.fog_far, f.zfar);
  }
  // Near and far blend separately and can cross, so far is raised to stay past near.
  f.zfar = std::max(f.zfar, f.znear + kMinFogGap);
  return f;
}

Vec4 env_blend_tint_zones(const TintZone* zones, uint32_t count, const Vec4& start, const Vec4& point) {
  Vec4 c = start;
  for (uint32_t i = 0; i < count; ++i) {
    const TintZone& z = zones[i];
    const float v = env_zone_weight(z.shape, z.flags, z.inverse_width, z.inverse, point);
    if (v <= 0.0f) continue;
    const float target = (z.flags & kTintZoneWhite) ? 1.0f : 0.0f;
    // The fourth component blends like the others: from white, a zone without the white flag at
    // weight 0.25 leaves 0.75 in all four.
    c = Vec4{v * target + (1.0f - v) * c.x, v * target + (1.0f - v) * c.y, v * target + (1.0f - v) * c.z,
             v * target + (1.0f - v) * c.w};
  }
  return c;
}

void env_push_out_path_objects(PathObject* objects, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t j = i + 1; j < count; ++j) {
      const Vec4 gap = vec4_minus(objects[i].direction, objects[j].direction);
      const float sizes = objects[i].apparent_size + objects[j].apparent_size;
      // Two objects of size 0.1 have sizes 0.2, squared 0.04. A gap of 0.15 gives 0.0225 x 1.21 =
      // 0.027 and counts as an overlap; a gap of 0.19 gives 0.044 and does not.
      if (!(vec4_dot3(gap, gap) * kOverlapSlack < sizes * sizes)) continue;
      // The smaller inverse distance belongs to the farther object, and a tie picks the later one.
      // The factor is overwritten rather than added up, so the last overlapping pair decides it:
      // sizes of 0.2 give 1.2.
      PathObject& farther = objects[i].inverse_distance < objects[j].inverse_distance ? objects[i] : objects[j];
      farther.push_out = sizes + 1.0f;
    }
}

// The first float of the curve data is used as frames per second: frame 59 at 30 gives 60 / 30 = 2
// s. Without animation or a usable rate the time is 0.
double env_path_object_time(const BgScene& scene, int32_t frame) {
  if (!scene.animated || !scene.animation.curves || scene.animation.curve_bytes < 4) return 0.0;
  const float r = mesh_bg_f32(scene.animation.curves);
  if (!(r > 0.0f) || !std::isfinite(r)) return 0.0;
  const double t = (double(frame) + 1.0) / double(r);
  return std::isfinite(t) ? t : 0.0;
}

// ---- Sun and sky ----------------------------------------------------------------------------

float env_sun_progress(float env_time, float duration) {
  // With a known duration the progress falls from 1 at time 0 to 0 at the end. Without one it
  // rises from 0 towards 1 in each cycle: 300 s is 1.25 cycles and gives 0.25.
  if (duration > 0.0f && std::isfinite(duration)) return 1.0f - env_time / duration;
  const float cycles = env_time / kSunCycleSeconds;
  return std::isfinite(cycles) ? cycles - std::floor(cycles) : 0.0f;
}

float env_sun_angle(const BackgroundDesc& desc, float progress) {
  float a = desc.sun_start + (desc.sun_end - desc.sun_start) * progress;
  if (!std::isfinite(a)) return 0.0f;
  // Wraps the angle into [-pi, pi): 1.5 pi becomes -0.5 pi. The check after it catches a result
  // that rounding has left at pi.
  a = a - kMathTwoPi * std::floor((a + kMathPi) / kMathTwoPi);
  return a >= kMathPi ? a - kMathTwoPi : a;
}

Mat34 env_sky_matrix(const Vec4& camera, float world_scale, float sun_angle) {
  Mat34 m;
  mat34_rotation_z_orbit(&m, sun_angle);
  for (int i = 0; i < 3; ++i) {
    // Only the turn is scaled; the camera position goes into the w column as it is.
    m.r[i] = Vec4{m.r[i].x * world_scale, m.r[i].y * world_scale, m.r[i].z * world_scale, (&camera.x)[i]};
  }
  return m;
}

Mat34 env_mesh_bg_sun_frame(const BgScene& scene, const BackgroundDesc& desc, const Mat34& sky) {
  Mat34 sun;
  mat34_from_direction(mesh_bg_unit(kSunDirection), &sun);
  const LightClassBlock& lights = scene.lights[kLightDirectional];
  for (uint32_t i = 0; lights.records && i < lights.count; ++i) {
    const SceneLight& l = lights.records[i];
    // Both bits must be set. The loop does not stop at a match, so the last such light decides,
    // and the fixed direction stays when there is none.
    if ((l.mask & kSceneLightOrientsSun) == kSceneLightOrientsSun)
      mat34_from_direction_up(l.direction, l.second_axis, &sun);
  }
  if (!desc.sun_follows_camera) return sun;
  Mat34 turned;
  mat34_premul_rot(sky, sun, &turned);
  // The sky matrix carries the world scale, so the frame is built again from unit axes: column 2
  // as the direction and column 1 as the up axis.
  mat34_from_direction_up(mesh_bg_unit(mesh_bg_axis(turned, 2)), mesh_bg_unit(mesh_bg_axis(turned, 1)), &sun);
  return sun;
}

// ---- The kind ---------------------------------------------------------------------------------

MeshBackground* env_make_mesh_background(const uint8_t* record, size_t size) {
  // Returns null when the arena has no room, which the caller must check. The cleared memory
  // leaves the pointers null and the counts zero until start fills them.
  if (arena_free_bytes() < sizeof(MeshBackground) + 64) return nullptr;
  auto* m = static_cast<MeshBackground*>(arena_alloc(sizeof(MeshBackground), alignof(MeshBackground)));
  std::memset(static_cast<void*>(m), 0, sizeof(MeshBackground));
  m->background_hash =
      record && size >= kMeshBackgroundHashOffset + 4 ? mesh_bg_u32(record + kMeshBackgroundHashOffset) : 0;
  m->desc = env_find_background_desc(m->background_hash);
  m->fade = {kEnvVisible, kEnvFadeFull};
  return m;
}

void env_mesh_bg_setup() {
  if (g_mesh_bg_set_up) return;
  g_mesh_bg_set_up = true;
  // The first constant is the reciprocal of 0.01, refined once.
  float k = 100.0f;
  k = k * (2.0f - 0.01f * k);
  env_set_point_light_falloff({k, -3.0f});
  fx_init_emitter_types();
}

void env_reset_mesh_bg_setup() {
  // Does nothing unless the set-up has run; clearing the flag lets it run again.
  if (!g_mesh_bg_set_up) return;
  g_mesh_bg_set_up = false;
  fx_reset_batch_kinds();
}

void env_begin_mesh_background(uint32_t argument) {
  if (!env_begin_kind(argument, kRecordMeshBackground, &kMeshBackgroundOps)) return;
  env_register_draw_type_once();
  env_install_band_geometries();
  // The path objects are planets: the kind is one user of their set-up.
  if (!g_mesh_bg_planet_user) env_register_planet_kinds();
  g_mesh_bg_planet_user = true;
  env_mesh_bg_setup();
}

void env_leave_mesh_background() {
  // Clearing the flag afterwards makes a second leave do nothing, so the planet kinds are not
  // released twice.
  if (g_mesh_bg_planet_user) env_release_planet_kinds();
  g_mesh_bg_planet_user = false;
}
