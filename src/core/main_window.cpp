/*
 * Creates the main window, restores and changes its placement, and passes size and placement news
 * to an optional event sink. The settings hold the outer top-left corner but the client width and
 * height, and outer_size turns a client size into an outer one. core_window_create has to succeed
 * before the window is resized, placed or its placement saved; core_window_client_size and
 * core_show_main_window accept a missing window. While the code here changes the size itself,
 * kWindowResizing is set and core_window_notify_resized stays quiet.
 */
#include "core/main_window.h"

#include <cstring>

#include "core/platform_services.h"

MainWindow g_main_window;

namespace {

constexpr uint16_t kDefaultWidth = 800;
constexpr uint16_t kDefaultHeight = 600;

void take_settings(MainWindow* w, const WindowSettings& v) {
  w->x = v.x;
  w->y = v.y;
  w->width = v.width;
  w->height = v.height;
  // Copies the whole array rather than a string, so both names must have the same size.
  std::memcpy(w->mode_name, v.mode_name, sizeof w->mode_name);
  w->full_screen = v.full_screen;
  w->video_flags = v.video_flags;
}

// A missing sink or callback counts as windowed.
bool sink_fullscreen(const MainWindow* w) { return w->events && w->events->is_fullscreen && w->events->is_fullscreen(); }

void set_default_settings(MainWindow* w) {
  w->mode_name[0] = '\0';
  w->full_screen = 0;
  w->settings_loaded = 0;
  w->x = kWindowPosUnset;
  w->y = kWindowPosUnset;
  w->width = kDefaultWidth;
  w->height = kDefaultHeight;
  w->video_flags = 0;
}

// 70000 becomes 65535 and -5 becomes 0, where a plain cast would give 4464 and 65531.
uint16_t clamp16(int32_t v) {
  if (v < 0) return 0;
  if (v > 0xFFFF) return 0xFFFF;
  return static_cast<uint16_t>(v);
}

void outer_size(int32_t width, int32_t height, uint32_t style, int32_t* outer_width, int32_t* outer_height) {
  // The adjusted rectangle may start at negative coordinates, so the size is taken from
  // differences. A client of 0 by 0 yields the bare frame, which callers use to go back from outer
  // to client size.
  WndRect r{0, 0, width, height};
  wnd_adjust_window_rect(&r, style);
  *outer_width = r.right - r.left;
  *outer_height = r.bottom - r.top;
}

}  // namespace

// A saved placement that does not lie wholly on one monitor is centred in the
// work area of the monitor nearest to its centre and shrunk to fit there;
// then the sink adjusts the client size.
void core_window_fit_saved_placement(MainWindow* w) {
  int32_t ow, oh;
  outer_size(w->width, w->height, WND_STYLE_OVERLAPPED_WINDOW, &ow, &oh);
  if (!core_monitor_of_rect(w->x, w->y, ow, oh)) {
    int32_t l, t, r, b;
    core_monitor_at_point(w->x + ow / 2, w->y + oh / 2, &l, &t, &r, &b);
    const int32_t aw = r - l, ah = b - t;
    int32_t fw, fh;
    outer_size(0, 0, WND_STYLE_OVERLAPPED_WINDOW, &fw, &fh);
    // On a 1920 by 1040 work area at the origin, an outer size of 2000 by 700 shrinks to 1920 by
    // 700 and lands at x = 0, y = 170. The frame is then taken off to store a client size.
    if (ow > aw) ow = aw;
    if (oh > ah) oh = ah;
    w->x = l + (aw - ow) / 2;
    w->y = t + (ah - oh) / 2;
    w->width = clamp16(ow - fw);
    w->height = clamp16(oh - fh);
  }
  // The sink may rewrite cw and ch; the position is not centred again afterwards.
  if (w->events && w->events->on_sizing) {
    int32_t cw = w->width, ch = w->height;
    w->events->on_sizing(&cw, &ch, cw, ch, 1, 1);
    w->width = clamp16(cw);
    w->height = clamp16(ch);
  }
}

bool core_window_create(const WindowEventSink* sink, MainWindow* w, const WindowSettings* saved) {
  w->events = sink;
  w->window = nullptr;
  w->flags = kWindowActive;
  w->buttons = 0;
  w->captured = 0;
  w->loop_width = 0;
  w->loop_height = 0;
  if (saved) {
    take_settings(w, *saved);
    w->settings_loaded = 1;
    // kWindowPosUnset is a marker and not a coordinate, so it must not reach the monitor tests.
    if (w->x != kWindowPosUnset && w->y != kWindowPosUnset) core_window_fit_saved_placement(w);
  } else {
    set_default_settings(w);
  }
  // A class left from an earlier window of this run is still usable.
  wnd_register_class(kMainWindowClass, core_window_proc);
  int32_t ow, oh;
  outer_size(w->width, w->height, WND_STYLE_OVERLAPPED_WINDOW, &ow, &oh);
  // One unset coordinate leaves both to the system.
  const bool unset = w->x == kWindowPosUnset || w->y == kWindowPosUnset;
  WndWindow* window = wnd_create_window(kMainWindowClass, kMainWindowTitle, WND_STYLE_OVERLAPPED_WINDOW,
                                        unset ? WND_USE_DEFAULT : w->x, unset ? WND_USE_DEFAULT : w->y, ow, oh);
  if (!window) {
    wnd_unregister_class(kMainWindowClass);
    return false;
  }
  // The user data is attached after creation returns, so core_window_proc cannot count on it for
  // messages handled during creation.
  wnd_set_user_data(window, w);
  w->window = window;
  return true;
}

void core_show_main_window() {
  if (g_main_window.window) wnd_show_window(g_main_window.window, WND_SW_SHOW);
}

// Returns 1 when minimised, 2 when maximised and 0 otherwise, including for a missing window,
// whose size is 0 by 0. A minimised window reports the size it would have once restored.
int core_window_client_size(MainWindow* w, int32_t* width, int32_t* height) {
  WndWindow* window = w->window;
  *width = 0;
  *height = 0;
  if (!window) return 0;
  WndRect r{0, 0, 0, 0};
  if (wnd_is_minimised(window)) {
    WndRect normal;
    bool restores_maximised = false;
    wnd_get_placement(window, &normal, &restores_maximised);
    if (restores_maximised) {
      // The normal rectangle does not give the maximised size, so the window is restored for a
      // moment, measured and minimised again.
      wnd_show_window(window, WND_SW_RESTORE);
      wnd_get_client_rect(window, &r);
      wnd_show_window(window, WND_SW_MINIMIZE);
    } else {
      r = normal;
      // The normal rectangle includes the frame: 816 by 639 with a frame of 16 by 39 gives 800 by
      // 600. In full screen it is taken as it stands.
      if (!sink_fullscreen(w)) {
        int32_t fw, fh;
        outer_size(0, 0, wnd_style(window), &fw, &fh);
        r.right -= fw;
        r.bottom -= fh;
      }
    }
    *width = r.right - r.left;
    *height = r.bottom - r.top;
    return 1;
  }
  wnd_get_client_rect(window, &r);
  *width = r.right - r.left;
  *height = r.bottom - r.top;
  return wnd_is_maximised(window) ? 2 : 0;
}

void core_window_set_client_size(int32_t width, int32_t height, MainWindow* w) {
  w->flags |= kWindowResizing;
  int32_t ow, oh;
  outer_size(width, height, wnd_style(w->window), &ow, &oh);
  // The zero position is ignored because of WND_SWP_NOMOVE.
  wnd_set_window_pos(w->window, 0, 0, ow, oh, WND_SWP_NOMOVE | WND_SWP_NOZORDER);
  w->flags &= ~kWindowResizing;
}

void core_window_place_in_area(MainWindow* w, int32_t width, int32_t height, int32_t area_left, int32_t area_top,
                               int32_t area_width, int32_t area_height) {
  w->flags |= kWindowResizing;
  int32_t ow, oh;
  outer_size(width, height, wnd_style(w->window), &ow, &oh);
  if (ow > area_width) ow = area_width;
  if (oh > area_height) oh = area_height;
  WndRect current{0, 0, 0, 0};
  wnd_get_window_rect(w->window, &current);
  int32_t x = current.left, y = current.top;
  // In an area from 0 to 1920, a window 800 wide at x = 1500 moves to 1120. As ow is at most
  // area_width by now, this step cannot push x past the left edge.
  if (x + ow > area_left + area_width) x = area_left + area_width - ow;
  if (y + oh > area_top + area_height) y = area_top + area_height - oh;
  if (x < area_left) x = area_left;
  if (y < area_top) y = area_top;
  wnd_set_window_pos(w->window, x, y, ow, oh, WND_SWP_NOZORDER);
  w->flags &= ~kWindowResizing;
}

void core_window_place(MainWindow* w, int32_t width, int32_t height, WndMonitor monitor) {
  w->flags |= kWindowResizing;
  if (wnd_is_minimised(w->window)) wnd_show_window(w->window, WND_SW_RESTORE);
  // Tested after the minimised case because a minimised window can come back maximised and then
  // needs a second restore.
  if (wnd_is_maximised(w->window)) wnd_show_window(w->window, WND_SW_RESTORE);
  // Cleared here because the functions called below set and clear the flag themselves.
  w->flags &= ~kWindowResizing;
  if (monitor) {
    WndRect area;
    core_monitor_work_area(monitor, &area);
    core_window_place_in_area(w, width, height, area.left, area.top, area.right - area.left, area.bottom - area.top);
  } else {
    core_window_set_client_size(width, height, w);
  }
}

void core_window_notify_resized(MainWindow* w) {
  if (!w->events || (w->flags & kWindowResizing)) return;
  if (w->events->on_resized) w->events->on_resized();
}

void core_window_keep_settings(MainWindow* w, int32_t x, int32_t y, uint16_t width, uint16_t height,
                               uint8_t full_screen, const char* mode_name, uint8_t video_flags) {
  w->x = x;
  w->y = y;
  w->width = width;
  w->height = height;
  w->full_screen = full_screen;
  w->video_flags = video_flags;
  // A null or empty name is stored as an empty string, and a longer one is cut to kModeNameSize -
  // 1 characters. The memmove allows mode_name to point into w->mode_name.
  const size_t n = mode_name ? strnlen(mode_name, kModeNameSize - 1) : 0;
  if (n) std::memmove(w->mode_name, mode_name, n);
  w->mode_name[n] = '\0';
}

void core_window_set_video_flags(MainWindow* w, uint8_t video_flags) { w->video_flags = video_flags; }

void core_window_save_placement(MainWindow* w) {
  WndRect outer, client;
  if (!wnd_get_window_rect(w->window, &outer) || !wnd_get_client_rect(w->window, &client)) return;
  // Reports the outer corner with the client size, the same terms in which core_window_create
  // takes settings back. Nothing is stored in w here.
  if (w->events && w->events->on_placement)
    w->events->on_placement(w, outer.left, outer.top, clamp16(client.right), clamp16(client.bottom));
}
