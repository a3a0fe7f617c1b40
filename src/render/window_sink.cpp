// The window-event sink. The device's part (size limits, re-reading the
// client size, display-mode changes) arrives with the graphics device; what
// the input layer needs from it is here.
#include "render/window_sink.h"

#include "core/main_window.h"
#include "input/input.h"

namespace {

// Key 13 is the main Enter, key 108 the keypad's.
void note_enter(uint32_t key, uint8_t down) {
  int pair = key == 13 ? 0 : key == 108 ? 1 : -1;
  if (pair < 0) return;
  inp_enter_key_bytes[pair][0] = 1;
  inp_enter_key_bytes[pair][1] = down;
}

uint8_t sink_key_down(uint32_t character, uint32_t key, uint32_t modifiers) {
  note_enter(key, 1);
  inp_dispatch_key_down(character, key, modifiers);
  return 1;
}

uint8_t sink_key_up(uint32_t character, uint32_t key, uint32_t modifiers) {
  note_enter(key, 0);
  inp_dispatch_key_up(character, key, modifiers);
  return 1;
}

uint8_t sink_mouse_move(int32_t x, int32_t y) {
  inp_pointer_state.x = static_cast<int16_t>(x);
  inp_pointer_state.y = static_cast<int16_t>(y);
  return 1;
}

uint8_t sink_buttons_down(uint32_t mask) {
  inp_pointer_state.buttons = static_cast<uint16_t>(inp_pointer_state.buttons | mask);
  return 1;
}

uint8_t sink_buttons_up(uint32_t mask) {
  inp_pointer_state.buttons = static_cast<uint16_t>(inp_pointer_state.buttons & ~mask);
  return 1;
}

uint8_t sink_wheel(float notches) {
  inp_pointer_state.wheel += notches;
  return 1;
}

}  // namespace

const WindowEventSink g_gfx_window_sink = {
    gfx_on_sizing, gfx_on_resized, sink_key_down, sink_key_up,
    sink_mouse_move, sink_buttons_down, sink_buttons_up, sink_wheel,
};

bool gfx_is_fullscreen() { return false; }

void gfx_on_sizing(int32_t*, int32_t*, int32_t, int32_t, int32_t, int32_t) {}

void gfx_on_resized() {}
