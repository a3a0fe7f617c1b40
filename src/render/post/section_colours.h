// The section look and the power tint: the colour layers and tints that
// the game's section colour schedule (play/song/section_schedule.h) tells the
// renderer to draw. The screen hue turn is colour layer 4, the power tint
// layer 5; the look's tint colours become the tint sets' luminance colours
// of view slots 1 and 2. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"

// The colour layers these passes own.
constexpr uint32_t kSectionColourLayer = 4;
constexpr uint32_t kPowerTintLayer = 5;

// One section's look as the game decided it.
struct SectionLook {
  Vec4 tint_a[2];  // set A's colour for view slot masks 1 and 2
  Vec4 tint_b[2];  // set B's colour for view slot masks 1 and 2
  float scene_hue_angles[4];
  Vec4 section_colour;
  float screen_hue;  // radians, the hue turn of colour layer 4
};
// The look last told; neutral (section colour (1, 1, 1, 0), no turn) after a
// clear.
extern SectionLook g_gfx_section_look;

// Keeps the look, colours both view slots' tint sets by it and turns the
// screen's hue (layer 4, saturation 1.5).
void gfx_set_section_look(const SectionLook& look);
// Tint sets out of luminance mode, the look neutral, layer 4 released.
void gfx_clear_section_look();
// The power tint (layer 5): grey, contrasted and brightened, at `weight`;
// the colour table runs this frame without the video flag.
void gfx_set_power_tint(float weight);
void gfx_release_power_tint();
// Draw the frame mirrored left to right from the next frame on.
void gfx_set_mirror(bool on);
