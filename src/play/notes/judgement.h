// Judged notes: every class-1 chart row is a note the player catches by
// firing in its lane at its time. Judging, rating, scoring, exact revert
// when time runs back, skips and checkpoint copies; presses that catch
// nothing become bad shots; misses leave hit markers; catches and forgiven
// presses go to the timing log. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"
#include "play/scoring/score.h"

struct PlayerLevel;
struct LevelDescriptor;

enum : int32_t { kNotePending = 0, kNoteCaught = 1, kNoteMissed = 2, kNoteDone = 3 };
// Ratings are the event types they score; 29 is "nothing".
enum : uint8_t { kRateMiss = 0, kRateMissSafe = 1, kRateOk = 4, kRateGood = 5, kRatePerfect = 6, kRateNothing = 29 };

struct JudgedNote {
  uint32_t seed;
  float time;    // rows
  float extent;  // set by the stage kind that builds the note
  int32_t lane;
  int32_t state;
  float approach;         // seconds until the note plus the catch linger; -1 while far
  float caught_position;  // the ship's lane position while a caught note lingers, else -1
  ScoredEvent event;
  uint8_t caught;  // the last judgement was a catch
  uint8_t pickup_eligible;
  uint8_t carries_pickup;
  uint8_t pickup_given;
  // Rows ahead at which the carrying actor (or a blocking prop) lets the
  // note go; set by the stage kind's build.
  float release_distance;
};

struct JudgedNotes {
  JudgedNote* items;
  int32_t count;
  PlayerLevel* owner;
};

struct JudgeContext {
  SongPosition now;
  float rows_per_second;
  float window;  // rows
  float advance;
  float lane_position;
  int32_t entered_lane;
  int32_t second_lane;  // always -1
  bool went_back;
};

constexpr int32_t kBadShotEntries = 512;
struct BadShot {
  float time;
  ScorePart part;
  uint8_t type;
};
struct BadShotList {
  BadShot items[kBadShotEntries];
  int32_t count;
  PlayerLevel* owner;
};

constexpr int32_t kHitMarkerEntries = 1024;
struct HitMarker {
  float x, y, z;
  float time;
  uint8_t lane;
  uint8_t kind;  // kMarkerMiss or kMarkerBadShot
};
enum : uint8_t { kMarkerMiss = 0, kMarkerBadShot = 1 };
struct HitMarkerList {
  float linger;  // rows
  HitMarker* items;
  int32_t count;
  PlayerLevel* owner;
  void* sprites;  // the stage's marker sprite lists (PlayMarkerHooks), null without
};

// The sprites that draw the hit markers belong to the stage layer: a plain
// sprite and one tinted by the lane per marker. Filled by app from stage's
// stage_start_hit_marker_sprites, stage_add_hit_marker_sprites and
// stage_clear_hit_marker_sprites.
struct PlayMarkerHooks {
  void* (*start)(PlayerLevel* level);  // per level start; null when none can be made
  void (*add)(void* sprites, const Vec4& position, uint8_t lane);
  void (*clear)(void* sprites);  // at the level's reset and stop
};
void play_set_marker_hooks(const PlayMarkerHooks* hooks);
extern PlayMarkerHooks g_play_marker_hooks;

struct TimingLog {
  int32_t capacity;
  int32_t count;
  float* offsets;  // seconds
};

struct TimingGroup {
  int32_t count;
  float mean;
  float mean_magnitude;
  int32_t late_or_exact;  // offsets at or above 0
  float variance;
};
struct TimingStats {
  TimingGroup inside, outside, all;
};

// ---- Notes ----------------------------------------------------------------------

void play_init_judged_note(JudgedNote* note, int32_t lane, float time, bool pickup);
// Fills the notes from the chart's class-1 rows in order (the rule every
// stage kind shares); count must be chart_count_judged_notes.
void play_fill_judged_notes_from_chart(JudgedNotes* notes);
bool play_update_judged_notes(JudgedNotes* notes, const LevelDescriptor* desc, SongPosition now,
                              float lane_position, int32_t lane, bool press, bool went_back);
bool play_update_judged_note(JudgedNotes* notes, const JudgeContext& context, JudgedNote* note, bool press);
uint8_t play_judge_note(const PlayerLevel* level, float offset, float window, float advance, int32_t lane,
                        int32_t second_lane, bool press, const JudgedNote& note);
bool play_act_on_judgement(JudgedNote* note, PlayerLevel* level, SongPosition now, float offset, float window,
                           float advance, bool press, int32_t lane, int32_t second_lane);
void play_update_note_approach(JudgedNote* note, const JudgeContext& context, PlayerLevel* level);
void play_revert_judged_notes(JudgedNotes* notes, float time);
void play_revert_judged_note(JudgedNote* note, PlayerLevel* level, float time);
void play_note_caught(JudgedNote* note, PlayerLevel* level);
void play_skip_judged_notes(JudgedNotes* notes, float time);
void play_reset_judged_notes(JudgedNotes* notes);
void play_stop_judged_notes(JudgedNotes* notes);
void play_save_judged_notes(JudgedNotes* notes);
void play_restore_judged_notes(JudgedNotes* notes);

// ---- Queries --------------------------------------------------------------------

// Lane of the first unjudged note within `window` rows of `time`, or -1.
int32_t play_find_note_in_window(const JudgedNotes* notes, bool* caught, float* offset, float time, float window);
float play_latest_catch_time(const JudgedNotes* notes, float now, float window);
// The catch window of the play's difficulty, rows.
float play_judge_window_rows();

// ---- Bad shots ------------------------------------------------------------------

float play_bad_shot_grace_rows(const PlayerLevel* level);
void play_update_bad_shots(BadShotList* list, SongPosition now, float lane_position, bool went_back, bool press);
bool play_press_near_caught_note(const PlayerLevel* level, float rows, float window);
bool play_press_in_caught_chain(const PlayerLevel* level, float rows, float window);

// ---- Timing log -----------------------------------------------------------------

void play_log_timing(PlayerLevel* level, float offset_rows);
TimingStats play_timing_stats(const TimingLog* log, float window_seconds);

// ---- Hit markers ----------------------------------------------------------------

void play_start_hit_markers(HitMarkerList* list, PlayerLevel* owner, float rows_per_second);
void play_reset_hit_markers(HitMarkerList* list);
// The level's stop: the sprites go.
void play_stop_hit_markers(HitMarkerList* list);
// Appends one marker and shows its sprites; a full list takes none.
void play_add_hit_marker(HitMarkerList* list, ScreenPoint position, float time, int32_t lane, uint8_t kind);
// When time went back: miss markers at or after t are dropped (as their
// misses are undone), bad-shot markers after t (as their bad shots); those
// still in their linger at t whose sprites had faded by `prev_rows` show
// them again.
void play_update_hit_markers(HitMarkerList* list, float value, float prev_rows, bool went_back);
