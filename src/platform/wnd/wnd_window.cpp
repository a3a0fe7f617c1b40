// Window classes, windows, their placement and the default procedure.
#include <algorithm>
#include <cstring>

#include "platform/wnd/wnd_internal.h"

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
WndWindow* g_windows[kMaxWindows];
int g_window_count = 0;
int g_video = 0;  // 0 not tried, 1 running, -1 failed
bool g_gl_surface = false;
WndRect g_frame = {0, 0, 0, 0};

// Headless drivers never report a focus change, so the program would never
// see its window become active and would ignore every key.
bool driver_reports_focus() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return !driver || (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0);
}

WndClass* find_class(const char* name) {
  if (!name) return nullptr;
  for (WndClass& c : g_classes)
    if (c.used && std::strcmp(c.name, name) == 0) return &c;
  return nullptr;
}

void forget_window(WndWindow* w) {
  for (int i = 0; i < g_window_count; ++i) {
    if (g_windows[i] == w) {
      std::memmove(&g_windows[i], &g_windows[i + 1], sizeof(g_windows[0]) * static_cast<size_t>(g_window_count - i - 1));
      --g_window_count;
      return;
    }
  }
}

int32_t at_least(int32_t v, int32_t floor) { return v < floor ? floor : v; }

// The outer rectangle and client size a maximised window gets: its
// monitor's work area.
void maximised_size(WndWindow* w) {
  WndMonitor m = wnd_monitor_from_window(w, WND_MONITOR_DEFAULT_NEAREST);
  WndRect work;
  if (!wnd_monitor_info(m, nullptr, &work, nullptr)) {
    w->max_width = w->width;
    w->max_height = w->height;
    return;
  }
  WndRect f = wnd_frame_of(w->style);
  w->max_width = at_least(work.right - work.left - f.left - f.right, 0);
  w->max_height = at_least(work.bottom - work.top - f.top - f.bottom, 0);
}

}  // namespace

bool wnd_init() {
  if (g_video == 0) g_video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 ? 1 : -1;
  return g_video > 0;
}

bool wnd_register_class(const char* name, WndProc proc) {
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
  if (!c || c->windows > 0) return false;
  c->used = false;
  return true;
}

WndRect wnd_frame_of(uint32_t style) {
  if ((style & WND_STYLE_POPUP) || (style & kStyleCaption) != kStyleCaption) return WndRect{0, 0, 0, 0};
  return g_frame;
}

void wnd_set_overlapped_frame(const WndRect* thickness) { g_frame = thickness ? *thickness : WndRect{0, 0, 0, 0}; }

void wnd_set_gl_surface(bool on) { g_gl_surface = on; }

WndWindow* wnd_create_window(const char* class_name, const char* title, uint32_t style, int32_t x, int32_t y,
                             int32_t outer_width, int32_t outer_height) {
  WndClass* c = find_class(class_name);
  if (!c || g_window_count == kMaxWindows || !wnd_init()) return nullptr;
  const WndRect f = wnd_frame_of(style);
  const int32_t width = at_least(outer_width - f.left - f.right, 0);
  const int32_t height = at_least(outer_height - f.top - f.bottom, 0);
  Uint32 flags = SDL_WINDOW_HIDDEN;
  if (style & WND_STYLE_POPUP) flags |= SDL_WINDOW_BORDERLESS;
  if (style & kStyleSizingBorder) flags |= SDL_WINDOW_RESIZABLE;
  if (g_gl_surface) flags |= SDL_WINDOW_OPENGL;
  const bool default_pos = x == WND_USE_DEFAULT;
  const int sx = default_pos ? static_cast<int>(SDL_WINDOWPOS_UNDEFINED) : x + f.left;
  const int sy = default_pos || y == WND_USE_DEFAULT ? static_cast<int>(SDL_WINDOWPOS_UNDEFINED) : y + f.top;
  SDL_Window* sdl = SDL_CreateWindow(title ? title : "", sx, sy, std::max(1, width), std::max(1, height), flags);
  if (!sdl) return nullptr;
  WndWindow* w = new WndWindow();
  w->sdl = sdl;
  w->sdl_id = SDL_GetWindowID(sdl);
  w->cls = c;
  w->style = style;
  int px = 0, py = 0;
  SDL_GetWindowPosition(sdl, &px, &py);
  w->x = px - f.left;
  w->y = py - f.top;
  w->width = width;
  w->height = height;
  ++c->windows;
  g_windows[g_window_count++] = w;
  if (!driver_reports_focus() && !wnd_focus_window()) {
    wnd_focus_apply(w, true);
    wnd_post_message(w, WND_MSG_ACTIVATEAPP, 1, 0);
  }
  return w;
}

bool wnd_is_window(const WndWindow* w) {
  if (!w) return false;
  for (int i = 0; i < g_window_count; ++i)
    if (g_windows[i] == w) return true;
  return false;
}

WndWindow* wnd_find_by_sdl_id(uint32_t id) {
  for (int i = 0; i < g_window_count; ++i)
    if (g_windows[i]->sdl_id == id) return g_windows[i];
  return nullptr;
}

WndWindow* const* wnd_live_windows(int* count) {
  *count = g_window_count;
  return g_windows;
}

bool wnd_destroy_window(WndWindow* w) {
  if (!wnd_is_window(w) || !w->sdl) return false;
  SDL_Window* sdl = w->sdl;
  // A procedure that destroys its window again while handling WM_DESTROY
  // finds the window already on its way out.
  w->sdl = nullptr;
  w->cls->proc(w, WND_MSG_DESTROY, 0, 0);
  wnd_queue_forget(w);
  wnd_input_forget(w);
  --w->cls->windows;
  forget_window(w);
  SDL_DestroyWindow(sdl);
  delete w;
  return true;
}

void wnd_set_user_data(WndWindow* w, void* data) {
  if (wnd_is_window(w)) w->user_data = data;
}

void* wnd_user_data(const WndWindow* w) { return wnd_is_window(w) ? w->user_data : nullptr; }

void* wnd_sdl_window(WndWindow* w) { return wnd_is_window(w) ? w->sdl : nullptr; }

uint32_t wnd_style(const WndWindow* w) { return wnd_is_window(w) ? w->style : 0; }

intptr_t wnd_send_message(WndWindow* w, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (!wnd_is_window(w) || !w->sdl) return 0;
  return w->cls->proc(w, message, wparam, lparam);
}

intptr_t wnd_default_proc(WndWindow* w, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  switch (message) {
    case WND_MSG_CLOSE:
      wnd_destroy_window(w);
      return 0;
    case WND_MSG_SYSCOMMAND:
      if ((wparam & 0xFFF0u) == WND_SC_CLOSE) wnd_send_message(w, WND_MSG_CLOSE, 0, 0);
      // There is no window menu to open for WND_SC_KEYMENU.
      return 0;
    case WND_MSG_SYSKEYDOWN:
      if (wparam == WND_VK_F4 && (static_cast<uint32_t>(lparam) & WND_KEY_ALT))
        wnd_send_message(w, WND_MSG_SYSCOMMAND, WND_SC_CLOSE, 0);
      return 0;
    case WND_MSG_SYSKEYUP:
      if (wparam == WND_VK_MENU) wnd_send_message(w, WND_MSG_SYSCOMMAND, WND_SC_KEYMENU, 0);
      return 0;
    default:
      return 0;
  }
}

// ---- Placement -------------------------------------------------------------

void wnd_current_client_size(const WndWindow* w, int32_t* width, int32_t* height) {
  switch (w->state) {
    case WND_SIZE_MINIMIZED:
      *width = 0;
      *height = 0;
      break;
    case WND_SIZE_MAXIMIZED:
      *width = w->max_width;
      *height = w->max_height;
      break;
    default:
      *width = w->width;
      *height = w->height;
      break;
  }
}

void wnd_report_size(WndWindow* w) {
  int32_t cw, ch;
  wnd_current_client_size(w, &cw, &ch);
  if (w->size_reported && w->reported_state == w->state && w->reported_width == cw && w->reported_height == ch) return;
  w->size_reported = true;
  w->reported_state = w->state;
  w->reported_width = cw;
  w->reported_height = ch;
  const uint32_t packed = (static_cast<uint32_t>(cw) & 0xFFFFu) | ((static_cast<uint32_t>(ch) & 0xFFFFu) << 16);
  wnd_send_message(w, WND_MSG_SIZE, w->state, static_cast<intptr_t>(packed));
}

bool wnd_show_window(WndWindow* w, int command) {
  if (!wnd_is_window(w) || !w->sdl) return false;
  const bool was_visible = w->visible;
  switch (command) {
    case WND_SW_HIDE:
      SDL_HideWindow(w->sdl);
      w->visible = false;
      return was_visible;
    case WND_SW_SHOW:
      SDL_ShowWindow(w->sdl);
      break;
    case WND_SW_MINIMIZE:
      if (w->state != WND_SIZE_MINIMIZED) {
        w->restores_maximised = w->state == WND_SIZE_MAXIMIZED;
        w->state = WND_SIZE_MINIMIZED;
      }
      SDL_ShowWindow(w->sdl);
      SDL_MinimizeWindow(w->sdl);
      break;
    case WND_SW_MAXIMIZE:
      maximised_size(w);
      w->state = WND_SIZE_MAXIMIZED;
      w->restores_maximised = false;
      SDL_ShowWindow(w->sdl);
      SDL_MaximizeWindow(w->sdl);
      break;
    case WND_SW_RESTORE:
      if (w->state == WND_SIZE_MINIMIZED && w->restores_maximised) {
        maximised_size(w);
        w->state = WND_SIZE_MAXIMIZED;
        SDL_ShowWindow(w->sdl);
        SDL_RestoreWindow(w->sdl);
        SDL_MaximizeWindow(w->sdl);
      } else {
        w->state = WND_SIZE_RESTORED;
        SDL_ShowWindow(w->sdl);
        SDL_RestoreWindow(w->sdl);
      }
      w->restores_maximised = false;
      break;
    default:
      return was_visible;
  }
  w->visible = true;
  wnd_report_size(w);
  return was_visible;
}

bool wnd_is_minimised(const WndWindow* w) { return wnd_is_window(w) && w->state == WND_SIZE_MINIMIZED; }

bool wnd_is_maximised(const WndWindow* w) { return wnd_is_window(w) && w->state == WND_SIZE_MAXIMIZED; }

bool wnd_get_client_rect(const WndWindow* w, WndRect* out) {
  if (!wnd_is_window(w)) return false;
  int32_t cw, ch;
  wnd_current_client_size(w, &cw, &ch);
  *out = WndRect{0, 0, cw, ch};
  return true;
}

bool wnd_get_placement(const WndWindow* w, WndRect* normal, bool* restores_maximised) {
  if (!wnd_is_window(w)) return false;
  const WndRect f = wnd_frame_of(w->style);
  if (normal) *normal = WndRect{w->x, w->y, w->x + f.left + w->width + f.right, w->y + f.top + w->height + f.bottom};
  if (restores_maximised) *restores_maximised = w->restores_maximised;
  return true;
}

bool wnd_get_window_rect(const WndWindow* w, WndRect* out) {
  if (!wnd_is_window(w)) return false;
  if (w->state == WND_SIZE_MAXIMIZED) {
    WndRect work;
    WndMonitor m = wnd_monitor_from_window(w, WND_MONITOR_DEFAULT_NEAREST);
    if (wnd_monitor_info(m, nullptr, &work, nullptr)) {
      const WndRect f = wnd_frame_of(w->style);
      *out = WndRect{work.left, work.top, work.left + f.left + w->max_width + f.right,
                     work.top + f.top + w->max_height + f.bottom};
      return true;
    }
  }
  return wnd_get_placement(w, out, nullptr);
}

void wnd_adjust_window_rect(WndRect* rect, uint32_t style) {
  const WndRect f = wnd_frame_of(style);
  rect->left -= f.left;
  rect->top -= f.top;
  rect->right += f.right;
  rect->bottom += f.bottom;
}

bool wnd_set_window_pos(WndWindow* w, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flags) {
  if (!wnd_is_window(w) || !w->sdl) return false;
  const WndRect f = wnd_frame_of(w->style);
  const bool restored = w->state == WND_SIZE_RESTORED;
  if (!(flags & WND_SWP_NOMOVE)) {
    w->x = x;
    w->y = y;
    if (restored) SDL_SetWindowPosition(w->sdl, x + f.left, y + f.top);
  }
  if (!(flags & WND_SWP_NOSIZE)) {
    w->width = at_least(width - f.left - f.right, 0);
    w->height = at_least(height - f.top - f.bottom, 0);
    if (restored) SDL_SetWindowSize(w->sdl, std::max(1, w->width), std::max(1, w->height));
  }
  if (restored) wnd_report_size(w);
  return true;
}
