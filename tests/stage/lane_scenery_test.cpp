// The lane stage's deck and beacons on the playfield: the deck under every
// lane along the rows, turned and not mirrored, the beacons beyond the
// outer lanes.
#include "stage/lane/scenery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "play/draw/layout.h"
#include "play/song/play.h"
#include "render/view/cameras.h"
#include "env/built_archive_fixture.h"
#include "data/loading/loader.h"
#include "support/global_load_masks.h"

namespace {

float det3(const Mat34& matrix) {
  return matrix.r[0].x * (matrix.r[1].y * matrix.r[2].z - matrix.r[1].z * matrix.r[2].y) -
         matrix.r[0].y * (matrix.r[1].x * matrix.r[2].z - matrix.r[1].z * matrix.r[2].x) +
         matrix.r[0].z * (matrix.r[1].x * matrix.r[2].y - matrix.r[1].y * matrix.r[2].x);
}

TEST(LaneScenery, TheDeckSpansTheLanesAndTheBeaconsStandBeyondThem) {
  for (int32_t lanes : {2, 5}) {
    g_play = PlayGlobals{};
    play_layout_set_view_edges(nullptr);
    play_layout_set_display_size(1280.0f, 720.0f);
    g_play.player_count = 1;
    g_play.layout.lane_count = lanes;
    g_play.layout.lane_step = 1.0f / float(lanes + 1);
    g_play.layout.rows_ahead = 24.0f;
    g_play.layout.rows_behind = 8.0f;
    play_layout_viewports();
    Mat34 m[kLaneSceneryPlacements];
    ASSERT_EQ(stage_lane_scenery_placements(0, m), kLaneSceneryPlacements);
    const Vec4 first = play_row_lane_to_screen(0, 0.0f, 0.0f, 0.0f, float(lanes - 1));
    // The deck's half width (model x 2.5) reaches past both outer lanes.
    const float half = std::fabs(m[0].r[1].x) * 2.5f;
    EXPECT_GT(m[0].r[1].w + half, std::fmax(first.y, first.w)) << lanes;
    EXPECT_LT(m[0].r[1].w - half, std::fmin(first.y, first.w)) << lanes;
    EXPECT_GT(m[0].r[2].w, 0.0f) << "behind the actors' plane";
    for (int i = 0; i < kLaneSceneryPlacements; ++i) EXPECT_GT(det3(m[i]), 0.0f) << "turned, not mirrored: " << i;
    for (int i = 1; i < kLaneSceneryPlacements; ++i) {
      const float y = m[i].r[1].w;
      EXPECT_TRUE(y > std::fmax(first.y, first.w) || y < std::fmin(first.y, first.w)) << "beacon " << i;
    }
  }
}

// The deck lies behind the actors' plane and the beacons stand toward the
// camera whichever side of the playfield the track's camera looks from; on
// the near side the deck hides the actors and the ship.
TEST(LaneScenery, TheDeckLiesOnTheFarSideFromTheTrackCamera) {
  struct Case {
    const char* name;
    float rig_z;  // the track camera's place across the playfield plane
  };
  const Case cases[] = {{"camera on the far side", -15.0f}, {"the start-up rig's side", 30.0f}};
  for (const Case& c : cases) {
    g_play = PlayGlobals{};
    play_layout_set_view_edges(nullptr);
    play_layout_set_display_size(1280.0f, 720.0f);
    g_play.player_count = 1;
    g_play.layout.lane_count = 5;
    g_play.layout.lane_step = 1.0f / 6.0f;
    g_play.layout.rows_ahead = 24.0f;
    g_play.layout.rows_behind = 8.0f;
    play_layout_viewports();
    cam_init_main_camera();
    g_game_camera.cur.rig.r[2].w = c.rig_z;
    Mat34 m[kLaneSceneryPlacements];
    ASSERT_EQ(stage_lane_scenery_placements(0, m), kLaneSceneryPlacements);
    const float side = c.rig_z > 0.0f ? 1.0f : -1.0f;
    EXPECT_LT(m[0].r[2].w * side, 0.0f) << c.name << ": the deck behind the plane";
    // The actors come and go at a depth of 5 on that side, with their size.
    EXPECT_GT(std::fabs(m[0].r[2].w), 6.0f) << c.name << ": no actor passes behind the deck";
    EXPECT_GT(m[0].r[2].y * side, 0.0f) << c.name << ": the deck's top toward the camera";
    for (int i = 0; i < kLaneSceneryPlacements; ++i) EXPECT_GT(det3(m[i]), 0.0f) << c.name << ": turned, not mirrored " << i;
    for (int i = 1; i < kLaneSceneryPlacements; ++i) {
      EXPECT_EQ(m[i].r[2].w, m[0].r[2].w) << c.name << ": beacon " << i << " on the deck";
      EXPECT_GT(m[i].r[2].y * side, 0.0f) << c.name << ": beacon " << i << " stands toward the camera";
    }
  }
  cam_reset_game_camera();
}

}  // namespace

namespace lane_scenery_content {

using LaneSceneryContent = EnvBuiltArchiveFixture<1>;

// The scenery's models are marked for every song level, so that what they
// use (the beacons' lamp texture among it) comes with any level: left
// unmarked, the lamp texture stayed out of memory and the lamps drew black.
TEST_F(LaneSceneryContent, TheSceneryModelsComeWithEverySongLevel) {
  ASSERT_TRUE(stage_find_lane_scenery().floor && stage_find_lane_scenery().beacon);
  GlobalLoadMasks masks;
  const auto& rows = masks.rows;
  stage_mark_lane_scenery_assets(&masks.arrays);
  uint32_t models = 0;
  for (uint32_t t = 0; t < g_global_block.table_count; ++t)
    for (uint32_t r = 0; r < g_global_block.tables[t].row_count; ++r) {
      if (!rows[t][r]) continue;
      if (g_global_block.tables[t].type_id == kRecordModel) ++models;
      for (int32_t level = 0; level < 10; ++level) EXPECT_NE(rows[t][r] & (1u << (level + 1)), 0u) << "level " << level;
    }
  EXPECT_EQ(models, 2u) << "the deck and the beacon";
}

}  // namespace lane_scenery_content
