/*
 * Allocates the frame's lights and set tables from the arena, and empties them by zeroing counts,
 * leaving old entries in place.
 */
#include "render/point_lights.h"

#include "core/arena.h"

const PointLightFrame* g_gfx_published_point_lights = nullptr;

void gfx_init_point_light_frame(PointLightFrame* frame) {
  frame->count = 0;
  frame->capacity = kPointLightCapacity;
  frame->lights = static_cast<PointLight*>(arena_alloc(sizeof(PointLight) * kPointLightCapacity, 16));
  for (uint32_t i = 0; i < kPointLightSetSizes; i++) {
    // Indices take a byte each: table 7 is 1 + 224 bytes, table 0 its count alone.
    frame->set_tables[i] = static_cast<uint8_t*>(arena_alloc(1 + 32 * i, 1));
    frame->set_tables[i][0] = 0;
  }
  mat34_identity(&frame->matrix);
}

void gfx_clear_point_light_frame(PointLightFrame* frame) {
  frame->count = 0;
  for (uint8_t* table : frame->set_tables)
    if (table) table[0] = 0;
}
