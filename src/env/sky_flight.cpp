/*
 * Runs an environment in which the camera flies along a sampled path through a cut-mesh sky and a
 * scrolling field. env_begin_sky_flight hands the ops table to env_begin_kind, and the table's
 * routines share one SkyFlight taken from the arena. Start samples the path and keeps the renderer
 * settings it replaces for stop to put back. Each update places the camera from the song time
 * before it steps the field and the sky, and draw reads that camera back from the main view.
 */
#include "env/sky_flight.h"

#include <cstring>

#include "core/arena.h"
#include "core/random.h"
#include "data/asset_database.h"
#include "env/env_draw.h"
#include "env/env_globals.h"
#include "env/light_glow.h"
#include "env/play_hooks.h"
#include "env/spinning_sky.h"
#include "fx/power_tint.h"
#include "render/frame/params.h"
#include "core/frame_state.h"
#include "render/draw/records.h"
#include "render/lighting/level_lights.h"
#include "render/lighting/light_sets.h"
#include "render/post/bloom.h"
#include "render/view/cameras.h"

namespace {

constexpr float kSkyFlightMinVisibility = 1.0f / 65536.0f;

SkyFlight* sky_flight_of(void* environment) { return static_cast<SkyFlight*>(environment); }

// Reads two 32-bit words, ns first, with memcpy so that p needs no alignment. The caller must know
// that eight bytes are there.
AssetKey sky_flight_key_at(const uint8_t* p) {
  AssetKey k{};
  std::memcpy(&k.ns, p, 4);
  std::memcpy(&k.name, p + 4, 4);
  return k;
}

// Column 0 of a key's row of `type` when it holds at least `size` bytes.
AdbSpan sky_flight_record(AssetKey key, uint32_t type, uint32_t size, AssetRowHandle* row) {
  *row = adb_find_typed(&g_global_db, key, type);
  if (!*row) return AdbSpan{};
  // The row is handed back even when its column is too short, so callers go by the returned span
  // and not by the row.
  const AdbSpan span = adb_row_column_span(*row, 0, &g_global_db);
  return span && span.size >= size ? span : AdbSpan{};
}

// Follows keys from the flight's own record to a placement record, and from there to a path
// record. A failed lookup ends the chain but not the creation: the flight then keeps an identity
// placement or has no path.
void* sky_flight_create(AssetRowHandle row) {
  Mat34 placement;
  mat34_identity(&placement);
  const uint8_t* path = nullptr;
  size_t path_bytes = 0;
  const AdbSpan record = row ? adb_row_column_span(row, 0, &g_global_db) : AdbSpan{};
  if (record && record.size >= kSkyFlightRecordBytes) {
    AssetRowHandle placement_row{};
    const AdbSpan place =
        sky_flight_record(sky_flight_key_at(record.data + kSkyFlightPlacementKeyOffset), kRecordCameraPlacement,
                          kPlacementRecordBytes, &placement_row);
    if (place) {
      AdbTableRecord table{};
      const AdbBlock* block = adb_row_table(placement_row, &g_global_db, &table);
      Mat34 world;
      // Without a node matrix the placement stays identity, and the path is still looked up.
      if (block && adb_row_node_world_matrix(placement_row, block, &world)) placement = world;
      AssetRowHandle path_row{};
      const AdbSpan p = sky_flight_record(sky_flight_key_at(place.data + kPlacementPathKeyOffset), kRecordCameraPath,
                                          kPathHeaderBytes, &path_row);
      if (p) {
        path = p.data;
        path_bytes = p.size;
      }
    }
  }
  return env_make_sky_flight(placement, path, path_bytes);
}

void sky_flight_mark_preloads(void*, LoadMaskArrays* masks, int32_t level) {
  env_cut_mesh_mark_preloads(kEnvSkySet, masks, level);
}

void sky_flight_start(void* environment, float time, float) {
  SkyFlight* s = sky_flight_of(environment);
  s->started = 1;
  s->saved_far = gfx_set_main_far(kSpinningSkyFar);
  s->saved_bloom = gfx_set_bloom_mode(GFX_BLOOM_THRESHOLD);
  s->samples = nullptr;
  s->sample_count = 0;
  if (s->has_path) {
    const float end = env_song_end_seconds();
    const uint32_t n = env_path_sample_count(end);
    // The product is taken in 64 bits so that a large count can't wrap past the test. If the
    // samples don't fit, the pointer stays null and the camera rests at the placement.
    if (uint64_t(n) * sizeof(PathSample) + 64 < arena_free_bytes()) {
      s->samples = static_cast<PathSample*>(arena_alloc(sizeof(PathSample) * n, 16));
      env_sample_camera_path(s->path, s->placement, end, s->samples, n);
      s->sample_count = n;
    }
  }
  env_cut_mesh_create(&kSpinningSkyConfig, &s->sky, env_cut_mesh_set(kEnvSkySet));
  // Comes after the sampling, because the camera is read from the samples; the field then starts
  // from the same camera.
  const Mat34 camera = env_sky_flight_camera(s, env_song_seconds());
  cam_set_transform(camera, nullptr, true);
  env_start_field(&s->field, 0, &kScrollFieldDescs[kFieldSkyFlight], camera, env_main_view_shape(), double(time));
  gfx_reset_scene_lighting();
}

void sky_flight_stop(void* environment) {
  SkyFlight* s = sky_flight_of(environment);
  // A stop without a start would otherwise hand the zeroed saved values to the renderer.
  if (s->started) {
    gfx_set_main_far(s->saved_far);
    gfx_set_bloom_mode(s->saved_bloom);
  }
  s->started = 0;
  env_cut_mesh_stop(&s->sky);
}

void sky_flight_reset(void* environment) {
  SkyFlight* s = sky_flight_of(environment);
  s->field.seed = rand_next(&g_rand_state);
  env_reset_field(&s->field);
  env_cut_mesh_reset(&s->sky, 0.0f, rand_next(&g_rand_state));
  s->fade = EnvFade{kEnvVisible, kEnvFadeFull};
}

void sky_flight_update(void* environment) {
  SkyFlight* s = sky_flight_of(environment);
  const float song = env_song_seconds();
  cam_set_transform(env_sky_flight_camera(s, song), nullptr, false);
  // Until the field has a description, the sky flight's own entry in the table supplies the
  // material.
  const EnvMaterial& m = s->field.desc ? s->field.desc->material : kScrollFieldDescs[kFieldSkyFlight].material;
  float values[kFieldClasses] = {};
  // The count is capped at the array's size, and classes beyond it keep the value 0.
  env_music_values(values, m.class_count < kFieldClasses ? m.class_count : kFieldClasses);
  env_field_music_multipliers(s->field.multipliers, m.music_gain, m.class_count, values, fx_power_tint_amount());
  // The field runs on the environment's clock, while the camera and the sky mesh follow the song.
  s->field.time = double(g_env_time);
  env_update_field(&s->field);
  env_cut_mesh_update(&s->sky, song);
  env_step_fade(&s->fade);
}

// As the spinning sky's draw, the sky centred on the moving camera.
void sky_flight_draw(void* environment, uint32_t layer_index) {
  SkyFlight* s = sky_flight_of(environment);
  const float v = float(s->fade.level) / float(kEnvFadeFull);
  const Mat34& cam = g_cam_main_view.camera;
  // Only the translation, the w of each row, is taken. The sky travels with the camera, so flying
  // along the path brings no part of it nearer.
  const Mat34 world = mat34_from_position(Vec4{cam.r[0].w, cam.r[1].w, cam.r[2].w, 1.0f});
  DrawLayer* layer = g_gfx_layers && layer_index < kDrawLayers ? &g_gfx_layers[layer_index] : nullptr;
  if (!layer) return;
  env_cut_mesh_draw(&s->sky, layer, 255, world, v);
  // A nearly finished fade skips the glow and field, though the sky mesh is still drawn with v.
  if (v >= kSkyFlightMinVisibility) env_draw_glow_and_field(env_translucent_layer(layer_index), &s->field, v);
}

int32_t sky_flight_status(void* environment) { return sky_flight_of(environment)->fade.state; }

void sky_flight_event(void* environment, int32_t event) { env_apply_fade_event(event, &sky_flight_of(environment)->fade); }

}  // namespace

// The entries are positional and must keep the order of EnvKindOps; a null marks a hook this kind
// doesn't provide.
const EnvKindOps kSkyFlightOps = {
    kRecordSkyFlight, sky_flight_create, sky_flight_mark_preloads, sky_flight_start, sky_flight_stop,
    sky_flight_reset, sky_flight_update, nullptr, sky_flight_draw, sky_flight_status, sky_flight_event,
    nullptr, nullptr,
};

SkyFlight* env_make_sky_flight(const Mat34& placement, const uint8_t* path, size_t path_bytes) {
  // The 64 spare bytes leave room for aligning the block to 16.
  if (sizeof(SkyFlight) + 64 >= arena_free_bytes()) return nullptr;
  auto* s = static_cast<SkyFlight*>(arena_alloc(sizeof(SkyFlight), 16));
  // Stop and the camera rely on the zeroes: started is 0 and samples is null until start has run.
  std::memset(static_cast<void*>(s), 0, sizeof(SkyFlight));
  s->placement = placement;
  s->has_path = env_read_camera_path(path, path_bytes, &s->path) ? 1 : 0;
  return s;
}

Mat34 env_sky_flight_camera(const SkyFlight* flight, float song_seconds) {
  if (!flight->samples || flight->sample_count == 0) return flight->placement;
  return env_path_camera(flight->samples, flight->sample_count, song_seconds);
}

void env_begin_sky_flight(uint32_t argument) {
  if (!env_begin_kind(argument, kRecordSkyFlight, &kSkyFlightOps)) return;
  env_register_draw_type_once();
  env_set_slot_geometry(kEnvSlotField, env_field_pass_geometry());
}
