/*
 * Builds the list of display modes and picks entries from it by size, by key or by the current
 * selection. Enumeration collects raw modes of each usable adapter in scratch memory, sorts them
 * so that equal places are neighbours, and keeps the first of each group. The searches read the
 * global table, while the selection is an index in the device record. Changing it or the
 * full-screen wish only raises mode_change there, and gfx_select_display_mode then saves the
 * result.
 */
#include "render/device/display_modes.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/memory/arena.h"
#include "core/system/main_window.h"
#include "core/system/platform_services.h"
#include "core/memory/sort.h"
#include "data/save/video_settings.h"
#include "render/device/lifecycle.h"

DisplayModeTable g_gfx_display_modes;

namespace {

// Exactly kMaxCandidates records of 16 bytes: 256 * 16 = 4096. Change the two constants and the
// record size together.
constexpr size_t kScratchBytes = 4096;
constexpr uint32_t kMaxCandidates = 256;
constexpr uint32_t kMaxRefresh = 10000;
constexpr uint32_t kMaxAdapters = 16;
constexpr int kMaxMonitors = 32;
constexpr float kAspectTolerance = 0.0625f;

// One mode of one adapter before sorting; 16 bytes.
struct ModeCandidate {
  uint16_t width;
  uint16_t height;
  uint16_t refresh;
  uint16_t preference;  // lower is better
  uint8_t monitor;
  uint8_t adapter;
  uint16_t mode_index;
  uint8_t scanline_ordering;
  uint8_t pad[3];
};
static_assert(sizeof(ModeCandidate) == 16);

struct MonitorList {
  WndMonitor monitors[kMaxMonitors];
  int count;
};

bool collect_monitor(WndMonitor monitor, const WndRect*, void* data) {
  auto* list = static_cast<MonitorList*>(data);
  // Monitors past the array's capacity are dropped; an adapter on one of them later gets index -1
  // and is skipped.
  if (list->count < kMaxMonitors) list->monitors[list->count++] = monitor;
  return true;
}

void enum_monitors(MonitorList* list) {
  list->count = 0;
  (g_enum_display_monitors ? g_enum_display_monitors : wnd_enum_monitors)(collect_monitor, list);
}

int index_of(const MonitorList& list, WndMonitor monitor) {
  for (int i = 0; i < list.count; i++)
    if (list.monitors[i] == monitor) return i;
  return -1;
}

// The adapter's current rate first, then 60 Hz, other multiples of 60, an
// unknown rate, and the others from high to low.
uint16_t refresh_preference(uint32_t refresh, uint32_t current) {
  if (refresh == current) return 0;
  if (refresh == 60) return 1;
  if (refresh % 60 == 0 && refresh != 0) return 2;
  if (refresh == 0) return 3;
  // Rates are at most kMaxRefresh here, so the result is at least 10000 and ranks behind the cases
  // above. 144 Hz gives 19856 and 75 Hz 19925, so the higher rate wins.
  return uint16_t(20000 - refresh);
}

// Orders by pixel count, then height, width, monitor, adapter, preference and mode index. All
// rates of one size on one monitor and adapter thus become neighbours with the best first, and the
// mode index settles ties the same way on each run.
int compare_candidates(const void* pa, const void* pb, void*) {
  const auto& a = *static_cast<const ModeCandidate*>(pa);
  const auto& b = *static_cast<const ModeCandidate*>(pb);
  uint32_t pixels_a = uint32_t(a.width) * a.height, pixels_b = uint32_t(b.width) * b.height;
  if (pixels_a != pixels_b) return pixels_a < pixels_b ? -1 : 1;
  const uint32_t keys_a[] = {a.height, a.width, a.monitor, a.adapter, a.preference, a.mode_index};
  const uint32_t keys_b[] = {b.height, b.width, b.monitor, b.adapter, b.preference, b.mode_index};
  for (size_t i = 0; i < sizeof keys_a / sizeof keys_a[0]; i++)
    if (keys_a[i] != keys_b[i]) return keys_a[i] < keys_b[i] ? -1 : 1;
  return 0;
}

bool same_place(const ModeCandidate& first, const ModeCandidate& second) {
  return first.width == second.width && first.height == second.height && first.monitor == second.monitor && first.adapter == second.adapter;
}

void name_entry(DisplayModeEntry* entry, const DisplayModeEntry* previous, bool one_monitor,
                const GpuAdapterIdentifier& id) {
  int len = one_monitor ? std::snprintf(entry->name, sizeof entry->name, "%dx%d", entry->width, entry->height)
                        : std::snprintf(entry->name, sizeof entry->name, "%dx%d, Monitor %d", entry->width, entry->height,
                                        entry->monitor + 1);
  // Entries arrive sorted, so another adapter with the same size and monitor directly follows the
  // previous entry. The first adapter of such a group keeps the plain name.
  if (previous && previous->width == entry->width && previous->height == entry->height && previous->monitor == entry->monitor) {
    // A second adapter on the same monitor: its description, or its number
    // when the description would not fit.
    int description = int(strnlen(id.description, sizeof id.description));
    // The 3 stands for the space and the two parentheses. After "1280x720" (8 characters) the
    // limit is 55, so a description of up to 51 characters is used and a longer one gives way to
    // the adapter number.
    if (description + 3 >= kDisplayModeNameSize - 1 - len)
      std::snprintf(entry->name + len, sizeof entry->name - size_t(len), " (Adapter %d)", entry->adapter + 1);
    else
      std::snprintf(entry->name + len, sizeof entry->name - size_t(len), " (%s)", id.description);
  }
  int key = std::snprintf(entry->key, sizeof entry->key, "%dx%d, Monitor %d (Adapter ", entry->width, entry->height, entry->monitor + 1);
  // Each step needs room for two digits and the terminator. "1280x720, Monitor 1 (Adapter " takes
  // 29 characters, so the 32 digits and the closing parenthesis make 62 of the 66 bytes.
  for (int i = 0; i < 16 && key + 3 <= int(sizeof entry->key); i++)
    key += std::snprintf(entry->key + key, sizeof entry->key - size_t(key), "%02X", id.device_identifier[i]);
  if (key + 2 <= int(sizeof entry->key)) std::snprintf(entry->key + key, sizeof entry->key - size_t(key), ")");
}

int64_t pixel_difference(const DisplayModeEntry& entry, int32_t width, int32_t height) {
  // Widened to 64 bits before multiplying, since the product of two large sizes can exceed 32
  // bits.
  int64_t d = int64_t(entry.width) * entry.height - int64_t(width) * height;
  return d < 0 ? -d : d;
}

bool sixty_on_first_monitor(const DisplayModeEntry& entry) {
  return (entry.refresh == 59 || entry.refresh == 60) && entry.monitor == 0;
}

// The window's monitor as an index into the desktop monitors, -1 for none.
int window_monitor_index() {
  MonitorList list;
  enum_monitors(&list);
  return index_of(list, gfx_window_monitor());
}

}  // namespace

// Gives 0 when there is no runtime. The out array must have room for kDisplayModeCapacity entries,
// and the caller stores the returned count.
uint16_t gfx_enum_display_modes(DisplayModeEntry* out, GpuFormat back_buffer_format, GpuFormat depth_format) {
  GpuRuntime* rt = g_gfx_device.runtime;
  if (!rt) return 0;
  uint8_t* scratch_mark = arena_scratch_mark();
  auto* candidates = static_cast<ModeCandidate*>(arena_scratch_alloc(kScratchBytes, 16));
  uint32_t count = 0;
  // Indexed by adapter number, because the names are made after sorting, when candidates of
  // several adapters are mixed.
  static GpuAdapterIdentifier ids[kMaxAdapters];
  MonitorList monitors;
  enum_monitors(&monitors);
  bool used_monitor[kMaxMonitors] = {};
  int distinct_monitors = 0;

  uint32_t adapters = gpu_adapter_count(rt);
  if (adapters > kMaxAdapters) adapters = kMaxAdapters;
  for (uint32_t a = 0; a < adapters && count < kMaxCandidates; a++) {
    if (gpu_failed(gpu_adapter_identifier(rt, a, &ids[a]))) continue;
    // Makes sure the description ends within its array before it is printed as text.
    ids[a].description[sizeof ids[a].description - 1] = '\0';
    uint32_t modes = gpu_adapter_mode_count(rt, a, GPU_FMT_X8R8G8B8);
    if (modes == 0) continue;
    if (!gfx_check_adapter(a, back_buffer_format, depth_format, false, GPU_PRESENT_INTERVAL_ONE)) continue;
    int monitor = index_of(monitors, gpu_adapter_monitor(rt, a));
    if (monitor < 0) continue;
    // Counts only monitors of adapters that passed the checks above. Several adapters on one
    // monitor count once, so names then still go without a monitor number.
    if (!used_monitor[monitor]) {
      used_monitor[monitor] = true;
      distinct_monitors++;
    }
    // Zeroed first, so if the query leaves it untouched, the current rate reads as unknown.
    GpuDisplayMode current = {};
    gpu_adapter_display_mode(rt, a, &current);
    for (uint32_t m = 0; m < modes && count < kMaxCandidates; m++) {
      GpuDisplayMode mode;
      if (gpu_failed(gpu_adapter_mode(rt, a, GPU_FMT_X8R8G8B8, m, &mode))) continue;
      // Keeps the values within the 16-bit fields and the refresh rate within the range
      // refresh_preference relies on.
      if (mode.refresh_rate > kMaxRefresh || mode.width > 0xffff || mode.height > 0xffff) continue;
      ModeCandidate& c = candidates[count++];
      c = {};
      c.width = uint16_t(mode.width);
      c.height = uint16_t(mode.height);
      c.refresh = uint16_t(mode.refresh_rate);
      c.preference = refresh_preference(mode.refresh_rate, current.refresh_rate);
      c.monitor = uint8_t(monitor);
      c.adapter = uint8_t(a);
      c.mode_index = uint16_t(m);
      c.scanline_ordering = uint8_t(mode.scanline_ordering);
    }
  }

  uint16_t entries = 0;
  if (count) {
    sort_records_cmp(candidates, candidates + count, sizeof(ModeCandidate), compare_candidates, nullptr);
    for (uint32_t i = 0; i < count && entries < kDisplayModeCapacity; i++) {
      const ModeCandidate& c = candidates[i];
      // Comparing with the direct neighbour is enough because of the sort order.
      if (i > 0 && same_place(c, candidates[i - 1])) continue;  // a less preferred refresh rate
      DisplayModeEntry& e = out[entries];
      e = {};
      e.width = c.width;
      e.height = c.height;
      e.refresh = c.refresh;
      e.monitor = c.monitor;
      e.adapter = c.adapter;
      e.mode_index = c.mode_index;
      e.scanline_ordering = c.scanline_ordering;
      name_entry(&e, entries ? &out[entries - 1] : nullptr, distinct_monitors <= 1, ids[c.adapter]);
      entries++;
    }
  }
  arena_scratch_restore(scratch_mark);
  return entries;
}

// Height comes before width in the parameters. Three passes go from strict to loose, and the last
// one ignores the monitor as well, so a non-empty table always gives an entry.
const DisplayModeEntry* gfx_find_mode_by_size(int32_t height, int32_t width, int32_t monitor) {
  const DisplayModeTable& t = g_gfx_display_modes;
  if (!t.count) return nullptr;
  auto on_monitor = [monitor](const DisplayModeEntry& entry) { return monitor < 0 || entry.monitor == monitor; };
  for (int i = 0; i < t.count; i++) {
    const DisplayModeEntry& e = t.entries[i];
    if (on_monitor(e) && e.width == width && e.height == height) return &e;
  }
  const float aspect = height > 0 ? float(width) / float(height) : 0.0f;
  const DisplayModeEntry* best = nullptr;
  int64_t best_difference = 0;
  for (int i = 0; i < t.count; i++) {
    const DisplayModeEntry& e = t.entries[i];
    // For a wanted 1920x1080 (1.778), 1366x768 (1.779) is close enough, while 1280x800 (1.6)
    // differs by 0.178 and is passed over.
    if (!on_monitor(e) || std::fabs(float(e.width) / float(e.height) - aspect) > kAspectTolerance) continue;
    int64_t d = pixel_difference(e, width, height);
    // The strict comparison keeps the earlier entry on a tie, which is the smaller size in a table
    // sorted by pixel count.
    if (!best || d < best_difference) best = &e, best_difference = d;
  }
  if (best) return best;
  for (int i = 0; i < t.count; i++) {
    int64_t d = pixel_difference(t.entries[i], width, height);
    if (!best || d < best_difference) best = &t.entries[i], best_difference = d;
  }
  return best;
}

int gfx_find_mode_exact(int32_t height, int32_t width) {
  const DisplayModeTable& t = g_gfx_display_modes;
  for (int i = 0; i < t.count; i++) {
    const DisplayModeEntry& e = t.entries[i];
    if (e.width == width && e.height == height && sixty_on_first_monitor(e)) return i;
  }
  return -1;
}

int gfx_choose_display_mode(int32_t width, int32_t height) {
  int exact = gfx_find_mode_exact(height, width);
  if (exact >= 0) return exact;
  const DisplayModeTable& t = g_gfx_display_modes;
  int best = -1;
  int64_t best_difference = 0;
  for (int i = 0; i < t.count; i++) {
    if (!sixty_on_first_monitor(t.entries[i])) continue;
    int64_t d = pixel_difference(t.entries[i], width, height);
    if (best < 0 || d < best_difference) best = i, best_difference = d;
  }
  // The fallback 0 is returned for an empty table too; gfx_selected_display_mode checks the range
  // before an index is used.
  return best < 0 ? 0 : best;
}

int gfx_find_display_mode(const char* key) {
  const DisplayModeTable& t = g_gfx_display_modes;
  if (!key) return -1;
  for (int i = 0; i < t.count; i++)
    if (std::strncmp(t.entries[i].key, key, sizeof t.entries[i].key) == 0) return i;
  return -1;
}

// The selection is checked against the current count, so an index left over from a longer table
// gives null instead of a stale entry.
const DisplayModeEntry* gfx_selected_display_mode() {
  int i = g_gfx_device.selected_mode;
  return i >= 0 && i < g_gfx_display_modes.count ? &g_gfx_display_modes.entries[i] : nullptr;
}

int gfx_set_fullscreen(bool on, bool follow) {
  GfxDeviceRecord& g = g_gfx_device;
  // No change of the wish means no mode_change, so repeated calls do not ask for another device
  // update.
  if (bool(g.fullscreen) == on) return 0;
  if (on) {
    const DisplayModeEntry* selected = gfx_selected_display_mode();
    // Without a selected mode the request is dropped and the device stays windowed. Turning full
    // screen off needs no selection.
    if (!selected) return 0;
    if (follow) {
      int monitor = window_monitor_index();
      const DisplayModeTable& t = g_gfx_display_modes;
      for (int i = 0; i < t.count; i++) {
        const DisplayModeEntry& e = t.entries[i];
        // If the window's monitor has no entry of this size, the loop ends without a match and the
        // old selection stays.
        if (e.width == selected->width && e.height == selected->height && e.monitor == monitor) {
          g.selected_mode = int16_t(i);
          break;
        }
      }
    }
  }
  g.fullscreen = on;
  g.mode_change = 1;
  return 1;
}

void gfx_select_display_mode(int index, bool fullscreen) {
  GfxDeviceRecord& g = g_gfx_device;
  if (index >= 0 && index < g_gfx_display_modes.count && index != g.selected_mode) {
    g.selected_mode = int16_t(index);
    // Needed when full screen is already on: gfx_set_fullscreen then returns early and would not
    // report the new mode. In a window the new index is just remembered.
    if (fullscreen) g.mode_change = 1;
  }
  gfx_set_fullscreen(fullscreen, index < 0);
  const DisplayModeEntry* selected = gfx_selected_display_mode();
  // Written on each call, even when nothing changed. The mode is saved by its key rather than its
  // index, since indices depend on the adapters and monitors present.
  const MainWindow& w = g_main_window;
  settings_write_video(&g_main_window, w.x, w.y, w.width, w.height, g.fullscreen, selected ? selected->key : "",
                       g.video_flags);
}

void gfx_toggle_fullscreen() { gfx_select_display_mode(-1, !g_gfx_device.fullscreen); }
