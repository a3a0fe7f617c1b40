// The planner as the song play uses it: built at every song start, asked
// by the input polls and the power windows in autoplay, stepped each frame.
#include "play/level/stand_ins.h"
#include "play/planner/planner.h"

#include "core/math/random.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "play/level/player_level.h"
#include "play/level/stage_interface.h"
#include "play/notes/note_groups.h"
#include "play/scoring/power_tint_state.h"
#include "play/scoring/power_windows.h"
#include "play/song/chart.h"
#include "play/song/play.h"

namespace {

// Song-play state kept beside the planner. play_start_planner puts the address of `blocks` into
// the chart it hands over, so the table has to outlive that call and cannot be a local.
struct PlannerPlayState {
  const NoteGroupList* note_groups;  // the path stage's sliding runs
  LaneBlockTable blocks;
  bool menu_idle;
  bool failure_shown;
};
PlannerPlayState g_planner_play;

// Only the first player's level is read; null until it has started, so callers need a fallback.
PlayerLevel* planner_level() {
  return g_play.levels && g_play.player_count > 0 && g_play.levels[0].started() ? &g_play.levels[0] : nullptr;
}

PlanFrame planner_frame() {
  PlanFrame f{};
  f.now = g_play.clock.now.rows;
  f.previous = g_play.clock.prev_rows;
  f.dt = g_play.clock.frame_dt;
  f.rewinding = g_play.rewinding();
  f.menu_idle = g_planner_play.menu_idle;
  f.failure_shown = g_planner_play.failure_shown;
  f.power_charges = play_power_charges();
  f.power_level = play_power_tint();
  // Stand for a play with no started level: one rewind charge, 255 fuel, multiplier 1. The failure
  // count stays 0 and the lane items null from the zeroed frame.
  f.rewind_charges = 1;
  f.fuel = 255;
  f.multiplier = 1;
  if (const PlayerLevel* l = planner_level()) {
    f.rewind_charges = l->charges;
    f.fuel = l->stats.fuel;
    f.pickup_active = l->stats.pickup_effect != nullptr;
    f.multiplier = l->stats.multiplier;
    f.failures = plan_failure_count(l->stats);
    f.lane_items = l->stage && l->stage->ops && l->stage->ops->lane_items ? l->stage->ops->lane_items(l->stage) : nullptr;
  }
  return f;
}

bool planner_autoplay() { return g_play.play_mode == kPlayModeAutoplay; }

}  // namespace

// Sums twelve counters: index 24 and the odd indices 3 to 23.
int32_t plan_failure_count(const PlayerStats& stats) {
  int32_t c = stats.counters[24];
  for (int32_t i = 3; i <= 23; i += 2) c += stats.counters[i];
  return c;
}

void play_planner_use_note_groups(const NoteGroupList* groups) { g_planner_play.note_groups = groups; }

void play_planner_set_front_end(bool menu_idle, bool failure_shown) {
  g_planner_play.menu_idle = menu_idle;
  g_planner_play.failure_shown = failure_shown;
}

// Must run before the path stage hands over its note groups, or they are lost to the coming plan.
// The two front-end flags survive it.
void play_reset_planner() {
  g_lane_planner = LanePlanner{};
  g_planner_play.note_groups = nullptr;
  g_planner_play.blocks = LaneBlockTable{};
}

void play_start_planner() {
  const LevelDescriptor* d = g_play.level_desc;
  PlanChart chart{g_chart.words, g_chart.row_count, g_chart.lane_count, d && d->stage_kind == kStagePath, nullptr};
  // Without chart words the row count must be 0, since the route's loops read a word for each row.
  if (!chart.words) chart.rows = 0;
  // On the path stage the sliding runs decide which lanes are blocked.
  if (chart.path_stage && g_planner_play.note_groups && chart.rows > 0) {
    LaneBlockTable& t = g_planner_play.blocks;
    t.rows = chart.rows;
    // Each lane gets its own array, row after row: the route reads lane m of row j at byte j * 5 +
    // m.
    for (uint8_t*& lanes : t.lanes) lanes = static_cast<uint8_t*>(arena_alloc(size_t(chart.rows) * kNoteGroupLanes, 16));
    t.free_lane = static_cast<uint8_t*>(arena_alloc(size_t(chart.rows), 16));
    play_note_group_lane_blocks(g_planner_play.note_groups, &t);
    chart.blocks = &t;
  }
  const float rps = d && d->song ? d->song->rows_per_second : 1.0f;
  const PlannerParams* params = planner_autoplay() ? &kPlannerAutoplayParams : &kPlannerExactParams;
  // One word is drawn from the global generator at each start, in autoplay or not, so the
  // generator advances equally in both.
  play_init_planner(&g_lane_planner, params, chart, rps, rand_next(&g_rand_state));
}

// Both updates share one snapshot, so they see the same clock and counters.
void play_step_planner() {
  const PlanFrame f = planner_frame();
  plan_update_rewind_ai(&g_lane_planner, f);
  plan_update_power_timer(&g_lane_planner, f);
}

bool play_planner_fire(int32_t) { return plan_query_fire(&g_lane_planner, planner_frame()); }
int32_t play_planner_lane(int32_t) { return plan_query_lane(&g_lane_planner, planner_frame()); }
bool play_planner_rewind(int32_t) { return plan_wants_rewind(&g_lane_planner, planner_frame()); }
// Takes the planner as mutable, unlike the three queries above. Like them it ignores the player
// index and builds a fresh frame for each call.
bool play_planner_power(int32_t) { return plan_query_power(&g_lane_planner, planner_frame()); }
