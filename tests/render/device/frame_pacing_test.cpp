// Frame pacing: when it runs, its target rate, and the polled wait for the
// vertical blank on an injected clock.
#include "render/device/frame_pacing.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/system/frame_state.h"
#include "core/threads/timer.h"
#include "platform/os/os_frame_clock.h"
#include "../render_fixture.h"
#include "support/fake_clock.h"

namespace {

struct Pacing : RenderFixture {
  void SetUp() override {
    RenderFixture::SetUp();
    core_seconds_per_tick();
    sleeps().clear();
    polls = 0;
    blank_after = 1.0;
    g_gfx_pacing_hooks = {in_vblank, sleep, nullptr};
    g_gfx_device.last_present_stamp = FakeClock::now;
  }
  void TearDown() override {
    gfx_default_pacing_hooks();
    RenderFixture::TearDown();
  }
  static std::vector<double>& sleeps() {
    static std::vector<double> s;
    return s;
  }
  // The display's blank begins `blank_after` seconds after the last present.
  static bool in_vblank(double elapsed, double) {
    polls++;
    return elapsed >= blank_after;
  }
  // Sleeping moves the clock by what was asked, in whole nanoseconds.
  static void sleep(double seconds) {
    sleeps().push_back(seconds);
    clock_->advance_seconds(seconds);
  }
  FakeClock clock;
  static inline FakeClock* clock_ = nullptr;
  static inline int polls = 0;
  static inline double blank_after = 1.0;
};

// Quarter periods, then one timed wait to the period's end and one to
// 1/55 s: no zero-length sleeps that would spin.
TEST_F(Pacing, TheWaitSleepsQuarterPeriodsThenOnTheTimerAndNeverPastOneFiftyFifth) {
  clock_ = &clock;
  gfx_wait_vblank_polled(60);
  const double quarter = 0.25 / 60.0;
  ASSERT_EQ(sleeps().size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(sleeps()[size_t(i)], quarter, 2e-9) << i;
  EXPECT_NEAR(sleeps()[4], 1.0 / 55.0 - 1.0 / 60.0, 5e-9);
  for (const double s : sleeps()) EXPECT_GT(s, 1e-3) << "never a spin";
  EXPECT_GE(double(FakeClock::now - g_gfx_device.last_present_stamp) * g_seconds_per_tick, 1.0 / 55.0 - 1e-8);

  sleeps().clear();
  g_gfx_device.last_present_stamp = FakeClock::now;
  blank_after = 0.009;
  gfx_wait_vblank_polled(60);
  EXPECT_EQ(sleeps().size(), 3u) << "the blank ends the wait";

  sleeps().clear();
  g_gfx_device.last_present_stamp = FakeClock::now;
  blank_after = 1.0 / 60.0;
  clock.advance_seconds(0.0135);
  gfx_wait_vblank_polled(60);
  ASSERT_EQ(sleeps().size(), 1u) << "past three quarters: one wait on the timer to the blank";
  EXPECT_NEAR(sleeps()[0], 1.0 / 60.0 - 0.0135, 2e-9);

  sleeps().clear();
  polls = 0;
  g_gfx_device.last_present_stamp = FakeClock::now;
  clock.advance_seconds(0.020);
  gfx_wait_vblank_polled(60);
  EXPECT_TRUE(sleeps().empty()) << "a frame that took 20 ms presents at once";
  EXPECT_EQ(polls, 1);
}

// A blank known ahead is one wake at it (or at 1/55 s), whatever the time
// already spent; a sleep cut short is finished with a second.
TEST_F(Pacing, ABlankKnownAheadIsOneWaitOnTheTimer) {
  clock_ = &clock;
  static double blank;
  static bool cut_short;
  struct Case {
    double blank, spent;
    bool cut_short;
    std::vector<double> sleeps;
  } cases[] = {
      {1.0 / 60.0, 0.0, false, {1.0 / 60.0}},
      {1.0 / 60.0, 0.010, false, {1.0 / 60.0 - 0.010}},
      {0.009, 0.0, false, {0.009}},
      {0.5, 0.0, false, {1.0 / 55.0}},
      {1.0 / 60.0, 0.020, false, {}},
      {1.0 / 60.0, 1.0 / 60.0, false, {}},
      {1.0 / 60.0, 0.0, true, {0.5 / 60.0, 0.5 / 60.0}},
  };
  for (const Case& c : cases) {
    blank = c.blank;
    cut_short = c.cut_short;
    g_gfx_pacing_hooks = {in_vblank, [](double s) {
                            if (cut_short && sleeps().empty()) s *= 0.5;
                            sleep(s);
                          },
                          [](double) { return blank; }};
    sleeps().clear();
    polls = 0;
    g_gfx_device.last_present_stamp = FakeClock::now;
    clock.advance_seconds(c.spent);
    gfx_wait_vblank_polled(60);
    ASSERT_EQ(sleeps().size(), c.sleeps.size()) << c.blank << " " << c.spent;
    for (size_t i = 0; i < c.sleeps.size(); ++i) EXPECT_NEAR(sleeps()[i], c.sleeps[i], 5e-9) << c.blank << " " << i;
    EXPECT_EQ(polls, 0) << "nothing to poll";
  }
}

// The stepped clock of unattended runs does not move between presents: at
// 144 frames a second no wait could reach the blank, so none is begun.
TEST_F(Pacing, TheSteppedClockIsNeverWaitedOn) {
  clock_ = &clock;
  os_harness_set_frame_seconds(1.0 / 144.0);
  gfx_wait_vblank_polled(60);
  os_harness_set_frame_seconds(0.0);
  EXPECT_TRUE(sleeps().empty());
  EXPECT_EQ(polls, 0);
}

TEST_F(Pacing, TheTargetRate) {
  GfxDeviceRecord& g = g_gfx_device;
  const struct {
    uint8_t fullscreen;
    uint32_t refresh, rate;
  } cases[] = {{1, 120, 60}, {1, 75, 75}, {1, 50, 50}, {1, 0, 60}, {0, 50, 60}};
  for (const auto& c : cases) {
    g.fullscreen = c.fullscreen;
    g.params.fullscreen_refresh_rate = c.refresh;
    EXPECT_EQ(gfx_pacing_rate(), c.rate) << c.refresh;
  }
  g.fullscreen = 0;
}

TEST_F(Pacing, OnlyPresentsWithoutVerticalSyncArePaced) {
  clock_ = &clock;
  GfxDeviceRecord& g = g_gfx_device;
  g.pacing_enabled = 1;
  g.pacing_on = 0;
  g.params.presentation_interval = GPU_PRESENT_INTERVAL_ONE;
  gfx_present();
  EXPECT_EQ(polls, 0) << "vertical sync on: no polling";
  EXPECT_EQ(g.pacing_on, 0) << "the switch keeps its value";
  g.params.presentation_interval = GPU_PRESENT_INTERVAL_IMMEDIATE;
  g_frame_timer.smoothed = 1.0f / 60.0f;
  g.last_present_stamp = FakeClock::now;
  gfx_present();
  EXPECT_EQ(g.pacing_on, 1) << "seconds below the rate figure: on at the first paced frame";
  EXPECT_GT(polls, 0);
  EXPECT_EQ(g.last_present_stamp, FakeClock::now) << "stamped just before the present";
  polls = 0;
  g_frame_timer.smoothed = 66.0f;
  gfx_present();
  EXPECT_EQ(g.pacing_on, 0);
  EXPECT_EQ(polls, 0);
  g.pacing_enabled = 0;
  g_frame_timer.smoothed = 0.0f;
  gfx_present();
  EXPECT_EQ(polls, 0) << "pacing not enabled";
}

// Vertical sync on: presents a period apart are left alone; presents that
// do not wait are paced to the period after 30 in a row.
TEST_F(Pacing, VerticalSyncThatDoesNotWaitIsPacedToThePeriod) {
  clock_ = &clock;
  blank_after = 1.0 / 60.0;
  GfxDeviceRecord& g = g_gfx_device;
  g.pacing_enabled = 1;
  g.vsync_unthrottled = 0;
  g.fast_presents = 0;
  g.params.presentation_interval = GPU_PRESENT_INTERVAL_ONE;
  for (int i = 0; i < 100; i++) {
    clock.advance_seconds(1.0 / 60.0);
    gfx_present();
  }
  EXPECT_EQ(g.vsync_unthrottled, 0);
  EXPECT_EQ(polls, 0);
  for (int i = 0; i < 29; i++) {
    clock.advance_seconds(0.001);
    gfx_present();
  }
  EXPECT_EQ(g.vsync_unthrottled, 0) << "one short of the count";
  clock.advance_seconds(0.001);
  gfx_present();
  EXPECT_EQ(g.vsync_unthrottled, 1);
  // From now on each present comes at least a period after the last.
  for (int i = 0; i < 5; i++) {
    const int64_t before = g.last_present_stamp;
    clock.advance_seconds(0.001);
    gfx_present();
    EXPECT_GE(double(g.last_present_stamp - before) * g_seconds_per_tick, 1.0 / 60.0 - 1e-9);
  }
}

}  // namespace
