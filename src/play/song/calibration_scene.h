// The video latency run's scene: the play shown outside any song on the
// built-in calibration level (one beat a second), with the track camera, a
// five-lane playfield and a ship holding the middle lane and swaying as on a
// song's level, in front of the first song's scene. Every frame the beats
// from the current one to a few ahead travel as timeline marks to the mark
// at the hit line, and a shot leaves the ship up its lane on each beat.
// Every place comes from the run's clock alone, so a late picture shows the
// marks late by exactly its delay. What the play and the scene clock held
// before is given back when the run leaves. Main thread only; the front end
// only, never while a song plays.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"

struct TimelineMarkSet;

constexpr int32_t kCalibSceneLanes = 5;
constexpr int32_t kCalibSceneShipLane = 2;
constexpr float kCalibSceneRowsPerBeat = 4.0f;
constexpr int32_t kCalibSceneBeatsAhead = 6;  // marks drawn past the current beat
constexpr float kCalibSceneShotRows = 80.0f;  // how far up its lane a beat's shot flies
constexpr float kCalibSceneLength = 30.0f;    // seconds the run counts down from

// The marks' colours (ARGB): the hit line warm, the tapped beats blue, the
// count-in beats a dimmer blue. The marks add up where they cross, so the
// hit line keeps no blue and the beats no red: each stays what it is on the
// line.
constexpr uint32_t kCalibHitMark = 0xFFFF8C00u;
constexpr uint32_t kCalibBeatMark = 0xFF009CFFu;
constexpr uint32_t kCalibCountMark = 0xFF0050A8u;

struct CalibSceneBeats {
  int32_t count_beats;  // beats 1..count_beats count in
  int32_t last_beat;    // no mark past it
};

// The level package whose scene the run shows: the first song's (its song
// index); -1 when there is none.
int32_t play_calibration_scene_level();
// Saves the play's state, then clears it for the calibration level: its
// layout, the options of the saved game, the track camera, the ship display
// at the middle lane with its sway. With `scene_loaded` (the package of
// play_calibration_scene_level() is attached) that song's environment
// becomes the play's and starts as at the song's start, seen through the
// run's own camera (a scene that flies the camera along its path is held
// off it); without it the run shows no scene of its own.
void play_enter_calibration_scene(bool scene_loaded);
// The ship back at the middle lane, at rest (a run's restart).
void play_reset_calibration_ship();
// The run's clock: the song time `seconds` (four rows a beat), the time left
// of the run, the ship toward its lane over `dt`, the scene at the time left.
void play_update_calibration_scene(float seconds, float dt);
// The ship's pose as it is drawn now: its place in the lane moved by the
// sway at the scene's rows.
Mat34 play_calibration_ship_pose();
// The marks of the beats in view at `seconds`: the hit line's mark first,
// then each beat from the current one to kCalibSceneBeatsAhead past it (none
// before beat 1 or past the last), faded by its distance in rows.
void play_build_calibration_marks(float seconds, const CalibSceneBeats& beats, TimelineMarkSet* set);
// The scene, the ship, the marks (while `running`) and the beats' shots.
void play_draw_calibration_scene(float seconds, const CalibSceneBeats& beats, bool running);
// Stops the scene; gives the play, the scene clock, the view's planes and
// the camera back what they held.
void play_leave_calibration_scene();
bool play_in_calibration_scene();
// The scene is entered and shows a song's environment (the menus' sky then
// stands aside).
bool play_calibration_scene_shown();
