// The engine core's platform services: start-up of affinities and optional
// system functions, the cursor counter, monitor queries, the machine value
// "Installed" and the user's folders. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/wnd/wnd.h"

// Optional system functions, looked up at start-up; null when the system
// lacks them, and callers then take their fallbacks.
using MonitorFromWindowFn = WndMonitor (*)(const WndWindow* window, uint32_t flags);
using GetMonitorInfoFn = bool (*)(WndMonitor monitor, WndRect* bounds, WndRect* work_area, bool* primary);
using EnumDisplayMonitorsFn = bool (*)(WndMonitorEnumFn fn, void* data);
using KnownFolderPathFn = size_t (*)(int folder, char* out, size_t cap);
extern MonitorFromWindowFn g_monitor_from_window;
extern GetMonitorInfoFn g_get_monitor_info;
extern EnumDisplayMonitorsFn g_enum_display_monitors;
extern KnownFolderPathFn g_known_folder_path;

// Tier-1 start-up: main-thread and worker affinities, optional system functions.
void core_platform_init();

// Drives the system's cursor display counter to exactly 0 (show) or -1 (hide).
void core_show_cursor(bool show);

// The monitor's work area; 0, 0, 640, 480 when it cannot be read.
void core_monitor_work_area(WndMonitor monitor, WndRect* out);
// The monitor's place in the system's enumeration order, -1 when not found.
int core_monitor_index(WndMonitor monitor);
// The monitor that holds all four corners of the rectangle (the far corners
// are the points just outside it), or 0 when they do not lie on one monitor.
WndMonitor core_monitor_of_rect(int32_t left, int32_t top, int32_t width, int32_t height);
// The monitor nearest to the point and its work area; when there is none or
// it cannot be read, the primary work area (0, 0, 640, 480 without one).
WndMonitor core_monitor_at_point(int32_t x_value, int32_t y_value, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
// The centre of the work area of the monitor nearest to the cursor.
WndMonitor core_work_area_centre_under_cursor(int32_t* x_values, int32_t* y_values);

// The machine value "Installed" as a number: a string of 1 to 15 bytes
// holding an unsigned decimal number, or a 4-byte number. False otherwise.
bool core_read_installed(uint32_t* out);

// Folder numbers of core_known_folder_path.
enum : int {
  kFolderLocalAppData = 0,
  kFolderSavedGames = 1,
};
constexpr int kKnownFolderPathSize = 260;
// Writes the folder's path into out (kKnownFolderPathSize bytes) and returns
// its length; 0 (and an empty text) on any failure.
int core_known_folder_path(int folder, char* out);
