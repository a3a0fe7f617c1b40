#include <gtest/gtest.h>

#include "play/draw/camera.h"
#include "render/view/cameras.h"

namespace {

void expect_identity(const Mat34& matrix, const char* name) {
  for (int r = 0; r < 3; ++r) {
    const float* row = &matrix.r[r].x;
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(row[c], r == c ? 1.0f : 0.0f, 1e-4f) << name << " [" << r << "][" << c << "]";
  }
}

// The song's playfield is drawn in track units; a camera left where the
// menus put theirs shows it from the wrong side, or not at all.
TEST(PlayCamera, TheTrackCameraLeavesTheTrackUnmovedInTheWorld) {
  struct Case {
    const char* name;
    Vec4 rig_angles, rig_position, offset;
    Mat34 menu_camera;  // where the menus left the camera
  };
  const Mat34 menu_sky = {{{-1, 0, 0, 0}, {0, 0.96593f, -0.25882f, 15}, {0, -0.25882f, -0.96593f, 50}}};
  const Mat34 identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  const Case cases[] = {
      {"the start-up rig after the menu sky", {0, 0, 2.7f, 0}, {-20, 1, 30, 1}, {0, 0, 0, 0}, menu_sky},
      {"a pitched, rolled rig", {0.3f, -0.2f, 1.0f, 0}, {4, -3, -12, 1}, {0, 0, 0, 0}, identity},
      {"a rig with an offset still springing", {0, 0, 2.7f, 0}, {-20, 1, 30, 1}, {0.5f, -1, 2, 0}, menu_sky},
  };
  for (const Case& c : cases) {
    cam_init_main_camera();
    Mat34 rig;
    cam_build_projection(c.rig_angles, c.rig_position, &rig);
    cam_set_view_matrix(rig, true);
    cam_set_transform(c.menu_camera, nullptr, true);
    g_game_camera.cur.offset = c.offset;
    play_frame_track_camera();
    expect_identity(g_game_camera.cur.track_to_world, c.name);
    // A cut: no motion blur from the menus' camera into the song.
    expect_identity(g_game_camera.prev.track_to_world, c.name);
    Mat34 moved;
    mat34_translate_along_axes(&moved, rig, c.offset);
    for (int r = 0; r < 3; ++r) {
      EXPECT_NEAR(g_game_camera.cur.transform.r[r].w, moved.r[r].w, 1e-4f) << c.name;
      EXPECT_NEAR(g_game_camera.prev.transform.r[r].w, moved.r[r].w, 1e-4f) << c.name;
    }
  }
}

}  // namespace
