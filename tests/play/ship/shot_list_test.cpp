// The ship's free play outside a song: capacity, fire intervals, the lane a
// shot snaps to, the far distance, steering keys that merge, and seeks that
// drop later shots but keep the steering.
#include "play/ship/shot_list.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/math/random.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "play/draw/layout.h"
#include "play/song/play.h"

namespace {

// Distance that the function below reports, whatever its arguments. SetUp puts it back to 12
// because the far-distance cases overwrite it with -1 and NaN.
float g_shot_distance = 12.0f;
float shot_distance(uint32_t, int32_t) { return g_shot_distance; }

}  // namespace

class ShipShots : public ::testing::Test {
 protected:
  void SetUp() override {
    g_play = PlayGlobals{};
    saved_rand_ = g_rand_state;
    rand_seed_taus88(77, &g_rand_state);
    g_play.player_count = 1;
    g_play.layout = PlayfieldLayout{5, 1.0f / 6.0f, 24.0f, 8.0f};
    play_layout_viewports();
    g_shot_distance = 12.0f;
    env_start_ship_shots(ShipShotStart{10.0f, shot_distance, 3, 0});
    env_reset_ship_shots(2);
  }
  // arena_ is a member and so is destroyed after TearDown; the global list is emptied while the
  // arena scope is still open. The random state goes back too, because SetUp seeds the shared one.
  void TearDown() override {
    g_ship_shots = ShipShotList{};
    g_play = PlayGlobals{};
    g_rand_state = saved_rand_;
  }
  void place_ship(float position, int32_t lane) {
    g_ship_shots.ship.steer.position = position;
    g_ship_shots.ship.steer.lane = lane;
  }
  ArenaScope arena_;
  RandState saved_rand_{};
};

TEST_F(ShipShots, TenSecondsHold168AndNoMoreAreTaken) {
  EXPECT_EQ(g_ship_shots.capacity, 168u);
  for (int i = 0; i < 200; ++i) env_fire_ship_shot(float(i), kShipShotPressInterval);
  EXPECT_EQ(g_ship_shots.shot_count, 168u) << "shots past the capacity are refused";
  for (int i = 0; i < 200; ++i) env_add_steer_key(ShipLaneChange{0, 0, float(i % 5), 0}, float(i));
  EXPECT_EQ(g_ship_shots.key_count, 168u) << "and so are steering keys";
}

TEST_F(ShipShots, PressesCloserThanTheIntervalFireOnce) {
  const struct {
    float gap;
    uint32_t shots;
  } cases[] = {{0.05f, 1}, {0.07f, 2}};
  for (const auto& c : cases) {
    env_reset_ship_shots(2);
    env_fire_ship_shot(1.0f, kShipShotPressInterval);
    env_fire_ship_shot(1.0f + c.gap, kShipShotPressInterval);
    EXPECT_EQ(g_ship_shots.shot_count, c.shots) << c.gap;
  }
  env_reset_ship_shots(2);
  // Shots are asked for at 0, 0.125, 0.25 and so on up to 1.375. After the shot at 0 the one at
  // 0.125 is too early and the one at 0.25 is due, so every second request fires: 12 requests, 6
  // shots.
  for (int i = 0; i < 12; ++i) env_fire_ship_shot(0.125f * float(i), kShipShotHeldInterval);
  EXPECT_EQ(g_ship_shots.shot_count, 6u) << "held fire every 0.2 s";
}

TEST_F(ShipShots, AShotSnapsToANearLaneOrTheNextOneTheShipMovesTo) {
  // Near a lane the shot takes that lane even if the ship is leaving it: 1.95 heading for 3 gives
  // 2, and 3.02 heading for 0 gives 3. Between lanes the direction decides: 1.5 gives 1 on the way
  // to 0 and 2 on the way to 4.
  const struct {
    float position;
    int32_t target;
    uint32_t lane;
  } cases[] = {{1.95f, 3, 2}, {1.5f, 0, 1}, {1.5f, 4, 2}, {3.02f, 0, 3}, {0.3f, 4, 1}};
  for (const auto& c : cases) {
    env_reset_ship_shots(2);
    place_ship(c.position, c.target);
    ASSERT_TRUE(env_fire_ship_shot(1.0f, kShipShotPressInterval));
    EXPECT_EQ(g_ship_shots.shots[0].lane, c.lane) << c.position << " towards " << c.target;
    EXPECT_FLOAT_EQ(g_ship_shots.shots[0].distance, 12.0f);
  }
  // NaN compares false with every number, so a check for negative distances alone would let it
  // through; both values must end at the same far distance.
  for (float bad : {-1.0f, NAN}) {
    env_reset_ship_shots(2);
    g_shot_distance = bad;
    env_fire_ship_shot(1.0f, kShipShotPressInterval);
    EXPECT_FLOAT_EQ(g_ship_shots.shots[0].distance, 24.0f + kShipShotFarRows) << "the far row + 8";
  }
}

TEST_F(ShipShots, SeekingBackDropsLaterShotsKeepsTheKeysAndRedrawsTheSameSeeds) {
  // Shots at 1, 2, 3, 4, 5 and 6: the seek to 4.5 leaves the first four. The reset has already
  // stored one key, so the two added keys that don't merge make three.
  for (int i = 0; i < 6; ++i) env_fire_ship_shot(1.0f + float(i), kShipShotPressInterval);
  env_add_steer_key(ShipLaneChange{2.0f, 0.0f, 4.0f, 0}, 2.5f);
  env_add_steer_key(ShipLaneChange{3.5f, 1.0f, 1.0f, 0}, 5.5f);
  env_add_steer_key(ShipLaneChange{3.4f, 1.0f, 0.0f, 0}, 5.54f);  // within the merge time: retargets
  ASSERT_EQ(g_ship_shots.key_count, 3u);
  EXPECT_EQ(g_ship_shots.keys[2].target, 0.0f);
  EXPECT_EQ(g_ship_shots.keys[2].position, 3.5f);
  const uint32_t seed3 = env_ship_shot_seed(3);
  env_seek_ship_shots(4.5f);
  EXPECT_EQ(g_ship_shots.shot_count, 4u);
  EXPECT_EQ(g_ship_shots.key_count, 3u) << "later steering keys stay";
  EXPECT_EQ(g_ship_shots.ship.steer.lane, 4) << "the ship heads where the steering had sent it";
  EXPECT_EQ(env_ship_shot_seed(3), seed3);
  uint32_t seed = g_ship_shots.shot_seed;
  // Shot 3 has the start seed advanced four times, its index plus one, with 32-bit wraparound. Its
  // seed therefore doesn't depend on seeks, and a shot fired again gets the same one.
  for (int i = 0; i < 4; ++i) seed = seed * 1664525u + 1013904223u;
  EXPECT_EQ(seed3, seed);
  env_seek_ship_shots(-10.0f);
  EXPECT_EQ(g_ship_shots.shot_count, 0u);
  EXPECT_EQ(g_ship_shots.ship.steer.lane, 2) << "back to the first key";
}

TEST_F(ShipShots, WithoutAPlayerTheShipSettlesAndNothingFires) {
  place_ship(0.0f, 3);
  for (int i = 1; i <= 120; ++i) env_update_ship_shots(float(i) / 60.0f, false, false);
  EXPECT_NEAR(g_ship_shots.ship.steer.position, 3.0f, 0.05f);
  EXPECT_EQ(g_ship_shots.shot_count, 0u);
}
