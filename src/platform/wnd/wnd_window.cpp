// Window classes, windows, their placement and the default procedure.
#include <algorithm>
#include <cstring>

#include "platform/wnd/wnd_internal.h"

// Keeps a fixed table of classes and a packed list of live windows, each wrapping an SDL window
// plus the state SDL is not asked for again. A class must be registered before a window can name
// it, and it stays until its last window is gone. Stored sizes are client sizes. The frame is
// simulated by one shared thickness that is subtracted from outer sizes on the way in and added
// back on the way out. Showing and resizing update the stored state first, then report the size to
// the class procedure.
struct WndClass {
  char name[64];
  WndProc proc;
  int windows;
  bool used;
};

namespace {

constexpr int kMaxClasses = 8;
constexpr int kMaxWindows = 16;
constexpr uint32_t kStyleCaption = 0x00C00000;
constexpr uint32_t kStyleSizingBorder = 0x00040000;

WndClass g_classes[kMaxClasses];
// The first g_window_count entries are the live windows in creation order, with no gaps.
WndWindow* g_windows[kMaxWindows];
int g_window_count = 0;
int g_video = 0;  // 0 not tried, 1 running, -1 failed
bool g_gl_surface = false;
// Four edge thicknesses, not a position: left and right are taken from an outer width, top and
// bottom from an outer height.
WndRect g_frame = {0, 0, 0, 0};

// Headless drivers never report a focus change, so the program would never
// see its window become active and would ignore every key.
bool driver_reports_focus() {
  const char* driver = SDL_GetCurrentVideoDriver();
  // No current driver counts as one that reports focus.
  return !driver || (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0);
}

WndClass* find_class(const char* name) {
  if (!name) return nullptr;
  for (WndClass& c : g_classes)
    if (c.used && std::strcmp(c.name, name) == 0) return &c;
  return nullptr;
}

void forget_window(WndWindow* window) {
  for (int i = 0; i < g_window_count; ++i) {
    if (g_windows[i] == window) {
      // Closes the gap so that the live entries stay contiguous. With three windows and i = 1, one
      // pointer moves down; for the last window zero bytes move.
      std::memmove(&g_windows[i], &g_windows[i + 1], sizeof(g_windows[0]) * static_cast<size_t>(g_window_count - i - 1));
      --g_window_count;
      return;
    }
  }
}

int32_t at_least(int32_t value, int32_t floor) { return value < floor ? floor : value; }

// The outer rectangle and client size a maximised window gets: its
// monitor's work area.
void maximised_size(WndWindow* window) {
  WndMonitor m = wnd_monitor_from_window(window, WND_MONITOR_DEFAULT_NEAREST);
  WndRect work;
  // Without monitor data the window's normal client size stands in for the maximised one.
  if (!wnd_monitor_info(m, nullptr, &work, nullptr)) {
    window->max_width = window->width;
    window->max_height = window->height;
    return;
  }
  WndRect f = wnd_frame_of(window->style);
  // The work area is an outer size, so the frame comes off it: 1920 wide with edges of 8 and 8
  // leaves 1904.
  window->max_width = at_least(work.right - work.left - f.left - f.right, 0);
  window->max_height = at_least(work.bottom - work.top - f.top - f.bottom, 0);
}

}  // namespace

bool wnd_init() {
  // SDL is tried once. A failure is remembered as -1, so later calls return false without another
  // attempt.
  if (g_video == 0) g_video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 ? 1 : -1;
  return g_video > 0;
}

bool wnd_register_class(const char* name, WndProc proc) {
  // The longest name is 63 characters, which leaves room for the terminator that strcpy writes
  // below. A name already registered is refused rather than replaced.
  if (!name || !proc || std::strlen(name) >= sizeof(g_classes[0].name) || find_class(name)) return false;
  for (WndClass& c : g_classes) {
    if (!c.used) {
      std::strcpy(c.name, name);
      c.proc = proc;
      c.windows = 0;
      c.used = true;
      return true;
    }
  }
  return false;
}

bool wnd_unregister_class(const char* name) {
  WndClass* c = find_class(name);
  // Windows point straight at their class slot, so the slot must not be freed for reuse while one
  // of them still exists.
  if (!c || c->windows > 0) return false;
  c->used = false;
  return true;
}

WndRect wnd_frame_of(uint32_t style) {
  // The caption style is two bits and both must be set; 0x00800000 alone gives no frame. The popup
  // style rules a frame out even with a caption.
  if ((style & WND_STYLE_POPUP) || (style & kStyleCaption) != kStyleCaption) return WndRect{0, 0, 0, 0};
  return g_frame;
}

// The thickness is not stored per window, so a change also alters the outer rectangles computed
// for windows that already exist. Null means no frame.
void wnd_set_overlapped_frame(const WndRect* thickness) { g_frame = thickness ? *thickness : WndRect{0, 0, 0, 0}; }

// Read only at creation; existing windows keep the flags they were made with.
void wnd_set_gl_surface(bool on) { g_gl_surface = on; }

WndWindow* wnd_create_window(const char* class_name, const char* title, uint32_t style, int32_t x_value, int32_t y_value,
                             int32_t outer_width, int32_t outer_height) {
  WndClass* c = find_class(class_name);
  // wnd_init comes last, so an unknown class or a full list does not start SDL video.
  if (!c || g_window_count == kMaxWindows || !wnd_init()) return nullptr;
  const WndRect f = wnd_frame_of(style);
  const int32_t width = at_least(outer_width - f.left - f.right, 0);
  const int32_t height = at_least(outer_height - f.top - f.bottom, 0);
  Uint32 flags = SDL_WINDOW_HIDDEN;
  if (style & WND_STYLE_POPUP) flags |= SDL_WINDOW_BORDERLESS;
  if (style & kStyleSizingBorder) flags |= SDL_WINDOW_RESIZABLE;
  if (g_gl_surface) flags |= SDL_WINDOW_OPENGL;
  // A default x makes both coordinates default, whatever y holds; a default y alone leaves x as
  // given.
  const bool default_pos = x_value == WND_USE_DEFAULT;
  const int sx = default_pos ? static_cast<int>(SDL_WINDOWPOS_UNDEFINED) : x_value + f.left;
  const int sy = default_pos || y_value == WND_USE_DEFAULT ? static_cast<int>(SDL_WINDOWPOS_UNDEFINED) : y_value + f.top;
  // SDL is asked for at least 1 by 1, while the stored client size may be 0.
  SDL_Window* sdl = SDL_CreateWindow(title ? title : "", sx, sy, std::max(1, width), std::max(1, height), flags);
  if (!sdl) return nullptr;
  WndWindow* w = new WndWindow();
  w->sdl = sdl;
  w->sdl_id = SDL_GetWindowID(sdl);
  w->cls = c;
  w->style = style;
  int px = 0, py = 0;
  // Read back because SDL chooses the place when the position is undefined. Taking the frame off
  // turns SDL's client corner into the outer corner: y 100 with a top edge of 30 is requested as
  // 130 and stored as 100 again.
  SDL_GetWindowPosition(sdl, &px, &py);
  w->x = px - f.left;
  w->y = py - f.top;
  w->width = width;
  w->height = height;
  ++c->windows;
  g_windows[g_window_count++] = w;
  // Where no focus event will come, the first window is given the focus here. The activation is
  // posted, not sent, so the procedure does not run for it inside this call.
  if (!driver_reports_focus() && !wnd_focus_window()) {
    wnd_focus_apply(w, true);
    wnd_post_message(w, WND_MSG_ACTIVATEAPP, 1, 0);
  }
  return w;
}

bool wnd_is_window(const WndWindow* window) {
  if (!window) return false;
  // Compares addresses without reading through the pointer, so a handle whose window was deleted
  // can still be tested.
  for (int i = 0; i < g_window_count; ++i)
    if (g_windows[i] == window) return true;
  return false;
}

WndWindow* wnd_find_by_sdl_id(uint32_t id) {
  for (int i = 0; i < g_window_count; ++i)
    if (g_windows[i]->sdl_id == id) return g_windows[i];
  return nullptr;
}

WndWindow* const* wnd_live_windows(int* count) {
  *count = g_window_count;
  // This is the list itself, not a copy. Destroying a window shifts the later entries down, which
  // a caller looping over it must allow for.
  return g_windows;
}

bool wnd_destroy_window(WndWindow* window) {
  if (!wnd_is_window(window) || !window->sdl) return false;
  SDL_Window* sdl = window->sdl;
  // A procedure that destroys its window again while handling WM_DESTROY
  // finds the window already on its way out.
  window->sdl = nullptr;
  // Called directly because wnd_send_message refuses a window whose sdl is null. The window is
  // still listed, so the procedure can still read its user data.
  window->cls->proc(window, WND_MSG_DESTROY, 0, 0);
  wnd_queue_forget(window);
  wnd_input_forget(window);
  // Must come before the delete, since the class is reached through the window. Until here the
  // class cannot be unregistered.
  --window->cls->windows;
  forget_window(window);
  SDL_DestroyWindow(sdl);
  delete window;
  return true;
}

void wnd_set_user_data(WndWindow* window, void* data) {
  if (wnd_is_window(window)) window->user_data = data;
}

void* wnd_user_data(const WndWindow* window) { return wnd_is_window(window) ? window->user_data : nullptr; }

void* wnd_sdl_window(WndWindow* window) { return wnd_is_window(window) ? window->sdl : nullptr; }

uint32_t wnd_style(const WndWindow* window) { return wnd_is_window(window) ? window->style : 0; }

intptr_t wnd_send_message(WndWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  // A window being destroyed gets no further sent messages; the result is then 0, the same as an
  // ordinary reply of 0.
  if (!wnd_is_window(window) || !window->sdl) return 0;
  return window->cls->proc(window, message, wparam, lparam);
}

// Alt+F4 travels from key to system command to close to destroy. The steps before the destroy go
// through wnd_send_message, so the window's own procedure can stop the chain at each. The window
// may be deleted by the time this returns.
intptr_t wnd_default_proc(WndWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  switch (message) {
    case WND_MSG_CLOSE:
      wnd_destroy_window(window);
      return 0;
    case WND_MSG_SYSCOMMAND:
      // The low four bits are masked off, so a command differing from WND_SC_CLOSE only there
      // still closes.
      if ((wparam & 0xFFF0u) == WND_SC_CLOSE) wnd_send_message(window, WND_MSG_CLOSE, 0, 0);
      // There is no window menu to open for WND_SC_KEYMENU.
      return 0;
    case WND_MSG_SYSKEYDOWN:
      if (wparam == WND_VK_F4 && (static_cast<uint32_t>(lparam) & WND_KEY_ALT))
        wnd_send_message(window, WND_MSG_SYSCOMMAND, WND_SC_CLOSE, 0);
      return 0;
    case WND_MSG_SYSKEYUP:
      if (wparam == WND_VK_MENU) wnd_send_message(window, WND_MSG_SYSCOMMAND, WND_SC_KEYMENU, 0);
      return 0;
    default:
      return 0;
  }
}

// ---- Placement -------------------------------------------------------------

void wnd_current_client_size(const WndWindow* window, int32_t* width, int32_t* height) {
  // Does not check the window; callers must pass a live one.
  switch (window->state) {
    // A minimised window reports 0 by 0, but its stored sizes stay untouched for the restore.
    case WND_SIZE_MINIMIZED:
      *width = 0;
      *height = 0;
      break;
    case WND_SIZE_MAXIMIZED:
      *width = window->max_width;
      *height = window->max_height;
      break;
    default:
      *width = window->width;
      *height = window->height;
      break;
  }
}

void wnd_report_size(WndWindow* window) {
  int32_t cw, ch;
  wnd_current_client_size(window, &cw, &ch);
  // Sends nothing when both state and client size match the last report.
  if (window->size_reported && window->reported_state == window->state && window->reported_width == cw && window->reported_height == ch) return;
  // Recorded before sending, so a procedure that resizes or shows the window from inside WM_SIZE
  // is compared with this report and does not repeat it endlessly.
  window->size_reported = true;
  window->reported_state = window->state;
  window->reported_width = cw;
  window->reported_height = ch;
  // Width in the low 16 bits, height in the high 16: 1280 by 720 packs to 0x02D00500.
  const uint32_t packed = (static_cast<uint32_t>(cw) & 0xFFFFu) | ((static_cast<uint32_t>(ch) & 0xFFFFu) << 16);
  wnd_send_message(window, WND_MSG_SIZE, window->state, static_cast<intptr_t>(packed));
}

// Returns whether the window was visible before the call, not whether the command worked.
bool wnd_show_window(WndWindow* window, int command) {
  if (!wnd_is_window(window) || !window->sdl) return false;
  const bool was_visible = window->visible;
  switch (command) {
    case WND_SW_HIDE:
      SDL_HideWindow(window->sdl);
      window->visible = false;
      return was_visible;
    case WND_SW_SHOW:
      SDL_ShowWindow(window->sdl);
      break;
    case WND_SW_MINIMIZE:
      // Minimising twice must not overwrite the flag, or the second call would forget that the
      // window had been maximised.
      if (window->state != WND_SIZE_MINIMIZED) {
        window->restores_maximised = window->state == WND_SIZE_MAXIMIZED;
        window->state = WND_SIZE_MINIMIZED;
      }
      SDL_ShowWindow(window->sdl);
      SDL_MinimizeWindow(window->sdl);
      break;
    case WND_SW_MAXIMIZE:
      // Fills max_width and max_height, which wnd_report_size reads below once the state is
      // maximised.
      maximised_size(window);
      window->state = WND_SIZE_MAXIMIZED;
      window->restores_maximised = false;
      SDL_ShowWindow(window->sdl);
      SDL_MaximizeWindow(window->sdl);
      break;
    case WND_SW_RESTORE:
      // After maximise then minimise, the first restore returns to maximised. The flag is then
      // cleared, so a second restore reaches the normal size.
      if (window->state == WND_SIZE_MINIMIZED && window->restores_maximised) {
        maximised_size(window);
        window->state = WND_SIZE_MAXIMIZED;
        SDL_ShowWindow(window->sdl);
        SDL_RestoreWindow(window->sdl);
        SDL_MaximizeWindow(window->sdl);
      } else {
        window->state = WND_SIZE_RESTORED;
        SDL_ShowWindow(window->sdl);
        SDL_RestoreWindow(window->sdl);
      }
      window->restores_maximised = false;
      break;
    default:
      return was_visible;
  }
  window->visible = true;
  // Nothing touches the window after this, because the procedure may destroy it while handling the
  // message.
  wnd_report_size(window);
  return was_visible;
}

bool wnd_is_minimised(const WndWindow* window) { return wnd_is_window(window) && window->state == WND_SIZE_MINIMIZED; }

bool wnd_is_maximised(const WndWindow* window) { return wnd_is_window(window) && window->state == WND_SIZE_MAXIMIZED; }

bool wnd_get_client_rect(const WndWindow* window, WndRect* out) {
  if (!wnd_is_window(window)) return false;
  int32_t cw, ch;
  wnd_current_client_size(window, &cw, &ch);
  *out = WndRect{0, 0, cw, ch};
  return true;
}

bool wnd_get_placement(const WndWindow* window, WndRect* normal, bool* restores_maximised) {
  if (!wnd_is_window(window)) return false;
  const WndRect f = wnd_frame_of(window->style);
  // The normal outer rectangle, even while minimised or maximised. With x 100, client width 800
  // and edges of 8, right is 916.
  if (normal) *normal = WndRect{window->x, window->y, window->x + f.left + window->width + f.right, window->y + f.top + window->height + f.bottom};
  if (restores_maximised) *restores_maximised = window->restores_maximised;
  return true;
}

bool wnd_get_window_rect(const WndWindow* window, WndRect* out) {
  if (!wnd_is_window(window)) return false;
  // Only the maximised state uses the work area. A minimised window, or a monitor without data,
  // falls through to the normal rectangle.
  if (window->state == WND_SIZE_MAXIMIZED) {
    WndRect work;
    WndMonitor m = wnd_monitor_from_window(window, WND_MONITOR_DEFAULT_NEAREST);
    if (wnd_monitor_info(m, nullptr, &work, nullptr)) {
      const WndRect f = wnd_frame_of(window->style);
      *out = WndRect{work.left, work.top, work.left + f.left + window->max_width + f.right,
                     work.top + f.top + window->max_height + f.bottom};
      return true;
    }
  }
  return wnd_get_placement(window, out, nullptr);
}

void wnd_adjust_window_rect(WndRect* rect, uint32_t style) {
  // The inverse of the subtraction in wnd_create_window: a client width of 800 with edges of 8
  // becomes -8 to 808, an outer width of 816 that yields 800 again.
  const WndRect f = wnd_frame_of(style);
  rect->left -= f.left;
  rect->top -= f.top;
  rect->right += f.right;
  rect->bottom += f.bottom;
}

bool wnd_set_window_pos(WndWindow* window, int32_t x_value, int32_t y_value, int32_t width, int32_t height, uint32_t flags) {
  if (!wnd_is_window(window) || !window->sdl) return false;
  const WndRect f = wnd_frame_of(window->style);
  // In other states only the stored placement changes; SDL is not called and no size is reported.
  const bool restored = window->state == WND_SIZE_RESTORED;
  if (!(flags & WND_SWP_NOMOVE)) {
    window->x = x_value;
    window->y = y_value;
    if (restored) SDL_SetWindowPosition(window->sdl, x_value + f.left, y_value + f.top);
  }
  if (!(flags & WND_SWP_NOSIZE)) {
    window->width = at_least(width - f.left - f.right, 0);
    window->height = at_least(height - f.top - f.bottom, 0);
    if (restored) SDL_SetWindowSize(window->sdl, std::max(1, window->width), std::max(1, window->height));
  }
  // A pure move sends no message once the same size has been reported.
  if (restored) wnd_report_size(window);
  return true;
}
