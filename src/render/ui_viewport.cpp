#include "render/ui_viewport.h"

void gfx_init_ui_viewport() {}
void gfx_reset_ui_draw_lists(CallbackEntry*) {}
void gfx_refit_ui_viewport() {}
