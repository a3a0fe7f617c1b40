// The renderer's side of the main window's events: sizes, keys, pointer and
// wheel. Main thread only.
#pragma once
#include <cstdint>

struct WindowEventSink;
struct WndWindow;

// What the input layer takes from the main window's events, installed by
// the input layer (which sits above the renderer). Any entry may be null.
// Filled by app from input's kInpWindowHooks.
struct GfxInputHooks {
  // The character of a virtual key under the modifier bits; 0 for none.
  uint32_t (*key_to_char)(uint32_t key, uint32_t modifiers);
  // Offers a key event to the input layer's listeners; true when consumed.
  bool (*key_down)(uint32_t character, uint32_t key, uint32_t modifiers);
  bool (*key_up)(uint32_t character, uint32_t key, uint32_t modifiers);
  // A change of the main Enter (pair 0) or the keypad's (pair 1).
  void (*enter_key)(uint32_t pair, uint8_t down);
  void (*pointer_move)(int16_t x_value, int16_t y_value);
  // Buttons (1 left, 2 middle, 4 right, 8 and 16 the extra ones) pressed or released.
  void (*pointer_buttons)(uint32_t mask, uint8_t down);
  void (*pointer_wheel)(float notches);
  void (*raw_input)(intptr_t handle);
  // The main window's focus, told before each of its messages.
  void (*focus)(uint8_t focused);
  // The main window, null once it is gone.
  void (*main_window)(WndWindow* window);
};
// Installs the hooks (null removes them). Main thread, before the renderer starts.
void gfx_set_input_hooks(const GfxInputHooks* hooks);
// Tells the input layer the current main window.
void gfx_tell_input_main_window(WndWindow* window);

// The sink the renderer installs into the main window.
extern const WindowEventSink kGfxWindowSink;

// The renderer's full-screen flag (the wanted state); the window holds the
// mouse capture while it is set.
bool gfx_is_fullscreen();

// Keeps a client size at least 200x150 with an aspect ratio from 4:3 to
// 16:9. With one edge free only that dimension changes, from the previous
// size toward the requested one; with both, the one that is too large gives.
void gfx_on_sizing(int32_t* width, int32_t* height, int32_t previous_width, int32_t previous_height,
                   int32_t width_edge, int32_t height_edge);
// Re-reads the client size and monitor; anything but the device's own
// windowed size on its own monitor asks the next frame begin for new
// display settings.
void gfx_on_resized();
