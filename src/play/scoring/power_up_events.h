// The power-up timeline's window events: rules of the song play that act
// on a player's level while the song clock lies inside an event's window.
// Main thread only.
#pragma once
#include <cstdint>

struct PlayerLevel;

constexpr uint32_t kPowerUpTimedTone = 3;
constexpr uint32_t kPowerUpLevelFlag = 32;

struct PowerUpEvent {
  uint32_t kind;  // kPowerUpTimedTone or kPowerUpLevelFlag
  float start, end;  // song rows
  uint32_t note;
};

// 1 when both ends lie within 2^-16 of the given ones.
int play_tone_span_matches(float tone_start, float tone_end, float start, float end);
// Inside the window (song rows now between start and end): a timed-tone
// event starts the level's tone at the event's note once per window (a tone
// already spanning the window is left alone); a level-flag event blocks the
// level's rewind unless the song went back. Other kinds, times outside the
// window or no level: nothing.
void play_apply_time_window_event(const PowerUpEvent& event, PlayerLevel* level);
