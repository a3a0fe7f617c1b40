// The flyby field: a stream of models that flies past the camera, driven by
// the song's spectrum. Bins across the depth of the scene follow the
// spectrum envelope; every spawn interval one model is launched in a bin
// chosen by its loudness, at a height given by the bin's smoothed level.
// Every object's motion is a closed function of its spawn values and the
// field time, so the field can be drawn at any time and rewinding only drops
// the objects spawned after the new time. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "data_tables/env/flyby_tables.h"

constexpr uint32_t kFlybyTrailPoses = 16;
constexpr uint32_t kFlybyEnvelopeChannels = 10;
constexpr float kFlybyStartOutside = 15.0f;  // objects start this far outside the view's edge

struct SpectrumBin {
  float position;  // the smoothed level
  float target;    // the interpolated spectrum value
  float velocity;
};

struct FlybyBurst {
  float phase;
  uint32_t seed;  // 0: the slot has no bursts
};

// Filled once by the spawn, never changed afterwards.
struct FlybyObject {
  float yaw, pitch, roll;
  Vec4 spin_axis;
  float scale[3];
  float spin_speed;
  float start[3];
  float spawn_time;
  uint8_t lod;
  uint8_t model;
  FlybyBurst bursts[kFlybyBurstSlots];
  Mat34* trail;  // kFlybyTrailPoses poses, or null
  uint32_t trail_seed;
  uint8_t trail_pair;
  Mat34 turn;  // the scaled turn of the angles (env_flyby_turn), which the spin turns further
  float cull_radius;  // the sphere the draw tests against the view (env_flyby_cull_radius)
};

// What the field knows of a model entry's model: its level count and
// bounding radius; a null model reads as one level of radius 1.
struct FlybyModelInfo {
  const void* model;
  uint32_t levels;
  float bound_radius;
};

// Each model entry's model through its link row in the global database
// (its levels from the row; no row gives no model). A row too small for its
// header counts as missing. Returns how many resolved.
uint32_t env_flyby_resolve_models(const FlybyParams& params, FlybyModelInfo out[kFlybyModels]);

// What a spawn needs of the main view: the plane of its side edge and the
// projection's w row for projected sizes.
struct FlybyView {
  Vec4 edge_plane;  // normal and -d
  Vec4 camera;      // camera position
  Vec4 w_row;       // clip w = w_row . (p, 1)
};

// The derived values of the parameters.
struct FlybyDerived {
  float jitter_offset[3];
  float jitter_scale[3];
  float model_weight_total;  // x 2^-31
  float trail_weight_total;  // x 2^-31
};

// The draw's copy of sixteen consecutive objects' fixed values, one lane per
// object, so that it culls and poses up to sixteen at a time with aligned
// loads.
constexpr uint32_t kFlybyLaneCount = 16;
struct alignas(64) FlybyLaneBlock {
  float spawn_time[kFlybyLaneCount];
  float start[3][kFlybyLaneCount];
  float cull_radius[kFlybyLaneCount];
  uint32_t drawable[kFlybyLaneCount];  // all bits set: a model to draw and a group the draw knows
  float spin_speed[kFlybyLaneCount];
  float axis[3][kFlybyLaneCount];      // the spin axis
  float turn[9][kFlybyLaneCount];      // the scaled turn's 3 x 3, row by row
  uint8_t group[kFlybyLaneCount];      // model x 3 + level
};
constexpr uint32_t kFlybyDrawGroups = kFlybyModels * 3;

struct FlybyField {
  FlybyObject* objects;
  FlybyLaneBlock* lanes;  // one block per sixteen objects
  uint32_t group_objects[kFlybyDrawGroups];  // the drawable objects of each group, for the draw's record runs
  Mat34* trail_pool;
  uint32_t trail_capacity;
  uint32_t trail_used;
  uint32_t count;
  uint32_t capacity;
  FlybyModelInfo models[kFlybyModels];
  const FlybyParams* params;
  FlybyDerived derived;
  FlybyView view;
  float next_spawn;
  float last_time;
  uint32_t saved_count, saved_trail_used;
  SpectrumBin* bins;
  uint32_t bin_count;
  bool was_rewinding;
};

void env_flyby_prepare_params(const FlybyParams& params, FlybyDerived* out);
// Objects the field needs for `span` seconds beyond one lifetime, and the
// trail blocks for that many objects.
uint32_t env_flyby_capacity(const FlybyParams& params, float span);
uint32_t env_flyby_trail_capacity(const FlybyParams& params, uint32_t capacity);
// Carves the objects, trail blocks and bins from the arena (false and an
// empty field when they do not fit), then resets. `models` may be null (no
// models resolved).
bool env_flyby_start(FlybyField* field, const FlybyParams* params, const FlybyModelInfo* models, float span,
                     const FlybyView& view);
// A field of objects already in flight: one lifetime of spawns before 0.
void env_flyby_reset(FlybyField* field);
// Lane of the next spawn, weighted 1 + 19 x each bin's target.
uint32_t env_flyby_pick_lane(const FlybyField& field);
// The bins step towards the envelope `e` (ten channels) as a critically
// damped spring; `rewinding` the play's rewinding flag this frame.
void env_flyby_follow_spectrum(FlybyField* field, float spectrum_time, const float* envelope, bool rewinding);
// Spawns the attempts up to `field_time`; stops at the capacity.
void env_flyby_advance(FlybyField* field, float field_time);
// Drops the objects spawned after `field_time`.
void env_flyby_rewind(FlybyField* field, float field_time);
// One object (the random draws from g_rand_state).
void env_flyby_spawn(FlybyField* field, FlybyObject* object, float level, float lane, float spawn_time);
// Position and pose at an age.
Vec4 env_flyby_position(const FlybyField& field, const FlybyObject& object, float age);
void env_flyby_pose(const FlybyObject& object, float age, const Vec4& position, Mat34* out);
// The parts of the pose: the turn of the yaw, pitch and roll scaled along
// its rows (fixed for the object's life), and the pose of that turn spun
// about the spin axis by the angle of sine `sine` and cosine `cosine`.
void env_flyby_turn(const FlybyObject& object, Mat34* out);
void env_flyby_spin_pose(const FlybyObject& object, const Mat34& turn, float sine, float cosine, const Vec4& position,
                         Mat34* out);
// The view of a camera: its side edge for a tangent of half the horizontal
// field of view k, and the w row of its projection.
FlybyView env_flyby_view_from_camera(const Mat34& camera, float factor, const Vec4& w_row);
// The burst of slot `slot` that is live at age a: its start time and end
// time; false when none is.
bool env_flyby_burst_window(const FlybyObject& object, const FlybyModelEntry& entry, uint32_t slot, float age,
                            float particle_life, float* start, float* end);
// The objects alive at `field_time`, newest first, into `out` (room for
// `room`), sorted by their model and level key; returns how many.
uint32_t env_flyby_collect(const FlybyField& field, float field_time, const FlybyObject** out, uint32_t room);
// Orders the pointers by env_flyby_sort_key: the keys a spawn gives (a model
// entry and one of three levels) grouped by counting, keeping their order
// within a key; any other key (or no scratch room) takes the general sort.
void env_flyby_sort_by_key(const FlybyObject** items, uint32_t count);
// Quick sort with a median-of-three pivot, insertion sort below 8 and heap
// sort once the depth budget runs out, by a 16-bit key.
void sort_ptrs_by_u16_key(const FlybyObject** items, uint32_t count);
inline uint16_t env_flyby_sort_key(const FlybyObject& object) { return uint16_t(object.lod | object.model << 8); }

// Copies object `index`'s fixed values into its lane of the draw's blocks.
void env_flyby_store_lane(FlybyField* field, uint32_t index);
// Counts each draw group's objects again from the lanes of the first `count`
// objects: after the count was set from outside (a checkpoint restore), the
// draw's record runs must still hold every drawable object.
void env_flyby_recount_groups(FlybyField* field);

// ---- Drawing ---------------------------------------------------------------------

constexpr float kFlybyEffectCullRadius = 10.0f;
// The radius an object is culled with: a wide one when it carries bursts or
// a trail, else its largest scale times its model's bounding radius.
float env_flyby_cull_radius(const FlybyObject& object, const FlybyModelInfo& model);

struct EmitterDesc;

// The effects of the field: a burst and its tail, and two per trail pair
// (the second may be null).
struct FlybyEffects {
  const EmitterDesc* burst;
  const EmitterDesc* burst_tail;
  const EmitterDesc* trail[kFlybyTrailPairs][2];
};
// The environments' own presets for the field, compiled on first use.
const FlybyEffects* env_flyby_effects();

constexpr uint32_t kFlybyBurstLayer = 15;

// Submits the live objects at `field_time`: those inside the current view,
// batched by model and level, each with its bursts and trail. Objects of an
// entry without a model are not drawn. Returns the instances submitted.
uint32_t env_flyby_draw(const FlybyField& field, float field_time, void* layers, const FlybyEffects* effects);
