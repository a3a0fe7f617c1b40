/*
 * Keeps a list of power windows in song rows, bought with charges and undone when the song goes
 * back. play_try_power appends a window when one is wanted and the input asks for it;
 * play_update_power_windows then finds the window containing the present row and publishes its
 * strength as the power tint. New windows go at the end of the list, and both the rewind and the
 * test for a wanted window look at that last entry.
 */
#include "play/scoring/power_windows.h"

#include <algorithm>
#include <cmath>

#include "generated/content_ids.h"
#include "core/math/random.h"
#include "data_tables/ui/visual_options.h"
#include "play/draw/flash_commands.h"
#include "play/draw/layout.h"
#include "play/level/seams.h"
#include "play/level/input.h"
#include "play/level/stand_ins.h"
#include "play/level/player_level.h"
#include "play/scoring/power_tint_state.h"
#include "play/song/section_schedule.h"
#include "play/song/play.h"

PowerWindowList g_power_windows;

namespace {

// Charges given back per kind; only kind 0 exists.
constexpr uint8_t kChargeCaps[kPowerKinds] = {kPowerChargeCap, kPowerChargeCap, kPowerChargeCap, kPowerChargeCap};
constexpr float kPowerAskRows = 2.0f;  // a new window is asked for this close to the running one's end

PlayerLevel* power_first_level() {
  return g_play.levels && g_play.player_count > 0 && g_play.levels[0].started() ? &g_play.levels[0] : nullptr;
}

}  // namespace

// The seed is stored after the list is cleared, or the clearing would wipe it.
void play_reset_power_window_list(PowerWindowList* list, uint32_t seed) {
  *list = PowerWindowList{};
  list->seed = seed;
  list->span_start = list->span_end = kPowerNoSpan;
}

float play_power_window_level(const PowerWindow& window, float now) {
  if (!(window.start <= now && now <= window.end)) return 0.0f;
  // The strength climbs from 0 at the start, is held at 1, and falls back to 0 at the end; a
  // window too short for both ramps peaks below 1.
  return std::min({1.0f, (now - window.start) * kPowerRampSlope, (window.end - now) * kPowerRampSlope});
}

void play_update_power_window_list(PowerWindowList* list, float now, bool went_back, bool tint_shows) {
  if (went_back) {
    // Windows that now lie in the future are dropped from the end, each returning its charge up to
    // the cap. A dropped active window also takes the remembered span with it.
    while (list->count > 0 && now < list->windows[list->count - 1].start) {
      PowerWindow& w = list->windows[list->count - 1];
      if (list->active == &w) list->span_start = list->span_end = kPowerNoSpan;
      const int32_t kind = std::clamp(w.kind, 0, kPowerKinds - 1);
      list->charges[kind] = std::min<uint8_t>(kChargeCaps[kind], uint8_t(list->charges[kind] + 1));
      --list->count;
    }
  }
  float level = 0.0f, start = -1.0f, end = -1.0f;
  uint32_t bits = 0;
  PowerWindow* found = nullptr;
  // Where one window ends on the row the next begins, both match and the later one wins, though
  // both kinds enter the bits.
  for (int32_t i = 0; i < list->count; ++i) {
    PowerWindow& w = list->windows[i];
    if (!(w.start <= now && now <= w.end)) continue;
    level = play_power_window_level(w, now);
    bits |= 1u << (uint32_t(w.kind) & 31u);
    found = &w;
    start = w.start;
    end = w.end;
  }
  list->active = found;
  // With no window found the span is left alone, so it still tells the last active window's ends
  // after that has run out.
  if (found) {
    list->span_start = found->start;
    list->span_end = found->end;
  }
  play_publish_power_tint(level, tint_shows, start, end);
  list->active_kinds = bits;
}

bool play_start_power_window(PowerWindowList* list, float frame_start, float settled_until, float lane_position) {
  // A full list refuses the window and keeps the charge.
  if (list->count >= kPowerWindowSlots || list->charges[0] == 0) return false;
  list->charges[0] -= 1;
  PowerWindow& w = list->windows[list->count];
  w.kind = 0;
  w.lane_position = lane_position;
  // A window asked for during a running one begins where that ends: asked at row 38.5 with the
  // active end at 40, it starts at 40. It also cannot start before the frame or the settled row.
  w.start = std::max({list->active ? list->active->end : -1.0f, frame_start, settled_until});
  w.end = w.start + kPowerWindowRows;
  list->active = &w;
  list->active_kinds |= 1u;
  ++list->count;
  return true;
}

void play_extend_window(PowerWindow* window, float time) {
  // Only a window still at its original length is extended. One started at 100 and extended by an
  // event at 103 ends 3 rows later than before, so a further event finds it changed and leaves it.
  if (std::fabs(window->end - (window->start + kPowerWindowRows)) <= 0.01f && window->start <= time && time <= window->start + kPowerExtendRows)
    window->end = time + kPowerWindowRows;
}

bool play_power_window_wanted(const PowerWindowList* list, float now) {
  if (list->charges[0] == 0 || list->count >= kPowerWindowSlots) return false;
  if (list->count == 0) return true;
  const PowerWindow& last = list->windows[list->count - 1];
  // When another window is already queued behind the active one, the active one is not the last
  // and the request is refused. With a last end at 40, asking begins at row 38.
  return (!list->active || list->active == &last) && last.end - now <= kPowerAskRows;
}

void play_each_power_flash(const PowerWindowList* list, float now, float max_age,
                           void (*emit)(float, float, void*), void* user) {
  for (int32_t i = 0; i < list->count; ++i) {
    const PowerWindow& w = list->windows[i];
    const float age = now - w.start;
    if (w.start <= now && now <= w.end && age < max_age) emit(age, w.lane_position, user);
  }
}

// ---- The song play's calls ------------------------------------------------------------

bool play_power_window_active() { return g_power_windows.active != nullptr; }

void play_power_window_span(float* start, float* end) {
  *start = g_power_windows.span_start;
  *end = g_power_windows.span_end;
}

void play_extend_power_window(float event_time) {
  if (g_power_windows.active) play_extend_window(g_power_windows.active, event_time);
}

void play_try_power() {
  PlayerLevel* l = power_first_level();
  if (!l) return;
  const float now = g_play.clock.now.rows;
  // The input is consulted only when a window could start.
  if (!play_power_window_wanted(&g_power_windows, now) || !play_power_input_pressed(&l->input)) return;
  if (!play_start_power_window(&g_power_windows, g_play.clock.prev_rows, l->settled_until, l->ship_lane_position))
    return;
  const Vec4 p = play_row_lane_to_screen(l->player, 0.0f, 0.0f, l->ship_lane_position, l->ship_lane_position);
  play_push_cue(l, int32_t(kCuePowerStart), kCueNoPitch, ScreenPoint{p.x, p.y});
}

void play_update_power_windows(bool went_back) {
  play_update_power_window_list(&g_power_windows, g_play.clock.now.rows, went_back,
                                play_visual_option_enabled(VISUAL_OPTION_COLOUR_EFFECTS));
}

void play_draw_power_window_flash() {
  const LevelDescriptor* d = g_play.level_desc;
  // Converts the flash's length from seconds to rows, the unit of the ages; without a usable song
  // speed one row counts as a second.
  const float rps = d && d->song && d->song->rows_per_second > 0.0f ? d->song->rows_per_second : 1.0f;
  play_each_power_flash(
      &g_power_windows, g_play.clock.now.rows, kPowerFlashSeconds * rps,
      [](float age, float lane_position, void*) { play_push_flash_command(age, lane_position); }, nullptr);
}

void play_reset_power_windows() { play_reset_power_window_list(&g_power_windows, g_play.power_seed); }

void play_save_power_window_count() { g_power_windows.saved_count = g_power_windows.count; }

// Only the count returns; the next update works out the active window again from the entries it
// covers.
void play_restore_power_window_count() {
  g_power_windows.count = std::clamp(g_power_windows.saved_count, 0, kPowerWindowSlots);
}

uint8_t play_power_charges() { return g_power_windows.charges[0]; }

void play_give_power_charge() {
  // Stops at 255 so the byte does not wrap to 0.
  if (g_power_windows.charges[0] < 255) g_power_windows.charges[0] += 1;
}
