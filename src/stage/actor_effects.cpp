/*
 * Gives the stage's actors their particles. Each actor type owns one batch, which has to be
 * initialised before it is aged, updated or emitted into; a warping actor emits one burst into its
 * type's batch, keeps the handle and refreshes that burst on later calls. Anchor emitters bypass
 * the batches and go to the emitter layer one by one. The last function only reads the chart
 * objects, to tell which one an actor carries.
 */
#include "stage/actor_effects.h"

#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "env/scene/layers.h"
#include "fx/particles/emitter_instance.h"
#include "fx/lanes/effects.h"
#include "fx/particles/batch.h"
#include "fx/preset_names.h"
#include "stage/lane/stage.h"
#include "stage/stage_actor.h"
#include "stage/stage_actor_draw.h"
#include "render/view/cameras.h"

namespace {

const EmitterDesc* const kActorEmitterSetTable[kActorEmitterSets][kActorEmittersPerSet] = {
    {&actor_anchor_emitter_0, &actor_anchor_emitter_1},
};

// Emitters of a set start this many seconds into their own time, so that
// they show full at once.
constexpr double kAnchorEmitterHeadStart = 10.0;

}  // namespace

// A type without a readable item set still gets its batch initialised, with null items, and still
// draws one number from the global generator, so the seeds of later types do not depend on it.
void stage_init_type_batches(LaneStage* stage) {
  for (int32_t i = 0; i < stage->type_count; ++i) {
    const ActorTypeRecord& t = stage->type_records[i];
    const bool read = t.element && t.element->effect &&
                      fx_read_item_set(t.element->effect, t.element->effect_size, &stage->type_items[i]);
    fx_init_batch(read ? &stage->type_items[i] : nullptr, kActorBatchSlots, &stage->type_batches[i],
                  &actor_arrival_composite, rand_next(&g_rand_state));
  }
}

void stage_age_type_batches(LaneStage* stage) {
  for (int32_t i = 0; i < stage->type_count; ++i) fx_age_batch(&stage->type_batches[i]);
}

void stage_update_type_batches(LaneStage* stage) {
  for (int32_t i = 0; i < stage->type_count; ++i) fx_update_batch(&stage->type_batches[i], g_gfx_layers);
}

void stage_actor_update_burst(LaneStage* stage, StageActor* actor, const ActorContext& ctx) {
  // The event count is tested because the first event's row is read below; the type is tested
  // because it indexes the batches.
  if (actor->state != kActorWarping || actor->type >= stage->type_count || actor->event_count == 0) return;
  ParticleBatch* batch = &stage->type_batches[actor->type];
  if (!batch->slots) return;
  const float first = float(actor->events[0].row);
  // Rows in half a second: at 8 rows per second half is 4, so a first event at row 20 seen from
  // row 12 gives an arrival value of 2. A rate of 0 falls back to 0.5 and keeps the divisions
  // below finite.
  const float half = ctx.rows_per_second > 0.0f ? ctx.rows_per_second * 0.5f : 0.5f;
  // Handle 0 stands for no burst, so an emit that yields 0 is tried again on the next call.
  if (!actor->arrival_burst) {
    const Mat34 world = stage_actor_world_from_pose(actor, &stage->type_records[actor->type],
                                                    stage_actor_pose_at_row(actor, ctx, first, actor->lane), first);
    actor->arrival_burst = fx_emit_batch_burst(batch, cam_track_to_camera(world), kArrivalBurstStart,
                                               kArrivalBurstStart, rand_next(&g_rand_state))
                               .value;
  }
  fx_refresh_batch_slot(batch, GenHandle{actor->arrival_burst}, (first - ctx.song_rows) / half,
                        (first - ctx.prev_rows) / half);
}

// Only the translation column changes. With axes scaled by 2, the point (1, 0, 3) moves the origin
// by (2, 0, -6).
Mat34 stage_actor_anchor_transform(const Mat34& world, const float point[3]) {
  Mat34 m = world;
  const float x = point[0], y = point[1], z = -point[2];
  for (Vec4& r : m.r) r.w += r.x * x + r.y * y + r.z * z;
  return m;
}

uint32_t stage_actor_start_anchor_emitters(const StageActor* actor, const ActorTypeRecord& type, const Mat34& world,
                                           double song_seconds) {
  if (type.emitter_set >= kActorEmitterSets) return 0;
  uint32_t seed = actor->effect_seed;
  uint32_t started = 0;
  for (uint32_t k = 0; k < type.anchor_count && k < 4; ++k) {
    const Mat34 at = stage_actor_anchor_transform(world, type.anchors[k]);
    for (const EmitterDesc* desc : kActorEmitterSetTable[type.emitter_set]) {
      // Stepped before the spawn and whatever its outcome, so a failed spawn does not shift the
      // seeds of the emitters after it.
      seed = seed * 1664525u + 1013904223u;
      EmitterInstance* e = fx_spawn_emitter(at, desc, seed, song_seconds + kAnchorEmitterHeadStart);
      if (!e) continue;
      fx_submit_emitter(e, kLaneEmitterLayer);
      ++started;
    }
  }
  return started;
}

// A hold covering the row, both ends included, wins at once; otherwise the whole list is scanned
// for the nearest later start. With holds 10 to 14 and 30 to 40, row 12 gives the first, row 20
// the second and row 50 null.
const ChartObject* stage_actor_carried_object(const LaneStage* stage, const StageActor* actor, float row) {
  if (!actor->carries_chart_object) return nullptr;
  const int32_t index = stage_actor_index(stage, actor);
  const ChartObject* next = nullptr;
  for (int32_t i = 0; i < stage->chart_objects.count; ++i) {
    const ChartObject& o = stage->chart_objects.items[i];
    if (o.actor_index != index) continue;
    if (row <= o.end_row && row >= o.start_row) return &o;
    if (o.start_row > row && (!next || o.start_row < next->start_row)) next = &o;
  }
  return next;
}
