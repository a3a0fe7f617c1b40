// Where the HUD's models sit: placement in front of the UI camera, the swing
// and wobble turns, the screen frames taken from the models' corner nodes,
// and the colour ramps of the gauges. Computed in the HUD update. Main
// thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"
#include "data_tables/ui/hud_tables.h"

struct HudModelSlot;
struct HudOscillatorRanges;

// Every HUD model lies this far in front of the UI camera.
constexpr float kHudDepth = 15.0f;

// The UI camera the HUD places itself in front of: camera-to-world matrix,
// the back buffer's width / height and the view's horizontal scale (the
// tangent of half its field of view).
struct HudView {
  Mat34 camera;
  float aspect;
  float scale;
};
// The view set last (the lamp-row bar reads its camera position).
extern HudView g_hud_view;
void hud_set_view(const Mat34& camera, float aspect, float scale);
// The view of the near and overlay layers, which the interface's models draw
// with.
void hud_take_ui_camera();

// A model placement of a gauge part: scale, three angles (roll, pitch, yaw
// through mat34_from_axes) and a translation.
struct HudPlacement {
  Vec4 scale;
  Vec4 angles;
  Vec4 translation;
};

// The turn (linear part) scaled by `scale`, translated to
// 15 (sign (aspect anchor x + offset x) k, (anchor y + offset y) k, 1) and
// carried by the UI camera.
Mat34 hud_place_model(const Mat34& turn, float scale, float sign, const float anchor[2], const float offset[2]);
Mat34 hud_turn_matrix(const HudPlacement& placement);
// The gauge part's model pose times the placement's turn.
Mat34 hud_part_model_pose(int32_t gauge, const HudPlacement& placement);
// The fuel ship's pose: `base` times the pod wobble's turn, its axes scaled
// by `scale`.
Mat34 hud_ship_pose(const Vec4& scale, const Mat34& base);
// The pose the rewind pod's lamps and lamp row are drawn in.
void hud_rewind_model_pose(Mat34* out);
// Rows (c0, 0, s0), (s0 s1, c1, -c0 s1), (-s0 c1, s1, c0 c1): the score
// halves' yaw (s0, c0) and tilt (s1, c1).
void hud_yaw_tilt_matrix(Mat34* out, float s0, float c0, float s1, float c1);

// Seeds a slot's six oscillators from the global generator.
void hud_seed_oscillators(HudModelSlot* slot, const HudOscillatorRanges& ranges);
void hud_step_oscillators();
void hud_pose_pods();
void hud_pose_score_bar();
void hud_wobble_pod();

// The colour at x between the keys (sorted by position; `end` past the last),
// as four lanes R, G, B, A in 0..255; *cached holds the segment found last
// and is kept for the next call.
Vec4 hud_sample_ramp(const HudRampKey* keys, const HudRampKey* end, float x_value, int32_t* cached);
