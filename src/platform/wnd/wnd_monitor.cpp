// Monitors and their work areas, from SDL's displays.
#include <algorithm>

#include "platform/wnd/wnd_internal.h"

namespace {

// Fixed capacity of a list; both SDL's displays and test monitors beyond it are cut off.
constexpr int kMaxMonitors = 16;

// A snapshot with matching indices in both arrays. The handle of entry i is i + 1, which leaves 0
// free to mean none.
struct MonitorList {
  int count;
  WndRect bounds[kMaxMonitors];
  WndRect work[kMaxMonitors];
};

bool g_test_monitors = false;
MonitorList g_test_list{};

WndRect to_rect(const SDL_Rect& rect) { return WndRect{rect.x, rect.y, rect.x + rect.w, rect.y + rect.h}; }

// Every query takes a fresh snapshot, so a handle is only a place in the current list and may mean
// another display after monitors change.
void read_monitors(MonitorList* list) {
  if (g_test_monitors) {
    *list = g_test_list;
    return;
  }
  list->count = 0;
  if (!wnd_init()) return;
  int n = SDL_GetNumVideoDisplays();
  if (n > kMaxMonitors) n = kMaxMonitors;
  for (int i = 0; i < n; ++i) {
    SDL_Rect bounds, usable;
    // A display that can't be read is left out and the later ones move up, so list places can
    // differ from SDL's indices.
    if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
    // Without a usable area the whole display counts as the work area.
    if (SDL_GetDisplayUsableBounds(i, &usable) != 0) usable = bounds;
    list->bounds[list->count] = to_rect(bounds);
    list->work[list->count] = to_rect(usable);
    ++list->count;
  }
}

// Leaving out the right and bottom edges gives a shared border to one monitor: with 0..1920 beside
// 1920..3840, x = 1920 is on the second.
bool contains(const WndRect& rect, int32_t x_value, int32_t y_value) { return x_value >= rect.left && x_value < rect.right && y_value >= rect.top && y_value < rect.bottom; }

// Measured to the nearest pixel inside, hence the - 1 on the excluded edges. For (2000, 1100) and
// a 1920 x 1080 monitor at the origin, dx = 81 and dy = 21, giving 7002.
int64_t distance_sq(const WndRect& rect, int32_t x_value, int32_t y_value) {
  int64_t dx = 0, dy = 0;
  if (x_value < rect.left) dx = static_cast<int64_t>(rect.left) - x_value;
  if (x_value >= rect.right) dx = static_cast<int64_t>(x_value) - (rect.right - 1);
  if (y_value < rect.top) dy = static_cast<int64_t>(rect.top) - y_value;
  if (y_value >= rect.bottom) dy = static_cast<int64_t>(y_value) - (rect.bottom - 1);
  return dx * dx + dy * dy;
}

WndMonitor fallback(const MonitorList& list, int32_t x_value, int32_t y_value, uint32_t flags) {
  if (list.count == 0) return 0;
  if (flags == WND_MONITOR_DEFAULT_PRIMARY) return 1;
  if (flags != WND_MONITOR_DEFAULT_NEAREST) return 0;
  int best = 0;
  int64_t best_d = distance_sq(list.bounds[0], x_value, y_value);
  for (int i = 1; i < list.count; ++i) {
    int64_t d = distance_sq(list.bounds[i], x_value, y_value);
    // The strict comparison lets the earlier monitor win a tie.
    if (d < best_d) {
      best = i;
      best_d = d;
    }
  }
  return static_cast<WndMonitor>(best + 1);
}

}  // namespace

// The rectangles are copied, so the caller's arrays may go away. Null work areas mean the full
// bounds, and a count of 0 simulates a system with no monitor.
void wnd_set_test_monitors(const WndRect* bounds, const WndRect* work_areas, int count) {
  if (count < 0) {
    g_test_monitors = false;
    return;
  }
  if (count > kMaxMonitors) count = kMaxMonitors;
  g_test_list.count = count;
  for (int i = 0; i < count; ++i) {
    g_test_list.bounds[i] = bounds[i];
    g_test_list.work[i] = work_areas ? work_areas[i] : bounds[i];
  }
  g_test_monitors = true;
}

WndMonitor wnd_monitor_from_point(int32_t x_value, int32_t y_value, uint32_t flags) {
  MonitorList list;
  read_monitors(&list);
  for (int i = 0; i < list.count; ++i)
    if (contains(list.bounds[i], x_value, y_value)) return static_cast<WndMonitor>(i + 1);
  return fallback(list, x_value, y_value, flags);
}

WndMonitor wnd_monitor_from_window(const WndWindow* window, uint32_t flags) {
  WndRect r;
  // The normal rectangle is used, so a minimised window is judged by where it would be restored.
  if (!wnd_get_placement(window, &r, nullptr)) return 0;
  MonitorList list;
  read_monitors(&list);
  int best = -1;
  int64_t best_area = 0;
  for (int i = 0; i < list.count; ++i) {
    const WndRect& b = list.bounds[i];
    const int64_t wx = static_cast<int64_t>(std::min(r.right, b.right)) - std::max(r.left, b.left);
    const int64_t hy = static_cast<int64_t>(std::min(r.bottom, b.bottom)) - std::max(r.top, b.top);
    // Both sides must be positive, or two negative overlaps would multiply into a false area. A
    // 300 high window from 1800 to 2200 covers 36000 on a monitor ending at 1920 and 84000 on its
    // right neighbour, which wins.
    if (wx > 0 && hy > 0 && wx * hy > best_area) {
      best = i;
      best_area = wx * hy;
    }
  }
  if (best >= 0) return static_cast<WndMonitor>(best + 1);
  // A window off every monitor is judged by its centre.
  return fallback(list, r.left + (r.right - r.left) / 2, r.top + (r.bottom - r.top) / 2, flags);
}

bool wnd_monitor_info(WndMonitor monitor, WndRect* bounds, WndRect* work_area, bool* primary) {
  MonitorList list;
  read_monitors(&list);
  // Rejects 0 and handles past the end of the current list before they become an index.
  if (monitor == 0 || monitor > static_cast<WndMonitor>(list.count)) return false;
  const int i = static_cast<int>(monitor - 1);
  if (bounds) *bounds = list.bounds[i];
  if (work_area) *work_area = list.work[i];
  if (primary) *primary = i == 0;
  return true;
}

bool wnd_enum_monitors(WndMonitorEnumFn fn, void* data) {
  MonitorList list;
  read_monitors(&list);
  for (int i = 0; i < list.count; ++i)
    if (!fn(static_cast<WndMonitor>(i + 1), &list.bounds[i], data)) break;
  // True even when fn stopped the walk or there was no monitor to visit.
  return true;
}

bool wnd_primary_work_area(WndRect* out) { return wnd_monitor_info(1, nullptr, out, nullptr); }
