// The device's start-up through the renderer's, its frame begin with the
// recovery of lost devices, display settings and the full-screen toggle.
#include <cstring>
#include <string>
#include <vector>

#include "data_tables/render/adapters.h"
#include "../device_resources.h"
#include "render/frame/path.h"
#include "render/device/window_sink.h"
#include "../fake_input_hooks.h"
#include "../started_renderer.h"

namespace {

using DeviceStartUp = StartedRenderer;

TEST_F(DeviceStartUp, AFirstRunMakesAWindowedDeviceFromTheAdaptersDefaults) {
  const GfxDeviceRecord& g = g_gfx_device;
  ASSERT_NE(g_main_window.window, nullptr);
  EXPECT_EQ(g_fake_input.main_window, g_main_window.window);
  // An unknown processor: the flags of quality 1 and a 1280x720 window.
  EXPECT_EQ(g.adapter_row, nullptr);
  EXPECT_EQ(g.video_flags, 0x18);
  EXPECT_EQ(g_gfx_video_flags, 0x18);
  const DisplayModeEntry* selected = gfx_selected_display_mode();
  ASSERT_NE(selected, nullptr);
  EXPECT_STREQ(selected->name, "1280x720");
  // The window's settings store the entry's key, not its name.
  EXPECT_STREQ(g_main_window.mode_name, selected->key);
  EXPECT_EQ(g_main_window.video_flags, 0x18);
  EXPECT_EQ(g_main_window.full_screen, 0);
  EXPECT_EQ(client_size(), std::make_pair(1280, 720));

  const GpuPresentParams& p = g.params;
  EXPECT_EQ(p.back_buffer_width, 1280u);
  EXPECT_EQ(p.back_buffer_height, 720u);
  EXPECT_EQ(p.back_buffer_format, GPU_FMT_A8R8G8B8);
  EXPECT_EQ(p.back_buffer_count, 2u);
  EXPECT_EQ(p.swap_effect, GPU_SWAPEFFECT_DISCARD);
  EXPECT_EQ(p.window, g_main_window.window);
  EXPECT_EQ(p.windowed, 1u);
  // No automatic depth buffer is asked for, although the depth format is still filled in.
  EXPECT_EQ(p.enable_auto_depth_stencil, 0u);
  EXPECT_EQ(p.auto_depth_stencil_format, GPU_FMT_D24S8);
  EXPECT_EQ(p.multisample_type, 0u);
  EXPECT_EQ(p.fullscreen_refresh_rate, 0u);
  EXPECT_EQ(p.presentation_interval, GPU_PRESENT_INTERVAL_IMMEDIATE);  // no vertical sync in 0x18
  EXPECT_EQ(gpu_rec_params(dev())->back_buffer_width, 1280u);

  EXPECT_EQ(g.adapter, 0u);
  EXPECT_EQ(g.monitor, 1u);
  EXPECT_EQ(g.display_format, GPU_FMT_X8R8G8B8);
  EXPECT_TRUE(g.msaa_supported);
  EXPECT_TRUE(g.pacing_enabled);
  // One expectation covers all the transient states: a device fresh from start-up has no loss, new
  // device or mode change waiting.
  EXPECT_FALSE(g.pacing_on || g.fullscreen || g.lost || g.recreate || g.mode_change);
  EXPECT_EQ(g.settings.length, kDeviceSettingsLength);
  // The start-up also makes the dynamic buffers and the vertex declarations, so they must already
  // be alive on the device.
  EXPECT_TRUE(gpu_rec_alive(dev(), g_gfx_dynamic.vertices.id));
  EXPECT_TRUE(gpu_rec_alive(dev(), g_gfx_dynamic.indices.id));
  EXPECT_TRUE(gpu_rec_alive(dev(), g_gfx_vertex_formats[1].decl.id));
}

// Start-ups that the test runs itself.
class DeviceStartUpOn : public StartedRenderer {
 protected:
  // False keeps the fixture from starting the renderer, so that a test can change config_ before
  // it makes the start-up call.
  bool start() override { return false; }
};

TEST_F(DeviceStartUpOn, WeakOrMissingHardwareFailsTheStartUp) {
  const struct {
    const char* name;
    void (*change)(GpuRecAdapterConfig*);
  } cases[] = {
      {"power-of-two textures only", [](GpuRecAdapterConfig* adapter) { adapter->caps.texture_caps |= GPU_TEXCAPS_POW2; }},
      {"pixel shaders 2.0", [](GpuRecAdapterConfig* adapter) { adapter->caps.pixel_shader_version = gpu_ps_version(2, 0); }},
      {"no adapter can make the device", [](GpuRecAdapterConfig* adapter) { adapter->supports_device = 0; }},
  };
  for (const auto& c : cases) {
    // Each case begins from the default configuration, so that the one change made to it is the
    // only reason to fail.
    gpu_rec_default_config(&config_);
    c.change(&config_.adapters[0]);
    EXPECT_FALSE(gfx_device_start_up(GPU_FMT_A8R8G8B8, GPU_FMT_D24S8, &kGfxFrameSettingsProvider)) << c.name;
    // A failed start-up is shut down as well, so that the next case does not begin on what it left
    // behind.
    gfx_device_shutdown();
  }
}

TEST_F(DeviceStartUpOn, WeakHardwareEndsTheProcessWithTheSystemsMessage) {
  // In this style the child process runs the test again from its beginning, so the changed
  // configuration is set up there too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  config_.adapters[0].caps.texture_caps |= GPU_TEXCAPS_POW2;
  // The text is a regular expression looked for in the child's error output, and the exit code has
  // to be 255.
  EXPECT_EXIT(gfx_device_init(GPU_FMT_A8R8G8B8, GPU_FMT_D24S8, &kGfxFrameSettingsProvider),
              ::testing::ExitedWithCode(255),
              "Kelvo/Strun: I'm very sorry, but your graphics hardware does not meet the minimum requirements "
              "to run Kelvo/Strun. The game will exit.");
}

TEST_F(DeviceStartUpOn, AntialiasingIsUsedWhereTheAdapterHasItAndDroppedWhereNot) {
  const struct {
    const char* name;
    uint32_t quality_levels;
    uint32_t samples;
    uint8_t flags;
  } cases[] = {
      {"four samples", 2, 4, 0x1f},
      {"no multisampling", 0, 0, 0x1e},
  };
  for (const auto& c : cases) {
    // The defaults are restored before the description and the quality levels are set, as they
    // would overwrite both.
    gpu_rec_default_config(&config_);
    // A processor of level 5: quality 3 (0x1f, antialiasing included) at 1920x1080.
    std::strcpy(config_.adapters[0].identifier.description, "NVIDIA GeForce GTX 680");
    config_.adapters[0].multisample_quality_levels = c.quality_levels;
    // With an empty window record each case counts as a first run. Otherwise the mode and flags
    // kept from the case before could take the place of the adapter's defaults.
    g_main_window = MainWindow{};
    ASSERT_TRUE(gfx_device_start_up(GPU_FMT_A8R8G8B8, GPU_FMT_D24S8, &kGfxFrameSettingsProvider)) << c.name;
    const GfxDeviceRecord& g = g_gfx_device;
    EXPECT_EQ(g.params.multisample_type, c.samples) << c.name;
    EXPECT_EQ(g.params.multisample_quality, 0u) << c.name;
    EXPECT_EQ(g.msaa_supported, c.quality_levels != 0) << c.name;
    // Zero quality levels do not fail the start-up: the sample count becomes 0 and only the
    // antialiasing bit goes, 0x1f to 0x1e.
    EXPECT_EQ(g.video_flags, c.flags) << c.name;
    // Both 0x1f and 0x1e include vertical sync, which 0x18 lacks, so the interval is ONE in both
    // cases.
    EXPECT_EQ(g.params.presentation_interval, GPU_PRESENT_INTERVAL_ONE) << c.name;
    EXPECT_EQ(g.params.back_buffer_width, 1920u) << c.name;
    EXPECT_EQ(g.params.back_buffer_height, 1080u) << c.name;
    gfx_device_shutdown();
  }
}

using FrameBegin = StartedRenderer;

TEST_F(FrameBegin, ALostDeviceIsRecoveredWithEveryPooledResourceMadeAgain) {
  Resources r;
  r.make();
  // The old handle is kept to show that the buffer was really made again and not just left in
  // place.
  GpuVertexBuffer vb_before = r.vb->vertices;
  gpu_rec_set_device_state(dev(), GPU_DEVICE_LOST);
  gfx_render_frame();  // the present finds the device lost
  ASSERT_TRUE(g_gfx_device.lost);
  // The device can be reset after the first pause.
  probe_ = [](int) { gpu_rec_set_device_state(dev(), GPU_DEVICE_NOT_RESET); };
  // A cursor other than zero makes the discard at the frame begin visible.
  g_gfx_dynamic.vertex_cursor = 64;

  // The first try finds the device still lost and pauses; the probe runs in that pause and makes
  // the device resettable, so the second try succeeds. That gives one pause and one reset.
  EXPECT_TRUE(gfx_device_begin_frame());
  EXPECT_EQ(sleeps_, 1);
  EXPECT_FALSE(g_gfx_device.lost);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_RESET), 1u);
  EXPECT_EQ(g_gfx_device.resource_state, GFX_RESOURCES_OPERATIONAL);
  EXPECT_NE(r.vb->vertices, vb_before);
  EXPECT_TRUE(buffer_holds(r.vb, r.vertex_data, 64));
  EXPECT_TRUE(buffer_holds(r.ib, r.index_data, 12));
  for (TextureResource* t : {r.from_pixels, r.from_file, r.cached}) EXPECT_TRUE(gpu_rec_alive(dev(), t->object.texture.id));
  // A render target in use is given back by the recovery, so its holder has to acquire a new one.
  EXPECT_FALSE(r.colour->in_use);
  EXPECT_TRUE(gpu_rec_alive(dev(), gfx_shader_pack(0)->pairs[0].vertex_shader.id));
  EXPECT_TRUE(gpu_rec_alive(dev(), g_gfx_vertex_formats[r.format].decl.id));
  EXPECT_TRUE(gpu_rec_alive(dev(), g_gfx_dynamic.vertices.id));
  EXPECT_EQ(g_gfx_dynamic.vertex_cursor, 0u);  // discarded for the new frame
  // A plain reset is told only to the listener without the skip flag; the flagged one hears
  // nothing.
  EXPECT_EQ(r.plain.events, (std::vector<int>{GFX_DEVICE_GOING, GFX_DEVICE_USABLE}));
  EXPECT_TRUE(r.flagged.events.empty());
}

// The cases run one after another on the same renderer and the same resources, so each also shows
// that the recovery before it left everything usable.
TEST_F(FrameBegin, LostRemovedAndHungDevicesComeBack) {
  Resources r;
  r.make();
  const struct {
    const char* name;
    void (*lose)();
    int pauses;        // failed tries before the device drew again
    bool new_device;
  } cases[] = {
      {"lost, resettable at once", [] { gpu_rec_set_device_state(dev(), GPU_DEVICE_NOT_RESET); }, 0, false},
      {"removed at the present", [] { gpu_rec_set_device_state(dev(), GPU_DEVICE_REMOVED); }, 0, true},
      {"the reset finds it removed",
       [] {
         gpu_rec_set_device_state(dev(), GPU_DEVICE_NOT_RESET);
         // This reset fails and asks for a new device. One pause follows, and the next try creates
         // it.
         gpu_rec_fail_next_reset(dev(), GPU_DEVICE_REMOVED);
       },
       1, true},
      {"the reset finds it hung",
       [] {
         gpu_rec_set_device_state(dev(), GPU_DEVICE_NOT_RESET);
         // Unlike a removal, a hang found by the reset does not lead to a new device at once: 21
         // pauses go by first.
         gpu_rec_fail_next_reset(dev(), GPU_DEVICE_HUNG);
       },
       21, true},
      {"lost for good", [] { gpu_rec_set_device_state(dev(), GPU_DEVICE_LOST); }, 21, true},
  };
  for (const auto& c : cases) {
    sleeps_ = 0;
    std::vector<uint8_t> recreate_at;
    // The probe notes the recreate flag during each pause, so entry n belongs to the pause after
    // failure n + 1.
    probe_ = [&](int) { recreate_at.push_back(g_gfx_device.recreate); };
    gpu_rec_clear_log(dev());
    c.lose();
    gfx_render_frame();
    // The present marks a lost device as lost, but asks for a new one directly when the device was
    // removed, so either flag will do.
    ASSERT_TRUE(g_gfx_device.lost || g_gfx_device.recreate) << c.name;
    // The log is cleared after the present, so that its first call belongs to the recovery.
    gpu_rec_clear_log(dev());
    EXPECT_TRUE(gfx_device_begin_frame()) << c.name;
    EXPECT_EQ(sleeps_, c.pauses) << c.name;
    // Entry 20 is the pause after the 21st failure. The flag is already set there, and the 22nd
    // try makes the new device.
    if (c.pauses == 21) {
      EXPECT_EQ(recreate_at[20], 1) << c.name << ": the 21st failure forces a new device";
    }
    // A new device's log starts with its creation; a reset device's with the reset.
    ASSERT_GT(gpu_rec_call_count(dev()), 0u) << c.name;
    EXPECT_EQ(gpu_rec_calls(dev())[0].op == GPU_OP_CREATE_DEVICE, c.new_device) << c.name;
    EXPECT_EQ(gpu_device_state(dev()), GPU_OK) << c.name;
    EXPECT_FALSE(g_gfx_device.lost || g_gfx_device.recreate) << c.name;
    EXPECT_TRUE(buffer_holds(r.vb, r.vertex_data, 64)) << c.name;
    EXPECT_TRUE(gpu_rec_alive(dev(), r.from_file->object.texture.id)) << c.name;
    EXPECT_TRUE(gpu_rec_alive(dev(), g_gfx_dynamic.indices.id)) << c.name;
  }
}

TEST_F(FrameBegin, InFullScreenLongFailuresFallBackToAnEightHundredBySixHundredWindow) {
  gfx_toggle_fullscreen();
  // The toggle is only a request; the device enters full screen at this frame begin.
  ASSERT_TRUE(gfx_device_begin_frame());
  ASSERT_EQ(g_gfx_device.params.windowed, 0u);
  // Lost for good, and no new device can be made until the 36th try.
  gpu_rec_set_device_state(dev(), GPU_DEVICE_LOST);
  // The count is far above the number of tries, so creation fails until the probe sets it back to
  // 0.
  live_config()->fail_create_device = 1000;
  gfx_render_frame();
  std::vector<uint8_t> fullscreen_at;
  // The index counts pauses from 0. At 35, the 36th pause, creation is allowed again and the next
  // try succeeds, so there are 36 pauses in all.
  probe_ = [&](int index) {
    fullscreen_at.push_back(g_gfx_device.fullscreen);
    if (index == 35) live_config()->fail_create_device = 0;
  };
  EXPECT_TRUE(gfx_device_begin_frame());
  EXPECT_EQ(sleeps_, 36);
  ASSERT_EQ(fullscreen_at.size(), 36u);
  EXPECT_EQ(fullscreen_at[30], 1) << "the 31st failure still waits in full screen";
  EXPECT_EQ(fullscreen_at[31], 0) << "the 32nd switches to a window";
  EXPECT_EQ(g_gfx_device.params.windowed, 1u);
  // The window that replaces full screen has a fixed size and does not take the selected mode's
  // 1280x720.
  EXPECT_EQ(g_gfx_device.params.back_buffer_width, 800u);
  EXPECT_EQ(g_gfx_device.params.back_buffer_height, 600u);
  EXPECT_EQ(client_size(), std::make_pair(800, 600));
  EXPECT_FALSE(gfx_is_fullscreen());
}

TEST_F(FrameBegin, TheFiftiethFailureEndsTheProcessWithTheSystemsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  gpu_rec_set_device_state(dev(), GPU_DEVICE_LOST);
  live_config()->fail_create_device = 1000;
  gfx_render_frame();
  EXPECT_EXIT(gfx_device_begin_frame(), ::testing::ExitedWithCode(255),
              "Kelvo/Strun: I'm very sorry, but your graphics driver cannot recreate the window. Please try to run "
              "the game again.");
  // The exit took place in the child process. Here the device is still lost, so creation is
  // allowed again and the same call now has to recover it.
  live_config()->fail_create_device = 0;
  probe_ = nullptr;
  EXPECT_TRUE(gfx_device_begin_frame());
}

TEST_F(FrameBegin, TheFullScreenToggleResetsIntoTheSelectedModeAndBack) {
  const DisplayModeEntry* selected = gfx_selected_display_mode();
  ASSERT_NE(selected, nullptr);
  gfx_toggle_fullscreen();
  EXPECT_TRUE(gfx_is_fullscreen());
  // The window's settings change at once, while the device keeps its old parameters until the next
  // frame begin clears mode_change.
  EXPECT_TRUE(g_gfx_device.mode_change);
  EXPECT_EQ(g_main_window.full_screen, 1);
  EXPECT_STREQ(g_main_window.mode_name, selected->key);
  ASSERT_TRUE(gfx_device_begin_frame());
  EXPECT_FALSE(g_gfx_device.mode_change);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_RESET), 1u);  // same adapter: a reset, not a new device
  // The pointer is taken once and read again after the second toggle, so it relies on that toggle
  // resetting this device and not replacing it.
  const GpuPresentParams* p = gpu_rec_params(dev());
  EXPECT_EQ(p->windowed, 0u);
  EXPECT_EQ(p->back_buffer_width, selected->width);
  EXPECT_EQ(p->back_buffer_height, selected->height);
  EXPECT_EQ(p->fullscreen_refresh_rate, 60u);

  gfx_toggle_fullscreen();
  EXPECT_FALSE(gfx_is_fullscreen());
  EXPECT_EQ(g_main_window.full_screen, 0);
  ASSERT_TRUE(gfx_device_begin_frame());
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_RESET), 2u);
  EXPECT_EQ(p->windowed, 1u);
  // A refresh rate belongs to full screen only; it has to return to 0 for a window.
  EXPECT_EQ(p->fullscreen_refresh_rate, 0u);
  EXPECT_EQ(std::make_pair(int32_t(p->back_buffer_width), int32_t(p->back_buffer_height)), client_size());
}

// A second adapter drives the second monitor.
class TwoAdapters : public StartedRenderer {
 protected:
  void configure(GpuRecordingConfig* config) override {
    config->adapter_count = 2;
    // The second adapter is a full copy, so this comes before the lines that give it its own
    // monitor, description and identifier.
    config->adapters[1] = config->adapters[0];
    config->adapters[1].monitor = 2;
    std::strcpy(config->adapters[1].identifier.description, "Second Adapter");
    config->adapters[1].identifier.device_identifier[0] = 0xb0;
  }
};

TEST_F(TwoAdapters, FullScreenFollowsTheWindowToItsMonitorAndAdapter) {
  ASSERT_NE(dev(), nullptr);
  // With two monitors the entries' names carry the monitor; with a single one the same mode is
  // just "1280x720".
  EXPECT_STREQ(gfx_selected_display_mode()->name, "1280x720, Monitor 1");
  // The window moves to the second monitor.
  ASSERT_TRUE(wnd_set_window_pos(g_main_window.window, 2600, 100, 0, 0, WND_SWP_NOSIZE | WND_SWP_NOZORDER));
  ASSERT_EQ(gfx_window_monitor(), 2u);
  // The toggle looks up where the window is now, so the selection moves to the second monitor's
  // entry of the same size.
  gfx_toggle_fullscreen();
  const DisplayModeEntry* selected = gfx_selected_display_mode();
  EXPECT_STREQ(selected->name, "1280x720, Monitor 2");
  EXPECT_EQ(selected->adapter, 1);
  ASSERT_TRUE(gfx_device_begin_frame());
  // Another adapter: a new device on it.
  EXPECT_EQ(g_gfx_device.adapter, 1u);
  EXPECT_EQ(g_gfx_device.monitor, 2u);
  ASSERT_GT(gpu_rec_call_count(dev()), 0u);
  EXPECT_EQ(gpu_rec_calls(dev())[0].op, GPU_OP_CREATE_DEVICE);
  // The first argument recorded for the creation is the adapter's index.
  EXPECT_EQ(gpu_rec_calls(dev())[0].a[0], 1u);
  EXPECT_EQ(gpu_rec_params(dev())->windowed, 0u);
}

TEST_F(FrameBegin, RequestedSettingsAndVerticalSyncAreTakenAtTheFrameBegin) {
  // The middle byte of the settings is the sample count.
  const uint8_t four_samples[kDeviceSettingsLength] = {0, 4, 0};
  gfx_request_device_settings(four_samples);
  ASSERT_TRUE(gfx_device_begin_frame());
  EXPECT_FALSE(g_gfx_device.settings_pending);
  EXPECT_EQ(gpu_rec_params(dev())->multisample_type, 4u);
  // The antialiasing flag follows the sample count that was applied, in the device record, the
  // renderer's flags and the window's settings alike.
  EXPECT_EQ(g_gfx_device.video_flags & GFX_VIDEO_ANTIALIAS, GFX_VIDEO_ANTIALIAS);
  EXPECT_EQ(g_gfx_video_flags & GFX_VIDEO_ANTIALIAS, GFX_VIDEO_ANTIALIAS);
  EXPECT_EQ(g_main_window.video_flags & GFX_VIDEO_ANTIALIAS, GFX_VIDEO_ANTIALIAS) << "the settings are written";

  // A sample count the adapter lacks draws without multisampling.
  live_config()->adapters[0].multisample_quality_levels = 0;
  const uint8_t eight_samples[kDeviceSettingsLength] = {0, 8, 0};
  gfx_request_device_settings(eight_samples);
  ASSERT_TRUE(gfx_device_begin_frame());
  // Eight samples were asked for, but with no quality levels the device gets 0 and the flag is
  // cleared again. The frame begin still succeeds.
  EXPECT_EQ(gpu_rec_params(dev())->multisample_type, 0u);
  EXPECT_EQ(g_gfx_device.video_flags & GFX_VIDEO_ANTIALIAS, 0);

  // Vertical sync needs no settings request: the next frame begin sees that the flag differs from
  // the device's interval and resets once.
  gfx_set_video_flags(g_gfx_device.video_flags | GFX_VIDEO_VSYNC);
  // The settings applied above may have added resets of their own, so only the difference counts.
  size_t resets = gpu_rec_count(dev(), GPU_OP_RESET);
  ASSERT_TRUE(gfx_device_begin_frame());
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_RESET), resets + 1);
  EXPECT_EQ(gpu_rec_params(dev())->presentation_interval, GPU_PRESENT_INTERVAL_ONE);
  ASSERT_TRUE(gfx_device_begin_frame());
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_RESET), resets + 1) << "nothing more to apply";
}

TEST_F(FrameBegin, ANewWindowSizeIsAppliedWithinTheSizingLimits) {
  gfx_on_resized();
  EXPECT_FALSE(g_gfx_device.mode_change) << "the device already has this size";
  // The shape is kept between 4:3 and 16:9. 600x800 is cut to 600 * 3 / 4 = 450 high, 1600x600 to
  // 600 * 16 / 9 = 1066.7, rounded to 1067 wide, and 1000x600 lies between the two and stays.
  const struct {
    int32_t width, height;    // the window's new client size
    uint32_t bb_w, bb_h;      // the back buffer made for it
  } cases[] = {
      {1000, 600, 1000, 600},
      {600, 800, 600, 450},    // too tall: the height gives
      {1600, 600, 1067, 600},  // too wide: the width gives
  };
  for (const auto& c : cases) {
    core_window_set_client_size(c.width, c.height, &g_main_window);
    gfx_on_resized();
    EXPECT_TRUE(g_gfx_device.mode_change);
    ASSERT_TRUE(gfx_device_begin_frame());
    EXPECT_EQ(gpu_rec_params(dev())->back_buffer_width, c.bb_w) << c.width << "x" << c.height;
    EXPECT_EQ(gpu_rec_params(dev())->back_buffer_height, c.bb_h) << c.width << "x" << c.height;
    // The window itself is brought to the limited size too, so that client area and back buffer
    // agree.
    EXPECT_EQ(client_size(), std::make_pair(int32_t(c.bb_w), int32_t(c.bb_h)));
  }
}

TEST_F(FrameBegin, AClosedWindowEndsTheFrameWithoutTouchingTheDevice) {
  wnd_send_message(g_main_window.window, WND_MSG_CLOSE, 0, 0);
  EXPECT_FALSE(gfx_device_begin_frame());
  EXPECT_EQ(g_fake_input.main_window, nullptr);
  // The frame is rendered even though its begin returned false, to show that nothing is presented
  // once the window is gone.
  gfx_render_frame();
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_PRESENT), 0u);
}

}  // namespace
