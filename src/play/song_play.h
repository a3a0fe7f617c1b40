// The song play: one song from selection to leaving, its clock running
// forwards and backwards at a signed rate with a smooth turn, seeks, the
// end-of-song reverse replay and the outcome. All of it lives in g_play.
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "env/scene_layers.h"
#include "play/player_level.h"
#include "play/song_tables.h"

// Song time: rows and seconds of the song.
struct SongTime {
  float rows;
  float seconds;   // max(0, rows / rows per second); not clamped in the tutorial song
  float previous;  // the unclamped seconds of the last set
  double remaining;
  int32_t play_mode;  // 0, 1 the main modes, 2 challenge, 255 autoplay
  int64_t stamp;      // performance counter at the last clock step
};

constexpr int32_t kPlayModeAutoplay = 255;

struct PlayfieldLayout {
  int32_t lane_count;
  float lane_step;
  float rows_ahead;
  float rows_behind;
};

struct DriverClock {
  float rate;
  float frame_dt;
  float seconds;
};

// A sequence driver (tutorial coach, credits); entries may be null.
struct SequenceDriverOps {
  void (*update)();
  void (*reset)(bool first_start);
  void (*draw)(uint32_t layer);
  void (*end)();
  bool (*is_active)();
  float (*current_music_gain)();  // not called by the song play
  float (*base_music_gain)();
  DriverClock (*clock)();
  uint32_t (*state)();  // bit 0 skip levels, bit 1 HUD may show, bit 2 user not in control
  int32_t (*outcome)();
};

// The saved-game options the play reads (handed over by the front end).
struct PlayOptions {
  float calibration;     // latency, seconds
  float beat_offset;     // seconds
  float display_offset;  // seconds
  uint32_t flags;        // kOption* bits
};

enum : uint32_t { kOptionMirror = 0x01, kOptionZoom = 0x08, kOptionSpeed = 0x80 };

// Band energies of one mix of the song, validated (see play_spectrum_view).
struct SpectrumView {
  float start;
  uint32_t frames;
  uint8_t frames_per_second;
  uint8_t bands;
  const uint8_t* data;  // frames x bands bytes
};

constexpr int kMusicValues = 11;

// What the song play reads of a challenge; operations may be null.
struct Challenge {
  uint64_t play_modifiers;
  bool (*first)();                      // true: the credits driver runs the play
  void (*reset)();
  int32_t (*outcome)(int32_t outcome);  // may replace the frame's outcome
};

struct PlayGlobals {
  uint64_t play_modifiers;
  const Challenge* challenge;
  PlayfieldLayout layout;
  float song_end;
  float song_end_2;
  float speed;
  float seconds_per_row;
  int32_t autoplay_rewind_wanted;
  int32_t result;  // 0 playing, 1 failed, 2 complete
  const LevelDescriptor* level_desc;
  uint8_t flags0, flags1, flags2, flags3;
  uint8_t input_freeze;
  uint8_t beat_hold;
  uint8_t envelope_hold;
  int32_t difficulty;
  float direction;
  float rate;
  float song_seconds;
  SongTime time;
  float frame_dt;
  float ramp_dt_override;
  float rev_time;
  float tint_value;
  EnvInstance env;
  const SequenceDriverOps* driver;
  int32_t song_slot;
  int32_t hint_step;
  float prev_rows;
  float time_delta;
  int32_t player_count;
  PlayerLevel* levels;
  uint8_t rewinding_player;
  float music_values[kMusicValues];
  float band_levels[4];
  float beat_pulse;
  float zoom;
  float reverse_start;
  // Kept with the play here: the options, the spectra of the three mixes,
  // the music gain reference and the environments by song index.
  PlayOptions options;
  const SpectrumView* spectra[3];
  float music_gain_reference;
  float old_rate;
  float view_offset_length;
  uint32_t power_seed;  // the power windows' seed, new at every reset  // the front end's view offset; below 1 the scene fades in

  // flags0
  bool rewinding() const { return flags0 & 0x01; }
  bool locked() const { return flags0 & 0x02; }
  bool reverse_replay() const { return flags0 & 0x04; }
  bool halted() const { return flags0 & 0x08; }
  bool paused() const { return flags0 & 0x10; }
  bool coach_kind() const { return flags0 & 0x80; }
  // flags1
  bool has_held_lanes() const { return flags1 & 0x01; }
  bool has_note_groups() const { return flags1 & 0x02; }
  bool stop_resume_request() const { return flags1 & 0x04; }
  bool play_active() const { return flags1 & 0x08; }
  bool went_back() const { return flags1 & 0x20; }
  bool went_back_last() const { return flags1 & 0x40; }
  bool music_start_pending() const { return flags1 & 0x80; }
  // flags2
  bool replay_restored() const { return flags2 & 0x01; }
  bool lost_controller_prompt() const { return flags2 & 0x02; }
  bool focus_prompt() const { return flags2 & 0x04; }
  bool tutorial_song() const { return flags2 & 0x08; }
  bool halt_request() const { return flags2 & 0x10; }
  bool resume_request() const { return flags2 & 0x20; }
  bool keep_stems_clean() const { return flags2 & 0x40; }
  bool credits_driver() const { return flags2 & 0x80; }
  // flags3
  bool halted_colours() const { return flags3 & 0x01; }
  bool player_success(int player) const { return flags3 >> (1 + player) & 1; }
};

enum : uint8_t {
  kFlag0Rewinding = 0x01, kFlag0Locked = 0x02, kFlag0ReverseReplay = 0x04, kFlag0Halted = 0x08,
  kFlag0Paused = 0x10, kFlag0HaltMark5 = 0x20, kFlag0HaltMark6 = 0x40, kFlag0CoachKind = 0x80,
  kFlag1HeldLanes = 0x01, kFlag1NoteGroups = 0x02, kFlag1StopResume = 0x04, kFlag1PlayActive = 0x08,
  kFlag1Bit4 = 0x10, kFlag1WentBack = 0x20, kFlag1WentBackLast = 0x40, kFlag1MusicPending = 0x80,
  kFlag2ReplayRestored = 0x01, kFlag2LostController = 0x02, kFlag2FocusPrompt = 0x04, kFlag2Tutorial = 0x08,
  kFlag2HaltRequest = 0x10, kFlag2ResumeRequest = 0x20, kFlag2KeepStemsClean = 0x40, kFlag2Credits = 0x80,
  kFlag3HaltedColours = 0x01, kFlag3Success0 = 0x02, kFlag3Success1 = 0x04,
};

inline void play_put_flag(uint8_t* byte, uint8_t bit, bool on) { *byte = on ? uint8_t(*byte | bit) : uint8_t(*byte & ~bit); }

extern PlayGlobals g_play;

// ---- Play-modifier word ------------------------------------------------------

constexpr uint32_t play_modifier_nibble(uint64_t word, int nibble) { return uint32_t(word >> (4 * nibble)) & 15u; }
uint64_t play_modifier_set_field(uint64_t word, uint64_t value, int first_bit, int bit_count);

// ---- Flow ------------------------------------------------------------------------

// Chooses the level; false (nothing changed) for a song or level that does
// not exist. kind 1 coach, 2 credits, 3 autoplay.
bool play_select_song(int32_t kind, int32_t song_slot, int32_t difficulty, const Challenge* challenge);
void play_start_song();
void play_reset_song(bool first_start);
void play_update_song();
void play_draw_song(uint32_t layer);
void play_leave_song();
void play_resume_clock();
void play_reset_post_state(bool keep);
bool play_is_user_controlled();
void play_prepare_chart();
// Once, when the game module starts.
void play_init_resources();

// ---- Clock -----------------------------------------------------------------------

float play_advance_song_clock(const LevelDescriptor* level, bool driven);
void play_set_song_time(float rows);
void play_seek_to(float rows);
void play_reseek_music_forward(float seconds);
void play_reseek_music_reversed(float seconds);
void play_set_rate(float r);
float play_direction_ramp(float dt, bool reverse);
void play_update_time_direction(bool reverse);
int32_t play_song_outcome();
float play_progress();
void play_set_time_offsets(float x);
int32_t play_gather_music_params(uint32_t mask, float* out);

// ---- Reverse replay ------------------------------------------------------------

void play_start_at_end_reversed(bool keep);
void play_restore_after_reverse();
// The replay overlay's alpha this frame (0: none).
float play_reverse_overlay_alpha();

// ---- Music-analysis files ---------------------------------------------------------

// 10^-0.6 over the loudness file's reference gain; a missing or damaged file
// (or a reference that is not a positive number) counts as gain 1.
float play_music_gain_reference(const uint8_t* file, size_t size);
// Checks a spectrum file (big-endian fields) and describes it; false when it
// is missing or damaged.
bool play_spectrum_view(const uint8_t* file, size_t size, SpectrumView* out);
// One band's value 0..1 at `seconds`; 0 without a usable spectrum.
float play_sample_band(const SpectrumView* spectrum, int32_t band, float seconds);
// One value per band into out (kMusicValues at most); zeros without one.
void play_sample_envelope(float* out, const SpectrumView* spectrum, float seconds);
