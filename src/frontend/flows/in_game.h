// The in-game flow: the flow machine (id 1 of g_flow_top) that starts a song,
// runs and draws it every frame and owns the states of a song in progress:
// playing, pause menu, count-in, failure, song over, results and the
// tutorial's closing message. Everything the song allocates lives between
// the arena mark taken as the flow enters and its restoration as the song is
// released. Main thread only.
#pragma once
#include <cstdint>

#include "core/memory/arena.h"
#include "frontend/flows/stack.h"

struct SaveRecord;
struct SongResult;

// The flow's own states (ids on its stack of kInGameStateCount).
enum InGameStateId : int32_t {
  kInGameFailure = 18,
  kInGameSongOver = 19,
  kInGamePause = 20,
  kInGameCountIn = 21,
  kInGamePlaying = 22,
  kInGameResults = 23,
  kInGameTutorialDone = 24,
};

// Where the flow is with its song.
enum InGamePhase : int32_t {
  kInGamePhasePlaying = 0,
  kInGamePhaseEndRequested = 1,
  kInGamePhaseEnding = 2,   // waiting for the result page to close
  kInGamePhaseReleased = 3,
};

// The song's end code, as the song play leaves it each frame.
enum SongEndCode : int32_t {
  kSongEndNone = 0,
  kSongEndFailed = 1,
  kSongEndCompleted = 2,
  kSongEndCompletedKeep = 3,
  kSongEndCredits = 4,
};

struct InGameFlow {
  FlowMachine machine;
  ArenaMark mark;
  int32_t phase;         // InGamePhase
  uint8_t next_attract;  // the attract level ended and the next one follows
  uint8_t wait;          // updates spent in the ending phase
  uint8_t saved_clear_flag;     // the frame clear before the song, given back at its release
  uint32_t saved_clear_colour;
};

// What the flow asks of the song play, the input layer and the clock; the
// game's table by default, tests install their own.
struct InGamePlayOps {
  void (*start_song)();
  void (*update_song)();
  void (*draw_song)(uint32_t layer);
  void (*leave_song)();
  void (*start_at_end_reversed)(bool keep);
  void (*resume_clock)();
  int32_t (*end_code)();  // SongEndCode
  bool (*user_controlled)();
  bool (*controller_lost)(int32_t player);
  bool (*window_inactive)();
  uint32_t (*presses)(int32_t action);  // new presses by the playing controller
  bool (*back_pressed)();
  bool (*can_rewind)();   // the challenge (if any) allows it and the play can rewind now
  bool (*rewinding)();
  void (*song_result)(SongResult* out);
  float (*song_time_fraction)();  // song time over song length, 0..1
  int64_t (*counter_now)();
  int64_t (*counter_frequency)();
  bool (*any_input)();  // any key, button or pointer input this frame (attract play ends on it)
};
extern const InGamePlayOps kInGamePlayGame;
extern const InGamePlayOps* g_in_game_play;

// Game actions the flow reads.
constexpr int32_t kActionPause = 28;

// The flow machine's operations and the object fe_build_flow_top makes.
extern const ScreenStateOps kInGameMachineOps;
extern InGameFlow* g_in_game_flow;

// Registers the flow's states on its stack (before the stacks are prepared).
void fe_in_game_register_states(InGameFlow* flow);
// The front end's hand-over once a level package is attached: pushes the
// in-game flow on g_flow_top (its enter starts the song).
void fe_in_game_begin();
// What releases the song's level package as the song is released (its
// detach and the loader's forgetting it): set by whoever attached it, called
// once, then cleared. Null: nothing to release.
void fe_in_game_set_level_release(void (*release)());
// Ends the song's outputs: the players' controllers released (rumble off)
// and the fuel warnings cleared.
void fe_stop_play_outputs();
// Ends the song now (the flow's phase 1 step): stops the top state, the
// outputs and the song play; the ending phase follows.
void fe_in_game_end_song(InGameFlow* flow);
// Asks the flow to end the song at its next update.
void fe_in_game_request_end();
// The flow's phase, kInGamePhaseReleased when there is no flow.
int32_t fe_in_game_phase();

// Per-visit state of the count-in: exposed for its tests.
struct CountInMemory {
  int64_t counter_at_enter;
  double previous_beats;
  float panel_clock;
  float start_value;  // 200
  float beats;        // of the last update
  float target;
};
// The count-in's beats since it began, from the elapsed seconds, the tempo
// (rows per second and rows per beat), the audio calibration offset and the
// play speed.
float fe_count_in_beats(float elapsed, float rows_per_second, float rows_per_beat, float audio_offset, float speed);
// The digit the count-in shows at `a` beats (after the video offset): '4'
// to '1', or 0 when none shows.
char fe_count_in_digit(float alpha);
// Draws the count-in digit centred on the screen in its panel, whose clock
// (seconds) runs on from one call to the next.
void fe_draw_count_in_digit(char digit, float alpha, float size, double panel_clock);
// The pause menu: resume, restart, options, quit; each item's action takes
// the pause state.
struct MenuDesc;
extern const MenuDesc kPauseMenu;

// Saves the progress as a play ends or is left; a main-mode play left
// before its end (quit or restarted) lowers the level's skill first.
void fe_save_after_play();

// Bits of the flow flags and the options block the song-ending states write.
// Failures and retries are counted in the options block of the live save.
constexpr uint32_t kOptionsFailureCount = 752;
constexpr uint32_t kOptionsRetryCount = 756;
constexpr uint32_t kOptionsHintFlags = 1016;

// The song-ending states (failure, song over, results, tutorial message).
void fe_song_end_register_states(FlowStack* stack);
// Restarts the song in place (the pause menu's and the song-over menu's
// restart): the clock resumes, the song resets, the warnings and the
// failure music are forgotten. Nothing without a song in play.
void fe_restart_song();
// The song-over menu's retry: the restart bit, back to play, one more retry
// counted and the progress saved.
void fe_song_over_retry(ScreenState* song_over);
// The song-over menu's quit: the progress saved and the song ended.
void fe_song_over_quit(ScreenState* song_over);
// Sets the level's progress byte to `value` and raises every earlier level's
// to at least `value`; a level outside the record's progress bytes changes
// nothing.
void fe_set_level_progress(int32_t level, int32_t value, SaveRecord* record);
// The held-song look of the song-over screen: darkened, held and with
// `flag` in the song-over bit.
void fe_set_song_over_state(bool flag);
// Whether the song-over menu is ready for input (0.5 s after it opened).
constexpr float kSongOverInputDelay = 0.5f;
