// Safe area and the 1280x720 UI viewport.
#pragma once
#include <cstdint>
struct CallbackEntry;

void gfx_init_ui_viewport();
// Resets the text and UI draw lists to empty.
void gfx_reset_ui_draw_lists(CallbackEntry* self);
void gfx_refit_ui_viewport();
// Keeps the four safe-area margins (left, top, right, bottom) and refits the
// interface to the back buffer's inner rectangle.
void gfx_set_viewport_margins(const uint8_t margins[4]);
