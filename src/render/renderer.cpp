#include "render/renderer.h"

#include "core/main_window.h"
#include "input/input.h"
#include "platform/os/os.h"
#include "render/window_sink.h"

void gfx_init() {
  // Without a window there is nothing to draw into.
  if (!core_window_create(&g_gfx_window_sink, &g_main_window))
    os_fatal("I'm very sorry, but your graphics hardware does not meet the minimum requirements to run "
             "Kelvo/Strun. The game will exit.",
             "Kelvo/Strun", -1);
  inp_main_window = g_main_window.window;
}

void gfx_shutdown(CallbackEntry*) {
  if (g_main_window.window) wnd_send_message(g_main_window.window, WND_MSG_CLOSE, 0, 0);
  inp_main_window = nullptr;
}

void gfx_set_default_lighting() {}
void gfx_clear_light_nodes(CallbackEntry*) {}
