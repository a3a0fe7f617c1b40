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

// Keeps a client size at least 200x150 with an aspect ratio from 4:3 to
// 16:9. With one edge free only that dimension changes, from the previous
// size toward the requested one; with both, the one that is too large gives.
void gfx_on_sizing(int32_t* width, int32_t* height, int32_t previous_width, int32_t previous_height,
                   int32_t width_edge, int32_t height_edge);
// Re-reads the client size and monitor; anything but the device's own
// windowed size on its own monitor asks the next frame begin for new
// display settings.
void gfx_on_resized();
