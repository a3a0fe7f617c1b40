// The end of a completed song: the result for the result page, the medal from
// the correct ratio and the saved game's bookkeeping. Main thread only.
#pragma once
#include <cstdint>

#include "play/scoring.h"

// The result page's view of a completed song.
struct SongResult {
  uint8_t threshold_flag;  // challenge play only
  uint8_t rank;            // challenge play only
  uint8_t passed;
  uint8_t new_best_score;
  uint8_t new_best_medal;
  uint8_t finale_first_clear;
  uint8_t unlocked_song;  // kNoSongUnlocked when none
  int32_t medal;          // 0-5
  PlayerStats stats;      // the first player's, score capped at the start score
};
constexpr uint8_t kNoSongUnlocked = 255;

// Successes (less bad shots) over all judged counters; 0 for none.
float score_correct_ratio(const PlayerStats* stats);

// Fills `out`, updates the record and saves it. Called once when a song has
// been completed.
void play_song_result(SongResult* out);

// After a failed or abandoned play of the main mode (from the in-game flow).
void play_lower_skill_after_failure();

// Writes the live record to the file (the option screens and the flows).
void play_store_options_and_save();
