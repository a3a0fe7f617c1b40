// The flyby draw's eight-wide steps over a block of lanes: the cull and the
// pose, in SSE2 four lanes at a time, or in AVX2 all eight at once where the
// processor has it. Both give the same bits, and the same bits as the
// one-object routines (env_flyby_position, env_flyby_pose).
#pragma once
#include <cstdint>

#include "core/mat34.h"
#include "core/model_instances.h"
#include "env/flyby_field.h"

// What the draw holds for the frame: the field time, the speed along the
// lanes, the lifetime and the view's six inward planes.
struct FlybyLaneFrame {
  float time;
  float speed;
  float lifetime;
  const Vec4* planes;
};

// Lane bits of the block: the returned set are drawable, spawned and inside
// every plane by their cull radius; `dead` gets those past their lifetime.
uint32_t env_flyby_cull_lanes(const FlybyLaneBlock& block, const FlybyLaneFrame& frame, uint32_t* dead);

// The lanes in view packed side by side, in the order the cull meets them,
// so that the spin and the pose run on full vectors however sparse the
// blocks are: one row per value, each lane's record index beside them.
enum FlybyPackRow : uint32_t {
  kFlybyPackX,  // the position at the frame's time
  kFlybyPackY,
  kFlybyPackZ,
  kFlybyPackAngle,  // spin speed x age, before its wrap
  kFlybyPackAxis,   // three rows: the spin axis
  kFlybyPackTurn = kFlybyPackAxis + 3,  // nine rows: the scaled turn, row by row
  kFlybyPackSine = kFlybyPackTurn + 9,
  kFlybyPackCosine,
  kFlybyPackRows
};
struct FlybyPack {
  float* rows;      // kFlybyPackRows rows of `stride` floats, 32-byte aligned
  uint32_t* to;     // each packed lane's record index (`stride` of them)
  uint32_t* object; // each packed lane's object index (`stride` of them)
  uint32_t stride;  // a multiple of eight, eight past the most lanes packed
  uint32_t sink;    // the record index that the padding lanes write
};
// The stride for `room` lanes.
inline uint32_t env_flyby_pack_stride(uint32_t room) { return (room + 7u) / 8u * 8u + 8u; }

// Culls the live run of the field's `count` objects, newest first, from the
// top block down to the one holding the newest object past its lifetime,
// and packs the lanes in view: a lane of group g gets the record index
// next[g]++, newest first, and `objects`, when not null, gets at that index
// the lane's object index. Returns how many lanes it packed (the padding to
// the next eight written too).
uint32_t env_flyby_cull_pack(const FlybyLaneBlock* blocks, uint32_t count, const FlybyLaneFrame& frame,
                             uint32_t next[kFlybyDrawGroups], FlybyPack* pack, uint32_t* objects);
// Poses the `n` packed lanes into their records as their current and
// previous world, the record's other fields cleared (no node pose, word 0,
// no light, no hidden groups).
void env_flyby_pose_pack(const FlybyPack& pack, uint32_t n, ModelInstanceRecord* records);
// Whether the eight-wide steps take AVX2: `on` asks for it (granted only
// where the processor has it). Returns the previous choice.
bool env_flyby_set_wide_lanes(bool on);
