/*
 * Keeps the active power window's strength for other code to read and forwards the tint derived
 * from it to the effects.
 */
#include "play/scoring/power_tint_state.h"

#include <cmath>

#include "fx/effects/power_tint.h"

PowerTint g_power_tint = {0.0f, 0.0f, -1.0f, -1.0f};

float play_power_tint() { return g_power_tint.level; }

void play_clear_power_tint_state() { g_power_tint = PowerTint{0.0f, 0.0f, -1.0f, -1.0f}; }

void play_clear_power_tint() {
  play_clear_power_tint_state();
  fx_clear_power_tint();
}

void play_set_count_in_tint(float t) {
  t = std::isfinite(t) ? std::fmin(std::fmax(t, 0.0f), 1.0f) : 0.0f;
  // A stored tint of 0.8 at share 0.5 shows 0.4; repeated calls do not compound.
  fx_set_play_tint(t * g_power_tint.tint);
}

void play_publish_power_tint(float level, bool tint_shows, float start, float end) {
  // Infinity becomes 0, not 1.
  level = std::isfinite(level) ? std::fmin(std::fmax(level, 0.0f), 1.0f) : 0.0f;
  g_power_tint.level = level;
  g_power_tint.tint = tint_shows ? level : 0.0f;
  g_power_tint.start = start;
  g_power_tint.end = end;
  fx_set_play_tint(g_power_tint.tint);
}
