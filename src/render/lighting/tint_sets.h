// The two tint sets that colour the scene lighting: set A feeds the three
// ambient rows and set B the two light colours of the views' lighting.
// Slot 0 drives lighting sets 0 and 2, slot 1 lighting set 1. Every change
// recomputes the affected rows at once. The renderer keeps them; the front
// end and the section colours set them by calling down. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"

struct TintSlot {
  uint8_t luminance_mode;  // rows replaced by their luminance times the luminance colour
  uint8_t a_turn;
  Vec4 a_rows[3];
  Vec4 a_colour;
  Vec4 a_luminance;
  float a_intensity;
  Vec4 b_rows[2];
  Vec4 b_colour;
  Vec4 b_luminance;
  float b_intensity;
};

constexpr uint32_t kTintSlots = 2;
extern TintSlot g_gfx_tint_slots[kTintSlots];

// The rows of set A in both slots (given last row first), then set A of both.
void gfx_set_tint_set_a(const Vec4& row2, const Vec4& row1, const Vec4& row0);
void gfx_set_tint_set_a_colour(const Vec4& colour);  // slot 0 only
void gfx_set_tint_set_a_intensity(float intensity);  // slot 0 only
void gfx_set_tint_set_b(const Vec4& row1, const Vec4& row0);
void gfx_set_tint_set_b_colour(const Vec4& colour);
void gfx_set_tint_set_b_intensity(float intensity);
// Each colour divided by twice its luminance becomes the luminance colour of
// its set in the slots of the mask, luminance mode on.
void gfx_set_tint_colours_by_luminance(const Vec4& colour_a, const Vec4& colour_b, uint32_t slot_mask);
// Luminance mode off in both slots; both sets of both recomputed.
void gfx_clear_tint_sets();
// Colour (1, 1, 1, 1), intensity 1 and turn flag 0 for both sets of both slots.
void gfx_reset_tint_sets();
// Recompute and write a set for the slots in the mask (bit 0 slot 0).
void gfx_update_tint_set_a(uint32_t slot_mask);
void gfx_update_tint_set_b(uint32_t slot_mask);
