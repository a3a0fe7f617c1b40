// The deep-space backdrop's camera with the built content: behind the menus
// it stands at its fixed pose; while a song plays it stands on the sky
// camera track at max(0, song + display offset), in the lead-in, on the way
// forward and after a rewind alike.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/math/random.h"
#include "core/system/frame_state.h"
#include "data/built_archive.h"
#include "env/built_archive_fixture.h"
#include "env/env_layer_fixture.h"
#include "env/flyby/kind.h"
#include "fx/play_view.h"
#include "render/view/cameras.h"

namespace {

using FlybyCameraTest = EnvBuiltArchiveFixture<17>;

Vec4 camera_position() {
  const Mat34& m = g_game_camera.cur.transform;
  return Vec4{m.r[0].w, m.r[1].w, m.r[2].w, 1};
}

// Where the track puts the camera at t: its target, looking along +x.
Vec4 track_position(const KeyframeTrack& track, float t) {
  const TrackSample s = env_sample_keyframe_track(track, t);
  return Vec4{0, s.values[3], s.values[4], 1};
}

TEST_F(FlybyCameraTest, TheCameraFollowsTheTrackWhileASongPlays) {
  if (HasFatalFailure()) return;
  KeyframeTrack track{};
  env_decode_keyframe_track(&track, kSkyCameraTrackKey);
  ASSERT_EQ(track.count, 600u) << "the content's track, not the one-key stand-in";
  ASSERT_EQ(track.rate, 2.0f);

  void* kind = kFlybySkyOps.create(AssetRowHandle{});
  ASSERT_NE(kind, nullptr);
  PlayView menus;
  kFlybySkyOps.start(kind, 30.0f, 0.0f, menus);
  const Mat34& fixed = g_game_camera.cur.transform;
  EXPECT_EQ(fixed.r[0].w, kFlybySkyCamera.r[0].w);
  EXPECT_EQ(fixed.r[2].w, kFlybySkyCamera.r[2].w);
  kFlybySkyOps.stop(kind);

  PlayView song;
  song.song_active = true;
  song.rows_per_second = 9.0f;
  song.song_end_seconds = 250.0f;
  song.display_offset_seconds = 0.5f;
  const struct {
    const char* what;
    float song_seconds;
    float camera_seconds;
  } steps[] = {
      {"lead-in", -3.0f, 0.0f}, {"start", 0.0f, 0.5f},   {"forward", 40.0f, 40.5f},
      {"later", 121.25f, 121.75f}, {"rewound", 20.0f, 20.5f}, {"forward again", 40.0f, 40.5f},
  };
  song.song_seconds = steps[0].song_seconds;
  kFlybySkyOps.start(kind, 250.0f, 250.0f, song);
  kFlybySkyOps.reset(kind, song);
  Vec4 previous{1e9f, 0, 0, 0};
  for (const auto& step : steps) {
    song.song_seconds = step.song_seconds;
    kFlybySkyOps.update(kind, song);
    const Vec4 at = camera_position(), want = track_position(track, step.camera_seconds);
    EXPECT_NEAR(at.x, want.x, 1e-3f) << step.what;
    EXPECT_NEAR(at.y, want.y, 1e-3f) << step.what;
    EXPECT_NEAR(at.z, want.z, 1e-3f) << step.what;
    const Mat34& m = g_game_camera.cur.transform;
    EXPECT_NEAR(m.r[0].z, 1.0f, 1e-3f) << step.what << ": looking along +x";
    if (step.song_seconds > 0.0f) {
      EXPECT_GT(std::fabs(at.y - previous.y) + std::fabs(at.z - previous.z), 0.1f) << step.what << ": the camera moved";
    }
    previous = at;
  }
  kFlybySkyOps.stop(kind);
}

}  // namespace
