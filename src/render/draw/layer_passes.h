// The operations with which the frame renderer draws layer by layer: the
// pass states pushed on the state-context stack, the view stack that selects
// the near, far or main view and its depth range, the layer drawers, and
// the scene-target helpers of the render-target stack. Every drawer returns
// with both stacks, the view stack and the frame arena as it found them.
// Main thread only.
#pragma once
#include <cstdint>

#include "render/device/target_stack.h"

struct DrawItem;
struct RenderTargetHandle;
struct ViewRecord;

// ---- Pass states ------------------------------------------------------------------

void gfx_push_opaque_state();
void gfx_push_translucent_state();
// The flat state on the current context (callers push first).
void gfx_set_flat_state();
// The top overlay's state: flat, never the bloom variant of the blending.
void gfx_set_top_overlay_state();
// Opaque and alpha blending, in their bloom variants (alpha kept for the
// bloom pass) while the bloom mode is 1 or the pass forces separate alpha.
// Return the blend word set.
uint32_t gfx_set_opaque_blend();
uint32_t gfx_set_alpha_blend();
// Pops the context; the device gets back every state that differs.
void gfx_pop_state();

// ---- Views ------------------------------------------------------------------------

constexpr uint32_t kViewStackDepth = 8;
struct ViewStack {
  uint8_t depth;
  ViewRecord* views[kViewStackDepth];
};
extern ViewStack g_gfx_view_stack;

// The stack holds only `base` (the main camera's view).
void gfx_reset_view_stack(ViewRecord* base);
ViewRecord* gfx_current_view();
// View record `view_index` of the frame block becomes current; its depth
// range goes into the top render-target entry's box.
void gfx_push_view(uint32_t view_index);
// Back to the view below and the main depth range.
void gfx_pop_view();
// The mirrored-view flag follows the current view; written only when it
// differs from `previous`.
void gfx_note_view_mirroring(bool previous);
// Lighting set 2 for the far view (0), 3 for the near view (1); or none.
void gfx_set_view_lighting_set(uint32_t view_index);
void gfx_clear_lighting_set();

// ---- Layer drawers ------------------------------------------------------------------

using PushStateFn = void (*)();

// One layer with a fixed view (0 far, 1 near) in the opaque state.
void gfx_draw_view_layer(uint32_t view_index, uint32_t layer, uint32_t mask_lo, uint32_t mask_hi, bool keep_flags,
                         uint16_t flag_mask, uint16_t flag_value);
// Every layer of the mask with the given camera view, lowest first; the
// state is pushed once, before the first layer that draws.
void gfx_draw_layers(ViewRecord* view, uint32_t mask_lo, uint32_t mask_hi, PushStateFn push_state, uint16_t flag_mask,
                     uint16_t flag_value);
// Layer 0 with the far view, flat.
void gfx_draw_background_layer();
// Layer 17 with the given view, flat.
void gfx_draw_flat_layer(ViewRecord* view);
// Layer 23 with the near view, flat with opaque blending.
void gfx_draw_top_overlay();
// The near view's translucent layers of the mask; with `backdrop`, items
// flagged for the backdrop are drawn after the others over a blurred copy
// of the picture.
void gfx_draw_near_layers(uint32_t mask_lo, uint32_t mask_hi, bool backdrop);
// Three sorted runs: flat, translucent, flat.
void gfx_draw_three_runs(DrawItem* first, DrawItem* a_end, DrawItem* second, DrawItem* b_end, DrawItem* item, DrawItem* c_end);
// Layers 10 to 14: the distortion buffer's layers and the group around them.
void gfx_draw_distortion_layers(ViewRecord* view);

// ---- Scene targets --------------------------------------------------------------------

// The safe-area viewport of the current scene target (or the back buffer).
TargetViewport gfx_scene_viewport();
// Makes `target` (or, when null, a fresh copy of the back buffer) the scene
// target and pushes it with the frame's depth and the safe-area viewport.
void gfx_begin_scene_copy(RenderTargetHandle* target);
// A new scene target of the back buffer's size as the top entry (whole
// target or safe area); returns the previous scene target, or null (and
// nothing changed) when no target could be had.
RenderTargetHandle* gfx_push_new_scene_target(bool full);
// Pops the render-target stack and copies the scene target into the back
// buffer, then gives it back.
void gfx_present_scene_target();
