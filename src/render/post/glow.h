// The glow source: one bright object a frame (a title panel, a level
// scene's sun) whose halo the bloom adds to its chain. The halo is a soft
// disc cut out of the bloom's bright-pass image around the object, spread
// outwards in a few four-tap zoom-blur steps, in a small pooled target that
// covers only its own rectangle. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"

struct Mat44;
struct RenderTargetHandle;

// The caller's description, read only while the halo is drawn.
struct GlowDescription {
  uint8_t step_count;  // the most radial steps
  float spread;        // zoom increment of the first step
  float decay;         // the tap weight falls by a quarter of it per tap
  float falloff;       // each tap after a step's first weighs (1 - falloff) more
  float linear_share;  // the linear part of the disc ramp
};

// Valid for one frame: gfx_clear_glow_source clears `active`.
struct GlowSource {
  uint8_t active;
  const GlowDescription* description;
  int32_t view_index;  // 0 or 1: a fixed view of the frame; -1 the current view
  Vec4 centre;         // world space
  float inner_radius, outer_radius;
  float strength;  // 1 and more count as 1
};

// The description the level scenes use: 3 steps, spread 0.25, decay 0,
// falloff 0.15, linear share 0.57.
extern const GlowDescription kLevelGlowDescription;

// Below this strength there is no halo (half of one 8-bit step).
constexpr float kGlowMinStrength = 1.0f / 510.0f;

// Stores the record and sets it active; a later call in the frame replaces it.
void gfx_set_glow_source(const GlowDescription* description, int32_t view_index, const Vec4& centre,
                         float inner_radius, float outer_radius, float strength);
// Frame begin: no glow source yet.
void gfx_clear_glow_source();
bool gfx_glow_source_exists();

// The centre projected by `matrix`: false when at or behind the viewer
// (w below 2^-10). out_centre gets (x, y) / w; the radii are divided by w,
// the inner kept at least 2^-16 and the outer above the inner.
bool gfx_project_glow(const Mat44& matrix, const GlowSource& record, float out_centre[2], float* out_inner,
                      float* out_outer);
// The pixel rectangle of a disc at centre (cx, cy) with radii (rx, ry) in
// normalised device coordinates over a width x height image, clamped to
// it; false when empty.
bool gfx_glow_pixel_rect(const float centre[2], uint32_t width, int32_t* out_x, int32_t* out_y, int32_t* out_w,
                         int32_t* out_h, float radius_x, float radius_y, uint32_t height);
// The halo of `record` from `source` (the bright-pass target) into a pooled
// target the caller gives back, or null. out_transform maps a texture
// coordinate of the source onto the halo target.
RenderTargetHandle* gfx_render_glow_source(Vec4* out_transform, const GlowSource& record, RenderTargetHandle* source);
// The halo added into the bloom chain's first target (its bright pass).
void gfx_prepare_glow_source(RenderTargetHandle* target);
