// Stage actors: the flying objects of the lane stage that bring the chart's
// items down the lanes. An actor's whole life is planned at build time as a
// sorted list of events; at play time it only consumes them as song time
// passes and undoes them exactly when time runs back, so a rewound passage
// replays the same motion. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/anim/transform_modifier.h"
#include "fx/particles/seeded_draws.h"

struct LaneStage;
struct StageActor;

// What an actor does at an event's row.
enum ActorEventType : uint8_t {
  kActorShow = 1,
  kActorDeliver = 2,
  kActorDeliverHeld = 3,
  kActorArrive = 4,
  kActorSideArrive = 5,
  kActorCarryEnd = 6,
  kActorHoldEnd = 7,
  kActorLaneDown = 8,
  kActorLaneUp = 9,
  kActorDepart = 10,
  kActorFlyIn = 11,
};

enum ActorState : uint8_t {
  kActorAbsent = 0,
  kActorHovering = 1,
  kActorWaiting = 2,  // to warp in
  kActorWarping = 3,
  kActorChangingLane = 4,
  kActorDeparting = 5,
  kActorFlyingIn = 6,
  kActorGone = 7,
};

// Rows are signed: approaches reach into the 64 margin rows before the song,
// and a fly-in starts four rows before its cell.
struct ActorEvent {
  int16_t row;
  uint8_t type;  // ActorEventType
  uint8_t spare;
};
static_assert(sizeof(ActorEvent) == 4);

constexpr uint8_t kActorNoType = 255;
constexpr int32_t kActorMaxHits = 4;
// Rows a fly-in event lies before the cell that starts it.
constexpr int32_t kActorFlyInLeadRows = 4;
// The row answered for "next event" once every event is consumed.
constexpr float kActorNoNextRow = 1e30f;

// The tumble before deliveries, first in the actor's modifier stack.
struct ActorEventModifier {
  TransformModifier base;
  uint32_t seed;
  const StageActor* actor;  // null until its events are taken
  float rows_per_second;
};

struct StageActor {
  SineRotationModifier rotations[3];
  SineOffsetModifier offsets[3];
  ActorEventModifier event_modifier;
  TransformModifierStack modifiers;
  uint32_t effect_seed;
  uint8_t active;
  ActorEvent* events;
  uint16_t event_count;
  uint16_t cursor;  // events consumed
  // The current transition: start point, lane offset or distance.
  float motion[4];
  Mat34 pose;
  Mat34 last_world;
  float hits[kActorMaxHits];  // rows of the peak hits taken, a stack
  uint8_t hit_count;
  uint8_t lane, lead_index, state;
  uint8_t carries_chart_object, carries_note_group, carries_dodge_item;
  uint8_t lead_centred;
  uint8_t initial_lane, initial_lead_index, initial_state;
  uint8_t saved_lane, saved_hit_count;
  uint8_t type;  // kActorNoType until chosen
  uint8_t has_last_world;
  uint32_t arrival_burst;  // while warping in: the burst's handle in its type's batch, 0 none yet
};

// What an actor reads of its stage: the lead rows of its slot at a row, the
// player and the song's rows per second.
struct ActorContext {
  const LaneStage* stage;
  int32_t player;
  float rows_per_second;
  float song_rows;  // this frame's
  float prev_rows;  // the frame before
};

void stage_actor_init(StageActor* actor, int32_t lane, int32_t lead_index, int32_t state);
// Copies the sorted events (fly-ins four rows earlier) into an arena array
// and starts the motion channels. Rows outside 16 bits are clamped.
void stage_actor_take_events(StageActor* actor, const ActorEvent* events, int32_t count, float rows_per_second);
void stage_actor_advance_to(StageActor* actor, const ActorContext& ctx, int32_t row);
void stage_actor_undo_to(StageActor* actor, const ActorContext& ctx, float time);
void stage_actor_update(StageActor* actor, const ActorContext& ctx, float time);
// Takes a music peak: refused unless hovering, with room on the stack, the
// next event 4 or more rows ahead and the last hit 8 or more rows back.
bool stage_actor_try_peak_hit(StageActor* actor, float song_rows);
// The row of the next event to consume; kActorNoNextRow when none is left.
float stage_actor_next_row(const StageActor* actor);
// Lead rows of the actor's slot at a row (halfway between leads when it is
// lead-centred).
float stage_actor_lead_rows(const StageActor* actor, const ActorContext& ctx, float row);
// The tumble of the deliveries still ahead at time t (identity for a
// ChartObject carrier).
Mat34 stage_actor_tumble(const StageActor* actor, uint32_t seed, float time, float fade, float rows_per_second);
// The pose of an actor hovering at its lead in `lane` at `row`: the base
// rotation at that screen point.
Mat34 stage_actor_pose_at_row(const StageActor* actor, const ActorContext& ctx, float row, int32_t lane);
// 2x - 0.5 - 2|x - 0.5|(x - 0.5): 0, 0.5 and 1 at 0, 0.5 and 1.
float stage_ease_in_out(float x_value);
