// The spinning sky: projected pictures on a sphere turning slowly about a
// fixed camera that looks down on a stream of coloured points. It takes the
// main camera over while it runs. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "env/field/cut_mesh.h"
#include "env/scene/layers.h"
#include "env/field/scroll.h"

// The sky set the cut-mesh kinds place their pictures from.
constexpr uint32_t kEnvSkySet = 1;

// The parts both cut-mesh sky kinds are made of: the panels, the point
// field and the fade, and what the kind took over from the frame while it
// runs.
struct EnvCutSky {
  CutMesh sky;
  ScrollField field;
  uint8_t started;
  EnvFade fade;
  float saved_far;  // the main view's far plane before start
  // The bloom mode before start. While the kind runs only the brightest
  // points and glints bloom: the kept-alpha bloom adds the whole grey sky
  // to itself.
  uint32_t saved_bloom;
};
using SpinningSky = EnvCutSky;

extern const EnvKindOps kSpinningSkyOps;
extern const CutMeshConfig kSpinningSkyConfig;
// Where the kind puts the main camera: at (0, 15, 50) looking steeply down.
extern const Mat34 kSpinningSkyCamera;
// The main view's far plane while the kind runs: past the sky's radius,
// so that the sky draws depth-tested with the rest of the scene.
constexpr float kSpinningSkyFar = 2048.0f;

// The steps both cut-mesh sky kinds share. Start: marks it started, pushes
// the main far plane out and takes the threshold bloom, makes the panels.
void env_sky_start(EnvCutSky* env_cut_sky);
// Stop: gives the far plane and bloom back (once) and stops the panels.
void env_sky_stop(EnvCutSky* env_cut_sky);
// Reset: a new field and panel layout from the global random state, shown
// at once.
void env_sky_reset(EnvCutSky* env_cut_sky);
// Update: the field's music sizes, time and window, the panels at
// `panel_seconds`, the fade.
void env_sky_update(EnvCutSky* env_cut_sky, FieldKind kind, float panel_seconds);
// Draw: the panels into the layer centred on the main camera, then (while
// visible) the glow and field in the translucent layer beside it.
void env_sky_draw(EnvCutSky* env_cut_sky, uint32_t layer_index);

// The component's begin hook: registers the kind and the environment draw
// class with the field's geometry when the database holds the kind's rows.
void env_begin_spinning_sky(uint32_t argument);

// Identity rotation, translation p: the sky's centre on the camera.
Mat34 mat34_from_position(const Vec4& position);
