// The building material's parameter block and the choices its draw class
// makes per item: the level-of-detail ladder by distance within the fog
// range and the near fade of the backdrop layers. Main thread only.
#pragma once
#include <cstdint>

#include "core/mat34.h"
#include "core/vec4.h"

struct TextureRef;

// Overlapping entries are kept as float runs: A = ab[0..3], B = ab[1..4];
// F = fg[0..3], G = fg[1..4].
struct BuildingParams {
  float ab[5];
  Vec4 sun_direction;
  Vec4 m;
  Vec4 d;
  Vec4 e;
  float fg[5];
  Vec4 h;
  Vec4 i;
  float band[3];  // p0, p1, p2
  const TextureRef* backdrop_a;
  const TextureRef* backdrop_b;
  Vec4 backdrop_floats;  // c, d - c, e, f - e
  Vec4 colour1, colour2, combined;
};
extern BuildingParams g_gfx_building_params;

// Writes the backdrop fields (the environment's backdrop blend); installed
// by the game, else the defaults take layer A alone.
using BackdropBlendFn = void (*)(BuildingParams* params, const Vec4& colour_a, const TextureRef* texture_b,
                                 const Vec4& colour_b, const Vec4& tint_a, const TextureRef* texture_a,
                                 const Vec4& tint_b, float t, float c, float d, float e, float f);
void gfx_set_backdrop_blend(BackdropBlendFn fn);

// H = a, I = b (xyz), G's last two floats -1/(far - near), far/(far - near);
// with near = far the two fade floats keep their values.
void gfx_building_set_fade(const Vec4& a, const Vec4& b, float znear, float zfar);
void gfx_building_defaults();

// Distance of a record from the camera: the larger of the distance to its
// sphere and to the nearest point of its box.
float gfx_building_distance(const Vec4& camera, const Vec4& sphere, const Mat34& box);
// Slot of the ladder: 0 beyond the fog end, 1 beyond the band edge, else 3
// with a second backdrop texture and 2 without.
uint32_t gfx_building_slot(float distance, float fog_start, float fog_end, const BuildingParams& params);
// V of the near fade in [0, 1]; 1 everywhere when the band is narrower than
// 2^-10.
float gfx_building_near_fade(float distance, float fog_start, float fog_end, const BuildingParams& params);
