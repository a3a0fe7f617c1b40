// Shared state of the window layer's files. Not for use outside src/platform/wnd.
#pragma once
#include <SDL.h>

#include <cstdint>

#include "platform/wnd/wnd.h"

struct WndClass;

struct WndWindow {
  SDL_Window* sdl = nullptr;
  uint32_t sdl_id = 0;
  WndClass* cls = nullptr;
  void* user_data = nullptr;
  uint32_t style = 0;
  uint32_t state = WND_SIZE_RESTORED;
  bool visible = false;
  bool size_reported = false;     // the procedure has had a WM_SIZE
  uint32_t reported_state = 0;    // what the last WM_SIZE said
  int32_t reported_width = 0, reported_height = 0;
  bool restores_maximised = false;
  int32_t x = 0, y = 0;           // outer position of the normal state
  int32_t width = 0, height = 0;  // client size of the normal state
  int32_t max_width = 0, max_height = 0;  // client size while maximised
  // The pump's rounds, for the unattended frame limit.
  uint32_t rounds = 0;
  bool limit_close_sent = false;
};

// Outer frame of a window of the style (thickness of each side).
WndRect wnd_frame_of(uint32_t style);
// The live window with SDL's id, or null.
WndWindow* wnd_find_by_sdl_id(uint32_t id);
// Windows in creation order; the count.
WndWindow* const* wnd_live_windows(int* count);
// Client size in the current state.
void wnd_current_client_size(const WndWindow* window, int32_t* width, int32_t* height);
// Sends WM_SIZE for the current state when it differs from the last one sent.
void wnd_report_size(WndWindow* window);

// The queue drops what belongs to a destroyed window.
void wnd_queue_forget(const WndWindow* wnd_window);
// Focus and capture forget a destroyed window.
void wnd_input_forget(const WndWindow* window);
// Applies a key message's change of the keyboard state.
void wnd_key_state_apply(uint8_t specific_vk, uint8_t generic_vk, bool down, uint16_t sdl_mod);
// Focus as SDL's events report it.
void wnd_focus_apply(WndWindow* window, bool gained);

// The virtual key of an SDL key (0 for none), with its extended flag and the
// left/right-specific code of Shift, Ctrl and Alt (else the key itself).
uint8_t wnd_virtual_key(SDL_Scancode scancode, SDL_Keycode sym, uint16_t mod, bool* extended, uint8_t* specific);
