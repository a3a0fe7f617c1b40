// Lane items: hazards that fly down one lane toward the ship. One that
// passes the ship in its lane hits it (a failure, a hit sound, for a marked
// item a harmful pickup); one that passes elsewhere scores a success twelve
// rows after its time. The stage kinds that own a list create the items while
// they build and drive them through their stage operations; every scored
// change is kept in the item so that running time back undoes it exactly.
// Main thread only.
#pragma once
#include <cstdint>

#include "play/scoring/score.h"
#include "play/song/position.h"

struct CueSet;
struct PlayerLevel;

enum LaneItemState : int32_t {
  kLaneItemDone = 0,
  kLaneItemPending = 1,
  kLaneItemPassed = 2,  // frozen on screen
  kLaneItemHit = 3,     // fading
};

// Score event types of a hit and of a pass.
enum : uint8_t { kEventLaneItemHit = 13, kEventLaneItemPassed = 14 };

// Rows after an item's time at which a pass is scored.
constexpr float kLaneItemPassRows = 12.0f;
// Rows behind the time line within which the ship is still hit.
constexpr float kLaneItemHitReach = -3.25f;
// Seconds a hit item fades and a passed one lingers past its end.
constexpr float kLaneItemHitFadeSeconds = 0.35f;
constexpr float kLaneItemPassedLingerSeconds = 0.5f;
// The lane lookups' tolerance.
constexpr float kLaneItemTimeTolerance = 1.0f / 65536.0f;

struct LaneItem {
  float time;  // rows at which it reaches the time line
  float end;   // rows after which it stops moving on screen
  int32_t lane;
  uint32_t seed;
  uint32_t flicker_seed;
  int32_t state;  // LaneItemState
  uint8_t pickup_mark;
  uint8_t pickup_armed;
  uint8_t pickup_spent;
  // Whether `scored` was applied to the statistics: a skipped or cancelled
  // item holds a pass never applied, and its undo must change nothing.
  uint8_t scored_applied;
  ScoredEvent scored;
};

struct LaneItemList {
  LaneItem* items;  // ascending time
  int32_t count;
  PlayerLevel* owner;
};

// Fills item n: pending, its seeds from the global generator.
void play_init_lane_item(int32_t count, LaneItemList* list, float time, int32_t lane, float end, bool mark);
// Every item pending again with an empty event.
void play_reset_lane_items(LaneItemList* list);
// Pushes the items' approach cues (one per 2-row slot of their ends) on the
// level's cue set; the song number picks the cue's sound.
void play_schedule_lane_items(LaneItemList* list, CueSet* cues, int32_t song_number);
// The per-frame step at song rows `time` (rows per second r); with
// `reversed` the rewind step runs first and no item steps forwards.
void play_update_lane_items(LaneItemList* list, float time, float rows_per_second, bool reversed);
// The rewind step alone (exposed for the rewind tests).
void play_rewind_lane_items(LaneItemList* list, float time, float rows_per_second);
// Scores the passes due by rows x.
void play_settle_lane_items(LaneItemList* list, float x_value);
// The song's end: every pending unscored item passes.
void play_fire_pending_lane_items(LaneItemList* list);
// Items 12 or more rows behind x are done, passed without points.
void play_skip_passed_lane_items(LaneItemList* list, float x_value);
// Every live unscored item is done without points.
void play_cancel_lane_items(LaneItemList* list);
// The checkpoint restore: every item done, its event kept.
void play_close_lane_items(LaneItemList* list);
// The first item at or after `time`, null when none.
LaneItem* play_find_lane_item_from(const LaneItemList* list, float time);
LaneItem* play_walk_to_lane_item(const LaneItemList* list, int32_t start, float time);
// The item whose time is `time` within kLaneItemTimeTolerance, null when none.
LaneItem* play_find_item_at_time(const LaneItemList* list, float time);

// One visible item as the drawing takes it: where along its lane it shows
// (rows from the time line), how opaque, and whether it is frozen in its
// passed phase.
struct LaneItemDraw {
  const LaneItem* item;
  float row_offset;
  float alpha;
  bool frozen;
};
// The items to draw at display row d (song rows t, r rows per second):
// live ones that came into view and have not long passed their end. A hit
// item stays where it was hit and fades. Returns the count written.
int32_t play_collect_lane_item_draws(const LaneItemList* list, float draws, float value, float radius, LaneItemDraw* out,
                                     int32_t capacity);

// What the level reaches of the lane items (the ship's lane, the rows at
// which an item comes into view, the harmful pickup).
// The rows ahead of the time line where an item comes into view.
float play_lane_item_appear_rows();
