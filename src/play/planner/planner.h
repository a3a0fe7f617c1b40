// The lane route planner: every play builds one when it starts; the menus'
// attract play (autoplay) asks it for the lane, fire, power and rewind so
// that the ship plays like a person: it follows the route, catches most
// notes, makes small errors, now and then rewinds and replays cleanly.
// Its plans, press lists and windows live in the bump arena with the play.
// Main thread only.
#pragma once
#include <cstdint>

#include "core/math/random.h"
#include "data_tables/play/planner_tables.h"
#include "play/planner/route.h"

struct NoteGroupList;
struct LaneItemList;

struct PlanTimes {
  float* times;  // rows, ascending
  int32_t count;
};
struct PlanWindow {
  float start, end;  // rows
};
struct PlanWindows {
  PlanWindow* windows;
  int32_t count;
};

enum PlanRewindMode : int32_t { kPlanRewindIdle = 0, kPlanRewindHeld = 1, kPlanRewindWaiting = 2 };

struct PlanRewind {
  int32_t mode;  // PlanRewindMode
  float chance_per_second;
  float chance_after_failure;
  float clean_replay_chance;
  float clean_until;  // rows; -1 none
  float timer;        // seconds while waiting, frames while held
  float start, target;  // rows
};

struct LanePlanner {
  const PlannerParams* params;
  PlannerParams perfect;  // the clean lists' parameters
  PlanTimes perfect_presses, presses;
  PlanWindows perfect_windows, windows;
  uint8_t* route;          // perturbed
  uint8_t* perfect_route;  // as planned
  int32_t route_size;
  float lead_rows;
  uint8_t* taken;  // lanes taken per row
  PlanChart chart;
  float rows_per_second;
  float power_timer;
  uint8_t power_armed;
  int32_t power_index;
  PlanRewind rewind;
  int32_t last_failures;
  RandState rand;
};

// What the planner's queries read of the play this frame.
struct PlanFrame {
  float now, previous;  // song rows this frame and last
  float dt;             // seconds
  int32_t rewind_charges;
  int32_t fuel;
  bool pickup_active;
  int32_t multiplier;
  int32_t power_charges;
  float power_level;   // the power windows' strength now
  int32_t failures;    // the player's failure counters summed
  bool rewinding;      // the play runs backwards
  bool menu_idle;      // the menu background waits: no rewinds
  bool failure_shown;  // the front end shows the failure sequence
  const LaneItemList* lane_items;  // the stage's lane items; null none
};

// The play's planner.
extern LanePlanner g_lane_planner;

// Builds the plan of `chart` with `params` from `seed` (a word of the
// global generator). Allocates from the bump arena.
void play_init_planner(LanePlanner* planner, const PlannerParams* params, const PlanChart& chart,
                       float rows_per_second, uint32_t seed);

// The draws of a range: lo + (hi - lo) u; an integer range lo + word mod
// (|hi - lo| + 1) with lo, hi in either order.
float plan_draw(RandState* rand, PlanFloatRange range);
int32_t plan_draw_count(RandState* rand, PlanCountRange range);

// Queries.
bool plan_use_perfect(const LanePlanner* planner, const PlanFrame& frame);
int32_t plan_query_lane(const LanePlanner* planner, const PlanFrame& frame);
bool plan_query_fire(const LanePlanner* planner, const PlanFrame& frame);
bool plan_query_power(LanePlanner* planner, const PlanFrame& frame);
bool plan_wants_rewind(const LanePlanner* planner, const PlanFrame& frame);
int32_t plan_lane_at_index(const LanePlanner* planner, int32_t row);
// The end row of the held span (a span's start row to its end row, both
// in it) that takes in `t` rows; -1 when `t` lies in none.
float plan_span_end_at(const PlanChart& chart, float t);
uint32_t plan_free_lanes(const LanePlanner* planner, int32_t lane, int32_t row);

// Once a frame of the song.
void plan_update_rewind_ai(LanePlanner* planner, const PlanFrame& frame);
void plan_update_power_timer(LanePlanner* planner, const PlanFrame& frame);

// ---- The song play's side ------------------------------------------------------------
// The path stage hands its sliding runs over while it builds; the plan then
// keeps out of their way. Cleared by play_reset_planner.
void play_planner_use_note_groups(const NoteGroupList* groups);
// What the front end's in-game flow shows: whether the menu background
// waits and whether the failure sequence is on top. Once a frame.
void play_planner_set_front_end(bool menu_idle, bool failure_shown);
// Builds g_lane_planner for the started song (the autoplay set in autoplay).
void play_start_planner();
// The autoplay power input.
bool play_planner_power(int32_t player);
// The failure counters the rewind behaviour watches.
struct PlayerStats;
int32_t plan_failure_count(const PlayerStats& stats);
