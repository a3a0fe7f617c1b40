// The camera record and its controllers, the game-camera rig and the
// main view's per-frame update.
#include "render/view/cameras.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/system/frame_state.h"
#include "render/frame/params.h"
#include "render/device/render_targets.h"

namespace {

// An unrotated pose: the translation sits in the w of each row.
Mat34 at(float x_value, float y_value, float z_value) {
  Mat34 m;
  mat34_identity(&m);
  m.r[0].w = x_value;
  m.r[1].w = y_value;
  m.r[2].w = z_value;
  return m;
}

bool same(const Mat34& first, const Mat34& second, float eps = 1e-5f) {
  // Walks all 12 floats from the first one, which relies on the three rows lying next to each
  // other without gaps.
  const float* p = &first.r[0].x;
  const float* q = &second.r[0].x;
  for (int i = 0; i < 12; i++)
    if (std::fabs(p[i] - q[i]) > eps) return false;
  return true;
}

// A controller that hands out a fixed pose without a previous one.
struct FixedPose {
  // Has to stay the first member: the callbacks get a pointer to it and cast that back to
  // FixedPose.
  CameraController base;
  Mat34 pose;
  int attaches;
  int detaches;
};
void fixed_attach(CameraController* self, CameraRecord*, float) { reinterpret_cast<FixedPose*>(self)->attaches++; }
void fixed_detach(CameraController* self) { reinterpret_cast<FixedPose*>(self)->detaches++; }
// Leaves the previous-pose flag and matrix unwritten, which is how a controller says it has none.
void fixed_pose(CameraController* self, Mat34* translation, float* fov, uint8_t*, Mat34*) {
  *translation = reinterpret_cast<FixedPose*>(self)->pose;
  *fov = 1.0f;
}
// Attach, detach and pose are replaced; the other entries are the base controller's, so the attach
// and detach counts come from these callbacks alone.
const CameraControllerOps kFixedOps = {kCameraControllerBase.destroy,      fixed_attach,
                                       fixed_detach,                       kCameraControllerBase.detach_again,
                                       kCameraControllerBase.attach_again, fixed_pose};

class Cameras : public ::testing::Test {
 protected:
  // The cameras are globals, so each test starts by resetting what they read: buffer size, near
  // and far planes, frame count and main view. These come first, before the two init calls.
  void SetUp() override {
    g_gfx_back_buffer.width = 800;
    g_gfx_back_buffer.height = 600;
    g_gfx_frame_params.main_near = 0.5f;
    g_gfx_frame_params.main_far = 1000.0f;
    g_gfx_frame_params.near_near = 0.125f;
    g_gfx_frame_params.near_far = 128.0f;
    g_frame_state.frame_count = 0;
    g_cam_main_view = ViewRecord{};
    g_cam_main_view.params = gfx_persp_params(0.8f, 1.0f, 0.5f, 1000.0f);
    cam_init_spring_camera(&g_cam_holder, 800.0f / 600.0f);
    cam_init_main_camera();
  }
  void TearDown() override {
    cam_set_controller(&g_cam_holder.camera, nullptr);
    g_cam_current_holder = nullptr;
  }
};

TEST_F(Cameras, SetControllerDetachesTheOldAndAttachesTheNew) {
  FixedPose a = {{&kFixedOps, nullptr}, at(1, 2, 3), 0, 0};
  FixedPose b = {{&kFixedOps, nullptr}, at(4, 5, 6), 0, 0};
  CameraRecord& cam = g_cam_holder.camera;
  cam_set_controller(&cam, &a.base);
  EXPECT_EQ(cam.active, &a.base);
  EXPECT_EQ(a.base.owner, &cam);
  // Attaching also took the place of the spring camera that init had made active; losing its owner
  // shows it was detached.
  EXPECT_EQ(g_cam_holder.spring.base.owner, nullptr);  // the spring camera gave way
  cam_set_controller(&cam, &b.base);
  EXPECT_EQ(a.detaches, 1);
  EXPECT_EQ(a.base.owner, nullptr);
  EXPECT_EQ(b.attaches, 1);
  // Null detaches without a replacement: active becomes null and the fallback does not step in by
  // itself.
  cam_set_controller(&cam, nullptr);
  EXPECT_EQ(cam.active, nullptr);
  EXPECT_EQ(b.detaches, 1);
}

TEST_F(Cameras, TheSpringCameraIsTheFallbackAndActiveAfterInit) {
  EXPECT_EQ(g_cam_holder.camera.fallback, &g_cam_holder.spring.base);
  EXPECT_EQ(g_cam_holder.camera.active, &g_cam_holder.spring.base);
  EXPECT_EQ(g_cam_current_holder, &g_cam_holder);
  // tan(0.4), the tangent of half a 0.8 radian field of view.
  EXPECT_NEAR(g_game_camera.tan_half_fov, 0.42279322f, 1e-6f);
}

TEST_F(Cameras, FirstFrameReferenceEqualsTheCurrentViewAndLaterFramesKeepThePrevious) {
  // Until a later frame there is no earlier camera to refer to, so the reference has to equal the
  // current view.
  cam_set_transform(at(0, 0, 5), nullptr, true);
  cam_update_main_camera();
  cam_update_views();
  EXPECT_TRUE(same(g_cam_main_view.ref_camera, g_cam_main_view.camera));
  EXPECT_TRUE(same(g_cam_main_view.camera, at(0, 0, 5)));

  // Frame 1: the game moves; the reference is the camera at the frame's start.
  g_frame_state.frame_count = 1;
  // The order matters: this call keeps the current pose (z = 5) as the previous one, the setter
  // then moves the current pose to z = 9, and cam_update_views hands both to the view.
  cam_update_main_camera();
  cam_set_transform(at(0, 0, 9), nullptr, false);
  cam_update_views();
  EXPECT_TRUE(same(g_cam_main_view.camera, at(0, 0, 9)));
  EXPECT_TRUE(same(g_cam_main_view.ref_camera, at(0, 0, 5)));

  // A cut makes previous and current equal.
  cam_update_main_camera();
  cam_set_transform(at(7, 0, 0), nullptr, true);
  cam_update_views();
  EXPECT_TRUE(same(g_cam_main_view.ref_camera, g_cam_main_view.camera));
}

// Whichever setter moves the game camera, a cut leaves no previous pose to
// blend from: the previous state becomes the current one, rig and track
// frame included. Without a cut the previous state keeps the frame's start.
TEST_F(Cameras, ACutDropsThePreviousPoseWhicheverSetterMovesTheCamera) {
  const struct {
    const char* name;
    void (*move)(bool cut);
    bool cut;
  } cases[] = {
      {"transform, cut", [](bool cut) { cam_set_transform(at(7, 0, 0), nullptr, cut); }, true},
      {"transform, no cut", [](bool cut) { cam_set_transform(at(7, 0, 0), nullptr, cut); }, false},
      {"view matrix, cut", [](bool cut) { cam_set_view_matrix(at(0, 3, 0), cut); }, true},
      {"view matrix, no cut", [](bool cut) { cam_set_view_matrix(at(0, 3, 0), cut); }, false},
  };
  for (const auto& c : cases) {
    // The game camera is global, so each case starts again from a fresh one and not from the pose
    // the last case left.
    cam_init_main_camera();
    g_frame_state.frame_count = 0;
    cam_set_transform(at(0, 0, 5), nullptr, true);
    cam_update_main_camera();
    cam_update_views();
    g_frame_state.frame_count = 1;
    cam_update_main_camera();
    // A copy taken after the frame has begun and before the move, so it holds what the previous
    // state should keep when there is no cut.
    const GameCameraState start = g_game_camera.cur;
    c.move(c.cut);
    const GameCamera& g = g_game_camera;
    // Without a real move, previous and current would be equal anyway and the check for a dropped
    // pose would prove nothing.
    EXPECT_FALSE(same(g.cur.track_to_world, start.track_to_world)) << c.name << ": the camera moved";
    const bool dropped = same(g.prev.transform, g.cur.transform) && same(g.prev.rig, g.cur.rig) &&
                         same(g.prev.track_to_world, g.cur.track_to_world);
    EXPECT_EQ(dropped, c.cut) << c.name;
    if (!c.cut) {
      EXPECT_TRUE(same(g.prev.track_to_world, start.track_to_world)) << c.name;
    }
    cam_update_views();
    // Compares two equalities and no fixed pose, so one check covers both kinds of case: the
    // view's reference matches its camera exactly when the previous transform matches the current
    // one.
    EXPECT_EQ(same(g_cam_main_view.ref_camera, g_cam_main_view.camera), same(g.prev.transform, g.cur.transform))
        << c.name << ": the view's reference follows the previous transform";
  }
}

TEST_F(Cameras, AControllerWithoutAPreviousPoseLetsTheViewKeepItsOwn) {
  FixedPose a = {{&kFixedOps, nullptr}, at(1, 2, 3), 0, 0};
  cam_set_controller(&g_cam_holder.camera, &a.base);
  // Gives the view a pose of its own that the controller knows nothing of. The frame count of 5
  // keeps the update from being a first frame, where the reference would simply equal the new
  // camera.
  g_cam_main_view.camera = at(9, 9, 9);
  gfx_build_view(&g_cam_main_view);
  g_frame_state.frame_count = 5;
  cam_update_views();
  EXPECT_EQ(g_cam_holder.camera.prev_given, 0);
  EXPECT_TRUE(same(g_cam_main_view.camera, at(1, 2, 3)));
  EXPECT_TRUE(same(g_cam_main_view.ref_camera, at(9, 9, 9)));
  // The field of view comes from the controller as well: fixed_pose hands out 1, replacing the 0.8
  // of SetUp.
  EXPECT_FLOAT_EQ(g_cam_main_view.params.k, 1.0f);
}

TEST_F(Cameras, TheBackBufferSizeReachesBothViewsOnTheNextFrame) {
  cam_update_main_camera();
  cam_update_views();
  EXPECT_NEAR(g_cam_main_view.params.aspect, 800.0f / 600.0f, 1e-6f);
  // 1200 by 600 gives an aspect of 2. The frame count moves on as well, so that the next update
  // counts as a new frame.
  g_gfx_back_buffer.width = 1200;
  g_frame_state.frame_count = 1;
  cam_update_views();
  EXPECT_NEAR(g_cam_main_view.params.aspect, 2.0f, 1e-6f);
  EXPECT_NEAR(g_cam_aux.tan_half_x, 2.0f * g_cam_aux.tan_half_y, 1e-6f);
  EXPECT_EQ(g_cam_aux.enabled, 1);
  EXPECT_NEAR(g_cam_aux.tan_half_y, std::tan(0.8028514f / 2), 1e-6f);
}

TEST_F(Cameras, TheOffsetDecaysAndSnapsToZero) {
  cam_set_position(Vec4{0.0f, 0.0f, 1.0f, 0.0f});
  // First step by hand: x = 1, v = 0: h = (1/12) e, x' = e + h.
  const float e = 0.92004442f;
  // e is exp(-1/12), one step of a critically damped spring with rate 1/12. So h is about 0.07667,
  // the offset becomes about 0.99671 and the speed about -0.00639.
  const float h = e / 12.0f;
  cam_update_main_camera();
  EXPECT_NEAR(g_game_camera.cur.offset.z, e + h, 1e-6f);
  EXPECT_NEAR(g_game_camera.offset_speed, h - (e + h) / 12.0f, 1e-6f);
  int frames = 1;
  // The bound of 1000 frames ends the loop even if the offset never reaches exactly 0.
  while (g_game_camera.cur.offset.z != 0.0f && frames < 1000) {
    const float before = g_game_camera.cur.offset.z;
    cam_update_main_camera();
    frames++;
    if (g_game_camera.cur.offset.z != 0.0f) {
      // 0.0009765625 is 1/1024: an offset still in play stays above it, and a smaller one becomes
      // 0. It also has to shrink on each frame, so it neither stalls nor swings back.
      EXPECT_GT(g_game_camera.cur.offset.z, 0.0009765625f);
      EXPECT_LT(g_game_camera.cur.offset.z, before);
    }
  }
  EXPECT_LT(frames, 1000);
  // The speed is cleared with the offset; a leftover speed would set it moving again.
  EXPECT_EQ(g_game_camera.offset_speed, 0.0f);
}

TEST_F(Cameras, TrackToWorldUndoesTheRigMovedByTheOffset) {
  Mat34 rig;
  // The third angle is the yaw, 2.7 radians, and the position ends up in the w column.
  cam_build_projection(Vec4{0, 0, 2.7f, 0}, Vec4{-20, 1, 30, 1}, &rig);
  // Yaw only: a rotation about y.
  EXPECT_NEAR(rig.r[0].x, std::cos(2.7f), 1e-5f);
  EXPECT_NEAR(rig.r[0].z, std::sin(2.7f), 1e-5f);
  EXPECT_NEAR(rig.r[2].x, -std::sin(2.7f), 1e-5f);
  EXPECT_FLOAT_EQ(rig.r[1].y, 1.0f);
  EXPECT_FLOAT_EQ(rig.r[0].w, -20.0f);
  const Vec4 offset = {1, 2, 3, 0};
  Mat34 out, moved;
  const Mat34 transform = at(5, 6, 7);
  // Solves for the matrix that takes the offset rig to the wanted transform. Multiplying it back
  // below tests that without repeating the inverse here.
  cam_set_view_from_transform(rig, offset, transform, &out);
  // track_to_world x (rig moved by offset) = transform.
  mat34_translate_along_axes(&moved, rig, offset);
  Mat34 back;
  mat34_mul(out, moved, &back);
  // The tolerance is wider than usual because rounding errors grow through an inverse and a
  // product with translations of up to 30.
  EXPECT_TRUE(same(back, transform, 1e-4f));
}

TEST_F(Cameras, AuxCameraStartsDisabledAtTheDefaultFov) {
  // Init leaves the camera off; cam_update_views is what turns it on, as the back buffer test
  // shows.
  cam_init_aux_camera();
  EXPECT_EQ(g_cam_aux.enabled, 0);
  EXPECT_FLOAT_EQ(g_cam_aux.view.params.k, kDefaultMainFov);
  // The near plane matches near_near from SetUp (0.125) and not the main view's 0.5.
  EXPECT_FLOAT_EQ(g_cam_aux.view.params.znear, 0.125f);
  EXPECT_TRUE(same(g_cam_aux.view.ref_camera, g_cam_aux.view.camera));
}

}  // namespace
