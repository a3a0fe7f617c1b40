#include "render/colour_lut.h"

// No look-up table is made yet: the pass never runs.
void gfx_create_colour_lut() {}
void gfx_update_colour_lut() {}
bool gfx_colour_lut_enabled() { return false; }
void gfx_draw_colour_lut(RenderTargetHandle*) {}
void gfx_reset_colour_layers() {}
