/*
 * Flies the main camera along a path stored in the level's data while the spinning sky runs around
 * it. Creation follows keys from the environment row to a placement row and on to a path row, and
 * builds the flight from whatever it finds. Starting samples the path over the song's length, and
 * each update picks the camera from those samples by song position. The remaining hooks pass on to
 * the shared sky parts. Without samples, the camera rests at the placement.
 */
#include "env/sky/flight.h"

#include <cstring>

#include "core/memory/arena.h"
#include "data/database/asset_database.h"
#include "env/scene/draw.h"
#include "env/scene/globals.h"
#include "env/scene/play_view.h"
#include "render/lighting/level_lights.h"
#include "render/view/cameras.h"

namespace {

SkyFlight* sky_flight_of(void* environment) { return static_cast<SkyFlight*>(environment); }

// The bytes come straight from a row and may not be aligned, so both halves are copied out.
AssetKey sky_flight_key_at(const uint8_t* bytes) {
  AssetKey k{};
  std::memcpy(&k.ns, bytes, 4);
  std::memcpy(&k.name, bytes + 4, 4);
  return k;
}

// Column 0 of a key's row of `type` when it holds at least `size` bytes.
AdbSpan sky_flight_record(AssetKey key, uint32_t type, uint32_t size, AssetRowHandle* row) {
  *row = adb_find_typed(&g_global_db, key, type);
  if (!*row) return AdbSpan{};
  const AdbSpan span = adb_row_column_span(*row, 0, &g_global_db);
  // A column that is too short counts as missing, so callers can read their fixed offsets without
  // checking again.
  return span && span.size >= size ? span : AdbSpan{};
}

// A broken link in the chain is no error: what was not found keeps its default, an identity
// placement or a null path. A placement row whose node gives no matrix still has its path read.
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

void sky_flight_start(void* environment, float time, float, const PlayView& view) {
  const EnvPlayViewScope scope(view);
  SkyFlight* s = sky_flight_of(environment);
  env_sky_start(&s->parts);
  // Cleared on every start, so samples from an earlier start are not used if the new ones do not
  // fit.
  s->samples = nullptr;
  s->sample_count = 0;
  if (s->has_path) {
    const float end = env_song_end_seconds();
    const uint32_t n = env_path_sample_count(end);
    // The product is made in 64 bits so that a long song cannot wrap it. If the samples do not
    // fit, the flight still starts and the camera stays at the placement.
    if (uint64_t(n) * sizeof(PathSample) + 64 < arena_free_bytes()) {
      s->samples = static_cast<PathSample*>(arena_alloc(sizeof(PathSample) * n, 16));
      env_sample_camera_path(s->path, s->placement, end, s->samples, n);
      s->sample_count = n;
    }
  }
  // Worked out after sampling, so a start in mid-song puts the camera on the path at once. The
  // field is then started around that same camera.
  const Mat34 camera = env_sky_flight_camera(s, env_song_seconds());
  cam_set_transform(camera, nullptr, true);
  env_start_field(&s->parts.field, 0, &kScrollFieldDescs[kFieldSkyFlight], camera, env_main_view_shape(),
                  double(time));
  gfx_reset_scene_lighting();
}

void sky_flight_stop(void* environment) { env_sky_stop(&sky_flight_of(environment)->parts); }
void sky_flight_reset(void* environment, const PlayView& view) {
  const EnvPlayViewScope scope(view);
  env_sky_reset(&sky_flight_of(environment)->parts);
}

// The camera follows the song; the panels turn with the song position.
void sky_flight_update(void* environment, const PlayView& view) {
  const EnvPlayViewScope scope(view);
  SkyFlight* s = sky_flight_of(environment);
  const float song = env_song_seconds();
  // While the camera is held elsewhere the flight leaves it alone, but the sky below still moves
  // with the song.
  if (!env_camera_held()) cam_set_transform(env_sky_flight_camera(s, song), nullptr, false);
  env_sky_update(&s->parts, kFieldSkyFlight, song);
}

void sky_flight_draw(void* environment, uint32_t layer_index, const PlayView& view) {
  const EnvPlayViewScope scope(view);
  env_sky_draw(&sky_flight_of(environment)->parts, layer_index);
}

int32_t sky_flight_status(void* environment) { return sky_flight_of(environment)->parts.fade.state; }

// Events change the same fade whose state sky_flight_status reports.
void sky_flight_event(void* environment, int32_t event) { env_apply_fade_event(event, &sky_flight_of(environment)->parts.fade); }

}  // namespace

// The entries are matched by position, so they must keep the order of EnvKindOps; a null marks a
// hook this kind does not provide.
const EnvKindOps kSkyFlightOps = {
    kRecordSkyFlight, sky_flight_create, sky_flight_mark_preloads, sky_flight_start, sky_flight_stop,
    sky_flight_reset, sky_flight_update, nullptr, sky_flight_draw, sky_flight_status, sky_flight_event,
    nullptr, nullptr,
};

SkyFlight* env_make_sky_flight(const Mat34& placement, const uint8_t* path, size_t path_bytes) {
  if (sizeof(SkyFlight) + 64 >= arena_free_bytes()) return nullptr;
  auto* s = static_cast<SkyFlight*>(arena_alloc(sizeof(SkyFlight), 16));
  // Zeroing leaves samples null, so env_sky_flight_camera gives the placement even before the
  // first start.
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
  // Nothing is registered when env_begin_kind refuses the kind.
  if (!env_begin_kind(argument, kRecordSkyFlight, &kSkyFlightOps)) return;
  env_register_draw_type_once();
  env_set_slot_geometry(kEnvSlotField, env_field_pass_geometry());
}
