// The platform layer's windows: window classes and procedures, a message
// queue fed by SDL's events, placement, monitors and their work areas, the
// cursor, the keyboard state and the mouse capture. Messages carry the
// numbers and parameter layouts the system's window procedure expects.
// Main thread only. Knows nothing of the game.
#pragma once
#include <cstdint>

struct WndWindow;
// A monitor: its place in the enumeration order plus 1; 0 is none.
using WndMonitor = uintptr_t;

struct WndRect {
  int32_t left, top, right, bottom;
};

using WndProc = intptr_t (*)(WndWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam);

struct WndMessage {
  WndWindow* window;  // null for WND_MSG_QUIT
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
};

// ---- Messages ------------------------------------------------------------------

enum : uint32_t {
  WND_MSG_DESTROY = 0x0002,
  WND_MSG_SIZE = 0x0005,          // wparam WND_SIZE_*; lparam client width | height << 16
  WND_MSG_CLOSE = 0x0010,
  WND_MSG_QUIT = 0x0012,          // wparam the exit code
  WND_MSG_ACTIVATEAPP = 0x001C,   // wparam 1 when the program becomes active
  WND_MSG_INPUT = 0x00FF,         // lparam a raw-input handle
  WND_MSG_KEYDOWN = 0x0100,       // wparam virtual key; lparam WND_KEY_* bits
  WND_MSG_KEYUP = 0x0101,
  WND_MSG_SYSKEYDOWN = 0x0104,    // keys while Alt is held, and F10
  WND_MSG_SYSKEYUP = 0x0105,
  WND_MSG_SYSCOMMAND = 0x0112,    // wparam WND_SC_* (low four bits reserved)
  WND_MSG_MOUSEMOVE = 0x0200,     // wparam WND_MK_* bits; lparam x | y << 16 (signed 16-bit each)
  WND_MSG_LBUTTONDOWN = 0x0201,
  WND_MSG_LBUTTONUP = 0x0202,
  WND_MSG_RBUTTONDOWN = 0x0204,
  WND_MSG_RBUTTONUP = 0x0205,
  WND_MSG_MBUTTONDOWN = 0x0207,
  WND_MSG_MBUTTONUP = 0x0208,
  WND_MSG_MOUSEWHEEL = 0x020A,    // wparam WND_MK_* | signed delta << 16, 120 per notch
  WND_MSG_XBUTTONDOWN = 0x020B,   // wparam WND_MK_* | WND_XBUTTON* << 16
  WND_MSG_XBUTTONUP = 0x020C,
  WND_MSG_SIZING = 0x0214,        // wparam WND_EDGE_*; lparam a WndRect* of the outer rectangle, in/out
  WND_MSG_ENTERSIZEMOVE = 0x0231,
  WND_MSG_EXITSIZEMOVE = 0x0232,
};

enum : uint32_t {
  WND_SIZE_RESTORED = 0,
  WND_SIZE_MINIMIZED = 1,
  WND_SIZE_MAXIMIZED = 2,
};

// The dragged edge of a sizing loop.
enum : uint32_t {
  WND_EDGE_LEFT = 1,
  WND_EDGE_RIGHT = 2,
  WND_EDGE_TOP = 3,
  WND_EDGE_TOPLEFT = 4,
  WND_EDGE_TOPRIGHT = 5,
  WND_EDGE_BOTTOM = 6,
  WND_EDGE_BOTTOMLEFT = 7,
  WND_EDGE_BOTTOMRIGHT = 8,
};

enum : uint32_t {
  WND_SC_CLOSE = 0xF060,
  WND_SC_KEYMENU = 0xF100,  // Alt pressed and released alone: the window menu
};

// Key messages' lparam.
enum : uint32_t {
  WND_KEY_EXTENDED = 1u << 24,  // right-hand Ctrl and Alt, navigation block, keypad Enter and "/" ...
  WND_KEY_ALT = 1u << 29,       // Alt was held
  WND_KEY_WAS_DOWN = 1u << 30,  // the key was down before (repeat; always set on release)
  WND_KEY_RELEASE = 1u << 31,
};

// Mouse buttons and modifier keys held, in mouse messages' wparam.
enum : uint32_t {
  WND_MK_LBUTTON = 0x01,
  WND_MK_RBUTTON = 0x02,
  WND_MK_SHIFT = 0x04,
  WND_MK_CONTROL = 0x08,
  WND_MK_MBUTTON = 0x10,
  WND_MK_XBUTTON1 = 0x20,
  WND_MK_XBUTTON2 = 0x40,
};
enum : uint32_t {
  WND_XBUTTON1 = 1,
  WND_XBUTTON2 = 2,
};

// Virtual keys the layer and its callers name.
enum : uint8_t {
  WND_VK_RETURN = 0x0D,
  WND_VK_SHIFT = 0x10,
  WND_VK_CONTROL = 0x11,
  WND_VK_MENU = 0x12,  // Alt
  WND_VK_CAPITAL = 0x14,
  WND_VK_LEFT = 0x25,
  WND_VK_SEPARATOR = 0x6C,  // what the system calls keypad Enter
  WND_VK_F4 = 0x73,
  WND_VK_F10 = 0x79,
  WND_VK_NUMLOCK = 0x90,
  WND_VK_LSHIFT = 0xA0,
  WND_VK_RSHIFT = 0xA1,
  WND_VK_LCONTROL = 0xA2,
  WND_VK_RCONTROL = 0xA3,
  WND_VK_LMENU = 0xA4,
  WND_VK_RMENU = 0xA5,
};

// ---- Window classes and windows -----------------------------------------------------

// Window styles the layer knows.
enum : uint32_t {
  WND_STYLE_OVERLAPPED_WINDOW = 0x00CF0000,  // caption, frame, sizing border, minimise and maximise
  WND_STYLE_POPUP = 0x80000000,             // no frame at all
};
// "Let the system choose" for a position.
constexpr int32_t WND_USE_DEFAULT = INT32_MIN;

// Starts SDL's video; false when no video driver can start. Every call below
// that needs it starts it on first use.
bool wnd_init();
bool wnd_register_class(const char* name, WndProc proc);
// False while a window of the class exists or when there is no such class.
bool wnd_unregister_class(const char* name);
// Creates a hidden window of the class with the given outer rectangle. Null
// on failure.
WndWindow* wnd_create_window(const char* class_name, const char* title, uint32_t style, int32_t x_value, int32_t y_value,
                             int32_t outer_width, int32_t outer_height);
// Sends WM_DESTROY, then destroys the window; its queued messages are dropped
// and the handle becomes invalid. False for a handle that is not a window.
bool wnd_destroy_window(WndWindow* window);
// True for a window that exists.
bool wnd_is_window(const WndWindow* window);
void wnd_set_user_data(WndWindow* window, void* data);
void* wnd_user_data(const WndWindow* window);
// Windows that the gpu layer draws into with OpenGL carry a GL surface from
// their creation; the gpu layer asks for it before the window is created.
void wnd_set_gl_surface(bool on);
// The SDL window behind a window, for the gpu layer.
void* wnd_sdl_window(WndWindow* window);

// ---- Messages and the queue -----------------------------------------------------

// What the system does with a message the window procedure passes on: close
// destroys the window, the close command closes it, Alt+F4 gives the close
// command, releasing Alt alone gives the window-menu command; else 0.
intptr_t wnd_default_proc(WndWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam);
// Calls the window's procedure now; 0 for a handle that is not a window.
intptr_t wnd_send_message(WndWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam);
// Queues a message for the window; false when the queue is full or the
// handle is not a window.
bool wnd_post_message(WndWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam);
// Asks the pump to end: WND_MSG_QUIT is taken once nothing else is queued.
void wnd_post_quit_message(int exit_code);
// Takes the next message for the window (any window when null) off the
// queue. The first call of a round gathers SDL's events; a round ends when
// the queue has nothing left for the caller, and the next call starts the
// next round. The unattended frame limit counts the rounds of each window:
// the round that reaches it brings the window a close request.
bool wnd_peek_message(WndMessage* out, WndWindow* filter);
// Characters are made by the input layer from the virtual keys, so
// translating adds nothing; kept so that pumps read as on every platform.
void wnd_translate_message(const WndMessage* message);
intptr_t wnd_dispatch_message(const WndMessage* message);

// ---- Placement ------------------------------------------------------------------

enum : int {
  WND_SW_HIDE = 0,
  WND_SW_MAXIMIZE = 3,
  WND_SW_SHOW = 5,
  WND_SW_MINIMIZE = 6,
  WND_SW_RESTORE = 9,
};
// Shows, hides, minimises, maximises or restores; sends WM_SIZE when the
// size or state changes (and when a window is shown the first time). Returns
// whether the window was visible before.
bool wnd_show_window(WndWindow* window, int command);
bool wnd_is_minimised(const WndWindow* window);
bool wnd_is_maximised(const WndWindow* window);
// The client rectangle (0, 0, width, height); empty while minimised.
bool wnd_get_client_rect(const WndWindow* window, WndRect* out);
// The outer rectangle in screen coordinates (the normal one while minimised).
bool wnd_get_window_rect(const WndWindow* window, WndRect* out);
// The outer rectangle of the normal (restored) state, and whether a
// minimised window restores to maximised.
bool wnd_get_placement(const WndWindow* window, WndRect* normal, bool* restores_maximised);
// Grows a client rectangle into the outer rectangle of a window of the style.
void wnd_adjust_window_rect(WndRect* rect, uint32_t style);
uint32_t wnd_style(const WndWindow* window);

enum : uint32_t {
  WND_SWP_NOSIZE = 0x1,
  WND_SWP_NOMOVE = 0x2,
  WND_SWP_NOZORDER = 0x4,
};
// Moves and sizes the outer rectangle; sends WM_SIZE when the client size
// changes.
bool wnd_set_window_pos(WndWindow* window, int32_t x_value, int32_t y_value, int32_t width, int32_t height, uint32_t flags);
// The frame that SDL and the window manager add outside the client area is
// not the layer's to know: SDL places and sizes the client area, so the
// frame of an overlapped window is empty. Tests set one to exercise the
// arithmetic (thickness of each side); null restores the empty frame.
void wnd_set_overlapped_frame(const WndRect* thickness);

// ---- Focus, keyboard, cursor and capture -----------------------------------------

// On a driver that never reports focus (offscreen, dummy) the first window
// created has the focus and is sent WND_MSG_ACTIVATEAPP 1 at once.
WndWindow* wnd_focus_window();
// Gives the window the keyboard focus (it is raised); null takes it away.
void wnd_set_focus(WndWindow* window);
// State of a virtual key as of the messages taken so far: bit 7 held, bit 0
// toggled (Caps Lock, Num Lock, Scroll Lock).
uint8_t wnd_key_state(int virtual_key);
// Whether the key went down in a message taken since the last call for it
// (then forgets it): a key pressed and let go again between two reads of
// the state still counts as pressed once.
bool wnd_key_take_press(int virtual_key);
// Changes the cursor display counter by one (up when showing) and returns
// its new value; the cursor shows while the counter is 0 or more.
int wnd_show_cursor(bool show);
// The cursor position in screen coordinates.
bool wnd_cursor_pos(int32_t* x_values, int32_t* y_values);
// The mouse is captured by the window (it keeps the mouse's messages while
// a button is held outside it). Releasing succeeds when something was captured.
void wnd_set_capture(WndWindow* window);
bool wnd_release_capture();
WndWindow* wnd_capture();

// ---- Monitors ---------------------------------------------------------------------

enum : uint32_t {
  WND_MONITOR_DEFAULT_NULL = 0,
  WND_MONITOR_DEFAULT_PRIMARY = 1,
  WND_MONITOR_DEFAULT_NEAREST = 2,
};
// The monitor whose bounds hold the point (right and bottom edges excluded);
// otherwise none, the primary or the nearest as the flag says.
WndMonitor wnd_monitor_from_point(int32_t x_value, int32_t y_value, uint32_t flags);
// The monitor that shares the most area with the window.
WndMonitor wnd_monitor_from_window(const WndWindow* window, uint32_t flags);
bool wnd_monitor_info(WndMonitor monitor, WndRect* bounds, WndRect* work_area, bool* primary);
// Calls fn for each monitor in enumeration order until it returns false.
using WndMonitorEnumFn = bool (*)(WndMonitor monitor, const WndRect* bounds, void* data);
bool wnd_enum_monitors(WndMonitorEnumFn fn, void* data);
// The work area of the primary monitor.
bool wnd_primary_work_area(WndRect* out);
// Tests replace SDL's displays with monitors of their own (the first is the
// primary); a negative count restores SDL's.
void wnd_set_test_monitors(const WndRect* bounds, const WndRect* work_areas, int count);
