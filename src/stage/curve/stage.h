// The curve stage: the stage kind whose rig stands a few rows ahead of the
// ship and slides across the lanes while eight carriers hang from it: six
// jointed arms that set lane items down and strike lanes, two sweep
// carriers that spin through a lane. The build turns the chart's slot-A
// notes into lane items, dodge items and two hazard lists, gives every task
// to a carrier and plans each carrier's keys; playing only samples them.
// Song time is in chart rows throughout. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/anim/curves.h"
#include "core/anim/transform_modifier.h"
#include "stage/curve/scenery.h"
#include "fx/effects/sequence.h"
#include "fx/lanes/flash.h"
#include "fx/particles/batch.h"
#include "fx/particles/seeded_draws.h"
#include "play/draw/layout.h"
#include "play/items/dodge_items.h"
#include "play/items/lane_items.h"
#include "play/scoring/score.h"
#include "stage/stage_object.h"

struct Chart;
struct CueSet;
struct JudgedNote;

constexpr int32_t kCurveCarriers = 8;
constexpr int32_t kCurveLanes = 5;
constexpr int32_t kCurveSwayChannels = 5;
constexpr int32_t kCurveIntroFrames = 31;

// Score event types of the two hazard lists.
enum : uint8_t {
  kEventCurveLaneHit = 25, kEventCurveLanePassed = 26, kEventCurveSweepHit = 27, kEventCurveSweepPassed = 28,
};

struct CurveHazard {
  float time;  // chart row
  ScoredEvent scored;
  uint8_t lane;
};
// Ascending time; `hint` is the first hazard that can still change.
struct CurveHazardArray {
  CurveHazard* items;
  uint16_t count;
  uint16_t hint;
};

// The rows a difficulty gives the hazards' warnings and approaches.
struct CurveWindowRow {
  float sweep_lead, sweep_approach, sweep_flash, lane_lead, lane_approach, lane_spare;
};
const CurveWindowRow& stage_curve_window(int32_t difficulty);

// What a carrier does from a key on.
enum CarrierState : uint8_t {
  kCarrierPlace = 0, kCarrierRest = 1, kCarrierReady = 2, kCarrierStrike = 3, kCarrierApproach = 4,
  kCarrierSweep = 5, kCarrierLeave = 6, kCarrierMoving = 7,
};
struct CarrierKey {
  float time;
  uint8_t state;
  uint8_t lane;
};
struct CarrierKeyList {
  CarrierKey* keys;
  uint16_t count;
  uint16_t hint;
};

enum CarrierTaskKind : uint8_t { kTaskItem = 0, kTaskLaneHazard = 1, kTaskSweep = 2 };
struct CarrierTask {
  uint8_t kind;
  uint8_t lane;
  float start, end, time;
};

// The spin of the sweep carriers: from each key the angle holds (phase 0),
// speeds up (1), turns at full rate (2) or slows to rest (3).
struct SpinKey {
  float time, angle;
  int32_t phase;
};
struct SpinCurve {
  SpinKey* keys;
  uint16_t count;
  uint16_t hint;
};

struct LateralCurve {
  CurveKey8* keys;
  uint16_t count;
  uint16_t hint;
  // Keys in time order find the same key from any start; the last key a
  // pose found is then where the next search starts.
  uint16_t search;
  uint8_t ordered;
};

struct TimeList {
  float* times;
  uint16_t count;
  uint16_t hint;
};

// One random rest-sway channel: amplitude, rate per row and phase.
struct SwayChannel {
  float amplitude, rate, phase;
};

// A moving key's end poses in a form that blends.
struct ArmTarget {
  float base[4];   // quaternion of the base turn
  float wrist[4];  // quaternion of the wrist
  float joint1, joint2, grip;
};

// The arrival flight stored as frames (n / 30 s before the intro row).
struct IntroKeyframe {
  float point[5][3];
  float euler[3];
};

// The arrival's fall between two keyframes: its chain's points, where they
// were a step before, and the side the chain's plane faces. The build sets
// it up; play runs it on a keyframe at a time.
struct IntroFall {
  Vec4 points[5];
  Vec4 previous[5];
  Vec4 ref;
  float lengths[4];
  float scale;
  int32_t made;  // keyframes stored so far
};

struct CurveCarrier {
  CarrierKeyList keys;
  Mat34 mount;           // the mount node's bind pose on the rig
  float intro_row;       // from which it may take tasks
  float intro_seconds;
  float intro_start_row;  // one second before the intro row
  int32_t cached_key;     // the moving key its targets were computed for
  ArmTarget targets[2];
  IntroKeyframe* intro;  // null without an arrival; its frames fill as `fall` runs
  IntroFall fall;
  Mat34 grip_offsets[3];  // joints 4-6 from joint 3
  SwayChannel sway[kCurveSwayChannels];
  KeyedCurve arm_curves[3];  // sweep carriers only
  // The rest state's reach, which depends only on the model: kept with the
  // model values it was solved for.
  struct {
    float inputs[5];  // L1-L4 and the rest pitch
    Vec4 angles;
    Mat34 wrist;
    uint8_t valid;
  } rest_solve;
  FxEvent arrival;
  Mat34* nodes;  // one per node of its model; null without a model
  uint32_t node_count;
  uint8_t warning_lane;  // 255 none
  uint8_t posed;
  float posed_time;
};

struct CurveRigScale {
  float scale, alternate_scale, fade_seconds;
};

// The rig's last lane-flash transform and what it was made from: a frame
// and a build ask for the rig at one time many times over.
struct CurveFlashCache {
  Mat34 transform;
  uint32_t time_bits, x_bits, y_bits;
  uint64_t modifier_word;
  uint8_t valid;
};

struct CurveStageBody {
  Mat34 pose;
  Mat34 previous_pose;
  LaneFlash flash;  // the rig's sway stack, sizes and start burst
  FxEvent start_event;
  uint8_t player;
  uint8_t has_previous_pose;
  uint8_t initialised;
  CurveCarrier carriers[kCurveCarriers];
  SceneryPiece scenery[kCurveSceneryPieces];
  Mat34* scenery_nodes;    // the pieces' posed locals, scenery node count each; null without the model
  uint16_t scenery_hint;   // the dodge launch nearest the last frame
  CurveHazardArray lane_hazards;
  CurveHazardArray sweep_hazards;
  TimeList dodge_times;
  KeyedCurve lunge_curve;
  KeyedCurve tilt_curve;
  SpinCurve spin_curve;
  SineRotationModifier rotation_modifiers[3];
  SineOffsetModifier offset_modifiers[3];
  FxSequence sequence;
  uint32_t seed;
  uint32_t spark_seed;
  ParticleBatch spark_batch;  // the carriers' arrival sparks, eight at once
  BatchItemSet start_items;   // the start burst's items, when the rig has an effect row
  float lane_step_y;
  float near_row;
  float first_event_row;
  float rows_per_second;
  int32_t difficulty;
  int32_t lane_count;
  LateralCurve lateral_curve;
  CurveFlashCache flash_cache;  // emptied when the flash's modifiers are made
  struct CurveTaskLists* task_lists;  // only during the build
  // What the build refused, counted: lane numbers past the lanes, tasks no
  // carrier was free for.
  uint32_t refused_lanes;
  uint32_t uncarried_tasks;
  uint16_t task_counts[kCurveCarriers];
};

struct alignas(16) CurveStage {
  StageBase base;  // the shared part: the level's judged notes
  CurveStageBody body;
  DodgeItemList dodge_items;
  LaneItemList lane_items;
};

// The operations of the curve stage (the kind-2 row of the stage table).
const StageOps* stage_curve_ops();
// Whether a chart fits the stage's 16-bit counts and the arena; a chart
// that does not gets the empty stage.
bool stage_curve_chart_fits(const Chart* chart, int32_t lane_count);

// ---- Build steps (curve_schedule.cpp) ----
// The task lists, before the chart walk.
void stage_curve_open_task_lists(CurveStageBody* body);
float stage_curve_add_item_task(CurveStageBody* body, int32_t lane, float time);
void stage_curve_add_lane_hazard(CurveStageBody* body, int32_t lane, float time);
void stage_curve_add_sweep_hazard(CurveStageBody* body, int32_t lane, float time);
void stage_curve_add_dodge_time(CurveStageBody* body, float time);
// Groups the tasks, gives them to carriers, plans the keys and the lateral
// and spin curves; the hazard arrays and dodge times come out of the lists.
void stage_curve_assign_carriers(CurveStageBody* body);
// The key planner's steps, open for tests. `free_from` is the time from
// which the carrier is free; keys are appended at `keys[*count]`.
void stage_curve_plan_move(const CurveStageBody* body, const CarrierTask& task, uint8_t state, float target,
                           float free_from, CarrierKey* keys, int32_t* count);
float stage_curve_delay_past_sweep(CurveStageBody* body, float first, float second);
float stage_curve_advance_before_sweep(CurveStageBody* body, float first, float second);
// The carrier lists' tasks of the last build (tests look at them); null for none.
void stage_set_curve_task_watch(void (*fn)(int32_t carrier, const CarrierTask* tasks, int32_t count, void* user),
                                void* user);

// ---- Hazards (curve_stage.cpp) ----
void stage_curve_score_lane_hazards(CurveStageBody* body, PlayerLevel* level, float time, bool reversed);
void stage_curve_score_sweep_hazards(CurveStageBody* body, PlayerLevel* level, float time, bool reversed);
void stage_curve_undo_hazards(CurveStageBody* body, PlayerLevel* level, float time);

// ---- The rig (curve_rig.cpp) ----
void stage_curve_lateral_transform(CurveStageBody* body, float time, Mat34* out);
void stage_curve_pose_at(CurveStageBody* body, float time, Mat34* out);
void stage_curve_base_matrix(const CurveStageBody* body, Mat34* out);
void stage_curve_step_curve_hints(CurveStageBody* body, float time);
// A note the rig certainly leaves alone (beyond the rig's reach, so its
// hit shapes are not cast against, and clear of the sweeps' boxes whatever
// its sway) is not posed unless `pose_every_note`.
// The views are judged whole here, not as play nears them: the lunge, tilt
// and sweep arm keys are pushed from the last note back, each key's spring
// starting from the next later key, so the rig's pose at any row rests on
// every later key up to a gap long enough for the spring to die to zero
// (about 62 rows for the lunge). The first frame, the arrivals' set-up and
// the dodge launches already pose the rig.
void stage_curve_judge_note_views(CurveStageBody* body, JudgedNote* notes, int32_t count,
                                  bool pose_every_note = false);
// Whether the rig certainly leaves a note at `point` (its time-line point)
// and `time` alone, whatever its sway: as the build's poses judge it.
bool stage_curve_note_left_alone(CurveStageBody* body, const Vec4& point, float time);
void stage_curve_place_dodge_items(CurveStageBody* body, DodgeItemList* items);
bool stage_curve_sweep_hits_ship(CurveStageBody* body, int32_t carrier, const Vec4& point, float time);
float stage_curve_rig_scale();
// How far across the rig pose R a point lies: the y of R^-1 p under its
// orthogonal inverse, to the bit.
float stage_curve_rig_offset_across(const Mat34& r, const Vec4& p);

// ---- The arms (curve_arms.cpp) ----
// The state and lane of a carrier's key in force at t (rest without keys).
CarrierKey stage_curve_key_at(CurveCarrier* carrier, float time);
// Poses a carrier at t into `out` (its model's node count of matrices, in
// model space); false when its model is not bound.
bool stage_curve_pose_carrier(CurveStageBody* body, int32_t carrier, float time, Mat34* out);
// The same pose for the nodes of the joints in `joint_mask` (bit j: joint j)
// and their parents only, to the bit; the other entries of `out` are left
// as they were.
bool stage_curve_pose_carrier_joints(CurveStageBody* body, int32_t carrier, float time, uint32_t joint_mask,
                                     Mat34* out);
// The same pose as node locals under their parents (what the draw submits).
bool stage_curve_pose_locals(CurveStageBody* body, int32_t carrier, float time, Mat34* locals);
// The closed-form reach: (base pitch, base yaw, joint 1, joint 2) and the
// wrist matrix, for a target and hand direction in the mount frame.
Vec4 stage_curve_solve_arm(const Vec4& target, const Vec4& direction, const Vec4& up, float pitch, int32_t model,
                           Mat34* wrist);
// The strike's swing (radians) tau rows after its key, for an aim Delta.
float stage_curve_strike_swing(float delta, float lead, float tau);
// ---- The arrival (curve_intro.cpp) ----
// Sets up a carrier's fall onto its mount from its pose at the intro row
// and stores the first of its intro keyframes (none when its model lacks
// the chain's joints); the rest are made in play.
void stage_curve_build_intro(CurveStageBody* body, int32_t carrier);
// Runs a carrier's fall on until `count` keyframes are stored (at most all
// of them); the frames made are kept, so a rewind reads them again.
void stage_curve_make_intro(CurveCarrier* carrier, int32_t count);
// Makes a few more arrival keyframes in a frame, the earliest arrival's
// first, so each is whole before it shows.
void stage_curve_advance_intros(CurveStageBody* body);
// The node locals of the arrival blended from the keyframes; false at or
// after the intro row or without keyframes.
bool stage_curve_intro_locals(CurveStageBody* body, int32_t carrier, float time, Mat34* locals);

// ---- Scenery, effects and assets (curve_body.cpp) ----
void stage_curve_init_body(CurveStageBody* body, float first_event_row, int32_t player);
void stage_curve_reset_body(CurveStageBody* body);
void stage_curve_update_body(CurveStageBody* body, PlayerLevel* level, float time, bool reversed);
void stage_curve_draw_body(CurveStageBody* body, uint32_t layer);
void stage_curve_build_cues(CurveStageBody* body, CueSet* cues);
void stage_curve_bind_assets();
// The level package of the one song that plays on the curve stage.
constexpr uint32_t kCurveStageLevel = 6;
struct LoadMaskArrays;
void stage_mark_curve_stage_assets(LoadMaskArrays* masks, uint32_t level);
// printf-style text cut to fit 32 bytes.
void stage_format_32(char out[32], const char* format, ...) __attribute__((format(printf, 2, 3)));
