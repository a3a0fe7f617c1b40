/*
 * Keeps a stack of render target bindings and writes the top one to the device as late as
 * possible. Entry 0 is no request but a record of what the device has now; pushed bindings start
 * at entry 1. Push, set and pop merely edit the stack and raise the dirty flag; the apply step
 * then compares the top with entry 0, writes the differences and copies them back into entry 0.
 * The drawing helpers apply pending targets themselves and take their pixel and half-pixel terms
 * from the top viewport, so a caller pushes targets, binds shaders, draws and pops, between scene
 * begin and end.
 */
#include "render/device/target_stack.h"

#include <cstring>

#include "render/device/lifecycle.h"
#include "render/draw/items.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/render_targets.h"
#include "render/shaders/pack.h"
#include "render/device/state_shadow.h"
#include "render/device/vertex_format.h"

TargetStack g_gfx_targets;

namespace {


// Declarations of the resample pack: format 4 for pairs 0 and 16, format 1
// for pair 3 (the flat colour).
struct ResampleDecls {
  GpuVertexDecl* textured_pair0;
  GpuVertexDecl* textured_pair16;
  GpuVertexDecl* flat_pair3;
};
// Pointers to declaration slots, not declarations: a null pointer means the pair was not found
// when caching, a null slot that it has no declaration. Users must test both.
ResampleDecls g_resample_decls;
constexpr uint32_t kResampleSlot = 0;
constexpr uint32_t kFlatColourPair = 3;

// Entry 0, the back buffer's, is the top before the first scene has begun.
TargetBinding& top() { return g_gfx_targets.entries[g_gfx_targets.depth ? g_gfx_targets.depth - 1 : 0]; }

// A stand-in for a released handle in the applied entry: equal to no handle.
RenderTargetHandle g_forgotten;

GpuSurface surface_of(const RenderTargetHandle* handle) {
  return (handle && handle != &g_forgotten && handle->entry) ? handle->entry->surface : GpuSurface{};
}

// Colour handles select their multisampling from the device settings.
bool multisampled(const RenderTargetHandle* handle) {
  return handle && handle != &g_forgotten && handle->multisample && g_gfx_device.params.multisample_type != 0;
}

// Copies the handle pointers without taking a reference, so the targets must outlive their stack
// entry. The array is cleared before it is read into, so `colour` must not point into this same
// binding. Unused slots end up null; counts above 4 are cut to 4, and `colour` may be null when
// the count is 0.
void fill(TargetBinding* binding, uint32_t count, RenderTargetHandle* const* colour, RenderTargetHandle* depth,
          TargetViewport viewport, TargetCorner box_min, TargetCorner box_max) {
  if (count > 4) count = 4;
  std::memset(binding->color, 0, sizeof binding->color);
  for (uint32_t i = 0; i < count; i++) binding->color[i] = colour[i];
  binding->color_count = count;
  binding->depth = depth;
  binding->viewport = viewport;
  binding->box_min = box_min;
  binding->box_max = box_max;
}

// Compares handles, not surfaces: a surface replaced behind the same handle goes unnoticed here,
// which is why gfx_forget_applied_target exists.
bool handles_differ(const TargetBinding& first, const TargetBinding& second) {
  if (first.color_count != second.color_count || first.depth != second.depth) return true;
  for (uint32_t i = 0; i < first.color_count; i++)
    if (first.color[i] != second.color[i]) return true;
  return false;
}


// Writes `count` vertices of `stride` bytes and draws them as triangles.
bool draw_triangles(const float* vertices, uint32_t count, uint32_t stride) {
  // The caller must already have bound shaders and a vertex declaration that fits the stride;
  // nothing here does so.
  if (!gfx_dev() || !g_gfx_dynamic.vertices) return false;
  // Must come before the draw: pushes and pops have so far changed just the stack, and the device
  // may still hold the previous targets.
  gfx_apply_targets_if_dirty();
  const uint32_t bytes = count * stride;
  DynamicRange range = gfx_alloc_vertices(bytes);
  void* p = gfx_lock_dynamic_vertices(DynamicRange{range.offset, bytes});
  if (!p) return false;
  std::memcpy(p, vertices, bytes);
  gfx_unlock_dynamic_vertices();
  gpu_set_stream_source(gfx_dev(), 0, g_gfx_dynamic.vertices, range.offset, stride);
  return !gpu_failed(gpu_draw(gfx_dev(), GPU_PT_TRIANGLELIST, 0, count / 3));
}

// The corners of a pixel rectangle in clip space: left, top, right, bottom.
void pixel_rect_corners(float out[4], float x_value, float y_value, float w_value, float value) {
  // Coordinates are relative to the viewport's corner. The 1/W and 1/H terms shift the rectangle
  // half a pixel left and up, so texels line up with pixel centres. With a 100 x 50 viewport, the
  // rectangle 0, 0, 100, 50 gives left -1.01, top 1.02, right 0.99, bottom -0.98. An empty
  // viewport counts as 1 x 1 to avoid dividing by zero.
  const TargetViewport& vp = top().viewport;
  const float W = vp.width ? float(vp.width) : 1.0f, H = vp.height ? float(vp.height) : 1.0f;
  out[0] = 2.0f * x_value / W - 1.0f / W - 1.0f;
  out[1] = 1.0f / H + 1.0f - 2.0f * y_value / H;
  out[2] = out[0] + 2.0f * w_value / W;
  out[3] = out[1] - 2.0f * value / H;
}

}  // namespace

// Resets just these fields; the rest of the pass state, such as the layer routes, carries over.
void gfx_reset_pass_state() {
  PassState& p = g_gfx_pass_state;
  p.render_mode = 0;
  p.alpha_mode = 0;
  p.stencil_tag = 0;
  p.lighting_mode = 0;
  p.force_separate_alpha = 0;
  g_gfx_current_shadow_slice = nullptr;
}

void gfx_begin_scene(BackBufferRecord* bb) {
  if (!gfx_dev()) return;
  gfx_apply_default_states();
  gfx_reset_pass_state();
  // The surface is fetched anew for each scene; if that fails, the record keeps the one it had.
  if (bb && !gpu_failed(gpu_back_buffer(gfx_dev(), &bb->surface))) bb->entry.surface = bb->surface;
  gpu_begin_scene(gfx_dev());
  TargetBinding& e0 = g_gfx_targets.entries[0];
  std::memset(&e0, 0, sizeof e0);
  // An impossible viewport and an inside-out box match no sensible binding, so the first apply of
  // the scene writes the viewport even if it equals last frame's.
  e0.viewport = {0xffff, 0xffff, 0, 0};
  e0.box_min = {1e30f, 1e30f, 1e30f};
  e0.box_max = {-1e30f, -1e30f, -1e30f};
  g_gfx_targets.dirty = 1;
  g_gfx_targets.depth = 1;
}

void gfx_end_scene() {
  if (!gfx_dev()) return;
  gpu_end_scene(gfx_dev());
  TargetBinding& e0 = g_gfx_targets.entries[0];
  // Runs before entry 0 is cleared, since its count and depth tell what is still bound. A lone
  // colour target needs no unbinding because target 0 is never emptied.
  if (e0.color_count > 1 || e0.depth) gfx_unbind_targets(e0.color_count, e0.depth != nullptr);
  std::memset(&e0, 0, sizeof e0);
  g_gfx_targets.depth = 1;
  gfx_present();
  gfx_device_end_frame();
}

bool gfx_push_targets(uint32_t count, RenderTargetHandle* const* colour, RenderTargetHandle* depth,
                      TargetViewport viewport, TargetCorner box_min, TargetCorner box_max) {
  // Before the first scene the depth is 0; entry 0 must still be set aside for the applied state.
  if (g_gfx_targets.depth == 0) g_gfx_targets.depth = 1;
  // On false nothing was pushed, so the caller must not pop, or it would drop someone else's
  // binding.
  if (g_gfx_targets.depth >= kTargetStackDepth) return false;
  fill(&g_gfx_targets.entries[g_gfx_targets.depth], count, colour, depth, viewport, box_min, box_max);
  g_gfx_targets.depth++;
  g_gfx_targets.dirty = 1;
  return true;
}

void gfx_set_targets(uint32_t count, RenderTargetHandle* const* colour, RenderTargetHandle* depth,
                     TargetViewport viewport, TargetCorner box_min, TargetCorner box_max) {
  // With nothing pushed the top is entry 0; writing there would falsify the record of what the
  // device holds.
  if (g_gfx_targets.depth < 2) return;
  fill(&top(), count, colour, depth, viewport, box_min, box_max);
  g_gfx_targets.dirty = 1;
}

void gfx_pop_targets() {
  // Never drops entry 0. After the last pop the top is entry 0 itself, so an apply finds no
  // difference and the device keeps the last targets until another push or the scene's end.
  if (g_gfx_targets.depth > 1) g_gfx_targets.depth--;
  g_gfx_targets.dirty = 1;
}

void gfx_set_viewport_terms(TargetViewport viewport, TargetCorner box_min, TargetCorner box_max) {
  if (g_gfx_targets.depth < 2) return;
  TargetBinding& t = top();
  t.viewport = viewport;
  t.box_min = box_min;
  t.box_max = box_max;
  g_gfx_targets.dirty = 1;
}

// Points into the stack, so later pushes, pops and sets can change what it shows. With nothing
// pushed it is the applied entry.
const TargetBinding* gfx_top_targets() { return g_gfx_targets.depth ? &top() : nullptr; }

void gfx_apply_targets() {
  if (!gfx_dev() || g_gfx_targets.depth < 1) return;
  TargetBinding& e0 = g_gfx_targets.entries[0];
  const TargetBinding& t = top();
  const bool targets_changed = handles_differ(e0, t);
  if (targets_changed) {
    const uint32_t n = e0.color_count, m = t.color_count;
    // Empties the slots the new binding no longer uses. Going from 3 colour targets to 1 clears
    // slots 1 and 2.
    for (uint32_t i = m; i < n; i++)
      if (i > 0) gpu_set_render_target(gfx_dev(), i, GpuSurface{});  // target 0 is never left empty
    for (uint32_t i = 0; i < m; i++) {
      const GpuSurface s = surface_of(t.color[i]);
      if (s || i > 0) gpu_set_render_target(gfx_dev(), i, s);
    }
    if (t.depth) gpu_set_depth_stencil(gfx_dev(), surface_of(t.depth));
    else if (e0.depth) gpu_set_depth_stencil(gfx_dev(), GpuSurface{});
    // The first colour target decides for the whole binding; a depth-only binding turns
    // multisampling off.
    const bool ms = m > 0 && multisampled(t.color[0]);
    gfx_device_state(GPU_RS_MULTISAMPLEANTIALIAS, ms);
    gfx_device_state(GPU_RS_MULTISAMPLEMASK, ms ? 0xffffu : 0u);
    std::memcpy(e0.color, t.color, sizeof e0.color);
    e0.color_count = t.color_count;
    e0.depth = t.depth;
  }
  // A change of targets rewrites the viewport even when its numbers match, so nothing depends on
  // the device keeping it across the switch. The box's z range becomes the depth range; its x and
  // y matter just to the view terms below.
  if (targets_changed || !(e0.viewport == t.viewport) || !(e0.box_min == t.box_min) || !(e0.box_max == t.box_max)) {
    e0.viewport = t.viewport;
    e0.box_min = t.box_min;
    e0.box_max = t.box_max;
    const GpuViewport vp = {t.viewport.x, t.viewport.y, t.viewport.width, t.viewport.height, t.box_min.z,
                            t.box_max.z};
    gpu_set_viewport(gfx_dev(), &vp);
  }
  g_gfx_targets.dirty = 0;
}

void gfx_apply_targets_if_dirty() {
  if (g_gfx_targets.dirty) gfx_apply_targets();
}

// Leaves entry 0 as it was, so the caller has to clear the record too, as gfx_end_scene does.
void gfx_unbind_targets(uint32_t count, bool had_depth) {
  if (!gfx_dev()) return;
  for (uint32_t i = 1; i < count && i < 4; i++) gpu_set_render_target(gfx_dev(), i, GpuSurface{});
  if (had_depth) gpu_set_depth_stencil(gfx_dev(), GpuSurface{});
  gfx_device_state(GPU_RS_MULTISAMPLEANTIALIAS, 0);
  gfx_device_state(GPU_RS_MULTISAMPLEMASK, 0);
}

// For a handle about to go away: a later handle at the same address would otherwise compare equal
// and never be bound. Touches the applied entry alone, not pushed bindings, and does not raise the
// dirty flag.
void gfx_forget_applied_target(const RenderTargetHandle* handle) {
  if (!handle) return;
  TargetBinding& e0 = g_gfx_targets.entries[0];
  for (RenderTargetHandle*& c : e0.color)
    if (c == handle) c = &g_forgotten;
  if (e0.depth == handle) e0.depth = &g_forgotten;
}

// Scale in x and y, offset in z and w, taking box coordinates to pixels with y flipped. A 100 x 50
// viewport at 0, 0 with a box from -1 to 1 gives (50, -25, 50, 25): x = -1 lands on 0, y = 1 on 0
// and y = -1 on 50. The box must have a width and a height.
Vec4 gfx_view_viewport_terms() {
  const TargetBinding& t = top();
  const float sx = float(t.viewport.width) / (t.box_max.x - t.box_min.x);
  const float sy = -float(t.viewport.height) / (t.box_max.y - t.box_min.y);
  return Vec4{sx, sy, float(t.viewport.x) - t.box_min.x * sx, float(t.viewport.y) - t.box_max.y * sy};
}

// The inverse mapping, pixel to box: the same example gives (0.02, -0.04, -1, 1), so pixel 0, 0
// returns to -1, 1. A viewport without width or height would divide by zero.
Vec4 gfx_view_unproject_terms() {
  const Vec4 v = gfx_view_viewport_terms();
  return Vec4{1.0f / v.x, 1.0f / v.y, -v.z / v.x, -v.w / v.y};
}

void gfx_view_matrix_current(Mat34* out) {
  const Vec4 v = gfx_view_viewport_terms();
  out->r[0] = Vec4{v.x, 0.0f, 0.0f, v.z};
  out->r[1] = Vec4{0.0f, v.y, 0.0f, v.w};
  out->r[2] = Vec4{0.0f, 0.0f, 1.0f, 0.0f};
}

Vec4 gfx_back_buffer_aspect() {
  const float h = g_gfx_back_buffer.height ? float(g_gfx_back_buffer.height) : 1.0f;
  const float a = float(g_gfx_back_buffer.width) / h;
  return Vec4{a, a, a, a};
}

// The caller owns the returned handle and must release it. On a failed copy it is released here,
// and copy_count counts successes only.
RenderTargetHandle* gfx_copy_back_buffer(BackBufferRecord* bb) {
  if (!gfx_dev() || !bb || !bb->entry.surface) return nullptr;
  RenderTargetHandle* h = gfx_acquire_color_target(1, bb->width, bb->height, bb->format);
  if (!h) return nullptr;
  if (!h->entry || !h->entry->surface ||
      gpu_failed(gpu_stretch_rect(gfx_dev(), bb->entry.surface, nullptr, h->entry->surface, nullptr, GPU_STRETCH_POINT))) {
    gfx_release_target(h);
    return nullptr;
  }
  bb->copy_count++;
  return h;
}

bool gfx_draw_fullscreen() {
  // One oversized triangle: its long edge runs from (-1, -3) to (3, 1) through the corner (1, -1),
  // so it covers the whole clip square without a diagonal seam.
  const float v[6] = {-1.0f, 1.0f, -1.0f, -3.0f, 3.0f, 1.0f};
  return draw_triangles(v, 3, 8);
}

bool gfx_draw_fullscreen_uv(float ua, float va, float ub, float vb) {
  // Same triangle, moved by half a pixel. Texture coordinates are extended to twice their span at
  // the far vertices, so with ua 0 and ub 1 the vertex at x = 3 gets 2 and the right edge of the
  // target gets 1.
  const TargetViewport& vp = top().viewport;
  const float a = vp.width ? -1.0f / float(vp.width) : 0.0f, b = vp.height ? 1.0f / float(vp.height) : 0.0f;
  const float v[12] = {a - 1.0f, b + 1.0f,        ua, va,                       // top left
                       a - 1.0f, b + 1.0f - 4.0f, ua, va + 2.0f * (vb - va),    // below the target
                       a + 3.0f, b + 1.0f,        ua + 2.0f * (ub - ua), va};  // right of the target
  return draw_triangles(v, 3, 16);
}

bool gfx_draw_pixel_rect(float x_value, float y_value, float width, float height) {
  float c[4];
  pixel_rect_corners(c, x_value, y_value, width, height);
  const float v[12] = {c[0], c[1], c[0], c[3], c[2], c[3], c[2], c[3], c[2], c[1], c[0], c[1]};
  return draw_triangles(v, 6, 8);
}

bool gfx_draw_textured_rect(const float dest[4], const float source[4], float tw, float th) {
  float c[4];
  pixel_rect_corners(c, dest[0], dest[1], dest[2], dest[3]);
  // The source is x, y, width, height in texels, and tw and th, the texture's size, must not be
  // zero. For x 16 and width 32 in a 64-wide texture, u runs from 0.25 to 0.75.
  const float u0 = source[0] / tw, v0 = source[1] / th;
  const float u1 = (source[0] + source[2]) / tw, v1 = (source[1] + source[3]) / th;
  const float v[24] = {c[0], c[1], u0, v0, c[0], c[3], u0, v1, c[2], c[3], u1, v1,
                       c[2], c[3], u1, v1, c[2], c[1], u1, v0, c[0], c[1], u0, v0};
  return draw_triangles(v, 6, 16);
}

void gfx_cache_resample_decls() {
  // Cleared first, so a missing pack or a short pair list leaves null pointers rather than slots
  // from an earlier pack. Call it again whenever the pack is loaded.
  g_resample_decls = {};
  const ShaderPackRecord* pack = gfx_shader_pack(kResampleSlot);
  if (!pack || !pack->pairs) return;
  if (pack->pair_count > 0) g_resample_decls.textured_pair0 = gfx_decl_slot_for_pair(&pack->pairs[0], 4);
  if (pack->pair_count > 16) g_resample_decls.textured_pair16 = gfx_decl_slot_for_pair(&pack->pairs[16], 4);
  if (pack->pair_count > kFlatColourPair)
    g_resample_decls.flat_pair3 = gfx_decl_slot_for_pair(&pack->pairs[kFlatColourPair], 1);
}

bool gfx_bind_flat_color(const Vec4& colour) {
  const ShaderPackRecord* pack = gfx_shader_pack(kResampleSlot);
  // All checks come before the first bind, so false leaves the device state untouched. Needs
  // gfx_cache_resample_decls to have run with the pack present.
  if (!gfx_dev() || !pack || !pack->pairs || pack->pair_count <= kFlatColourPair || !g_resample_decls.flat_pair3 ||
      !*g_resample_decls.flat_pair3)
    return false;
  gfx_set_vertex_decl(*g_resample_decls.flat_pair3);
  gfx_bind_shader_pair(&pack->pairs[kFlatColourPair]);
  // Two pixel registers: the colour in 0, and (0, 0, 0, 1) in 1.
  const float constants[8] = {colour.x, colour.y, colour.z, colour.w, 0.0f, 0.0f, 0.0f, 1.0f};
  gpu_set_ps_constants(gfx_dev(), 0, constants, 2);
  return true;
}
