// The renderer's per-frame path: frame begin, views, rendering and present.
#pragma once
struct CallbackEntry;
struct DeviceSettingsProvider;

// The frame renderer's settings for the device: four samples when
// antialiasing is wanted.
extern const DeviceSettingsProvider g_gfx_frame_settings_provider;

void gfx_init_frame();
void gfx_shutdown_frame(CallbackEntry* self);
// Pumps the main thread's window messages, applies display-mode changes and
// recovers a lost device; sets the quit flag when the window asks to quit.
void gfx_begin_frame();
void gfx_animate_scroll_layers();
void gfx_reset_frame_views();
// All rendering of the frame, ending with Present.
void gfx_render_frame();
// Renderer reset after the global database has loaded.
void gfx_reset_after_load();
// Hands the instance batches over to their layers.
void gfx_queue_instance_batches();
