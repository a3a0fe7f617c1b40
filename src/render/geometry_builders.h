// Procedural geometry that callers build once into their own memory: grid
// strips, twelve-sided discs and fans, and the turned unit square of
// rotated rectangles. No state is kept.
#pragma once
#include <cstdint>

#include "core/vec4.h"

// Triangle-strip indices of a grid whose rows have w + 1 vertices: each band
// pairs a row with the next, two linking indices join bands. Writes at most
// `count` indices and returns how many it wrote.
uint32_t gfx_build_grid_indices(uint16_t* out, uint32_t count, uint32_t w);
// The corners of the unit square turned about (0.5, 0.5) by the angle of
// (cosine, sine); at angle 0: (0, 1), (1, 1), (1, 0), (0, 0).
void gfx_rotated_unit_square(Vec4* out0, Vec4* out1, Vec4* out2, Vec4* out3, float cosine, float sine);
// Twelve packed signed 16-bit (x, y) directions outlining a twelve-sided
// disc as a triangle strip.
void gfx_build_circle_dirs16(uint32_t out[12]);
// A 14-vertex fan of 20-byte vertices {x, y, u, v, colour}: the centre, then
// twelve rim points stepped by the turn (step_sin, step_cos), then the
// first rim point again.
void gfx_fill_quad_corners(void* out, uint32_t colour, float x, float y, float rx, float ry, float u, float v,
                           float ru, float rv, float start_sin, float start_cos, float step_sin, float step_cos);
