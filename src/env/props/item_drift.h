// One step of the tumbling items' drift, shared by the stepped drift and
// the tests' whole-song yardstick.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"

// One launched item in the drift.
struct PropItemState {
  Mat34 frame;  // rotation; its third column is the item's direction
  Vec4 omega;   // radians per step
  int32_t item;
  float time;
  float weight;
};

// A pair within the cone (c, the cosine between their directions, at least
// the cone's) pushes both apart; b only when it is active.
void env_prop_item_push_pair(PropItemState& a, PropItemState& b, float c, float now, bool b_active);

// The item turns by its spin for one step, which then damps.
void env_prop_item_turn(PropItemState& it);

struct StageProps;
struct RandState;

// Item `item` launched at step-rounded time t: its frame looks out from the
// props' origin through its launch point, its spin drawn from rs (three
// words); light items push with the lighter weight.
void env_prop_item_launch(StageProps* props, int32_t item, float t, bool light, RandState* rs, PropItemState* out);
