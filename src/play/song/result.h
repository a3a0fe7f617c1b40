// The end of a completed song: the result for the result page, the medal from
// the correct ratio, best scores and medals, the next song's unlock, and the
// per-level skill value that a play starts with, raised after a clear and
// lowered after a failed play. Everything is kept in the saved game's live
// record (`g_save.live`); the *_in forms take the record explicitly (tests,
// tools). A saved game read from a file is not trusted: a reference level out
// of range or a skill that is not a number from 0 to 1 counts as none.
// Main thread only.
#pragma once
#include <cstdint>

#include "play/scoring/score.h"

struct SaveRecord;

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
constexpr int32_t kMedalCount = 4;

constexpr uint8_t kNoReference = 255;
constexpr int32_t kFinaleSongIndex = 9;

// Successes (less bad shots) over all judged counters; 0 for none.
float score_correct_ratio(const PlayerStats* stats);
// Medal 0-5 for a ratio (taken to the nearest thousandth); 4 becomes 5
// when no rewind was used.
int32_t play_medal_for_ratio(float ratio, bool rewind_used);

// Sets the progress byte of `difficulty` to `song` and raises every easier
// difficulty's to at least `song`.
void play_set_level_progress(SaveRecord* record, int32_t difficulty, int32_t song);

// Fills `out`, updates the record and saves it. Called once when a song has
// been completed.
void play_song_result(SongResult* out);
void play_song_result_in(SaveRecord* record, SongResult* out);

// The skill of the play about to start; written back into its entry.
float play_current_skill();
float play_current_skill_in(SaveRecord* record);
float play_choose_skill(SaveRecord* record, int32_t difficulty, int32_t song_slot);
float play_estimate_skill_from(const SaveRecord* record, int32_t ref_slot, int32_t ref_difficulty,
                               int32_t difficulty, int32_t song_slot);
float play_estimate_skill_nearby(const SaveRecord* record, int32_t difficulty, int32_t song_slot);
// The stored skill of a level, or a negative value when none (or untrusted).
float play_stored_skill(const SaveRecord* record, int32_t song_slot, int32_t difficulty);

// After a clear (from the song result) and after a failed or abandoned play
// of the main mode (from the in-game flow).
void play_raise_skill_after_clear(SaveRecord* record);
void play_lower_skill_after_failure();
void play_lower_skill_after_failure_in(SaveRecord* record);

// Writes the live record to the file (the option screens and the flows).
void play_store_options_and_save();
