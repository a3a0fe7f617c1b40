// The spring camera: its input followers, the target's pose history and the
// path cursor, and the guards of its divisions.
#include "render/view/spring_camera.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr float kDeg = 0.017453292f;

// The loop reads twelve floats on from r[0].x, which holds while the three rows of a Mat34 lie
// back to back with no padding.
bool finite(const Mat34& matrix) {
  const float* p = &matrix.r[0].x;
  for (int i = 0; i < 12; i++)
    if (!std::isfinite(p[i])) return false;
  return true;
}

// Gives a test a camera reset to the identity pose with a field of view of 0.8. step() runs one
// update, demanding a finite transform and that same field of view. Its ASSERT lines leave step()
// alone, so a test goes on after a failed step.
class SpringCam : public ::testing::Test {
 protected:
  void SetUp() override {
    cam_spring_init(&cam);
    Mat34 pose;
    mat34_identity(&pose);
    cam_spring_reset(&cam, pose, 0.8f);
  }
  void step() {
    Mat34 t;
    float fov;
    cam_spring_update(&cam, &t, &fov);
    ASSERT_TRUE(finite(t));
    ASSERT_FLOAT_EQ(fov, 0.8f);
  }
  SpringCamera cam;
};

TEST_F(SpringCam, FullYawInputAcceleratesToFiveDegreesAndDecaysWhenReleased) {
  float expected = 0.0f;
  for (int i = 0; i < 10; i++) {
    // The request is written again before each step because it lasts for one update: the second
    // loop leaves it alone and expects the speed to fall.
    cam.yaw_input = 1.0f;
    step();
    // Six steps of 0.8 degrees give 4.8; the seventh would give 5.6 and is held at 5.
    expected = std::min(expected + 0.8f * kDeg, 5.0f * kDeg);
    EXPECT_NEAR(cam.yaw_input_speed, expected, 1e-5f) << i;
  }
  for (int i = 0; i < 8; i++) {
    step();
    // From 5 degrees six steps leave 0.2, the seventh is held at 0 and the eighth shows that it
    // stays there.
    expected = std::max(expected - 0.8f * kDeg, 0.0f);
    EXPECT_NEAR(cam.yaw_input_speed, expected, 1e-5f) << i;
  }
  EXPECT_EQ(cam.yaw_input_speed, 0.0f);
}

TEST_F(SpringCam, PitchInputStopsAtItsLimits) {
  for (float input : {1.0f, -1.0f}) {
    for (int i = 0; i < 400; i++) {
      cam.pitch_input = input;
      step();
      EXPECT_GE(cam.pitch, -50.0f * kDeg - 1e-5f);
      EXPECT_LE(cam.pitch, 75.0f * kDeg + 1e-5f);
    }
  }
}

TEST_F(SpringCam, The129thPoseDropsTheOldestAndSetsTheOverflowBit) {
  for (int i = 0; i < 128; i++) {
    cam.target.x = float(i);
    cam_spring_record(&cam);
  }
  EXPECT_EQ(cam.history_count, 128u);
  EXPECT_FALSE(cam.flags[0] & CAM_SPRING_OVERFLOW);
  // Taken before the overflow, since recording moves history_start. The index wraps because the
  // oldest entry can sit anywhere in the ring.
  const float second = cam.history[(cam.history_start + 1) % kSpringHistory].position.x;
  cam_spring_record(&cam);
  EXPECT_EQ(cam.history_count, 128u);
  EXPECT_TRUE(cam.flags[0] & CAM_SPRING_OVERFLOW);
  EXPECT_FLOAT_EQ(cam.history[cam.history_start].position.x, second);
  // The cursor starts its segment afresh from its own entry and moves on.
  const HistoryEntry before = cam.cursor;
  cam_spring_follow_path(&cam);
  EXPECT_FALSE(cam.flags[0] & CAM_SPRING_OVERFLOW);
  EXPECT_GT(cam.cursor.position.x, before.position.x);
}

TEST_F(SpringCam, OnePoseIsTheCursorWithNoVelocity) {
  cam.target = Vec4{3, 0, 4, 1};
  cam_spring_record(&cam);
  cam_spring_follow_path(&cam);
  // A single pose gives no segment to travel along, so position and velocities must be exact, with
  // no division by a zero length.
  EXPECT_FLOAT_EQ(cam.cursor.position.x, cam.history[cam.history_start].position.x);
  EXPECT_EQ(cam.path_velocity.x, 0.0f);
  EXPECT_EQ(cam.path_velocity_yaw, 0.0f);
}

TEST_F(SpringCam, TheCursorTravelsAtLeastAHundredthPerRequest) {
  for (int i = 0; i < 20; i++) {
    cam.target.z += 0.5f;
    cam_spring_record(&cam);
  }
  cam_spring_follow_path(&cam);
  for (int i = 0; i < 5; i++) {
    const Vec4 before = cam.cursor.position;
    cam_spring_follow_path(&cam);
    const float dx = cam.cursor.position.x - before.x, dy = cam.cursor.position.y - before.y,
                dz = cam.cursor.position.z - before.z;
    // The bound sits just under 0.01 to leave room for rounding.
    EXPECT_GE(std::sqrt(dx * dx + dy * dy + dz * dz), 0.0099f) << i;
  }
}

TEST_F(SpringCam, ATargetTurningByMoreThan120DegreesResetsTheOrbit) {
  cam.settled = 1;
  step();
  // A long recorded path that the cursor cannot run through in one request.
  auto lay_path = [&] {
    // Clearing the count is enough to empty the ring; history_start may stay where it is.
    cam.history_count = 0;
    for (int i = 0; i < 6; i++) {
      cam.target.z += 10.0f;
      cam_spring_record(&cam);
    }
  };
  lay_path();
  cam_spring_set_target(&cam, cam.target, 1.0f, cam.yaw.value + 90.0f * kDeg);
  step();
  EXPECT_GT(cam.history_count, 1u);  // followed, not reset
  lay_path();
  // The yaw is read again here, so the 130 degrees count from where the previous step left the
  // camera. With the 90 above, the two cases bracket the limit.
  cam_spring_set_target(&cam, cam.target, 1.0f, cam.yaw.value + 130.0f * kDeg);
  step();
  EXPECT_EQ(cam.history_count, 1u);  // emptied by the rebuild, then one pose
}

// An orbit radius equal to the near distance once divided by zero; a
// vanishing one asked for endless sub-steps.
TEST_F(SpringCam, DegenerateOrbitRadiiStayFinite) {
  for (float radius : {1.2f, 0.0f, 1e-30f}) {
    // The framework runs SetUp once per test, so it is called by hand to keep one radius from
    // affecting the next.
    SetUp();
    cam.radius = cam.smoothed_radius = radius;
    for (int i = 0; i < 3; i++) {
      cam.target.x += 1.0f;
      cam_spring_record(&cam);
    }
    cam_spring_follow_path(&cam);
    for (uint32_t i = 0; i < cam.history_count; i++)
      EXPECT_TRUE(std::isfinite(cam.history[(cam.history_start + i) % kSpringHistory].position.y)) << radius;
    EXPECT_TRUE(std::isfinite(cam.cursor.position.x)) << radius;
  }
}

}  // namespace
