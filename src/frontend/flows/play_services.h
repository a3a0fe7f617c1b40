// Small services of the game module that the flows and the song play use:
// the player's controller for a song and whether it changed since, the UI
// sound rows, the frame-rate figures of a song, and whether the chosen
// ship's package is in. Main thread only.
#pragma once
#include <cstdint>

struct UiSoundParams;

// Player 0 plays with controller `slot` (8: the keyboard); its type word is
// remembered as the song's.
void fe_assign_player_controller(int32_t slot);
// A controller slot's type word: high byte 1 for guitar-like devices, low
// byte the profile's remap flag. 0 for the keyboard and unknown slots.
uint16_t fe_controller_type(int32_t slot);
// 1 when player 0's controller type changed since the song started.
int32_t fe_controller_changed();
// Plays row `n` of the UI sound table; the instance's handle, 0 none.
uint32_t fe_play_ui_sound(uint32_t count, const UiSoundParams& params);

// A song's frame-rate figures (frames per second).
struct FeFrameRateStats {
  float raw_min, raw_max;
  float smooth_min, smooth_max;
  float raw_sum;
  float capped_sum;  // each frame's rate, at most 60
  uint32_t frames;
};
extern FeFrameRateStats g_fe_frame_rate;
void fe_reset_frame_rate_stats();
// Once per song frame, from the frame timer's raw and smoothed seconds.
void fe_record_frame_rate_stats(float raw_seconds, float smoothed_seconds);
// The mean capped rate (0 before the first frame).
float fe_mean_capped_frame_rate();

// True while the chosen ship's package is in memory (ships come with the
// start-up package until they stream).
bool fe_ship_package_in();
