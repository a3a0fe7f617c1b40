/*
 * Keeps three tables of function pointers and forwards each environment query to its entry, with a
 * neutral result where the entry is null. A setter copies the whole table, so the caller's struct
 * need not outlive the call, and passing null clears every entry of that table.
 */
#include "env/play_hooks.h"

#include <bit>

namespace {
EnvPlayHooks g_env_play_hooks = {};
EnvMusicClockHooks g_env_music_clock_hooks = {};
EnvLevelLoadHooks g_env_level_load_hooks = {};
}  // namespace

void env_set_level_load_hooks(const EnvLevelLoadHooks* hooks) {
  g_env_level_load_hooks = hooks ? *hooks : EnvLevelLoadHooks{};
}
void env_set_play_hooks(const EnvPlayHooks* hooks) { g_env_play_hooks = hooks ? *hooks : EnvPlayHooks{}; }
void env_set_music_clock_hooks(const EnvMusicClockHooks* hooks) {
  g_env_music_clock_hooks = hooks ? *hooks : EnvMusicClockHooks{};
}

uint32_t env_hue_colour(int32_t hue_degree, uint8_t alpha, float saturation) {
  if (g_env_play_hooks.hue_colour) return g_env_play_hooks.hue_colour(hue_degree, alpha, saturation);
  // An alpha of 128 gives 0x80FFFFFF.
  return uint32_t(alpha) << 24 | 0x00FFFFFFu;
}

void env_music_values(float* out, uint32_t count) {
  float values[16] = {};
  // The section colours' music values: bits 5 and up of the play's mask.
  if (g_env_play_hooks.gather_music && count > 0 && count <= 10)
    g_env_play_hooks.gather_music(((1u << count) - 1u) << 5, values);
  for (uint32_t i = 0; i < count; ++i) out[i] = i < 16 ? values[i] : 0.0f;
}

int32_t env_gather_music_params(uint32_t mask, float* out, int32_t capacity) {
  // The hook is not told the capacity, so the mask's bits are counted before it may write: 0xE0
  // with room for 2 returns 0 and leaves out untouched.
  if (!g_env_play_hooks.gather_music || std::popcount(mask) > capacity) return 0;
  const int32_t n = g_env_play_hooks.gather_music(mask, out);
  return n < 0 ? 0 : n > capacity ? capacity : n;
}

float env_song_seconds() { return g_env_play_hooks.song_seconds ? g_env_play_hooks.song_seconds() : 0.0f; }

float env_song_end_seconds() {
  return g_env_play_hooks.song_end_seconds ? g_env_play_hooks.song_end_seconds() : 0.0f;
}

void env_sample_envelope(float seconds, float* out, int32_t count) {
  // Cleared before the call, so bands the hook does not write stay 0.
  for (int32_t i = 0; i < count; ++i) out[i] = 0.0f;
  if (g_env_music_clock_hooks.sample_envelope && count > 0) g_env_music_clock_hooks.sample_envelope(seconds, out, count);
}

float env_display_offset_seconds() {
  return g_env_music_clock_hooks.display_offset_seconds ? g_env_music_clock_hooks.display_offset_seconds() : 0.0f;
}

bool env_play_rewinding() { return g_env_music_clock_hooks.rewinding && g_env_music_clock_hooks.rewinding(); }

float env_power_level() {
  const float p = g_env_play_hooks.power_level ? g_env_play_hooks.power_level() : 0.0f;
  // A NaN fails the first comparison and gives 0.
  return p > 0.0f ? (p < 1.0f ? p : 1.0f) : 0.0f;
}

void env_request_level_subasset(uint32_t index, LoadMaskArrays* out, int32_t level) {
  if (g_env_level_load_hooks.request_level_subasset) g_env_level_load_hooks.request_level_subasset(index, out, level);
}

void env_set_time_offsets(float offset) {
  if (g_env_play_hooks.set_time_offsets) g_env_play_hooks.set_time_offsets(offset);
}
