// The song's music: up to four streamed stems that start together, run
// forward or reversed with the song clock and are pulled back into step
// when they drift; base stems at full gain, lead stems lowered from a
// failure until the next success (the run log, stepped back in reversed
// play so a rewind restores the lead of the moment) and raised in a power
// window. The song play hands in song time, audio offset and power as
// arguments. Main thread only; instance changes reach the mixer at the
// frame's commit.
#pragma once
#include <cstdint>

#include "audio/music/files.h"
#include "audio/sounds/events.h"

struct LevelDescriptor;

constexpr int32_t kRunLogEntries = 1024;
constexpr int kStemCount = 4;

// Song seconds at which the play entered or left a success run, in order;
// entry 0 is -1e30. A full log takes no more entries.
struct RunLog {
  float times[kRunLogEntries];
  int32_t count;  // >= 1
  bool in_success;
};

struct StemSet {
  SoundHandle handles[kStemCount];  // 0: none
  const LevelDescriptor* level;
  SpectrumView spectra[3];  // main, without lead, row mix; data null: not open
  float length;             // seconds: the shortest active stem, 1e30 none
  uint8_t forward;          // 1 once started forward
  uint8_t ended;            // 1 once released at the end of forward play
  uint8_t missing;          // stems with no sound (a refused sample): left out of the set
};

struct SongMusic {
  RunLog run_log;
  StemSet stems;
};
extern SongMusic g_song_music;
// The song's run log, as scoring writes it.
extern RunLog& g_run_log;

// ---- Run log (written through scoring) --------------------------------------------
void music_reset_run_log(SongMusic* music);
// Appends a flip of the lead state at song seconds; a full log takes nothing.
void music_log_flip(SongMusic* music, float seconds);

// ---- Stems -------------------------------------------------------------------------
// The stems the level plays: the full-gain and the lead mask together, bits
// 0-3 (higher bits name no stem and are ignored).
uint8_t music_stems_active_mask(const StemSet* set);
uint8_t music_stems_lead_mask(const StemSet* set);
uint8_t music_stems_base_mask(const StemSet* set);
// Keeps the level and opens the spectrum file of each slot in the mask.
void music_stems_open(const LevelDescriptor* level, StemSet* set, uint32_t spectrum_mask);
// Opens the level's stems, empties the run log and starts held at 0.
void music_start_song_stems(SongMusic* music, const LevelDescriptor* level);
void music_stems_start(StemSet* set, float seconds);
void music_stems_start_reversed(StemSet* set, float seconds);
void music_stems_seek_all(StemSet* set, float sample_seconds);
// Positions of the live stems; true when one is missing or stale (its
// handle is then zeroed so it stays missing until the next start).
bool music_stems_span(StemSet* set, float* min_seconds, float* max_seconds);
void music_stems_measure(StemSet* set);
// Song seconds of the first active stem, -1 without one.
float music_stems_position(const StemSet* set);
void music_stems_set_gain(StemSet* set, uint8_t mask, float gain);
// Lead and base gains from the run log and the power window (0..1).
void music_stems_apply_gain(SongMusic* music, float power, int32_t song_slot);
// Once a frame while no start is pending: target = audio offset + song
// seconds; speed = max(1, the speed factor). True when it re-sought (the
// stems are then held until all have started again).
bool music_update_stems_sync(SongMusic* music, float target_seconds, float speed, float power, int32_t song_slot);
// Keeps every active stem alive for this frame.
void music_stems_mark_dirty(StemSet* set);
bool music_stems_all_started(StemSet* set);
bool music_stems_ready(const StemSet* set);
// Forward play reached the end: a stem played out or the set was released
// there. A stem lost for another reason is missing, not finished.
bool music_stems_any_finished(const StemSet* set);
void music_stems_resume(StemSet* set);
// The speed (>= 0) and pause of the sound groups the song's music plays in
// (0 and 2): they follow the song clock's rate.
void music_set_song_rate(float rate);
void music_set_song_paused(bool paused);
void music_stems_stop(StemSet* set);
// Every live active stem plays at `speed` (>= 0) times its rate.
void music_stems_set_speed(StemSet* set, float speed);
// Every live active stem is held where it is until the next resume.
void music_stems_hold(StemSet* set);
