/*
 * Copies the current game camera state into the view's camera on each call.
 */
#include "play/draw/camera.h"

#include "core/math/mat34.h"
#include "render/view/cameras.h"

void play_frame_track_camera() {
  const GameCameraState& s = g_game_camera.cur;
  Mat34 pose;
  mat34_translate_along_axes(&pose, s.rig, s.offset);
  cam_set_transform(pose, nullptr, true);
}
