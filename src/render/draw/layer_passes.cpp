/*
 * Draws the records of chosen layers during a frame and manages the view, device state and scene
 * target they are drawn with. A drawer takes item space from the arena, collects a layer against a
 * view, sorts the items and hands them to the draw classes, normally pushing view and state once
 * something has come out. Pushes and pops must stay paired, because the drawers share the view
 * stack, the state contexts and the target stack. The collection size comes from the top entry of
 * the target stack, except in the distortion pass, which uses a reduced one. The scene target
 * functions at the end decide which surface the passes draw into, and finally copy it to the back
 * buffer.
 */
#include "render/draw/layer_passes.h"

#include <cstring>

#include "core/memory/arena.h"
#include "render/post/bloom.h"
#include "render/post/distortion.h"
#include "render/draw/items.h"
#include "render/frame/params.h"
#include "render/lighting/light_sets.h"
#include "render/device/render_targets.h"
#include "render/device/state_shadow.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"
#include "render/view/ui_viewport.h"
#include "render/view/records.h"

// Holds pointers to views, not copies, so a view must outlive its entry. The current view is the
// entry at depth - 1.
ViewStack g_gfx_view_stack;

namespace {

// Passed as both mask and value, so a record must have this flag set to be collected.
constexpr uint16_t kColourMask = GFX_RECORD_COLOUR;
constexpr uint32_t kBackdropSlot = 2;
// The shift needs kDrawLayers below 64. The mask drops bits that name no layer.
constexpr uint64_t kAllLayers = (uint64_t(1) << kDrawLayers) - 1;

// Bit 0 of hi stands for layer 32.
uint64_t mask64(uint32_t lo, uint32_t hi) { return (uint64_t(hi) << 32 | lo) & kAllLayers; }

// When true, the blends treat alpha separately from colour, so that ordinary draws do not write
// their own alpha into the target.
bool bloom_variant() { return g_gfx_bloom.mode == GFX_BLOOM_KEEP_ALPHA || g_gfx_pass_state.force_separate_alpha; }

// Both alpha factors are zero, so the alpha written is 0 whatever the source holds.
constexpr uint32_t kOpaqueBloomWord = gfx_blend_word(GPU_BLEND_ONE, GPU_BLENDOP_ADD, GPU_BLEND_ZERO, GPU_BLEND_ZERO,
                                                     GPU_BLENDOP_ADD, GPU_BLEND_ZERO);
constexpr uint32_t kAlphaWord = gfx_blend_word(GPU_BLEND_SRCALPHA, GPU_BLENDOP_ADD, GPU_BLEND_INVSRCALPHA,
                                               GPU_BLEND_SRCALPHA, GPU_BLENDOP_ADD, GPU_BLEND_INVSRCALPHA);
constexpr uint32_t kAlphaBloomWord = gfx_blend_word(GPU_BLEND_SRCALPHA, GPU_BLENDOP_ADD, GPU_BLEND_INVSRCALPHA,
                                                    GPU_BLEND_ZERO, GPU_BLENDOP_ADD, GPU_BLEND_INVSRCALPHA);
// The low half of a word holds the colour blend and the high half the alpha blend. The two opaque
// words therefore differ just in the high half, 0x0442 against 0x0441, where the source factor
// goes from one to zero.
static_assert(kOpaqueBlendWord == 0x4420442 && kOpaqueBloomWord == 0x4410442 && kAlphaWord == 0x18451845 &&
                  kAlphaBloomWord == 0x18411845,
              "the pass states' blend words");

// OpaqueNoBloom bypasses bloom_variant, so source alpha reaches the target even when the other
// blends hold it back.
enum class Blend { Opaque, Alpha, OpaqueNoBloom };

// Sets a pass state on the device and records it in the current context.
void set_pass_state(uint32_t cull, uint32_t depth_func, bool depth_write, Blend blend) {
  // The context must receive the same values as the device. The current context is overwritten, so
  // a caller that wants the old state back pushes a context first.
  StateContext* k = gfx_current_state_context();
  gfx_device_state(GPU_RS_ALPHATESTENABLE, 0);
  k->flags = uint8_t(k->flags & ~GFX_CTX_ALPHA_TEST);
  gfx_device_state(GPU_RS_CULLMODE, cull);
  k->set_cull_mode(cull);
  gfx_set_depth(depth_func, depth_write);
  k->set_depth(depth_func, depth_write);
  // The setter returns the word for the variant it chose, which keeps the recorded blend right in
  // either bloom mode.
  if (blend == Blend::Opaque) k->blend = gfx_set_opaque_blend();
  else if (blend == Blend::Alpha) k->blend = gfx_set_alpha_blend();
  else {
    gfx_set_blend_plain(GPU_BLEND_ONE, GPU_BLENDOP_ADD, GPU_BLEND_ZERO);
    k->blend = kOpaqueBlendWord;
  }
  // The test is off, but its function and reference still get known values: a draw that just
  // enables it would pass alpha above 0.
  gfx_device_state(GPU_RS_ALPHAFUNC, GPU_CMP_GREATER);
  gfx_device_state(GPU_RS_ALPHAREF, 0);
  k->set_alpha_func(GPU_CMP_GREATER);
  k->alpha_ref = 0;
}

// Entry 0, the back buffer's, is the top before the first scene has begun.
const TargetViewport& current_viewport() {
  return g_gfx_targets.entries[g_gfx_targets.depth ? g_gfx_targets.depth - 1 : 0].viewport;
}

// The count is an upper bound fixed before culling; 100 records take 2400 bytes. Callers open an
// ArenaScope first, so the items last as long as that scope.
DrawItem* take_items(uint64_t count) { return static_cast<DrawItem*>(arena_alloc(count * sizeof(DrawItem), 8)); }

// An empty range returns before any target is applied, so callers may pass the halves of a split
// without checking them.
void dispatch(DrawItem* first, DrawItem* end) {
  if (first == end) return;
  gfx_apply_targets_if_dirty();
  gfx_dispatch_items(first, end);
}

// Items without the flag first, then the flagged ones, each in sorted order.
DrawItem* partition_backdrop(DrawItem* items, DrawItem* end) {
  // A stable split: with flagged items in lower case, A b C d becomes A C b d, and the returned
  // pointer is at b. It equals end when nothing is flagged.
  const size_t n = size_t(end - items);
  uint8_t* mark = arena_scratch_mark();
  auto* copy = static_cast<DrawItem*>(arena_scratch_alloc(n * sizeof(DrawItem), 8));
  // The first loop writes over flagged items that the second still has to read, so both read from
  // a copy.
  std::memcpy(copy, items, n * sizeof(DrawItem));
  DrawItem* out = items;
  for (size_t i = 0; i < n; i++)
    if (!(copy[i].flags & GFX_RECORD_BACKDROP)) *out++ = copy[i];
  DrawItem* flagged = out;
  for (size_t i = 0; i < n; i++)
    if (copy[i].flags & GFX_RECORD_BACKDROP) *out++ = copy[i];
  arena_scratch_restore(mark);
  return flagged;
}

// The picture inside the safe area, copied at half size into a new target
// and placed in the backdrop's texture slot. Null when the copy failed.
RenderTargetHandle* make_backdrop() {
  // On success the caller owns the target, and must reset the texture slot and release the target
  // after the last draw that samples it. On failure the slot is left untouched.
  const TargetBinding* top = gfx_top_targets();
  if (!gfx_dev() || !top || top->color_count == 0 || !top->color[0] || !top->color[0]->entry) return nullptr;
  const GpuSurface source = top->color[0]->entry->surface;
  const TargetViewport vp = gfx_safe_viewport(top->color[0]->width, top->color[0]->height);
  if (!source || vp.width == 0 || vp.height == 0) return nullptr;
  // Halves round up, so an odd width of 1279 gives 640 and a width of 1 still gives 1.
  RenderTargetHandle* h = gfx_acquire_color_target(3, (vp.width + 1u) / 2, (vp.height + 1u) / 2, GPU_FMT_R5G6B5);
  if (!h) return nullptr;
  // Right and bottom are exclusive edges in target pixels, hence offset plus size.
  const GpuRect rect = {vp.x, vp.y, int32_t(vp.x) + vp.width, int32_t(vp.y) + vp.height};
  if (!h->entry || !h->entry->surface ||
      gpu_failed(gpu_stretch_rect(gfx_dev(), source, &rect, h->entry->surface, nullptr, GPU_STRETCH_POINT))) {
    gfx_release_target(h);
    return nullptr;
  }
  TextureRef ref;
  gfx_target_sampler(h, &ref);
  // Mirrored addressing keeps lookups just past an edge inside the picture: 1.1 reads the same
  // place as 0.9.
  ref.sampler.word = SamplerWord::make(GPU_TADDRESS_MIRROR, GPU_TADDRESS_MIRROR, 0, GPU_TEXF_LINEAR, GPU_TEXF_LINEAR,
                                       GPU_TEXF_NONE, 0, 1, false);
  if (h->entry) h->entry->object.sampler = ref.sampler;
  tex_set_fixed_slot(kBackdropSlot, ref);
  return h;
}

}  // namespace

// ---- Pass states ------------------------------------------------------------------

uint32_t gfx_set_opaque_blend() {
  if (bloom_variant()) {
    gfx_set_blend(GPU_BLEND_ONE, GPU_BLENDOP_ADD, GPU_BLEND_ZERO, GPU_BLEND_ZERO, GPU_BLENDOP_ADD, GPU_BLEND_ZERO);
    return kOpaqueBloomWord;
  }
  gfx_set_blend_plain(GPU_BLEND_ONE, GPU_BLENDOP_ADD, GPU_BLEND_ZERO);
  return kOpaqueBlendWord;
}

// In the bloom variant the target's alpha is scaled by one minus source alpha and nothing is
// added: 0.8 under a source alpha of 0.25 becomes 0.6. The returned word must be stored in the
// context by the caller.
uint32_t gfx_set_alpha_blend() {
  if (bloom_variant()) {
    gfx_set_blend(GPU_BLEND_SRCALPHA, GPU_BLENDOP_ADD, GPU_BLEND_INVSRCALPHA, GPU_BLEND_ZERO, GPU_BLENDOP_ADD,
                  GPU_BLEND_INVSRCALPHA);
    return kAlphaBloomWord;
  }
  gfx_set_blend_plain(GPU_BLEND_SRCALPHA, GPU_BLENDOP_ADD, GPU_BLEND_INVSRCALPHA);
  return kAlphaWord;
}

void gfx_push_opaque_state() {
  gfx_push_state_context();
  set_pass_state(GPU_CULL_CW, GPU_CMP_LESSEQUAL, true, Blend::Opaque);
}

// Depth is tested but not written, so opaque surfaces hide these draws while the draws do not hide
// one another.
void gfx_push_translucent_state() {
  gfx_push_state_context();
  set_pass_state(GPU_CULL_CW, GPU_CMP_LESSEQUAL, false, Blend::Alpha);
}

// Unlike the two push functions, this and the next one change the current context in place. Push a
// context before calling them if the state has to be restored.
void gfx_set_flat_state() { set_pass_state(GPU_CULL_NONE, GPU_CMP_ALWAYS, false, Blend::Opaque); }
void gfx_set_top_overlay_state() { set_pass_state(GPU_CULL_NONE, GPU_CMP_ALWAYS, false, Blend::OpaqueNoBloom); }
void gfx_pop_state() { gfx_pop_state_context(); }

// ---- Views ------------------------------------------------------------------------

void gfx_reset_view_stack(ViewRecord* base) {
  // A null base leaves the stack empty, and gfx_current_view then returns null.
  g_gfx_view_stack.depth = base ? 1 : 0;
  g_gfx_view_stack.views[0] = base;
}

ViewRecord* gfx_current_view() {
  return g_gfx_view_stack.depth ? g_gfx_view_stack.views[g_gfx_view_stack.depth - 1] : nullptr;
}

// The caller must read the old view's mirroring before it changes the stack and pass it here. The
// global is written just when the two differ.
void gfx_note_view_mirroring(bool previous) {
  const ViewRecord* v = gfx_current_view();
  const bool mirrored = v && gfx_view_is_mirrored(*v);
  if (mirrored != previous) g_gfx_mirrored_view = mirrored;
}

void gfx_push_view(uint32_t view_index) {
  // An index above 1 or a full stack leaves the stack and the viewport terms as they were.
  if (view_index > 1 || g_gfx_view_stack.depth >= kViewStackDepth) return;
  const ViewRecord* current = gfx_current_view();
  const bool previous = current && gfx_view_is_mirrored(*current);
  ViewRecord* v = &gfx_get_frame_block()->views[view_index];
  g_gfx_view_stack.views[g_gfx_view_stack.depth++] = v;
  gfx_set_viewport_terms(current_viewport(), TargetCorner{-1.0f, -1.0f, v->depth_min},
                         TargetCorner{1.0f, 1.0f, v->depth_max});
  gfx_note_view_mirroring(previous);
}

void gfx_pop_view() {
  const ViewRecord* current = gfx_current_view();
  const bool previous = current && gfx_view_is_mirrored(*current);
  gfx_set_viewport_terms(current_viewport(), kMainBoxMin, kMainBoxMax);
  // The bottom entry is kept, so a base view survives surplus pops.
  if (g_gfx_view_stack.depth > 1) g_gfx_view_stack.depth--;
  gfx_note_view_mirroring(previous);
}

void gfx_set_view_lighting_set(uint32_t view_index) { g_gfx_scene.lighting_set = view_index == 0 ? 2 : 3; }
void gfx_clear_lighting_set() { g_gfx_scene.lighting_set = 0; }

// ---- Layer drawers ------------------------------------------------------------------

void gfx_draw_view_layer(uint32_t view_index, uint32_t layer, uint32_t mask_lo, uint32_t mask_hi, bool keep_flags,
                         uint16_t flag_mask, uint16_t flag_value) {
  // The range test comes first because shifting by an index of 64 or more would be undefined.
  if (layer >= kDrawLayers || view_index > 1 || !(mask64(mask_lo, mask_hi) >> layer & 1)) return;
  FrameViewBlock* block = gfx_get_frame_block();
  const DrawLayer& l = block->layers[layer];
  if (l.record_count == 0) return;
  // From here on the function must run to its end, where the lighting set is cleared. That is why
  // an empty collection skips a block instead of returning.
  gfx_set_view_lighting_set(view_index);
  ArenaScope scope;
  DrawItem* items = take_items(l.record_count);
  uint8_t mode = g_gfx_layer_modes[layer];
  // With antialiasing on, run grouping and the size test are dropped unless the caller asks to
  // keep them. The same reduced mode must go to both collection and sorting.
  if (g_gfx_frame.antialias && !keep_flags) mode = uint8_t(mode & ~(GFX_SORT_GROUP_RUNS | GFX_SORT_SIZE_TEST));
  const TargetViewport& vp = current_viewport();
  DrawItem* end =
      gfx_collect_layer(&block->views[view_index], items, nullptr, &l, mode, vp.width, vp.height, flag_mask, flag_value);
  if (end != items) {
    gfx_push_view(view_index);
    gfx_push_opaque_state();
    gfx_sort_items(items, end, mode);
    dispatch(items, end);
    gfx_pop_state();
    gfx_pop_view();
  }
  gfx_clear_lighting_set();
}

void gfx_draw_layers(ViewRecord* view, uint32_t mask_lo, uint32_t mask_hi, PushStateFn push_state, uint16_t flag_mask,
                     uint16_t flag_value) {
  const uint64_t mask = mask64(mask_lo, mask_hi);
  const DrawLayer* layers = gfx_get_frame_block()->layers;
  // Missing or empty slices count as one, so the item array still has room for each record.
  const uint32_t slices = view->slices && view->slices->count ? view->slices->count : 1;
  bool pushed = false;
  for (uint32_t k = 0; k < kDrawLayers; k++) {
    if (!(mask >> k & 1) || layers[k].record_count == 0) continue;
    ArenaScope scope;
    // A shadow caster may be emitted once per slice, so 50 records and 4 slices need room for 200
    // items. The product is taken in 64 bits.
    DrawItem* items = take_items(uint64_t(layers[k].record_count) * slices);
    const uint8_t mode = g_gfx_layer_modes[k];
    const TargetViewport& vp = current_viewport();
    DrawItem* end = gfx_collect_layer_sliced(view, items, &layers[k], mode, vp.width, vp.height, view->slices,
                                             view->lights, flag_mask, flag_value);
    if (end == items) continue;
    // The state is pushed with the first layer that yields items and popped once after the loop,
    // so an empty pass leaves the contexts alone.
    if (!pushed) {
      push_state();
      pushed = true;
    }
    gfx_sort_items(items, end, mode);
    // The clipped dispatch does not go through dispatch(), so pending targets have to be applied
    // here.
    gfx_apply_targets_if_dirty();
    gfx_dispatch_items_clipped(items, view->slices, end);
  }
  if (pushed) gfx_pop_state();
}

namespace {

// Collects and sorts the layers of the mask against a view; when any item
// comes out, draws them in a pushed flat state.
void draw_flat_layers(uint64_t mask, ViewRecord* view, bool push_view, bool top_overlay) {
  FrameViewBlock* block = gfx_get_frame_block();
  // One array serves all the layers of the mask, so it is sized by their summed record counts.
  const uint32_t count = gfx_count_records_masked(block->layers, mask);
  if (count == 0) return;
  ArenaScope scope;
  DrawItem* items = take_items(count);
  const TargetViewport& vp = current_viewport();
  // The items come back already sorted layer by layer. Sorting the whole array again would mix the
  // layers.
  DrawItem* end = gfx_collect_layers(block->layers, items, mask, view, vp.width, vp.height);
  if (end == items) return;
  // A pointer other than the first view's is taken as view 1, so a caller with a view from
  // elsewhere must pass push_view as false.
  if (push_view) gfx_push_view(view == &block->views[0] ? 0 : 1);
  gfx_push_state_context();
  if (top_overlay) gfx_set_top_overlay_state();
  else gfx_set_flat_state();
  dispatch(items, end);
  gfx_pop_state();
  if (push_view) gfx_pop_view();
}

}  // namespace

void gfx_draw_background_layer() {
  draw_flat_layers(uint64_t(1) << 0, &gfx_get_frame_block()->views[0], true, false);
}

void gfx_draw_flat_layer(ViewRecord* view) { draw_flat_layers(uint64_t(1) << 17, view, false, false); }

void gfx_draw_top_overlay() {
  gfx_set_view_lighting_set(1);
  draw_flat_layers(uint64_t(1) << 23, &gfx_get_frame_block()->views[1], true, true);
  gfx_clear_lighting_set();
}

void gfx_draw_near_layers(uint32_t mask_lo, uint32_t mask_hi, bool backdrop) {
  const uint64_t mask = mask64(mask_lo, mask_hi);
  FrameViewBlock* block = gfx_get_frame_block();
  gfx_set_view_lighting_set(1);
  // The view and the state are pushed with the first layer that draws.
  bool pushed = false;
  RenderTargetHandle* backdrop_target = nullptr;
  for (uint32_t k = 0; k < kDrawLayers; k++) {
    const DrawLayer& l = block->layers[k];
    if (!(mask >> k & 1) || l.record_count == 0) continue;
    ArenaScope scope;
    DrawItem* items = take_items(l.record_count);
    const uint8_t mode = g_gfx_layer_modes[k];
    const TargetViewport& vp = current_viewport();
    // Collects the union of the items' flags, which shows whether a layer needs the backdrop
    // without a scan.
    uint32_t flags = 0;
    DrawItem* end =
        gfx_collect_layer(&block->views[1], items, &flags, &l, mode, vp.width, vp.height, kColourMask, kColourMask);
    if (end == items) continue;
    if (!pushed) {
      gfx_push_view(1);
      gfx_push_translucent_state();
      pushed = true;
    }
    // The backdrop is made once, by the first layer with flagged items; later layers sample that
    // same picture. If making it failed, the next such layer tries again.
    if (backdrop && !backdrop_target && (flags & GFX_RECORD_BACKDROP)) {
      // Sets the lowest pass bit, which orders flagged items after unflagged ones of equal order.
      // The order byte ranks higher in the key, so a flagged item of order 1 still precedes an
      // unflagged one of order 2, and the split below remains necessary.
      for (DrawItem* it = items; it != end; ++it)
        if (it->flags & GFX_RECORD_BACKDROP) it->key.bits |= 1u << 15;
      gfx_sort_items(items, end, mode);
      DrawItem* flagged = partition_backdrop(items, end);
      // These must be drawn before the copy is taken, so that they appear in the picture the
      // flagged items sample.
      dispatch(items, flagged);
      backdrop_target = make_backdrop();
      if (backdrop_target) dispatch(flagged, end);  // without a backdrop they are not drawn
    } else {
      gfx_sort_items(items, end, mode);
      dispatch(items, end);
    }
  }
  // Kept until all layers are drawn, since later ones may sample it. The slot is reset before the
  // target is released so that it does not go on naming a target that may be reused.
  if (backdrop_target) {
    tex_reset_fixed_slot(kBackdropSlot);
    gfx_release_target_slot(&backdrop_target);
  }
  if (pushed) {
    gfx_pop_state();
    gfx_pop_view();
  }
  gfx_clear_lighting_set();
}

// Draws in a fixed order: flat, translucent, flat. Each non-empty range has its own push and pop,
// so no state carries over to the next.
void gfx_draw_three_runs(DrawItem* first, DrawItem* a_end, DrawItem* second, DrawItem* b_end, DrawItem* item, DrawItem* c_end) {
  if (first != a_end) {
    gfx_push_state_context();
    gfx_set_flat_state();
    dispatch(first, a_end);
    gfx_pop_state();
  }
  if (second != b_end) {
    gfx_push_translucent_state();
    dispatch(second, b_end);
    gfx_pop_state();
  }
  if (item != c_end) {
    gfx_push_state_context();
    gfx_set_flat_state();
    dispatch(item, c_end);
    gfx_pop_state();
  }
}

void gfx_draw_distortion_layers(ViewRecord* view) {
  const TargetViewport svp = gfx_scene_viewport();
  const uint32_t area = uint32_t(svp.width) * svp.height;
  // Larger scenes get a larger divisor: 1280 by 720 is 921600 pixels and gives 2, so 640 by 360;
  // 1920 by 1080 gives 4, so 480 by 270. The divisions round up.
  const uint32_t divisor = area <= 407040 ? 1 : area <= 921600 ? 2 : area <= 1440000 ? 3 : area <= 2073600 ? 4 : 5;
  const uint32_t w = (svp.width + divisor - 1) / divisor, h = (svp.height + divisor - 1) / divisor;
  const DrawLayer* l = gfx_get_frame_block()->layers;
  const bool feature = g_gfx_distortion.feature;
  const uint32_t slices = view->slices && view->slices->count ? view->slices->count : 1;
  ArenaScope scope;
  // This array holds layers 11, 12 and 14 back to back, the next one layers 10 and 13. Just layer
  // 13 is multiplied by the slice count, because it alone is collected per slice.
  DrawItem* a = take_items(uint64_t(feature ? l[11].record_count : 0) + l[12].record_count + l[14].record_count);
  DrawItem* b = take_items(uint64_t(feature ? l[10].record_count : 0) + uint64_t(l[13].record_count) * slices);
  // Sorts the new layer's range by itself and returns its end, which is where the next layer
  // starts. The boundaries between layers therefore stay valid.
  auto collect = [&](DrawItem* out, uint32_t third_index) {
    DrawItem* end = gfx_collect_layer(view, out, nullptr, &l[third_index], g_gfx_layer_modes[third_index], w, h, kColourMask, kColourMask);
    gfx_sort_items(out, end, g_gfx_layer_modes[third_index]);
    return end;
  };
  DrawItem* a11 = a;
  // Without the feature the start is passed on unchanged, leaving an empty range for layer 11, as
  // for layer 10 below.
  DrawItem* a12 = feature ? collect(a11, 11) : a11;
  DrawItem* a14 = collect(a12, 12);
  DrawItem* a_end = collect(a14, 14);
  DrawItem* b10 = b;
  DrawItem* b13 = feature ? collect(b10, 10) : b10;
  DrawItem* b_end = gfx_collect_layer_sliced(view, b13, &l[13], g_gfx_layer_modes[13], w, h, view->slices,
                                             view->lights, kColourMask, kColourMask);
  gfx_sort_items(b13, b_end, g_gfx_layer_modes[13]);
  // Layers 10 and 11 go to the distortion buffer first; then layer 12 is drawn flat, 13
  // translucent and 14 flat.
  if (b13 != b10 || a12 != a11) gfx_draw_distortion_buffer(b10, b13, a11, a12, gfx_frame_depth());
  gfx_draw_three_runs(a12, a14, b13, b_end, a14, a_end);
}

// ---- Scene targets --------------------------------------------------------------------

TargetViewport gfx_scene_viewport() {
  // Follows the current scene target, so the result can change as soon as g_gfx_frame.scene is
  // replaced.
  const RenderTargetHandle* scene = g_gfx_frame.scene;
  if (scene) return gfx_safe_viewport(scene->width, scene->height);
  return gfx_safe_viewport(g_gfx_back_buffer.width, g_gfx_back_buffer.height);
}

void gfx_begin_scene_copy(RenderTargetHandle* target) {
  if (!target) target = gfx_copy_back_buffer(&g_gfx_back_buffer);
  // Without a copy the passes go on drawing into the back buffer.
  g_gfx_frame.scene = target;
  // The push happens even when no copy could be made, because gfx_present_scene_target pops in
  // both cases.
  RenderTargetHandle* colour = target ? target : &g_gfx_back_buffer.handle;
  gfx_push_targets(1, &colour, gfx_frame_depth(), gfx_scene_viewport(), kMainBoxMin, kMainBoxMax);
}

RenderTargetHandle* gfx_push_new_scene_target(bool full) {
  const BackBufferRecord& bb = g_gfx_back_buffer;
  RenderTargetHandle* target = gfx_acquire_color_target(1, bb.width, bb.height, bb.format);
  // On this path the old scene stays current and the targets are unchanged. Null is also returned
  // on success when there was no earlier scene.
  if (!target) return nullptr;
  RenderTargetHandle* previous = g_gfx_frame.scene;
  // Must be set before the viewport is computed, since gfx_scene_viewport reads it. The frame no
  // longer refers to the previous scene, so the caller has to look after the returned handle.
  g_gfx_frame.scene = target;
  const TargetViewport vp = full ? TargetViewport{0, 0, bb.width, bb.height} : gfx_scene_viewport();
  gfx_set_targets(1, &target, gfx_frame_depth(), vp, kMainBoxMin, kMainBoxMax);
  return previous;
}

void gfx_present_scene_target() {
  // Popped first so that the scene is no longer the bound target when it is read as the copy's
  // source.
  gfx_pop_targets();
  RenderTargetHandle* scene = g_gfx_frame.scene;
  if (!scene) return;
  // If a surface or the device is missing, the copy is skipped but the scene target is still
  // released.
  if (gfx_dev() && scene->entry && scene->entry->surface && g_gfx_back_buffer.entry.surface)
    gpu_stretch_rect(gfx_dev(), scene->entry->surface, nullptr, g_gfx_back_buffer.entry.surface, nullptr,
                     GPU_STRETCH_POINT);
  gfx_release_target_slot(&g_gfx_frame.scene);
}
