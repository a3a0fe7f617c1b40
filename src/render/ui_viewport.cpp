#include "render/ui_viewport.h"

void gfx_init_ui_viewport() {}
void gfx_reset_ui_draw_lists(CallbackEntry*) {}
void gfx_refit_ui_viewport() {}
// The safe area arrives with the interface viewport.
void gfx_set_viewport_margins(const uint8_t*) {}
