/*
 * Applies a timed event to a level while the song clock is inside the event's window, so it can be
 * called repeatedly during that window.
 */
#include "play/scoring/power_up_events.h"

#include <cmath>

#include "play/level/player_level.h"
#include "play/song/play.h"
#include "play/song/timed_tone.h"

int play_tone_span_matches(float tone_start, float tone_end, float start, float end) {
  return std::fabs(tone_start - start) <= 0x1p-16f && std::fabs(tone_end - end) <= 0x1p-16f ? 1 : 0;
}

void play_apply_time_window_event(const PowerUpEvent& event, PlayerLevel* level) {
  if (!level) return;
  const float rows = g_play.clock.now.rows;
  // Both ends belong to the window: one from 8 to 12 still acts at exactly 12.
  if (!(event.start <= rows && rows <= event.end)) return;
  if (event.kind == kPowerUpTimedTone) {
    TimedTone* tone = &level->tone;
    if (play_tone_span_matches(tone->start, tone->end, event.start, event.end)) return;
    play_reset_timed_tone(tone, event.note, event.start, event.end);
  } else if (event.kind == kPowerUpLevelFlag) {
    if (g_play.song_bits & kSongWentBack) return;
    level->rewind_block = 1;
  }
}
