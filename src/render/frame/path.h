// The renderer's per-frame path: frame begin, views, rendering and present.
#pragma once
struct CallbackEntry;
struct DeviceSettingsProvider;

// The frame renderer's settings for the device: four samples when
// antialiasing is wanted.
extern const DeviceSettingsProvider kGfxFrameSettingsProvider;

// Start-up (second tier): layer table, frame defaults, lighting lists,
// margins.
void gfx_init_frame();
void gfx_shutdown_frame(CallbackEntry* self);
// Counts the frame, pumps the main thread's window messages, applies
// display-mode changes and recovers a lost device (setting the quit flag
// when the window asks to quit), starts the frame's draw records and
// empties the visibility lists.
void gfx_begin_frame();
void gfx_animate_scroll_layers();
// The main view's depth row and planes into the frame's visibility lists.
void gfx_reset_frame_views();
// All rendering of the frame in its fixed pass order, ending with Present.
void gfx_render_frame();
// Renderer reset after each load.
void gfx_reset_after_load();
// Hands the instance batches over to their layers.
void gfx_queue_instance_batches();
