/*
 * Draws a single model by wrapping its matrices in a one-entry instance record; a still placement
 * passes one matrix as both current and previous, so the record holds no movement.
 */
#include "materials/placed_models.h"

#include "core/anim/model_instances.h"
#include "render/draw/model_submit.h"
#include "render/draw/records.h"

void mat_draw_placed_model(const uint8_t* model, const Mat34& placement) {
  mat_draw_moving_model(model, placement, placement);
}

void mat_draw_moving_model(const uint8_t* model, const Mat34& world, const Mat34& previous) {
  if (!model || !g_gfx_layers) return;
  ModelInstanceRecord instance = {};
  instance.world = world;
  instance.previous_world = previous;
  gfx_submit_model_instances(0, g_gfx_layers, model, &instance, 1, 0);
}
