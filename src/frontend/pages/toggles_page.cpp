/*
 * Shows the page on which the player flips bits of the visual options word. Opening it snapshots
 * the unlocked bits and the word, and sorts the option numbers into rows with the available ones
 * first, so that comparing a row with available_count tells whether it is locked. The update steps
 * the panel and takes keys and pointer; the draw reads the same state, and both place the rows
 * through toggles_layout, so the click areas match what is seen. A flip takes effect at once, but
 * the word is stored only on leaving. The reset must come before the opening, because it clears
 * the whole record.
 */
#include "frontend/pages/toggles_page.h"

#include <algorithm>
#include <cstdio>

#include "core/math/random.h"
#include "core/system/frame_state.h"
#include "data/save/saved_game.h"
#include "frontend/pages/page_text.h"
#include "frontend/module/visual_options.h"
#include "frontend/pages/menu_input.h"
#include "frontend/pages/menu_list.h"
#include "frontend/pages/text_style.h"
#include "input/controller_types.h"
#include "ui/draw/calls.h"
#include "ui/panels/panel_text.h"
#include "ui/text/layout.h"

FeTogglesPage g_fe_toggles;

// Both tables are indexed by option number, which is also the option's bit, and not by row. The
// ids do not form one run, so they cannot be computed from a base.
const uint16_t kFeToggleNames[kFeToggleOptions] = {392, 393, 394, 395, 396, 397, 591, 593, 595};
const uint16_t kFeToggleDescriptions[kFeToggleOptions] = {547, 548, 549, 550, 551, 398, 592, 594, 596};

namespace {

constexpr uint16_t kTogglesAvailable = 399;
constexpr uint16_t kTogglesLockedHeading = 400;
constexpr uint16_t kTogglesOn = 401;
constexpr uint16_t kTogglesOff = 402;
constexpr uint16_t kTogglesLockedRow = 458;
constexpr uint16_t kTogglesLockedHelp = 573;
constexpr float kTogglesTextSize = 27.0f;
constexpr double kTogglesFrame = 1.0 / 60.0;
constexpr uint32_t kTogglesLockedSelected = 0xFFA0A0A0u;
constexpr uint32_t kTogglesLocked = 0xFF404040u;
constexpr uint32_t kTogglesSelected = 0xFFFFFFFFu;
// Binary 101101: options 0, 2, 3 and 5 keep their value under the mask, the other five read as
// off.
constexpr uint32_t kTogglesOverlayMask = 0x2D;

// The list's frame: centred on the inset screen, at most 4:3 wide.
AnchoredRect toggles_rect() {
  AnchoredRect band;
  fe_centred_band(&band, 25.0f, 130.0f, 680.0f);
  return band;
}

void toggles_select(FeSelector* selector, int32_t index) {
  selector->selected = uint8_t(index);
  g_fe_menu_input->play_sound(kFeSoundMoved);
}
const FeSelectorOps kTogglesOps = {toggles_select, nullptr, nullptr, nullptr};

// A finished page refuses clicks, so the word cannot change through one after fe_toggles_leave has
// compared it.
int32_t toggles_click(uint32_t row, uint32_t) {
  if (g_fe_toggles.done) return 0;
  fe_toggles_toggle(int32_t(row));
  return 1;
}
void toggles_hover(uint32_t row, uint32_t, const AnchoredRect&, bool forced) {
  FeSelector& s = g_fe_toggles.selector;
  // Staying on the selected row does nothing, otherwise the move sound would repeat for as long as
  // the pointer rests there.
  if (row >= s.count || (row == s.selected && !forced)) return;
  // After a move by keys a resting pointer must not pull the selection back; only a forced hover
  // may.
  if (s.how_changed == kFeChangedByKeys && !forced) return;
  s.how_changed = kFeChangedByPointer;
  s.ops->select(&s, int32_t(row));
}

// Rows' layout of this frame: a heading line above each group that has rows.
struct TogglesLayout {
  AnchoredRect list;  // anchor 0
  float row_height;
  float first_heading, second_heading;  // tops, -1 none
  float row_top[kFeToggleOptions];
  AnchoredRect help;
};

// Walks y down the list. With four options available and offsets from the list's top, the first
// heading is at 20, row 0 at 61.75, the second heading at 196.75 and row 4 at 238.5.
TogglesLayout toggles_layout(const FeTogglesPage& p) {
  TogglesLayout l{};
  fe_convert_rect(toggles_rect(), &l.list, 0, 0);
  l.row_height = kTogglesTextSize * 1.25f;
  float y = l.list.top + 20.0f;
  l.first_heading = l.second_heading = -1.0f;
  for (int32_t row = 0; row < kFeToggleOptions; ++row) {
    // With nothing available this is skipped and row 0 gets the second heading instead. With all
    // nine available no row equals the count, so the second heading stays at -1.
    if (row == 0 && p.available_count > 0) {
      l.first_heading = y;
      y += l.row_height + 8.0f;
    }
    if (row == p.available_count) {
      l.second_heading = y;
      y += l.row_height + 8.0f;
    }
    l.row_top[row] = y;
    y += l.row_height;
  }
  // The help text takes what is left under the rows: with both headings it runs from 437.25 to 530
  // below the list's top, with one heading it starts 41.75 higher.
  l.help = AnchoredRect{l.list.left + 25.0f, y + 30.0f, l.list.right - 25.0f, l.list.bottom - 20.0f, 0, 0};
  return l;
}

// A heading sits on a slowly pulsing box the width of the rows.
const UiPulseStyle kTogglesHeadingPulse{2.0f, 0.35f, {0.10f, 0.16f, 0.34f, 0.35f}, {0.16f, 0.26f, 0.50f, 0.5f}};
void heading_box(const TogglesLayout& l, float top, const UiPanelFrame& frame, int32_t layer) {
  float ndc[4];
  ui_rect_to_ndc(AnchoredRect{l.list.left + 15.0f, top - 2.0f, l.list.right - 15.0f, top + l.row_height + 2.0f, 0, 0}, ndc);
  ui_draw_pulse_box(frame, kTogglesHeadingPulse, ndc, layer);
}

// The mask changes only what the rows display: a word of 0x1F is shown as 0x0D, while toggling
// still works on the full word.
uint32_t shown_word() {
  const uint32_t word = fe_visual_options();
  return fe_special_overlay_running() ? word & kTogglesOverlayMask : word;
}

}  // namespace

void fe_toggles_reset() {
  FeTogglesPage& p = g_fe_toggles;
  // The assignment wipes the preview and fade too, so their own reset has to follow it.
  p = FeTogglesPage{};
  fe_preview_reset(&p.preview, &p.fade);
}

void fe_toggles_open() {
  FeTogglesPage& p = g_fe_toggles;
  p.selector.ops = &kTogglesOps;
  fe_selector_open(&p.selector, kFeToggleOptions, 0);
  // While the saved game is still being read there is no progress: nothing
  // is available yet.
  p.available = g_save.load_mode == kSaveLoadRunning ? 0u : uint32_t(g_save.live.unlocked_levels) & 0x1FFu;
  // Kept for fe_toggles_leave. Flipping an option twice brings back this value, and then nothing
  // is stored.
  p.remembered = fe_visual_options();
  p.done = 0;
  p.page.want_shown = 1;
  p.page.edge = 1;
  // Two passes keep each group in increasing order. For available = 0x12 the rows become 1, 4,
  // then 0, 2, 3, 5, 6, 7, 8, with a count of 2.
  uint8_t n = 0;
  for (int32_t o = 0; o < kFeToggleOptions; ++o)
    if (p.available & (1u << o)) p.rows[n++] = uint8_t(o);
  p.available_count = n;
  for (int32_t o = 0; o < kFeToggleOptions; ++o)
    if (!(p.available & (1u << o))) p.rows[n++] = uint8_t(o);
}

void fe_toggles_toggle(int32_t row) {
  FeTogglesPage& p = g_fe_toggles;
  if (row < 0 || row >= p.available_count) {
    g_fe_menu_input->play_sound(kFeSoundBack);
    return;
  }
  g_fe_menu_input->play_sound(kFeSoundAccept);
  // The row is mapped to its option first: with rows 1, 4, ... row 1 flips bit 4.
  fe_set_visual_options(fe_visual_options() ^ (1u << p.rows[row]));
}

// Only marks the page as done. want_shown stays set, so the panel remains on screen until the
// page's owner clears it.
void fe_toggles_leave() {
  FeTogglesPage& p = g_fe_toggles;
  g_fe_menu_input->play_sound(kFeSoundBack);
  if (fe_visual_options() != p.remembered) fe_visual_options_store();
  p.done = 1;
}

void fe_toggles_update() {
  FeTogglesPage& p = g_fe_toggles;
  if (p.page.want_shown && !p.page.shown) ui_init_panel(&p.page.panel, rand_next(&g_rand_state), 0.0);
  // Must be read before fe_page_step, which clears the edge as soon as the page is shown.
  const bool opened_now = p.page.edge != 0;
  if (!fe_page_step(&p.page)) return;
  const AnchoredRect rect = toggles_rect();
  const double t = p.page.panel.open_time + kTogglesFrame;
  ui_kick_panel_bounce(&p.page.panel, kFeStyleOverlay, t, rect);
  ui_update_panel_clock(t, t - p.page.close_timer, &p.page.panel, kFeStyleOverlay);
  // A finished or closing page keeps its panel moving but adds no hotspots and takes no input.
  if (p.done || !p.page.want_shown) return;
  g_back_prompt_frames = 2;
  fe_selector_nav(&p.selector);
  const TogglesLayout l = toggles_layout(p);
  // Locked rows get a hotspot as well, so they can be selected and a click on them is answered
  // with the refusing sound.
  for (int32_t row = 0; row < kFeToggleOptions; ++row)
    ui_add_hotspot(Hotspot{toggles_click, toggles_hover, uint32_t(row), 0,
                           AnchoredRect{l.list.left + 25.0f, l.row_top[row], l.list.right - 25.0f,
                                        l.row_top[row] + l.row_height, 0, 0}});
  // Presses before the panel has grown do not count.
  if (!opened_now && p.page.panel.open_time > double(ui_panel_rect_width(rect)) * 0.0002 &&
      g_fe_menu_input->pressed(kFeActionAccept, g_current_player)) {
    // The wait grows with the panel: at 910 units wide, open_time must pass 0.182. Accept wins
    // when back is pressed in the same frame; back itself has no such wait.
    fe_toggles_toggle(p.selector.selected);
    return;
  }
  if (g_fe_menu_input->back()) fe_toggles_leave();
}

void fe_toggles_draw() {
  FeTogglesPage& p = g_fe_toggles;
  if (!p.page.shown) {
    // Asked again on every draw while the page is hidden, so a close that needs several frames can
    // finish.
    fe_preview_close(&p.preview, true);
    return;
  }
  // A selection outside the table falls back to row 0, which keeps the reads of rows[] in range.
  const int32_t selected_row = p.selector.selected < kFeToggleOptions ? p.selector.selected : 0;
  const bool locked = selected_row >= p.available_count;
  float fade[4], panel_alpha = 0.0f;
  ui_eval_key_pair(p.page.panel, kFeStyleOverlay, fade, &panel_alpha);
  // Options are numbered 0 to 8, so 9 matches none of them and a locked row does not pass on its
  // own option.
  fe_preview_step(&p.preview, &p.fade, panel_alpha, locked ? 9u : p.rows[selected_row]);
  const int32_t layer = p.page.want_shown ? 1 : 0;
  AnchoredRect grown;
  const AnchoredRect rect = toggles_rect();
  const UiPanelFrame* frame = ui_animate_panel_rect(rect, &grown, p.page.panel, kFeStyleOverlay, false, 0);
  // The preview has already been stepped by now, so it advances even when no panel is drawn.
  if (!frame) return;
  if (p.fade.texture) fe_draw_image_fitted(grown, layer, p.fade.texture, frame->alpha * p.fade.alpha);
  ui_draw_panel(*frame, layer, nullptr, false);
  const TogglesLayout l = toggles_layout(p);
  const uint32_t word = shown_word();
  const float width = l.list.right - l.list.left - 50.0f;
  uint32_t length = 0;
  TextParams heading = fe_ui_text_params(kTogglesTextSize, 0);
  if (l.first_heading >= 0.0f) {
    heading_box(l, l.first_heading, *frame, layer);
    const char* text = fe_page_string(kTogglesAvailable, &length);
    ui_draw_text_args(length, text, *frame, layer, heading,
                      AnchoredPoint{l.list.left + 25.0f, l.first_heading + kTogglesTextSize, 0}, width, grown);
  }
  if (l.second_heading >= 0.0f) {
    heading_box(l, l.second_heading, *frame, layer);
    const char* text = fe_page_string(kTogglesLockedHeading, &length);
    ui_draw_text_args(length, text, *frame, layer, heading,
                      AnchoredPoint{l.list.left + 25.0f, l.second_heading + kTogglesTextSize, 0}, width, grown);
  }
  for (int32_t row = 0; row < kFeToggleOptions; ++row) {
    const bool row_locked = row >= p.available_count;
    const bool selected = row == selected_row;
    TextParams params = fe_ui_text_params(kTogglesTextSize, 0);
    if (row_locked) params.style.colour = selected ? kTogglesLockedSelected : kTogglesLocked;
    else if (selected) params.style.colour = kTogglesSelected;
    const float top = l.row_top[row];
    if (selected) {
      float ndc[4];
      ui_rect_to_ndc(AnchoredRect{l.list.left + 15.0f, top - 2.0f, l.list.right - 15.0f, top + l.row_height, 0, 0}, ndc);
      fe_draw_highlight(params, *frame, layer, ndc);
    }
    const uint32_t option = p.rows[row];
    // All locked rows share one string, so the name of a locked option is not revealed.
    const char* name = fe_page_string(row_locked ? kTogglesLockedRow : kFeToggleNames[option], &length);
    ui_draw_text_args(length, name, *frame, layer, params, AnchoredPoint{l.list.left + 40.0f, top + kTogglesTextSize, 0}, width,
                      grown);
    if (row_locked) continue;
    // The bit is chosen by option number: a word of 0x10 shows "on" in whichever row holds option
    // 4.
    const char* value = fe_page_string((word >> option) & 1u ? kTogglesOn : kTogglesOff, &length);
    TextParams right = params;
    right.placement = 1;  // right-aligned at the point
    ui_draw_text_args(length, value, *frame, layer, right, AnchoredPoint{l.list.right - 40.0f, top + kTogglesTextSize, 0},
                      width, grown);
  }
  const char* help = fe_page_string(locked ? kTogglesLockedHelp : kFeToggleDescriptions[p.rows[selected_row]], &length);
  ui_draw_text_in_rect(length, help, l.help, *frame, layer, fe_ui_text_params(23.0f, kFePlaceTopCentre), grown);
}

// Closes without the panel's closing animation: with both flags at 0, fe_page_step sees no change
// and reports the page as hidden.
void fe_close_picture_sets() {
  FeTogglesPage& p = g_fe_toggles;
  p.page.want_shown = 0;
  p.page.shown = 0;
  fe_preview_close_now(&p.preview);
  p.fade = FePreviewFade{kFePreviewHidden, 0, 1.0f};
}
