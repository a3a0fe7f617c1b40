/*
 * Writes the default directional lighting into the scene's lighting sets and turns light
 * descriptions into the slot rows that the materials read. A scene reset runs the tint, direction
 * and colour resets in turn, then the optional scroll-layer hook. Slot updates are separate: they
 * overwrite one entry of the shared slot storage and keep its bits in the two masks in step.
 */
#include "render/lighting/level_lights.h"

#include <algorithm>

#include "core/math/rotation.h"
#include "render/lighting/light_sets.h"
#include "render/lighting/tint_sets.h"

LightSlots g_gfx_light_slots;

namespace {

// Serves as the zero threshold for both a ramp's start and a slot's intensity.
constexpr float kDim = 0.0009765625f;  // 2^-10
const GfxLightingHooks* g_hooks = nullptr;

Vec4 light_direction(Vec4 vec) {
  vec3_normalize_checked(&vec, vec);
  vec.w = 0.0f;
  return vec;
}

Vec4 load(const float values[4]) { return Vec4{values[0], values[1], values[2], values[3]}; }
Vec4 times(const Vec4& first, const Vec4& second) { return Vec4{first.x * second.x, first.y * second.y, first.z * second.z, first.w * second.w}; }

// (M v.xyz, v.w).
Vec4 turn(const Mat34& matrix, const Vec4& vec) {
  Vec4 r = mat34_rotate_vector(matrix, vec);
  r.w = vec.w;
  return r;
}

// Rises from 0 at scale * (1 - weight) to 1 at scale. With scale 0.5 and weight 0.5, intensity
// 0.25 gives 0, 0.375 gives 0.5 and 0.5 gives 1.
float ramp(float intensity, float scale, float weight) {
  const float sw = scale * weight;
  // A ramp of no width is a step at its start.
  if (sw == 0.0f) return intensity >= scale ? 1.0f : 0.0f;
  return std::clamp((intensity - scale) / sw + 1.0f, 0.0f, 1.0f);
}

}  // namespace

void gfx_set_lighting_hooks(const GfxLightingHooks* hooks) { g_hooks = hooks; }

void gfx_reset_scene_lighting() {
  gfx_reset_tint_sets();
  gfx_reset_light_directions();
  gfx_reset_light_colours();
  if (g_hooks && g_hooks->reset_scroll_layers) g_hooks->reset_scroll_layers();
  for (ViewLighting& s : g_gfx_scene.sets) s.scale_a = s.scale_b = 1.0f;
}

void gfx_reset_light_directions() {
  Mat34 m;
  mat34_from_direction(light_direction(Vec4{0.45785487f, -0.83138996f, -0.31489635f, 0.0f}), &m);
  // Sets 0 to 2 share this frame; set 3 gets its own in gfx_reset_light_colours.
  for (int k = 0; k < 3; k++) g_gfx_scene.sets[k].light_matrix = m;
  const Vec4 a = {0.2f, 0.2f, 0.2f, 1.0f};
  const Vec4 b = {0.9f, 0.9f, 0.9f, 0.4f};
  gfx_set_tint_set_a(a, a, a);
  gfx_set_tint_set_b(b, b);
}

void gfx_reset_light_colours() {
  ViewLighting& s = g_gfx_scene.sets[3];
  for (Vec4& r : s.ambient) r = Vec4{0.1f, 0.1f, 0.1f, 1.0f};
  mat34_from_direction(light_direction(Vec4{-0.4f, -0.5f, 1.0f, 0.0f}), &s.light_matrix);
  s.light_colour[0] = s.light_colour[1] = Vec4{0.5f, 0.5f, 0.5f, 0.4f};
}

uint16_t gfx_set_light_slot(uint32_t slot, const Mat34& colour_matrix, const LightDesc& desc, const Vec4& intensity,
                            const Vec4& scale) {
  if (slot >= kLightSlots) return 0;
  LightSlots& L = g_gfx_light_slots;
  const uint16_t bit = uint16_t(1u << slot);
  const Vec4 low = times(load(desc.colour_low), scale);
  const Vec4 high = times(load(desc.colour_high), scale);
  Vec4 v = high;
  // A ramp start below the threshold means no ramp: the colour stays at its high end whatever the
  // intensity.
  if (desc.ramp_start >= kDim) {
    const float* in = &intensity.x;
    float* out = &v.x;
    const float* lo = &low.x;
    const float* hi = &high.x;
    for (int i = 0; i < 4; i++) out[i] = lo[i] + ramp(in[i], desc.ramp_start, desc.ramp_width) * (hi[i] - lo[i]);
  }
  L.colour[slot] = turn(colour_matrix, v);
  const bool dark = intensity.x < kDim && intensity.y < kDim && intensity.z < kDim && intensity.w < kDim;
  // A dark slot loses its enable bit and keeps its old rows, though its colour above is still
  // rewritten.
  if (dark) {
    L.enable_mask &= uint16_t(~bit);
  } else {
    // Row 0 holds scale and offset pairs for (value - intensity) / range. Range 4 and intensity
    // 0.5 give 0.25 and -0.125, so a value of 4.5 maps to 1. A lit slot therefore needs a non-zero
    // range.
    const float k = 1.0f / desc.range;
    L.rows[slot][0] = Vec4{k, -intensity.x * k, k, -intensity.y * k};
    L.rows[slot][1] = turn(colour_matrix, low);
    L.rows[slot][2] = turn(colour_matrix, times(load(desc.row_b), scale));
    L.rows[slot][3] = turn(colour_matrix, times(load(desc.row_c), scale));
    L.enable_mask |= bit;
  }
  if (desc.flag)
    L.flag_mask |= bit;
  else
    L.flag_mask &= uint16_t(~bit);
  return bit;
}

void gfx_set_fade_params(const Vec4& pair) {
  // Scale and offset pairs for 100 * (value - pair): with x = 0.5 the offset is -50, and a value
  // of 0.51 gives 1.
  g_gfx_light_slots.fade[1][0] = Vec4{100.0f, -100.0f * pair.x, 100.0f, -100.0f * pair.y};
  g_gfx_light_slots.fade[1][1] = Vec4{0, 0, 0, 0};
}
