// The effects' sphere vertices: a unit direction as three signed 16-bit
// components and a fourth of 32767, then the sphere's rim-lit RGBA8 colour.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"

// What a sphere's vertices share: the colour is base + g x span per
// channel (clamped to 0..255), g = (1 - f^2)^rim_exponent with f the cosine
// between the normal and the direction to (0, 0, view_distance).
struct FxSphereContext {
  float base[4];  // r, g, b, a where the surface faces that point, x 256
  float span[4] = {};  // towards the rim colour, x 256
  float view_distance = 0.0f;
  float rim_exponent = 0.0f;
};

// Writes the 12-byte vertex of the unit direction in lanes 0-2 (lane 3 is
// not read), rounded to the nearest; `context` is an FxSphereContext or
// null for white.
void fx_write_sphere_vertex(const Vec4& normal, void* out, const void* context);

// The renderer's sphere strips (see gfx_build_sphere_strips) with these
// vertices; `context` is an FxSphereContext or null for white.
void fx_build_sphere_strips(uint32_t* vertex_count, uint32_t* index_count, void* vertices, uint16_t* indices,
                            uint32_t rings, const FxSphereContext* context, float density);
