// Scoring: the event-type table, the difficulty factors and start scores, the
// player's statistics, and applying and undoing scored events exactly. Every
// scorable item keeps the ScoredEvent of what was applied, so that running
// time back subtracts exactly that again. The run log and the rumble log
// record success runs and fuel losses. Main thread only.
#pragma once
#include <cstdint>

#include "audio/music/song_music.h"
#include "data_tables/play/score_tables.h"

#include "play/song/position.h"

struct PlayerLevel;

// What an apply step changed, kept for its undo.
struct ScorePart {
  int16_t points;      // base points applied (factor x the row's points); negative lowers the score
  int8_t multiplier;   // 1 when the base is 0
  int8_t fuel_change;  // the change of the fuel byte
};

constexpr float kNoTime = -1e30f;
constexpr uint8_t kEventTypes = 29;
constexpr uint8_t kEventEmpty = 29;
constexpr int32_t kStatCounters = 25;  // counter index 25 = none

struct ScoredEvent {
  float time;  // rows at which it was scored; kNoTime when empty
  ScorePart part;
  uint8_t type;  // 0-28, kEventEmpty when empty

  bool empty() const { return type >= kEventTypes; }
};

constexpr ScoredEvent kEmptyEvent = {kNoTime, {0, 0, 0}, kEventEmpty};

enum : int32_t { kStreakNone = 0, kStreakStep = 1, kStreakReset = 2 };
enum : int32_t { kCategoryNone = 0, kCategorySuccess = 1, kCategoryFailure = 2 };

struct EventTypeRow {
  int32_t points;
  int32_t fuel_change;
  int32_t streak_effect;
  int32_t counter;
  int32_t category;
};

extern const EventTypeRow kEventTypeRows[kEventTypes];
// Pop-up style by event type (7: none of the styled kinds).
extern const uint8_t kPopupStyles[kEventTypes];

struct PlayerStats {
  int32_t streak;
  int32_t best_streak;
  int8_t best_multiplier;
  int8_t multiplier;  // 1-20
  int8_t multiplier_bonus;
  uint8_t rewind_used;
  int32_t counters[kStatCounters];
  int32_t score;  // counts down
  float rewind_seconds;
  int32_t rewind_charges_used;
  uint8_t fuel;
  uint8_t fuel_capacity;
  const void* pickup_effect;  // the active pickup effect, or null
};

struct ScreenPoint {
  float x, y;
};

// Clears the statistics (not the pickup effect) and sets the start values.
void score_reset_stats(PlayerStats* stats, uint8_t capacity);
// Applies `type` to the level and writes what was applied into `part`.
// Always true.
// now: the song's position this frame, for the run and rumble logs.
bool score_apply_event(PlayerLevel* level, SongPosition now, ScorePart* part, uint8_t type, int32_t lane,
                       ScreenPoint position, float popup_time, float event_time);
void score_record_event(ScoredEvent* event, uint8_t type, PlayerLevel* level, SongPosition now, float time,
                        int32_t lane, ScreenPoint position);
void score_record_event_at(ScoredEvent* event, uint8_t type, PlayerLevel* level, SongPosition now, float time,
                           int32_t lane, ScreenPoint position, float event_time);
// Subtracts what the event applied and empties it; nothing for an empty
// event or while the play runs without undo.
void score_undo_event(PlayerLevel* level, ScoredEvent* event);
// Gives back fuel, score and counter of an applied score part of `type`
// (the undo step for owners that keep no ScoredEvent).
void score_undo_part(PlayerStats* stats, const ScorePart& part, uint8_t type);
void score_update_stats(PlayerStats* stats, uint8_t type, ScorePart* part, SongPosition now, float event_time,
                        bool has_pickup_effect, bool no_fuel_loss);
void score_streak_step(PlayerStats* stats);
void score_add_pickup_bonus(PlayerStats* stats, float time);

// ---- Run log and rumble log -----------------------------------------------------
// The run log is the song music's (audio/music/song_music.h); scoring writes it.

// Entry 0 = kNoTime with in_success set (the play starts in a success run).
void score_reset_run_log();
// A run entry is the song's seconds at now.
void score_log_success(int32_t player, SongPosition now);
void score_log_failure(int32_t player, SongPosition now);

constexpr int32_t kRumbleLogEntries = 1024;
struct RumbleLog {
  float rows[kRumbleLogEntries];
  uint16_t count;
};
extern RumbleLog g_rumble_log;
