/*
 * Steps the ship streaming frame by frame against a scripted loader, then compares the ship each
 * step returns and the loader's call log with what is expected. The streaming code reaches the
 * fake through a table of plain functions that carry no context, so they all work on one global
 * FakeLoader, while the streaming's own state sits in g_ship_streaming. The fixture resets both
 * globals and builds a two-ship roster before a test runs; the test then sets the fake's switches
 * or the flags and starts stepping.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/loading/loader.h"
#include "play/ship/roster.h"
#include "play/ship/streaming.h"

namespace {

// A loader that finishes a package `steps` steps after it begins.
struct FakeLoader {
  uint8_t state = kLoaderIdle;
  int steps_left = 0;
  int steps = 3;
  bool refuse = false;
  bool fail = false;
  std::vector<std::string> log;
};
FakeLoader g_fake_loader;

int slot_of(const ShipSlot* slot) { return slot == &g_ship_streaming.slots[1] ? 1 : 0; }

uint8_t fake_state() { return g_fake_loader.state; }
void fake_step() {
  // The count drops only while streaming, so with steps at 3 the third call after a begin ends the
  // load, as done or as failed.
  if (g_fake_loader.state == kLoaderStreaming && --g_fake_loader.steps_left <= 0) g_fake_loader.state = g_fake_loader.fail ? kLoaderFailed : kLoaderDone;
}
void fake_set_idle() { g_fake_loader.state = kLoaderIdle; }
bool fake_begin(ShipSlot* slot, uint32_t mask) {
  // A refusal returns before the log and the state are touched, so the log holds only loads that
  // really began.
  if (g_fake_loader.refuse) return false;
  g_fake_loader.log.push_back("begin " + std::to_string(slot_of(slot)) + " " + std::to_string(mask));
  g_fake_loader.state = kLoaderStreaming;
  g_fake_loader.steps_left = g_fake_loader.steps;
  return true;
}
void fake_attach(ShipSlot* slot) { g_fake_loader.log.push_back("attach " + std::to_string(slot_of(slot))); }
void fake_move(ShipSlot* into, ShipSlot* from) {
  g_fake_loader.log.push_back("move " + std::to_string(slot_of(from)) + " to " + std::to_string(slot_of(into)));
}
const ShipLoaderOps kFakeOps = {fake_state, fake_step, fake_set_idle, fake_begin, fake_attach, fake_move};

class ShipStreamingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake_loader = FakeLoader{};
    play_set_ship_loader_ops(&kFakeOps);
    const AssetKey keys[2] = {{1, 2}, {3, 4}};
    play_build_ship_roster(keys, 2);
    g_ship_streaming = ShipStreaming{};
    // Zero is a real roster index, so a value-initialised state would name ship 0 here; these
    // fields need kNoShip to mean that nothing is loaded or asked for.
    g_ship_streaming.loaded = g_ship_streaming.waiting = g_ship_streaming.request_ship = kNoShip;
    g_ship_streaming.request_slot = g_ship_streaming.failed = kNoShip;
    g_ship_streaming.flags = kStreamInitialised | kStreamEnabled | kStreamSlot1;
  }
  void TearDown() override {
    play_set_ship_loader_ops(nullptr);
    play_build_ship_roster(nullptr, 0);
    g_ship_streaming = ShipStreaming{};
  }
  // Frames until `desired` is the loaded ship (at most `limit`).
  int frames_until_loaded(uint8_t desired, int limit = 20) {
    for (int f = 1; f <= limit; ++f)
      if (play_step_ship_streaming(desired) == desired) return f;
    return -1;
  }
};

TEST_F(ShipStreamingTest, TheFirstShipLoadsIntoSlotZeroAndAttaches) {
  // Three steps take three frames, so the frame that begins the load already counts as one. The
  // logged mask is one bit per ship from bit 11: 1 << 11 = 2048 for ship 0, 1 << 12 = 4096 for
  // ship 1.
  EXPECT_EQ(frames_until_loaded(0), 3);
  EXPECT_EQ(g_fake_loader.log, (std::vector<std::string>{"begin 0 2048", "attach 0"}));
}

// Another ship streams into slot 1 while ship 0 stays in use, and the two
// swap in the frame the new one is complete.
TEST_F(ShipStreamingTest, ChoosingAnotherShipLoadsSlotOneAndSwapsOnceLoaded) {
  frames_until_loaded(0);
  g_fake_loader.log.clear();
  EXPECT_EQ(play_step_ship_streaming(1), 0);
  EXPECT_EQ(play_step_ship_streaming(1), 0);  // still streaming: ship 0 stays
  EXPECT_EQ(play_step_ship_streaming(1), 1);
  EXPECT_EQ(g_fake_loader.log, (std::vector<std::string>{"begin 1 4096", "move 1 to 0"}));
  EXPECT_EQ(g_ship_streaming.waiting, kNoShip);
  g_fake_loader.log.clear();
  for (int f = 0; f < 5; ++f) EXPECT_EQ(play_step_ship_streaming(1), 1);
  EXPECT_TRUE(g_fake_loader.log.empty());
}

TEST_F(ShipStreamingTest, RequestsFollowTheChoice) {
  struct Case {
    const char* what;
    uint8_t choice;
    uint8_t slot1_flags;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"the loaded ship again", 0, kStreamSlot1, {}},
      {"a ship beyond the roster", 7, kStreamSlot1, {}},
      {"no second slot yet", 1, 0, {}},
  };
  for (const Case& c : cases) {
    SetUp();
    frames_until_loaded(0);
    // Slot 1's flag changes only after ship 0 has loaded, and the log is cleared next, so ship 0's
    // own begin and attach don't count against the case.
    g_ship_streaming.flags = uint8_t((g_ship_streaming.flags & ~kStreamSlot1) | c.slot1_flags);
    g_fake_loader.log.clear();
    for (int f = 0; f < 6; ++f) EXPECT_EQ(play_step_ship_streaming(c.choice), 0) << c.what;
    EXPECT_EQ(g_fake_loader.log, c.log) << c.what;
  }
}

TEST_F(ShipStreamingTest, AFailedPackageIsNotAskedForAgain) {
  g_fake_loader.fail = true;
  for (int f = 0; f < 10; ++f) EXPECT_EQ(play_step_ship_streaming(0), kNoShip);
  // The load fails in the third frame, which leaves seven more in which a second begin, or an
  // attach, would lengthen the log.
  EXPECT_EQ(g_fake_loader.log.size(), 1u);
  EXPECT_EQ(g_fake_loader.state, kLoaderIdle);
}

TEST_F(ShipStreamingTest, ALoaderThatCannotStartIsAskedAgainNextFrame) {
  g_fake_loader.refuse = true;
  for (int f = 0; f < 3; ++f) EXPECT_EQ(play_step_ship_streaming(0), kNoShip);
  g_fake_loader.refuse = false;
  EXPECT_EQ(frames_until_loaded(0), 3);
}

TEST_F(ShipStreamingTest, TheSavedGameEnablesAndTheChunkGroupsInitialise) {
  g_ship_streaming = ShipStreaming{};
  play_enable_ship_streaming();
  EXPECT_EQ(g_ship_streaming.flags, kStreamEnabled);
  play_update_ship_streaming();  // not initialised: nothing happens
  EXPECT_TRUE(g_fake_loader.log.empty());
}

}  // namespace
