// The main window: its record and flags, creation (hidden) and showing, the
// once-per-frame message pump, placement and sizes, and the event sink that
// receives sizes, keys, the pointer and the wheel. Main thread only.
#pragma once
#include <cstdint>

#include "platform/wnd/wnd.h"

struct MainWindow;

// The receiver of the window's events, implemented by the renderer.
// Operations 2 to 7 return non-zero when they handled the event; the window
// procedure then answers 0 instead of passing the message on.
struct WindowEventSink {
  // Adjusts a client size the user is dragging to (or one read from the
  // display settings); the edge flags say which dimensions may change.
  void (*on_sizing)(int32_t* width, int32_t* height, int32_t previous_width, int32_t previous_height,
                    int32_t width_edge, int32_t height_edge);
  // The client size has changed other than through the window calls below.
  void (*on_resized)();
  // A key with a character: (character, virtual key, modifier bits).
  uint8_t (*on_key_down)(uint32_t character, uint32_t key, uint32_t modifiers);
  uint8_t (*on_key_up)(uint32_t character, uint32_t key, uint32_t modifiers);
  uint8_t (*on_mouse_move)(int32_t x_value, int32_t y_value);
  // Masks: 1 left, 2 middle, 4 right, 8 first extra, 16 second extra button.
  uint8_t (*on_buttons_down)(uint32_t mask);
  uint8_t (*on_buttons_up)(uint32_t mask);
  // Wheel notches (a delta of 120 is 1.0).
  uint8_t (*on_wheel)(float notches);
  // The wanted full-screen state; the window holds the mouse capture while
  // it is set.
  bool (*is_fullscreen)();
  // The character of a virtual key (0..255) under the modifier bits; 0 when
  // the key gives none, and then the key goes to the default procedure.
  uint32_t (*key_to_char)(uint32_t key, uint32_t modifiers);
  // A raw-input report for the window.
  void (*on_raw_input)(intptr_t handle);
  // 1 while the window is active, not minimised, not quitting and has the
  // focus; told before each message of the pump.
  void (*on_focus)(uint8_t focused);
  // The window's position and client size, to keep as the display settings.
  void (*on_placement)(MainWindow* window, int32_t x_value, int32_t y_value, uint16_t width, uint16_t height);
};

// Bits of MainWindow::flags.
enum : uint32_t {
  kWindowActive = 1u << 0,     // the program is activated
  kWindowMinimised = 1u << 1,
  kWindowMaximised = 1u << 2,
  kWindowSizeMove = 1u << 3,   // inside a move or size loop
  kWindowQuit = 1u << 4,       // the pump has seen the quit message
  kWindowResizing = 1u << 5,   // a resize of our own is in progress
  kWindowRestoreSeen = 1u << 6,  // the first restore after creation has passed
};

// Mouse buttons of MainWindow::buttons.
enum : uint32_t {
  kButtonLeft = 1,
  kButtonMiddle = 2,
  kButtonRight = 4,
  kButtonExtra1 = 8,
  kButtonExtra2 = 16,
};

// Modifier bits of core_key_modifiers.
enum : uint32_t {
  kModShift = 1,
  kModCtrl = 2,
  kModAlt = 4,
  kModCapsLock = 8,
  kModNumLock = 16,
};

// "Let the system choose" for a saved position.
constexpr int32_t kWindowPosUnset = INT32_MIN;
constexpr int kModeNameSize = 65;

// The display settings a window is created with.
struct WindowSettings {
  int32_t x, y;  // kWindowPosUnset to let the system choose
  uint16_t width, height;  // client size
  char mode_name[kModeNameSize];  // display-mode name, empty for none
  uint8_t full_screen;
  uint8_t video_flags;  // bit 0 antialiasing, bit 1 vertical sync
};

struct MainWindow {
  const WindowEventSink* events;  // null before creation
  WndWindow* window;              // null after WM_CLOSE
  uint32_t flags;
  uint16_t loop_width, loop_height;  // client size when the last move or size loop began
  uint8_t settings_loaded;           // the display settings were read at creation
  uint32_t buttons;                  // mouse buttons held
  uint8_t captured;                  // the window holds the mouse capture
  // The display settings.
  int32_t x, y;  // window position, kWindowPosUnset to let the system choose
  uint16_t width, height;  // client size
  char mode_name[kModeNameSize];  // display-mode name, empty for none
  uint8_t full_screen;
  uint8_t video_flags;  // bit 0 antialiasing, bit 1 vertical sync
};

extern MainWindow g_main_window;

constexpr const char* kMainWindowClass = "Kelvo/Strun Window";
constexpr const char* kMainWindowTitle = "Kelvo/Strun";

// Creates the main window, hidden, from the saved display settings (defaults
// when there are none). Called once by the renderer's start-up. False when
// the window cannot be created.
bool core_window_create(const WindowEventSink* sink, MainWindow* main_window, const WindowSettings* saved);
// A saved placement that does not lie wholly on one monitor is centred in
// the work area of the monitor nearest to its centre and shrunk to fit; then
// the sink adjusts the client size (both edges free).
void core_window_fit_saved_placement(MainWindow* window);
// Hands the window's position and client size to the sink, which keeps them
// as the display settings.
void core_window_save_placement(MainWindow* main_window);
// Keeps display settings in the record; the mode name (which may be the
// record's own) is cut to kModeNameSize - 1 characters, null is empty.
void core_window_keep_settings(MainWindow* window, int32_t x_value, int32_t y_value, uint16_t width, uint16_t height,
                               uint8_t full_screen, const char* mode_name, uint8_t video_flags);
// Keeps the video flags (bit 0 antialiasing, bit 1 vertical sync).
void core_window_set_video_flags(MainWindow* window, uint8_t video_flags);
// Shows the main window at the end of start-up.
void core_show_main_window();
// Takes and dispatches every waiting message of the main window; sets
// kWindowQuit once the quit message arrives. Once per frame, from the
// renderer's frame begin.
void core_pump_messages(MainWindow* main_window);
// The client size: 0 normal, 1 minimised (the size it restores to), 2 maximised.
int core_window_client_size(MainWindow* main_window, int32_t* width, int32_t* height);
// Resizes so that the client area gets the size; the sink hears nothing.
void core_window_set_client_size(int32_t width, int32_t height, MainWindow* main_window);
// Sizes the window for the client size inside the area and moves it as
// little as needed to lie inside; the sink hears nothing.
void core_window_place_in_area(MainWindow* main_window, int32_t width, int32_t height, int32_t area_left, int32_t area_top,
                               int32_t area_width, int32_t area_height);
// Restores a minimised or maximised window, then sizes it for the client
// size inside the monitor's work area (or anywhere without a monitor).
void core_window_place(MainWindow* main_window, int32_t width, int32_t height, WndMonitor monitor);
// Tells the sink that the client size changed, unless a resize of our own is
// in progress.
void core_window_notify_resized(MainWindow* window);
intptr_t core_window_proc(WndWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam);
// Modifier keys held: kModShift, kModCtrl, kModAlt, kModCapsLock, kModNumLock.
uint32_t core_key_modifiers();
