// The keyboard: a 256-bit key set read once a frame from the window layer's
// key state, the Enter rules that tell the main Enter from the keypad's, the
// Windows (Super) keys, character maps for text entry and the key names.
// Main thread only.
#pragma once
#include <cstdint>

struct KeyboardState {
  uint32_t bits[8];  // bit k of word k / 32: key k held
  uint8_t toggles;   // 1 Caps Lock, 2 Num Lock, 4 Scroll Lock
};

inline bool inp_key_held(const KeyboardState& state, uint32_t key) {
  return key < 256 && ((state.bits[key >> 5] >> (key & 31)) & 1u) != 0;
}
inline void inp_key_set(KeyboardState* state, uint32_t key, bool held) {
  if (key >= 256) return;
  if (held) {
    state->bits[key >> 5] |= 1u << (key & 31);
  } else {
    state->bits[key >> 5] &= ~(1u << (key & 31));
  }
}

enum : uint8_t {
  kKeyToggleCaps = 1,
  kKeyToggleNum = 2,
  kKeyToggleScroll = 4,
};

// Where the key read takes the system's keys. Tests install their own; null
// entries fall back to the window layer.
struct InpKeySource {
  bool (*focused)();              // the game window has the keyboard focus
  uint8_t (*key_state)(int key);  // bit 7 held, bit 0 toggled
  bool (*take_press)(int key);    // went down since the last read (a tap between reads)
};
void inp_set_key_source(const InpKeySource* source);

// The Enter and Windows-key flags the window's key events and the key read share.
struct KeyboardFlags {
  uint8_t main_enter_seen, main_enter_down;
  uint8_t keypad_enter_seen, keypad_enter_down;
  uint8_t left_windows_down, right_windows_down;
};

extern KeyboardState g_keyboard_current;
extern KeyboardState g_keyboard_previous;

// No focus window, every flag cleared, both key records cleared.
void inp_keyboard_init();
// previous <- current; current <- the system's keys. Once a frame.
void inp_keyboard_advance();
// Reads the keys into the record as the rules say (focus, Enter, toggles). A
// key that went down and up again since the last read reads as held, so a
// tap quicker than a frame is still a press.
void inp_read_keyboard(KeyboardState* out);
void inp_clear_key_state_pair(KeyboardState pair[2]);
// What the keyboard "hook" sees of each key message: remembers the Windows keys.
void inp_keyboard_hook(uint32_t key, bool down);

// Shift 1, Ctrl 2, Alt 4 held in a key set (their left and right codes).
uint32_t inp_modifier_state(const KeyboardState& state);
// The highest code held within the lowest 32-code group with a key held; -1 none.
int inp_first_pressed_key(const KeyboardState& state);

// The character of a key under modifier bits 1 Shift, 2 Ctrl, 4 Alt, 8 Caps
// Lock, 16 Num Lock; 0 for none.
uint32_t inp_key_to_char(uint32_t key, uint32_t modifiers);
// The key's display name ("Enter", "Key x0a") and its icon markup ("" none).
const char* inp_key_name(uint32_t key);
const char* inp_key_icon(uint32_t key);
