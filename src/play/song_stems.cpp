/*
 * Runs a song's transport without sound: a position in seconds that si_advance moves forwards or
 * backwards within the song's length. The functions share one state and are reached through the
 * g_song_stems table, which another table can replace. si_start_song must come first, as it sets
 * the length that bounds every later position.
 */
#include "play/song_stems.h"

#include "play/song_tables.h"

StandInStems g_stand_in_stems = {0.0f, 0.0f, 1.0f, false, false, false, false};

namespace {
StandInStems& si() { return g_stand_in_stems; }

void si_start_song(const LevelDescriptor* level) {
  si() = StandInStems{0.0f, 0.0f, 1.0f, false, false, false, false};
  // Length is rows over rows per second: 960 rows at 8 give 120 seconds. The checks also prevent a
  // division by zero.
  if (level && level->chart && level->song && level->song->rows_per_second > 0.0f)
    si().length = static_cast<float>(level->chart->row_count) / level->song->rows_per_second;
}
float si_clamp(float s) { return s < 0.0f ? 0.0f : s > si().length ? si().length : s; }
void si_start(float seconds, bool reversed) {
  si().position = si_clamp(seconds);
  si().reversed = reversed;
  si().started = true;
  // Starting only places the position; it moves once si_resume is called.
  si().playing = false;
}
void si_seek(float seconds, bool reversed) {
  si().position = si_clamp(seconds);
  si().reversed = reversed;
}
// Resuming has no effect before a start.
void si_resume() { si().playing = si().started; }
void si_stop() { si().started = si().playing = false; }
bool si_started() { return si().started; }
// The clamp stops exactly at the length, so >= holds there; a reversed run never counts as
// finished.
bool si_finished() { return si().started && !si().reversed && si().position >= si().length; }
float si_position() { return si().position; }
float si_length() { return si().length; }
void si_set_voice_rate(float rate) { si().voice_rate = rate; }
void si_set_paused(bool paused) { si().paused = paused; }
bool si_update_sync(float) { return false; }
void si_advance(float dt) {
  if (!si().playing || si().paused) return;
  si().position = si_clamp(si().position + (si().reversed ? -dt : dt) * si().voice_rate);
}
}  // namespace

const SongStemOps kStandInStems = {si_start_song, si_start,   si_seek,        si_resume,         si_stop,
                                   si_started,    si_started, si_finished,    si_position,       si_length,
                                   si_set_voice_rate, si_set_paused, si_update_sync, si_advance};

const SongStemOps* g_song_stems = &kStandInStems;

void play_set_song_stems(const SongStemOps* ops) { g_song_stems = ops ? ops : &kStandInStems; }
