/*
 * Holds the shadow settings and their defaults; the drawing and release calls do nothing and the
 * mask target is null.
 */
#include "render/shadow_maps.h"

ShadowSettings g_gfx_shadow;

// Value-initialising first zeroes the fields not set here, enabled among them.
void gfx_set_shadow_defaults() {
  g_gfx_shadow = ShadowSettings{};
  g_gfx_shadow.slice_count = 1;
  g_gfx_shadow.split_weight = 0.75f;
}

// Shadow maps and the pre-pass are not drawn yet.
void gfx_render_shadow_casters(ShadowSliceSet*, const ViewRecord&) {}
void gfx_depth_prepass(bool) {}
RenderTargetHandle* gfx_prepass_mask_target() { return nullptr; }
void gfx_release_prepass_mask_target() {}
void gfx_redraw_depth_layers() {}
void gfx_release_shadow_atlas() {}
void gfx_forget_shadow_atlas() {}
void gfx_release_prepass_targets() {}
