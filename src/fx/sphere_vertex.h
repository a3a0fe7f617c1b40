// The effects' sphere vertices: a unit direction as three signed 16-bit
// components and a fourth of 32767, then the sphere's RGBA8 colour, handed
// to the renderer's sphere-strip builder.
#pragma once
#include <cstdint>

#include "core/vec4.h"

// What a sphere's vertices share.
struct FxSphereContext {
  uint8_t rgba[4];
};

// Writes the 12-byte vertex of the unit direction in lanes 0-2 (lane 3 is
// not read); `context` is an FxSphereContext.
void fx_write_sphere_vertex(const Vec4& normal, void* out, const void* context);

// The renderer's sphere strips (see gfx_build_sphere_strips) with these
// vertices; `context` is an FxSphereContext or null for white.
void fx_build_sphere_strips(uint32_t* vertex_count, uint32_t* index_count, void* vertices, uint16_t* indices,
                            uint32_t rings, const FxSphereContext* context, float density);
