// The sky flight read from a database the loader mounted: the kind follows
// its environment row to the placement and the path, flies the camera along
// the path it found there (the same flight as from the path's bytes), and
// stays at what it could read of the placement when a row is damaged. And
// a camera track of that archive decodes and marks itself for its level.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "env/scene/keyframe_track.h"
#include "fx/play_view.h"
#include "env/sky/flight.h"
#include "env/env_layer_fixture.h"
#include "render/view/cameras.h"
#include "support/global_load_masks.h"
#include "support/sky_flight_archive.h"

namespace {

// The play's view the flight reads: a 12 s song at the position the cases set.
PlayView g_archive_play;

// Compares element by element, reading each row as four floats in sequence. The test is written as
// a negated "within 1e-3" so that a NaN, for which every ordered comparison is false, counts as a
// mismatch; a plain "greater than" would let it pass.
bool near_matrix(const Mat34& first, const Mat34& second) {
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 4; ++k)
      if (!(std::fabs((&first.r[i].x)[k] - (&second.r[i].x)[k]) <= 1e-3f)) return false;
  return true;
}

// The offset goes into the w of each row, the fourth column of the matrix.
Mat34 translation(float x_value, float y_value, float z_value) {
  Mat34 m;
  mat34_identity(&m);
  m.r[0].w = x_value;
  m.r[1].w = y_value;
  m.r[2].w = z_value;
  return m;
}

struct SkyFlightArchiveTest : EnvLayerFixture {
  void SetUp() override {
    EnvLayerFixture::SetUp();
    // The view is a global, so it is cleared here to keep one test's song position out of the
    // next.
    g_archive_play = PlayView{};
    g_archive_play.song_end_seconds = 12.0f;
  }
  void TearDown() override {
    // The world goes before the base fixture is taken down, the reverse of the order they were set
    // up in.
    world.reset();
    EnvLayerFixture::TearDown();
  }
  // The kind made from the archive's environment row, started.
  SkyFlight* fly(const SkyFlightArchive& archive) {
    world = std::make_unique<LoaderWorld>();
    world->load(archive.image());
    const AssetRowHandle row = world->row(kFlightEnvKey);
    // Not an ASSERT, because those return without a value and cannot be used in a function that
    // returns a pointer.
    EXPECT_TRUE(row);
    auto* flight = static_cast<SkyFlight*>(kSkyFlightOps.create(row));
    // The result may be null, so start and reset are skipped then and the caller does the
    // asserting.
    if (flight) {
      kSkyFlightOps.start(flight, 0.0f, 0.0f, g_archive_play);
      kSkyFlightOps.reset(flight, g_archive_play);
    }
    return flight;
  }
  std::unique_ptr<LoaderWorld> world;
};

TEST_F(SkyFlightArchiveTest, TheKindFliesThePathItsRowsName) {
  SkyFlight* flight = fly(SkyFlightArchive{});
  ASSERT_NE(flight, nullptr);
  ASSERT_EQ(flight->has_path, 1);
  EXPECT_TRUE(near_matrix(flight->placement, translation(0, 40, 10))) << "node 1 after its parent";
  EXPECT_EQ(flight->sample_count, 181u);  // ceil(15 x 12 + 1)
  // The same flight as one made from the path's own bytes.
  const Bytes path = sky_flight_path_bytes();
  // This flight is never started, so its sample table is filled by hand below, with the same 12 s
  // length and 181 samples that the start gave the other one.
  SkyFlight* direct = env_make_sky_flight(translation(0, 40, 10), path.data(), path.size());
  ASSERT_NE(direct, nullptr);
  direct->samples = static_cast<PathSample*>(arena_alloc(sizeof(PathSample) * 181, 16));
  direct->sample_count = 181;
  env_sample_camera_path(direct->path, direct->placement, 12.0f, direct->samples, 181);
  // An x far from the path, so that the first step also counts as a move.
  Vec4 previous{1e9f, 0, 0, 0};
  // The last position goes back from 11.9 to 2, so the camera must follow a rewind too.
  for (float song : {0.0f, 3.0f, 7.5f, 11.9f, 2.0f}) {
    g_archive_play.song_seconds = song;
    kSkyFlightOps.update(flight, g_archive_play);
    const Mat34& camera = g_game_camera.cur.transform;
    EXPECT_TRUE(near_matrix(camera, env_sky_flight_camera(direct, song))) << song;
    EXPECT_NE(camera.r[0].w, previous.x) << "the camera moves by " << song;
    previous = Vec4{camera.r[0].w, camera.r[1].w, camera.r[2].w, 0};
  }
  kSkyFlightOps.stop(flight);
}

TEST_F(SkyFlightArchiveTest, DamagedRowsLeaveTheCameraAtWhatCouldBeRead) {
  const Mat34 placed = translation(0, 40, 10);
  Mat34 identity;
  mat34_identity(&identity);
  // Each case spoils one thing in an otherwise whole archive. Without a path, the camera is
  // expected at the identity if the placement could not be read, and at the placement if only the
  // path failed. With a path, the same matrix is the expected placement of the flight.
  struct Case {
    const char* name;
    void (*damage)(SkyFlightArchive*);
    bool has_path;
    Mat34 camera_at_rest;  // without a path
  } cases[] = {
      {"environment row too short for the placement key", [](SkyFlightArchive* archive) { archive->environment.resize(12); },
       false, identity},
      {"placement key names no row",
       [](SkyFlightArchive* archive) { archive->environment = Bytes(8, 0), put_key(&archive->environment, AssetKey{kMaskLevel1, 1}); },
       false, identity},
      {"placement row too short", [](SkyFlightArchive* archive) { archive->placement.resize(4); }, false, identity},
      {"placement node past the hierarchy", [](SkyFlightArchive* archive) { archive->placement_node = 7; }, true, identity},
      {"hierarchy claims more nodes than it holds", [](SkyFlightArchive* archive) { archive->nodes[0] = 9; }, true, identity},
      {"path key names no row",
       [](SkyFlightArchive* archive) { archive->placement = key_bytes(AssetKey{kMaskLevel1, 2}); }, false, placed},
      {"path of two components", [](SkyFlightArchive* archive) { archive->path[0] = 2; }, false, placed},
      {"path of curve kind 2", [](SkyFlightArchive* archive) { archive->path[1] = 2; }, false, placed},
      {"path without keys", [](SkyFlightArchive* archive) { archive->path[2] = 0; }, false, placed},
      {"path claims more keys than its row", [](SkyFlightArchive* archive) { archive->path[2] = 6; }, false, placed},
      {"path cut inside its parameters", [](SkyFlightArchive* archive) { archive->path.erase(archive->path.end() - 2, archive->path.end()); }, false,
       placed},
      {"path parameters out of order",
       [](SkyFlightArchive* archive) {
         const float back = 0.1f;
         // The parameters follow a 4-byte header and 15 point floats, so this is the third one, at
         // byte 4 + 60 + 8 = 72.
         std::memcpy(archive->path.data() + 4 + 15 * 4 + 2 * 4, &back, 4);
       },
       false, placed},
      {"path point not a number",
       [](SkyFlightArchive* archive) {
         const float nan = std::nanf("");
         // Byte 20 holds the fifth of the point floats.
         std::memcpy(archive->path.data() + 4 + 4 * 4, &nan, 4);
       },
       false, placed},
      {"path parameter not a number",
       [](SkyFlightArchive* archive) {
         const float inf = INFINITY;
         // The fifth parameter, at byte 80, becomes infinite. That is still above the finite ones
         // before it, so a check for rising order would not catch it there.
         std::memcpy(archive->path.data() + 4 + 15 * 4 + 4 * 4, &inf, 4);
       },
       false, placed},
  };
  for (const Case& c : cases) {
    // A fresh archive for each case, so that damage does not add up.
    SkyFlightArchive archive;
    c.damage(&archive);
    SkyFlight* flight = fly(archive);
    // Damaged rows must still yield a flight, only one with less in it.
    ASSERT_NE(flight, nullptr) << c.name;
    EXPECT_EQ(flight->has_path, c.has_path ? 1 : 0) << c.name;
    g_archive_play.song_seconds = 5.0f;
    kSkyFlightOps.update(flight, g_archive_play);
    if (!c.has_path) {
      // With no samples, the update has only the placement to put the camera at.
      EXPECT_EQ(flight->sample_count, 0u) << c.name;
      EXPECT_TRUE(near_matrix(g_game_camera.cur.transform, c.camera_at_rest)) << c.name;
    } else {
      // The path flies from wherever the placement was read.
      EXPECT_TRUE(near_matrix(flight->placement, c.camera_at_rest)) << c.name;
      EXPECT_GT(flight->sample_count, 1u) << c.name;
    }
    kSkyFlightOps.stop(flight);
    // Assigning a new world in fly() would build it before the old one is destroyed; the reset
    // here keeps two from existing at once.
    world.reset();
    clear_layers();
  }
}

using Masks = GlobalLoadMasks;

TEST_F(SkyFlightArchiveTest, ATrackRowDecodesAndMarksItselfForItsLevel) {
  world = std::make_unique<LoaderWorld>();
  world->load(SkyFlightArchive{}.image());
  KeyframeTrack track{};
  env_decode_keyframe_track(&track, kFlightTrackKey);
  EXPECT_EQ(track.count, 60u);
  EXPECT_FLOAT_EQ(track.rate, 30.0f);
  // At 30 keys per second, 1.0 s falls exactly on key 30, so no blending between keys enters the
  // expected values.
  const TrackSample s = env_sample_keyframe_track(track, 1.0f);
  EXPECT_NEAR(s.values[0], 1.5f, 0.01f) << "yaw of key 30";
  EXPECT_NEAR(s.values[2], 200.0f, 0.05f);
  // The bit is the level plus one: level 1 sets bit 2, and the start-up package, level -1, sets
  // bit 0. An empty key, a key of another kind of row and a level out of range leave the mask at
  // zero.
  struct Case {
    const char* name;
    AssetKey key;
    int32_t level;
    uint32_t track_mask;
  } cases[] = {
      {"level 1", kFlightTrackKey, 1, 1u << 2},
      {"the start-up package", kFlightTrackKey, -1, 1u},
      {"the default track", AssetKey{}, 1, 0},
      {"a key of no track", kFlightPathKey, 1, 0},
      {"a level past the masks", kFlightTrackKey, 30, 0},
  };
  for (const Case& c : cases) {
    // New masks for each case, since marks left by an earlier one would hide a missing bit.
    Masks masks;
    env_mark_track_asset(&masks.arrays, c.level, c.key);
    EXPECT_EQ(masks.of(kRecordKeyframeTrack), c.track_mask) << c.name;
    // Holds even when the path's own key is passed: marking a track must not mark a path.
    EXPECT_EQ(masks.of(kRecordCameraPath), 0u) << c.name;
  }
}

}  // namespace
