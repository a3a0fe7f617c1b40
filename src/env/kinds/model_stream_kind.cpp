/*
 * Implements the callbacks in kStreamSkyOps, which share one StreamSky block taken from the arena.
 * Create zeroes the block and resolves the row's models. Start then seeds the stream, field and
 * cut mesh and places the camera, so it must follow create. Reset reseeds the field and cut mesh
 * and sets the fade to full. Update moves the parts to g_env_time, and draw queues them with the
 * fade level as visibility.
 */
#include "env/kinds/model_stream_kind.h"

#include <cmath>
#include <cstring>

#include "audio/music/onsets.h"
#include "core/math/random.h"
#include "core/math/rotation.h"
#include "core/math/scalar.h"
#include "core/memory/arena.h"
#include "data/database/asset_database.h"
#include "data_tables/env/cut_mesh_tables.h"
#include "data_tables/env/sky_rows.h"
#include "data_tables/render/model_row.h"
#include "env/flyby/model_light.h"
#include "env/scene/draw.h"
#include "env/scene/globals.h"
#include "env/scene/light_glow.h"
#include "env/scene/play_view.h"
#include "env/sky/element_draw.h"
#include "fx/effects/power_tint.h"
#include "render/draw/records.h"
#include "render/lighting/level_lights.h"
#include "render/view/cameras.h"

const TrackCameraConfig kStreamSkyTrack = {kSkyCameraTrackKey, Vec4{-1.5708f, 0, 0, 0}, Vec4{1, 0.7f, 1, 0},
                                           Vec4{0, 0, 0, 0},   Vec4{1, 1, 1, 0},        Vec4{0, 0, 0, 0},
                                           4.0f,               4.0f,                    nullptr};

namespace {

constexpr uint32_t kStreamSkySet = 0;
constexpr float kStreamSkyMinVisibility = 1.0f / 65536.0f;
const CutMeshConfig kStreamSkyConfig = {1500.0f, 0.00872665f, -kMathPi, kMathPi, 1};
// The fixed camera is the deep-space backdrop's.
const Mat34 kStreamSkyCamera = {{{-0.990992f, -0.00373239f, 0.133869f, 33.4282f},
                                 {0.0f, 0.999612f, 0.02787f, 20.4386f},
                                 {-0.133921f, 0.0276189f, -0.990607f, 62.2623f}}};
const ViewFog kStreamSkyDepth = {GFX_FOG_LINEAR, Vec4{0.094f, 0.071f, 0.035f, 0.0f}, 50.0f, 250.0f};

StreamSky* stream_sky_of(void* environment) { return static_cast<StreamSky*>(environment); }

// A camera looking along (cos yaw cos pitch, sin pitch, sin yaw cos pitch)
// at the centre from the distance.
Mat34 pos_dir_camera(const Vec4& centre, float yaw, float pitch, float distance) {
  // This direction has length 1 for any yaw and pitch, so the camera ends up exactly the given
  // distance from the centre.
  const Vec4 d{std::cos(yaw) * std::cos(pitch), std::sin(pitch), std::sin(yaw) * std::cos(pitch), 0};
  Mat34 m;
  mat34_from_direction(d, &m);
  // The position goes into the w column after the rotation is built, backing off along d so that
  // the centre lies straight ahead.
  m.r[0].w = centre.x - distance * d.x;
  m.r[1].w = centre.y - distance * d.y;
  m.r[2].w = centre.z - distance * d.z;
  return m;
}

void* stream_sky_create(AssetRowHandle row) {
  // The 64 spare bytes leave room for the 16-byte alignment; a nearly full arena gives null
  // instead of a block.
  if (sizeof(StreamSky) + 64 >= arena_free_bytes()) return nullptr;
  auto* s = static_cast<StreamSky*>(arena_alloc(sizeof(StreamSky), 16));
  // Zeroing matters to later calls: update tests field.desc for null, and a fade level of 0 keeps
  // the sky invisible until reset.
  std::memset(static_cast<void*>(s), 0, sizeof(StreamSky));
  // Without a row the span is empty and the models stay null, but the block is still returned.
  const AdbSpan column = row ? adb_row_column_span(row, 0, &g_global_db) : AdbSpan{};
  env_stream_sky_models(column.data, column.size, s->models);
  return s;
}

void stream_sky_mark_preloads(void*, LoadMaskArrays* masks, int32_t level) {
  env_cut_mesh_mark_preloads(kStreamSkySet, masks, level);
  env_flyby_mark_model_textures(masks, level);
  // The track the start decodes, as the other skies that follow it.
  env_mark_track_asset(masks, level, kStreamSkyTrack.track);
}

void stream_sky_start(void* environment, float time, float span, const PlayView& play) {
  const EnvPlayViewScope scope(play);
  StreamSky* s = stream_sky_of(environment);
  s->span = span;
  s->started = 1;
  // Cleared first, so that a restart without a song leaves update no track to pose.
  s->track_ready = 0;
  Mat34 camera = kStreamSkyCamera;
  if (env_song_active()) {
    env_ready_track_camera(&s->camera, &s->track_ready, &kStreamSkyTrack);
    camera = env_pose_track_camera(&s->camera);
  }
  cam_set_transform(camera, nullptr, true);
  // One draw seeds both the stream and the field; the different XOR constants keep their seeds
  // apart.
  const uint32_t word = rand_next(&g_rand_state);
  env_stream_start(&s->stream, &kModelStreamDesc, kModelStreamEntries, s->models, word ^ 0x21AFC586u, time);
  // The yaw is -60 degrees, so d is about (0.5, 0, -0.866) and the camera stands near (-16.6, 8.7,
  // 77.4).
  const Mat34 placement = pos_dir_camera(Vec4{0, 8.7f, 48.7f, 1}, -1.0472f, 0.0f, 33.183f);
  env_start_field(&s->field, word ^ 0x00A70E05u, &kScrollFieldDescs[kFieldModelStream], placement,
                  env_main_view_shape(), double(time));
  env_cut_mesh_create(&kStreamSkyConfig, &s->sky, env_cut_mesh_set(kStreamSkySet));
  gfx_reset_scene_lighting();
}

void stream_sky_stop(void* environment) {
  StreamSky* s = stream_sky_of(environment);
  s->started = 0;
  env_cut_mesh_stop(&s->sky);
}

void stream_sky_reset(void* environment, const PlayView& view) {
  const EnvPlayViewScope scope(view);
  StreamSky* s = stream_sky_of(environment);
  // Repeated from start because a song may have become active since then.
  if (env_song_active()) {
    env_ready_track_camera(&s->camera, &s->track_ready, &kStreamSkyTrack);
    cam_set_transform(env_pose_track_camera(&s->camera), nullptr, true);
    // The ship's input runs 32 s ahead of the song behind this sky.
    env_offer_ship_time_offset(env_song_seconds() + 32.0f);
  }
  // The seed must be in place before env_reset_field, which is handed nothing but the field.
  s->field.seed = rand_next(&g_rand_state);
  env_reset_field(&s->field);
  env_cut_mesh_reset(&s->sky, 0.0f, rand_next(&g_rand_state));
  s->fade = EnvFade{kEnvVisible, kEnvFadeFull};
}

void stream_sky_update(void* environment, const PlayView& view) {
  const EnvPlayViewScope scope(view);
  StreamSky* s = stream_sky_of(environment);
  if (s->track_ready && !env_camera_held()) cam_set_transform(env_pose_track_camera(&s->camera), nullptr, false);
  env_stream_update_meters(&s->stream);
  // A block that was created but not started has no desc yet, so the table's own material stands
  // in.
  const EnvMaterial& m = s->field.desc ? s->field.desc->material : kScrollFieldDescs[kFieldModelStream].material;
  float values[kFieldClasses] = {};
  // The count is capped at the array's length; entries that are not filled stay 0.
  env_music_values(values, m.class_count < kFieldClasses ? m.class_count : kFieldClasses);
  env_field_music_multipliers(s->field.multipliers, m.music_gain, m.class_count, values, fx_power_tint_amount());
  s->field.time = double(g_env_time);
  env_update_field(&s->field);
  env_stream_advance(&s->stream, g_env_time);
  env_cut_mesh_update(&s->sky, g_env_time);
  env_step_fade(&s->fade);
}

void stream_sky_draw(void* environment, uint32_t layer_index, const PlayView& view) {
  const EnvPlayViewScope scope(view);
  StreamSky* s = stream_sky_of(environment);
  // Set before the layer check, so the fog applies even when nothing is queued. The 3 is a mask
  // for views 0 and 1.
  gfx_set_view_depth_params(kStreamSkyDepth, 3);
  DrawLayer* layer = g_gfx_layers && layer_index < kDrawLayers ? &g_gfx_layers[layer_index] : nullptr;
  if (!layer) return;
  const float v = float(s->fade.level) / float(kEnvFadeFull);
  const Mat34& cam = g_cam_main_view.camera;
  const Vec4 eye{cam.r[0].w, cam.r[1].w, cam.r[2].w, 1.0f};
  // Centred on the eye, so the camera never gets closer to the sky as it moves.
  env_cut_mesh_draw(&s->sky, layer, 255, mat34_from_position(eye), v);
  // Called before the early return so that the lights also receive a visibility of 0.
  env_flyby_light_models(v);
  if (v < kStreamSkyMinVisibility) return;
  env_draw_glow_and_field(env_translucent_layer(layer_index), &s->field, v);
  // The stream is given no visibility, so only the return above keeps its models out once the sky
  // has faded.
  env_stream_draw(s->stream, eye, g_env_time, g_gfx_layers);
  env_draw_light_glow(env_translucent_layer(layer_index), v, double(g_env_time) + 100.0);
}

int32_t stream_sky_status(void* environment) { return stream_sky_of(environment)->fade.state; }
void stream_sky_event(void* environment, int32_t event) { env_apply_fade_event(event, &stream_sky_of(environment)->fade); }

}  // namespace

const uint8_t* env_resolve_sky_model(AssetKey key) {
  const AssetRowHandle row = adb_find_linked_model(key.ns, key.name);
  if (!row) return nullptr;
  const AdbSpan span = adb_row_column_span(row, 0, &g_global_db);
  // The view only checks the layout; the pointer returned is into the database's own bytes, so
  // callers must not free it.
  ModelView v;
  if (!span || !v.open(span.data, span.size)) return nullptr;
  return span.data;
}

bool env_stream_sky_models(const uint8_t* column, uint32_t size, const uint8_t* out[kStreamModels]) {
  // Cleared before the row is read, so a failure leaves no stale pointers.
  for (uint32_t i = 0; i < kStreamModels; ++i) out[i] = nullptr;
  SkyRowKeys keys;
  if (!stream_row_keys(column, size, &keys)) return false;
  for (uint32_t i = 0; i < kStreamModels; ++i) {
    AssetKey key;
    // Copied bytewise because the column promises no alignment; key 2 starts at keys.offset + 2 *
    // kSkyRowKeyBytes.
    std::memcpy(&key, column + keys.offset + i * kSkyRowKeyBytes, sizeof key);
    out[i] = env_resolve_sky_model(key);
  }
  // True means the keys were read; single models may still be null.
  return true;
}

const EnvKindOps kStreamSkyOps = {
    kRecordModelStream, stream_sky_create, stream_sky_mark_preloads, stream_sky_start, stream_sky_stop,
    stream_sky_reset,   stream_sky_update, nullptr,                  stream_sky_draw,  stream_sky_status,
    stream_sky_event,   nullptr,           nullptr,
};

void env_begin_stream_sky(uint32_t argument) {
  if (!env_begin_kind(argument, kRecordModelStream, &kStreamSkyOps)) return;
  env_prepare_proshade_decl(kStarLayerPair, kStarLayerFormat);
  env_register_draw_type_once();
  env_set_slot_geometry(kEnvSlotField, env_field_pass_geometry());
}
