// The frame's list of point lights that mesh materials choose their lights
// from, in the space of the frame matrix. Main thread only.
#pragma once
#include <cstdint>

#include "core/mat34.h"
#include "core/vec4.h"

struct PointLight {
  Vec4 position;  // x, y, z and the reciprocal of the radius
  Vec4 colour;    // r, g, b and the squared radius
};

constexpr uint16_t kPointLightCapacity = 512;
constexpr uint32_t kPointLightSetSizes = 8;

struct PointLightFrame {
  uint16_t count;
  uint16_t capacity;
  PointLight* lights;
  uint8_t* set_tables[kPointLightSetSizes];  // table i: a count, then up to 32 sets of i indices
  Mat34 matrix;
};

// Count 0, capacity 512; the lights and the set tables from the bump arena.
void gfx_init_point_light_frame(PointLightFrame* frame);
// Every light and every set of the frame forgotten.
void gfx_clear_point_light_frame(PointLightFrame* frame);
// The frame the material draw routines read; null while none is published.
extern const PointLightFrame* g_gfx_published_point_lights;
