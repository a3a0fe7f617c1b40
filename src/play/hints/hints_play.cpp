// The hints as the song play runs them: the between-play hint at a reset,
// the instant pop-ups during the play and the failure menu's reminder.
#include "play/level/stand_ins.h"
#include "play/hints/hints.h"

#include <algorithm>
#include <cstdio>

#include "core/math/random.h"
#include "core/system/frame_state.h"
#include "data/save/saved_game.h"
#include "play/level/input.h"
#include "play/level/player_level.h"
#include "play/song/chart.h"
#include "play/song/play.h"
#include "platform/os/os_harness_notes.h"

namespace {

constexpr uint16_t kSaveOptionHints = 1u << 10;
constexpr uint16_t kStringPressFire = 275;
constexpr uint16_t kStringPressFireSecondFamily = 276;
constexpr int32_t kStringRewindReminder = 383;
constexpr int32_t kStringRewindReminderCoach = 380;
constexpr int32_t kStringSecondFamilyStep = 189;  // the same texts for the second controller family
constexpr float kPopupSeconds = 1.0f;
constexpr float kMaxCountedFrameRate = 60.0f;

// State for one song run, cleared by play_reset_hints. What must outlast the run goes into the
// saved HintRecord instead.
struct HintRuntime {
  float popup_timer;
  int32_t content[3];    // dodge-item lanes, kind-7 lanes, kind-8 rows of the chart
  // The fail count at each pop-up's last test, so a pop-up is tested again only after its count
  // has changed.
  int32_t last_fails[kInstantHintCount];
  uint16_t popup_text, popup_second_text;
  // Set when play_update_hints is to run the pop-up. play_show_hint_popup leaves it 0, because
  // that caller counts the pop-up down itself.
  uint8_t popup_active;
  uint8_t reminder_pending;
  float frame_rate_sum;
  uint32_t frames;
};
HintRuntime g_hints;

// Null until the first player's level exists and has started, so callers must handle null.
PlayerLevel* hint_level() {
  return g_play.levels && g_play.player_count > 0 && g_play.levels[0].started() ? &g_play.levels[0] : nullptr;
}

int32_t count_rows_of_kind(uint32_t kind) {
  int32_t n = 0;
  for (int32_t r = 0; r < g_chart.row_count; ++r) n += chart_slot_a_kind(g_chart.words[r]) == kind;
  return n;
}

void show_popup(int32_t text) {
  g_hints.popup_timer = kPopupSeconds;
  g_hints.popup_text = uint16_t(text);
  g_hints.popup_second_text = play_second_controller_family() ? kStringPressFireSecondFamily : kStringPressFire;
  char note[48];
  std::snprintf(note, sizeof note, "hint pop-up: text %d", int(text));
  os_harness_note(note);
}

// Tests each instant pop-up not yet marked in the save whose hazard occurs in the chart. It opens
// once fails plus passes reach the difficulty's minimum and the pass share is not above its limit.
// With a minimum of 10 and a limit of 0.5, 6 fails and 4 passes open it, since 4 is not above 5.
void check_instant_hints(PlayerLevel* level) {
  HintRecord record = play_live_hint_record();
  const int32_t d = std::clamp(g_play.difficulty, 0, kHintDifficulties - 1);
  bool changed = false;
  for (int32_t i = 0; i < kInstantHintCount; ++i) {
    const InstantHintDef& def = kInstantHintDefs[i];
    if ((record.flags & def.flag) || g_hints.content[def.content] == 0) continue;
    const int32_t f = level->stats.counters[def.fail_counter];
    if (f == g_hints.last_fails[i]) continue;
    const int32_t p = level->stats.counters[def.pass_counter];
    // Stored before the threshold test, so a failed test is not repeated until the fail count
    // changes again.
    g_hints.last_fails[i] = f;
    const uint32_t total = uint32_t(f) + uint32_t(p);
    if (total < def.min_count[d] || float(uint32_t(p)) > float(total) * def.max_pass_share[d]) continue;
    show_popup(def.alt_text != kHintNoText && play_second_controller_family() ? def.alt_text : def.text);
    record.flags = uint8_t(record.flags | def.flag);
    g_hints.popup_active = 1;
    changed = true;
  }
  if (changed) play_store_live_hint_record(record);
}

// Counts the popup down; the fire action closes it after its second, and a
// player without fuel closes it at once. Meanwhile the song stops and no
// rewind starts.
bool update_popup(PlayerLevel* level) {
  g_hints.popup_timer -= g_play.clock.frame_dt;
  if (level) level->rewind_block = 1;
  const bool fire = g_play_actions->presses(kActionFire, 0) > 0;
  // Both parts are needed: a fire press during the first second does not close the pop-up, and
  // after that second it still waits for a press.
  if (!(g_hints.popup_timer <= 0.0f && fire)) {
    const int32_t fuel = level ? std::min(level->stats.fuel, level->stats.fuel_capacity) : 0;
    // A hint_step of 0 or more means a hint before the play, which stays open whatever the fuel.
    // During a play, a missing level counts as no fuel and closes the pop-up.
    if (fuel > 0 || g_play.hint_step >= 0) {
      // A pop-up during the play stops the song; a hint before it keeps the
      // music waiting.
      if (g_play.hint_step < 0) g_play.song_bits |= kSongStopResume;
      return false;
    }
  }
  if (g_play.hint_step < 0) g_play.song_bits &= uint8_t(~kSongStopResume);
  g_hints.popup_text = g_hints.popup_second_text = 0;
  return true;
}

}  // namespace

HintRecord play_live_hint_record() { return play_read_hint_record(g_save.live); }

void play_store_live_hint_record(const HintRecord& hints) {
  // The byte count is two counters, sixteen 16-byte states and the flag byte: 8 + 256 + 1 = 265.
  // The struct's tail padding is left out, so the saved bytes after the flags stay untouched.
  save_put_live_bytes(kHintRecordSaveOffset, &hints, kHintRecordBytes);
}

bool play_second_controller_family() { return g_save.live.first_player_controller_family != 0; }
bool play_hints_enabled() { return (g_save.live.option_bits & kSaveOptionHints) != 0; }

// Without a started level the counters pointer stays null and the level's figures stay zero.
// Otherwise counters points into the level's own stats, so it is valid only as long as they are.
HintPlay play_failed_play() {
  HintPlay p{};
  p.lane_count = g_play.layout.lane_count;
  p.difficulty = g_play.difficulty;
  p.frame_rate_sum = g_hints.frame_rate_sum;
  p.frames = g_hints.frames;
  p.lane_style = g_save.live.first_player_lane_input_style != 0;
  if (PlayerLevel* l = hint_level()) {
    p.counters = l->stats.counters;
    // The judgement window is in rows, and the multiplication turns it into seconds.
    p.timing = play_timing_stats(&l->timing, play_judge_window_rows() * l->seconds_per_row).all;
    p.repeat_steps = l->input.repeat_steps;
    p.press_steps = l->input.press_steps;
    p.own_button_presses = l->input.own_button_presses;
    p.other_presses = l->input.other_presses;
  }
  return p;
}

HintPopup play_hint_popup() { return {g_hints.popup_text, g_hints.popup_second_text}; }

void play_show_hint_popup(int32_t text) { show_popup(text); }
bool play_update_hint_popup() { return update_popup(hint_level()); }
void play_close_hint_popup() {
  g_hints.popup_timer = 0.0f;
  g_hints.popup_text = g_hints.popup_second_text = 0;
}

int32_t play_rewind_hint_string() {
  if (!play_hints_enabled()) return -1;
  if (play_live_hint_record().flags & kHintFlagRewindReminded) return -1;
  PlayerLevel* level = hint_level();
  if (!level || !level->rewind_available()) return -1;
  // Offering the reminder only marks it pending. The saved flag is set in
  // play_take_rewind_reminder, so a reminder that is never taken can be offered again.
  g_hints.reminder_pending = 1;
  // The second family's texts lie 189 further on: 383 becomes 572, and the coach's 380 becomes
  // 569.
  return (g_play.coach_kind() ? kStringRewindReminderCoach : kStringRewindReminder) +
         (play_second_controller_family() ? kStringSecondFamilyStep : 0);
}

bool play_take_rewind_reminder() {
  if (!g_hints.reminder_pending) return false;
  g_hints.reminder_pending = 0;
  HintRecord record = play_live_hint_record();
  record.flags = uint8_t(record.flags | kHintFlagRewindReminded);
  play_store_live_hint_record(record);
  return true;
}

// Must run after the chart is loaded and before play_start_between_play_hint, which reuses the
// content counts taken here. It also drops an open pop-up, a pending reminder and the frame-rate
// sums.
void play_reset_hints() {
  g_hints = HintRuntime{};
  g_hints.content[kInstantDodgeLanes] = chart_count_lanes_of_kind(kChartKindDodge, g_chart.row_count, g_chart.words);
  g_hints.content[kInstantWindowLanes] = chart_count_lanes_of_kind(kChartKindWindow, g_chart.row_count, g_chart.words);
  g_hints.content[kInstantWindowRows] = count_rows_of_kind(kChartKindWindowAt);
}

int32_t play_start_between_play_hint(bool first_start) {
  if (first_start || g_play.replay_restored() || g_play.play_mode == kPlayModeAutoplay) return -1;
  HintRecord record = play_live_hint_record();
  HintChart chart{};
  chart.hold_starts = chart_count_hold_starts(&g_chart, g_play.layout.lane_count);
  chart.sections = chart_count_sections(&g_chart);
  chart.group_rows = chart_count_group_rows(&g_chart);
  chart.window_rows = g_hints.content[kInstantWindowRows];
  chart.window_lanes = g_hints.content[kInstantWindowLanes];
  chart.dodge_lanes = g_hints.content[kInstantDodgeLanes];
  chart.difficulty = g_play.difficulty;
  chart.best_progress = play_best_level_progress(g_save.live);
  const int32_t hint = play_pick_between_play_hint(&record, play_hints_enabled(), chart);
  // Stored even when no hint was picked, so any change the pick made to the record is kept.
  play_store_live_hint_record(record);
  if (hint >= 0) {
    show_popup(play_hint_text(hint, play_second_controller_family()));
    // Hands the pop-up to play_update_hints. hint_step is not set here; update_popup reads it to
    // tell this hint from a pop-up during the play.
    g_hints.popup_active = 1;
  }
  return hint;
}

void play_update_hints() {
  const float dt = g_frame_state.dt;
  if (dt > 0.0f) {
    // Each frame's rate is capped before it is summed: a 0.01 s frame counts as 60, not 100, and a
    // 0.05 s frame as 20. Frames with no elapsed time are left out, which also avoids dividing by
    // zero.
    g_hints.frame_rate_sum += std::min(1.0f / dt, kMaxCountedFrameRate);
    g_hints.frames += 1;
  }
  // Nobody answers a pop-up in the menus' attract play.
  if (g_play.play_mode == kPlayModeAutoplay) return;
  PlayerLevel* level = hint_level();
  // No new pop-up is tested while a text is showing. One opened here already loses this frame's
  // time in the update below.
  if (g_hints.popup_text == 0 && play_hints_enabled() && level) check_instant_hints(level);
  if (g_hints.popup_active && update_popup(level)) {
    g_hints.popup_active = 0;
    // Ends the wait of a hint shown before the play. update_popup must run first, because it reads
    // hint_step to decide whether the song-stop bit is its own to clear.
    g_play.hint_step = -1;
  }
}
