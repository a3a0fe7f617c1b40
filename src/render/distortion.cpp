#include "render/distortion.h"

DistortionState g_gfx_distortion;

void gfx_set_distortion_defaults() {
  g_gfx_distortion.feature = 1;
  g_gfx_distortion.wobble = 1;
}

// The buffer is not drawn yet: it never holds anything.
void gfx_check_distortion_target() {}
void gfx_draw_distortion_buffer(DrawItem*, DrawItem*, DrawItem*, DrawItem*, RenderTargetHandle*) {}
bool gfx_distortion_has_content() { return false; }
void gfx_composite_distortion(RenderTargetHandle*) {}
void gfx_fade_distortion() {}
void gfx_reset_distortion_wobble() {}
void gfx_release_distortion_target() {}
