// The splash window: borderless, kept out of the taskbar, shown without
// taking the focus, painted from 32-bit pixels. It has no window procedure,
// takes no messages and is not one of the layer's windows. Main thread only
// (the thread that runs the window layer). Knows nothing of the game.
#pragma once
#include <cstdint>

#include "platform/wnd/wnd.h"

struct WndSplash;

// Creates the window, hidden, with its top-left corner at (x, y) and the
// picture's size, and keeps its own copy of the pixels (0xAARRGGBB words,
// rows top-down). Null when the picture is empty or no window can be made.
WndSplash* wnd_splash_create(const char* title, int32_t x_value, int32_t y_value, const uint32_t* pixels, uint32_t width,
                             uint32_t height);
// Shows the window without activating it, then paints it.
void wnd_splash_show(WndSplash* splash);
// Paints the picture into the window again.
void wnd_splash_paint(WndSplash* splash);
bool wnd_splash_visible(const WndSplash* splash);
// The outer rectangle in screen coordinates.
bool wnd_splash_rect(const WndSplash* splash, WndRect* out);
void wnd_splash_destroy(WndSplash* splash);
