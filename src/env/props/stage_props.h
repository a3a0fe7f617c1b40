// The stage props: the music-reactive set pieces the prop stage shows in
// front of the playfield. One large main prop, up to eight movers that
// travel between the lanes and fire the stage's beams, seven channel props,
// a chain of nine rings and 72 tumbling items, drawn with nine prop models
// and nine particle batches. The stage builds them once from its chart walk
// (schedules, mover plan, the items' start), resets them with the stage and
// updates and draws them every frame; the items' drift runs ahead of the
// song time in play. Song time is in chart rows for the
// group's pose and in seconds for events, keys and bursts. What the props
// need of the song play comes in as StagePropServices and StagePropFrame.
// Main thread only.
#pragma once
#include <cstdint>

#include "core/anim/transform_modifier.h"
#include "core/math/mat34.h"
#include "core/math/raycast.h"
#include "data_tables/env/stage_prop_tables.h"
#include "fx/particles/batch.h"
#include "fx/particles/seeded_draws.h"

struct CueSet;
struct LoadMaskArrays;

// ---- What the song play gives -----------------------------------------

struct StagePropServices {
  // The play's row-and-lane to screen mapping, (x0, y0, x1, y1) of two
  // (row, lane) pairs, and its inverses, four values at a time.
  Vec4 (*row_lane_to_screen)(int32_t player, float row0, float row1, float lane0, float lane1);
  void (*screen_x_to_row)(int32_t player, const float x[4], float rows[4]);
  void (*screen_y_to_lane)(int32_t player, const float y[4], float lanes[4]);
  // A 100-row cast from `point` along the rows through the shapes under
  // `frame`: true and the row it hits (the row untouched otherwise).
  bool (*raycast_to_row)(const Mat34& frame, const Vec4& point, float* row, int32_t player,
                         const CollisionShapeList& shapes);
  // The stage's beam `index` starts at `start` and runs along `direction`
  // to the back edge of the playfield.
  void (*aim_beam)(void* beams, int32_t index, const Vec4& start, const Vec4& direction);
  // The lane of beam `index` (-1 past the beams).
  int32_t (*beam_lane)(void* beams, int32_t index);
  void* beams;
  int32_t beam_count;
  // Chart queries: the rows of judged notes from `start` to the chart's
  // end, and the first span-end row after `row` (the row count when none).
  int32_t (*judged_rows_from)(int32_t start);
  int32_t (*next_span_end_row)(int32_t row);
  int32_t row_count;
  int32_t lane_count;      // the playfield's lanes, 1..5
  int32_t player_count;    // 1 or 2
  float display_aspect;    // back-buffer width / height
  float rows_per_second;
  float song_seconds;      // the song's length
  int32_t difficulty;      // 0..5
};

// One frame's play: song seconds, the display offset, the previous frame's
// song time in rows, the backward-step flag and the music's band levels.
struct StagePropFrame {
  float song_seconds;
  float display_offset_seconds;
  float previous_rows;
  bool back;
  float band_levels[4];
};

// ---- Channels -----------------------------------------------------------

struct IntervalKey {
  float start, end, from, to;  // seconds and channel units
};
struct IntervalChannel {
  IntervalKey* keys;
  uint16_t count;
  uint16_t cursor;
};
struct RotationKey {
  float time, angle, rate;  // seconds, radians, radians per second
};
struct RotationChannel {
  RotationKey* keys;
  uint16_t count;
  uint16_t cursor;
};
struct PropEvent {
  float start, end;  // seconds
  int32_t index;     // the beam it fires
};

// ---- The build's lists (scratch region) ---------------------------------

// A node of a circular list whose head is its sentinel; four payload words.
struct PropListNode {
  PropListNode* next;
  PropListNode* prev;
  float w[4];
};
struct PropList {
  PropListNode head;
};

enum TimedEntryType : uint8_t {
  kTimedAppearance = 0,
  kTimedLaneItem = 1,
  kTimedBeam = 2,
  kTimedSpecial = 3,
};
struct TimedEntry {
  int16_t value;  // the beam's index for a beam entry, else -1
  uint8_t type;
  float start, end;  // seconds
};

struct PropSchedule {
  Vec4 launch_points[kPropItems];
  int32_t items_left;
  float item_ratio;
  PropList channel_keys[kChannelProps];
  int32_t rings_left;
  float ring_ratio;
  PropList ring_keys[kPropRings];
  PropList lanes[5];
  int32_t cursor;  // the difficulty's next schedule row
};

// ---- The group ----------------------------------------------------------

struct PropModelSlot {
  const uint8_t* model;          // null: not drawn
  CollisionShapeList shapes;
  bool has_shapes;
  BatchItemSet items;            // the slot's type-24 item set
  ParticleBatch batch;
};

struct PropMover {
  IntervalChannel lane, angle, height;
  PropEvent* events;
  uint16_t event_count;
  uint16_t event_cursor;
  SineRotationModifier rotations[kPropMotions];
  SineOffsetModifier offsets[kPropMotions];
  TransformModifierStack stack;
  FxEvent event;
  float spin_rate;
};

struct ChannelProp {
  RotationChannel channel;
  FxEvent event;
  Vec4 launch_point;
};
struct PropRing {
  RotationChannel channel;
  FxEvent event;
  Vec4 launch_point;
};
struct PropItem {
  FxEvent event;
  Vec4* keys;  // Euler triples (w unused); null: never launched or no room
  int32_t model;
  int32_t key_count;
  int32_t ready;  // keys the drift has made so far
};
struct PropItemSim;

constexpr float kPropNoTime = 1e30f;

struct StageProps {
  const StagePropServices* play;  // the stage's, valid while it lives
  PropSchedule* schedule;         // build only
  ChannelProp* channel_props;
  PropRing* rings;
  PropItem* items;
  PropItemSim* item_sim;  // the items' drift, run ahead of the song in play
  uint8_t player;
  uint8_t main_spin_node;   // 0xFF: none
  uint8_t mover_spin_node;  // 0xFF: none
  FxEvent main_event;
  float main_spin_rate;
  PropModelSlot slots[kPropModels];
  SineRotationModifier main_rotations[kPropMotions];
  SineOffsetModifier main_offsets[kPropMotions];
  TransformModifierStack main_stack;
  float main_height;
  PropMover movers[kPropMovers];
  int32_t mover_count;  // movers the plan filled (at most the schedule count)
  uint8_t anchor_cursor;
  uint8_t previous_valid;
  float previous_seconds;
  float previous_rows;
  // What the build refused: lanes past the playfield, path points past the
  // span arrays, entries no mover was free for, appearances past eight,
  // lane lines that missed a launch sphere, items without keys.
  uint32_t refused;
};

constexpr uint8_t kPropNoNode = 0xFF;

// ---- Model set, build and reset (stage_props.cpp) -------------------------

// Marks the props' models, shape lists and item sets, with what they need,
// for level `level`'s load.
void env_mark_stage_prop_assets(LoadMaskArrays* masks, uint32_t level);
// Builds the group for `player` from the play's services (kept by pointer).
// The schedule goes to the scratch region: the caller restores it after
// env_finish_prop_schedules and env_push_prop_cues.
void env_create_stage_props(StageProps* props, int32_t player, const StagePropServices* play);
// The state before the first frame; keys and channels stay.
void env_reset_stage_props(StageProps* props);
// The group's uniform scale.
float env_prop_scale(const StagePropServices* play);
// The beat clock the stage props may run by in place of the song's beats;
// a scripted level (the ending) sets it every frame.
void env_set_beat_clock(float beats);
float env_beat_clock();
// The group's pose at a song time in rows.
Mat34 env_prop_transform(StageProps* props, float rows);
// The anchor segment of a time, walking from a hint.
int32_t env_anchor_segment(int32_t hint, float rows);
// The difficulty's schedule rows at or after `row`.
int32_t env_count_schedule_rows_from(int32_t difficulty, float row);
// The movers the difficulty uses.
int32_t env_prop_schedule_count(const StageProps* props);
// The group's screen point of (row, lane) for its player.
Vec4 env_prop_screen_point(const StageProps* props, float row, float lane);
// Screen width of one row.
float env_prop_row_width(const StageProps* props);

// ---- Schedules (schedules.cpp) -------------------------------------------

// A judged note at row x in `lane`: 0 when a schedule takes it (an
// appearance, a ring or an item launch), 1 for a plain note. `out_distance`
// is the note's start distance.
int32_t env_schedule_prop_event(StageProps* props, float* out_distance, int32_t lane, int32_t row);
// A span starting at row b traced along the main prop (before row 76) or
// the channel props. `tap` receives {start row, end row, lane} and the
// points go to `points` from index *point_count, at most `point_capacity`.
struct PropPathPoint {
  float row;
  int32_t lane;
  float screen_row, screen_lane;
};
struct PropPathNote {
  float start, end;
  int32_t lane;
  int32_t first_point;
  int32_t point_count;
};
bool env_build_prop_item_path(StageProps* props, PropPathNote* note, PropPathPoint* points, int32_t* point_count,
                              int32_t point_capacity, uint32_t bits, int32_t row);
// Inserts an entry into a lane's list, ascending by start, equal starts in
// insertion order. False for a lane past the playfield's lists.
bool env_insert_timed_entry(StageProps* props, const TimedEntry& entry, int32_t lane);
void env_key_prop_rotation_channels(StageProps* props, float first_row, float last_row);
void env_finish_prop_schedules(StageProps* props);
void env_push_prop_cues(StageProps* props, CueSet* cues);
float env_solve_prop_point(StageProps* props, float rows, const Vec4& local);
float env_prop_aim_scale(const StagePropServices* play);
// (point, row) where the lane's forward line enters the sphere (c, r);
// false when it misses.
bool env_lane_sphere_entry(StageProps* props, const Vec4& centre, float radius, int32_t lane, Vec4* point, float* row);
void env_aim_chart_object(StageProps* props, int32_t index, const Mat34& pose);
// The lane point of (row, lane): the screen point with its x repeated as z.
Vec4 env_prop_lane_point(const StageProps* props, float row, int32_t lane, int32_t player);
// List helpers.
void env_list_init(PropList* list);
PropListNode* env_list_push(PropList* list, const float w[4]);
int32_t env_list_count(const PropList* list);
void env_list_to_rotation_channel(const PropList* list, RotationChannel* out);

// ---- Mover planner (movers.cpp) -----------------------------------------

void env_plan_movers(StageProps* props);
float env_lane_aim_angle(const StageProps* props, int32_t lane, float height);

// ---- Tumbling items (items.cpp) -------------------------------------------

// Sets up the items' drift: models, key rooms, launch frames and spins.
void env_start_prop_items(StageProps* props);
// Runs the drift's steps up to `seconds`, at most `max_steps` (-1: no
// bound); true once it has reached the song's end. Keys made are final.
bool env_advance_prop_items(StageProps* props, float seconds, int32_t max_steps);
// True when every item's pose at `seconds` reads only keys already made.
bool env_prop_items_cover(const StageProps* props, float seconds);
// The whole drift at once: the start and every step.
void env_simulate_prop_items(StageProps* props);
// The item's turn and pose at its launch, before any step (no keys needed;
// identity when it never launches).
void env_item_launch_rotation(const StageProps* props, int32_t item, Mat34* out);
void env_item_launch_pose(const StageProps* props, int32_t item, const Mat34& parent, Mat34* out);
void env_euler_to_mat34(const Vec4& angles, Mat34* out);
Vec4 env_mat34_to_euler(const Mat34& frame);
void env_sample_item_rotation(const StageProps* props, int32_t item, float seconds, Mat34* out);
void env_item_pose(const StageProps* props, int32_t item, float seconds, const Mat34& parent, Mat34* out);

// ---- Per frame (frame.cpp) -------------------------------------------------

float env_ease_in_out(float f);
float env_sample_interval_channel(IntervalChannel* channel, float seconds);
float env_sample_rotation_channel(RotationChannel* channel, float seconds);
float env_sample_rotation_list(const PropList* list, float seconds);
float env_rotation_key_blend(const RotationKey& key, const RotationKey& next, float seconds);
Mat34 env_mover_pose(StageProps* props, float seconds, int32_t mover, float* out_lane);
Mat34 env_channel_prop_pose(StageProps* props, int32_t prop, float seconds, const Mat34& group);
Mat34 env_ring_base(const Mat34& group);
Mat34 env_ring_link(float angle, const Mat34& previous);
Mat34 env_ring_pose(StageProps* props, float seconds, int32_t ring);
Mat34 env_spin_about_z(float seconds, float start, float rate, const Mat34& matrix);
Mat34 env_turned_anchor_basis(float angle);
Mat34 env_uniform_pose(const Mat34& matrix);
void env_update_stage_props(StageProps* props, const StagePropFrame& frame);
void env_draw_stage_props(StageProps* props, const StagePropFrame& frame, float now_rows);
// How far ahead a plain note at `row` in `lane` shows: the nearest prop
// its lane's ray meets. The items' drift must cover the row's time.
float env_prop_blocking_row(StageProps* props, int32_t lane, int32_t row);
// The stage light's description for slots 10-13.
extern const uint32_t kStagePropLightSlots[4];
