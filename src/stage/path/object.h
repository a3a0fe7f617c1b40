// The path object: the one large animated object of the path stage. A main
// model with four attached parts, a head, two arms, four tails and four sway
// members rides a keyed curve along the playfield's row axis and launches
// the song's note groups at the ship. This header holds its records, the
// static tables that drive it, the curve that places it at any song time,
// the binding of its assets, its schedules and its poses. Song time is in
// chart rows throughout. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/raycast.h"
#include "core/anim/transform_modifier.h"
#include "fx/effects/sequence.h"
#include "fx/lanes/flash.h"
#include "fx/particles/batch.h"
#include "fx/particles/seeded_draws.h"
#include "play/draw/layout.h"

struct JudgedNote;
struct NoteGroup;

constexpr int32_t kPathParts = 4;
constexpr int32_t kPathSways = 4;
constexpr int32_t kPathArms = 2;
constexpr int32_t kPathTails = 4;
constexpr int32_t kPathHeadBones = 12;
constexpr int32_t kPathCurveKeys = 4;
constexpr int32_t kPathDifficulties = 6;
// The row where the object's play ends and it drifts back toward row 60.
constexpr float kPathEndRow = 2248.0f;
constexpr float kPathRestRow = 60.0f;
// The row of the screen x the runs start at and the parts reach for.
constexpr float kPathReachRow = 16.0f;
constexpr float kPathRunSide = 5.75f;
constexpr float kPathArmCurveRate = 2.0f;

// Asset names (hashes) in the path stage's namespace.
constexpr uint32_t kPathNamespace = 0x35C54A4Au;
constexpr uint32_t kPathMainModel = 0x5CB8A1B6u;
constexpr uint32_t kPathHeadModel = 0x5A69FA6Eu;
constexpr uint32_t kPathArmModel = 0x5112B70Du;
constexpr uint32_t kPathTailModel = 0x6812AD0Fu;
constexpr uint32_t kPathSwayModel = 0x0BD4B827u;
constexpr uint32_t kPathSequence = 0x358A5FF0u;
// Bone names of the main model, and of each part model.
constexpr uint32_t kPathLaunchBone = 0x09D3EBC3u;
constexpr uint32_t kPathBarrelBone = 0x89B7C089u;
constexpr uint32_t kPathPartBone1 = 0xC0F90BA6u;
constexpr uint32_t kPathPartBone2 = 0xCE76C999u;
constexpr uint32_t kPathPartBone3 = 0xDF0EC91Du;
constexpr uint32_t kPathTailBone1 = 0xCE76C999u;
constexpr uint32_t kPathTailBone2 = 0x3E39E332u;
// Seeds of the numbered bone names ("01", "02" ... hashed on from these).
constexpr uint32_t kPathHeadBoneSeed = 0x445378D7u;
constexpr uint32_t kPathArmBoneSeed = 0x09D365DDu;
constexpr uint32_t kPathTailBoneSeed = 0x09D351C0u;
constexpr uint32_t kPathSwayBoneSeed = 0xCCF4F090u;
constexpr uint16_t kPathNoBone = 0xFFFF;

// One part's static row: its model and where it attaches, its row by
// difficulty, its two hit boxes, the fly-in before its row and the angles
// that shape its poses.
struct PathPartDef {
  uint32_t model;
  uint32_t attach_bone;
  float rows[kPathDifficulties];
  float end_row;
  float box_a_centre[3], box_a_half[3];
  float box_b_centre[3], box_b_half[3];
  float reach[2];
  float acceleration[3];
  float spare0;
  float angles[6];  // a0 spin per row, a1..a5 pose angles
  float factor;
  float spare1;
};
extern const PathPartDef kPathPartDefs[kPathParts];

// A key of the path curve: at `row` the position is the node row of part
// `node`, heading `angle`.
struct PathKey {
  float row;
  float angle;
  int32_t node;
};
// The curve of a difficulty (0..5; others clamp).
const PathKey* stage_path_curve_keys(int32_t difficulty);

// What a part's key does (evaluated by stage_path_part_pose).
enum PathPartKeyKind : int32_t {
  kPartStrike = 0, kPartSway = 1, kPartBlend = 2, kPartHold = 3, kPartTrack = 4, kPartBlendMove = 5,
  kPartHoldMoved = 6, kPartHoldGroup = 7,
};
struct PathPartKey {
  int32_t kind;
  float time;
  const NoteGroup* group;
  float elbow;
  float shoulder;
};
struct PathPartKeyList {
  PathPartKey* keys;
  uint16_t count;
  uint16_t hint;
};

enum HeadState : int32_t {
  kHeadIdleNod = 0, kHeadIdleLook = 1, kHeadIdleTrace = 2, kHeadRest = 3, kHeadAim = 4, kHeadFire = 5,
};
struct HeadKey {
  int32_t state;
  float time;
  float value;
};
struct HeadKeyList {
  HeadKey* keys;
  uint16_t count;
  uint16_t hint;
};
struct FireTimeList {
  float* times;
  uint16_t count;
  uint16_t hint;
};

struct PathPart {
  Mat34 a, b;  // shoulder and elbow, rewritten every frame
  float swing;     // the shoulder angle that points the part at the run side
  float node_row;  // the path position at which the part reaches there
  AxisMotion osc[2];
  PathPartKeyList keys;
};

struct PathSway {
  Mat34 m;
  RangePairs osc[2];
};
struct PathArm {
  Mat34 m;
  RangePairs osc;
  KeyedCurve curve;
};
struct PathTail {
  Mat34 joints[3];
  RangePairs osc[3];
};

// A rotation from three swaying angles, faded in.
struct PathPoseModifier {
  TransformModifier base;
  AxisMotion motion;
};

// The object's frame carrier: the lane flash (where it stands this frame,
// its sizes, its sway stack faded in from its first event row and the burst
// batch), where it stood last frame, the one effect event and the player it
// plays for.
struct PathFlashHead {
  LaneFlash flash;
  Mat34 previous;
  FxEvent event;
  uint8_t player;
  uint8_t previous_valid;
};
// The object's sizes (the alternate one under the play modifier's nibble)
// and the fade of its sway.
extern const FlashSizes kPathFlashSizes;

// Dynamic light slots the object keeps lit while it plays.
constexpr uint32_t kPathLightSlots[2] = {10, 11};

struct PathObject {
  PathFlashHead head;
  PathPart parts[kPathParts];
  PathSway sways[kPathSways];
  PathArm arms[kPathArms];
  PathPoseModifier pose;
  SineOffsetModifier motions[2];
  HeadKeyList head_keys;
  float fire_angle;
  float head_rotation[9];
  FireTimeList fire_times;
  PathTail tails[kPathTails];
  FxSequence sequence;  // def null until the build loads it
  Mat34 sequence_frame;  // where the sequence arrives, in track units
  BatchItemSet batch_items;  // read from the main model's batch row
  uint32_t seed;
  uint8_t curve_hint;
  // What the build fixed: whether it ran, the difficulty and the song's
  // rows per second and per beat, and the lane count.
  uint8_t built;
  int32_t difficulty;
  float rows_per_second;
  float rows_per_beat;
  int32_t lane_count;
};

// One part's bound model: where it attaches on the main model and the
// measures of its three bones.
struct PathPartBinding {
  const uint8_t* model;  // null: the part is neither drawn nor cast
  uint16_t attach;       // main-model node, kPathNoBone when absent
  float length;          // |P3|
  float distance;        // |P2 - P1|
  Vec4 first_position;   // P2
  Vec4 second_position;  // P3
  float first_angle;     // atan2(P3.y, P3.z)
  float second_angle;    // rotation about x of b2's rest matrix
  uint16_t elbow_bone;   // b2
};

struct PathAssets {
  const uint8_t* main_model;
  CollisionShapeList main_shapes;
  bool has_main_shapes;
  PathPartBinding parts[kPathParts];
  uint16_t launch_bone;
  Vec4 launch_offset;
  float barrel_length;
  Mat34 barrel_relative;
  const uint8_t* head_model;
  uint8_t head_bones[kPathHeadBones];  // 255 absent
  const uint8_t* arm_model;
  CollisionShapeList arm_shapes;
  bool has_arm_shapes;
  uint16_t arm_bones[kPathArms];
  const uint8_t* tail_model;
  uint16_t tail_bones[kPathTails];
  uint16_t tail_joint_bones[2];
  float tail_lengths[2];
  const uint8_t* sway_model;
  uint16_t sway_bones[kPathSways];
};
extern PathAssets g_path_assets;

// The head's constants: the track speed, the ease-out span, the ramp
// acceleration, the track length, the ramp distance and two arc angles.
constexpr float kHeadTrackSpeed = 4.617994f;
constexpr float kHeadRampSpan = 0.25f;
constexpr float kHeadRampAccel = 18.471975f;
constexpr float kHeadTrackLength = 3.4634955f;
constexpr float kHeadRampDistance = 0.5772492f;

// ---- Binding and marking (path_assets.cpp) ----
// h = c + h x 33 over the two digits of n ("%02i"), from the seed.
uint32_t stage_numbered_bone_hash(uint32_t seed, int32_t numbered);
// Binds g_path_assets from the global database; missing rows bind null.
void stage_bind_path_assets();
// The rest matrix of a model's node in model space; identity when absent.
Mat34 stage_model_rest_matrix(const uint8_t* model, uint16_t node);
// Column 0 of the particle-batch row of a path asset name; empty when absent.
struct AdbSpan;
AdbSpan stage_path_batch_row_value(uint32_t name);
// The level package of the one song that plays on the path stage.
constexpr uint32_t kPathStageLevel = 9;
// Marks the path stage's rows (and what they need) for level `level`'s load.
struct LoadMaskArrays;
void stage_mark_path_stage_assets(LoadMaskArrays* masks, uint32_t level);

// ---- The curve (path_curve.cpp) ----
// The last key whose time is <= t, 0 before every key; walks from the hint.
int32_t stage_find_part_key(int32_t hint, const PathPartKey* keys, int32_t count, float value);
int32_t stage_find_head_key(int32_t hint, const HeadKey* keys, int32_t count, float value);
int32_t stage_find_head_key_scalar(int32_t hint, const HeadKey* keys, int32_t count, float value);
int32_t stage_find_time_index(int32_t hint, const float* times, int32_t count, float time);
int32_t stage_find_path_key(int32_t hint, const PathKey* keys, int32_t count, float time);
// The nearest of ascending times to t (0 for an empty list).
int32_t stage_find_nearest_time(const float* times, int32_t count, float time);
float stage_path_ease(float u_coord);
float stage_path_scale(const PathObject* path);
float stage_path_position_at(const PathObject* path, float amount);
void stage_path_rotation_at(const PathObject* path, float amount, Mat34* out);
Vec4 stage_path_screen_point(float row, const PathObject* path);
void stage_path_matrix_at(const PathObject* path, float row, Mat34* out);
// The flash frame at a screen point and time: the path frame's axes there,
// times the sway stack, scaled.
void stage_path_flash_frame(const PathObject* path, const Vec4& point, float time, Mat34* out);
// The flash frame at the path position of time t.
void stage_path_frame_at(const PathObject* path, float amount, Mat34* out);
// The part's row at the object's difficulty.
float stage_path_part_row(const PathObject* path, int32_t part);
float stage_path_row_width();

// ---- Build and reset (path_object.cpp) ----
void stage_path_build_object(PathObject* path, float start_row, int32_t player, int32_t difficulty,
                             float rows_per_second, float rows_per_beat, int32_t lane_count);
void stage_path_reset_object(PathObject* path);
// The effect sequence's steps (nothing while no sequence is loaded); times
// are display seconds of this and the previous frame.
void stage_path_update_sequence(PathObject* path, float now_seconds, float before_seconds, bool reversed);
void stage_path_draw_sequence(PathObject* path, float now_seconds, float frame_seconds, float fade);
// Lights slots 10 and 11 for the object's lit models.
void stage_path_set_lights();
// The effect event's time in rows.
float stage_path_event_row(const PathObject* path);

// ---- Schedules (path_schedules.cpp) ----
struct PathTargetEntry {
  const NoteGroup* group;
  float time;
  uint8_t slot;       // 2 for a fan; the start-point slot of a run
  uint8_t kind_code;  // 0 fan, 1 run, 2 sliding run
};
// Entries in descending time from `first`: walking from the last entry
// back visits ascending times.
struct PathTargets {
  PathTargetEntry* first;
  int32_t count;
  PathTargetEntry* floor;  // the lowest place the list may grow to
};
void stage_path_build_part_keys(PathObject* path, const PathTargets& targets);
void stage_path_build_head_keys(PathObject* path, const PathTargets& targets, const JudgedNote* notes,
                                int32_t note_count);
void stage_path_build_fire_times(PathObject* path, uint32_t state, const JudgedNote* notes, int32_t note_count);
void stage_path_build_note_rows(PathObject* path, JudgedNote* notes, int32_t note_count);
// The seed step of all the schedules' draws.
inline uint32_t stage_path_step_seed(uint32_t stage) { return stage * 1664525u + 1013904223u; }
inline float stage_path_unit(uint32_t stage) { return float(double(stage) / 4294967296.0); }

// ---- Poses and update (path_poses.cpp) ----
float stage_path_effect_ramp(const PathObject* path, float amount);
void stage_path_part_sway(const PathObject* path, int32_t part, float time, float* elbow, float* shoulder);
void stage_path_part_pose(PathObject* path, float value, Mat34* out_a, Mat34* out_b, int32_t part);
float stage_path_aim_angle(const PathObject* path, const Vec4& point, float time, int32_t part);
float stage_path_track_group_angle(const PathObject* path, const NoteGroup* group, float track, int32_t part);
void stage_path_arm_pose(PathObject* path, int32_t arm, float time, Mat34* out);
void stage_path_tail_pose(PathObject* path, int32_t tail, float time);
void stage_path_head_pose(PathObject* path, float item);
void stage_path_update_object(PathObject* path, float display_row, float previous_display_row, bool reversed);

// ---- Drawing (path_draw.cpp) ----
void stage_path_draw_object(PathObject* path, uint32_t layer);
