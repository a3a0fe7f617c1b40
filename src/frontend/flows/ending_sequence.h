// The ending: a scripted level that plays forward (intro, camera flight,
// the title, the joke-credits roll, a music finale) and then rewinds
// itself to its start before the song ends. Its own clock runs from 0
// downwards while it plays forward (the elapsed time is -t); a skip dialog
// (pause key, lost controller or focus) halts it and can end it at once.
// The first ending marks the saved game. Main thread only.
#pragma once
#include <cstdint>

#include "audio/sounds/events.h"
#include "env/sequence/timed_lists.h"

struct SequenceDriverOps;

enum EndingStateId : int32_t {
  kEndingOpening = 0,  // waits for the opening message
  kEndingIntro = 1,
  kEndingTurn = 2,
  kEndingFlight = 3,
  kEndingTitle = 4,
  kEndingRoll = 5,
  kEndingHold = 6,    // the clock slows to a stand
  kEndingFinale = 7,  // the finale music plays
  kEndingRest = 8,    // a breath before the rewind
};
constexpr int32_t kEndingStates = 9;

enum EndingPrompt : int32_t { kEndingPromptNone = 0, kEndingPromptSkip = 1, kEndingPromptFire = 2 };

// When each state hands on (seconds after its entry, forward).
constexpr float kEndingIntroEnd = 12.0f;
constexpr float kEndingTurnLength = 0.25f;
constexpr float kEndingFlightLength = 6.5f;
constexpr float kEndingTitleLength = 2.5f;
constexpr float kEndingRollLength = 13.7f;
constexpr float kEndingRestLength = 0.5f;
constexpr float kEndingHoldStep = 1.0f / 24.0f;  // the hold's fixed step
constexpr float kEndingRewindRate = 4.0f;
constexpr float kEndingSlowTail = 3.75f;  // the rewind slows to speed 1 over its last seconds
constexpr float kEndingMusicWait = 2.0f;   // music that has not started by then is taken as finished
constexpr uint8_t kEndingSeenBit = 0x80;  // in the saved option bits' low byte

struct EndingState {
  uint8_t active;
  uint8_t prompt_shown;
  uint8_t end_message;
  uint8_t restart_pending;
  uint8_t rewinding;
  uint8_t finished;  // the song may end
  uint8_t guided;    // the opening message, fire hint and closing message
  uint8_t hint_done;
  int32_t prompt;    // EndingPrompt
  int32_t state;     // EndingStateId
  SoundHandle music;
  float music_wait;  // seconds the music has been awaited
  float t, rate, target_rate, step;
  float lead;  // drives the playfield depth
  float entry[kEndingStates];  // t at each state's entry; -1e30 unset
  float hold_timer, finale_time, rest_timer;
  float finale_length;  // seconds of the finale music
  float roll_fade;
};
extern EndingState g_fe_ending;

// What the ending reads of the player each frame (the game's input through
// the in-game flow's table; tests give their own).
struct EndingInput {
  bool controller_lost;
  bool window_inactive;
  bool skip_pressed;  // the pause action, newly pressed
  bool fire_pressed;
  float frame_seconds;
};

// The guided form (opened from the extras the first time) adds the opening
// message, the fire hint and the closing message.
void fe_ending_set_guided(bool guided);
void fe_ending_reset(bool start);
// One frame of the controller (prompts, clock, states).
void fe_ending_control(const EndingInput& in);
// Ends the sequence: the music released, the saved game marked as having
// seen the ending (and written when that is new).
void fe_ending_finish();
// The gains: music and base, lowered while rewinding.
float fe_ending_gain_a();
float fe_ending_gain_b();
// The elapsed seconds of the roll's scroll at state-5 time e (units risen).
float fe_ending_roll_scroll(float e, float height);
// 0 until the roll has passed, then 1.
float fe_ending_roll_fade(float e);

extern const SequenceDriverOps kEndingDriver;

// ---- The scene (ending_scene.cpp) --------------------------------------------

// The fireworks of the flight, the title, the roll and the finale: four
// timed effect lists on the playfield, fired as the elapsed time passes
// their entries; a started burst is kept (refreshed every frame) until the
// clock runs back before it, so the rewind plays each one backwards.
constexpr uint32_t kEndingEffectLists = 4;
struct EndingScene {
  TimedEffectList effects[kEndingEffectLists];
  float elapsed;  // of the last update
};
extern EndingScene g_fe_ending_scene;
// The intro's flashing light at elapsed time e: 0.5 to 4 s, rising to 2
// by 7 s, then toward 6 by 11 s with a flash each second, 0.2 after.
float fe_ending_light_intensity(float e);
// The built-in lists are in time order (a list out of order fires nothing).
bool fe_ending_effect_lists_in_order();

// Each frame while active: the ship's shots of the intro, the fireworks,
// the ship's glow over the flight, the title, the roll and the closing
// fade, by state.
void fe_ending_draw(uint32_t layer);
// The shots' state for a new run (the intro's twelve seconds).
void fe_ending_start_scene();
// Steps the ship's shots to elapsed time `e` (seeking while rewinding) and
// the fireworks' windows from the last update's time to `e`.
void fe_ending_update_scene(float e, bool rewinding);
