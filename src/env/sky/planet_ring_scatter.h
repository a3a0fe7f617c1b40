// The scattering of a planet's cap ring by ring. The cap turns about the
// camera's axis, so every vertex of a ring shares its view ray's length,
// sample heights, camera-side depths and the table rows at those heights;
// only the sun's cosine differs, by the vertex's turn. Those shared parts
// are worked out once a ring and the vertices run in lanes: four with SSE2,
// eight where the processor has AVX2, both to the same bits. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"
#include "env/sky/planet_mesh.h"

constexpr uint32_t kPlanetRingSamplesMost = 256;
constexpr uint32_t kPlanetRingRowFloats = 8192;  // samples x channels x directions
constexpr uint32_t kPlanetRingRun = 64;         // vertices coloured at a time

struct PlanetRingPlan {
  uint32_t samples;  // 0 when the ring's rays miss the atmosphere: all dark
  uint32_t directions;
  float scaled_step;
  float sun_across_a, sun_across_b;  // the sun along the cap's two across axes
  float direction_scale, direction_top, direction_last;
  float inv_thickness, mie_factor;
  float channel_scale[4];
  float extinction[3], rayleigh_sun[3], mie_sun[3];
  // Per sample: the sun's cosine is cos_base + cos_turn x the vertex's
  // across term; the camera-side depths past the ray's start.
  float cos_base[kPlanetRingSamplesMost], cos_turn[kPlanetRingSamplesMost];
  float camera_r[kPlanetRingSamplesMost], camera_m[kPlanetRingSamplesMost];
  const float* rows;  // [sample][direction][channel]: the table blended to the sample's height
  alignas(32) float row_store[kPlanetRingRowFloats];
};

// False when the table cannot be read this way (no entries, too many
// samples or directions): the builders then colour point by point.
bool planet_ring_plan_fits(const PlanetDesc& desc, const PlanetKind& kind);
// The plan of ring `ring` of the cap, its points at `radius` (1 the body).
void planet_ring_plan_build(const PlanetCap& cap, uint32_t ring, float radius, const PlanetDesc& desc,
                            const PlanetKind& kind, const Vec4& camera, const Vec4& sun, PlanetRingPlan* out);
// The colours of `count` vertices (at most kPlanetRingRun; the arrays hold
// the run rounded up to eight) with turn cosines `turn_cosines` and sines
// `turn_sines`: body Rayleigh and Mie ARGB, or the shell's one colour in
// `first`.
void planet_ring_colour_run(const PlanetRingPlan& plan, const float* turn_cosines, const float* turn_sines,
                            uint32_t count, bool shell, uint32_t* first, uint32_t* second);
// The same run's colours before packing: Rayleigh rgb in rows 0-2, Mie in
// 3-5 (checks against the point-by-point scattering).
void planet_ring_linear_run(const PlanetRingPlan& plan, const float* turn_cosines, const float* turn_sines,
                            uint32_t count, float linear[6][kPlanetRingRun]);
// Chooses the lane width: 8 only where AVX2 runs. Returns the width in use.
uint32_t planet_ring_choose_lanes(uint32_t lanes);
