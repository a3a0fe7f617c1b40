// The song play: one song from selection to leaving, its clock running
// forwards and backwards at a signed rate with a smooth turn, seeks, the
// end-of-song reverse replay and the outcome. All of it lives in g_play.
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "audio/music/files.h"
#include "env/scene/layers.h"
#include "play/level/player_level.h"
#include "play/song/position.h"
#include "play/song/tables.h"

// The kind of play (PlayGlobals::play_mode; the last one chosen is saved in
// the options as a byte).
enum PlayMode : int32_t {
  kPlayModeCareer = 0,
  kPlayModeFreePlay = 1,
  kPlayModeChallenge = 2,
  kPlayModeAutoplay = 255,
};

// How a frame of the song play ends (play_song_outcome, PlayGlobals::result).
enum PlayOutcome : int32_t {
  kOutcomePlaying = 0,
  kOutcomeFailed = 1,
  kOutcomeComplete = 2,
};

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

// A sequence driver (tutorial coach, credits); entries may be null. A
// driver without is_active never drives the clock or the levels: it rides
// along, updated and drawn every frame (the tutorial coach).
struct SequenceDriverOps {
  void (*update)();
  void (*reset)(bool first_start);
  void (*draw)(uint32_t layer);
  void (*end)();
  bool (*is_active)();
  float (*current_music_gain)();  // not called by the song play
  float (*base_music_gain)();
  DriverClock (*clock)();
  // bit 0 skip levels, bit 1 HUD may show, bit 2 user not in control,
  // bit 3 the driver places the camera (the scene leaves it alone)
  uint32_t (*state)();
  int32_t (*outcome)();
};

// The saved-game options the play reads, filled from the saved game at
// every song start.
struct PlayOptions {
  float calibration;     // latency, seconds
  float beat_offset;     // seconds
  float display_offset;  // seconds
  uint32_t flags;        // the visual option word: kOption* bits
  uint16_t option_word;  // the saved game's option word: kSavedOption* bits
};

enum : uint32_t { kOptionMirror = 0x01, kOptionZoom = 0x08, kOptionSpeed = 0x80 };
enum : uint16_t { kSavedOptionRumble = 0x20, kSavedOptionHud = 0x100 };

struct SaveRecord;
// The options of a song: the audio and video calibration offsets and the
// option word of the saved game, and the visual option word.
PlayOptions play_options_from_save(const SaveRecord& record, uint32_t visual_options);


constexpr int kMusicValues = 11;

struct Challenge;  // play/song/challenges.h

// What the song clock is doing (PlayGlobals::clock_bits).
enum PlayClockBit : uint8_t {
  kClockRewinding = 0x01,
  kClockLocked = 0x02,         // held at the start or end: no rewind, no outcome
  kClockReverseReplay = 0x04,  // the end-of-song replay runs backwards
  kClockHalted = 0x08,
  kClockPaused = 0x10,
  kClockCoachKind = 0x80,      // the play is the tutorial coach's
};

// The song's state (PlayGlobals::song_bits).
enum PlaySongBit : uint8_t {
  kSongHeldLanes = 0x01,    // the chart has held notes
  kSongNoteGroups = 0x02,   // the chart has note groups
  kSongStopResume = 0x04,
  kSongPlayActive = 0x08,
  kSongInputBlocked = 0x10,  // the players' steering is not read
  kSongWentBack = 0x20,
  kSongWentBackLast = 0x40,
  kSongMusicPending = 0x80,  // the music starts when the clock reaches it
};

// Prompts, requests and the kind of play (PlayGlobals::session_bits).
enum PlaySessionBit : uint8_t {
  kSessionReplayRestored = 0x01,
  kSessionLostController = 0x02,
  kSessionFocusPrompt = 0x04,
  kSessionTutorial = 0x08,
  kSessionHaltRequest = 0x10,
  kSessionResumeRequest = 0x20,
  kSessionKeepStemsClean = 0x40,
  kSessionCredits = 0x80,
};

// How the play ends (PlayGlobals::outcome_bits).
enum PlayOutcomeBit : uint8_t {
  kOutcomeHaltedColours = 0x01,  // the section colours were reset for the halt
  kOutcomeSuccess0 = 0x02,       // player 0 completed the song
  kOutcomeSuccess1 = 0x04,
};

// The song clock: where the song is, how fast and which way it runs.
struct SongClock {
  SongPosition now;  // set once a frame; the frame passes it down from here
  float previous;    // the unclamped seconds of the last set
  double remaining;  // seconds left to clock_end
  int64_t stamp;     // performance counter at the last clock step
  float song_end;   // seconds: the reverse replay starts here; the section schedule's length
  float clock_end;  // seconds: the remaining time counts down to this
  float speed;
  float seconds_per_row;
  float direction;
  float rate;
  float old_rate;   // the rate before this frame's step
  float song_seconds;
  float frame_dt;
  float ramp_dt_override;
  float prev_rows;  // the rows before this frame's step
  float time_delta;
};

// The end-of-song reverse replay.
struct ReverseReplay {
  float rev_time;
  float reverse_start;
};

// The music analysis: the spectra of the three mixes, their values this
// frame, the melody that pitches the catch cue and the loudness envelope
// with its gain reference. An absent file leaves its view empty.
struct MusicAnalysis {
  float music_values[kMusicValues];
  float band_levels[4];
  float beat_pulse;
  uint8_t beat_hold;
  uint8_t envelope_hold;
  const SpectrumView* spectra[3];
  float music_gain_reference;
  MelodyView melody;
  VolumeView volume;
};

struct PlayGlobals {
  int32_t play_mode;  // PlayMode
  uint64_t play_modifiers;
  const Challenge* challenge;
  PlayfieldLayout layout;
  SongClock clock;
  ReverseReplay replay;
  MusicAnalysis music;
  int32_t autoplay_rewind_wanted;
  int32_t result;  // PlayOutcome
  const LevelDescriptor* level_desc;
  uint8_t clock_bits;    // PlayClockBit
  uint8_t song_bits;     // PlaySongBit
  uint8_t session_bits;  // PlaySessionBit
  uint8_t outcome_bits;  // PlayOutcomeBit
  uint8_t input_freeze;
  int32_t difficulty;
  float tint_value;
  EnvInstance env;
  const SequenceDriverOps* driver;
  uint8_t ending_level;  // the level is the ending's (play kind 4): it runs under the ending's driver
  int32_t song_slot;
  int32_t hint_step;
  int32_t player_count;
  PlayerLevel* levels;
  uint8_t rewinding_player;
  float zoom;
  // The saved-game options the play reads.
  PlayOptions options;
  float view_offset_length;  // the front end's view offset; below 1 the scene fades in
  uint32_t power_seed;       // the power windows' seed, new at every reset

  bool rewinding() const { return clock_bits & kClockRewinding; }
  bool locked() const { return clock_bits & kClockLocked; }
  bool reverse_replay() const { return clock_bits & kClockReverseReplay; }
  bool halted() const { return clock_bits & kClockHalted; }
  bool paused() const { return clock_bits & kClockPaused; }
  bool coach_kind() const { return clock_bits & kClockCoachKind; }
  bool has_held_lanes() const { return song_bits & kSongHeldLanes; }
  bool has_note_groups() const { return song_bits & kSongNoteGroups; }
  bool stop_resume_request() const { return song_bits & kSongStopResume; }
  bool play_active() const { return song_bits & kSongPlayActive; }
  bool input_blocked() const { return song_bits & kSongInputBlocked; }
  bool went_back() const { return song_bits & kSongWentBack; }
  bool went_back_last() const { return song_bits & kSongWentBackLast; }
  bool music_start_pending() const { return song_bits & kSongMusicPending; }
  bool replay_restored() const { return session_bits & kSessionReplayRestored; }
  bool lost_controller_prompt() const { return session_bits & kSessionLostController; }
  bool focus_prompt() const { return session_bits & kSessionFocusPrompt; }
  bool tutorial_song() const { return session_bits & kSessionTutorial; }
  bool halt_request() const { return session_bits & kSessionHaltRequest; }
  bool resume_request() const { return session_bits & kSessionResumeRequest; }
  bool keep_stems_clean() const { return session_bits & kSessionKeepStemsClean; }
  bool credits_driver() const { return session_bits & kSessionCredits; }
  bool halted_colours() const { return outcome_bits & kOutcomeHaltedColours; }
  bool player_success(int player) const { return outcome_bits >> (1 + player) & 1; }
};

inline void play_put_flag(uint8_t* byte, uint8_t bit, bool on) { *byte = on ? uint8_t(*byte | bit) : uint8_t(*byte & ~bit); }

extern PlayGlobals g_play;

// ---- Play-modifier word ------------------------------------------------------

constexpr uint32_t play_modifier_nibble(uint64_t word, int nibble) { return uint32_t(word >> (4 * nibble)) & 15u; }
uint64_t play_modifier_set_field(uint64_t word, uint64_t value, int first_bit, int bit_count);

// ---- Flow ------------------------------------------------------------------------

// Chooses the level; false (nothing changed) for a song or level that does
// not exist. kind 1 coach, 2 credits, 3 autoplay, 4 the ending (over the
// song's level, which it hides).
bool play_select_song(int32_t kind, int32_t song_slot, int32_t difficulty, const Challenge* challenge);
void play_start_song();
void play_reset_song(bool first_start);
void play_update_song();
void play_draw_song(uint32_t layer);
// The song's environment at the song's time: the scene clock (the engine's
// game time, g_env_time, the material scroll layers) becomes the remaining
// time less the display offset, then the environment updates with `view`.
void play_update_environment_time(const PlayView& view);
void play_leave_song();
// The section colours of the song's position now: the ending screens keep
// the look the song had while the results show.
void play_apply_current_section_colours();
void play_resume_clock();
void play_reset_post_state(bool keep);
bool play_is_user_controlled();
void play_prepare_chart();
// Once, when the game module starts.
void play_init_resources();
// Puts a sequence driver in charge of the running song (the credits after
// a song's results); null gives the song back to the players.
void play_install_driver(const SequenceDriverOps* driver);
// A driver's playfield: one player, `lanes` lanes (step 1 / (lanes + 1)) and
// the rows shown ahead and behind, laid out at once.
void play_set_driver_layout(int32_t lanes, float rows_ahead, float rows_behind);
// The first player's level for a driver that keeps its own score; null
// before the song starts.
PlayerLevel* play_driver_level();
// The kind of play the menus chose: 0, 1 the main modes, 2 challenge.
void play_set_mode(int32_t mode);
// Asks the play to halt its clock (pause, song over).
void play_request_halt();
// Asks the song to ramp to a stop and stay stopped, for this frame (a
// coach's hint that waits for the player).
void play_request_song_hold();
// The darkening of the play's picture, 0 none to 1 full.
void play_set_tint_value(float value);

// ---- Clock -----------------------------------------------------------------------

// The song's position as the clock last set it: for set-up, seeks and
// queries outside the frame; the frame's update and drawing hand it down.
SongPosition play_song_now();
// The position at `rows` of the selected song (seconds never below 0).
SongPosition play_song_position_at(float rows);

float play_advance_song_clock(const LevelDescriptor* level, bool driven);
void play_set_song_time(float rows);
void play_seek_to(float rows);
void play_reseek_music_forward(float seconds);
void play_reseek_music_reversed(float seconds);
void play_set_rate(float radius);
// The clock's speed factor (1 normal; the failure slows it).
void play_set_clock_speed(float speed);
float play_direction_ramp(float dt, bool reverse);
void play_update_time_direction(bool reverse);
int32_t play_song_outcome();
float play_progress();
void play_set_time_offsets(float x_value);
int32_t play_gather_music_params(uint32_t mask, float* out);

// ---- Reverse replay ------------------------------------------------------------

void play_start_at_end_reversed(bool keep);
void play_restore_after_reverse();
// The replay overlay's alpha this frame (0: none).
float play_reverse_overlay_alpha();

// ---- Music-analysis files ---------------------------------------------------------

// 10^-0.6 over the loudness file's reference gain; a missing or damaged file
// (or a reference that is not a positive number) counts as gain 1. The file
// may be in its own order or opened (swapped).
float play_music_gain_reference(const uint8_t* file, size_t size);
float play_music_gain_reference(const VolumeView& volume);
// Checks a spectrum file in either order and describes it; false when it is
// missing or damaged.
bool play_spectrum_view(const uint8_t* file, size_t size, SpectrumView* out);
// The catch cue's pitch in semitones: the melody's note at the nearest row
// to `rows` plus (key + 9) mod 12; 0 without a melody.
float play_catch_cue_pitch(const MelodyView& melody, float rows);
// The MusicGainHooks answers: the active sequence driver's gains and
// whether the reverse replay runs.
bool play_music_driver_active();
// Whether an active sequence driver places the camera itself this frame.
bool play_driver_holds_camera();
float play_music_driver_current();
float play_music_driver_base();
bool play_music_reverse_replay();
// One band's value 0..1 at `seconds`; 0 without a usable spectrum.
float play_sample_band(const SpectrumView* spectrum, int32_t band, float seconds);
// The effects' view of the song play: the current frame's value of one
// analysis band (0 outside the bands) and the lanes of the current song.
float play_envelope_band(int32_t band);
int32_t play_song_lane_count();
// One value per band into out (kMusicValues at most); zeros without one.
void play_sample_envelope(float* out, const SpectrumView* spectrum, float seconds);
// The playing song's envelope at `seconds`, `count` values at most: the
// first spectrum while player 0 succeeds, else the second.
void play_sample_song_envelope(float seconds, float* out, int32_t count);
