// The sky flight on the recording device: its camera follows the path's
// samples with the song position (back again on a rewind), a flight
// without a usable path keeps the camera at its placement, and the kind
// shows its sky in the scene layer and its field in the translucent one.
#include "env/sky/flight.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "env/scene/draw.h"
#include "env/scene/globals.h"
#include "fx/play_view.h"
#include "support/sky_flight_path.h"
#include "env/sky/spinning.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/records.h"
#include "render/frame/params.h"
#include "env/env_layer_fixture.h"
#include "render/view/cameras.h"

namespace {

// The play's view the flight reads: a 20 s song at the position the cases set.
PlayView g_flight_play;

bool same_matrix(const Mat34& first, const Mat34& second) {
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 4; ++k)
      if (std::fabs((&first.r[i].x)[k] - (&second.r[i].x)[k]) > 1e-3f) return false;
  return true;
}

struct SkyFlightKind : EnvLayerFixture {
  void SetUp() override {
    EnvLayerFixture::SetUp();
    g_flight_play = PlayView{};
    g_flight_play.song_end_seconds = 20.0f;
    rand_seed_taus88(2027, &g_rand_state);
    mat34_identity(&placement);
    placement.r[1].w = 40.0f;
  }
  void TearDown() override {
    if (flight) kSkyFlightOps.stop(flight);
    EnvLayerFixture::TearDown();
  }
  SkyFlight* flight = nullptr;
  Mat34 placement;
};

TEST_F(SkyFlightKind, TheCameraFollowsTheSongAlongThePath) {
  const std::vector<float> w = sky_flight_path_words();
  flight = env_make_sky_flight(placement, reinterpret_cast<const uint8_t*>(w.data()), w.size() * 4);
  ASSERT_NE(flight, nullptr);
  ASSERT_EQ(flight->has_path, 1);
  g_flight_play.song_seconds = 0.0f;
  kSkyFlightOps.start(flight, 20.0f, 20.0f, g_flight_play);
  EXPECT_EQ(flight->sample_count, 301u);  // ceil(15 x 20 + 1)
  kSkyFlightOps.reset(flight, g_flight_play);
  struct Step {
    const char* name;
    float song;
  } steps[] = {{"start", 0.0f}, {"a third in", 6.5f}, {"near the end", 19.0f}, {"rewound", 3.0f},
               {"past the end", 25.0f}, {"lead-in", -1.5f}};
  Vec4 previous{1e9f, 0, 0, 0};
  for (const Step& s : steps) {
    g_flight_play.song_seconds = s.song;
    g_env_time = 20.0f - s.song;
    kSkyFlightOps.update(flight, g_flight_play);
    const Mat34 expected = env_path_camera(flight->samples, flight->sample_count, s.song);
    EXPECT_TRUE(same_matrix(g_game_camera.cur.transform, expected)) << s.name;
    const Vec4 at{expected.r[0].w, expected.r[1].w, expected.r[2].w, 0};
    EXPECT_NE(at.x, previous.x) << s.name;  // each step moves the camera
    previous = at;
  }
  // Past the end: the last sample; the lead-in: the first.
  EXPECT_TRUE(same_matrix(env_sky_flight_camera(flight, 25.0f), env_sky_flight_camera(flight, 20.0f)));
  EXPECT_TRUE(same_matrix(env_sky_flight_camera(flight, -1.5f), env_sky_flight_camera(flight, 0.0f)));
}

// A sequence driver holding the camera (the ending over a song level)
// keeps its own camera: the frame's update leaves it where the driver put it,
// and the path takes the camera back once the driver lets it go.
TEST_F(SkyFlightKind, AHeldCameraIsLeftWhereTheDriverPutIt) {
  const std::vector<float> w = sky_flight_path_words();
  flight = env_make_sky_flight(placement, reinterpret_cast<const uint8_t*>(w.data()), w.size() * 4);
  ASSERT_NE(flight, nullptr);
  kSkyFlightOps.start(flight, 20.0f, 20.0f, g_flight_play);
  kSkyFlightOps.reset(flight, g_flight_play);
  Mat34 driver_camera;
  mat34_identity(&driver_camera);
  driver_camera.r[0].w = -123.0f;
  driver_camera.r[2].w = 77.0f;
  const struct {
    const char* name;
    bool held;
  } cases[] = {{"held", true}, {"given back", false}};
  for (const auto& c : cases) {
    cam_set_transform(driver_camera, nullptr, true);
    g_flight_play.song_seconds = 6.5f;
    g_flight_play.camera_held = c.held;
    kSkyFlightOps.update(flight, g_flight_play);
    const Mat34 expected = c.held ? driver_camera : env_path_camera(flight->samples, flight->sample_count, 6.5f);
    EXPECT_TRUE(same_matrix(g_game_camera.cur.transform, expected)) << c.name;
  }
}

TEST_F(SkyFlightKind, WithoutAUsablePathTheCameraStaysAtThePlacement) {
  std::vector<float> damaged = sky_flight_path_words();
  reinterpret_cast<uint8_t*>(damaged.data())[1] = 2;  // no such curve kind
  struct Case {
    const char* name;
    const uint8_t* data;
    size_t size;
  } cases[] = {{"no path row", nullptr, 0},
               {"damaged path", reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size() * 4}};
  for (const Case& c : cases) {
    flight = env_make_sky_flight(placement, c.data, c.size);
    ASSERT_NE(flight, nullptr) << c.name;
    EXPECT_EQ(flight->has_path, 0) << c.name;
    kSkyFlightOps.start(flight, 10.0f, 10.0f, g_flight_play);
    kSkyFlightOps.reset(flight, g_flight_play);
    g_flight_play.song_seconds = 4.0f;
    kSkyFlightOps.update(flight, g_flight_play);
    EXPECT_EQ(flight->sample_count, 0u) << c.name;
    EXPECT_TRUE(same_matrix(g_game_camera.cur.transform, placement)) << c.name;
    kSkyFlightOps.stop(flight);
  }
  flight = nullptr;
}

TEST_F(SkyFlightKind, SkyInTheSceneLayerFieldInTheTranslucentOne) {
  const std::vector<float> w = sky_flight_path_words();
  flight = env_make_sky_flight(placement, reinterpret_cast<const uint8_t*>(w.data()), w.size() * 4);
  const float far_before = g_gfx_frame_params.main_far;
  g_flight_play.song_seconds = 0.0f;  // the field is laid out from the camera at the start
  kSkyFlightOps.start(flight, 20.0f, 20.0f, g_flight_play);
  EXPECT_FLOAT_EQ(g_gfx_frame_params.main_far, kSpinningSkyFar);
  kSkyFlightOps.reset(flight, g_flight_play);
  g_flight_play.song_seconds = 2.0f;
  kSkyFlightOps.update(flight, g_flight_play);
  kSkyFlightOps.draw(flight, kEnvSceneLayer, g_flight_play);
  EXPECT_NE(layers[kEnvSceneLayer].lists[GFX_CLASS_FUNCTION_COMMANDS].first, nullptr);
  EXPECT_EQ(field_commands(kEnvSceneTranslucentLayer), 1u) << "field laid out: " << int(flight->parts.field.layout.valid);
  kSkyFlightOps.stop(flight);
  EXPECT_FLOAT_EQ(g_gfx_frame_params.main_far, far_before);
  flight = nullptr;
}

}  // namespace
