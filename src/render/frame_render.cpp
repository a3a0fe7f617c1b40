#include "render/frame_render.h"

#include "core/frame_state.h"
#include "core/main_window.h"
#include "input/input.h"

void gfx_init_frame() {}
void gfx_shutdown_frame(CallbackEntry*) {}

void gfx_begin_frame() {
  core_pump_messages(&g_main_window);
  inp_main_window = g_main_window.window;
  if (g_main_window.flags & kWindowQuit) g_frame_state.quit = 1;
}

void gfx_animate_scroll_layers() {}
void gfx_reset_frame_views() {}
void gfx_render_frame() {}
void gfx_reset_after_load() {}
void gfx_queue_instance_batches() {}
