// The deep-space backdrop (environment kind 132): a cut-mesh sky round the
// camera, a light glow and a point field behind the flyby field's stream of
// models, flown in step with the song's music envelope. All its values are the
// program's; the level row is not read. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "env/field/cut_mesh.h"
#include "env/flyby/field.h"
#include "env/scene/layers.h"
#include "env/field/scroll.h"
#include "env/scene/keyframe_track.h"

struct FlybySky {
  ScrollField field;
  CutMesh sky;
  FlybyField flyby;
  FlybyModelInfo models[kFlybyModels];
  uint8_t started;
  uint8_t flyby_ready;  // the field's arrays were carved at start
  // While a song plays the camera follows the sky camera track.
  TrackCamera camera;
  uint8_t track_ready;  // the track was decoded for this song
  EnvFade fade;
};

extern const EnvKindOps kFlybySkyOps;
// The fixed camera the kind places the main camera at.
extern const Mat34 kFlybySkyCamera;
// The camera's track settings: all 0, so the camera stands at the track's
// target (0, height, depth) looking along +x, shaken at the song's onsets.
extern const TrackCameraConfig kFlybySkyTrack;
// The cut-mesh set its sky is made from.
constexpr uint32_t kFlybySkySet = 0;

// Checkpoints: the field's object count and trail blocks kept, and put back
// (the spawn clock and the field's bins stay as they are).
void env_flyby_sky_save_checkpoint(void* environment);
void env_flyby_sky_restore_checkpoint(void* environment);

// The component's begin hook: registers the kind and the environment draw
// class with the field's geometry when the database holds the kind's rows.
void env_begin_flyby_sky(uint32_t argument);
