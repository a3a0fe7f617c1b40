// The video run's track: what the player watches to tap on the beat. Every
// place is worked out from the run's clock alone, so that a late picture
// shows a marker late by exactly the picture's delay.
#include <algorithm>
#include <cmath>

#include "frontend/flows/calibration.h"
#include "play/draw/ship.h"
#include "play/notes/timeline.h"
#include "ui/draw/calls.h"
#include "ui/panels/panel.h"

namespace {

constexpr int32_t kTrackUiLayer = 0;
constexpr uint32_t kTrackStateA = 0x4914, kTrackStateB = 0x04000800;
const UiShapeStyle kTrackShape = {{0.02f, 0.1f, 0.007f, 1.0f, 1.0f, 1.0f, 1.0f}};
const UiShapeStyle kMarkerShape = {{0.012f, 0.1f, 0.005f, 1.0f, 1.0f, 1.0f, 1.0f}};
constexpr float kTrackColour[4] = {0.06f, 0.08f, 0.16f, 0.75f};
constexpr float kHitLineColour[4] = {1.0f, 0.78f, 0.25f, 1.0f};
constexpr uint32_t kMarkerColour = 0xFF3CD2FFu;     // the tapped beats
constexpr uint32_t kCountMarkerColour = 0xFF3C78A0u;  // the four count beats
constexpr float kMarkerHalfWidth = 0.022f;
constexpr float kHitLineHalfWidth = 0.008f;
constexpr float kFlareHalfWidth = 0.05f;
constexpr float kRowsPerBeat = 4.0f;
// The panel that carries the strip is fully open from this open time on.
constexpr double kOpenPanelTime = 100.0;
constexpr float kNoShadow[2] = {0.0f, 0.0f};

void colour_floats(uint32_t argb, float out[4]) {
  out[0] = float(argb >> 16 & 0xFFu) / 255.0f;
  out[1] = float(argb >> 8 & 0xFFu) / 255.0f;
  out[2] = float(argb & 0xFFu) / 255.0f;
  out[3] = float(argb >> 24 & 0xFFu) / 255.0f;
}

}  // namespace

float fe_calib_marker_x(int32_t beat, float x) { return kCalibHitLineX + (float(beat) - x) * kCalibBeatSpacing; }

uint32_t fe_calib_marker_colour(int32_t beat, float x) {
  const uint32_t colour = beat > kCalibCountBeats ? kMarkerColour : kCountMarkerColour;
  return play_fade_colour_by_distance(colour, (float(beat) - x) * kRowsPerBeat, 1.0f);
}

void fe_calib_draw_video_track(float x, UiPanel* panel, double panel_clock) {
  ui_update_panel_clock(kOpenPanelTime + panel_clock, kOpenPanelTime + panel_clock, panel, kFeStyleFront);
  // The panel covers the screen: the strip's shapes are cut to it.
  const float w = g_ui_screen.usable_width > 0.0f ? g_ui_screen.usable_width : 1280.0f;
  const float h = g_ui_screen.usable_height > 0.0f ? g_ui_screen.usable_height : 720.0f;
  const AnchoredRect whole{0.0f, 0.0f, w, h, kAnchorInset, kAnchorInset};
  AnchoredRect grown;
  const UiPanelFrame* frame = ui_animate_panel_rect(whole, &grown, *panel, kFeStyleFront, false, 0);
  if (!frame) return;
  const float top = kCalibTrackY + kCalibTrackHalfHeight, bottom = kCalibTrackY - kCalibTrackHalfHeight;
  const float strip[4] = {-0.98f, top, 0.98f, bottom};
  ui_queue_shape(kTrackShape, strip, kNoShadow, *frame, kTrackUiLayer, kTrackStateA, kTrackStateB, kTrackColour, 0);
  // The hit line stands out above and below the strip, where no marker goes.
  const float line[4] = {kCalibHitLineX - kHitLineHalfWidth, top + 0.04f, kCalibHitLineX + kHitLineHalfWidth,
                         bottom - 0.04f};
  ui_queue_shape(kMarkerShape, line, kNoShadow, *frame, kTrackUiLayer, kTrackStateA, kTrackStateB, kHitLineColour, 0);
  const int32_t current = fe_calib_beat(x);
  // The hit line flares as each marker reaches it, warm so that it never
  // reads as a marker.
  const bool flaring = current >= 1 && current <= kCalibLastBeat;
  const float flare = flaring ? play_beat_flash_alpha(x * kRowsPerBeat, kRowsPerBeat) : 0.0f;
  if (flare > 0.0f) {
    const float a = 0.45f * flare;  // the shapes blend premultiplied
    const float glow[4] = {kHitLineColour[0] * a, kHitLineColour[1] * a, kHitLineColour[2] * a, a};
    const float wide[4] = {kCalibHitLineX - kFlareHalfWidth, top + 0.06f, kCalibHitLineX + kFlareHalfWidth,
                           bottom - 0.06f};
    ui_queue_shape(kTrackShape, wide, kNoShadow, *frame, kTrackUiLayer, kTrackStateA, kTrackStateB, glow, 0);
  }
  for (int32_t beat = std::max(current, 1); beat <= current + kCalibMarkersAhead && beat <= kCalibLastBeat; ++beat) {
    const float at = fe_calib_marker_x(beat, x);
    if (at - kMarkerHalfWidth > 1.0f) break;
    const uint32_t argb = fe_calib_marker_colour(beat, x);
    if (!(argb >> 24)) continue;
    float colour[4];
    colour_floats(argb, colour);
    const float marker[4] = {at - kMarkerHalfWidth, top - 0.012f, at + kMarkerHalfWidth, bottom + 0.012f};
    ui_queue_shape(kMarkerShape, marker, kNoShadow, *frame, kTrackUiLayer, kTrackStateA, kTrackStateB, colour, 0);
  }
}
