#include "core/system/platform_services.h"

#include <cstring>

#include "core/threads/thread.h"
#include "platform/os/os_places.h"
#include "platform/os/os_thread.h"

MonitorFromWindowFn g_monitor_from_window = nullptr;
GetMonitorInfoFn g_get_monitor_info = nullptr;
EnumDisplayMonitorsFn g_enum_display_monitors = nullptr;
KnownFolderPathFn g_known_folder_path = nullptr;

namespace {

// The user's folders by folder number: the folder of the current lookup and
// the number of the older one (0: the older lookup has none).
struct KnownFolderRow {
  int folder;
  int older_number;
};
constexpr KnownFolderRow kKnownFolders[] = {
    {OS_FOLDER_LOCAL_APP_DATA, OS_NUMBERED_FOLDER_LOCAL_APP_DATA},
    {OS_FOLDER_SAVED_GAMES, 0},
};

const WndRect kFallbackWorkArea = {0, 0, 640, 480};

// Decimal digits only, at least one; wraps past 32 bits like the system's
// number parser.
bool parse_decimal_u32(const char* text, size_t len, uint32_t* out) {
  if (len == 0) return false;
  uint32_t v = 0;
  for (size_t i = 0; i < len; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10u + static_cast<uint32_t>(text[i] - '0');
  }
  *out = v;
  return true;
}

struct MonitorSearch {
  WndMonitor wanted;
  int index;
  bool found;
};

bool core_monitor_enum_proc(WndMonitor monitor, const WndRect*, void* data) {
  MonitorSearch* s = static_cast<MonitorSearch*>(data);
  if (monitor == s->wanted) {
    s->found = true;
    return false;
  }
  ++s->index;
  return true;
}

}  // namespace

uint32_t g_main_affinity = 1;

void core_platform_init() {
  uint32_t process_mask = 0;
  if (!os_process_affinity(&process_mask)) process_mask = 0;
  uint32_t main_mask = 1, worker_mask = 1;
  core_affinity_split(process_mask, &main_mask, &worker_mask);
  g_worker_affinity = worker_mask;
  g_main_affinity = main_mask;
  // The main thread keeps the whole process mask: threads that libraries
  // start from it (the software rasteriser's, the audio output's) inherit
  // its mask here, and one processor would starve them. Workers still stay
  // off the main thread's processor.
  // Sleeps and waits here are already fine-grained; no timer period to set.
  g_monitor_from_window = wnd_monitor_from_window;
  g_get_monitor_info = wnd_monitor_info;
  g_enum_display_monitors = wnd_enum_monitors;
  g_known_folder_path = os_known_folder_path;
}

void core_show_cursor(bool show) {
  const int target = show ? 0 : -1;
  int counter = wnd_show_cursor(show);
  while (counter < target) counter = wnd_show_cursor(true);
  while (counter > target) counter = wnd_show_cursor(false);
}

void core_monitor_work_area(WndMonitor monitor, WndRect* out) {
  WndRect work;
  if (g_get_monitor_info && g_get_monitor_info(monitor, nullptr, &work, nullptr)) {
    *out = work;
  } else {
    *out = kFallbackWorkArea;
  }
}

int core_monitor_index(WndMonitor monitor) {
  if (!g_enum_display_monitors) return -1;
  MonitorSearch s{monitor, 0, false};
  g_enum_display_monitors(core_monitor_enum_proc, &s);
  return s.found ? s.index : -1;
}

WndMonitor core_monitor_of_rect(int32_t left, int32_t top, int32_t width, int32_t height) {
  const WndMonitor m = wnd_monitor_from_point(left, top, WND_MONITOR_DEFAULT_NULL);
  if (!m) return 0;
  if (wnd_monitor_from_point(left, top + height, WND_MONITOR_DEFAULT_NULL) != m) return 0;
  if (wnd_monitor_from_point(left + width, top, WND_MONITOR_DEFAULT_NULL) != m) return 0;
  if (wnd_monitor_from_point(left + width, top + height, WND_MONITOR_DEFAULT_NULL) != m) return 0;
  return m;
}

WndMonitor core_monitor_at_point(int32_t x_value, int32_t y_value, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
  const WndMonitor m = wnd_monitor_from_point(x_value, y_value, WND_MONITOR_DEFAULT_NEAREST);
  WndRect work;
  bool ok = m && g_get_monitor_info && g_get_monitor_info(m, nullptr, &work, nullptr);
  if (!ok) ok = wnd_primary_work_area(&work);
  if (!ok) work = kFallbackWorkArea;
  *left = work.left;
  *top = work.top;
  *right = work.right;
  *bottom = work.bottom;
  return m;
}

WndMonitor core_work_area_centre_under_cursor(int32_t* x_values, int32_t* y_values) {
  int32_t cx = 0, cy = 0;
  wnd_cursor_pos(&cx, &cy);
  int32_t l, t, r, b;
  const WndMonitor m = core_monitor_at_point(cx, cy, &l, &t, &r, &b);
  *x_values = l + (r - l) / 2;
  *y_values = t + (b - t) / 2;
  return m;
}

bool core_read_installed(uint32_t* out) {
  uint8_t data[16];
  uint32_t size = sizeof(data);
  uint32_t kind = 0;
  if (os_read_installed(&kind, data, &size) != OsValueResult::ok) return false;
  if (kind == OS_VALUE_STRING && size >= 1 && size <= 15) {
    size_t len = size;
    if (data[len - 1] == 0) --len;
    return parse_decimal_u32(reinterpret_cast<const char*>(data), len, out);
  }
  if (kind == OS_VALUE_NUMBER && size == 4) {
    std::memcpy(out, data, 4);
    return true;
  }
  return false;
}

int core_known_folder_path(int folder, char* out) {
  out[0] = '\0';
  // Folder numbers come from callers; only the table's own are looked up.
  if (folder < 0 || folder >= static_cast<int>(sizeof(kKnownFolders) / sizeof(kKnownFolders[0]))) return 0;
  const KnownFolderRow& row = kKnownFolders[folder];
  size_t len;
  if (g_known_folder_path) {
    len = g_known_folder_path(row.folder, out, kKnownFolderPathSize);
  } else {
    if (row.older_number == 0) return 0;
    len = os_numbered_folder_path(row.older_number, out, kKnownFolderPathSize);
  }
  if (len == 0 || len >= static_cast<size_t>(kKnownFolderPathSize)) {
    out[0] = '\0';
    return 0;
  }
  return static_cast<int>(len);
}
