// The lane stage's actor effects: one particle batch per actor type, read
// from the type's batch descriptor row, into which actors warping in throw
// their arrival burst; the type's anchor emitters, started on every drawn
// actor; and the chart object an actor carries, whose beam it fires.
// Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"

struct ActorContext;
struct ActorTypeRecord;
struct ChartObject;
struct LaneStage;
struct StageActor;

// Slots of a type's batch: one burst per actor warping in at once.
constexpr uint32_t kActorBatchSlots = 32;
// The arrival values a burst starts with, before its first refresh.
constexpr float kArrivalBurstStart = 1000.0f;
// Emitter sets of the actor types: one set of two presets.
constexpr uint32_t kActorEmitterSets = 1;
constexpr uint32_t kActorEmittersPerSet = 2;

// Type i's batch over the item set of its descriptor row (none when the row
// is absent or does not read), with the actors' arrival effect and a seed
// from the global generator.
void stage_init_type_batches(LaneStage* stage);
void stage_age_type_batches(LaneStage* stage);
void stage_update_type_batches(LaneStage* stage);
// While the actor warps in: its burst (emitted at the first event's place
// when it has none) gets the arrival values (first row - now) and (first
// row - before) in half seconds. Nothing for an untyped actor or a full
// batch; a stale handle addresses nothing.
void stage_actor_update_burst(LaneStage* stage, StageActor* actor, const ActorContext& ctx);
// The anchor transform: `world` moved along its own axes by the point,
// with z mirrored.
Mat34 stage_actor_anchor_transform(const Mat34& world, const float point[3]);
// Starts the emitters of the type's emitter set at each anchor of the type,
// at song seconds + 10, with seeds stepped from the actor's effect seed
// (the same ones every frame, so the particles hold still between frames).
// The number started; none for an emitter set the table does not have.
uint32_t stage_actor_start_anchor_emitters(const StageActor* actor, const ActorTypeRecord& type, const Mat34& world,
                                           double song_seconds);
// The chart object the actor carries at `row` (the one whose hold covers
// the row, else the next one it will carry); null when none.
const ChartObject* stage_actor_carried_object(const LaneStage* stage, const StageActor* actor, float row);
