// The song play's power tint: the strength of the active power window and
// the tint the screen shows of it, read by the ship, the lane items and the
// effects. Written here only; the power windows publish it each frame.
// Main thread only.
#pragma once

struct PowerTint {
  float level;  // 0..1, the ramped strength of the active window
  float tint;   // level while the gameplay tint shows, else 0
  float start;  // the active window's start and end, -1 when none
  float end;
};

extern PowerTint g_power_tint;

// The active window's strength, 0..1.
float play_power_tint();
// No window: {0, 0, -1, -1}; the screen's tint is left to the caller.
void play_clear_power_tint_state();
// No window and no tint on the screen: the state above cleared and the
// effects' tint and colour layer released (fx_clear_power_tint).
void play_clear_power_tint();
// Stores a window's state (a level outside 0..1 or not a number is
// clamped; no window gives -1 for start and end) and hands the tint to the
// screen: the level with `tint_shows`, else 0.
void play_publish_power_tint(float level, bool tint_shows, float start, float end);
// The count-in's share `t` (0..1, clamped) of the window's tint on the
// screen: the pause took the tint away, the count-in brings it back as the
// darkening lifts. The stored state is not changed.
void play_set_count_in_tint(float t);
