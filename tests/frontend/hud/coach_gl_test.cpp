// The tutorial coach's aids on the OpenGL device, drawn with the built
// archive's four models as the game binds them: the miss pointer at the
// ship, the catch arrow over the next note, two target highlights on their
// lanes and the lane arrow, opaque in the glow light's white and compared
// with a golden image; then the same
// coach with every fade below a tenth, which draws nothing.
#include <gtest/gtest.h>

#include "env/built_scene_gl_fixture.h"
#include "frontend/hud/coach.h"
#include "frontend/module/game_module.h"
#include "play/draw/layout.h"
#include "play/song/play.h"
#include "render/view/cameras.h"

namespace coach_gl_test {

constexpr uint32_t kClear = 0xff080810u;

// Track points: rows along x, lanes along y, in front of the camera.
Vec4 coach_gl_lane_point(float row_offset, float lane) { return Vec4{row_offset * 0.3f, (lane - 2.0f) * 0.9f, 0.0f, 1.0f}; }

class CoachGl : public BuiltSceneGlFixture {
 protected:
  void SetUp() override {
    BuiltSceneGlFixture::SetUp();
    if (!dev || HasFatalFailure()) return;
    saved_view_ = g_play_view;
    saved_players_ = g_play.player_count;
    saved_layout_ = g_play.layout;
    saved_camera_ = g_game_camera;
    // The row spacing of one player on a 16:9 screen with 32 rows in view.
    g_play_view.display_width = 1280.0f;
    g_play_view.display_height = 720.0f;
    g_play.player_count = 1;
    g_play.layout.rows_ahead = 24.0f;
    g_play.layout.rows_behind = 4.0f;
    g_game_camera.cur.track_to_world = kIdentityMat34;
    g_game_camera.prev.track_to_world = kIdentityMat34;
    for (int32_t m = 0; m < 4; ++m) {
      const AssetRowHandle row = adb_find_linked_model(kCoachModelNamespace, kCoachModelNames[m]);
      ASSERT_TRUE(row) << "coach model " << m;
      coach_.models[m] = adb_row_column_span(row, 0, &g_global_db).data;
    }
    // Looking along +z at the playfield from 9 units in front of it.
    Mat34 camera = kIdentityMat34;
    camera.r[2].w = -9.0f;
    place_camera(camera, 0.5f, 100.0f, 1.0f);
  }
  void TearDown() override {
    if (dev) {
      g_play_view = saved_view_;
      g_play.player_count = saved_players_;
      g_play.layout = saved_layout_;
      g_game_camera = saved_camera_;
    }
    BuiltSceneGlFixture::TearDown();
  }

  CoachDrawFrame frame() const {
    CoachDrawFrame f{};
    f.row = 100.0f;
    f.rows_per_second = 8.0f;
    f.lane_point = coach_gl_lane_point;
    return f;
  }

  TutorialCoach coach_{};
  PlayViewValues saved_view_{};
  decltype(g_play.player_count) saved_players_{};
  PlayfieldLayout saved_layout_{};
  GameCamera saved_camera_{};
};

TEST_F(CoachGl, AidsOfTheBuiltModels) {
  if (!dev) return;
  // Every aid shown at its full fade: pointer at the ship's lane, the catch
  // arrow ahead, targets on lanes 1 and 3, the lane arrow pointing down.
  coach_.pointer = {1.0f, 1.0f, 0.0f};
  coach_.pointer_position = coach_gl_lane_point(-6.0f, 2.0f);
  coach_.catch_arrow = {1.0f, 1.0f, 0.0f};
  coach_.catch_position = coach_gl_lane_point(4.0f, 3.0f);
  coach_.highlight = {1.0f, 1.0f, 0.0f};
  coach_.target_count = 2;
  coach_.targets[0] = {104.0f, 1, 0};
  coach_.targets[1] = {112.0f, 3, 0};
  coach_.lane_arrow = {-1.25f, -1.25f, 0.0f};
  coach_.lane_arrow_position = coach_gl_lane_point(-10.0f, 2.0f);
  coach_.hud_state = kCoachHudIdle;
  CoachAid aids[kCoachMaxAids];
  ASSERT_EQ(hud_coach_aids(coach_, frame(), aids), 5);
  fe_set_frame_lights();  // the glow light every frame of the game sets
  hud_draw_tutorial(coach_, frame());
  EXPECT_GT(scene_record_count(), 0u);
  const GlImage image = draw_scene_records(kClear);
  EXPECT_GT(covered(image), 200u);
  // Opaque in the glow light's white, whatever blend the device was left in
  // (without their draw state the aids blended to black).
  uint32_t white = 0;
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x) white += image.argb(x, y) == 0xffffffffu;
  EXPECT_GT(white, 200u);
  gl_expect_golden(image, "coach_aids");

  // Fades below a tenth (the lane arrow within a quarter): nothing drawn.
  coach_.pointer.value = 0.1f;
  coach_.catch_arrow.value = 0.05f;
  coach_.highlight.value = kCoachClosing;
  coach_.lane_arrow.value = -0.25f;
  hud_draw_tutorial(coach_, frame());
  EXPECT_EQ(scene_record_count(), 0u);
}

}  // namespace coach_gl_test
