// The tutorial coach's drawing: its four models (pointer, catch arrow,
// target and HUD highlights, lane-direction arrow) and the lane button
// labels at the projected lane markers.
#include "frontend/hud/coach.h"

#include <cmath>
#include <cstring>

#include "core/math/mat44.h"
#include "frontend/pages/draw_routines.h"
#include "frontend/pages/text_style.h"
#include "core/anim/model_instances.h"
#include "play/ship/steering.h"
#include "render/device/state_shadow.h"
#include "render/draw/model_submit.h"
#include "render/draw/records.h"
#include "render/draw/layer_passes.h"
#include "render/view/cameras.h"
#include "render/view/records.h"
#include "ui/draw/model.h"
#include "ui/panels/panel_text.h"

namespace {

constexpr int32_t kCoachUiLayer = 0;
constexpr uint32_t kCoachDrawWord = 0x134010u;
// Fades at or below this draw nothing for the pointer; the catch arrow and target highlights
// already show at exactly 0.1.
constexpr float kCoachShownFrom = 0.1f;
constexpr float kCoachLabelSize = 60.0f;
constexpr float kCoachLabelReach = 1000.0f;
constexpr uint32_t kCoachLabelShadow = 0xC8000000u;
constexpr uint8_t kCoachPanelAnchorA = 2, kCoachPanelAnchorB = 22;
constexpr uint8_t kCoachLabelLeft = kAnchorInset | kAnchorLeft | kAnchorTop;
constexpr uint8_t kCoachLabelRight = kAnchorInset | kAnchorRight | kAnchorTop;

// Puts a uniform scale on the diagonal and the position in the w column. A negative scale turns
// the model round on all three axes, which the lane arrow uses to point the other way. The w of
// `at` is ignored.
Mat34 coach_place(const Vec4& at, float scale) {
  Mat34 m = kIdentityMat34;
  for (int i = 0; i < 3; ++i) m.r[i] = Vec4{i == 0 ? scale : 0.0f, i == 1 ? scale : 0.0f, i == 2 ? scale : 0.0f, 0.0f};
  m.r[0].w = at.x;
  m.r[1].w = at.y;
  m.r[2].w = at.z;
  return m;
}

// Aids on the playfield are drawn like the song's own models (its main
// view's layers, in row-spacing units); the HUD's highlight is an
// interface model at the HUD element.
void coach_draw_model(const TutorialCoach& c, CoachModel which, const Vec4& at, float scale, bool on_track) {
  // The content may lack a model, and then that aid is left out while the others still draw.
  const uint8_t* model = c.models[which];
  if (!model || scale == 0.0f) return;
  if (!on_track) {
    ui_draw_posed_model(kCoachUiLayer, model, kCoachDrawWord, 0, coach_place(at, scale), Vec4{1, 1, 1, 1}, nullptr);
    return;
  }
  // Needed only by the playfield path; the HUD highlight above draws without the layers.
  if (!g_gfx_layers) return;
  ModelInstanceRecord instance = {};
  // The scale alone is multiplied by the row spacing, the position goes in as it is: a scale of
  // 1.5 at a spacing of 2 gives 3.
  instance.world = cam_track_to_world(coach_place(at, scale * play_row_spacing()));
  // The same matrix for both frames, so the aid carries no motion of its own.
  instance.previous_world = instance.world;
  // The routes are shared state: the previous ones are put back after the submit, or later models
  // would be drawn with the coach's.
  const GfxLayerRoutes routes = gfx_set_layer_routes({2, 6});
  gfx_submit_model_instances(0, g_gfx_layers, model, &instance, 1, 0);
  gfx_set_layer_routes(routes);
}

// Swings between 1.0 and 1.05 twice a second: the sine's argument is 4 pi times the seconds, and
// its -1 to 1 is moved to 0 to 1 before the 0.05 is applied.
float coach_pulse(const TutorialCoach& c) {
  return 1.0f + 0.05f * (std::sin(float(c.panel_clock) * 4.0f * 3.14159265f) + 1.0f) * 0.5f;
}

}  // namespace

int32_t hud_coach_labels(const TutorialCoach& c, const Mat44& track_view_projection, bool mirrored,
                         CoachLabel out[kCoachMarkers]) {
  int32_t n = 0;
  for (int32_t m = 0; m < kCoachMarkers; ++m) {
    const CoachMarker& marker = c.markers[m];
    if (!(marker.alpha > 0.0f)) continue;
    Vec4 p{};
    float inv_w = 0.0f;
    // Behind the camera (w at or below zero): no label.
    if (!fe_project_point_with(track_view_projection, marker.position, &p, &inv_w)) continue;
    // An entry is taken only once the projection succeeded, so the output has no gaps;
    // label.marker keeps the original index for the text.
    CoachLabel& label = out[n++];
    label.marker = m;
    label.alpha = marker.alpha;
    ui_point_to_anchor_space(kCoachLabelLeft, &label.at, p.x, p.y);
    // The distance from the left edge becomes the same distance from the right one: x = 100 turns
    // into -100 with the right anchor.
    if (mirrored) {
      label.at.x = -label.at.x;
      label.at.anchor = kCoachLabelRight;
    }
  }
  return n;
}

// The most it can add is a pointer, a catch arrow, six targets, a HUD highlight and a lane arrow,
// exactly the ten of kCoachMaxAids. The aids are drawn in the order they are added.
int32_t hud_coach_aids(const TutorialCoach& c, const CoachDrawFrame& f, CoachAid out[kCoachMaxAids]) {
  int32_t n = 0;
  auto add = [&](CoachModel model, const Vec4& at, float scale, bool on_track) {
    if (n < kCoachMaxAids) out[n++] = CoachAid{model, at, scale, on_track};
  };
  if (c.pointer.value > kCoachShownFrom) {
    Vec4 at = c.pointer_position;
    at.z += 3.0f;  // towards the camera
    add(kCoachPointer, at, 6.0f * c.pointer.value, true);
  }
  if (c.catch_arrow.value >= kCoachShownFrom) add(kCoachCatchArrow, c.catch_position, 1.5f * c.catch_arrow.value, true);
  const float pulse = coach_pulse(c);
  if (c.highlight.value >= kCoachShownFrom && f.lane_point) {
    // The offset in seconds is turned into rows: at row 100 with 0.05 s and 20 rows a second this
    // is 101, so a target on row 110 is placed 9 rows ahead.
    const float now = f.row + f.audio_offset * f.rows_per_second;
    for (int32_t t = 0; t < c.target_count && t < kCoachTargets; ++t)
      add(kCoachHighlight, f.lane_point(c.targets[t].row - now, float(c.targets[t].lane)),
          5.0f * c.highlight.value * pulse, true);
  }
  // Drawn only while showing or following. There is no 0.1 threshold here; the spring's value
  // shrinks the model, and at exactly 0 coach_draw_model skips it.
  if (c.hud_kind > 0 && c.hud_kind <= 3 && c.hud_state != kCoachHudFind && c.hud_state != kCoachHudIdle)
    add(kCoachHighlight, c.hud_position, (c.hud_kind == 1 ? 1.75f : 3.0f) * c.hud_spring.value * pulse, false);
  // The spring's sign is the direction and its size the strength, with nothing shown within 0.25
  // of zero. A value of -0.75 gives a tilt of 0.5, so the arrow moves 3 down in y and gets a scale
  // of -3.
  const float tilt = std::fabs(c.lane_arrow.value) - 0.25f;
  if (tilt > 1.0f / 1024.0f) {
    const float sign = c.lane_arrow.value < 0.0f ? -1.0f : 1.0f;
    Vec4 at = c.lane_arrow_position;
    at.y += 3.0f * sign;
    add(kCoachLaneArrow, at, 6.0f * sign * tilt, true);
  }
  return n;
}

void hud_draw_tutorial(const TutorialCoach& c, const CoachDrawFrame& f) {
  // The coach's panel gives every draw its frame.
  const AnchoredRect empty{0, 0, 0, 0, kCoachPanelAnchorA, kCoachPanelAnchorB};
  AnchoredRect grown{};
  UiPanelFrame* frame = ui_animate_panel_rect(empty, &grown, c.panel, kFeStyleFront, false, 0);
  CoachAid aids[kCoachMaxAids];
  const int32_t count = hud_coach_aids(c, f, aids);
  for (int32_t i = 0; i < count; ++i) coach_draw_model(c, aids[i].model, aids[i].at, aids[i].scale, aids[i].on_track);
  // Only the labels need the frame, so the models above are drawn even when there is none.
  if (!frame) return;
  CoachLabel labels[kCoachMarkers];
  const int32_t label_count = hud_coach_labels(c, f.track_view_projection, f.mirrored, labels);
  TextParams params = fe_ui_text_params(kCoachLabelSize, kFePlaceCentre);
  params.style.shadow_colour = kCoachLabelShadow;
  const AnchoredRect clip{-kCoachLabelReach, -kCoachLabelReach, kCoachLabelReach, kCoachLabelReach,
                          kAnchorScreen | kAnchorHCentre | kAnchorVCentre, kAnchorScreen | kAnchorHCentre | kAnchorVCentre};
  for (int32_t i = 0; i < label_count; ++i) {
    // A copy for each label, because its alpha replaces the panel's and must not carry over to the
    // next.
    UiPanelFrame label_frame = *frame;
    label_frame.alpha = labels[i].alpha;
    const char* text = hud_coach_marker_label(labels[i].marker);
    AnchoredPoint at = labels[i].at;
    at.x -= kCoachLabelReach;  // centred in a box reaching 1,000 units to each side
    ui_draw_text_args(uint32_t(std::strlen(text)), text, label_frame, kCoachUiLayer, params, at, 2.0f * kCoachLabelReach,
                      clip);
  }
}
