// What the player's level hands to the in-game HUD, which lives in the front
// end above the play: one frame of values and the level's reset, start, stop
// and draw. Filled by app from the front end's hud_play_* functions; every
// entry may be null and is skipped then. Main thread only.
#pragma once
#include <cstdint>

// Wanted bits of the three HUD parts.
enum : uint8_t { kHudWantFuel = 0x01, kHudWantRewind = 0x02, kHudWantScore = 0x04 };

// What the level computes for the HUD every frame.
struct PlayHudFrame {
  uint8_t wanted;         // kHudWant* bits
  int32_t fuel;           // min(fuel, capacity)
  int32_t rewind;         // two per shown rewind charge
  int32_t score;          // the score to show
  bool pulse_score;       // the streak ticker's hold is over: the score may pulse
  int32_t power_charges;  // the power lamps lit
  float power_levels[5];  // the power level of each charge slot
  float audio_levels[11]; // the song play's music values
  int32_t ticker_streak;  // the streak message shows this frame with this streak (0: none)
};

struct PlayHudHooks {
  void (*reset)(uint64_t play_modifiers);
  void (*start)();
  void (*update)(const PlayHudFrame* frame);
  void (*stop)();
  void (*draw)();
};
void play_set_hud_hooks(const PlayHudHooks* hooks);
extern PlayHudHooks g_play_hud_hooks;
