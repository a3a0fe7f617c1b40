/*
 * Stores window events in the input layer's globals and lists the handlers in one hook table; key
 * and raw-input events skip these handlers and go straight to the input layer's own functions.
 */
#include "input/window_input.h"

#include "input/input.h"
#include "render/device/window_sink.h"

namespace {

void take_enter_key(uint32_t pair, uint8_t down) {
  if (pair > 1) return;
  g_inp_enter_key_bytes[pair][0] = 1;
  g_inp_enter_key_bytes[pair][1] = down;
}

void take_pointer_move(int16_t x_value, int16_t y_value) {
  g_inp_pointer_state.x = x_value;
  g_inp_pointer_state.y = y_value;
}

// Several buttons may share a call: releasing mask 4 from held 5 leaves 1.
void take_pointer_buttons(uint32_t mask, uint8_t down) {
  const uint16_t held = g_inp_pointer_state.buttons;
  g_inp_pointer_state.buttons = static_cast<uint16_t>(down ? held | mask : held & ~mask);
}

void take_pointer_wheel(float notches) { g_inp_pointer_state.wheel = notches; }

void take_focus(uint8_t focused) { g_inp_window_focus_flag = focused; }

void take_main_window(WndWindow* window) { g_inp_main_window = window; }

}  // namespace

// Filled by position, so the order must match GfxInputHooks.
const GfxInputHooks kInpWindowHooks = {
    inp_key_to_char,    inp_dispatch_key_down, inp_dispatch_key_up, take_enter_key,   take_pointer_move,
    take_pointer_buttons, take_pointer_wheel,  inp_on_raw_input,    take_focus,       take_main_window,
};
