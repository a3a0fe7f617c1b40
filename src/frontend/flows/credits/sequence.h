// The credits: a special song. The song play runs with the credits' driver
// installed; after a short fade and rewind of the finished song (or at once
// in credits mode) the credits music plays for 251 s while the credits'
// letters fly down the lanes, the ship shoots them (2500 points each), and
// at the end the whole run plays backwards behind the flow's closing page
// until the flow restarts or leaves. Main thread only.
#pragma once
#include <cstdint>

#include "audio/sounds/events.h"
#include "play/draw/flash_commands.h"

struct SequenceDriverOps;
struct CuePoint;
struct CueSet;

enum CreditsStateId : int32_t {
  kCreditsIdle = 0,
  kCreditsFading = 1,     // the finished song fades out
  kCreditsRewinding = 2,  // the song rewinds to its start
  kCreditsNotice = 3,     // waiting for the notice to be answered
  kCreditsRunning = 4,
  kCreditsReversing = 5,
};

// The driver's flags (SequenceDriverOps::state).
enum : uint32_t { kDriverOwnsPlayers = 1u, kDriverHudShown = 2u, kDriverRefusesPause = 4u, kDriverOwnsCamera = 8u };

constexpr float kCreditsLength = 251.0f;
constexpr int32_t kCreditsEndStatus = 4;  // the song end code of finished credits

// The flash at the ship over the rewind's last half second: cyan, its half
// size this many lane widths at the half second, shrinking to none at the
// song's start.
constexpr float kCreditsRewindFlashSeconds = 0.5f;
constexpr float kCreditsRewindFlashLanes = 1.5f;
constexpr uint32_t kCreditsRewindFlashColour = 0xff3bffffu;
// The flash at song time `time` of the rewind for the ship at a lane position.
FlashSprite fe_credits_rewind_flash(float time, float lane_position);

struct CreditsState {
  float time;  // credits seconds (song seconds in state 1)
  int32_t state;  // CreditsStateId
  float fade_start;
  float saved_time;  // credits time as the reverse began
  float overlay_alpha;
  float speed;
  SoundHandle music;
  int32_t score;        // of the letters hit
  int32_t start_score;  // the player's score at the reset (the song's start score)
  int32_t end_status;
  uint32_t page_seed;
  uint8_t reversed;  // a reverse has wrapped
  uint8_t param;     // the flow's byte: reverse at the end whatever the mode
  uint8_t set_up;
};
extern CreditsState g_fe_credits;

// Builds one run and starts it: at once (start_now false: the credits
// mode's song start) or after fading out the finished song.
void fe_setup_credits_letters(bool start_now, uint8_t param);
// The song play reported the end status: the run plays backwards from here,
// wrapping to this time each time it reaches 0.
void fe_credits_begin_reverse();
// After a song's results: true when the song just played through is the
// last of the row (song index 9) and no credits run yet.
bool fe_credits_follow_results();
// Starts the credits over the finished song (the flow then shows the play
// again); at their end they play backwards behind the results.
void fe_start_credits_after_song();
// Chooses the credits as a song of their own (the extras' item once the
// game is completed): the last song of the row in credits mode. False when
// that song has no level at `difficulty`. The caller starts the song as any
// other.
bool fe_start_credits_song(int32_t difficulty);
// The credits' driver table the song play runs them under.
extern const SequenceDriverOps kCreditsDriver;

// Steps the credits by `dt` seconds of frame time (the driver's update).
void fe_credits_update();
// The shot length (rows) of a shot in `lane` now; a letter it meets bursts.
float fe_credits_fire(uint32_t argument, int32_t lane);
// The driver's flags for the current state.
uint32_t fe_credits_flags();
// Where the credits are on the clock the song play follows.
struct DriverClock;
DriverClock fe_credits_clock();

// ---- Sounds (credits_cues.cpp) ------------------------------------------------
// The run's cue list: the shots and hits sound as they happen and again,
// backwards, as the reverse passes them. Room for `capacity` sounds; the
// saved audio offset moves every cue.
void fe_credits_open_cues(uint32_t capacity, float audio_offset);
// The open list, null before the first run or after the stop.
const CueSet* fe_credits_cues();
void fe_credits_cue_shot(CuePoint at);
void fe_credits_cue_hit(CuePoint at);
// Once a frame on the credits' clock; reversed while the run plays backwards.
void fe_credits_update_cues(float time, bool reversed);
// The reverse wrapped to its start: what plays stops and every cue sounds
// again as the time comes round.
void fe_credits_wrap_cues();
// A new run: no sound kept.
void fe_credits_reset_cues();
void fe_credits_close_cues();
