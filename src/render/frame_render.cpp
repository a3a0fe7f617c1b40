#include "render/frame_render.h"

#include "core/frame_state.h"
#include "platform/os/os.h"

void gfx_init_frame() {}
void gfx_shutdown_frame(CallbackEntry*) {}

void gfx_begin_frame() {
  // The window's messages arrive with the main window; until then only the
  // unattended frame limit can ask to quit.
  uint32_t limit = os_harness_frame_limit();
  if (limit && g_frame_state.frame_count + 1 >= limit) g_frame_state.quit = 1;
}

void gfx_animate_scroll_layers() {}
void gfx_reset_frame_views() {}
void gfx_render_frame() {}
void gfx_reset_after_load() {}
void gfx_queue_instance_batches() {}
