// The tint pass over the picture, masked by cells.
#pragma once

struct RenderTargetHandle;

// Draws the tinted picture of the scene target into a new scene target.
void gfx_draw_tint_pass(RenderTargetHandle* mask_target);
