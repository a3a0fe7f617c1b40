#include "render/tint.h"

// Not drawn yet: the picture stays untinted.
void gfx_draw_tint_pass(RenderTargetHandle*) {}
