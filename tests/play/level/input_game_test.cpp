// The game's own answers of the play input: frets and axes by the
// controller's type, and the step presses told apart by where they came from.
#include <gtest/gtest.h>

#include "input/controller_types.h"
#include "input/devices.h"
#include "play/level/input.h"
#include "play/song/play.h"

namespace {

struct PlayInputGameTest : ::testing::Test {
  void SetUp() override {
    g_play = PlayGlobals{};
    for (auto& list : g_controller_lists) list = ControllerList{};
    for (auto& slot : g_controller_slots) slot = ControllerSlot{};
    // Every slot starts as a pad, so has_frets and has_axes can only be true for a slot that a
    // test made a guitar.
    for (auto& bytes : g_slot_type_bytes) bytes[1] = kClassPad;
    g_remembered_slot = kNoSlot;
    g_current_player = 0;
  }
  // The state is global, so the same clearing runs afterwards to leave nothing for later tests in
  // the program.
  void TearDown() override { SetUp(); }
  // The player gets exactly one slot, and the type class is stored with the slot, not with the
  // player.
  void give_player(int player, uint8_t slot, uint8_t type_class) {
    g_controller_lists[player].count = 1;
    g_controller_lists[player].slots[0] = slot;
    g_slot_type_bytes[slot][1] = type_class;
  }
};

TEST_F(PlayInputGameTest, FretsAndAxesBelongToGuitars) {
  struct Case {
    const char* name;
    int player;
    uint8_t slot, type_class;
    bool expected;
  };
  const Case cases[] = {
      {"guitar of player 0", 0, 2, kClassGuitar, true},
      {"pad of player 0", 0, 2, kClassPad, false},
      {"guitar of player 1", 1, 5, kClassGuitar, true},
  };
  for (const Case& c : cases) {
    // Without a new start, a controller given to another player in an earlier case would still be
    // connected.
    SetUp();
    give_player(c.player, c.slot, c.type_class);
    EXPECT_EQ(kPlayGameActions.has_frets(c.player), c.expected) << c.name;
    EXPECT_EQ(kPlayGameActions.has_axes(c.player), c.expected) << c.name;
  }
  SetUp();
  EXPECT_FALSE(kPlayGameActions.has_frets(0)) << "no controller";
  EXPECT_FALSE(kPlayGameActions.has_frets(7)) << "no such player";
}

TEST_F(PlayInputGameTest, StepPressesCountOwnButtonsApartFromOthers) {
  struct Case {
    const char* name;
    bool up;
    // Bit 1 is the up button and bit 0 the down button. A press is the controller's own only if
    // its bit is set now and was clear before: 0b10 after 0b10 is a held button, so the step
    // counts as another source's.
    uint32_t now, before;
    bool autoplay, has_controller;
    uint16_t own, other;
  };
  const Case cases[] = {
      {"own up button", true, 0b10, 0b00, false, true, 1, 0},
      {"own down button", false, 0b01, 0b00, false, true, 1, 0},
      {"up held from before", true, 0b10, 0b10, false, true, 0, 1},
      {"a key press", true, 0b00, 0b00, false, true, 0, 1},
      {"down pressed for an up step", true, 0b01, 0b00, false, true, 0, 1},
      {"autoplay counts nothing", true, 0b10, 0b00, true, true, 0, 0},
      {"no controller counts nothing", true, 0b10, 0b00, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    if (c.has_controller) give_player(0, 1, kClassPad);
    // Filled even when no controller is given, so that case shows the player's empty list, not
    // idle buttons, stopping the count.
    g_controller_slots[1].current.buttons = c.now;
    g_controller_slots[1].previous.buttons = c.before;
    g_play.play_mode = c.autoplay ? kPlayModeAutoplay : 0;
    PlayInputState in;
    play_reset_input(&in, 0);
    play_count_step_button(&in, c.up);
    EXPECT_EQ(in.own_button_presses, c.own) << c.name;
    EXPECT_EQ(in.other_presses, c.other) << c.name;
  }
}

}  // namespace
