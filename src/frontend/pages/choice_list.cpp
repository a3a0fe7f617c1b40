/*
 * Runs a one-column choice overlay on the single page state g_fe_choice. Opening resets the
 * selector and the answer, the update advances the panel and turns clicks and keys into an answer,
 * and drawing reads the same state back. The caller's table is kept by pointer, so it must stay
 * alive while the page is updated or drawn. Picking a locked row leaves the answer at none, so the
 * list stays open.
 */
#include "frontend/pages/choice_list.h"

#include <algorithm>
#include <cstdio>

#include "core/math/random.h"
#include "core/system/frame_state.h"
#include "frontend/pages/menu_input.h"
#include "frontend/pages/menu_list.h"
#include "frontend/pages/page_text.h"
#include "input/controller_types.h"
#include "ui/draw/calls.h"

FeChoicePage g_fe_choice;

namespace {

constexpr AnchoredRect kChoiceRight{-425.0f, 110.0f, -25.0f, 700.0f, 6, 6};
constexpr AnchoredRect kChoiceLeft{25.0f, 110.0f, 425.0f, 700.0f, 2, 2};
constexpr uint16_t kChoiceLocked = 458;
constexpr float kChoiceTextSize = 23.0f;
constexpr double kChoiceFrame = 1.0 / 60.0;

// Selecting plays no sound: the opener answers for the page.
void choice_select(FeSelector* selector, int32_t index) { selector->selected = uint8_t(index); }
// Spreads the spare height over count + 3 equal gaps: count - 1 between the rows, two above and
// two below. With height 590 and five rows of 70, 240 is left over, so the gap is 30 and the first
// row starts at 60.
void choice_row_metrics(const FeSelector* selector, float height, float row_size, float* out_gap, float* out_first) {
  const float count = float(selector->count);
  *out_gap = (height - count * row_size) / (count + 3.0f);
  *out_first = 2.0f * *out_gap;
}
const char* choice_row_text(const FeSelector*, uint32_t row, uint32_t* length) { return fe_choice_row_text(row, length); }
void choice_margin(const FeSelector*, float width, float out[2]) {
  out[0] = width * 0.0125f;
  out[1] = 3.0f;
}
const FeSelectorOps kChoiceOps = {choice_select, choice_row_metrics, choice_row_text, choice_margin};

// A locked row still takes the selection and returns 1, but gives no answer. Once there is an
// answer, further clicks return 0 until the page is opened again.
int32_t choice_click(uint32_t row, uint32_t) {
  FeChoicePage& p = g_fe_choice;
  if (row >= p.selector.count || p.answer != kFeChoiceNone) return 0;
  p.selector.selected = uint8_t(row);
  p.answer = row < p.available ? kFeChoiceChosen : kFeChoiceNone;
  return 1;
}
// After a change by keys, a hover that is not forced is ignored, so a resting pointer cannot pull
// the selection back.
void choice_hover(uint32_t row, uint32_t, const AnchoredRect&, bool forced) {
  FeSelector& s = g_fe_choice.selector;
  if (row >= s.count || row == s.selected) return;
  if (s.how_changed == kFeChangedByKeys && !forced) return;
  s.how_changed = kFeChangedByPointer;
  s.ops->select(&s, int32_t(row));
}

}  // namespace

const char* fe_choice_row_text(uint32_t row, uint32_t* length) {
  FeChoicePage& p = g_fe_choice;
  if (row >= p.available || !p.entries) return fe_page_string(kChoiceLocked, length);
  const FeChoiceEntry& e = p.entries[row];
  uint32_t text_length = 0;
  const char* text = fe_page_string(e.string_id, &text_length);
  if (e.number < 0) {
    *length = text_length;
    return text;
  }
  // Number 7 with "Solo" gives "07: Solo". snprintf returns the uncut length, hence the clamp. The
  // buffer is shared, so the next numbered row overwrites this text.
  const int n = std::snprintf(p.row_text, sizeof p.row_text, "%02i: %.*s", int(e.number), int(text_length), text);
  *length = uint32_t(std::clamp(n, 0, int(sizeof p.row_text) - 1));
  return p.row_text;
}

void fe_choice_open(const FeChoiceEntry* entries, uint32_t rows, uint32_t available, bool right_side) {
  FeChoicePage& p = g_fe_choice;
  p.entries = entries;
  p.selector = FeSelector{};
  p.selector.ops = &kChoiceOps;
  fe_selector_open(&p.selector, rows, 0);
  // More entries than rows cannot be shown: the count is held to the rows.
  p.available = std::min<uint32_t>(entries ? available : 0, p.selector.count);
  p.answer = kFeChoiceNone;
  p.page.want_shown = 1;
  p.page.edge = 1;
  p.rect = right_side ? kChoiceRight : kChoiceLeft;
}

void fe_choice_update() {
  FeChoicePage& p = g_fe_choice;
  if (p.page.want_shown && !p.page.shown) ui_init_panel(&p.page.panel, rand_next(&g_rand_state), 0.0);
  const bool opened_now = p.page.edge != 0;
  if (!fe_page_step(&p.page)) return;
  const double t = p.page.panel.open_time + kChoiceFrame;
  ui_kick_panel_bounce(&p.page.panel, kFeStyleOverlay, t, p.rect);
  ui_update_panel_clock(t, t - p.page.close_timer, &p.page.panel, kFeStyleOverlay);
  if (p.answer != kFeChoiceNone || !p.page.want_shown) return;
  fe_option_list_update(&p.selector, p.rect, kChoiceTextSize, choice_click, choice_hover);
  // Keys wait out the opening frame and a delay that grows with the width: 400 units give 0.08
  // seconds, about five updates.
  if (opened_now || p.page.panel.open_time <= double(ui_panel_rect_width(p.rect)) * 0.0002) return;
  if (g_fe_menu_input->pressed(kFeActionAccept, g_current_player))
    p.answer = p.selector.selected < p.available ? kFeChoiceChosen : kFeChoiceNone;
  else if (g_fe_menu_input->back())
    p.answer = kFeChoiceBack;
}

void fe_choice_draw() {
  FeChoicePage& p = g_fe_choice;
  if (!p.page.shown) return;
  AnchoredRect grown;
  const UiPanelFrame* frame = ui_animate_panel_rect(p.rect, &grown, p.page.panel, kFeStyleOverlay, false, 0);
  if (!frame) return;
  const int32_t layer = p.page.want_shown ? 2 : 0;
  ui_draw_panel(*frame, layer, nullptr, false);
  fe_option_list_draw(p.rect, p.selector, *frame, layer, grown);
}
