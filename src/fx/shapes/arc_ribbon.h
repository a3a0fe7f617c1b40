// Spiral arcs: sparks that fly out on decelerating spirals and are drawn as
// streaks, all of them regenerated each frame from their cell index and the
// arc's seed (nothing is kept between frames, so a rewound song shows the
// same sparks). Drawn through the renderer's arc command. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"
#include "fx/particles/seeded_draws.h"

struct ArcDrawParams;
struct Mat34;
struct MeshCommandRecord;

// The authored look of a spiral arc.
struct ArcStyle {
  float colour_min[4], colour_max[4];  // each spark's random colour, 0..1
  float tint_start[4], tint_end[4];    // multiplied in over the spark's life
  float colour_shape;                  // c of (1 - c) s + c s^2
  float lifetime[2];                   // seconds
  float radius[2];                     // distance units
  float turn_rate[2];                  // radians per second
  float width_scale[2];
  float width_birth, width_death;
  float width_shape;
  float deceleration;  // u, per second
  float spawn_rate;    // r, sparks per second
  float streak;        // w, seconds of path drawn (also the lead-in)
  uint32_t points;     // n, points per streak
};

// The compiled form of a style (fx_make_random_ranges): colour base and
// span, tint difference, the four ranges, width difference, k = 1/(n - 1),
// the longest lifetime, 1/r and 1/u.
struct ArcParams {
  CompiledRanges ranges;
};
void fx_compile_arc_style(const ArcStyle& style, ArcParams* out);

// Writes the live sparks' streaks as one strip (24-byte ribbon vertices,
// degenerate joins) at time a.x, colours scaled by b, whole streaks only up
// to `room` vertices; grows bounds[0] (minimum) and bounds[1] (maximum) and
// returns the count. Nothing without a style and compiled params, with
// fewer than 2 points, a spawn rate of 0 or below, or a non-finite time.
uint32_t fx_build_arc_ribbon(Vec4 bounds[2], void* vertices, uint32_t room, const ArcDrawParams* params,
                             const Vec4& arc, const Vec4& second);

// The arc at `time` with colour scale `colour_scale`, in `frame`, pushed
// through the renderer's arc command (gfx_submit_arc); null when nothing
// was pushed.
MeshCommandRecord* fx_submit_arc(const ArcDrawParams* params, const Vec4& time, const Mat34& frame,
                                 const Vec4& colour_scale);
