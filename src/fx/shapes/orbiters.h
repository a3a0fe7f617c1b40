// Orbiters: glowing arcs that circle a note or lane item on random planes,
// each a short ribbon behind its head with spinning sprites at the head.
// Stateless: the seed and the song time fix them. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"
#include "fx/particles/seeded_draws.h"

struct PlayView;

struct DrawLayer;
struct MeshCommandRecord;

struct OrbiterStyle {
  float radius[2];             // orbit radius
  float orbit_rate[2];         // radians per second of the head
  float sprite_size[2];
  float sprite_spin[2];        // radians per second
  float sprite_saturation[2];
  uint16_t sprite_texture;
  uint16_t sprite_hues[5];     // degrees per lane colour index
  float arc_length[2];         // angle the ribbon covers behind the head
  float ribbon_width[2];       // half-width
  float ribbon_saturation[2];
  uint16_t ribbon_texture;
  uint16_t ribbon_hues[5];
  uint8_t orbiter_count;
  uint8_t sprites_per_orbiter;
  uint8_t ribbon_points;       // at least 2 to draw a ribbon
  uint8_t colour_slot;         // handed to the lane colour index
  // compiled
  RandomRange radius_range, orbit_rate_range, angle_range;
  float inv_ribbon_points;
  RandomRange sprite_size_range, sprite_spin_range, sprite_saturation_range;
  RandomRange arc_length_range, ribbon_width_range, ribbon_saturation_range;
};

extern OrbiterStyle g_lane_item_orbiters;
extern OrbiterStyle g_note_orbiters;

void fx_compile_range_record(OrbiterStyle* style);

// The renderer's 20-byte orbit ribbon vertex.
struct OrbitVertex {
  float x, y, z;
  uint16_t along, across;  // 0..32767
  uint32_t colour;         // vertex byte order (R, G, B, A in memory)
};
static_assert(sizeof(OrbitVertex) == 20, "orbit ribbon vertices are 20 bytes");

// Draws the orbiters of one object at `position` for the lane (its copy
// picked by the style's colour slot), seed and fade, at song time `time`
// (seconds, the visual offset included), the copy read from the play's
// `view`. Sprites and ribbons go to layer 15 of `layers`.
void fx_draw_object_sprites(const Vec4& position, DrawLayer* layers, int32_t lane, uint32_t seed,
                            const OrbiterStyle* style, float fade, float time, const PlayView& view);

// One ribbon of `points` points trailing `arc_length` behind the head at
// angle `head` on the circle of `radius` about `centre` in frame F's first
// two axes; nothing for fewer than 2 points.
MeshCommandRecord* fx_draw_orbit_ribbon(const Vec4& centre, float radius, float head, DrawLayer* layer,
                                        const Mat34& frame, float half_width, float arc_length, uint32_t points,
                                        float inv_points, uint32_t colour, uint32_t state_word, uint32_t style_word);
// Writes that ribbon's 2 x points vertices (the side across the camera's
// view axis `view_axis`) in the 0xAARRGGBB `colour`; returns how many.
uint32_t fx_write_orbit_ribbon(OrbitVertex* out, const Vec4& centre, float radius, float head, const Mat34& frame,
                               float half_width, float arc_length, uint32_t points, uint32_t colour,
                               const Vec4& view_axis);
