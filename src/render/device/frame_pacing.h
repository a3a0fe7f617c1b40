// Frame pacing while vertical sync is off: before each present the renderer
// waits for the display's vertical blank, never longer than 1/55 s after the
// previous present. Main thread only.
#pragma once
#include <cstdint>

// What the wait asks of the display and the clock; tests replace them.
struct FramePacingHooks {
  // Whether the display is in its vertical blank, given the seconds since
  // the last present and the display's period.
  bool (*in_vblank)(double elapsed, double period);
  void (*sleep_seconds)(double seconds);
  // Seconds from the last present to the blank when the display knows it
  // ahead, given the period; null when the blank can only be polled.
  double (*blank_after)(double period);
};
extern FramePacingHooks g_gfx_pacing_hooks;
// The defaults: the blank is taken to begin one period after the last
// present (the device layer reports no raster position), so it is known
// ahead; and a real sleep.
void gfx_default_pacing_hooks();

// The rate presents are paced to: 60 Hz, or the full-screen mode's rate
// when it is between 1 and 75 Hz.
uint32_t gfx_pacing_rate();
// Waits for the display's blank or until 1/55 s has passed since the last
// present. A blank known ahead is one wait on the timer; one that must be
// polled is polled at most a quarter period apart, with the last stretch on
// the timer. At once on the stepped clock of unattended runs.
void gfx_wait_vblank_polled(uint32_t rate);
// gfx_pace_vsync_frame (device.h), before a present with vertical sync on:
// nothing while presents wait for the blank; once 30 presents in a row have
// come within three quarters of a period of the last, the polled wait at
// the pacing rate before every present.
