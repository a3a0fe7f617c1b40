// Reading the song play from the layers above it (stage, front end): the
// play's state answered by its own functions, so that nothing outside play
// reads g_play. Each reads the play as it stands. Main thread only.
#pragma once
#include <cstdint>

#include "play/song/play.h"

inline int32_t play_mode() { return g_play.play_mode; }
inline uint64_t play_modifiers() { return g_play.play_modifiers; }
inline int32_t play_difficulty() { return g_play.difficulty; }
inline int32_t play_song_slot() { return g_play.song_slot; }
inline int32_t play_result() { return g_play.result; }
inline const Challenge* play_challenge() { return g_play.challenge; }
inline const LevelDescriptor* play_level_desc() { return g_play.level_desc; }
inline uint8_t play_input_freeze() { return g_play.input_freeze; }
inline const PlayfieldLayout& play_layout() { return g_play.layout; }
inline const SongClock& play_clock() { return g_play.clock; }
inline const MusicAnalysis& play_music() { return g_play.music; }
inline const PlayOptions& play_options() { return g_play.options; }
// The level is the ending's (it runs under the ending's script).
inline bool play_is_ending_level() { return g_play.ending_level != 0; }
// The players' levels (null without a song) and how many there are.
inline const PlayerLevel* play_levels() { return g_play.levels; }
inline int32_t play_player_count() { return g_play.player_count; }
// The first player's level for the tutorial coach, which locks and releases
// the level's features and its charges as the song teaches them; null
// without a started level.
inline PlayerLevel* play_coach_level() {
  return g_play.levels && g_play.player_count > 0 && g_play.levels[0].started() ? &g_play.levels[0] : nullptr;
}

inline bool play_rewinding() { return g_play.rewinding(); }
inline bool play_halted() { return g_play.halted(); }
inline bool play_went_back() { return g_play.went_back(); }
inline bool play_active() { return g_play.play_active(); }
inline bool play_tutorial_song() { return g_play.tutorial_song(); }
// The play is the tutorial coach's (play kind 1): it keeps no skill and ends
// with the coach's closing message.
inline bool play_coach_kind() { return g_play.coach_kind(); }
// The credits' driver is installed and running.
inline bool play_credits_running() {
  return g_play.credits_driver() && g_play.driver && g_play.driver->is_active && g_play.driver->is_active();
}
inline bool play_focus_prompt() { return g_play.focus_prompt(); }
inline bool play_halt_request() { return g_play.halt_request(); }
inline bool play_credits_driver() { return g_play.credits_driver(); }
