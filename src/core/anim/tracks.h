// Keyed animation tracks: per-channel run-length keys evaluated at a time,
// turned into per-node scale, Euler rotation and translation records, blended
// between players, and turned into node world matrices through a skeleton.
// Scratch memory comes from the bump arena and is given back before a routine
// returns. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"

// A key holds its value at its first frame and covers span + 1 frames,
// moving linearly toward the next key's value across them.
struct TrackKey {
  uint32_t span;
  float value;
};
struct KeyChannel {
  const TrackKey* keys;
  uint32_t spare;
};

// parents[i]: bits 0-14 the parent (0x7FFF none; a parent precedes its
// children), bit 15 segment scale compensation (the child's axes do not take
// the parent's scale). matrices holds the pair A_i, B_i per node; the node's
// linear part is B_i R A_i (their translations are not used).
struct Skeleton {
  uint16_t node_count;
  const uint16_t* parents;
  const Mat34* matrices;
};

constexpr uint16_t kSkeletonNoParent = 0x7FFF;
constexpr uint16_t kSkeletonScaleCompensate = 0x8000;

// Channel references, nine per node (translation x y z, rotation x y z,
// scale x y z): bit 14 the default (0, or 1 for scale); else bit 15
// shared_values[ref & 0x7FFF]; else the value of channel ref (a channel
// outside the set gives the default).
constexpr uint16_t kTrackRefDefault = 0x4000;
constexpr uint16_t kTrackRefShared = 0x8000;

struct KeyTrackSet {
  float rate;            // frames per second
  uint32_t frame_count;  // duration = frame_count / rate
  const float* shared_values;
  uint16_t reserved0;
  uint16_t channel_count;
  uint16_t node_count;
  uint16_t reserved1;
  const Skeleton* skeleton;
  const uint16_t* node_refs;
  const KeyChannel* channels;
};

// One node's pose: scale, Euler rotation (x, y, z radians) and translation
// in lanes 0-2; lane 3 is not written.
struct alignas(16) TrsRecord {
  Vec4 scale, rotation, translation;
};

struct AnimPlayer;
using AnimTrsRoutine = void (*)(TrsRecord* out, float time, const AnimPlayer* player);
using AnimPoseRoutine = void (*)(Mat34* out, float time, const AnimPlayer* player);
struct AnimRoutines {
  AnimTrsRoutine evaluate_trs;
  AnimPoseRoutine evaluate_pose;  // null: no direct pose route
};

struct AnimPlayer {
  AnimTrsRoutine evaluate_trs;
  AnimPoseRoutine evaluate_pose;
  const KeyTrackSet* set;
  uint8_t flag;      // 0; kept for the game's use
  float gain;        // 1; kept for the game's use
  float duration;
  float speed;       // time maps to speed time + offset
  float offset;
  AnimPlayer* link;  // a player this one follows, with two parameters
  float link_a, link_b;
};

// One input of curve_player_apply.
struct AnimSlot {
  AnimPlayer* player;
  float time;
  float weight;
};

// A clip of a blend list: slot name hash, set, and optionally another entry
// this one links to with two parameters.
struct AnimClipEntry {
  uint32_t name_hash;
  const KeyTrackSet* set;
  uint32_t reserved[2];
  const AnimClipEntry* link;
  float link_a, link_b;
};
struct AnimClipList {
  uint8_t count;
  const AnimClipEntry* entries;
};

constexpr uint32_t kAnimSlotName0 = 0x7CE061F7;
constexpr uint32_t kAnimSlotName1 = 0x0037A3C0;

// The routine pairs: tracks then pose, with and without the direct pose route.
extern const AnimRoutines kAnimRoutines;
extern const AnimRoutines kAnimRoutinesTrsOnly;
// curve_eval_tracks and curve_eval_pose of the player's set.
void curve_player_eval_trs(TrsRecord* out, float time, const AnimPlayer* player);
void curve_player_eval_pose(Mat34* out, float time, const AnimPlayer* player);

// True when every array the set's routines read lies in [begin, end): the
// channels, the node references, the shared values they name, and each
// channel's keys up to the one after the key holding the last frame (the
// keys carry no count of their own). Loaders check with it; a positive rate
// and at least one frame are required as well.
bool curve_track_set_check(const KeyTrackSet* set, const void* begin, const void* end);
// The same without the channel array, for a set whose channel array the
// loader built outside the data it checks (the keys it points at still lie
// in [begin, end)).
bool curve_track_keys_check(const KeyTrackSet* set, const void* begin, const void* end);

// One float per channel at the time; the frame is clamped to the set, the
// interpolation weight uses the unclamped time.
void curve_eval_channels(const KeyTrackSet* set, float* out, float time);
// Each node's record from its nine channel references.
void curve_eval_tracks(const KeyTrackSet* set, TrsRecord* out, float time);
// World matrix per skeleton node from the records. Other chapters call it
// curve_eval_tracks_blend.
void curve_pose_from_trs(const Skeleton* skeleton, Mat34* out, const TrsRecord* records);
// curve_eval_tracks and curve_pose_from_trs in one pass over the set's
// skeleton.
void curve_eval_pose(const KeyTrackSet* set, Mat34* out, float time);
// Per node: scale and translation dst + (src - dst) w; rotation by the
// shortest turn of each angle.
void curve_blend_trs(TrsRecord* dst, int count, const TrsRecord* src, float weight);
void curve_player_init(const KeyTrackSet* set, const AnimRoutines& routines, AnimPlayer* out);
// Two players from a blend list's slots 0 and 1, or both on the fallback set
// when there is no list or no entry for a slot.
void curve_blend_player_init(const AnimClipList* clips, AnimPlayer out[2], const KeyTrackSet* fallback);
// The pose of the slots: one slot with a direct route writes the matrices;
// otherwise the slots' records are blended in slot order by their weights.
void curve_player_apply(Mat34* out, const Skeleton* skeleton, const AnimSlot* slots, int slot_count,
                        uint32_t user_value);
// count identity matrices, then for each list {uint16 n; n uint16 indices;
// 16-byte aligned Mat34[n]} out[index[j]] = inverse(matrix[j]). Indices of
// count or more are skipped.
void curve_pose_to_matrices(int count, Mat34* out, const void* const* lists, int list_count);
