// What the ending shows: the ship shooting through the intro, the title
// over the flight, the joke-credits roll and the fade of the finale.
#include <algorithm>
#include <cmath>

#include "data_tables/frontend/ending_roll.h"
#include "frontend/flows/ending_sequence.h"
#include "frontend/pages/page_text.h"
#include "frontend/pages/text_style.h"
#include "frontend/pages/utils.h"
#include "play/ship/shot_list.h"
#include "play/song/failure_music.h"
#include "play/view.h"
#include "ui/panels/panel.h"
#include "ui/panels/panel_text.h"

namespace {

// Gates both the start of the shots and their stepping; it equals kEndingIntroEnd in the header,
// so change the two together.
constexpr float kEndingIntroShots = 12.0f;  // seconds the ship shoots
constexpr float kEndingShotLength = 64.0f;
constexpr uint32_t kEndingStringTitle = 390;
constexpr float kEndingTitleSize = 130.0f;
constexpr float kEndingRollSize = 32.0f;
constexpr float kEndingRollTop = 150.0f;
constexpr float kEndingRollHeight = 6000.0f;
constexpr double kEndingTextOpen = 200.0;
constexpr float kEndingFinaleFade = 2.0f;  // seconds

// Passed as a callback to env_start_ship_shots. Both arguments are ignored, so each shot gets the
// same length.
float ending_shot_length(uint32_t, int32_t) { return kEndingShotLength; }

// The infinite close_start means no finite time reaches the panel's close. Only the frame is kept;
// the grown rect is discarded.
UiPanelFrame ending_text_frame(const AnchoredRect& rect) {
  UiPanel panel = {};
  panel.open_time = kEndingTextOpen;
  panel.close_start = INFINITY;
  UiPanelFrame frame = {};
  AnchoredRect grown;
  ui_fill_panel_frame(&frame, rect, &grown, panel, kFeStyleOverlay, true, 0);
  return frame;
}

// Offsets from the screen's centre, 720 units tall with 40 units left free at each side: a usable
// width of 1280 gives -600 to 600.
AnchoredRect screen_band() {
  const float half = g_ui_screen.usable_width * 0.5f - 40.0f;
  const uint8_t anchor = kAnchorInset | kAnchorHCentre | kAnchorVCentre;
  return AnchoredRect{-half, -360.0f, half, 360.0f, anchor, anchor};
}

void draw_title() {
  uint32_t length = 0;
  const char* text = fe_page_string(kEndingStringTitle, &length);
  const AnchoredRect band = screen_band();
  const AnchoredRect rect{band.left, -kEndingTitleSize, band.right, kEndingTitleSize, band.anchor0, band.anchor1};
  ui_draw_text_in_rect(length, text, rect, ending_text_frame(rect), 2, fe_ui_text_params(kEndingTitleSize, kFePlaceCentre),
                       rect);
}

void draw_roll(float e) {
  const AnchoredRect band = screen_band();
  const TextParams params = fe_ui_text_params(kEndingRollSize, kFePlaceTopCentre);
  // Measured at the band's width, so it matches the wrapping when drawn, and capped at the height
  // of the rect built below.
  const float height = std::min(fe_text_height(kEndingRollTextLength, kEndingRollText, band.right - band.left, params),
                                kEndingRollHeight);
  // At zero scroll this is -360 + 150 + 720 = 510, which is 150 units below the band's bottom edge
  // at 360; a growing scroll lifts the text through the band.
  const float top = band.top - fe_ending_roll_scroll(e, height) + kEndingRollTop + (band.bottom - band.top);
  const AnchoredRect rect{band.left, top, band.right, top + kEndingRollHeight, band.anchor0, band.anchor1};
  // Only the text's rect moves; the frame is built from the fixed band.
  ui_draw_text_in_rect(kEndingRollTextLength, kEndingRollText, rect, ending_text_frame(band), 2, params, band);
}

}  // namespace

void fe_ending_start_scene() {
  env_start_ship_shots(ShipShotStart{kEndingIntroShots, ending_shot_length, 0, 1});
  env_reset_ship_shots(2);
}

void fe_ending_update_scene(float e, bool rewinding) {
  // Past twelve seconds the shots stay as last stepped, and stepping resumes once a rewind brings
  // e back to 12.
  if (e <= kEndingIntroShots) env_update_ship_shots(e, rewinding, rewinding);
}

void fe_ending_draw(uint32_t layer) {
  (void)layer;
  const EndingState& s = g_fe_ending;
  if (!s.active) return;
  // t counts down, so entry minus t is the time in the state: entered at -21 and now at -25 gives
  // 4 seconds. An unset entry (-1e30) gives 0. The state indexes entry, so it must lie in 0 to 8.
  const float since = s.entry[s.state] > -1e29f ? s.entry[s.state] - s.t : 0.0f;
  switch (s.state) {
    case kEndingOpening:
    case kEndingIntro:
    case kEndingTurn:
      env_draw_ship_shots(play_view());
      return;
    case kEndingTitle:
      draw_title();
      return;
    case kEndingRoll:
      draw_roll(since);
      return;
    // With a 30-second finale the alpha is 0 until 28, 0.5 at 29 and 1 at 30; the rest state holds
    // it at 1.
    case kEndingFinale:
    case kEndingRest:
      // The screen goes black over the finale's last seconds.
      play_set_overlay_alpha(s.state == kEndingRest ? 1.0f
                                                    : std::clamp((s.finale_time - s.finale_length + kEndingFinaleFade) /
                                                                     kEndingFinaleFade, 0.0f, 1.0f));
      return;
    default:
      return;
  }
}
