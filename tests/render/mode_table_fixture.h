// A recording runtime whose adapters the test describes, on two monitors of
// the test's own, for the display-mode table and the adapter defaults.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "core/memory/arena.h"
#include "platform/gpu/gpu_recording.h"
#include "platform/wnd/wnd.h"
#include "render/device/lifecycle.h"
#include "render/device/display_modes.h"

struct TestMode {
  uint32_t width, height, refresh;
};

class ModeTable : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&g_gfx_device, 0, sizeof g_gfx_device);
    std::memset(&g_gfx_display_modes, 0, sizeof g_gfx_display_modes);
    const WndRect monitors[2] = {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}};
    wnd_set_test_monitors(monitors, nullptr, 2);
    gpu_rec_default_config(&config_);
  }
  void TearDown() override {
    gpu_runtime_release(g_gfx_device.runtime);
    g_gfx_device.runtime = nullptr;
    wnd_set_test_monitors(nullptr, nullptr, -1);
  }

  // Adapter `a` on a monitor with these modes (the first is the current one
  // unless `current` says otherwise).
  GpuRecAdapterConfig& adapter(uint32_t first, uint32_t monitor, std::initializer_list<TestMode> modes,
                               uint32_t current_refresh = 60) {
    if (config_.adapter_count <= first) config_.adapter_count = first + 1;
    GpuRecAdapterConfig& c = config_.adapters[first];
    if (first > 0) c = config_.adapters[0];
    c.monitor = monitor;
    c.identifier.device_identifier[0] = uint8_t(0xa0 + 0x10 * first);
    c.mode_count = 0;
    for (const TestMode& m : modes)
      c.modes[c.mode_count++] = {m.width, m.height, m.refresh, GPU_FMT_X8R8G8B8, GPU_SCANLINE_PROGRESSIVE};
    c.current_mode = c.modes[0];
    c.current_mode.refresh_rate = current_refresh;
    return c;
  }

  // Builds the table from the configuration.
  uint16_t enumerate() {
    gpu_runtime_release(g_gfx_device.runtime);
    g_gfx_device.runtime = gpu_rec_create_runtime(&config_);
    g_gfx_display_modes.count =
        gfx_enum_display_modes(g_gfx_display_modes.entries, GPU_FMT_A8R8G8B8, GPU_FMT_D24S8);
    return g_gfx_display_modes.count;
  }

  static const DisplayModeEntry& entry(int index) { return g_gfx_display_modes.entries[index]; }
  static int index_of(const DisplayModeEntry* entry) { return entry ? int(entry - g_gfx_display_modes.entries) : -1; }

  GpuRecordingConfig config_;
  ArenaScope arena_;
};
