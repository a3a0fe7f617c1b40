/*
 * Rolls a text upward inside a centred panel and raises a done flag when it has passed or the
 * player backs out. Opening resets the state; the update then steps the page and its panel and
 * advances the scroll, and the draw turns that scroll into positions. The draw also sets the flag
 * when the closing line has left the top, so without drawing only back ends the page. The compact
 * form measures its box once, at opening, and never sets the flag.
 */
#include "frontend/pages/scroll_text.h"

#include <algorithm>

#include "core/math/random.h"
#include "core/system/frame_state.h"
#include "frontend/pages/menu_input.h"
#include "frontend/pages/menu_list.h"
#include "frontend/pages/page_text.h"
#include "frontend/pages/text_style.h"
#include "ui/draw/calls.h"
#include "ui/panels/panel_text.h"

FeScrollTextPage g_fe_scroll_text;

namespace {

constexpr uint16_t kScrollContinue = 495;
constexpr float kScrollTextSize = 27.0f;
constexpr float kScrollSpeed = 100.0f;  // units a second
constexpr float kScrollLayoutHeight = 3000.0f;
constexpr uint32_t kScrollShadow = 0xC8000000u;
constexpr double kScrollFrame = 1.0 / 60.0;
constexpr char kScrollTestText[] = "KelvoStrun";

AnchoredRect scroll_band() {
  AnchoredRect band;
  fe_centred_band(&band, 20.0f, 130.0f, 680.0f);
  return band;
}

// Measuring and drawing both take their parameters from here; if they differed, the measured
// height would no longer match the drawn text.
TextParams scroll_params() {
  TextParams p = fe_ui_text_params(kScrollTextSize, kFePlaceTopCentre);
  p.style.shadow_colour = kScrollShadow;
  return p;
}

}  // namespace

void fe_scroll_text_set(const char* text, uint32_t length) {
  g_fe_scroll_text.text = text;
  g_fe_scroll_text.length = text ? length : 0;
}

void fe_scroll_text_open(bool compact) {
  FeScrollTextPage& p = g_fe_scroll_text;
  p.scroll = 0.0f;
  p.page.want_shown = 1;
  p.page.edge = 1;
  p.done = 0;
  p.compact = compact ? 1 : 0;
  if (!compact) return;
  // The box holds the "continue" line at the band's bottom.
  AnchoredRect band;
  fe_convert_rect(scroll_band(), &band, 0, 0);
  uint32_t length = 0;
  const char* line = fe_page_string(kScrollContinue, &length);
  const float height = fe_text_height(length, line, band.right - band.left - 50.0f, scroll_params());
  p.compact_box = AnchoredRect{band.left, band.bottom - (height + 50.0f), band.right, band.bottom, 0, 0};
}

void fe_scroll_text_update() {
  FeScrollTextPage& p = g_fe_scroll_text;
  if (p.page.want_shown && !p.page.shown) ui_init_panel(&p.page.panel, rand_next(&g_rand_state), 0.0);
  if (!fe_page_step(&p.page)) return;
  const AnchoredRect rect = p.compact ? p.compact_box : scroll_band();
  const double t = p.page.panel.open_time + kScrollFrame;
  ui_kick_panel_bounce(&p.page.panel, p.compact ? kFeStyleFront : kFeStyleOverlay, t, rect);
  ui_update_panel_clock(t, t - p.page.close_timer, &p.page.panel, p.compact ? kFeStyleFront : kFeStyleOverlay);
  // The compact form takes no input.
  if (p.compact || p.done || !p.page.want_shown) return;
  g_back_prompt_frames = 2;
  // Scaling by the frame time keeps the speed independent of the frame rate. The return above
  // freezes the text once the page is done or closing.
  p.scroll += g_frame_state.dt * kScrollSpeed;
  if (g_fe_menu_input->back()) {
    p.done = 1;
    g_fe_menu_input->play_sound(kFeSoundBack);
  }
}

void fe_scroll_text_continue(const AnchoredRect& rect, float top, const UiPanelFrame& frame, int32_t layer,
                             const AnchoredRect& clip) {
  uint32_t length = 0;
  const char* line = fe_page_string(kScrollContinue, &length);
  const AnchoredRect r{rect.left + 25.0f, top, rect.right - 25.0f, top + 200.0f, 0, 0};
  ui_draw_text_in_rect(length, line, r, frame, layer, scroll_params(), clip);
}

void fe_scroll_text_draw() {
  FeScrollTextPage& p = g_fe_scroll_text;
  if (!p.page.shown) return;
  const int32_t layer = p.page.want_shown ? 1 : 0;
  AnchoredRect grown;
  if (p.compact) {
    const UiPanelFrame* frame = ui_animate_panel_rect(p.compact_box, &grown, p.page.panel, kFeStyleFront, false, 0);
    if (!frame) return;
    ui_draw_panel(*frame, 2, nullptr, false);
    fe_scroll_text_continue(p.compact_box, p.compact_box.top + 25.0f, *frame, 2, grown);
    return;
  }
  const AnchoredRect band = scroll_band();
  const UiPanelFrame* frame = ui_animate_panel_rect(band, &grown, p.page.panel, kFeStyleOverlay, false, 0);
  if (!frame) return;
  ui_draw_panel(*frame, layer, nullptr, false);
  AnchoredRect area;
  fe_convert_rect(band, &area, 0, 0);
  area.top += 10.0f;
  area.bottom -= 10.0f;
  const char* text = p.text ? p.text : kScrollTestText;
  const uint32_t length = p.text ? p.length : uint32_t(sizeof kScrollTestText - 1);
  // A growing scroll lifts the whole layout: after 5 seconds the text starts 500 units above the
  // area's top.
  const float top = area.top - p.scroll;
  const AnchoredRect layout{area.left + 25.0f, top, area.right - 25.0f, top + kScrollLayoutHeight, 0, 0};
  ui_draw_text_in_rect(length, text, layout, *frame, layer, scroll_params(), area);
  // The line follows the text's end, and the page ends once it has gone.
  const float height = std::min(fe_text_height(length, text, layout.right - layout.left, scroll_params()),
                                kScrollLayoutHeight);
  const float end = top + height;
  if (end < area.bottom) {
    const float line_top = end + 50.0f;
    fe_scroll_text_continue(area, line_top, *frame, layer, area);
    // The line counts as gone 1.5 text sizes, or 40.5 units, below its top. A text 1000 tall
    // therefore ends the page at a scroll of 1090.5, after about 10.9 seconds.
    if (line_top + kScrollTextSize * 1.5f <= area.top) p.done = 1;
  }
}
