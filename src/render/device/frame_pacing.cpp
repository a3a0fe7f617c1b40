#include "render/device/frame_pacing.h"

#include <cmath>

#include "core/system/frame_state.h"
#include "core/threads/timer.h"
#include "platform/os/os_frame_clock.h"
#include "platform/os/os_thread.h"
#include "render/device/lifecycle.h"

namespace {

bool period_elapsed(double elapsed, double period) { return elapsed >= period; }
double one_period(double period) { return period; }

constexpr double kLongestWait = 1.0 / 55.0;
constexpr uint16_t kUnthrottledPresents = 30;
// A wait shorter than the timers keep is as good as over.
constexpr double kTimerResolution = 1e-6;

double seconds_since_present() {
  return double(core_read_perf_counter() - g_gfx_device.last_present_stamp) * g_seconds_per_tick;
}

}  // namespace

FramePacingHooks g_gfx_pacing_hooks = {period_elapsed, os_sleep_seconds, one_period};

void gfx_default_pacing_hooks() { g_gfx_pacing_hooks = {period_elapsed, os_sleep_seconds, one_period}; }

uint32_t gfx_pacing_rate() {
  const GfxDeviceRecord& g = g_gfx_device;
  const uint32_t rate = g.params.fullscreen_refresh_rate;
  return g.fullscreen && rate >= 1 && rate <= 75 ? rate : 60;
}

void gfx_wait_vblank_polled(uint32_t rate) {
  // The stepped clock of unattended runs stands still between presents: no
  // wait on it could ever end.
  if (os_harness_frame_seconds() > 0.0) return;
  const double period = 1.0 / double(rate);
  if (g_gfx_pacing_hooks.blank_after) {
    // The quarter-period polls are there to catch a blank that comes when
    // it will; one known ahead needs a single wake at it (each wake costs
    // an idle game more than the poll itself).
    double until = g_gfx_pacing_hooks.blank_after(period);
    if (!(until < kLongestWait)) until = kLongestWait;
    for (;;) {
      const double wait = until - seconds_since_present();
      if (wait < kTimerResolution) return;
      g_gfx_pacing_hooks.sleep_seconds(wait);
    }
  }
  for (;;) {
    const double e = seconds_since_present();
    if (g_gfx_pacing_hooks.in_vblank(e, period) || e >= kLongestWait) return;
    // Quarter periods while the blank is far; then one wait on the timer to
    // the period's end (or, past it, to the longest wait), never a spin.
    double wait;
    if (e < 0.75 * period) {
      const double quarter = 0.25 * period, rest = 0.75 * period - e;
      wait = quarter < rest ? quarter : rest;
    } else {
      wait = (e < period ? period : kLongestWait) - e;
      if (wait < kTimerResolution) return;
    }
    g_gfx_pacing_hooks.sleep_seconds(wait);
  }
}

// The switch compares the smoothed frame time in seconds with the rate
// figures themselves, so it turns on at the first paced frame and stays on.
void gfx_pace_frame() {
  GfxDeviceRecord& g = g_gfx_device;
  const uint32_t rate = gfx_pacing_rate();
  const float smoothed = g_frame_timer.smoothed;
  if (!g.pacing_on) {
    if (smoothed < float(rate) - 5.0f) g.pacing_on = 1;
  } else if (smoothed >= float(rate) + 6.0f) {
    g.pacing_on = 0;
  }
  if (g.pacing_on) gfx_wait_vblank_polled(rate);
  g.last_present_stamp = core_read_perf_counter();
}

// Presents with vertical sync return at the display's blank, a period apart.
// Where they do not wait (an offscreen driver, or one that ignores the swap
// interval), frames follow each other faster: after enough of them in a row
// the pacer keeps the period itself, until the device is made again. (A
// display faster than the pacing rate is held to that rate, as the pacer
// holds it without vertical sync.)
void gfx_pace_vsync_frame() {
  GfxDeviceRecord& g = g_gfx_device;
  const uint32_t rate = gfx_pacing_rate();
  if (g.vsync_unthrottled) {
    gfx_wait_vblank_polled(rate);
  } else if (seconds_since_present() < 0.75 / double(rate)) {
    if (++g.fast_presents >= kUnthrottledPresents) g.vsync_unthrottled = 1;
  } else {
    g.fast_presents = 0;
  }
  g.last_present_stamp = core_read_perf_counter();
}
