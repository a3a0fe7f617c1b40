// The flyby draw's steps over the blocks of lanes: the cull and the pose, in
// SSE2 four lanes at a time, in AVX2 half a block's sixteen at once, or in
// AVX-512 a whole block, the widest the processor has. All give the
// same bits, and the same bits as the one-object routines
// (env_flyby_position, env_flyby_pose).
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/anim/model_instances.h"
#include "env/flyby/field.h"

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

// Culls the live run of the field's `count` objects, newest first, from the
// top block down to the one holding the newest object past its lifetime,
// and poses the lanes in view into their groups' runs: a lane of group g
// goes to records[next[g]++], newest first, as its current and previous
// world, the record's other fields cleared (no node pose, word 0, no light,
// no hidden groups); records[sink] takes the padding of a part-filled
// eight. `objects`, when not null, gets each written record's object index.
// Returns the lanes posed.
uint32_t env_flyby_draw_lanes(const FlybyLaneBlock* blocks, uint32_t count, const FlybyLaneFrame& frame,
                              uint32_t next[kFlybyDrawGroups], ModelInstanceRecord* records, uint32_t sink,
                              uint32_t* objects);
// How many lanes the draw's steps take an operation: 16 (AVX-512, a
// block at once), 8 (AVX2) or 4 (SSE2); the widest the processor has, up
// to `width`. Returns the previous width.
uint32_t env_flyby_set_lane_width(uint32_t width);
