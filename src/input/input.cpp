#include "input/input.h"

#include <cstring>

uint8_t inp_listener_dispatch_flag = 0;
uint8_t inp_guitar_button_map[kGuitarButtonMapEntries][5];

void inp_fill_button_map() {
  static const uint8_t kMap[kGuitarButtonMapEntries][5] = {
      {0x00, 0x01, 0x01, 0x00, 0x15}, {0x00, 0x01, 0x02, 0x00, 0x17}, {0x00, 0x01, 0x00, 0x00, 0x14},
      {0x00, 0x01, 0x03, 0x00, 0x16}, {0x00, 0x01, 0x04, 0x00, 0x18}, {0x01, 0x03, 0x00, 0x02, 0x2C},
      {0x00, 0x02, 0x01, 0x00, 0x1C}, {0x00, 0x02, 0x00, 0x00, 0x1D}, {0x01, 0x06, 0x00, 0x01, 0x08},
      {0x01, 0x14, 0x00, 0x01, 0x38},
  };
  std::memcpy(inp_guitar_button_map, kMap, sizeof(kMap));
}

void inp_init() {}
void inp_teardown(CallbackEntry*) {}
void inp_post_load() {}
void inp_sort_listeners() {}
void inp_open_listener_dispatch() { inp_listener_dispatch_flag = 1; }
void inp_frame_begin() { inp_listener_dispatch_flag = 0; }
void inp_release_readers() {}

uint8_t inp_window_focus_flag = 0;
uint8_t inp_enter_key_bytes[2][2] = {{0, 0}, {0, 0}};
WndWindow* inp_main_window = nullptr;
PointerState inp_pointer_state = {0, 0, 0, 0.0f};

uint32_t inp_key_to_char(uint32_t key, uint32_t modifiers) {
  // The letters, digits and control keys of a US keyboard, until the input
  // layer's character maps replace this.
  static const char kShiftedDigits[] = ")!@#$%^&*(";
  const bool shift = (modifiers & 1u) != 0;
  const bool caps = (modifiers & 8u) != 0;
  if (key >= 'A' && key <= 'Z') return shift != caps ? key : key + ('a' - 'A');
  if (key >= '0' && key <= '9') return shift ? static_cast<uint8_t>(kShiftedDigits[key - '0']) : key;
  if (key >= 0x70 && key <= 0x7F) return 192 + (key - 0x70);  // F1-F16
  switch (key) {
    case 0x08:  // Backspace
    case 0x09:  // Tab
    case 0x1B:  // Escape
    case 0x20:  // Space
      return key;
    case 0x0D:  // Enter
    case 0x6C:  // keypad Enter
      return 10;
    default:
      return 0;
  }
}

bool inp_dispatch_key_down(uint32_t, uint32_t, uint32_t) { return false; }
bool inp_dispatch_key_up(uint32_t, uint32_t, uint32_t) { return false; }
void inp_on_raw_input(intptr_t) {}
