// The game's two ships as the built archive carries them: each ship's
// models in a chunk of its own, marked by the game's own preload marking;
// the roster built from the game record before their rows are in memory,
// its node facts read again once a ship's package attaches; and ship
// streaming through the real loader swapping to the second ship.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "data/loader_fixture.h"
#include "frontend/module/game_module.h"
#include "play/ship/steering.h"
#include "play/ship/roster.h"
#include "play/ship/streaming.h"
#include "support/test_paths.h"

namespace {

struct ShipContent : ::testing::Test {
  LoaderWorld world;
  GameWorld game{};

  void SetUp() override {
    world.game.mark_preloads = fe_hook_mark_preloads;
    const std::string wad = std::filesystem::path(KELVO_GAME_PATH).parent_path() / "kelvo.wad";
    std::ifstream in(wad, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(bytes.empty()) << wad;
    world.load(Bytes(bytes.begin(), bytes.end()));
    ASSERT_TRUE(fe_read_game_record(&game));
    ASSERT_EQ(game.ship_count, 2u);
    // As the boot records' hook builds it: before the start-up package.
    play_build_ship_roster(game.ship_keys, game.ship_count);
    g_ship_streaming = ShipStreaming{};
    play_set_ship_loader_ops(nullptr);
  }
  void TearDown() override {
    play_build_ship_roster(nullptr, 0);
    g_ship_streaming = ShipStreaming{};
  }
  // The archive chunk that holds a row's data.
  static uint32_t chunk_of(AssetRowHandle row) {
    const AdbBlock& b = g_global_block;
    const uint32_t ref = adb_column_row_ref(b, row.table() - 1, 0, row.row());
    EXPECT_LT(ref, b.ref_count);
    EXPECT_TRUE(b.refs[ref].chunk_flags & kChunkStreamed);
    return b.refs[ref].chunk;
  }
  // Frames (a streaming step, then the file worker's pass) until `ship` is
  // the loaded one; -1 when it never is.
  int frames_until(uint8_t ship) {
    for (int f = 1; f <= 4000; ++f) {
      if (play_step_ship_streaming(ship) == ship) return f;
      world.fs.pass();
    }
    return -1;
  }
};

TEST_F(ShipContent, EachShipsModelsStreamFromAChunkOfTheirOwn) {
  const ShipRecord& first = g_ship_roster[0];
  const ShipRecord& second = g_ship_roster[1];
  ASSERT_TRUE(first.model && first.extra_model && first.third_row) << "found through their links at boot";
  ASSERT_TRUE(second.model && second.third_row && second.counts[kShipRigs] == 1);
  const uint32_t first_chunk = chunk_of(first.model);
  const uint32_t second_chunk = chunk_of(second.model);
  EXPECT_NE(first_chunk, second_chunk);
  EXPECT_EQ(chunk_of(first.extra_model), first_chunk);
  EXPECT_EQ(chunk_of(first.third_row), first_chunk);
  EXPECT_EQ(chunk_of(second.third_row), second_chunk);
  EXPECT_EQ(chunk_of(second.rigs[0].model), second_chunk);
  // Not in memory at boot: the roster reads no model facts yet.
  for (uint32_t s = 0; s < 2; ++s) {
    EXPECT_EQ(play_ship_model_data(s), nullptr) << s;
    EXPECT_EQ(play_ship_node_drop(s), 0.0f) << s;
  }
  EXPECT_EQ(first.big_head_nodes[0], 255);
  // Each ship's rows are needed by half of the two ships, so the marking
  // gives them to the start-up package; the ship packages stream empty.
  ASSERT_TRUE(world.run_startup());
  ASSERT_EQ(adb_startup_package_state(), kStartupComplete);
  EXPECT_NE(play_ship_model_data(0), nullptr);
  EXPECT_NE(play_ship_model_data(1), nullptr);
}

TEST_F(ShipContent, TheChosenShipLoadsItsFactsAndTheSecondSwapsIn) {
  ASSERT_TRUE(world.run_startup());
  ASSERT_EQ(adb_startup_package_state(), kStartupComplete);
  play_init_ship_streaming();
  ASSERT_TRUE(g_ship_streaming.flags & kStreamInitialised);
  ASSERT_GT(frames_until(0), 0);
  // The drop node hangs 0.05 above the body; the pilot's two big-head nodes.
  EXPECT_FLOAT_EQ(play_ship_node_drop(0), -0.05f);
  EXPECT_FLOAT_EQ(g_ship_node_drop, -0.05f);
  EXPECT_EQ(g_ship_roster[0].big_head_nodes[0], 1);
  EXPECT_EQ(g_ship_roster[0].big_head_nodes[1], 2);
  EXPECT_NE(play_roster_model_data(g_ship_roster[1].rigs[0].model), nullptr) << "the arrow's beacon";
  // Without a second slot the arrow is not asked for.
  for (int f = 0; f < 5; ++f) EXPECT_EQ(play_step_ship_streaming(1), 0);
  play_realloc_ship_slot();
  ASSERT_TRUE(g_ship_streaming.flags & kStreamSlot1);
  ASSERT_GT(frames_until(1), 0);
  EXPECT_EQ(g_ship_streaming.waiting, kNoShip) << "swapped into slot 0";
  EXPECT_NE(play_ship_model_data(1), nullptr);
  EXPECT_FLOAT_EQ(g_ship_node_drop, play_ship_node_drop(1));
  // Choosing the loaded ship again requests nothing.
  for (int f = 0; f < 5; ++f) {
    EXPECT_EQ(play_step_ship_streaming(1), 1);
    EXPECT_EQ(g_ship_streaming.request_ship, kNoShip);
    EXPECT_EQ(adb_loader_state(), kLoaderIdle);
  }
}

}  // namespace
