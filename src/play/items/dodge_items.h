// Dodge items: hazards that lock onto one lane for a short window. During
// the window an item pulls a ship within about a lane of it into its lane,
// and the player escapes by steering away; a ship still in the lane when
// the item strikes scores a failure, an item that strikes an empty lane a
// pass a little later. The owning stage kind fills the items while it
// builds; the ship asks every frame whether a dodge move drives it. Every
// scored change stays in the item so that rewinding undoes it exactly.
// Main thread only.
#pragma once
#include <cstdint>

#include "play/scoring/score.h"

struct CueSet;
struct LaneSteer;
struct PlayerLevel;

constexpr int32_t kDodgeLanes = 5;

// Score event types of a strike and of a pass.
enum : uint8_t { kEventDodgeStruck = 15, kEventDodgePassed = 16 };

// Rows of an item's timing: its warning cue sounds `lead` rows before its
// time, its window opens `open_offset` rows after that and closes after
// `strike` + `tail` rows; it strikes from `strike` rows into the window.
struct DodgeTiming {
  float lead, open_offset, strike, tail;
};
// The profile of a difficulty: the play-modifier word's profile nibble picks
// one of two (a nibble above 1 reads as 1).
DodgeTiming play_dodge_timing(int32_t difficulty, uint32_t profile_nibble);
// The profile of the running play.
DodgeTiming play_current_dodge_timing();

struct DodgeItem {
  float time;  // chart rows
  int32_t lane;
  uint32_t seed;
  float launch[3];  // row, lane position, height: where the drawing flies it after its window
  ScoredEvent scored;
  ScoredEvent saved_scored;
  // Whether `scored` was applied to the statistics: a skipped item holds a
  // pass never applied, and its undo must change nothing.
  uint8_t applied;
  uint8_t saved_applied;
  float release_distance;  // rows; where the carrying actor lets it go
};

enum DodgeSlotState : int32_t { kDodgeIdle = 0, kDodgePulling = 1, kDodgeEscaping = 2, kDodgeReleased = 3 };

// The dodge move of one lane: the item whose window covers it, and the
// cubic lane path (a3, a2, a1, a0 over rows from `start`).
struct DodgeLaneSlot {
  const DodgeItem* previous;  // the item of the previous frame
  const DodgeItem* current;   // null while no window covers the lane
  int32_t state;              // DodgeSlotState
  float cubic[4];
  float start;     // song rows of the move's start
  float duration;  // rows
};

struct DodgeLaneGlow {
  float level, target, velocity;
};

struct DodgeItemList {
  DodgeItem* items;  // chart order
  int32_t count;
  uint8_t reversed;  // the `reversed` of the last update
  DodgeLaneSlot slots[kDodgeLanes];
  float drift;  // the arcs' frame scale, from the layout's depth at reset
  PlayerLevel* level;
  uint32_t seed;
  DodgeLaneGlow glows[kDodgeLanes];
};

// Takes `count` items from the arena (none for 0), links the list to the
// level and resets it; the stage kind then fills the items in chart order.
void play_build_dodge_items(DodgeItemList* list, PlayerLevel* level, int32_t count);
// New seeds, every event empty, slots and glows idle.
void play_reset_dodge_items(DodgeItemList* list);
// The rewind step: with `reversed`, events at or after x are undone.
void play_update_dodge_items(DodgeItemList* list, float x_value, bool reversed);
// Items whose pass is due by x score it.
void play_settle_dodge_items(DodgeItemList* list, float x_value);
// Every item whose pass is due by x is done without points.
void play_skip_passed_dodge_items(DodgeItemList* list, float x_value);
void play_save_dodge_items(DodgeItemList* list);
void play_restore_dodge_items(DodgeItemList* list);
// Pushes one warning cue per distinct warning time on the level's cues.
void play_mark_dodge_items_on_timeline(const DodgeItemList* list, CueSet* cues);

// The dodge override of the ship's steering at the song's rows: `position`
// and `velocity` (lanes, lanes per second) in, the override's out; `lane`
// out the lane the move wishes (-1 none), which also becomes the steer's
// whole lane. True while the move drives the ship.
bool play_steer_dodge(PlayerLevel* level, LaneSteer* steer, float* position, float* velocity, int32_t* lane);
// The ship's whole lane when an override ends (stored in the steer).
int32_t play_lane_after_dodge(LaneSteer* steer, int32_t lane, bool keep);
// Rows by which a scheduler takes dodge items ahead of their time.
float play_timing_lead_rows();

// Cubic lane paths over rows (a3, a2, a1, a0).
void play_fit_dodge_cubic(float cubic[4], float velocity, float from, float to, float duration);
void play_soften_dodge_cubic(float cubic[4], float from, float to, float duration);
void play_eval_dodge_cubic(const float cubic[4], float amount, float* position, float* velocity);
