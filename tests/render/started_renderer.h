// The renderer started as the game starts it (gfx_init, gfx_init_frame), on a recording
// runtime made from a configuration of the test's own and on monitors of
// the test's own: a 2560x1440 primary and a 1920x1080 one to its right.
// The frame begin's pauses between recovery tries return at once; a probe
// sees each one.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/memory/arena.h"
#include "core/system/main_window.h"
#include "core/system/platform_services.h"
#include "platform/gpu/gpu_choice.h"
#include "platform/gpu/gpu_recording.h"
#include "platform/os/os.h"
#include "platform/os/os_thread.h"
#include "render/device/lifecycle.h"
#include "render/device/display_modes.h"
#include "render/device/dynamic_buffers.h"
#include "render/frame/path.h"
#include "render/renderer.h"
#include "render/device/state_shadow.h"
#include "render/device/vertex_format.h"
#include "support/renderer_state.h"

class StartedRenderer : public ::testing::Test {
 protected:
  // Changes the recording runtime's configuration before start-up.
  virtual void configure(GpuRecordingConfig*) {}
  // False: the test starts the device itself.
  virtual bool start() { return true; }

  void SetUp() override {
    render_clear_globals();
    std::memset(&g_gfx_display_modes, 0, sizeof g_gfx_display_modes);
    g_main_window = MainWindow{};
    core_platform_init();
    const WndRect monitors[2] = {{0, 0, 2560, 1440}, {2560, 0, 4480, 1080}};
    wnd_set_test_monitors(monitors, nullptr, 2);
    os_harness_set_frame_limit(0);
    gpu_rec_default_config(&config_);
    configure(&config_);
    gpu_set_runtime_factory([] { return gpu_rec_create_runtime(&config_); });
    sleeps_ = 0;
    probe_ = nullptr;
    g_gfx_retry_sleep = [](uint32_t ms) {
      EXPECT_EQ(ms, 100u);
      int try_index = sleeps_++;
      if (probe_) probe_(try_index);
    };
    if (start()) {
      gfx_init();
      ASSERT_NE(dev(), nullptr);
      gfx_init_frame();  // the second start-up tier's part of the renderer
      frame_started_ = true;
      gpu_rec_clear_log(dev());
    }
  }

  void TearDown() override {
    // As the game's second tier stops: the frame's own targets and the colour
    // look-up volume go, so that the next start makes them anew.
    if (frame_started_) gfx_shutdown_frame(nullptr);
    frame_started_ = false;
    if (dev()) {
      EXPECT_EQ(gpu_rec_misuse_count(dev()), 0u) << gpu_rec_last_misuse(dev());
      gfx_release_vertex_formats();
      gfx_release_dynamic_buffers();
      gfx_resources_destroy();
      for (int k = 0; k < GPU_REC_KIND_COUNT; k++)
        EXPECT_EQ(gpu_rec_live(dev(), GpuRecKind(k)), 0u) << "objects of kind " << k << " left alive";
    }
    gfx_shutdown(nullptr);
    EXPECT_EQ(g_main_window.window, nullptr);
    WndMessage m;
    while (wnd_peek_message(&m, nullptr)) {
    }
    gpu_set_runtime_factory(nullptr);
    g_gfx_retry_sleep = os_sleep_ms;
    wnd_set_test_monitors(nullptr, nullptr, -1);
  }

  static GpuDevice* dev() { return g_gfx_device.device; }
  static GpuRecordingConfig* live_config() { return gpu_rec_config(g_gfx_device.runtime); }

  // The main window's client size as the window layer reports it.
  static std::pair<int32_t, int32_t> client_size() {
    int32_t w = 0, h = 0;
    core_window_client_size(&g_main_window, &w, &h);
    return {w, h};
  }

  static GpuRecordingConfig config_;
  static int sleeps_;                      // pauses since the test began
  static std::function<void(int)> probe_;  // called with the try's index
  ArenaScope arena_;
  bool frame_started_ = false;
};

inline GpuRecordingConfig StartedRenderer::config_;
inline int StartedRenderer::sleeps_;
inline std::function<void(int)> StartedRenderer::probe_;
