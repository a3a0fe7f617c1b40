// Keyboard focus, the keyboard state, the cursor and the mouse capture.
#include "platform/wnd/wnd_internal.h"

namespace {

WndWindow* g_focus = nullptr;
WndWindow* g_capture = nullptr;
uint8_t g_keys[256];  // bit 7 held, bit 0 toggled
bool g_pressed[256];  // went down since the last wnd_key_take_press
int g_cursor_counter = 0;

// Only the change from up to down records a press, so key repeats do not count as new ones. The
// toggle bit is left alone.
void set_held(uint8_t vk, bool down) {
  if (down) {
    if (!(g_keys[vk] & 0x80)) g_pressed[vk] = true;
    g_keys[vk] |= 0x80;
  } else {
    g_keys[vk] &= 0x7F;
  }
}

void set_toggled(uint8_t vk, bool on) {
  if (on) {
    g_keys[vk] |= 0x01;
  } else {
    g_keys[vk] &= 0xFE;
  }
}

// Shift, Ctrl and Alt are held while either of their keys is.
void update_pair(uint8_t generic, uint8_t left, uint8_t right) {
  // The mask drops the toggle bits; with the left key up and the right one held, 0x00 | 0x80 keeps
  // the generic key held.
  set_held(generic, ((g_keys[left] | g_keys[right]) & 0x80) != 0);
}

}  // namespace

// Called when a key message is taken off the queue, not when SDL reports the key, so the state
// matches the messages the program has seen.
void wnd_key_state_apply(uint8_t specific_vk, uint8_t generic_vk, bool down, uint16_t sdl_mod) {
  set_held(generic_vk, down);
  // Keys without a left and right pass the same code twice and need no second write.
  if (specific_vk && specific_vk != generic_vk) {
    set_held(specific_vk, down);
    update_pair(WND_VK_SHIFT, WND_VK_LSHIFT, WND_VK_RSHIFT);
    update_pair(WND_VK_CONTROL, WND_VK_LCONTROL, WND_VK_RCONTROL);
    update_pair(WND_VK_MENU, WND_VK_LMENU, WND_VK_RMENU);
  }
  // The lock states are copied from the modifiers SDL sent with the key rather than counted from
  // presses.
  set_toggled(WND_VK_CAPITAL, (sdl_mod & KMOD_CAPS) != 0);
  set_toggled(WND_VK_NUMLOCK, (sdl_mod & KMOD_NUM) != 0);
}

uint8_t wnd_key_state(int virtual_key) {
  if (virtual_key < 0 || virtual_key > 255) return 0;
  return g_keys[virtual_key];
}

void wnd_focus_apply(WndWindow* window, bool gained) {
  if (gained) {
    // A loss counts only for the window that still has the focus: if B gains it before A's loss is
    // taken, B keeps it.
    g_focus = window;
  } else if (g_focus == window) {
    g_focus = nullptr;
  }
}

// Reading clears the record, so each press is handed out once, even if the key is already up
// again.
bool wnd_key_take_press(int virtual_key) {
  if (virtual_key < 0 || virtual_key > 255 || !g_pressed[virtual_key]) return false;
  g_pressed[virtual_key] = false;
  return true;
}

WndWindow* wnd_focus_window() { return g_focus; }

void wnd_set_focus(WndWindow* window) {
  if (window && !wnd_is_window(window)) return;
  g_focus = window;
  // Raising is a request to SDL; g_focus has changed already, without waiting for a focus event.
  if (window && window->sdl) SDL_RaiseWindow(window->sdl);
}

void wnd_input_forget(const WndWindow* window) {
  if (g_focus == window) g_focus = nullptr;
  // Goes through the release function so that SDL lets go of the mouse too, not just this layer.
  if (g_capture == window) wnd_release_capture();
}

int wnd_show_cursor(bool show) {
  // Calls nest: two hides (-1, -2) need two shows before the counter is back at 0 and the cursor
  // visible.
  g_cursor_counter += show ? 1 : -1;
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(g_cursor_counter >= 0 ? SDL_ENABLE : SDL_DISABLE);
  return g_cursor_counter;
}

bool wnd_cursor_pos(int32_t* x_values, int32_t* y_values) {
  if (!wnd_init()) return false;
  int cx = 0, cy = 0;
  SDL_GetGlobalMouseState(&cx, &cy);
  *x_values = cx;
  *y_values = cy;
  return true;
}

void wnd_set_capture(WndWindow* window) {
  if (!wnd_is_window(window)) return;
  g_capture = window;
  // Not every video driver can capture; the window still counts as the owner.
  SDL_CaptureMouse(SDL_TRUE);
}

bool wnd_release_capture() {
  // With no owner SDL is not touched, and a second release in a row reports false.
  if (!g_capture) return false;
  g_capture = nullptr;
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_CaptureMouse(SDL_FALSE);
  return true;
}

WndWindow* wnd_capture() { return g_capture; }
