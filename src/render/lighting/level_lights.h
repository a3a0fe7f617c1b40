// The level's lighting: its default directional lighting and tints, the
// sixteen dynamic lighting slots that the lit-mesh materials draw with,
// and the fade entries. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"

constexpr uint32_t kLightSlots = 16;

// The slots' storage; the lit-mesh materials read it.
struct LightSlots {
  Vec4 colour[kLightSlots];
  Vec4 rows[kLightSlots][4];
  uint16_t enable_mask;  // bit n: slot n is lit
  uint16_t flag_mask;    // bit n: slot n's description carries its flag
  Vec4 fade[2][2];
};
extern LightSlots g_gfx_light_slots;

// A light's description, static records of the game and the environments
// (binary layout).
struct LightDesc {
  uint8_t flag;
  uint8_t pad[3];
  float colour_low[4];   // at the low end of the intensity ramp
  float colour_high[4];  // at full intensity
  float ramp_start;
  float ramp_width;
  float row_b[4];
  float row_c[4];
  float range;
};
static_assert(sizeof(LightDesc) == 80, "80-byte light descriptions");

// The materials keep the scroll layers; a level's lighting reset reaches
// them through this. Filled by app with the materials' reset; may be null.
struct GfxLightingHooks {
  void (*reset_scroll_layers)();
};
void gfx_set_lighting_hooks(const GfxLightingHooks* hooks);

// A level's or an environment's default lighting.
void gfx_reset_scene_lighting();
void gfx_reset_light_directions();
void gfx_reset_light_colours();

// Sets slot 0-15 from a description at an intensity (the same in every lane)
// with colours times `scale`, turned by the colour matrix's 3x3 part.
// Returns the slot's bit; 0 for a slot out of range.
uint16_t gfx_set_light_slot(uint32_t slot, const Mat34& colour_matrix, const LightDesc& desc, const Vec4& intensity,
                            const Vec4& scale);
// Fade entry 1 from the pair (x, y).
void gfx_set_fade_params(const Vec4& pair);
