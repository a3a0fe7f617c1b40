// Safe area and the 1280x720 UI viewport.
#pragma once
struct CallbackEntry;

void gfx_init_ui_viewport();
// Resets the text and UI draw lists to empty.
void gfx_reset_ui_draw_lists(CallbackEntry* self);
void gfx_refit_ui_viewport();
