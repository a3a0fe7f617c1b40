// Colour-correction layers and the colour look-up table of the frame.
#pragma once

struct RenderTargetHandle;

void gfx_create_colour_lut();
// Updates the layers and the table for this frame.
void gfx_update_colour_lut();
bool gfx_colour_lut_enabled();
// The look-up pass from `source` into the current target.
void gfx_draw_colour_lut(RenderTargetHandle* source);
// After a load: the look-up flag cleared, all 32 layer ids unmapped.
void gfx_reset_colour_layers();
