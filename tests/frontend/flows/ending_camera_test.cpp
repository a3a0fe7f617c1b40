// The ending's camera: the flight leaves the intro's pose without a jump,
// closes in and rises by its springs, and the pose it sets keeps the ship
// in the middle of the view at the orbit's distance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "frontend/flows/ending/sequence.h"
#include "render/view/cameras.h"

namespace ending_camera_test {

// Keys a second, stored target height, target depth, yaw, pitch, distance:
// the intro's sweep, then a drift.
const float kKeys[] = {
    0, 0, 0.3f,  -0.1f,  40.0f,  //
    0, 0, -0.5f, -0.2f,  45.0f,  //
    0, 0, -1.5f, -0.3f,  50.0f,  //
    0, 0, -1.4f, -0.3f,  52.0f,  //
    0, 0, -1.6f, -0.25f, 51.0f,
};
const KeyframeTrack kTrack = {1.0f, 5, kKeys};
constexpr float kFlightStart = 2.0f;

void expect_near(const EndingOrbit& a, const EndingOrbit& b, float angle, float distance) {
  EXPECT_NEAR(a.yaw, b.yaw, angle);
  EXPECT_NEAR(a.pitch, b.pitch, angle);
  EXPECT_NEAR(a.distance, b.distance, distance);
}

EndingOrbit plus_drift(const EndingOrbit& o, float e) {
  const EndingOrbit now = fe_ending_orbit_at(kTrack, e, -1.0f);
  const EndingOrbit kept = fe_ending_orbit_at(kTrack, kFlightStart, -1.0f);
  return EndingOrbit{o.yaw + now.yaw - kept.yaw, o.pitch + now.pitch - kept.pitch,
                     o.distance + now.distance - kept.distance};
}

TEST(EndingCamera, TheFlightLeavesTheIntroWithoutAJumpClosesInThenRises) {
  // Through the hold the flight is the track itself.
  for (float s : {0.0f, 0.25f, kEndingFlightHold}) {
    SCOPED_TRACE(s);
    const EndingOrbit flight = fe_ending_orbit_at(kTrack, kFlightStart + s, kFlightStart);
    const EndingOrbit intro = fe_ending_orbit_at(kTrack, kFlightStart + s, -1.0f);
    expect_near(flight, intro, 1e-5f, 1e-4f);
  }
  // Settled on the close-in by the rise, on the risen view long after.
  const float rise = kFlightStart + kEndingFlightRise;
  expect_near(fe_ending_orbit_at(kTrack, rise, kFlightStart), plus_drift(kEndingFlightCloseIn, rise), 0.01f, 0.1f);
  expect_near(fe_ending_orbit_at(kTrack, rise + 20.0f, kFlightStart), plus_drift(kEndingFlightRisen, rise + 20.0f),
              1e-3f, 0.01f);
  // No step anywhere: a thirtieth of a second moves the view a little.
  for (float e = 0.0f; e < 30.0f; e += 1.0f / 30.0f) {
    const EndingOrbit a = fe_ending_orbit_at(kTrack, e, kFlightStart);
    const EndingOrbit b = fe_ending_orbit_at(kTrack, e + 1.0f / 30.0f, kFlightStart);
    ASSERT_LT(std::fabs(a.yaw - b.yaw) + std::fabs(a.pitch - b.pitch), 0.05f) << e;
    ASSERT_LT(std::fabs(a.distance - b.distance), 1.5f) << e;
  }
}

TEST(EndingCamera, SpringShareStartsAtZeroAndReachesOne) {
  EXPECT_EQ(fe_ending_spring_share(1.2f, -1.0f), 0.0f);
  EXPECT_EQ(fe_ending_spring_share(1.2f, 0.0f), 0.0f);
  EXPECT_NEAR(fe_ending_spring_share(1.2f, 20.0f), 1.0f, 1e-6f);
  float last = 0.0f;
  for (float x = 0.1f; x < 10.0f; x += 0.1f) {
    const float v = fe_ending_spring_share(1.2f, x);
    EXPECT_GT(v, last);  // critically damped: never past the target
    EXPECT_LE(v, 1.0f);
    last = v;
  }
}

// The part of d along a frame's axis (a column of its rotation).
float along_axis(const Mat34& m, const Vec4& d, int axis) {
  auto at = [axis](const Vec4& row) { return axis == 0 ? row.x : axis == 1 ? row.y : row.z; };
  return d.x * at(m.r[0]) + d.y * at(m.r[1]) + d.z * at(m.r[2]);
}

struct EndingCameraPose : ::testing::Test {
  Mat34 transform, rig;
  void SetUp() override {
    cam_reset_game_camera();
    transform = g_game_camera.cur.transform;
    rig = g_game_camera.cur.rig;
    g_fe_ending = EndingState{};
    for (float& entry : g_fe_ending.entry) entry = -1e30f;
    g_fe_ending_camera = EndingCamera{};
    g_fe_ending_camera.track = kTrack;
    g_fe_ending_camera.saved_transform = transform;
    g_fe_ending_camera.saved_rig = rig;
    g_fe_ending_camera.saved_valid = 1;
  }
  void TearDown() override {
    g_fe_ending = EndingState{};
    g_fe_ending_camera = EndingCamera{};
    cam_reset_game_camera();
  }
};

// Whatever the state, the ship's point lies straight ahead of the world's
// camera at the orbit's distance: the playfield follows the orbit.
TEST_F(EndingCameraPose, TheShipStaysAheadOfTheViewAndTheGameCameraComesBack) {
  struct Case {
    const char* name;
    int32_t state;
    float e;
  } cases[] = {{"intro start", kEndingIntro, 0.0f}, {"intro sweep", kEndingIntro, 1.5f},
               {"flight hold", kEndingFlight, 2.3f}, {"close-in", kEndingFlight, 6.0f},
               {"risen", kEndingRoll, 25.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_fe_ending.state = c.state;
    g_fe_ending.t = -c.e;
    g_fe_ending.entry[kEndingFlight] = c.state >= kEndingFlight ? -kFlightStart : -1e30f;
    fe_ending_apply_camera();
    const EndingOrbit o = fe_ending_orbit_at(kTrack, c.e, c.state >= kEndingFlight ? kFlightStart : -1.0f);
    const Vec4 ship = cam_track_point_to_world(kEndingShipPoint);
    const Mat34& cam = g_game_camera.cur.transform;
    const Vec4 d{ship.x - cam.r[0].w, ship.y - cam.r[1].w, ship.z - cam.r[2].w, 0.0f};
    // Along the camera's third axis, nothing across it.
    EXPECT_NEAR(along_axis(cam, d, 2), o.distance, 0.05f);
    EXPECT_NEAR(along_axis(cam, d, 0), 0.0f, 0.05f);
    EXPECT_NEAR(along_axis(cam, d, 1), 0.0f, 0.05f);
  }
  fe_ending_restore_camera();
  EXPECT_EQ(0, std::memcmp(&g_game_camera.cur.transform, &transform, sizeof(Mat34)));
  EXPECT_EQ(0, std::memcmp(&g_game_camera.cur.rig, &rig, sizeof(Mat34)));
}

}  // namespace ending_camera_test
