/*
 * Applies scored events to a player's statistics and takes them back. An event type picks a row of
 * kEventTypeRows; score_apply_event writes the run log, then score_update_stats changes fuel,
 * counter, streak and score and notes the applied amounts in a ScorePart, from which
 * score_undo_part later subtracts. The score counts down, so rows that reward the player hold
 * negative points. Power windows double the multiplier, and a rewarded event can in turn stretch
 * the active window.
 */
#include "play/scoring/score.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "play/level/seams.h"
#include "play/level/player_level.h"
#include "play/scoring/power_windows.h"
#include "play/song/play.h"
#include "platform/os/os_harness_notes.h"

RumbleLog g_rumble_log = {};

namespace {
// Rows 13 to 28 come in pairs, the miss at the odd type and the pass at the even one. Having no
// category, they leave the run log alone unless a pickup effect is active.
constexpr EventTypeRow miss_row(int32_t counter) { return {0, -1, kStreakReset, counter, kCategoryNone}; }
constexpr EventTypeRow pass_row(int32_t counter) { return {-25, 0, kStreakStep, counter, kCategoryNone}; }
}  // namespace

const EventTypeRow kEventTypeRows[kEventTypes] = {
    {0, -1, kStreakReset, 3, kCategoryFailure},    // 0 note missed
    {0, 0, kStreakReset, 3, kCategoryFailure},     // 1 note missed inside the fuel-safe time
    {0, -1, kStreakReset, 24, kCategoryFailure},   // 2 bad shot
    {0, 0, kStreakReset, 24, kCategoryFailure},    // 3 bad shot soon after one that cost fuel
    {-50, 0, kStreakStep, 0, kCategorySuccess},    // 4 caught
    {-75, 0, kStreakStep, 1, kCategorySuccess},    // 5 caught well
    {-100, 0, kStreakStep, 2, kCategorySuccess},   // 6 caught exactly
    {0, 0, kStreakNone, 25, kCategorySuccess},     // 7 tap tick before the count
    {-100, 0, kStreakStep, 4, kCategorySuccess},   // 8 tap tick reaching the count
    {-10, 0, kStreakNone, 25, kCategorySuccess},   // 9 tap tick beyond the count
    {0, -1, kStreakReset, 5, kCategoryFailure},    // 10 tap span ended short
    {0, -1, kStreakReset, 7, kCategoryFailure},    // 11 note-track failure
    {-100, 0, kStreakStep, 6, kCategorySuccess},   // 12 note-track success
    miss_row(9), pass_row(8), miss_row(11), pass_row(10), miss_row(13), pass_row(12),
    miss_row(15), pass_row(14), miss_row(17), pass_row(16), miss_row(19), pass_row(18),
    miss_row(21), pass_row(20), miss_row(23), pass_row(22),
};

const uint8_t kPopupStyles[kEventTypes] = {
    7, 7, 7, 7, 0, 0, 0, 7, 1, 1, 7, 7, 2, 7, 3, 7, 6, 7, 4, 7, 5, 7, 5, 7, 5, 7, 7, 7, 7,
};

namespace {

// Clamped because it indexes the difficulty factors and the six start scores of each song.
int32_t score_difficulty() { return std::clamp(g_play.difficulty, 0, 5); }

// An empty or out-of-range song slot falls back to song 0, so the start score lookup stays inside
// its table.
int32_t score_song_index() {
  if (g_play.song_slot < 0 || g_play.song_slot >= kSongSlots) return 0;
  const SongRecord* r = kSongRecords[g_play.song_slot];
  return r ? std::clamp(r->song_index, 0, kStartScoreSongs - 1) : 0;
}

// A full log takes no entry and keeps its flag, so entries keep alternating.
void run_log_append(float seconds) { music_log_flip(&g_song_music, seconds); }

// Tests the event's own time against the last active window, both ends included, so an event dated
// inside the window still doubles when it is scored after the end. With no window both ends are
// -1e30, which no ordinary time matches.
bool in_power_span(float time) {
  float start = kNoTime, end = kNoTime;
  play_power_window_span(&start, &end);
  return start <= time && time <= end;
}

}  // namespace

void score_reset_stats(PlayerStats* stats, uint8_t capacity) {
  // The pickup effect outlives the reset, so it is held aside while the rest is zeroed.
  const void* effect = stats->pickup_effect;
  std::memset(stats, 0, sizeof(*stats));
  stats->pickup_effect = effect;
  stats->fuel = stats->fuel_capacity = capacity;
  stats->multiplier = 1;
  stats->score = kStartScores[score_song_index() * 6 + score_difficulty()];
}

void score_streak_step(PlayerStats* stats) {
  stats->streak += 1;
  // Whole steps only: the multiplier rises by one each time the streak completes
  // kStreakPerMultiplierStep, on top of the bonus, and stops at kMultiplierTop.
  stats->multiplier = int8_t(std::min(kMultiplierTop, stats->multiplier_bonus + stats->streak / kStreakPerMultiplierStep + 1));
  stats->best_streak = std::max(stats->best_streak, stats->streak);
  stats->best_multiplier = std::max(stats->best_multiplier, stats->multiplier);
}

void score_update_stats(PlayerStats* stats, uint8_t type, ScorePart* part, SongPosition now, float event_time,
                        bool has_pickup_effect, bool no_fuel_loss) {
  const EventTypeRow& row = kEventTypeRows[type];
  // A pickup may have left the byte above capacity; the change is kept
  // against the byte itself so that its undo restores it exactly.
  const int32_t raw = stats->fuel;
  const int32_t old = std::min(stats->fuel, stats->fuel_capacity);
  // With capacity 8 and a byte of 10, a loss of 1 counts from 8 and leaves 7. The part then keeps
  // 7 - 10 = -3, and the undo returns the byte to 10.
  int32_t fuel = std::max(0, std::min<int32_t>(stats->fuel_capacity, old + row.fuel_change));
  // Logged before the protection below is applied, so a hit that costs nothing because of a pickup
  // still gets an entry. Type 3 is named because its row has no fuel change. A full log drops new
  // entries.
  if ((row.fuel_change < 0 || type == 3) && play_player_slot_active(0) && g_rumble_log.count < kRumbleLogEntries)
    g_rumble_log.rows[g_rumble_log.count++] = now.rows;
  if ((no_fuel_loss || has_pickup_effect) && fuel < old) fuel = old;
  stats->fuel = uint8_t(fuel);
  // Index 25 means no counter and lies just past the array, so it must not be written.
  if (row.counter != kStatCounters) stats->counters[row.counter] += 1;
  // The streak moves before the points are worked out, so an event that completes a multiplier
  // step is already scored at the higher multiplier.
  if (row.streak_effect == kStreakStep) {
    score_streak_step(stats);
  } else if (row.streak_effect == kStreakReset) {
    stats->streak = 0;
    stats->multiplier = 1;
    stats->multiplier_bonus = 0;
  }
  const int32_t base = kDifficultyFactors[score_difficulty()] * row.points;
  int32_t m = 1;
  if (base != 0) {
    m = stats->multiplier;
    // Doubling goes into the part's multiplier, not its points, so the undo needs no knowledge of
    // the window. The top of 20 becomes 40, which fits int8_t.
    if (in_power_span(event_time)) m *= 2;
    stats->score += base * m;
  }
  part->fuel_change = int8_t(fuel - raw);
  part->points = int16_t(base);
  part->multiplier = int8_t(m);
}

bool score_apply_event(PlayerLevel* level, SongPosition now, ScorePart* part, uint8_t type, int32_t lane,
                       ScreenPoint position, float popup_time, float event_time) {
  // An unknown or empty type changes nothing and leaves the part as it was.
  if (type >= kEventTypes) return true;
  const EventTypeRow& row = kEventTypeRows[type];
  const bool effect = level->stats.pickup_effect != nullptr;
  // An active pickup effect turns even a failure into a logged success. Without one, rows of no
  // category write neither log.
  if (effect || row.category == kCategorySuccess) score_log_success(level->player, now);
  else if (row.category == kCategoryFailure) score_log_failure(level->player, now);
  // The streak test brings in the miss rows, which have no failure category.
  if (row.category == kCategoryFailure || row.streak_effect == kStreakReset) {
    // Scripted runs read where a play went wrong: missed notes and spans,
    // bad shots, and hazards that caught the ship.
    char text[64];
    std::snprintf(text, sizeof text, "play failure: event %d lane %d at row %.1f", int(type), int(lane),
                  double(event_time));
    os_harness_note(text);
  }
  score_update_stats(&level->stats, type, part, now, event_time, effect, level->no_fuel_loss());
  // Comes after the scoring, so the event itself is judged by the window's span before it is
  // stretched.
  if (part->points * part->multiplier < 0 && play_power_window_active()) play_extend_power_window(event_time);
  if (part->points < 0)
    play_push_score_popup(level, -part->points, kPopupStyles[type], lane, popup_time, part->multiplier, position);
  return true;
}

void score_record_event(ScoredEvent* event, uint8_t type, PlayerLevel* level, SongPosition now, float time,
                        int32_t lane, ScreenPoint position) {
  score_record_event_at(event, type, level, now, time, lane, position, time);
}

// `time` is stored and dates the pop-up, while `event_time` decides the power window.
void score_record_event_at(ScoredEvent* event, uint8_t type, PlayerLevel* level, SongPosition now, float time,
                           int32_t lane, ScreenPoint position, float event_time) {
  event->time = time;
  event->type = type;
  score_apply_event(level, now, &event->part, type, lane, position, time, event_time);
}

// Subtracts stored differences rather than working the row out again, so the multiplier and window
// of today do not matter. Streak, multiplier and best values are left alone.
void score_undo_part(PlayerStats* stats, const ScorePart& part, uint8_t type) {
  stats->fuel = uint8_t(stats->fuel - part.fuel_change);
  stats->score -= int32_t(part.points) * part.multiplier;
  const int32_t counter = kEventTypeRows[type].counter;
  if (counter != kStatCounters) stats->counters[counter] -= 1;
}

void score_undo_event(PlayerLevel* level, ScoredEvent* event) {
  if (g_play.reverse_replay()) return;
  // An empty event (type 29) has no row: there is nothing to give back.
  if (event->type < kEventTypes) score_undo_part(&level->stats, event->part, event->type);
  *event = kEmptyEvent;
}

// Scored at the current multiplier and doubled inside a window, but without a streak step, counter
// or ScorePart.
void score_add_pickup_bonus(PlayerStats* stats, float time) {
  int32_t m = stats->multiplier;
  if (in_power_span(time)) m *= 2;
  stats->score += kDifficultyFactors[score_difficulty()] * -kRewardScorePoints * m;
}

void score_reset_run_log() { music_reset_run_log(&g_song_music); }

void score_log_success(int32_t player, SongPosition now) {
  if (player >= 0 && player < 2) g_play.outcome_bits |= uint8_t(kOutcomeSuccess0 << player);
  // An entry marks a change only: further successes within a run add nothing.
  if (!g_run_log.in_success) run_log_append(now.seconds);
}

void score_log_failure(int32_t player, SongPosition now) {
  if (player >= 0 && player < 2) g_play.outcome_bits &= uint8_t(~(kOutcomeSuccess0 << player));
  // The run ends only when neither player's success bit is left. If player 0 fails while player
  // 1's bit is set, no entry is written.
  if (!(g_play.outcome_bits & (kOutcomeSuccess0 | kOutcomeSuccess1)) && g_run_log.in_success) run_log_append(now.seconds);
}
