// Drawing the lane stage's actors: each active actor with a type submits
// its type's model at its pose, tumbled and drifted by its modifier stack,
// scaled to the playfield and moved by the type's pivot. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"

struct ActorTypeRecord;
struct LaneStage;
struct StageActor;

// How large actors show on the playfield: (split factor x 0.25 + 0.75) x 1.2.
float stage_actor_view_scale();
// The world matrix of `pose` at song rows `time`: the pose times the
// actor's modifier stack, rows scaled by 1.2 x view scale x type scale, the
// translation moved by the type's pivot turned into the pose. Without a
// type, scale 1 and no pivot.
Mat34 stage_actor_world_from_pose(const StageActor* actor, const ActorTypeRecord* type, const Mat34& pose,
                                  float time);
// Submits an active, typed actor's model and keeps its world matrix as the
// next frame's previous one. Nothing for an inactive actor or a type
// without a model. Returns whether the model was submitted.
bool stage_actor_draw(StageActor* actor, const LaneStage* stage, float time);
// Every actor of the stage at song rows `time`.
void stage_draw_actors(LaneStage* stage, float time);
