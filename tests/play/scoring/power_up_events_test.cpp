// The power-up timeline's window events: inside its window a tone event
// starts the level's timed tone once, at the event's melody note, and a
// level-flag event blocks the rewind unless the song went back.
#include "play/scoring/power_up_events.h"

#include <gtest/gtest.h>

#include <memory>

#include "audio/music/files.h"
#include "core/math/random.h"
#include "core/system/frame_state.h"
#include "play/level/player_level.h"
#include "play/song/play.h"
#include "play/song/timed_tone.h"

namespace power_up_events_test {

TEST(PowerUpEvents, WindowEventsActInsideTheirWindow) {
  g_play = PlayGlobals{};
  // Each start takes a new seed: the generator is seeded so that it differs
  // from the cleared tone's.
  const RandState saved_rand = g_rand_state;
  rand_seed_taus88(20261216u, &g_rand_state);
  // A melody whose note 42 differs from the others, so the tone's pitch
  // tells the note it was started at.
  static uint8_t notes[64] = {};
  notes[42] = 5;
  g_play.music.melody = MelodyView{notes, 64, 0};
  auto level = std::make_unique<PlayerLevel>();
  play_clear_timed_tone(&level->tone, level.get());
  int resets = 0;
  uint32_t seed = level->tone.seed;
  const auto count_resets = [&] {
    if (level->tone.seed != seed) ++resets, seed = level->tone.seed;
  };
  const PowerUpEvent tone{3, 10, 20, 42};
  g_play.clock.now.rows = 5;
  play_apply_time_window_event(tone, level.get());
  count_resets();
  EXPECT_EQ(resets, 0);
  g_play.clock.now.rows = 10;
  play_apply_time_window_event(tone, level.get());
  count_resets();
  play_apply_time_window_event(tone, level.get());  // already spans the window
  count_resets();
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(level->tone.pitch, play_tone_pitch(g_play.music.melody, 42));
  EXPECT_NE(level->tone.pitch, play_tone_pitch(g_play.music.melody, 41));
  EXPECT_EQ(level->tone.start, 10.0f);
  EXPECT_EQ(level->tone.end, 20.0f);
  const PowerUpEvent flag{32, 10, 20, 0};
  level->rewind_block = 0;
  g_play.song_bits = kSongWentBack;
  play_apply_time_window_event(flag, level.get());
  EXPECT_EQ(level->rewind_block, 0);
  g_play.song_bits = 0;
  play_apply_time_window_event(flag, level.get());
  EXPECT_EQ(level->rewind_block, 1);
  play_apply_time_window_event(PowerUpEvent{7, 0, 100, 0}, level.get());  // other kinds: nothing
  count_resets();
  EXPECT_EQ(resets, 1);
  g_play.clock.now.rows = 15;
  play_apply_time_window_event(tone, nullptr);  // no level: nothing
  count_resets();
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(play_tone_span_matches(1.0f, 2.0f, 1.0f + 0x1p-17f, 2.0f), 1);
  EXPECT_EQ(play_tone_span_matches(1.0f, 2.0f, 1.0f + 0x1p-14f, 2.0f), 0);
  play_clear_timed_tone(&level->tone, level.get());
  g_play = PlayGlobals{};
  g_rand_state = saved_rand;
}

}  // namespace power_up_events_test
