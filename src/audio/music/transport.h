// A turntable deck: the stems of one level driven at a signed playback rate
// that springs toward a target (scratch, nudge, seek) or toward the tempo
// the fader sets, or ramps onto the other deck's beat. Each frame the deck
// moves its rate, keeps its stems together, restarts them forward or
// reversed when the rate changes sign, and reports its song position. The
// turntable screen owns the controls and calls these. Main thread only.
#pragma once
#include <cstdint>

#include "audio/music/song_music.h"

struct LevelDescriptor;

enum DeckMode : int32_t {
  kDeckSpringToSpeed = 0,
  kDeckScratch = 1,
  kDeckNudge = 2,
  kDeckSeek = 3,
  kDeckCatchUp = 4,  // the rate changes linearly onto the speed
};
enum DeckFaderMode : int32_t { kFaderIdle = 0, kFaderFast = 1, kFaderSlow = 2 };

constexpr float kDeckSpeedMin = 0.6f, kDeckSpeedMax = 1.4f;

struct SongTransport {
  int64_t stamp;  // the performance counter when the stems were (re)started
  StemSet stems;
  int32_t fader_mode;  // DeckFaderMode
  float fader_hold;    // seconds a slow move has been held
  float fader_dir;     // -1 or +1: the last tempo move; 0 after release
  float speed;         // tempo factor, kDeckSpeedMin..kDeckSpeedMax
  float rate;          // signed playback rate, 1 normal forward
  float rate_velocity; // the spring's; in a catch-up the rate's change per second
  float target;        // the rate scratch, nudge and seek aim at
  float position;      // seconds, the middle of the stems
  float bpm;           // the song's tempo
  int32_t mode;        // DeckMode
  int8_t seek_dir;
  uint8_t waiting;         // restarted, not all stems started yet
  uint8_t resume_pending;  // resume only once the rate is positive
  uint8_t paused;          // the deck's pause button
  uint8_t stopped;         // held still (stop, seek)
};

// Measured stem start latencies, both decks, from program start.
struct StemStartLatency {
  double sum;
  int32_t count;
};
extern StemStartLatency g_stem_start_latency;

// Loads a level onto the deck (a null level empties it).
void music_transport_start(SongTransport* deck, const LevelDescriptor* level);
// Once a frame; dt seconds.
void music_update_deck_transport(SongTransport* deck, float dt);

// Scratch and nudge: an axis aims the rate (a positive one at 1 + axis);
// true once when released.
bool music_deck_scratch_input(SongTransport* deck, float axis);
bool music_deck_nudge_input(SongTransport* deck, float axis);
// The tempo fader held by an axis for dt seconds; its release rounds the tempo.
void music_deck_tempo_input(SongTransport* deck, float axis, float dt);
void music_deck_nudge_tempo(SongTransport* deck, float amount);
// The fader at -1..1: the tempo 0.6..1.4 times the song's, in whole BPM.
void music_deck_set_speed_quantised(SongTransport* deck, float fader);
// speed = step x floor(bpm x speed / step + (0.9 up, else 0)) / bpm.
void music_deck_quantise_speed(SongTransport* deck, float step, bool up);

// Seeks toward `seconds`: direction 0 jumps and holds, -1/+1 scrubs there
// over dt seconds.
void music_seek_deck(SongTransport* deck, float seconds, int32_t direction, float dt);
void music_deck_stop(SongTransport* deck);
void music_release_deck(SongTransport* deck);
void music_deck_resume(SongTransport* deck);
void music_deck_hold_stems(SongTransport* deck);
// Ramps the rate onto the speed so that the deck lands on a beat of the
// reference tempo, `beat_offset` beats away; only when the tempos match.
void music_deck_start_catchup(SongTransport* deck, float reference_bpm, float beat_offset);

void music_transport_stamp(SongTransport* deck);
void music_transport_measure_latency(SongTransport* deck);
void music_deck_set_rate(SongTransport* deck, float rate);
