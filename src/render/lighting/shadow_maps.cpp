/*
 * Draws shadow casters into an atlas of four squares stacked vertically, one per mapped slice of
 * the camera's depth, and runs the depth pre-pass that fills a depth texture and an optional mask.
 * The shadow pass fits a light view to each slice, collects the casters, takes the atlas, draws,
 * then fills the entries that receivers look up. The atlas, its published slice set and the
 * pre-pass targets live in file-wide state between calls. Readers must finish with the atlas
 * before it is released, and the late depth redraw needs the texture of an earlier pre-pass.
 */
#include "render/lighting/shadow_maps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/math/mat44.h"
#include "platform/os/os_harness_notes.h"
#include "render/view/cameras.h"
#include "render/device/lifecycle.h"
#include "render/draw/items.h"
#include "render/draw/records.h"
#include "render/frame/params.h"
#include "render/draw/layer_passes.h"
#include "render/lighting/light_sets.h"
#include "render/mesh/layer.h"
#include "render/device/render_targets.h"
#include "render/post/screen_effect.h"
#include "render/device/state_shadow.h"
#include "render/device/target_stack.h"
#include "render/view/ui_viewport.h"

ShadowSettings g_gfx_shadow;
ShadowData g_gfx_shadow_data;

namespace {

// Limits the edge of one slice; the atlas is four times as high.
constexpr uint32_t kMaxAtlasSize = 2048;
constexpr uint32_t kMappedSlices = kMaxShadowSlices - 1;

// The two targets are held or absent together. The slice and data pointers are borrowed from the
// caller of the pass.
struct ShadowAtlas {
  RenderTargetHandle* colour;
  RenderTargetHandle* depth;
  uint32_t size;
  const ShadowSliceSet* slices;  // the set the pass drew, for the current entry
  const ShadowData* data;
};
ShadowAtlas g_atlas;

// The current and previous handles rotate at each pre-pass, while the mask stays until it is
// released explicitly.
struct Prepass {
  RenderTargetHandle* current;   // this pre-pass's depth texture
  RenderTargetHandle* previous;  // the one before, kept until the next pre-pass
  RenderTargetHandle* mask;
};
Prepass g_prepass;

// The shadow pass's caster bins: layers 2-3 for every slice; with the caster
// option, layers 5-6 for slice 0 as well.
constexpr CasterBin kCasterBins[2] = {{kMappedSlices, 0, 1u << 2 | 1u << 3, 0}, {1, 0, 1u << 5 | 1u << 6, 0}};

// Depth-pass layer draws select records with flag bits 1 and 2 both set.
constexpr uint16_t kDepthFlags = 6;

// Reads the third column, since these matrices keep an axis across their rows.
Vec4 third_axis(const Mat34& matrix) { return Vec4{matrix.r[0].z, matrix.r[1].z, matrix.r[2].z, 0}; }

// Takes the slot's address because later code tests the handle for null to see whether a target is
// still held.
void give_back(RenderTargetHandle** slot) {
  if (*slot) gfx_release_target_slot(slot);
}

// Pushes a view that is not one of the frame block's; returns the depth to
// restore.
uint8_t push_view(ViewRecord* view) {
  // A full stack leaves the view unpushed. Restoring the returned depth is right in both cases,
  // where a plain decrement would drop someone else's view.
  const uint8_t depth = g_gfx_view_stack.depth;
  if (depth < kViewStackDepth) g_gfx_view_stack.views[g_gfx_view_stack.depth++] = view;
  return depth;
}

bool take_atlas(uint32_t size) {
  g_atlas.colour = gfx_acquire_color_target(0, size, size * 4, GPU_FMT_R32F);
  g_atlas.depth = g_atlas.colour ? gfx_acquire_depth_target(0, size, size * 4, 0) : nullptr;
  // A handle without an entry counts as a failure too, as the pass reads the entry's texture
  // object. Whichever half was obtained goes back, so the atlas is not left half held.
  if (!g_atlas.colour || !g_atlas.depth || !g_atlas.colour->entry || !g_atlas.depth->entry) {
    give_back(&g_atlas.colour);
    give_back(&g_atlas.depth);
    return false;
  }
  g_atlas.size = size;
  return true;
}

// The first frame whose shadow pass draws casters says so once in the
// harness notes, so that an unattended run shows its shadows were cast.
bool g_shadow_casters_noted = false;
void note_shadow_casters(const ShadowSliceSet& slices, uint32_t note) {
  if (g_shadow_casters_noted) return;
  uint32_t drawn = 0, items = 0;
  for (uint32_t i = 0; i < note; i++)
    if (slices.slices[i].state & GFX_SLICE_DRAWN) drawn++, items += slices.slices[i].item_count;
  // The flag stays unset while nothing is drawn, so later frames keep looking for the first
  // casters.
  if (!drawn) return;
  g_shadow_casters_noted = true;
  char text[80];
  std::snprintf(text, sizeof text, "shadow pass draws %u casters in %u slices", unsigned(items), unsigned(drawn));
  os_harness_note(text);
}

}  // namespace

void gfx_set_shadow_defaults() {
  // Clears the whole record first, so fields not set below do not keep earlier settings.
  g_gfx_shadow = ShadowSettings{};
  g_gfx_shadow.flags = 0x10;
  g_gfx_shadow.slice_count = 2;
  g_gfx_shadow.caster_option = 1;
  g_gfx_shadow.atlas_size = 1024;
  g_gfx_shadow.distance = 64.0f;
  g_gfx_shadow.caster_extension = 64.0f;
  g_gfx_shadow.split_weight = 0.75f;
  g_gfx_shadow.depth_bias = 0.0009765625f;
  g_gfx_shadow.slope_bias = 2.0f;
  const float unused[5] = {1.0f / 32768.0f, 0.4f, 1.0f, 0.25f, 1.0f};
  std::memcpy(g_gfx_shadow.unused, unused, sizeof unused);
}

void gfx_set_shadow_settings(const ShadowSettings& settings) { g_gfx_shadow = settings; }

// A setting of 0 becomes 1 and 4096 becomes 2048, which keeps the reciprocals of the size finite.
uint32_t gfx_shadow_atlas_size() { return std::clamp<uint32_t>(g_gfx_shadow.atlas_size, 1, kMaxAtlasSize); }

bool gfx_shadow_maps_on() { return (g_gfx_video_flags & GFX_VIDEO_SHADOWS) && (g_gfx_shadow.flags & GFX_SHADOW_ON); }

// Finds the entry by the current slice's position in the published set. It is null outside a
// slice, for a slice that was not drawn, and when the pass got no atlas, since the data's count is
// then 0.
const ShadowSliceEntry* gfx_current_shadow_entry() {
  const ShadowSlice* s = g_gfx_current_shadow_slice;
  if (!s || !g_atlas.slices || !g_atlas.data) return nullptr;
  const ShadowSlice* first = g_atlas.slices->slices;
  // The current slice may belong to another set than the published one, and its index would then
  // mean nothing here.
  if (s < first || s >= first + kMappedSlices) return nullptr;
  const size_t i = size_t(s - first);
  return i < g_atlas.data->count && (s->state & GFX_SLICE_DRAWN) ? &g_atlas.data->entries[i] : nullptr;
}

// Keeps the pointers without copying, so both objects must outlive their use;
// gfx_release_shadow_atlas without arguments clears them again.
void gfx_publish_shadow_slices(const ShadowSliceSet* slices, const ShadowData* data) {
  g_atlas.slices = slices;
  g_atlas.data = data;
}

RenderTargetHandle* gfx_shadow_atlas() { return g_atlas.colour; }

// ---- The shadow pass -------------------------------------------------------------------

void gfx_draw_shadow_slice(ViewRecord* slice_view, DrawItem* items, uint32_t count, uint32_t slice_index) {
  if (!g_atlas.colour || !g_atlas.depth) return;
  // From here on every way out has to pop this context, including the failed target push below.
  StateContext* k = gfx_push_state_context();
  k->flags = uint8_t(k->flags & ~GFX_CTX_ALPHA_TEST);
  k->set_cull_mode(GPU_CULL_CW);
  k->set_alpha_func(GPU_CMP_GREATER);
  k->alpha_ref = 0;
  k->blend = kOpaqueBlendWord;
  k->set_depth(GPU_CMP_LESSEQUAL, true);
  // The depth bias and its slope-scaled part from the settings.
  k->depth_bias = g_gfx_shadow.depth_bias;
  k->slope_scale_depth_bias = g_gfx_shadow.slope_bias;
  gfx_apply_pushed_context();
  // The casters' stored value: their depth as the receivers' slice matrices
  // measure it, pushed back by the constant bias so that a lit surface does
  // not shadow itself.
  g_gfx_shadow_depth_params = Vec4{1.0f, g_gfx_shadow.depth_bias, g_gfx_shadow.slope_bias, 0.0f};
  // Slice i starts at row i * s: with s = 1024, slice 2 covers rows 2048 to 3071. The texture
  // matrices built after drawing assume this same layout.
  const uint16_t s = uint16_t(g_atlas.size);
  RenderTargetHandle* colour = g_atlas.colour;
  if (!gfx_push_targets(1, &colour, g_atlas.depth, TargetViewport{0, uint16_t(slice_index * s), s, s},
                        TargetCorner{-1.0f, -1.0f, 0.0f}, TargetCorner{1.0f, 1.0f, 1.0f})) {
    gfx_pop_state_context();
    return;
  }
  const uint8_t view_depth = push_view(slice_view);
  // The targets must be applied before the clear, or it would hit whatever was bound before.
  // Clearing the colour to ones leaves uncovered texels at the far value 1.
  gfx_apply_targets();
  gfx_clear(0xffffffffu, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER);
  // The mode covers just this dispatch and goes back to 0, so that later draws are not taken for
  // shadow draws.
  g_gfx_pass_state.render_mode = 2;
  gfx_dispatch_items(items, items + count);
  g_gfx_pass_state.render_mode = 0;
  // Undoes the push by its saved depth, whether or not the stack had room.
  g_gfx_view_stack.depth = view_depth;
  gfx_pop_targets();
  gfx_pop_state_context();
  // The materials may sample the atlas once a slice is in it.
  g_gfx_pass_state.lighting_mode = 1;
}

// The order matters: receivers are marked and light views fitted before the casters are collected
// with those views, and collection precedes the atlas and the drawing. Without shadows or an atlas
// it still fills the plane and splits and publishes a count of 0, so readers get consistent data.
void gfx_render_shadow_casters(const ViewRecord& view, ShadowSliceSet* slices, ShadowData* data,
                               const DrawLayer* layers) {
  const uint32_t S = gfx_shadow_atlas_size();
  // Slices past the mapped ones have no square in the atlas.
  const uint32_t total = std::min<uint32_t>(slices->count, kMappedSlices);
  uint32_t n = 0;  // the mapped slices come first
  while (n < total && !(slices->slices[n].state & GFX_SLICE_BEYOND)) n++;
  // The direction comes from lighting set 0 whichever view is passed.
  const Mat34& light = g_gfx_scene.sets[0].light_matrix;
  const Vec4 L = third_axis(light);
  // A lighting set without a light direction casts no shadows.
  const bool on = gfx_shadow_maps_on() && vec4_dot3(L, L) > 1.0f / 1048576.0f;
  // Only with shadows on and layers given is there something to mark; otherwise the slice states
  // stay as the caller set them.
  if (on && layers) gfx_mark_receiver_slices(n, slices, layers, view);

  // Each mapped slice's light view: the slice of the camera's frustum
  // projected on the light, reaching the caster extension towards it.
  const Vec4 size = {float(S), float(S), float(S), float(S)};
  // The fit is stable unless the loose-fit flag asks otherwise.
  const bool stable = !(g_gfx_shadow.flags & GFX_SHADOW_LOOSE_FIT);
  for (uint32_t i = 0; i < n && on; i++) {
    ViewRecord part;
    // Cuts the camera's view to the depths between two neighbouring splits, so n slices need n + 1
    // split values.
    gfx_clone_view_depth(view, &part, slices->splits[i], slices->splits[i + 1]);
    Vec4 corners[8];
    gfx_frustum_corners(part.planes.inward, corners);
    // Measures the slice's extent along the light from its eight corners, starting from an
    // inverted range that the first corner replaces.
    float lo = 1e30f, hi = -1e30f;
    for (const Vec4& c : corners) {
      const float d = vec4_dot3(c, L);
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
    // The near end moves back by the caster extension, so that objects outside the slice can still
    // throw shadows into it. Corners from 10 to 50 with an extension of 64 give a range of -54 to
    // 50.
    gfx_fit_shadow_slice(part, size, &data->views[i], light, lo - g_gfx_shadow.caster_extension, hi, stable);
  }
  if (on && layers)
    gfx_collect_shadow_casters(g_gfx_shadow.caster_extension, slices, layers, view, light, data->views, n, false,
                               float(S), kCasterBins, g_gfx_shadow.caster_option ? 2 : 1);

  // Without an atlas the drawn bits set during collection are cleared, since code elsewhere takes
  // them to mean that a slice has a shadow map.
  const bool atlas = on && take_atlas(S);
  if (!atlas)
    for (uint32_t i = 0; i < total; i++) slices->slices[i].state &= ~uint32_t(GFX_SLICE_DRAWN);

  // The shadow data: the distance plane, the splits, the count.
  const Vec4 forward = third_axis(view.camera);
  const Vec4 eye = gfx_view_position(view);
  // Dotting a point with this plane gives its distance ahead of the eye. An eye at z = 5 looking
  // along +z gives (0, 0, 1, -5), and a point at z = 12 measures 7.
  data->plane = Vec4{forward.x, forward.y, forward.z, -vec4_dot3(forward, eye)};
  std::memset(data->splits, 0, sizeof data->splits);
  // The bound is inclusive because a set of k slices has k + 1 borders; the rest stay zero from
  // the clear above.
  for (uint32_t k = 0; k <= std::min<uint32_t>(slices->count, kMaxShadowSlices); k++) data->splits[k] = slices->splits[k];
  std::memset(data->entries, 0, sizeof data->entries);
  // Counts the slices beyond the mapped ones as well. Their entries stay zeroed and their lookups
  // return null.
  data->count = atlas ? slices->count : 0;
  // Published on failure too: the zero count replaces the previous pass's data, which would
  // otherwise still be found.
  gfx_publish_shadow_slices(slices, data);
  if (!atlas) return;

  note_shadow_casters(*slices, n);
  for (uint32_t i = 0; i < n; i++)
    if (slices->slices[i].state & GFX_SLICE_DRAWN)
      gfx_draw_shadow_slice(&data->views[i], slices->slices[i].items, slices->slices[i].item_count, i);

  // Border addressing, point filtering, no mips.
  TextureObject& object = g_atlas.colour->entry->object;
  object.sampler.word = SamplerWord::make(GPU_TADDRESS_BORDER, GPU_TADDRESS_BORDER, 0, GPU_TEXF_POINT,
                                          GPU_TEXF_POINT, GPU_TEXF_NONE, 0, 1, false);
  for (uint32_t i = 0; i < n; i++) {
    // Skipped slices keep a zeroed entry.
    if (!(slices->slices[i].state & GFX_SLICE_DRAWN)) continue;
    ShadowSliceEntry& e = data->entries[i];
    // The matrix covers a full 0 to 1 square, so its second row is then squeezed and shifted into
    // the slice's quarter.
    gfx_shadow_texture_matrix(data->views[i].view_projection, float(S), e.matrix);
    // Into the slice's quarter of the atlas height.
    for (float* f = &e.matrix[1].x; f < &e.matrix[1].x + 4; f++) *f *= 0.25f;
    // The shift matches the viewport used for drawing. In slice 2, a height of 0.5 becomes 0.125 +
    // 0.5 = 0.625, which is row 2560 of 4096 for 1024-texel slices: the middle of its square.
    e.matrix[1].w += 0.25f * float(i);
    // Width and height of the whole atlas in texels, then their reciprocals for stepping from
    // texel to texel.
    e.size = Vec4{float(S), float(4 * S), 1.0f / float(S), 1.0f / float(4 * S)};
    // Points into the atlas's own entry, so it holds only while the atlas is held; the release
    // sets the count to 0 to hide it.
    e.sampler = &object;
  }
}

void gfx_render_shadow_casters(ShadowSliceSet* slices, const ViewRecord& view) {
  gfx_render_shadow_casters(view, slices, &g_gfx_shadow_data, gfx_get_frame_block()->layers);
}

void gfx_fill_slice_lights(const ShadowSliceSet& slices, SliceLightSet* out) {
  // Slots past the count are written as not casting, so the output needs no clearing beforehand.
  // Call this while the atlas is held, as without it no slice casts.
  const uint32_t n = std::min<uint32_t>(slices.count, kMaxShadowSlices);
  out->count = uint8_t(n);
  for (uint32_t k = 0; k < kMaxShadowSlices; k++)
    out->casts[k] = k < n && g_atlas.colour && (slices.slices[k].state & GFX_SLICE_DRAWN) ? 1 : 0;
}

void gfx_release_shadow_atlas(ShadowData* data) {
  // An atlas still held (shadows turned off since the pass) goes back too.
  if (gfx_shadow_maps_on() || g_atlas.colour || g_atlas.depth) {
    g_gfx_pass_state.lighting_mode = 0;
    // Unbinds the texture before its target goes back, so that no sampler still refers to a target
    // that may be handed out again.
    if (g_atlas.colour && g_atlas.colour->entry) gfx_unbind_texture_object(&g_atlas.colour->entry->object);
    give_back(&g_atlas.depth);
    give_back(&g_atlas.colour);
  }
  // Runs even when no atlas was held, so that stale entries are not read.
  if (data) data->count = 0;
}

void gfx_release_shadow_atlas() {
  gfx_release_shadow_atlas(&g_gfx_shadow_data);
  gfx_publish_shadow_slices(nullptr, nullptr);
}

void gfx_forget_shadow_atlas() {
  // Drops the handles without giving them back. This suits targets that are already gone; for
  // targets still held use the release functions, or nothing here can return them.
  g_atlas = ShadowAtlas{};
  g_prepass = Prepass{};
}

// ---- The depth pre-pass ----------------------------------------------------------------

uint32_t gfx_far_depth_alpha(const ViewRecord& view) {
  // Projects a point at the far distance and scales its depth so that 0.5 or more saturates at
  // 255. A depth of 0.25 gives 127.5, cut to 127, hence 0x7f000000. A zero w counts as fully far.
  const Vec4 p = mat44_transform_point(view.projection, Vec4{0, 0, view.params.zfar, 1});
  const float a = p.w != 0.0f ? std::fabs(p.z / p.w) * 510.0f : 255.0f;
  return uint32_t(std::min(a, 255.0f)) << 24;
}

RenderTargetHandle* gfx_make_mask_target() {
  // Made on the first request at the back buffer's size and reused until it is released.
  if (!g_prepass.mask)
    g_prepass.mask = gfx_acquire_color_target(0, g_gfx_back_buffer.width, g_gfx_back_buffer.height, GPU_FMT_A8R8G8B8);
  return g_prepass.mask;
}

RenderTargetHandle* gfx_prepass_mask_target() { return g_prepass.mask; }
void gfx_release_prepass_mask_target() { give_back(&g_prepass.mask); }
RenderTargetHandle* gfx_prepass_depth_texture() { return g_prepass.current; }

// The mask adds a second colour target that the same draws fill. Which layers are drawn depends on
// the late case, the mask and the screen effect, and gfx_depth_redraw_late can add layers 1 and 2
// afterwards.
void gfx_depth_prepass(ViewRecord* view, bool with_mask, bool effect_current) {
  if (!gfx_dev()) return;
  bool pushed_state = false;
  uint32_t mask_clear = 0;
  RenderTargetHandle* mask = nullptr;
  if (with_mask) {
    mask = gfx_make_mask_target();
    StateContext* k = gfx_push_state_context();
    k->color_write = uint16_t(k->color_write | 0xf0);  // all four channels of the second target
    gfx_apply_pushed_context();
    pushed_state = true;
    // The mask starts out as if the far distance covered it, matching pixels on which nothing is
    // drawn.
    mask_clear = gfx_far_depth_alpha(*view);
  }
  // The texture of two pre-passes ago goes; the last one stays while it
  // still has its surface.
  give_back(&g_prepass.previous);
  // Runs after the old previous texture has gone back, since overwriting that handle first would
  // lose it. A texture without a surface is not worth keeping and is returned at once.
  if (g_prepass.current && g_prepass.current->entry && g_prepass.current->entry->surface)
    g_prepass.previous = g_prepass.current;
  else
    give_back(&g_prepass.current);
  g_prepass.current = gfx_acquire_color_target(0, g_gfx_back_buffer.width, g_gfx_back_buffer.height, GPU_FMT_R32F);
  RenderTargetHandle* depth_texture = g_prepass.current;
  RenderTargetHandle* depth = gfx_frame_depth();
  const TargetViewport vp = gfx_safe_viewport(g_gfx_back_buffer.width, g_gfx_back_buffer.height);
  // The state context was pushed before the targets, so a failure here has to undo it.
  if (!depth_texture || !gfx_push_targets(1, &depth_texture, depth, vp, kMainBoxMin, kMainBoxMax)) {
    if (pushed_state) gfx_pop_state_context();
    return;
  }
  gfx_apply_targets();
  gfx_clear(0xffffffffu, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER | GPU_CLEAR_STENCIL);
  if (mask) {
    // The mask's own clear, then both as simultaneous colour targets.
    gfx_set_targets(1, &mask, nullptr, vp, kMainBoxMin, kMainBoxMax);
    gfx_apply_targets();
    // A clear gives all bound colour targets one value, so the mask is cleared alone. The depth
    // buffer is detached here and keeps the clear from above.
    gfx_clear(mask_clear, GPU_CLEAR_TARGET);
    RenderTargetHandle* both[2] = {depth_texture, mask};
    gfx_set_targets(2, both, depth, vp, kMainBoxMin, kMainBoxMax);
  }
  // Stored for the pass and handed on for the draws, so that both use the same far distance.
  g_gfx_pass_state.inv_far_distance = 1.0f / g_gfx_frame_params.main_far;
  gfx_set_inv_far_dist(g_gfx_pass_state.inv_far_distance);

  // In the late case layers 1 and 2 are kept apart from layer 3. Without a mask they are drawn
  // first, below; with a mask this function leaves them out.
  const bool late = g_gfx_post_control == 0 || g_gfx_credits_flag;
  // A requested screen effect suppresses layer 1, while a current one suppresses layers 2 to 4
  // instead.
  const bool effect_wanted = !effect_current && gfx_screen_effect_requested();
  constexpr uint32_t kLayer1 = 1u << 1, kLayer2 = 1u << 2, kLayer3 = 1u << 3, kLayer4 = 1u << 4;
  if (late && !with_mask) {
    g_gfx_pass_state.render_mode = 1;
    // These layers are drawn with stencil tag 0, so the caller's tag is saved and put back for the
    // draws that follow.
    const uint8_t tag = g_gfx_pass_state.stencil_tag;
    g_gfx_pass_state.stencil_tag = 0;
    if (!effect_wanted) gfx_draw_view_layer(1, 1, kLayer1, 0, true, kDepthFlags, kDepthFlags);
    if (!effect_current) gfx_draw_layers(view, kLayer2, 0, gfx_push_opaque_state, kDepthFlags, kDepthFlags);
    g_gfx_pass_state.stencil_tag = tag;
  }
  // Tests the handle and not the request, so if no mask could be had the draws use the plain depth
  // mode.
  g_gfx_pass_state.render_mode = mask ? 3 : 1;
  if (!late && !effect_wanted) gfx_draw_view_layer(1, 1, kLayer1, 0, true, kDepthFlags, kDepthFlags);
  if (!effect_current) {
    // Layer 2 joins layer 3 here unless the late case has already handled or omitted it: the layer
    // mask is 8 when late and 12 otherwise.
    gfx_draw_layers(view, late ? kLayer3 : kLayer2 | kLayer3, 0, gfx_push_opaque_state, kDepthFlags, kDepthFlags);
    gfx_draw_view_layer(0, 4, kLayer4, 0, true, kDepthFlags, kDepthFlags);
  }
  // The mode is reset first, then targets and context are popped in the reverse of the order they
  // were pushed.
  g_gfx_pass_state.render_mode = 0;
  gfx_pop_targets();
  if (pushed_state) gfx_pop_state_context();
}

// Adds layers 1 and 2 to the existing depth texture. Nothing is cleared, so the depths of the
// earlier pre-pass remain and still hide what lies behind them.
void gfx_depth_redraw_late(ViewRecord* view, bool effect_current) {
  RenderTargetHandle* depth_texture = g_prepass.current;
  // Without an earlier pre-pass there is no texture to add to, and the call does nothing.
  if (!gfx_dev() || !depth_texture) return;
  const TargetViewport vp = gfx_safe_viewport(g_gfx_back_buffer.width, g_gfx_back_buffer.height);
  if (!gfx_push_targets(1, &depth_texture, gfx_frame_depth(), vp, kMainBoxMin, kMainBoxMax)) return;
  gfx_apply_targets();
  gfx_set_inv_far_dist(1.0f / g_gfx_frame_params.main_far);
  g_gfx_pass_state.render_mode = 1;
  // The same effect rules as in the pre-pass, so that both agree on which layers belong in the
  // depth texture.
  const bool effect_wanted = !effect_current && gfx_screen_effect_requested();
  if (!effect_wanted) gfx_draw_view_layer(1, 1, 1u << 1, 0, true, kDepthFlags, kDepthFlags);
  if (!effect_current) gfx_draw_layers(view, 1u << 2, 0, gfx_push_opaque_state, kDepthFlags, kDepthFlags);
  g_gfx_pass_state.render_mode = 0;
  gfx_pop_targets();
}

void gfx_redraw_depth_layers() { gfx_depth_redraw_late(&g_cam_main_view, false); }

void gfx_release_prepass_targets() {
  // The previous texture is returned too, as it would otherwise stay held until another pre-pass.
  give_back(&g_prepass.current);
  give_back(&g_prepass.previous);
  give_back(&g_prepass.mask);
}
