// The frame's list of point lights that mesh materials choose their lights
// from, in the space of the frame matrix. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"
#include "render/view/visibility.h"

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
// The light set of an object: (count << 5) | the set's index among the
// frame's sets of that size; 0 when no light reaches it or the table for its
// count is full. The object's box is [-1, 1]^3 under `object`; with a
// singular matrix only its sphere is tested. Only the first 256 lights can
// be chosen (the sets hold 8-bit indices).
uint8_t gfx_select_point_lights(const Vec4& sphere, PointLightFrame* frame, const Mat34& object);

struct VisibilityLists;
// Keeps a light offered for the frame when its sphere is not wholly outside
// the main view's planes and its faded colour is bright enough.
void gfx_add_visible_point_light(VisibilityLists* lists, const Vec4& sphere, const Vec4& colour, const Vec4& falloff,
                                 uint8_t light_class, uint16_t tag);
// An effect's light at a time: eight floats {time scale, time offset,
// falloff x, falloff y, radius slopes 1 and 2, radius bases 1 and 2}; the
// colour from the params record's Vec4 12 bytes in.
void gfx_light_from_effect(const float effect[8], const void* params, VisibilityLists* lists, const Vec4& position,
                           float time);

// True while the frame's list has no room: every light offered is refused.
inline bool gfx_point_light_list_full(const VisibilityLists* lists) {
  return lists->node_count >= lists->node_capacity;
}

// Two effect lights made together, side by side: lane 0 of each vector the
// first light's, lane 1 the second's (gfx_light_from_effect's eight floats,
// then the colour's red, green and blue), worked out once with their style.
struct EffectLightPair {
  Vec4 effect[8];
  Vec4 colour[3];
};
void gfx_compile_effect_light_pair(const float first[8], const void* first_params, const float second[8],
                                   const void* second_params, EffectLightPair* out);
// gfx_light_from_effect for the pair's first light, then its second, both
// at `time`, those whose bit (1 the first, 2 the second) `which` holds; the
// positions' x, y and z in lanes 0 and 1 of `x`, `y` and `z`. The same
// lights offered, to the bit.
void gfx_lights_from_effect_pair(const EffectLightPair& pair, uint32_t which, const Vec4& x_axis, const Vec4& y_axis,
                                 const Vec4& z_axis, float time, VisibilityLists* lists);

// The frame the material draw routines read; null while none is published.
extern const PointLightFrame* g_gfx_published_point_lights;
