// The model stream backdrop (environment kind 115): a cut-mesh sky round the
// camera, a light glow and a point field behind an endless stream of the
// level's fourteen models, which its row names. The camera is fixed, or
// follows the sky camera track while a song plays. Main thread only.
#pragma once
#include <cstdint>

#include "data/database/asset_key.h"
#include "env/field/cut_mesh.h"
#include "env/field/model_stream.h"
#include "env/field/scroll.h"
#include "env/scene/keyframe_track.h"
#include "env/scene/layers.h"

struct StreamSky {
  ModelStream stream;
  ScrollField field;
  CutMesh sky;
  uint8_t started;
  uint8_t track_ready;
  float span;
  const uint8_t* models[kStreamModels];  // from the row; null when unresolved
  TrackCamera camera;
  EnvFade fade;
};

extern const EnvKindOps kStreamSkyOps;
extern const TrackCameraConfig kStreamSkyTrack;

// The model of a key: its link row (type 44) names a model row (type 15)
// whose layout checks; null on any failure.
const uint8_t* env_resolve_sky_model(AssetKey key);
// The fourteen model keys of a kind-115 row's first column, resolved in
// order; false (and every model null) when the column does not hold them.
bool env_stream_sky_models(const uint8_t* column, uint32_t size, const uint8_t* out[kStreamModels]);

// The component's begin hook: registers the kind with the field's geometry
// and the star layer's pair when the database holds its rows.
void env_begin_stream_sky(uint32_t argument);
