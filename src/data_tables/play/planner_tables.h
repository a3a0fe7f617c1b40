// The lane route planner's constants: how each chart-slot kind blocks or
// names lanes, and the two parameter sets (the menus' imperfect autoplay and
// the exact set every other play builds). Any thread (constant).
#pragma once
#include <cstdint>

// What a slot kind means to the route.
enum PlannerRule : uint8_t {
  kPlanRuleTarget = 0,      // a lane index the route must reach
  kPlanRuleMask = 1,        // every lane of the mask is taken
  kPlanRuleHeld = 2,        // the lane index is taken
  kPlanRuleBlockTable = 3,  // the sliding runs' lane block table says
  kPlanRuleNone = 255,
};

struct PlannerKindRule {
  uint8_t block_rows;       // rows a lane stays taken (or named) after the row
  uint8_t block_rows_path;  // the same on the path stage
  uint8_t offset;           // the slot is read this many rows ahead
  uint8_t rule;             // PlannerRule
};

constexpr int kPlannerKinds = 9;
extern const PlannerKindRule kPlannerKindRules[kPlannerKinds];

struct PlanFloatRange {
  float lo, hi;
};
struct PlanCountRange {
  int32_t lo, hi;
};

constexpr int kPlannerPowerTimes = 5;

// How imperfectly a plan plays. Seconds unless named rows.
struct PlannerParams {
  PlanFloatRange miss_chance;
  PlanFloatRange timing_error;
  PlanCountRange stray_presses;
  uint8_t always_press_flagged;  // notes of row flag 2 are never missed
  uint8_t late_only;             // timing errors are always late
  PlanCountRange extension_count;
  PlanCountRange extension_rows;
  PlanCountRange wrong_run_count;
  PlanCountRange wrong_run_rows;
  PlanFloatRange lead;
  PlanFloatRange ignore_run_chance;
  float window_jitter;
  PlanFloatRange press_spacing;
  float span_start_jitter;
  float span_end_jitter;
  int32_t power_mode;  // 0 at once when worth it, 1 at listed rows, 2 after a delay
  PlanFloatRange power_delay;
  float power_rows[kPlannerPowerTimes];
  int32_t power_row_count;
  PlanFloatRange rewind_length;
  PlanFloatRange rewind_after_failure;
  PlanFloatRange rewind_reaction;
  PlanFloatRange clean_replay_chance;
  PlanFloatRange unprovoked_per_second;
  uint8_t keep_alive;  // plays cleanly when out of rewind charges on the last fuel
  uint8_t full_rules;  // lead, lane items and pickups; timing shared with the clean lists
};

// The menus' attract play: a person's small errors, rewinds and replays.
extern const PlannerParams kPlannerAutoplayParams;
// Every other play: exact.
extern const PlannerParams kPlannerExactParams;
