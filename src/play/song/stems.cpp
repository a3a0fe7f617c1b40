/*
 * Runs the song's stems behind one table of function pointers, either as streamed sounds or as a
 * silent clock that moves with frame time. Starting a song opens the streams and checks whether
 * any stem has a handle; the answer in g_stems_stand_in then routes the later calls to the streams
 * or to the clock. Rate, pause and stop reach both. Start the song first, then start at a
 * position, then resume.
 */
#include "play/song/stems.h"

#include <cmath>

#include "audio/music/song_music.h"
#include "fx/effects/power_tint.h"
#include "play/song/play.h"
#include "play/song/tables.h"

StandInStems g_stand_in_stems = {0.0f, 0.0f, 1.0f, false, false, false, false};

namespace {
StandInStems& si() { return g_stand_in_stems; }

void si_start_song(const LevelDescriptor* level) {
  si() = StandInStems{0.0f, 0.0f, 1.0f, false, false, false, false};
  // 960 rows at 8 rows a second last 120 s. When the length stays 0, positions clamp to 0 and a
  // forward start counts as finished at once.
  if (level && level->chart && level->song && level->song->rows_per_second > 0.0f)
    si().length = static_cast<float>(level->chart->row_count) / level->song->rows_per_second;
}
float si_clamp(float scale) { return scale < 0.0f ? 0.0f : scale > si().length ? si().length : scale; }
// Leaves the clock standing: si_advance moves nothing until si_resume is called.
void si_start(float seconds, bool reversed) {
  si().position = si_clamp(seconds);
  si().reversed = reversed;
  si().started = true;
  si().playing = false;
}
void si_seek(float seconds, bool reversed) {
  si().position = si_clamp(seconds);
  si().reversed = reversed;
}
void si_resume() { si().playing = si().started; }
void si_stop() { si().started = si().playing = false; }
bool si_started() { return si().started; }
// A reversed clock never reports the end, even when it has run back to 0.
bool si_finished() { return si().started && !si().reversed && si().position >= si().length; }
float si_position() { return si().position; }
float si_length() { return si().length; }
void si_set_voice_rate(float rate) { si().voice_rate = rate; }
void si_set_paused(bool paused) { si().paused = paused; }
bool si_update_sync(float) { return false; }
void si_advance(float dt) {
  if (!si().playing || si().paused) return;
  // Half a second at rate 0.5, reversed, moves 10.0 s to 9.75 s.
  si().position = si_clamp(si().position + (si().reversed ? -dt : dt) * si().voice_rate);
}
}  // namespace

// The entries are matched to SongStemOps by position; si_started serves both all_started and
// ready, since the clock has nothing to load.
const SongStemOps kStandInStems = {si_start_song, si_start,   si_seek,        si_resume,         si_stop,
                                   si_started,    si_started, si_finished,    si_position,       si_length,
                                   si_set_voice_rate, si_set_paused, si_update_sync, si_advance};

const SongStemOps* g_song_stems = &kMusicStems;

void play_set_song_stems(const SongStemOps* ops) { g_song_stems = ops ? ops : &kStandInStems; }

namespace {

StemSet& ms() { return g_song_music.stems; }
// A level whose stem sounds are not in the loaded content plays on the
// stand-in's clock, so the song still runs.
bool g_stems_stand_in = true;
const SongStemOps& stems_fallback() { return kStandInStems; }

void ms_start_song(const LevelDescriptor* level) {
  music_start_song_stems(&g_song_music, level);
  // One opened stem is enough to stay on the streams; only a set with no handle at all falls back.
  bool any = false;
  for (SoundHandle h : ms().handles) any = any || h != 0;
  g_stems_stand_in = !any;
  if (g_stems_stand_in) stems_fallback().start_song(level);
}
void ms_start(float seconds, bool reversed) {
  if (g_stems_stand_in) return stems_fallback().start(seconds, reversed);
  if (reversed) music_stems_start_reversed(&ms(), seconds);
  else music_stems_start(&ms(), seconds);
  music_stems_apply_gain(&g_song_music, fx_power_tint_amount(), g_play.song_slot);
}
// Streams are moved by a fresh start, so the gain is applied again too.
void ms_seek(float seconds, bool reversed) {
  if (g_stems_stand_in) return stems_fallback().seek(seconds, reversed);
  ms_start(seconds, reversed);
}
void ms_resume() { g_stems_stand_in ? stems_fallback().resume() : music_stems_resume(&ms()); }
void ms_stop() {
  music_stems_stop(&ms());
  stems_fallback().stop();
}
bool ms_all_started() { return g_stems_stand_in ? stems_fallback().all_started() : music_stems_all_started(&ms()); }
bool ms_ready() { return g_stems_stand_in ? stems_fallback().ready() : music_stems_ready(&ms()); }
bool ms_finished() { return g_stems_stand_in ? stems_fallback().finished() : music_stems_any_finished(&ms()); }
float ms_position() { return g_stems_stand_in ? stems_fallback().position() : music_stems_position(&ms()); }
float ms_length() { return g_stems_stand_in ? stems_fallback().length() : ms().length; }
void ms_set_voice_rate(float rate) {
  stems_fallback().set_voice_rate(rate);
  music_set_song_rate(rate);
}
void ms_set_paused(bool paused) {
  stems_fallback().set_paused(paused);
  music_set_song_paused(paused);
}
bool ms_update_sync(float speed) {
  if (g_stems_stand_in) return stems_fallback().update_sync(speed);
  music_stems_mark_dirty(&ms());
  // With a calibration of 0.05 s and the clock at 12 s, the sync target is 12.05 s.
  const float target = g_play.options.calibration + g_play.clock.now.seconds;
  return music_update_stems_sync(&g_song_music, target, speed, fx_power_tint_amount(), g_play.song_slot);
}
void ms_advance(float dt) {
  if (g_stems_stand_in) stems_fallback().advance(dt);
}

}  // namespace

const SongStemOps kMusicStems = {ms_start_song,     ms_start,      ms_seek,        ms_resume,   ms_stop,
                                 ms_all_started,    ms_ready,      ms_finished,    ms_position, ms_length,
                                 ms_set_voice_rate, ms_set_paused, ms_update_sync, ms_advance};
