// The renderer's side of the main window's events: sizes, keys, pointer and
// wheel. Main thread only.
#pragma once
#include <cstdint>

struct WindowEventSink;

// The sink the renderer installs into the main window.
extern const WindowEventSink g_gfx_window_sink;

// The renderer's full-screen flag (the wanted state); the window holds the
// mouse capture while it is set.
bool gfx_is_fullscreen();

void gfx_on_sizing(int32_t* width, int32_t* height, int32_t previous_width, int32_t previous_height,
                   int32_t width_edge, int32_t height_edge);
void gfx_on_resized();
