// The model stream backdrop with the built content: its row names the flyby
// field's fourteen models, all of which resolve; started during a song its
// camera stands on the sky camera track, and its stream fills and draws.
#include <gtest/gtest.h>

#include <memory>

#include "core/math/random.h"
#include "core/system/frame_state.h"
#include "data/built_archive.h"
#include "env/built_archive_fixture.h"
#include "env/env_layer_fixture.h"
#include "env/kinds/model_stream_kind.h"
#include "env/scene/globals.h"
#include "fx/play_view.h"
#include "render/view/cameras.h"

namespace {

using StreamSkyTest = EnvBuiltArchiveFixture<23>;

TEST_F(StreamSkyTest, TheRowsModelsResolveAndTheStreamFollowsTheSong) {
  if (HasFatalFailure()) return;
  const AssetRowHandle row = adb_find_typed(&g_global_db, AssetKey{0x4B564C4Fu, 0x115u}, kRecordModelStream);
  ASSERT_TRUE(row) << "the kind's row";
  auto* sky = static_cast<StreamSky*>(kStreamSkyOps.create(row));
  ASSERT_NE(sky, nullptr);
  for (uint32_t i = 0; i < kStreamModels; ++i) EXPECT_NE(sky->models[i], nullptr) << "model " << i;

  PlayView song;
  song.song_active = true;
  song.rows_per_second = 9.0f;
  song.song_seconds = 30.0f;
  song.song_end_seconds = 200.0f;
  kStreamSkyOps.start(sky, 170.0f, 170.0f, song);
  kStreamSkyOps.reset(sky, song);
  ASSERT_EQ(sky->track_ready, 1);
  // The track's camera at 30 s: its angles come through unscaled (the
  // settings scale the orbit of the reference camera).
  const Mat34& cam = g_game_camera.cur.transform;
  KeyframeTrack track{};
  env_decode_keyframe_track(&track, kSkyCameraTrackKey);
  const TrackSample s = env_sample_keyframe_track(track, 30.0f);
  const float pitch = s.values[1];
  EXPECT_NEAR(cam.r[1].z, std::sin(pitch), 1e-3f) << "the view's forward axis follows the track's pitch";

  env_set_time(170.0f);
  kStreamSkyOps.update(sky, song);
  uint32_t instances = 0;
  for (uint32_t i = 0; i < sky->stream.rings[0].used; ++i) instances += env_window_ring_cell(sky->stream.rings[0], i)->count;
  EXPECT_GT(instances, 200u);
  EXPECT_EQ(sky->stream.rings[0].used, 24u);
  kStreamSkyOps.stop(sky);
}

}  // namespace
