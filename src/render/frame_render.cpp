/*
 * Draws a frame that is only a clear to opaque black and a present, while the other per-frame
 * hooks do nothing. gfx_begin_frame runs the device's own frame step and raises the quit flag when
 * that reports failure.
 */
#include "render/frame_render.h"

#include "core/frame_state.h"
#include "core/main_window.h"
#include "render/device.h"
#include "render/state_shadow.h"

namespace {

void adjust_size(int32_t* out_width, int32_t* out_height, int32_t width, int32_t height) {
  *out_width = width;
  *out_height = height;
}

// Four samples of quality 0 when antialiasing is wanted.
void fill_settings(uint8_t* out, int32_t, int32_t) {
  out[0] = 0;
  out[1] = (g_gfx_video_flags & GFX_VIDEO_ANTIALIAS) ? 4 : 0;
}

void after_init(int32_t, int32_t) {}

constexpr uint32_t kClearColour = 0xff000000u;

}  // namespace

const DeviceSettingsProvider g_gfx_frame_settings_provider = {adjust_size, fill_settings, after_init};

void gfx_init_frame() {}
void gfx_shutdown_frame(CallbackEntry*) {}

void gfx_begin_frame() {
  if (!gfx_device_begin_frame()) g_frame_state.quit = 1;
}

void gfx_animate_scroll_layers() {}
void gfx_reset_frame_views() {}

// The clear has to lie between begin and end of the scene, and the present follows once the scene
// is closed. Without a device or window the whole frame is skipped, including
// gfx_device_end_frame.
void gfx_render_frame() {
  GpuDevice* dev = g_gfx_device.device;
  // Once the window is gone there is nothing to present into.
  if (!dev || !g_main_window.window) return;
  gpu_begin_scene(dev);
  gfx_clear(kClearColour, GPU_CLEAR_TARGET);
  gpu_end_scene(dev);
  gfx_present();
  gfx_device_end_frame();
}

void gfx_reset_after_load() {}
void gfx_queue_instance_batches() {}
