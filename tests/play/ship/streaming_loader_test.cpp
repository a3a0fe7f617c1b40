// Ship streaming through the staged loader over a written archive whose
// ship-0 package holds one sample row: ship 0 streams into slot 0 and
// attaches; a second ship streams into slot 1 and takes slot 0's place.
#include <gtest/gtest.h>

#include "data/loader_fixture.h"
#include "play/ship/roster.h"
#include "play/ship/streaming.h"

namespace {

struct ShipStreamingLoader : ::testing::Test {
  LoaderWorld world;
  LoaderContent content;
  void SetUp() override {
    world.load(content.image());
    ASSERT_TRUE(world.run_startup());
    ASSERT_EQ(adb_startup_package_state(), kStartupComplete);
    const AssetKey keys[2] = {{1, 1}, {1, 2}};
    play_build_ship_roster(keys, 2);
    g_ship_streaming = ShipStreaming{};
    play_set_ship_loader_ops(nullptr);
    play_init_ship_streaming();
    ASSERT_TRUE(g_ship_streaming.flags & kStreamInitialised);
  }
  void TearDown() override {
    play_build_ship_roster(nullptr, 0);
    g_ship_streaming = ShipStreaming{};
  }
  // Frames (a streaming step, then the file worker's pass) until `ship` is
  // the loaded one; -1 when it never is.
  int frames_until(uint8_t ship) {
    for (int f = 1; f <= 2000; ++f) {
      if (play_step_ship_streaming(ship) == ship) return f;
      world.fs.pass();
    }
    return -1;
  }
};

TEST_F(ShipStreamingLoader, TheChosenShipStreamsAttachesAndSwaps) {
  const AssetKey sample = LoaderContent::sample_key(2);  // ship 0's row
  EXPECT_FALSE(world.resident(sample));
  ASSERT_GT(frames_until(0), 0);
  EXPECT_TRUE(world.resident(sample));
  const AdbSpan at = world.data(sample);
  ASSERT_TRUE(at);
  EXPECT_GE(at.data, g_ship_streaming.slots[0].data);
  EXPECT_LT(at.data, g_ship_streaming.slots[0].data + kShipSlotDataBytes);
  // Without a second slot another ship is not asked for.
  for (int f = 0; f < 5; ++f) EXPECT_EQ(play_step_ship_streaming(1), 0);
  play_realloc_ship_slot();
  ASSERT_TRUE(g_ship_streaming.flags & kStreamSlot1);
  ASSERT_GT(frames_until(1), 0);
  // Ship 1's package (empty here) replaced ship 0's: its row is gone.
  EXPECT_FALSE(world.resident(sample));
  EXPECT_EQ(adb_loader_state(), kLoaderIdle);
  // Back to ship 0: it streams into slot 1 and moves into slot 0's block.
  ASSERT_GT(frames_until(0), 0);
  const AdbSpan back = world.data(sample);
  ASSERT_TRUE(back);
  EXPECT_GE(back.data, g_ship_streaming.slots[0].data);
  EXPECT_LT(back.data, g_ship_streaming.slots[0].data + kShipSlotDataBytes);
}

}  // namespace
