/*
 * Places and submits the lane stage's actors for one frame. The stage loop hands each actor but
 * the parked one to the draw call, which builds a track-space matrix, converts it with the camera
 * and submits one model instance. Each draw leaves its matrix on the actor for the next one, so
 * draw an actor once per frame.
 */
#include "stage/stage_actor_draw.h"

#include "core/anim/model_instances.h"
#include "core/anim/transform_modifier.h"
#include "play/draw/layout.h"
#include "render/draw/model_submit.h"
#include "render/draw/records.h"
#include "render/device/state_shadow.h"
#include "render/view/cameras.h"
#include "stage/actor_effects.h"
#include "stage/lane/stage.h"
#include "stage/stage_actor.h"

float stage_actor_view_scale() { return (play_split_aspect_factor() * 0.25f + 0.75f) * 1.2f; }

Mat34 stage_actor_world_from_pose(const StageActor* actor, const ActorTypeRecord* type, const Mat34& pose,
                                  float time) {
  Mat34 m;
  mat34_mul(pose, play_eval_transform_stack(time, &actor->modifiers), &m);
  // With split factor 1 and type scale 1 this is 1.2 x 1.2 = 1.44.
  const float g = 1.2f * stage_actor_view_scale() * (type ? type->scale : 1.0f);
  Vec4* rows[3] = {&m.r[0], &m.r[1], &m.r[2]};
  // The translation in w is left out, so scaling does not shift the actor's position.
  for (Vec4* r : rows) r->x *= g, r->y *= g, r->z *= g;
  if (type) {
    const float px = type->pivot[0], py = type->pivot[1];
    // The rows are already scaled, so the pivot is in unscaled model units: unrotated, at scale
    // 1.44, a pivot x of 0.5 moves the actor 0.72.
    for (Vec4* r : rows) r->w += r->x * px + r->y * py;
  }
  return m;
}

bool stage_actor_draw(StageActor* actor, const LaneStage* stage, float time) {
  if (!actor->active || actor->type >= stage->type_count) return false;
  const ActorTypeRecord& type = stage->type_records[actor->type];
  if (!type.model) return false;
  const Mat34 placed = stage_actor_world_from_pose(actor, &type, actor->pose, time);
  const Mat34 world = cam_track_to_world(placed);
  if (g_gfx_layers) {
    ModelInstanceRecord instance = {};
    instance.world = world;
    // On a first draw both matrices are equal, so the instance shows no motion.
    instance.previous_world = actor->has_last_world ? cam_track_to_world(actor->last_world, true) : world;
    // The lanes' material selector: lane + 1 twice, then the actor kind.
    instance.word = uint32_t(actor->lane + 1) | uint32_t(actor->lane + 1) << 8 | 2u << 16;
    const GfxLayerRoutes routes = gfx_set_layer_routes({2, 6});
    gfx_submit_model_instances(0, g_gfx_layers, type.model, &instance, 1, 0);
    gfx_set_layer_routes(routes);
  }
  // Rows become seconds here: row 120 at 60 rows per second gives 2.0. A rate of zero or less
  // divides by 1 instead.
  stage_actor_start_anchor_emitters(actor, type, world,
                                    double(time) / double(stage->rows_per_second > 0.0f ? stage->rows_per_second : 1.0f));
  // Stored before the camera conversion, since the next draw converts it itself; storing `world`
  // would convert it twice.
  actor->last_world = placed;
  actor->has_last_world = 1;
  return true;
}

void stage_draw_actors(LaneStage* stage, float time) {
  // The parked actor's cells and entries went to another actor when the grid was built.
  for (int32_t i = 0; i < stage->actor_count; ++i)
    if (&stage->actors[i] != stage->parked_actor) stage_actor_draw(&stage->actors[i], stage, time);
}
