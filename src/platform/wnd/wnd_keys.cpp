// SDL's keys as virtual-key codes. Letters follow the keyboard layout (the
// key that types "a" is key 'A'); every other key follows its position.
#include "platform/wnd/wnd_internal.h"

namespace {

enum : uint8_t {
  // Tells apart keys that share a virtual key: Return and keypad Enter are both 0x0D, and only the
  // keypad one carries this flag.
  kExtended = 1,  // the system marks the key as an extended key
};

// A key's fixed translation, found by its position on the keyboard. Letters and the keypad's
// digits and point are not in this table, because their codes depend on the layout or on Num Lock.
struct KeyRow {
  SDL_Scancode scancode;
  uint8_t vk;
  // A 0 here is replaced by vk during the lookup, so callers get a usable specific code for every
  // key in the table.
  uint8_t specific;  // left/right code of Shift, Ctrl and Alt, else 0
  uint8_t flags;
};

// One row per key; keys that are not here have no virtual key.
constexpr KeyRow kKeys[] = {
    {SDL_SCANCODE_1, 0x31, 0, 0},
    {SDL_SCANCODE_2, 0x32, 0, 0},
    {SDL_SCANCODE_3, 0x33, 0, 0},
    {SDL_SCANCODE_4, 0x34, 0, 0},
    {SDL_SCANCODE_5, 0x35, 0, 0},
    {SDL_SCANCODE_6, 0x36, 0, 0},
    {SDL_SCANCODE_7, 0x37, 0, 0},
    {SDL_SCANCODE_8, 0x38, 0, 0},
    {SDL_SCANCODE_9, 0x39, 0, 0},
    {SDL_SCANCODE_0, 0x30, 0, 0},
    {SDL_SCANCODE_RETURN, 0x0D, 0, 0},
    {SDL_SCANCODE_ESCAPE, 0x1B, 0, 0},
    {SDL_SCANCODE_BACKSPACE, 0x08, 0, 0},
    {SDL_SCANCODE_TAB, 0x09, 0, 0},
    {SDL_SCANCODE_SPACE, 0x20, 0, 0},
    {SDL_SCANCODE_MINUS, 0xBD, 0, 0},
    {SDL_SCANCODE_EQUALS, 0xBB, 0, 0},
    {SDL_SCANCODE_LEFTBRACKET, 0xDB, 0, 0},
    {SDL_SCANCODE_RIGHTBRACKET, 0xDD, 0, 0},
    {SDL_SCANCODE_BACKSLASH, 0xDC, 0, 0},
    {SDL_SCANCODE_NONUSHASH, 0xDE, 0, 0},
    {SDL_SCANCODE_SEMICOLON, 0xBA, 0, 0},
    {SDL_SCANCODE_APOSTROPHE, 0xDE, 0, 0},
    {SDL_SCANCODE_GRAVE, 0xC0, 0, 0},
    {SDL_SCANCODE_COMMA, 0xBC, 0, 0},
    {SDL_SCANCODE_PERIOD, 0xBE, 0, 0},
    {SDL_SCANCODE_SLASH, 0xBF, 0, 0},
    {SDL_SCANCODE_NONUSBACKSLASH, 0xE2, 0, 0},
    {SDL_SCANCODE_CAPSLOCK, 0x14, 0, 0},
    {SDL_SCANCODE_F1, 0x70, 0, 0},
    {SDL_SCANCODE_F2, 0x71, 0, 0},
    {SDL_SCANCODE_F3, 0x72, 0, 0},
    {SDL_SCANCODE_F4, 0x73, 0, 0},
    {SDL_SCANCODE_F5, 0x74, 0, 0},
    {SDL_SCANCODE_F6, 0x75, 0, 0},
    {SDL_SCANCODE_F7, 0x76, 0, 0},
    {SDL_SCANCODE_F8, 0x77, 0, 0},
    {SDL_SCANCODE_F9, 0x78, 0, 0},
    {SDL_SCANCODE_F10, 0x79, 0, 0},
    {SDL_SCANCODE_F11, 0x7A, 0, 0},
    {SDL_SCANCODE_F12, 0x7B, 0, 0},
    {SDL_SCANCODE_F13, 0x7C, 0, 0},
    {SDL_SCANCODE_F14, 0x7D, 0, 0},
    {SDL_SCANCODE_F15, 0x7E, 0, 0},
    {SDL_SCANCODE_F16, 0x7F, 0, 0},
    {SDL_SCANCODE_F17, 0x80, 0, 0},
    {SDL_SCANCODE_F18, 0x81, 0, 0},
    {SDL_SCANCODE_F19, 0x82, 0, 0},
    {SDL_SCANCODE_F20, 0x83, 0, 0},
    {SDL_SCANCODE_F21, 0x84, 0, 0},
    {SDL_SCANCODE_F22, 0x85, 0, 0},
    {SDL_SCANCODE_F23, 0x86, 0, 0},
    {SDL_SCANCODE_F24, 0x87, 0, 0},
    {SDL_SCANCODE_PRINTSCREEN, 0x2C, 0, kExtended},
    {SDL_SCANCODE_SCROLLLOCK, 0x91, 0, 0},
    {SDL_SCANCODE_PAUSE, 0x13, 0, 0},
    {SDL_SCANCODE_INSERT, 0x2D, 0, kExtended},
    {SDL_SCANCODE_HOME, 0x24, 0, kExtended},
    {SDL_SCANCODE_PAGEUP, 0x21, 0, kExtended},
    {SDL_SCANCODE_DELETE, 0x2E, 0, kExtended},
    {SDL_SCANCODE_END, 0x23, 0, kExtended},
    {SDL_SCANCODE_PAGEDOWN, 0x22, 0, kExtended},
    {SDL_SCANCODE_RIGHT, 0x27, 0, kExtended},
    {SDL_SCANCODE_LEFT, 0x25, 0, kExtended},
    {SDL_SCANCODE_DOWN, 0x28, 0, kExtended},
    {SDL_SCANCODE_UP, 0x26, 0, kExtended},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x90, 0, kExtended},
    {SDL_SCANCODE_KP_DIVIDE, 0x6F, 0, kExtended},
    {SDL_SCANCODE_KP_MULTIPLY, 0x6A, 0, 0},
    {SDL_SCANCODE_KP_MINUS, 0x6D, 0, 0},
    {SDL_SCANCODE_KP_PLUS, 0x6B, 0, 0},
    {SDL_SCANCODE_KP_ENTER, 0x0D, 0, kExtended},
    {SDL_SCANCODE_APPLICATION, 0x5D, 0, kExtended},
    {SDL_SCANCODE_LCTRL, 0x11, 0xA2, 0},
    {SDL_SCANCODE_LSHIFT, 0x10, 0xA0, 0},
    {SDL_SCANCODE_LALT, 0x12, 0xA4, 0},
    {SDL_SCANCODE_LGUI, 0x5B, 0, kExtended},
    {SDL_SCANCODE_RCTRL, 0x11, 0xA3, kExtended},
    {SDL_SCANCODE_RSHIFT, 0x10, 0xA1, 0},
    {SDL_SCANCODE_RALT, 0x12, 0xA5, kExtended},
    {SDL_SCANCODE_RGUI, 0x5C, 0, kExtended},
    {SDL_SCANCODE_MUTE, 0xAD, 0, kExtended},
    {SDL_SCANCODE_VOLUMEDOWN, 0xAE, 0, kExtended},
    {SDL_SCANCODE_VOLUMEUP, 0xAF, 0, kExtended},
    {SDL_SCANCODE_AUDIONEXT, 0xB0, 0, kExtended},
    {SDL_SCANCODE_AUDIOPREV, 0xB1, 0, kExtended},
    {SDL_SCANCODE_AUDIOSTOP, 0xB2, 0, kExtended},
    {SDL_SCANCODE_AUDIOPLAY, 0xB3, 0, kExtended},
    {SDL_SCANCODE_MAIL, 0xB4, 0, kExtended},
    {SDL_SCANCODE_MEDIASELECT, 0xB5, 0, kExtended},
    {SDL_SCANCODE_AC_BACK, 0xA6, 0, kExtended},
    {SDL_SCANCODE_AC_FORWARD, 0xA7, 0, kExtended},
    {SDL_SCANCODE_AC_REFRESH, 0xA8, 0, kExtended},
    {SDL_SCANCODE_AC_STOP, 0xA9, 0, kExtended},
    {SDL_SCANCODE_AC_SEARCH, 0xAA, 0, kExtended},
    {SDL_SCANCODE_AC_BOOKMARKS, 0xAB, 0, kExtended},
    {SDL_SCANCODE_AC_HOME, 0xAC, 0, kExtended},
};

// Keypad digits and point: the digit with Num Lock on, the navigation key
// (not extended) with it off.
struct KeypadRow {
  SDL_Scancode scancode;
  // Codes 0x60 to 0x69 for the digits, distinct from the 0x30 to 0x39 of the digit row.
  uint8_t with_num_lock;
  // The same code as the separate navigation key, but reported without the extended flag: keypad 4
  // gives 0x25 plain, the Left arrow gives 0x25 extended.
  uint8_t without_num_lock;
};

// Shares no scancode with kKeys, so the order in which the two tables are searched does not affect
// the result.
constexpr KeypadRow kKeypad[] = {
    {SDL_SCANCODE_KP_0, 0x60, 0x2D},      // Insert
    {SDL_SCANCODE_KP_1, 0x61, 0x23},      // End
    {SDL_SCANCODE_KP_2, 0x62, 0x28},      // Down
    {SDL_SCANCODE_KP_3, 0x63, 0x22},      // Page Down
    {SDL_SCANCODE_KP_4, 0x64, 0x25},      // Left
    {SDL_SCANCODE_KP_5, 0x65, 0x0C},      // Clear
    {SDL_SCANCODE_KP_6, 0x66, 0x27},      // Right
    {SDL_SCANCODE_KP_7, 0x67, 0x24},      // Home
    {SDL_SCANCODE_KP_8, 0x68, 0x26},      // Up
    {SDL_SCANCODE_KP_9, 0x69, 0x21},      // Page Up
    {SDL_SCANCODE_KP_PERIOD, 0x6E, 0x2E}, // Delete
};

}  // namespace

// Tries letters, then the keypad, then the fixed table, and returns at the first match. Both
// outputs are reset first, so a key that is not found leaves extended false and specific 0. For a
// key that is found, specific is never 0: it is the left or right code of a modifier, else the
// returned code itself.
uint8_t wnd_virtual_key(SDL_Scancode scancode, SDL_Keycode sym, uint16_t mod, bool* extended, uint8_t* specific) {
  *extended = false;
  *specific = 0;
  uint8_t vk = 0;
  // SDL names letter keys by their lower-case character, whatever Shift does. On a French layout
  // the key in the Q position has sym 'a' and becomes 0x61 - 0x61 + 0x41 = 0x41, the code of 'A'.
  if (sym >= 'a' && sym <= 'z') {
    vk = static_cast<uint8_t>(sym - 'a' + 'A');
  } else if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) {
    // A layout whose key types no Latin letter keeps the key's position.
    vk = static_cast<uint8_t>('A' + (scancode - SDL_SCANCODE_A));
  }
  // 0 doubles as "not a letter", which works because letter codes start at 0x41.
  if (vk) {
    *specific = vk;
    return vk;
  }
  for (const KeypadRow& row : kKeypad) {
    if (row.scancode == scancode) {
      // Num Lock is read from the modifiers sent with this key event, not from the layer's own key
      // state. Keypad 7 gives 0x67 with it on and 0x24 (Home) with it off.
      vk = (mod & KMOD_NUM) ? row.with_num_lock : row.without_num_lock;
      *specific = vk;
      return vk;
    }
  }
  // A linear search is enough here: it runs once per key event over a short constant table.
  for (const KeyRow& row : kKeys) {
    if (row.scancode == scancode) {
      *extended = (row.flags & kExtended) != 0;
      *specific = row.specific ? row.specific : row.vk;
      // For right Ctrl this returns 0x11, with specific 0xA3 and the extended flag set; right
      // Shift returns 0x10 with 0xA1 and no flag.
      return row.vk;
    }
  }
  // translate_key in the queue drops a key with code 0, so no message is made for it.
  return 0;
}
