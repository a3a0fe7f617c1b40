/*
 * Creates the main window, places it on a monitor and keeps the settings that describe it. Stored
 * positions are those of the outer frame while stored sizes are those of the client area, so
 * outer_size converts between them throughout. Creation takes saved settings or defaults, fits
 * them to a monitor and then opens the window. Later size changes run under the kWindowResizing
 * flag, which silences core_window_notify_resized.
 */
#include "core/system/main_window.h"

#include <cstring>

#include "core/system/platform_services.h"

MainWindow g_main_window;

namespace {

constexpr uint16_t kDefaultWidth = 800;
constexpr uint16_t kDefaultHeight = 600;

void take_settings(MainWindow* window, const WindowSettings& settings) {
  window->x = settings.x;
  window->y = settings.y;
  window->width = settings.width;
  window->height = settings.height;
  std::memcpy(window->mode_name, settings.mode_name, sizeof window->mode_name);
  window->full_screen = settings.full_screen;
  window->video_flags = settings.video_flags;
}

// A missing sink or callback counts as windowed.
bool sink_fullscreen(const MainWindow* window) { return window->events && window->events->is_fullscreen && window->events->is_fullscreen(); }

void set_default_settings(MainWindow* window) {
  window->mode_name[0] = '\0';
  window->full_screen = 0;
  window->settings_loaded = 0;
  window->x = kWindowPosUnset;
  window->y = kWindowPosUnset;
  window->width = kDefaultWidth;
  window->height = kDefaultHeight;
  window->video_flags = 0;
}

// Sizes are stored in 16 bits, so 70000 becomes 65535 and -5 becomes 0 instead of wrapping.
uint16_t clamp16(int32_t value) {
  if (value < 0) return 0;
  if (value > 0xFFFF) return 0xFFFF;
  return static_cast<uint16_t>(value);
}

// A client size of 0 by 0 yields the thickness of the frame alone, which several callers subtract.
void outer_size(int32_t width, int32_t height, uint32_t style, int32_t* outer_width, int32_t* outer_height) {
  WndRect r{0, 0, width, height};
  wnd_adjust_window_rect(&r, style);
  *outer_width = r.right - r.left;
  *outer_height = r.bottom - r.top;
}

}  // namespace

// A saved placement that does not lie wholly on one monitor is centred in the
// work area of the monitor nearest to its centre and shrunk to fit there;
// then the sink adjusts the client size.
void core_window_fit_saved_placement(MainWindow* window) {
  int32_t ow, oh;
  outer_size(window->width, window->height, WND_STYLE_OVERLAPPED_WINDOW, &ow, &oh);
  if (!core_monitor_of_rect(window->x, window->y, ow, oh)) {
    int32_t l, t, r, b;
    // The centre decides the monitor, so a window hanging over an edge stays on the side that
    // holds its middle.
    core_monitor_at_point(window->x + ow / 2, window->y + oh / 2, &l, &t, &r, &b);
    const int32_t aw = r - l, ah = b - t;
    int32_t fw, fh;
    outer_size(0, 0, WND_STYLE_OVERLAPPED_WINDOW, &fw, &fh);
    // In a 1920 by 1040 work area at (0, 0), an outer size of 2000 by 600 is cut to 1920 by 600
    // and placed at (0, 220).
    if (ow > aw) ow = aw;
    if (oh > ah) oh = ah;
    window->x = l + (aw - ow) / 2;
    window->y = t + (ah - oh) / 2;
    // The frame is taken off again because the stored size is the client's.
    window->width = clamp16(ow - fw);
    window->height = clamp16(oh - fh);
  }
  // The sink has its say even when the placement already fitted, and its answer is clamped back to
  // 16 bits.
  if (window->events && window->events->on_sizing) {
    int32_t cw = window->width, ch = window->height;
    window->events->on_sizing(&cw, &ch, cw, ch, 1, 1);
    window->width = clamp16(cw);
    window->height = clamp16(ch);
  }
}

bool core_window_create(const WindowEventSink* sink, MainWindow* main_window, const WindowSettings* saved) {
  main_window->events = sink;
  main_window->window = nullptr;
  main_window->flags = kWindowActive;
  main_window->buttons = 0;
  main_window->captured = 0;
  main_window->loop_width = 0;
  main_window->loop_height = 0;
  if (saved) {
    take_settings(main_window, *saved);
    main_window->settings_loaded = 1;
    // An unset coordinate is a marker rather than a position, so it must not be tested against
    // monitors.
    if (main_window->x != kWindowPosUnset && main_window->y != kWindowPosUnset) core_window_fit_saved_placement(main_window);
  } else {
    set_default_settings(main_window);
  }
  // A class left from an earlier window of this run is still usable.
  wnd_register_class(kMainWindowClass, core_window_proc);
  // Computed after the fitting above, which may have changed the client size.
  int32_t ow, oh;
  outer_size(main_window->width, main_window->height, WND_STYLE_OVERLAPPED_WINDOW, &ow, &oh);
  // One unset coordinate is enough to leave both to the system.
  const bool unset = main_window->x == kWindowPosUnset || main_window->y == kWindowPosUnset;
  WndWindow* window = wnd_create_window(kMainWindowClass, kMainWindowTitle, WND_STYLE_OVERLAPPED_WINDOW,
                                        unset ? WND_USE_DEFAULT : main_window->x, unset ? WND_USE_DEFAULT : main_window->y, ow, oh);
  if (!window) {
    wnd_unregister_class(kMainWindowClass);
    return false;
  }
  // The link is made after creation has returned, so main_window->window is still null while
  // wnd_create_window runs.
  wnd_set_user_data(window, main_window);
  main_window->window = window;
  return true;
}

void core_show_main_window() {
  if (g_main_window.window) wnd_show_window(g_main_window.window, WND_SW_SHOW);
}

// Returns 1 for a minimised window, 2 for a maximised one and 0 otherwise. Without a window the
// size is 0 by 0 and the result 0. For a minimised window the size reported is the one it will
// have once restored.
int core_window_client_size(MainWindow* main_window, int32_t* width, int32_t* height) {
  WndWindow* window = main_window->window;
  *width = 0;
  *height = 0;
  if (!window) return 0;
  WndRect r{0, 0, 0, 0};
  if (wnd_is_minimised(window)) {
    WndRect normal;
    bool restores_maximised = false;
    wnd_get_placement(window, &normal, &restores_maximised);
    // The normal rectangle does not describe the maximised size, so the window is restored
    // briefly, measured and minimised again.
    if (restores_maximised) {
      wnd_show_window(window, WND_SW_RESTORE);
      wnd_get_client_rect(window, &r);
      wnd_show_window(window, WND_SW_MINIMIZE);
    } else {
      r = normal;
      // The normal rectangle includes the frame, which is subtracted unless the sink reports full
      // screen.
      if (!sink_fullscreen(main_window)) {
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

void core_window_set_client_size(int32_t width, int32_t height, MainWindow* main_window) {
  // While this flag is set, core_window_notify_resized ignores size changes, so the program's own
  // resize is not reported to the sink.
  main_window->flags |= kWindowResizing;
  int32_t ow, oh;
  outer_size(width, height, wnd_style(main_window->window), &ow, &oh);
  wnd_set_window_pos(main_window->window, 0, 0, ow, oh, WND_SWP_NOMOVE | WND_SWP_NOZORDER);
  main_window->flags &= ~kWindowResizing;
}

void core_window_place_in_area(MainWindow* main_window, int32_t width, int32_t height, int32_t area_left, int32_t area_top,
                               int32_t area_width, int32_t area_height) {
  main_window->flags |= kWindowResizing;
  int32_t ow, oh;
  outer_size(width, height, wnd_style(main_window->window), &ow, &oh);
  // Capping the size first guarantees that the position tests below can find a spot inside the
  // area.
  if (ow > area_width) ow = area_width;
  if (oh > area_height) oh = area_height;
  WndRect current{0, 0, 0, 0};
  wnd_get_window_rect(main_window->window, &current);
  int32_t x = current.left, y = current.top;
  // The window moves no further than it must: 800 wide with its left edge at 1500 in an area from
  // 0 to 1920, it shifts to 1120.
  if (x + ow > area_left + area_width) x = area_left + area_width - ow;
  if (y + oh > area_top + area_height) y = area_top + area_height - oh;
  if (x < area_left) x = area_left;
  if (y < area_top) y = area_top;
  wnd_set_window_pos(main_window->window, x, y, ow, oh, WND_SWP_NOZORDER);
  main_window->flags &= ~kWindowResizing;
}

void core_window_place(MainWindow* main_window, int32_t width, int32_t height, WndMonitor monitor) {
  main_window->flags |= kWindowResizing;
  // Restoring a minimised window can bring it back maximised, so the maximised test has to follow
  // as a second step.
  if (wnd_is_minimised(main_window->window)) wnd_show_window(main_window->window, WND_SW_RESTORE);
  if (wnd_is_maximised(main_window->window)) wnd_show_window(main_window->window, WND_SW_RESTORE);
  // The placing functions below raise and clear the flag themselves.
  main_window->flags &= ~kWindowResizing;
  if (monitor) {
    WndRect area;
    core_monitor_work_area(monitor, &area);
    core_window_place_in_area(main_window, width, height, area.left, area.top, area.right - area.left, area.bottom - area.top);
  } else {
    core_window_set_client_size(width, height, main_window);
  }
}

void core_window_notify_resized(MainWindow* window) {
  if (!window->events || (window->flags & kWindowResizing)) return;
  if (window->events->on_resized) window->events->on_resized();
}

void core_window_keep_settings(MainWindow* window, int32_t x_value, int32_t y_value, uint16_t width, uint16_t height,
                               uint8_t full_screen, const char* mode_name, uint8_t video_flags) {
  window->x = x_value;
  window->y = y_value;
  window->width = width;
  window->height = height;
  window->full_screen = full_screen;
  window->video_flags = video_flags;
  // The name is cut to leave room for the terminator, and null stores an empty name. The move
  // tolerates a mode_name that points into the window's own buffer.
  const size_t n = mode_name ? strnlen(mode_name, kModeNameSize - 1) : 0;
  if (n) std::memmove(window->mode_name, mode_name, n);
  window->mode_name[n] = '\0';
}

void core_window_set_video_flags(MainWindow* window, uint8_t video_flags) { window->video_flags = video_flags; }

void core_window_save_placement(MainWindow* main_window) {
  WndRect outer, client;
  // If either query fails nothing is reported, so the sink never receives half a placement. The
  // client rectangle starts at (0, 0), which makes its right and bottom the size.
  if (!wnd_get_window_rect(main_window->window, &outer) || !wnd_get_client_rect(main_window->window, &client)) return;
  if (main_window->events && main_window->events->on_placement)
    main_window->events->on_placement(main_window, outer.left, outer.top, clamp16(client.right), clamp16(client.bottom));
}
