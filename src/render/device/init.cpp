// The device's start-up, its presentation parameters and adapter choice,
// applying display settings, and the frame begin that recovers a lost
// device.
#include <cstring>

#include "core/system/main_window.h"
#include "core/system/platform_services.h"
#include "data/save/video_settings.h"
#include "platform/gpu/gpu_choice.h"
#include "platform/os/os.h"
#include "platform/os/os_thread.h"
#include "render/device/adapter_defaults.h"
#include "render/device/lifecycle.h"
#include "render/device/display_modes.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/window_sink.h"

// The wait between recovery tries goes through this pointer, so it can be replaced without
// touching the loop.
GfxSleepFn g_gfx_retry_sleep = os_sleep_ms;

namespace {

constexpr const char* kCaption = "Kelvo/Strun";
constexpr const char* kHardwareMessage =
    "I'm very sorry, but your graphics hardware does not meet the minimum requirements to run Kelvo/Strun. "
    "The game will exit.";
constexpr const char* kDriverMessage =
    "I'm very sorry, but your graphics driver cannot recreate the window. Please try to run the game again.";

// Compared with a counter that starts at 0 and must exceed it, so the window fallback first
// happens when the counter is 31.
constexpr int kFallbackWindowedTry = 30;  // in full screen, later tries fall back to a window
constexpr int kForcedRecreateTries[] = {20, 40};
constexpr int kLastTry = 49;
// Fifty failed tries sleep about 5 seconds in total before the run ends.
constexpr uint32_t kRetrySleepMs = 100;
constexpr int32_t kFallbackWidth = 800;
constexpr int32_t kFallbackHeight = 600;

[[noreturn]] void fatal(const char* text) { os_fatal(text, kCaption, -1); }


// Built from the wish in video_flags, while params holds what the device was last given; the frame
// begin compares the two.
uint32_t wanted_interval() {
  return (g_gfx_device.video_flags & GFX_VIDEO_VSYNC) ? GPU_PRESENT_INTERVAL_ONE : GPU_PRESENT_INTERVAL_IMMEDIATE;
}

// The adapter lookups return -1 for no match, so the sign is tested before the cast to unsigned.
bool valid_adapter(int adapter) {
  return g_gfx_device.runtime && adapter >= 0 && uint32_t(adapter) < gpu_adapter_count(g_gfx_device.runtime);
}

void record_adapter_state() {
  GfxDeviceRecord& g = g_gfx_device;
  g.monitor = gpu_adapter_monitor(g.runtime, g.adapter);
  GpuDisplayMode mode;
  // A failed query keeps the display format recorded earlier.
  if (!gpu_failed(gpu_adapter_display_mode(g.runtime, g.adapter, &mode))) g.display_format = mode.format;
}

// Retries until the device can draw: in full screen a window after 30
// tries, a new device at the 20th and 40th; the 50th failure ends the run.
void recover_device() {
  GfxDeviceRecord& g = g_gfx_device;
  for (int i = 0; !gfx_check_device(); i++) {
    // Clearing fullscreen turns this branch off for the later tries, which is what lets try 40
    // reach the forced recreation below.
    if (g.fullscreen && i > kFallbackWindowedTry) {
      g.fullscreen = 0;
      if (g_main_window.window) core_window_set_client_size(kFallbackWidth, kFallbackHeight, &g_main_window);
    } else if (i == kForcedRecreateTries[0] || i == kForcedRecreateTries[1]) {
      g.recreate = 1;
      g.lost = 0;
    }
    g_gfx_retry_sleep(kRetrySleepMs);
    // Checked after the tries' own remedies and the sleep, so the last failure waits once more
    // before the message.
    if (i >= kLastTry) fatal(kDriverMessage);
  }
}

// In full screen the cursor hides while the window has the focus; it shows
// again once the wish is windowed.
void update_cursor() {
  GfxDeviceRecord& g = g_gfx_device;
  const uint32_t f = g_main_window.flags;
  // This also fails when the window is inactive, minimised or closing, so a hidden cursor comes
  // back in those cases too, not only in windowed mode.
  if (g.fullscreen && (f & kWindowActive) && !(f & (kWindowMinimised | kWindowQuit))) {
    int32_t w, h;
    bool hide = wnd_focus_window() == g_main_window.window && core_window_client_size(&g_main_window, &w, &h) != 1;
    core_show_cursor(!hide);
    // Remembers that the cursor was hidden here, so the branch below shows it once and then leaves
    // it alone.
    g.cursor_hidden = hide;
  } else if (g.cursor_hidden) {
    core_show_cursor(true);
    g.cursor_hidden = 0;
  }
}

}  // namespace

// ---- Adapters ---------------------------------------------------------------

uintptr_t gfx_window_monitor() {
  if (!g_main_window.window) return 0;
  MonitorFromWindowFn from_window = g_monitor_from_window ? g_monitor_from_window : wnd_monitor_from_window;
  return from_window(g_main_window.window, WND_MONITOR_DEFAULT_PRIMARY);
}

// Tests an adapter against the whole combination the device would be made with: display format,
// back buffer, depth format and present interval. One failed query rejects it.
bool gfx_check_adapter(uint32_t adapter, GpuFormat back_buffer_format, GpuFormat depth_format, bool windowed,
                       uint32_t interval) {
  GpuRuntime* rt = g_gfx_device.runtime;
  if (!rt) return false;
  // Full screen assumes this display format; a window has to live with the desktop's current one,
  // which replaces it below.
  GpuFormat display = GPU_FMT_X8R8G8B8;
  if (windowed) {
    GpuDisplayMode mode;
    // In windowed mode a desktop narrower than 200 or lower than 150 rejects the adapter.
    if (gpu_failed(gpu_adapter_display_mode(rt, adapter, &mode)) || mode.width < 200 || mode.height < 150)
      return false;
    display = mode.format;
  }
  GpuCaps caps;
  if (gpu_failed(gpu_adapter_caps(rt, adapter, &caps))) return false;
  if (gpu_failed(gpu_check_device_type(rt, adapter, display, back_buffer_format, windowed))) return false;
  // The back buffer format must also support blending after the pixel shader, asked here as a
  // texture usage.
  if (gpu_failed(gpu_check_device_format(rt, adapter, display, GPU_USAGE_QUERY_POSTPIXELSHADER_BLENDING,
                                         GPU_RTYPE_TEXTURE, back_buffer_format)))
    return false;
  if (gpu_failed(gpu_check_depth_stencil_match(rt, adapter, display, back_buffer_format, depth_format))) return false;
  // An interval of 0 asks for nothing special and passes; any other must appear in the adapter's
  // mask of supported intervals.
  return interval == 0 || (caps.presentation_intervals & interval) != 0;
}

int gfx_adapter_of_monitor(uintptr_t monitor) {
  GpuRuntime* rt = g_gfx_device.runtime;
  if (!rt) return -1;
  uint32_t n = gpu_adapter_count(rt);
  for (uint32_t a = 0; a < n; a++)
    if (gpu_adapter_monitor(rt, a) == monitor) return int(a);
  return -1;
}

int gfx_choose_adapter(uintptr_t monitor, GpuFormat back_buffer_format, GpuFormat depth_format, bool windowed,
                       uint32_t interval) {
  // The adapter that drives the window's monitor gets the first chance. If it is 1 of 3 and fails,
  // 0 and then 2 are tried; with no match at all, first is -1 and the loop skips nothing.
  int first = gfx_adapter_of_monitor(monitor);
  if (first >= 0 && gfx_check_adapter(uint32_t(first), back_buffer_format, depth_format, windowed, interval))
    return first;
  uint32_t n = g_gfx_device.runtime ? gpu_adapter_count(g_gfx_device.runtime) : 0;
  for (uint32_t a = 0; a < n; a++)
    if (int(a) != first && gfx_check_adapter(a, back_buffer_format, depth_format, windowed, interval)) return int(a);
  return -1;
}

int gfx_msaa_quality(uint32_t adapter, GpuFormat back_buffer_format, GpuFormat depth_format, uint32_t samples,
                     uint32_t wanted_quality) {
  GpuRuntime* rt = g_gfx_device.runtime;
  uint32_t colour_levels = 0, depth_levels = 0;
  if (!rt || gpu_failed(gpu_check_multisample(rt, adapter, back_buffer_format, true, samples, &colour_levels)) ||
      gpu_failed(gpu_check_multisample(rt, adapter, depth_format, true, samples, &depth_levels)))
    return -1;
  // Colour and depth buffers must share one quality, so the smaller level count rules. Levels 3
  // and 2 with a wanted quality of 5 give 1, the highest valid index; a count of 0 gives -1, the
  // same answer as a failed query.
  int levels = int(colour_levels < depth_levels ? colour_levels : depth_levels);
  int q = int(wanted_quality) < levels - 1 ? int(wanted_quality) : levels - 1;
  return q;
}

// ---- Start-up ---------------------------------------------------------------

bool gfx_device_start_up(GpuFormat back_buffer_format, GpuFormat depth_format,
                         const DeviceSettingsProvider* provider) {
  GfxDeviceRecord& g = g_gfx_device;
  gfx_device_create_pools();
  g.back_buffer_format = back_buffer_format;
  g.depth_format = depth_format;
  g.provider = provider;
  g.adapter_row = nullptr;
  g.settings_pending = 0;
  // -1 stands for no selected mode until the lookup below finds one.
  g.selected_mode = -1;
  g.device = nullptr;
  g.runtime = gpu_runtime_create_chosen();
  if (!g.runtime) return false;
  // Needs the runtime, and has to precede the lookup, which yields an entry of this table.
  g_gfx_display_modes.count = gfx_enum_display_modes(g_gfx_display_modes.entries, back_buffer_format, depth_format);
  // The selection is kept as an index into the table, not as a pointer; when nothing matches it
  // stays -1.
  if (const DisplayModeEntry* e = gfx_find_mode_by_size(486, 888, -1))
    g.selected_mode = int16_t(e - g_gfx_display_modes.entries);
  g.fullscreen = 0;
  g.pacing_on = 0;
  // With both vsync fields cleared, gfx_pace_vsync_frame must count 30 fast presents in a row
  // before it starts to wait by itself.
  g.vsync_unthrottled = 0;
  g.fast_presents = 0;
  g.pacing_enabled = 1;
  // A window that OpenGL draws into carries its surface from creation.
  wnd_set_gl_surface(gpu_runtime_kind(g.runtime) == GPU_BACKEND_GL);
  VideoSettings saved;
  const bool have_saved = settings_read_video(&saved);
  // A null settings pointer tells the window creation that nothing was saved.
  if (!core_window_create(&kGfxWindowSink, &g_main_window, have_saved ? &saved : nullptr)) return false;
  settings_save_video(&g_main_window);
  // gfx_setup_device takes the first back buffer size from the client size read here.
  gfx_read_client_size();
  gfx_setup_device(back_buffer_format, depth_format, provider);
  // The setup returns no result; a device that is still null is how its failure shows. The dynamic
  // buffers come after this test because they are made on the device.
  if (!g.device || !gfx_device_meets_requirements(g.caps)) return false;
  if (!gfx_create_dynamic_buffers()) return false;
  gfx_tell_input_main_window(g_main_window.window);
  return true;
}

void gfx_device_init(GpuFormat back_buffer_format, GpuFormat depth_format, const DeviceSettingsProvider* provider) {
  if (!gfx_device_start_up(back_buffer_format, depth_format, provider)) fatal(kHardwareMessage);
}

// Makes the first device, in windowed mode: fills the parameters from the client size, picks an
// adapter, settles the video flags and multisampling, fits the window to the back buffer and then
// creates the device. The order matters, as each step reads what the one before it stored.
void gfx_setup_device(GpuFormat back_buffer_format, GpuFormat depth_format, const DeviceSettingsProvider* provider) {
  GfxDeviceRecord& g = g_gfx_device;
  GpuPresentParams& p = g.params;
  p = {};
  p.back_buffer_width = uint32_t(g.client_width);
  p.back_buffer_height = uint32_t(g.client_height);
  p.back_buffer_format = back_buffer_format;
  p.back_buffer_count = 2;
  p.swap_effect = GPU_SWAPEFFECT_DISCARD;
  p.window = g_main_window.window;
  p.windowed = 1;
  p.enable_auto_depth_stencil = 0;
  p.auto_depth_stencil_format = GPU_FMT_D24S8;
  p.presentation_interval = wanted_interval();

  // Read before the window can be moved, and used again below to place it on the same monitor.
  const uintptr_t monitor = gfx_window_monitor();
  int adapter = gfx_choose_adapter(monitor, back_buffer_format, depth_format, true, p.presentation_interval);
  // Returning here leaves the device null, which gfx_device_start_up reports as failure.
  if (adapter < 0) return;  // no adapter can make the device
  g.adapter = uint32_t(adapter);

  if (!g_main_window.settings_loaded) {
    // A first run: the processor's defaults become the settings.
    GpuAdapterIdentifier id = {};
    if (gpu_failed(gpu_adapter_identifier(g.runtime, g.adapter, &id))) id = {};
    // Ends the description whatever the driver wrote, so it can be read as a string.
    id.description[sizeof id.description - 1] = '\0';
    // The vendor goes into the high 16 bits and the device into the low 16: 0x1234 and 0x5678 make
    // 0x12345678.
    AdapterDefaults d = gfx_adapter_defaults(id.description, id.vendor_id << 16 | (id.device_id & 0xffff));
    const char* key = "";
    // A default mode outside the table is ignored, and the back buffer keeps the window's client
    // size.
    if (d.mode_index >= 0 && d.mode_index < g_gfx_display_modes.count) {
      const DisplayModeEntry& e = g_gfx_display_modes.entries[d.mode_index];
      g.selected_mode = int16_t(d.mode_index);
      p.back_buffer_width = e.width;
      p.back_buffer_height = e.height;
      key = e.key;
    }
    const MainWindow& w = g_main_window;
    settings_write_video(&g_main_window, w.x, w.y, int32_t(p.back_buffer_width), int32_t(p.back_buffer_height), 0,
                         key, d.video_flags);
    g.video_flags = g_gfx_video_flags = d.video_flags;
  } else {
    g.video_flags = g_gfx_video_flags = g_main_window.video_flags;
  }

  // Runs after the back buffer size is settled, because the provider works from that size.
  if (provider && provider->fill_settings)
    provider->fill_settings(g.settings.bytes, int32_t(p.back_buffer_width), int32_t(p.back_buffer_height));
  // One byte carries both multisample wishes, samples in the low four bits and quality in the high
  // four: 0x24 asks for 4 samples at quality 2.
  const uint8_t multisample = g.settings.bytes[1];
  const uint32_t samples = multisample & 0x0f;
  // Without a sample count, four samples say whether antialiasing could be had.
  int quality = gfx_msaa_quality(g.adapter, back_buffer_format, depth_format, samples ? samples : 4,
                                 samples ? multisample >> 4 : 0);
  if (samples && quality >= 0) {
    p.multisample_type = samples;
    p.multisample_quality = uint32_t(quality);
  }
  g.msaa_supported = quality >= 0;
  gfx_set_video_flags(g.video_flags);

  GpuDisplayMode mode;
  if (!gpu_failed(gpu_adapter_display_mode(g.runtime, g.adapter, &mode))) g.display_format = mode.format;
  // A first-run default mode can differ from the window's size. The client size is read again
  // after the move because gfx_choose_device_params works from it.
  if (g_main_window.window &&
      (uint32_t(g.client_width) != p.back_buffer_width || uint32_t(g.client_height) != p.back_buffer_height)) {
    core_window_place(&g_main_window, int32_t(p.back_buffer_width), int32_t(p.back_buffer_height), monitor);
    gfx_read_client_size();
  }

  // g.adapter already holds a usable choice, which the function returns unchanged if its own pick
  // fails the check.
  g.adapter = gfx_choose_device_params(multisample);
  gfx_create_device();
  g.monitor = gpu_adapter_monitor(g.runtime, g.adapter);
  // Cleared last, so a mode change noted during the setup does not make the first frame apply the
  // settings again.
  g.mode_change = 0;
  g.lost = 0;
  g.recreate = 0;
}

// ---- Display settings -------------------------------------------------------

uint32_t gfx_choose_device_params(uint8_t multisample) {
  // Works out size, adapter, interval and multisampling for the current wish and writes them to
  // g.params. It returns the adapter without storing it, so that the caller can compare it with
  // the one in use.
  GfxDeviceRecord& g = g_gfx_device;
  const DisplayModeEntry* mode = gfx_selected_display_mode();
  // A full-screen wish without a selected mode is handled as windowed.
  const bool full = g.fullscreen && mode;
  uint32_t width, height, refresh = 0;
  int adapter;
  if (full) {
    width = mode->width;
    height = mode->height;
    refresh = mode->refresh;
    adapter = mode->adapter;
  } else if (g_main_window.window) {
    // The window keeps the sizing limits; its monitor decides the adapter.
    gfx_read_client_size();
    int32_t w = g.client_width, h = g.client_height;
    gfx_on_sizing(&w, &h, kFallbackWidth, kFallbackHeight, 1, 1);
    core_window_set_client_size(w, h, &g_main_window);
    // Reads back the size the window really took, which may differ from the one asked for, and
    // refreshes window_monitor for the adapter lookup.
    gfx_read_client_size();
    width = uint32_t(g.client_width);
    height = uint32_t(g.client_height);
    adapter = gfx_adapter_of_monitor(g.window_monitor);
  } else {
    width = g.params.back_buffer_width;
    height = g.params.back_buffer_height;
    adapter = int(g.adapter);
  }

  // Kept because the sample count is written before the adapter check; a refusal puts the old
  // parameters back whole.
  const GpuPresentParams saved = g.params;
  const uint32_t interval = wanted_interval();
  uint32_t samples = multisample & 0x0f;
  g.params.multisample_type = samples;
  // On refusal the current adapter is returned, so gfx_apply_display_settings sees no change of
  // adapter and works with the old parameters.
  if (!valid_adapter(adapter) ||
      !gfx_check_adapter(uint32_t(adapter), g.back_buffer_format, g.depth_format, !full, interval)) {
    g.params = saved;
    return g.adapter;
  }
  // A sample count the adapter cannot take would fail every device made
  // with it; such a request draws without multisampling.
  if (samples) {
    int quality = gfx_msaa_quality(uint32_t(adapter), g.back_buffer_format, g.depth_format, samples,
                                   uint32_t(multisample >> 4));
    g.params.multisample_type = quality >= 0 ? samples : 0;
    g.params.multisample_quality = quality >= 0 ? uint32_t(quality) : 0;
  } else {
    g.params.multisample_quality = 0;
  }
  g.params.back_buffer_width = width;
  g.params.back_buffer_height = height;
  g.params.presentation_interval = interval;
  g.params.windowed = !full;
  // Zero in a window; gfx_pacing_rate then paces to 60.
  g.params.fullscreen_refresh_rate = full ? refresh : 0;
  if (full)
    g.fullscreen_mode = {width, height, refresh, g.params.back_buffer_format, mode->scanline_ordering};
  return uint32_t(adapter);
}

void gfx_apply_display_settings() {
  GfxDeviceRecord& g = g_gfx_device;
  const uint32_t adapter = gfx_choose_device_params(g.settings.bytes[1]);
  // A reset is enough while the device stays on its adapter; another adapter, a missing device or
  // a pending recreation needs a new one.
  if (g.device && !g.recreate && adapter == g.adapter) {
    gfx_reset_device();
    // The flags stay set, so recover_device takes over later in the same frame begin when that is
    // the caller.
    if (g.lost || g.recreate) return;
  } else {
    // Stored before the recreation, so that the new device is made for the new adapter.
    g.adapter = adapter;
    if (!gfx_recreate_device()) return;
  }
  record_adapter_state();
  g.lost = 0;
  core_show_main_window();
}

// Only records the request; the next frame begin applies it. A second request before then replaces
// the first.
void gfx_request_device_settings(const uint8_t bytes[kDeviceSettingsLength]) {
  GfxDeviceRecord& g = g_gfx_device;
  g.pending_settings.length = kDeviceSettingsLength;
  std::memcpy(g.pending_settings.bytes, bytes, kDeviceSettingsLength);
  g.settings_pending = 1;
}

// ---- Frame begin ------------------------------------------------------------

bool gfx_device_begin_frame() {
  GfxDeviceRecord& g = g_gfx_device;
  // Messages come first, since they can close the window or change the state that the tests below
  // read.
  core_pump_messages(&g_main_window);
  gfx_tell_input_main_window(g_main_window.window);
  // A closed window leaves nothing to draw into; the frame only ends.
  if (!g_main_window.window) return false;

  // A pending request takes precedence, and its single apply also covers a mode change noted in
  // the same frame.
  if (g.settings_pending) {
    g.settings = g.pending_settings;
    g.settings_pending = 0;
    gfx_apply_display_settings();
  } else if (g.mode_change ||
             bool(g.video_flags & GFX_VIDEO_VSYNC) != (g.params.presentation_interval == GPU_PRESENT_INTERVAL_ONE)) {
    gfx_apply_display_settings();
  }
  g.mode_change = 0;

  // Comes after the settings, so a reset that failed just above is recovered before anything is
  // drawn.
  if (!g.device || g.lost || g.recreate) recover_device();

  // The flags say what the device does.
  uint8_t flags = g.video_flags & uint8_t(~(GFX_VIDEO_ANTIALIAS | GFX_VIDEO_VSYNC));
  if (g.params.multisample_type) flags |= GFX_VIDEO_ANTIALIAS;
  if (g.params.presentation_interval == GPU_PRESENT_INTERVAL_ONE) flags |= GFX_VIDEO_VSYNC;
  // If vsync was wished but refused, params still says immediate and the flag is cleared here, so
  // the next frame finds wish and device in agreement and does not apply the settings again.
  if (flags != g.video_flags) {
    g.video_flags = g_gfx_video_flags = flags;
    const DisplayModeEntry* selected = gfx_selected_display_mode();
    const MainWindow& w = g_main_window;
    // Without a selected mode the window's own mode name is written back.
    settings_write_video(&g_main_window, w.x, w.y, w.width, w.height, g.fullscreen,
                         selected ? selected->key : w.mode_name, flags);
  }

  // Follows the recovery, which may have made the dynamic buffers again, and precedes the frame's
  // first allocation from them.
  gfx_discard_dynamic_buffers();
  update_cursor();
  return !(g_main_window.flags & kWindowQuit);
}

void gfx_read_client_size() {
  GfxDeviceRecord& g = g_gfx_device;
  // Without a window the client size is recorded as 0 by 0 and the monitor as 0.
  int32_t w = 0, h = 0;
  if (g_main_window.window) core_window_client_size(&g_main_window, &w, &h);
  g.client_width = w;
  g.client_height = h;
  // Refreshed together with the size, so that gfx_choose_device_params looks up the adapter for
  // the window's present position.
  g.window_monitor = gfx_window_monitor();
}
