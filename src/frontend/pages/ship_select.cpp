/*
 * Lets the player pick a ship from a list where the highlight itself is the choice: there is no
 * accept step, and going back only closes the page. fe_ships_open resets the selector and targets
 * in g_fe_ships, fe_ships_update then steps panels, list and model, and fe_ships_draw reads the
 * outcome. The highlighted row and the stored ship may differ for a while; fe_ships_spin settles
 * this by storing the new ship only when the model is too small to be drawn.
 */
#include "frontend/pages/ship_select.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math/mat34.h"
#include "core/math/random.h"
#include "core/math/scalar.h"
#include "core/system/frame_state.h"
#include "data/save/saved_game.h"
#include "frontend/flows/front.h"
#include "frontend/pages/page_text.h"
#include "frontend/pages/menu_input.h"
#include "frontend/pages/menu_list.h"
#include "frontend/pages/text_style.h"
#include "input/controller_types.h"
#include "play/draw/ship.h"
#include "play/ship/roster.h"
#include "play/ship/streaming.h"
#include "ui/draw/calls.h"
#include "ui/panels/panel_text.h"
#include "ui/text/layout.h"

FeShipsPage g_fe_ships;

const uint16_t kFeShipNames[kFeShipsMax] = {497, 498, 499, 501, 502, 503, 504, 505, 506, 507, 509, 513};
const uint16_t kFeShipDescriptions[kFeShipsMax] = {514, 517, 518, 519, 521, 523, 524, 529, 530, 531, 532, 533};

namespace {

constexpr uint32_t kShipsOptionsShip = 745;
constexpr AnchoredRect kShipsListRect{20.0f, 130.0f, 310.0f, -20.0f, 2, 18};
constexpr AnchoredRect kShipsInfoRect{320.0f, -180.0f, -45.0f, -20.0f, 18, 22};
constexpr uint16_t kShipsStringLockedRow = 458;
constexpr uint32_t kShipsLocked = 0xFF404040u;
constexpr uint32_t kShipsAvailable = 0xFFFFFFFFu;
constexpr float kShipsSpringRate = 20.0f;
constexpr double kShipsFrame = 1.0 / 60.0;
constexpr uint32_t kShipsDrawSalt = 0x3482B3A5u;

uint8_t chosen_ship() { return fe_option_byte(kShipsOptionsShip); }
void choose_ship(uint8_t ship) {
  fe_set_option_byte(kShipsOptionsShip, ship);
  g_save.live.selected_ship = ship;
}

bool ship_available(uint32_t ship) { return ship < 32 && ((fe_ships_available() >> ship) & 1u); }

void ships_select(FeSelector* selector, int32_t index) {
  const int32_t count = selector->count;
  if (count <= 0) return;
  if (selector->how_changed != kFeChangedByPointer) {
    // Keys step over locked ships in their direction.
    int32_t step = index - selector->selected;
    // A jump of more than one row is taken as a wrap round the end of the list, so the direction
    // is flipped: going up from row 0 to row 11 gives 11, which becomes -1, and the search goes on
    // through 10 and 9.
    if (step > 1) step = -1;
    if (step < -1) step = 1;
    if (step == 0) step = 1;
    int32_t at = index;
    // Adding count before the second remainder turns -1 into the last row, since -1 % 12 is -1 in
    // C++. The tries limit ends the walk after one lap.
    for (int32_t tries = 0; tries < count && !ship_available(uint32_t(at)); ++tries) at = ((at + step) % count + count) % count;
    if (!ship_available(uint32_t(at))) at = 0;
    index = at;
  } else if (!ship_available(uint32_t(index))) {
    return;
  }
  selector->selected = uint8_t(index);
  g_fe_ships.page.panel.bounce_velocity += 0.5f;
  g_fe_menu_input->play_sound(kFeSoundMoved);
}

void ships_row_metrics(const FeSelector* selector, float height, float row_size, float* out_gap, float* out_first) {
  *out_gap = fe_ships_row_gap(selector->count, height, row_size);
  *out_first = 25.0f;
}
const char* ships_row_text(const FeSelector*, uint32_t row, uint32_t* length) {
  return fe_page_string(ship_available(row) ? kFeShipNames[row % kFeShipsMax] : kShipsStringLockedRow, length);
}
void ships_highlight(const FeSelector*, float width, float out[2]) {
  out[0] = 10.0f;
  out[1] = width * 0.3f * 0.1f;
}
const FeSelectorOps kShipsOps = {ships_select, ships_row_metrics, ships_row_text, ships_highlight};

// how_changed is set before select, because ships_select reads it to decide between stepping over
// a locked ship and ignoring it.
int32_t ships_click(uint32_t row, uint32_t) {
  FeSelector& s = g_fe_ships.selector;
  if (row >= s.count || row == s.selected) return 0;
  s.how_changed = kFeChangedByPointer;
  s.ops->select(&s, int32_t(row));
  return 1;
}
void ships_hover(uint32_t row, uint32_t, const AnchoredRect&, bool forced) {
  FeSelector& s = g_fe_ships.selector;
  if (row >= s.count || row == s.selected) return;
  if (s.how_changed == kFeChangedByKeys && !forced) return;
  s.how_changed = kFeChangedByPointer;
  s.ops->select(&s, int32_t(row));
}

}  // namespace

uint32_t fe_ships_available() {
  if (g_save.load_mode == kSaveLoadRunning) return 1u;
  // Bits 9 to 19 of the progress word move down to bits 1 to 11, and bit 0 is set for ship 0. For
  // example 0x600 becomes 3, then 6, then 7: ships 0, 1 and 2.
  return uint32_t((g_save.live.unlocked_levels >> 9) & 0x7FFu) << 1 | 1u;
}

uint32_t fe_ship_count() { return std::clamp<uint32_t>(play_ship_count(), 1u, kFeShipsMax); }

float fe_ships_row_gap(uint32_t count, float height, float row_size) {
  // One ship has no gap to share out.
  if (count <= 1) return 0.0f;
  // The 50 units are 25 above the first row, as in ships_row_metrics, and 25 below the last; 11
  // rows of 27 in a height of 600 leave 253, so 25.3 for each of the 10 gaps.
  return (height - float(count) * row_size - 50.0f) / float(count - 1);
}

void fe_ships_open() {
  FeShipsPage& p = g_fe_ships;
  p.angle = 0.0f;
  // Clearing the selector also clears ops, so the table is attached afterwards. Scale and velocity
  // are left alone, so a model still shrinking from the last visit carries on from its size.
  p.selector = FeSelector{};
  p.selector.ops = &kShipsOps;
  p.page.want_shown = 1;
  p.page.edge = 1;
  p.spin = 1;
  p.reload_done = 0;
  const uint32_t count = fe_ship_count();
  const uint8_t ship = chosen_ship();
  fe_selector_open(&p.selector, count, ship < count ? ship : 0);
  p.target = 1.0f;
}

void fe_ships_spin(float dt) {
  FeShipsPage& p = g_fe_ships;
  // Once the ship is stored the two agree, but the target stays 0 until the loaded ship matches.
  // The want_shown test in the second branch keeps a closing page from growing the model again.
  if (p.selector.selected != chosen_ship()) {
    p.target = 0.0f;
    if (p.scale < 0.01f) choose_ship(p.selector.selected);  // the streaming asks for it
  } else if (p.page.want_shown && g_ship_streaming.loaded == chosen_ship()) {
    p.target = 1.0f;
  }
  // A critically damped spring.
  const float a = kShipsSpringRate * kShipsSpringRate * (p.target - p.scale) - 2.0f * kShipsSpringRate * p.velocity;
  // Velocity is stepped before position, so the position uses the new speed. From rest at scale 0
  // with target 1 and a step of 1/60 s, a is 400, velocity 6.67 and scale 0.11.
  p.velocity += a * dt;
  p.scale = std::clamp(p.scale + p.velocity * dt, 0.0f, 1.0f);
  p.angle += dt * kMathHalfPi;
  if (p.angle > kMathPi) p.angle -= 2.0f * kMathPi;
}

void fe_ships_update() {
  FeShipsPage& p = g_fe_ships;
  // Panels are seeded only on a fresh opening; reopening while the page is still closing keeps
  // their clocks.
  if (p.page.want_shown && !p.page.shown) {
    ui_init_panel(&p.page.panel, rand_next(&g_rand_state), 0.0);
    ui_init_panel(&p.info, rand_next(&g_rand_state), 0.0);
  }
  const bool opened_now = p.page.edge != 0;
  const bool shown = fe_page_step(&p.page);
  // Runs before the return for a hidden page, so a ship highlighted just before closing is still
  // stored once the model has shrunk, after which reload_done can be set.
  if (p.spin) fe_ships_spin(g_frame_state.dt);
  // A second ship streams into its own slot while the page shows.
  if (p.page.want_shown && shown) play_realloc_ship_slot();
  if (!p.page.want_shown && !p.reload_done && g_ship_streaming.loaded == chosen_ship() &&
      p.selector.selected == chosen_ship())
    p.reload_done = 1;
  if (!shown) return;
  g_back_prompt_frames = 2;
  const double t = p.page.panel.open_time + kShipsFrame;
  ui_kick_panel_bounce(&p.page.panel, kFeStyleOverlay, t, kShipsListRect);
  ui_update_panel_clock(t, t - p.page.close_timer, &p.page.panel, kFeStyleOverlay);
  const double ti = p.info.open_time + kShipsFrame;
  ui_update_panel_clock(ti, ti - p.page.close_timer, &p.info, kFeStyleOverlay);
  p.clock += g_frame_state.dt;
  if (!p.page.want_shown || opened_now) return;
  fe_option_list_update(&p.selector, kShipsListRect, 27.0f, ships_click, ships_hover);
  if (g_fe_menu_input->back()) {
    g_fe_menu_input->play_sound(kFeSoundBack);
    p.target = 0.0f;
    p.page.want_shown = 0;
  }
}

void fe_ships_draw() {
  FeShipsPage& p = g_fe_ships;
  if (!p.page.shown) return;
  const int32_t layer = p.page.want_shown ? 1 : 0;
  AnchoredRect grown;
  if (const UiPanelFrame* frame = ui_animate_panel_rect(kShipsListRect, &grown, p.page.panel, kFeStyleOverlay, false, 0)) {
    if (p.scale > 0.01f) {
      const float c = std::cos(p.angle) * p.scale, s = std::sin(p.angle) * p.scale;
      const Mat34 m = {{{c, 0.0f, -s, -3.0f}, {0.0f, p.scale, 0.0f, 0.0f}, {s, 0.0f, c, 28.0f}}};
      play_draw_menu_ship(m, frame->seed ^ kShipsDrawSalt, true, float(p.clock * 8.0), 0.0f, 4.0f);
    }
    ui_draw_panel(*frame, layer, nullptr, false);
    fe_option_list_draw(kShipsListRect, p.selector, *frame, layer, grown);
  }
  if (const UiPanelFrame* frame = ui_animate_panel_rect(kShipsInfoRect, &grown, p.info, kFeStyleOverlay, false, 1)) {
    ui_draw_panel(*frame, layer, nullptr, false);
    AnchoredRect inner{kShipsInfoRect.left + 10.0f, kShipsInfoRect.top + 10.0f, kShipsInfoRect.right - 10.0f, kShipsInfoRect.bottom - 10.0f,
                       kShipsInfoRect.anchor0, kShipsInfoRect.anchor1};
    // One size for every description: the largest at which all fit.
    float size = 23.0f;
    // The size carries over from ship to ship and only goes down, so a text that passed is not
    // tested again. It steps through 23, 17.25, 12.94 and so on and is held at 4, where the break
    // ends the loop for a text that still does not fit.
    for (uint32_t ship = 0; ship < p.selector.count && size >= 4.0f; ++ship) {
      uint32_t length = 0;
      const char* text = fe_page_string(kFeShipDescriptions[ship], &length);
      while (size >= 4.0f && !text_fits_rect(text, length, inner, fe_ui_text_params(size, kFePlaceTopCentre))) {
        const float smaller = std::max(size * 0.75f, 4.0f);
        if (smaller >= size) break;
        size = smaller;
      }
    }
    uint32_t length = 0;
    const char* text = fe_page_string(kFeShipDescriptions[p.selector.selected % kFeShipsMax], &length);
    ui_draw_text_in_rect(length, text, inner, *frame, layer, fe_ui_text_params(size, kFePlaceTopCentre), grown);
  }
}
