// The input layer: devices, listeners and readers.
#pragma once
#include <cstdint>
struct CallbackEntry;
struct WndWindow;

// While 1, removing a listener keeps the order of the others.
extern uint8_t g_inp_listener_dispatch_flag;
// Sets the flag above for the frame's dispatch; inp_frame_begin clears it.
void inp_open_listener_dispatch();

// The HID button map of the guitar with USB vendor 0x12BA, product 0x0100.
constexpr int kGuitarButtonMapEntries = 10;
extern uint8_t g_inp_guitar_button_map[kGuitarButtonMapEntries][5];
void inp_fill_button_map();

void inp_init();
// Reader lists, keyboard hook, device queries and devices released.
void inp_teardown(CallbackEntry* self);
void inp_post_load();
void inp_sort_listeners();
// Polls every controller slot, renews the readers, clears the dispatch flag.
void inp_frame_begin();
void inp_release_readers();

// ---- What the main window and its event sink give the input layer ----------

// 1 only while the main window is active, not minimised, not quitting and
// has the focus; told by the window before each of its messages. The
// keyboard hook blocks the system keys while it is 1.
extern uint8_t g_inp_window_focus_flag;
// {changed, down} of the main Enter (key 13), then of the keypad's (key 108);
// set from the window's key events, read and cleared by the input layer.
extern uint8_t g_inp_enter_key_bytes[2][2];
// The input layer's copy of the main window.
extern WndWindow* g_inp_main_window;

// The pointer as the renderer's window-event sink reports it.
struct PointerState {
  int16_t x, y;      // last position in the client area
  uint16_t buttons;  // held: 1 left, 2 middle, 4 right, 8 first extra, 16 second extra
  float wheel;       // wheel notches (delta / 120) since the input layer last took them
};
extern PointerState g_inp_pointer_state;

// The pointer as the frame sees it: advanced once a frame from the sink's.
struct PointerFrame {
  int16_t x, y;
  uint32_t buttons;
  float wheel;
};
// The pointer button that asks for back in every menu: the first extra.
constexpr uint32_t kPointerBackButton = 8;
extern PointerFrame g_pointer_current;
extern PointerFrame g_pointer_previous;
void inp_advance_pointer();

// At load time: action constants, the current player 2, empty controller
// lists, no slot key names, both reader pools empty and no listeners.
void inp_reset_input();

// What the engine's listener does for its hot keys; tests replace it.
struct InpEngineKeyOps {
  void (*toggle_fullscreen)();
  void (*quit)();
};
void inp_set_engine_key_ops(const InpEngineKeyOps* ops);
// Any controller button held, a stick beyond 0.8, or any key held.
bool inp_any_input_active();

// The character of a virtual key (0..255) under the modifier bits (1 Shift,
// 2 Ctrl, 4 Alt, 8 Caps Lock, 16 Num Lock); 0 when the key gives none.
uint32_t inp_key_to_char(uint32_t key, uint32_t modifiers);
// Offers a key event (character, key, modifiers, as the window passed them)
// to the active listeners in order; true when one consumed it.
bool inp_dispatch_key_down(uint32_t character, uint32_t key, uint32_t modifiers);
bool inp_dispatch_key_up(uint32_t character, uint32_t key, uint32_t modifiers);
// A raw-input report for the main window: copied into its device's record.
void inp_on_raw_input(intptr_t handle);
