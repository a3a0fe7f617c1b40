// The sky flight: the spinning sky's panels and point field, with the main
// camera flown along a path from the level's data over the length of the
// song, fifteen samples a second. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/math/mat34.h"
#include "env/scene/camera_path.h"
#include "env/field/cut_mesh.h"
#include "env/scene/layers.h"
#include "env/field/scroll.h"
#include "env/sky/spinning.h"

// Row layouts the kind reads (tools write them the same way).
// The environment row (type 120): +8 the key of its placement row.
constexpr uint32_t kSkyFlightPlacementKeyOffset = 8;
constexpr uint32_t kSkyFlightRecordBytes = 16;
// The placement row (kRecordCameraPlacement): +0 the key of its path row; the row's node
// gives the path's placement matrix.
constexpr uint32_t kPlacementPathKeyOffset = 0;
constexpr uint32_t kPlacementRecordBytes = 8;
// The path row (kRecordCameraPath): a camera path (env_read_camera_path).

struct SkyFlight {
  Mat34 placement;
  EnvCutSky parts;  // the spinning sky's panels, field and fade
  CameraPath path;
  uint8_t has_path;  // the path row was found and passed its checks
  PathSample* samples;
  uint32_t sample_count;
};

extern const EnvKindOps kSkyFlightOps;

// A flight placed by `placement` along the path record `path` (null or not
// a path: the camera stays at the placement); from the bump arena, null
// when it does not fit.
SkyFlight* env_make_sky_flight(const Mat34& placement, const uint8_t* path, size_t path_bytes);
// Where the flight puts the main camera at a song position: on the path, or
// at the placement without one.
Mat34 env_sky_flight_camera(const SkyFlight* flight, float song_seconds);

// The component's begin hook: registers the kind (and the environment draw
// class with the field's geometry) when the database holds its rows.
void env_begin_sky_flight(uint32_t argument);
