// The video run's picture: the play's calibration scene, where the ship
// holds its lane, the beats travel as timeline marks to the hit line and a
// shot leaves the ship on each beat. Every place comes from the run's clock
// alone, so that a late picture shows a mark late by exactly its delay.
#include "frontend/flows/calibration.h"
#include "play/song/calibration_scene.h"

namespace {

constexpr CalibSceneBeats kCalibBeats{kCalibCountBeats, kCalibLastBeat};

}  // namespace

void fe_calib_video_enter() { play_enter_calibration_scene(); }
void fe_calib_video_reset() { play_reset_calibration_ship(); }
void fe_calib_video_update(float seconds, float dt) { play_update_calibration_scene(seconds, dt); }
void fe_calib_video_draw(float seconds, bool running) { play_draw_calibration_scene(seconds, kCalibBeats, running); }
void fe_calib_video_leave() { play_leave_calibration_scene(); }
