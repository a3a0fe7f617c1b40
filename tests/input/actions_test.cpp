// Game actions through their bindings: masks of profiles, the keyboard, the
// built-in menu bindings and the axes, read through the readers.
#include "input/actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "data/save/saved_game.h"
#include "input/controller_types.h"
#include "input/input.h"
#include "input/readers.h"
#include "input/saved_controls.h"

namespace {

// Polls game actions against a hand-filled g_input_copy and checks the counts, held flags and
// values that come back. A poll goes from a reader through an action's bindings to the slots and
// keys of one player's controller list. The first poll of a source claims it, next_frame settles
// the claims, and later polls read it, so tests claim, press and then poll. Saved controls,
// profiles, lists and readers are globals; SetUp resets the saved controls and profiles, and each
// test fills the list it polls.
struct Actions : ::testing::Test {
  uint32_t press = 0;
  void SetUp() override {
    inp_reset_input();
    inp_init_actions();
    inp_register_actions();
    std::memset(&g_inp_saved_controls, 0, sizeof(g_inp_saved_controls));
    // Unbound keys mean that a play key answers in a test only once that test has stored its code.
    for (int32_t& k : g_inp_saved_controls.keys) k = kKeyUnbound;
    // Bytes of 255 make each signed entry -1, which is no profile index, so a slot has no masks
    // until give_profile sets one.
    std::memset(g_slot_profile, -1, sizeof(g_slot_profile));
    g_save.live.option_bits = 0;
    std::memset(&g_input_copy, 0, sizeof(g_input_copy));
    next_frame();  // the menu and play readers exist from the first frame
  }
  // Slot s uses a new profile of the type.
  void give_profile(int slot, uint8_t type) {
    // The old count is the new profile's index: the first call after SetUp fills profile 0, the
    // second profile 1. Tests that read profiles[0] rely on that order.
    const uint32_t p = g_inp_saved_controls.profile_count++;
    inp_make_profile(&g_inp_saved_controls.profiles[p], type >= 5 ? "guitar" : "pad", type);
    g_slot_profile[slot] = static_cast<int8_t>(p);
  }
  // The slots are packed from the front and closed with kNoSlot, so the array needs room for one
  // entry more than the list. The keyboard flag does not raise the count. A list with no slots
  // therefore has count 0 and reads nothing, and tests that want the keyboard alone set the count
  // to 1 afterwards.
  void set_list(int player, std::initializer_list<uint8_t> slots, bool keyboard) {
    ControllerList& l = g_controller_lists[player];
    l = ControllerList{};
    for (uint8_t s : slots) l.slots[l.count++] = s;
    l.slots[l.count] = kNoSlot;
    l.flags = keyboard ? kListKeyboard : 0;
  }
  ControllerState& slot(int size) { return g_input_copy.slots[size].current; }
  // One frame: the previous states become the old current ones.
  void next_frame() {
    // A press is a change from previous to current. Copying here turns whatever is down into a
    // held source, which no longer counts as a press in the new frame.
    for (auto& s : g_input_copy.slots) s.previous = s.current;
    g_input_copy.keys_previous = g_input_copy.keys_current;
    inp_release_readers();
    inp_renew_root_reader();
    inp_resolve_claims();
    // Both readers hang from the root reader, so it has to be renewed before them. When the two
    // claim the same key, the menu reader gets it.
    g_menu_reader = inp_renew_reader(g_menu_reader, g_root_reader, 1);
    g_play_reader = inp_renew_reader(g_play_reader, g_root_reader, 0);
  }
  // A first poll claims the action's sources; they read from the next frame.
  void claim(int action, int player = 2, bool menu = false) {
    // The count is dropped because a first poll claims without reading. Sources are pressed after
    // this call, since the frame step inside it would turn an earlier press into a held one.
    inp_action_press_count(&press, menu ? g_menu_reader : g_play_reader, action, player);
    next_frame();
  }
  uint32_t presses(int action, int player = 2, bool menu = false) {
    return inp_action_press_count(&press, menu ? g_menu_reader : g_play_reader, action, player);
  }
  void press_button(int size, int button) {
    // The bit gives the press and the value gives the strength an action reports. Both are set, so
    // a test that wants a partial pull overwrites the value afterwards.
    slot(size).buttons |= 1u << button;
    slot(size).values[button] = 1.0f;
  }
};

TEST_F(Actions, AnEmptyListReadsNothingEvenWithKeysHeld) {
  give_profile(0, 4);
  // The keyboard flag is set but the count stays 0, which shows that the count decides whether the
  // list is read.
  set_list(0, {}, true);
  claim(1, 0);
  inp_key_set(&g_input_copy.keys_current, 0x26, true);
  EXPECT_EQ(presses(1, 0), 0u);
  EXPECT_FALSE(inp_action_down(1, &press, g_play_reader, 0));
}

TEST_F(Actions, AGuitarProfileAnswersFireRewindAndPowerFromItsOwnMasks) {
  give_profile(0, 5);
  set_list(2, {0}, false);
  claim(19);
  press_button(0, 0);  // strum: mask 11 on guitars
  EXPECT_EQ(presses(19), 1u);
  // Emptied before the next claim, so that the frame step stores an empty previous state and the
  // bit set afterwards is a new press.
  slot(0).buttons = 0;
  claim(21);
  slot(0).buttons = 1u << 13;  // mask 13: power on guitars
  EXPECT_EQ(presses(21), 1u);
  slot(0).buttons = 0;
  claim(19);
  slot(0).buttons = 1u << 5;  // the pad's fire button is not the guitar's
  EXPECT_EQ(presses(19), 0u);
}

TEST_F(Actions, AStickDirectionRampsFromThePressPoint) {
  give_profile(0, 4);
  set_list(2, {0}, false);
  const struct {
    float y;
    bool down;
    // Strength grows from 0 at the press point 0.8 to 1 at full deflection: 0.9 gives (0.9 - 0.8)
    // / 0.2 = 0.5. At exactly 0.8 the action is down with a strength of 0.
    float value;
  } cases[] = {{0.79f, false, 0.0f}, {0.8f, true, 0.0f}, {0.9f, true, 0.5f}, {1.0f, true, 1.0f}};
  for (const auto& c : cases) {
    slot(0).sticks[0] = inp_make_stick(0.0f, c.y);
    next_frame();
    ActionState s;
    const InputBinding& b = g_input_actions[17].bindings[0];
    // Polled through the binding itself, because the press count carries neither the down flag nor
    // the value. This first poll claims; the one after the frame step is checked.
    b.poll(b, &press, g_play_reader, 2, &s);
    next_frame();
    b.poll(b, &press, g_play_reader, 2, &s);
    EXPECT_EQ(s.down != 0, c.down) << c.y;
    EXPECT_NEAR(s.value, c.value, 1e-4f) << c.y;
  }
}

TEST_F(Actions, AHeldButtonCountsOnePressAndTwoControllersCountTwo) {
  give_profile(0, 4);
  give_profile(1, 4);
  set_list(2, {0, 1}, false);
  claim(19);
  press_button(0, 5);
  press_button(1, 5);
  EXPECT_EQ(presses(19), 2u) << "two controllers";
  next_frame();
  EXPECT_EQ(inp_action_press_count(&press, g_play_reader, 19, 2), 0u) << "still held";
  EXPECT_TRUE(inp_action_down(19, &press, g_play_reader, 2));
}

TEST_F(Actions, StartUpBindingsHonourNumLockAndTheModifiers) {
  // SetUp has already registered the game's bindings. Running the start-up step again brings the
  // built-in ones back.
  inp_init_actions();  // the built-in menu bindings only
  set_list(2, {}, true);
  g_controller_lists[2].count = 1;  // the keyboard alone
  const struct {
    const char* name;
    int action;
    uint32_t key;
    bool num_lock;
    uint32_t modifier_key;
    uint32_t expected;
  } cases[] = {
      {"Numpad 8 with Num Lock off", 1, 0x68, false, 0, 1},
      {"Numpad 8 with Num Lock on", 1, 0x68, true, 0, 0},
      {"Up", 1, 0x26, true, 0, 1},
      {"Enter alone", 5, 0x0D, false, 0, 1},
      {"Enter with Alt", 5, 0x0D, false, 0xA4, 0},
      {"keypad Enter with Alt", 5, 0x6C, false, 0xA4, 1},
  };
  for (const auto& c : cases) {
    KeyboardState& k = g_input_copy.keys_current;
    // Emptied before the claim, so that keys of the last case are not in the previous state and
    // this case's key counts as a new press. The reference stays good because next_frame copies
    // out of this object and never replaces it.
    k = KeyboardState{};
    k.toggles = c.num_lock ? kKeyToggleNum : 0;
    claim(c.action, 2, true);
    inp_key_set(&k, c.key, true);
    if (c.modifier_key) inp_key_set(&k, c.modifier_key, true);
    EXPECT_EQ(presses(c.action, 2, true), c.expected) << c.name;
  }
}

// The game's menu bindings replace the built-in ones after start-up; the
// keypad arrows still move the menu only while Num Lock is off.
TEST_F(Actions, RegisteredMenuBindingsReadTheKeypadOnlyWithNumLockOff) {
  set_list(2, {}, true);
  g_controller_lists[2].count = 1;  // the keyboard alone
  // Each keypad direction is tried with both lock states, so a 0 is the lock's doing and not a
  // missing binding. The arrow rows show that the lock leaves ordinary arrows alone.
  const struct {
    const char* name;
    int action;
    uint32_t key;
    bool num_lock;
    uint32_t expected;
  } cases[] = {
      {"Numpad 8, Num Lock on", 1, 0x68, true, 0},   {"Numpad 8, Num Lock off", 1, 0x68, false, 1},
      {"Numpad 2, Num Lock on", 2, 0x62, true, 0},   {"Numpad 2, Num Lock off", 2, 0x62, false, 1},
      {"Numpad 4, Num Lock on", 3, 0x64, true, 0},   {"Numpad 4, Num Lock off", 3, 0x64, false, 1},
      {"Numpad 6, Num Lock on", 4, 0x66, true, 0},   {"Numpad 6, Num Lock off", 4, 0x66, false, 1},
      {"Numpad 8 to the button-only up, Num Lock on", 13, 0x68, true, 0},
      {"Numpad 6 to the button-only right, Num Lock on", 16, 0x66, true, 0},
      {"Up arrow, Num Lock on", 1, 0x26, true, 1},   {"Right arrow, Num Lock on", 4, 0x27, true, 1},
  };
  for (const auto& c : cases) {
    KeyboardState& k = g_input_copy.keys_current;
    k = KeyboardState{};
    k.toggles = c.num_lock ? kKeyToggleNum : 0;
    claim(c.action, 2, true);
    inp_key_set(&k, c.key, true);
    EXPECT_EQ(presses(c.action, 2, true), c.expected) << c.name;
  }
}

// Several held sources of one action: the state carries the largest value,
// whichever is read first.
TEST_F(Actions, AnActionHeldThroughTwoSourcesReportsTheLargestValue) {
  give_profile(0, 4);
  give_profile(1, 4);
  // The low 24 bits are buttons and the bits above them stick directions, which press_button
  // cannot press. The assertion comes before __builtin_ctz because its result is undefined for 0.
  const uint32_t fire = g_inp_saved_controls.profiles[0].binding_masks[kMaskFire] & 0x00ffffffu;
  ASSERT_NE(fire, 0u);
  const int button = __builtin_ctz(fire);
  const struct {
    float first, second;
  } cases[] = {{0.7f, 0.3f}, {0.3f, 0.7f}, {0.5f, 0.5f}};
  for (const auto& c : cases) {
    set_list(2, {0, 1}, false);
    slot(0) = ControllerState{};
    slot(1) = ControllerState{};
    claim(19);
    press_button(0, button);
    press_button(1, button);
    // Replaces the 1.0 that press_button stored. Swapping 0.7 and 0.3 between the slots catches a
    // poll that keeps the first or the last value it reads.
    slot(0).values[button] = c.first;
    slot(1).values[button] = c.second;
    const InputBinding& b = g_input_actions[19].bindings[0];
    ActionState st;
    b.poll(b, &press, g_play_reader, 2, &st);
    EXPECT_EQ(st.presses, 2u) << c.first << " " << c.second;
    EXPECT_FLOAT_EQ(st.value, std::max(c.first, c.second)) << c.first << " " << c.second;
  }
}

// Actions 13-16 move the menu by buttons and keys only; the menu actions
// 1-4 of the same directions also answer the stick.
TEST_F(Actions, ButtonOnlyMenuDirectionsNeverAnswerTheStick) {
  give_profile(0, 4);
  set_list(2, {0}, false);
  const struct {
    const char* name;
    int action;
    uint8_t mask;
    float x, y;
  } directions[] = {
      {"up", 13, kMaskUp, 0, 1},
      {"down", 14, kMaskDown, 0, -1},
      {"left", 15, kMaskLeft, -1, 0},
      {"right", 16, kMaskRight, 1, 0},
  };
  for (const auto& d : directions) {
    const uint32_t buttons = g_inp_saved_controls.profiles[0].binding_masks[d.mask] & 0x00ffffffu;
    ASSERT_NE(buttons, 0u) << d.name;
    // The pairs lie 12 apart: 13 and 1 are up, 16 and 4 are right. Both get the same input, so a
    // difference can come only from their bindings.
    for (const int action : {d.action, d.action - 12}) {
      const bool button_only = action == d.action;
      slot(0) = ControllerState{};
      next_frame();
      claim(action, 2, true);
      slot(0).sticks[0] = inp_make_stick(d.x, d.y);
      EXPECT_EQ(presses(action, 2, true), button_only ? 0u : 1u) << d.name << ", action " << action << ", stick";
      // The stick is let go and a frame passes before the button is tried, so the press counted
      // below is the button's own.
      slot(0) = ControllerState{};
      next_frame();
      claim(action, 2, true);
      press_button(0, __builtin_ctz(buttons));
      EXPECT_EQ(presses(action, 2, true), 1u) << d.name << ", action " << action << ", button";
    }
  }
}

TEST_F(Actions, PlayKeysComeFromTheSavedBindingsAndOutOfRangeCodesAreNone) {
  set_list(2, {}, true);
  g_controller_lists[2].count = 1;
  // Each mask has two saved keys, the second kGameActions entries after the first. Letter keys use
  // their capital's character code, so 'J' serves as the key code too.
  g_inp_saved_controls.keys[kMaskFire] = 'J';
  g_inp_saved_controls.keys[kGameActions + kMaskFire] = 300;  // 300 & 255 would be key 44
  claim(19);
  inp_key_set(&g_input_copy.keys_current, 44, true);
  EXPECT_EQ(presses(19), 0u);
  inp_key_set(&g_input_copy.keys_current, 'J', true);
  EXPECT_EQ(presses(19), 1u);
}

TEST_F(Actions, AxesTakeTheLargestMagnitudeTimesTheScale) {
  set_list(2, {0, 1}, false);
  slot(0).sticks[0] = inp_make_stick(0.3f, 0.0f);
  slot(1).sticks[0] = inp_make_stick(-0.6f, 0.0f);
  slot(0).extra[0] = 0.25f;
  // These two polls claim the sources of actions 11 and 31, and their results are dropped. Action
  // 34 needs no claim of its own, because it reads the stick axis that action 11 claimed.
  inp_action_axis(&press, g_play_reader, 11, 2);
  inp_action_axis(&press, g_play_reader, 31, 2);
  next_frame();
  // Slot 1's -0.6 beats slot 0's 0.3 by size, with its sign kept. Action 11's scale of -1 turns it
  // into 0.6, while action 34 reports it as it is.
  EXPECT_FLOAT_EQ(inp_action_axis(&press, g_play_reader, 11, 2), 0.6f) << "action 11 is negated";
  EXPECT_FLOAT_EQ(inp_action_axis(&press, g_play_reader, 34, 2), -0.6f) << "the same source, claimed already";
  EXPECT_FLOAT_EQ(inp_action_axis(&press, g_play_reader, 31, 2), 0.25f);
  EXPECT_EQ(inp_action_axis(&press, g_play_reader, 200, 2), 0.0f);
}

TEST_F(Actions, VariablesAreRegisteredByTheirHashAndTheLaterBindingWins) {
  // Each step multiplies the hash so far by 33 and adds the next character: 97 * 33 + 98 = 3299.
  EXPECT_EQ(inp_variable_hash("ab"), uint32_t('a') * 33 + 'b');
  EXPECT_EQ(inp_variable_action(inp_variable_hash("Icon_Up")), 17);
  EXPECT_EQ(inp_variable_action(inp_variable_hash("Icon_Shoot")), 19);
  EXPECT_EQ(inp_variable_action(0x1d190489u), 20);
  EXPECT_EQ(inp_variable_action(inp_variable_hash("Icon_MenuPageEnd")), 0);
}

// The screens and the song play poll through their readers' own press
// records: a key reads from the second frame, and the menu takes it first.
TEST_F(Actions, SharedReadersReadFromTheSecondFrameAndTheMenuTakesAKeyFirst) {
  set_list(2, {}, true);
  g_controller_lists[2].count = 1;  // the keyboard alone
  KeyboardState& k = g_input_copy.keys_current;
  inp_key_set(&k, 0x0D, true);
  EXPECT_EQ(inp_menu_press_count(5, 2), 0u) << "the first poll only claims";
  EXPECT_EQ(inp_play_press_count(5, 2), 0u);
  next_frame();
  // The frame step copied the held Enter into the previous keys. Without clearing them the key
  // would be down but not newly pressed, and the menu would count 0.
  g_input_copy.keys_previous = KeyboardState{};  // Enter went down just now
  EXPECT_EQ(inp_menu_press_count(5, 2), 1u);
  EXPECT_TRUE(inp_menu_action_down(5, 2));
  EXPECT_EQ(inp_play_press_count(5, 2), 0u) << "the menu reader has the key";
  EXPECT_FALSE(inp_play_action_down(5, 2));
}

}  // namespace
