/*
 * Keeps the inputs of both tint sets per slot and writes their products with colour and intensity
 * into the ambient rows and light colours of g_gfx_scene's lighting sets. A setter stores its
 * input in the slots first and then runs the update for them, which starts again from the stored
 * inputs, so repeated calls do not compound. The reset alone changes slots without writing the
 * scene.
 */
#include "render/lighting/tint_sets.h"

#include <algorithm>

#include "render/lighting/light_sets.h"

TintSlot g_gfx_tint_slots[kTintSlots];

namespace {

// Keeps the factors in gfx_set_tint_colours_by_luminance finite: a black colour gets 0.5 * 65536 =
// 32768 and its luminance colour stays 0.
constexpr float kLuminanceFloor = 1.0f / 65536.0f;
// Lighting sets written by each slot: slot 0 the far and main views (0 and
// 2), slot 1 the near view (1).
constexpr uint32_t kSlotSets[kTintSlots] = {0x5, 0x2};

float luminance(const Vec4& colour) { return 0.3086f * colour.x + 0.6094f * colour.y + 0.082f * colour.z; }

// In luminance mode the product keeps only its brightness and takes its hue from `lum`. White row
// and colour at intensity 2 give (2, 2, 2) with luminance 2; with `lum` at 0.5 per channel the
// result is (1, 1, 1). The w lane stays the plain product.
Vec4 derived(const TintSlot& slot, const Vec4& row, const Vec4& colour, float intensity, const Vec4& lum) {
  Vec4 out = {row.x * colour.x * intensity, row.y * colour.y * intensity, row.z * colour.z * intensity,
              row.w * colour.w * intensity};
  if (slot.luminance_mode) {
    const float l = luminance(out);
    out = Vec4{std::max(0.0f, l * lum.x), std::max(0.0f, l * lum.y), std::max(0.0f, l * lum.z), out.w};
  }
  return out;
}

void update_slot_a(uint32_t slot) {
  const TintSlot& s = g_gfx_tint_slots[slot];
  for (uint32_t k = 0; k < kLightingSets; k++) {
    if (!(kSlotSets[slot] >> k & 1)) continue;
    for (int r = 0; r < 3; r++)
      g_gfx_scene.sets[k].ambient[r] = derived(s, s.a_rows[r], s.a_colour, s.a_intensity, s.a_luminance);
  }
}

void update_slot_b(uint32_t slot) {
  const TintSlot& s = g_gfx_tint_slots[slot];
  for (uint32_t k = 0; k < kLightingSets; k++) {
    if (!(kSlotSets[slot] >> k & 1)) continue;
    for (int r = 0; r < 2; r++)
      g_gfx_scene.sets[k].light_colour[r] = derived(s, s.b_rows[r], s.b_colour, s.b_intensity, s.b_luminance);
  }
}

}  // namespace

void gfx_update_tint_set_a(uint32_t mask) {
  for (uint32_t slot = 0; slot < kTintSlots; slot++)
    if (mask >> slot & 1) update_slot_a(slot);
}

void gfx_update_tint_set_b(uint32_t mask) {
  for (uint32_t slot = 0; slot < kTintSlots; slot++)
    if (mask >> slot & 1) update_slot_b(slot);
}

void gfx_set_tint_set_a(const Vec4& row2, const Vec4& row1, const Vec4& row0) {
  for (TintSlot& s : g_gfx_tint_slots) {
    s.a_rows[0] = row0;
    s.a_rows[1] = row1;
    s.a_rows[2] = row2;
  }
  gfx_update_tint_set_a(3);
}

void gfx_set_tint_set_a_colour(const Vec4& colour) {
  g_gfx_tint_slots[0].a_colour = colour;
  gfx_update_tint_set_a(1);
}

void gfx_set_tint_set_a_intensity(float intensity) {
  g_gfx_tint_slots[0].a_intensity = intensity;
  gfx_update_tint_set_a(1);
}

void gfx_set_tint_set_b(const Vec4& row1, const Vec4& row0) {
  for (TintSlot& s : g_gfx_tint_slots) {
    s.b_rows[0] = row0;
    s.b_rows[1] = row1;
  }
  gfx_update_tint_set_b(3);
}

void gfx_set_tint_set_b_colour(const Vec4& colour) {
  g_gfx_tint_slots[0].b_colour = colour;
  gfx_update_tint_set_b(1);
}

void gfx_set_tint_set_b_intensity(float intensity) {
  g_gfx_tint_slots[0].b_intensity = intensity;
  gfx_update_tint_set_b(1);
}

void gfx_set_tint_colours_by_luminance(const Vec4& colour_a, const Vec4& colour_b, uint32_t mask) {
  // The scaled colour has luminance 0.5 whatever its brightness, as long as that is above the
  // floor: white gives 0.5 per channel, and so does grey at 0.25.
  const float ka = 0.5f / std::max(luminance(colour_a), kLuminanceFloor);
  const float kb = 0.5f / std::max(luminance(colour_b), kLuminanceFloor);
  for (uint32_t slot = 0; slot < kTintSlots; slot++) {
    if (!(mask >> slot & 1)) continue;
    TintSlot& s = g_gfx_tint_slots[slot];
    s.a_luminance = Vec4{colour_a.x * ka, colour_a.y * ka, colour_a.z * ka, 0.0f};
    s.b_luminance = Vec4{colour_b.x * kb, colour_b.y * kb, colour_b.z * kb, 0.0f};
    s.luminance_mode = 1;
  }
  gfx_update_tint_set_a(mask);
  gfx_update_tint_set_b(mask);
}

void gfx_clear_tint_sets() {
  for (TintSlot& s : g_gfx_tint_slots) s.luminance_mode = 0;
  gfx_update_tint_set_a(3);
  gfx_update_tint_set_b(3);
}

// The scene keeps its rows until the next update call. Rows, luminance colours and luminance mode
// stay as they are.
void gfx_reset_tint_sets() {
  for (TintSlot& s : g_gfx_tint_slots) {
    s.a_turn = 0;
    s.a_colour = s.b_colour = Vec4{1, 1, 1, 1};
    s.a_intensity = s.b_intensity = 1.0f;
  }
}
