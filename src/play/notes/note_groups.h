// Note groups: hazards of moving segments that sweep across the playfield;
// the ship keeps out of their way. The first segment of a group that
// touches the ship scores the group's failure and leaves a hit marker; a
// group that passes untouched scores its pass at its done time. Three
// shapes: a fan of twenty segments converging on one point with a gap at
// one lane, a single-file run heading for one lane, and a run sliding from
// one lane toward the next. While a run's segments pass the ship a looping
// hold sound plays in their lane. Segments live in the playfield's
// row-and-lane plane; a segment at song rows t sits at position + (end - t)
// x velocity. Main thread only.
#pragma once
#include <cstdint>

#include "play/scoring/score.h"

struct CueSet;
struct PlayerLevel;

constexpr int32_t kNoteGroupLanes = 5;
constexpr int32_t kFanSegments = 20;
// A hit time of a segment never touched.
constexpr float kSegmentUntouched = 1e30f;

// A group's shape: the chart slot kind that places it.
enum NoteGroupKind : uint8_t {
  kNoteGroupFan = 4,
  kNoteGroupRun = 5,
  kNoteGroupSlide = 6,
};

// Failure and pass event types of the three shapes.
enum : uint8_t {
  kEventFanHit = 19, kEventFanPassed = 20,
  kEventRunHit = 21, kEventRunPassed = 22,
  kEventSlideHit = 23, kEventSlidePassed = 24,
};

struct NoteSegment {
  float position[3];  // row, lane, 0 at the end time
  float velocity[3];  // per row of song time
  float start;        // song rows from which it is live
  float end;          // song rows at which it reaches its position and stops
  float hit_time;     // kSegmentUntouched when not touched
  float saved_hit_time;
  uint8_t lane;  // its colour's lane; a sliding run's hold-sound lane
};

struct NoteGroup {
  NoteSegment* segments;
  int32_t count;
  ScoredEvent scored;
  float time;
  float done_time;  // whole rows: it stops playing and its pass is due
  NoteGroupKind kind;
  uint8_t lane;     // the fan's gap lane; the run's target; the slide's last lane
  ScoredEvent saved_scored;
  // Whether `scored` was applied: a skipped group holds a pass never
  // applied, whose undo must change nothing.
  uint8_t applied;
  uint8_t saved_applied;
};

struct HoldSoundSlot {
  uint32_t handle;  // 0 none
  uint8_t reversed;
  float loop_start;   // kNoTime none
  float loop_period;  // rows
};

struct NoteGroupList {
  NoteGroup* groups;
  int32_t count;
  PlayerLevel* level;
  uint32_t seed;
  HoldSoundSlot holds[kNoteGroupLanes];
};

// A point in the row-and-lane plane.
struct RowLane {
  float row, lane;
};

// Counts the chart's groups (rows ascending, slot A before slot B) and takes
// groups and segments from the arena; every group unscored.
void play_build_note_groups(NoteGroupList* list, PlayerLevel* level);
// The three layouts, from a start point in the row-and-lane plane; `lead`
// is the distance in rows the run is laid back along its heading.
void play_build_note_group(int32_t index, NoteGroupList* list, RowLane start, float time, int32_t gap_lane);
void play_place_note_group_run(int32_t index, NoteGroupList* list, RowLane start, float lead, float time,
                               int32_t lane);
void play_place_note_group_slide(int32_t index, NoteGroupList* list, RowLane start, float lead, float time,
                                 int32_t first_lane, int32_t last_lane);
// One approach cue per fan (the song's fan cue).
void play_mark_note_groups_on_timeline(CueSet* cues, const NoteGroupList* list, float time_offset);
// Empties every event and hit, reseeds, forgets the hold sounds.
void play_reset_note_groups(NoteGroupList* list);
// The per-frame step (the reverse step when time went back this frame).
void play_update_note_groups(NoteGroupList* list);
void play_revert_note_groups(NoteGroupList* list, float time);
void play_settle_note_groups(NoteGroupList* list, float x_value);
void play_skip_passed_note_groups(NoteGroupList* list, float x_value);
void play_save_note_groups(NoteGroupList* list);
void play_restore_note_groups(NoteGroupList* list);

// The lane route planner's view of the sliding runs: per ship lane k, five
// bytes a row (the lanes a ship in lane k would meet a segment in) and per
// row the one lane left free. A marked byte holds the count of directly
// following rows marked too; unmarked bytes and rows without a free lane
// hold 255.
struct LaneBlockTable {
  uint8_t* lanes[kNoteGroupLanes];  // 5 x rows bytes each
  uint8_t* free_lane;               // rows bytes
  int32_t rows;
};
void play_note_group_lane_blocks(const NoteGroupList* list, LaneBlockTable* table);

// The frame's path of a segment from `o` over `d` against the ship's box
// (rows row0..row1, lanes lane0..lane1): the smallest parameter in [0, 1]
// at which it touches, or -1.
float play_segment_box_hit(RowLane row_lane, RowLane delta, float row0, float row1, float lane0, float lane1);
// The latest loop start at or before a (loop start b, period c in rows).
float play_hold_loop_start(float first, float second, float coefficient);
// Whether a run holds at song rows t, and the lane it holds.
bool play_note_group_holds_at(const NoteGroup& group, float amount);
int32_t play_note_group_hold_lane(const NoteGroup& group, float time);
// The hold sounds of the lanes in `lane_bits` at song rows t.
void play_update_hold_sounds(NoteGroupList* list, float time, bool reversed, uint32_t lane_bits);
