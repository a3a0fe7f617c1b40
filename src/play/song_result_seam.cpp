#include "data/save.h"
#include "play/song_play.h"
#include "play/song_result.h"

// Until the song's bookkeeping arrives: the result is the first player's
// statistics, passed, with nothing new and nothing unlocked.

float score_correct_ratio(const PlayerStats* stats) {
  const int32_t* c = stats->counters;
  int64_t total = 0;
  for (int i = 0; i < 24; ++i) total += c[i];
  if (total <= 0) return 0.0f;
  int64_t good = int64_t(c[0]) + c[1] + c[2];
  for (int i = 4; i < 24; i += 2) good += c[i];
  good -= c[24];
  return good > 0 ? float(double(good) / double(total)) : 0.0f;
}

void play_song_result(SongResult* out) {
  *out = SongResult{};
  out->passed = 1;
  out->unlocked_song = kNoSongUnlocked;
  if (g_play.levels) out->stats = g_play.levels[0].stats;
  out->stats.pickup_effect = nullptr;
}

void play_lower_skill_after_failure() {}

void play_store_options_and_save() { save_write_now(); }
