// Shadow maps of the directional light and the depth pre-pass.
#pragma once
#include <cstdint>

struct RenderTargetHandle;
struct ShadowSliceSet;
struct ViewRecord;

struct ShadowSettings {
  uint8_t enabled;
  uint8_t slice_count;
  float distance;
  float split_weight;
  float split_offsets[3];
};
extern ShadowSettings g_gfx_shadow;

void gfx_set_shadow_defaults();
// Draws the casters of the drawn slices into the shadow atlas.
void gfx_render_shadow_casters(ShadowSliceSet* slices, const ViewRecord& view);
// Fills the main depth target (and the resolved depth) before the colour
// passes; with `mask_target` also the tint pass's mask.
void gfx_depth_prepass(bool mask_target);
// The tint pass's mask target of this frame's pre-pass, null when none.
RenderTargetHandle* gfx_prepass_mask_target();
void gfx_release_prepass_mask_target();
// The late path: the near view's layer 1 and layer 2 into the depth texture.
void gfx_redraw_depth_layers();
void gfx_release_shadow_atlas();
// The device was made again: the atlas targets are gone.
void gfx_forget_shadow_atlas();
// Shutdown: the pre-pass's current and previous depth textures.
void gfx_release_prepass_targets();
