// The render-target stack the frame passes draw into (each entry: up to four
// colour targets, a depth target, a viewport and the logical box of the
// target), applied to the device only where the top differs from what was
// last applied; the scene bracket of a frame; the screen-space primitives
// the post passes draw. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"

struct BackBufferRecord;
struct RenderTargetHandle;

struct TargetViewport {
  uint16_t x, y, width, height;
  bool operator==(const TargetViewport&) const = default;
};

// A corner of the logical box: x, y and depth.
struct TargetCorner {
  float x, y, z;
  bool operator==(const TargetCorner&) const = default;
};

struct TargetBinding {
  RenderTargetHandle* color[4];
  uint32_t color_count;
  RenderTargetHandle* depth;
  TargetViewport viewport;
  TargetCorner box_min;  // the depths are the viewport's depth range
  TargetCorner box_max;
};

constexpr uint32_t kTargetStackDepth = 16;

// Entry 0 is what the device has; entries 1 .. depth - 1 are pushed by the
// passes and the last is the top.
struct TargetStack {
  TargetBinding entries[kTargetStackDepth];
  uint8_t depth;
  uint8_t dirty;  // the top may differ from entry 0
};
extern TargetStack g_gfx_targets;

// The main camera's share of the depth buffer, and the box passes push.
constexpr TargetCorner kMainBoxMin = {-1.0f, -1.0f, 0.125f};
constexpr TargetCorner kMainBoxMax = {1.0f, 1.0f, 0.9375f};

// Default states, pass-state defaults, the back buffer's surface, BeginScene;
// entry 0 gets values no push can have, so that the first apply writes all.
void gfx_begin_scene(BackBufferRecord* back_buffer);
// EndScene, the targets entry 0 holds beyond the first are unbound, then the
// present and the device's frame end.
void gfx_end_scene();
// Pushes a new top; false (nothing pushed) when the stack is full.
bool gfx_push_targets(uint32_t count, RenderTargetHandle* const* colour, RenderTargetHandle* depth,
                      TargetViewport viewport, TargetCorner box_min, TargetCorner box_max);
// Replaces the top entry (a pushed one; the applied entry is never replaced).
void gfx_set_targets(uint32_t count, RenderTargetHandle* const* colour, RenderTargetHandle* depth,
                     TargetViewport viewport, TargetCorner box_min, TargetCorner box_max);
void gfx_pop_targets();
// Replaces the top entry's viewport and box.
void gfx_set_viewport_terms(TargetViewport viewport, TargetCorner box_min, TargetCorner box_max);
const TargetBinding* gfx_top_targets();
// Brings the device in line with the top entry.
void gfx_apply_targets();
void gfx_apply_targets_if_dirty();
// Colour targets 1 .. count - 1 and the depth target unbound, multisampling off.
void gfx_unbind_targets(uint32_t count, bool had_depth);
// A released handle: the applied entry no longer names it, so that the next
// apply binds whatever takes its place.
void gfx_forget_applied_target(const RenderTargetHandle* handle);
// The pass-state defaults of a scene begin.
void gfx_reset_pass_state();

// Scale and offset from the top's logical box to its viewport pixels
// (sx, sy, ox, oy), the reverse terms, and the same as a matrix.
Vec4 gfx_view_viewport_terms();
Vec4 gfx_view_unproject_terms();
void gfx_view_matrix_current(Mat34* out);
// Back-buffer width / height in all four lanes.
Vec4 gfx_back_buffer_aspect();
// A pooled colour target of the back buffer's size and format holding a
// point-filtered copy of it; null when none could be had.
RenderTargetHandle* gfx_copy_back_buffer(BackBufferRecord* back_buffer);

// Screen primitives through the dynamic vertex buffer, in the pixel space of
// the top entry; the caller binds the shader pair and declaration. False
// when nothing was drawn.
bool gfx_draw_fullscreen();
bool gfx_draw_fullscreen_uv(float ua, float va, float ub, float vb);
bool gfx_draw_pixel_rect(float x_value, float y_value, float width, float height);
bool gfx_draw_textured_rect(const float dest[4], const float source[4], float texture_width, float texture_height);
// The flat-colour shader with the colour in pixel constant 0; false when the
// resample pack is not registered.
bool gfx_bind_flat_color(const Vec4& colour);
// The resample pack's declarations of the primitives (start-up).
void gfx_cache_resample_decls();
