// Binding texts, unlock item names and assignment with conflict groups.
#include "ui/text/binding_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/text/hash.h"
#include "input/keyboard.h"
#include "ui/text/icon_table.h"
#include "ui/text/variables.h"

namespace {

// Stands in for the game's string table. An id outside the switch yields an empty text of length
// 0, and the results are string literals, so the pointers stay valid after the call.
const char* fake_strings(uint32_t* len, uint32_t id, void*) {
  const char* s = "";
  switch (id) {
    case 95: s = "none"; break;
    case 96: s = "or"; break;
    case 392: s = "Ship"; break;
    case 469: s = "Unlocked %s %d%%"; break;
    case 470: s = "Action: %s"; break;
    case 471: s = "Fixed"; break;
    case 468: s = "Other"; break;
    case 700: s = "Jump"; break;
  }
  *len = uint32_t(std::strlen(s));
  return s;
}


// Each test starts with the fake string table switched on and with all keys unbound. The lookup is
// global state, so it is taken out again after each test.
class BindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    text_set_string_lookup(fake_strings, nullptr);
    text_use_string_lookup(true);
    std::memset(&c_, 0, sizeof(c_));
    // Zeroing is not relied on to mean unbound: each entry is set to kNoKey, the value the tests
    // compare against.
    for (int32_t& k : c_.keys) k = kNoKey;
  }
  void TearDown() override {
    // The lookup is switched off before its function is cleared, so it is not left enabled with a
    // null function.
    text_use_string_lookup(false);
    text_set_string_lookup(nullptr, nullptr);
  }
  int32_t& primary(int size) { return c_.keys[size]; }
  // Secondary keys follow the block of primaries in the same array: slot 3 uses keys[3] and
  // keys[kGameActions + 3].
  int32_t& secondary(int size) { return c_.keys[kGameActions + size]; }
  SaveControls c_;
};

TEST_F(BindingTest, KeyAssignmentTable) {
  const struct {
    const char* name;
    int slot;
    int32_t before_p, before_s, key;
    int32_t after_p, after_s;
  } cases[] = {
      {"into a free slot", 3, kNoKey, kNoKey, 65, 65, kNoKey},
      {"a second key", 3, 66, kNoKey, 65, 66, 65},
      {"the same key twice changes nothing", 3, 65, kNoKey, 65, 65, kNoKey},
      {"a third key replaces both", 3, 66, 67, 65, 65, kNoKey},
  };
  for (const auto& c : cases) {
    // The framework calls SetUp once per test, not per row, so it is repeated here to keep one
    // row's keys out of the next.
    SetUp();
    primary(c.slot) = c.before_p;
    secondary(c.slot) = c.before_s;
    ui_assign_key_binding(&c_, c.slot, c.key);
    EXPECT_EQ(primary(c.slot), c.after_p) << c.name;
    EXPECT_EQ(secondary(c.slot), c.after_s) << c.name;
  }
}

TEST_F(BindingTest, KeyConflictsTakeTheKeyFromOneActionOfTheGroup) {
  primary(0) = 'K';
  secondary(0) = 'L';
  // Slots 0 and 2 conflict. Here the holder lies before the assigned slot; the second half puts it
  // after.
  ui_assign_key_binding(&c_, 2, 'K');
  EXPECT_EQ(primary(0), 'L') << "the secondary moves up";
  EXPECT_EQ(secondary(0), kNoKey);
  EXPECT_EQ(primary(2), 'K');

  SetUp();
  primary(4) = 'Q';
  primary(6) = 'Q';
  ui_assign_key_binding(&c_, 1, 'Q');
  EXPECT_EQ(primary(4), kNoKey) << "after the slot: the first holder loses it";
  EXPECT_EQ(primary(6), 'Q') << "another group keeps it";
}

TEST_F(BindingTest, ButtonsAddOneAtATimeAndConflict) {
  ControllerProfile p{};
  // A mask has one bit per button and so keeps no first or second. Bits 3 and 7 already make two,
  // so bit 9 replaces both, while bit 4 then joins it: 512 + 16 = 528.
  p.binding_masks[2] = (1u << 3) | (1u << 7);
  ui_assign_button_binding(&p, 2, 1u << 9);
  EXPECT_EQ(p.binding_masks[2], 1u << 9) << "two buttons are replaced";
  ui_assign_button_binding(&p, 2, 1u << 4);
  EXPECT_EQ(p.binding_masks[2], (1u << 9) | (1u << 4)) << "one button gets a second";
  p.binding_masks[0] = 1u << 5;
  ui_assign_button_binding(&p, 3, 1u << 5);
  EXPECT_EQ(p.binding_masks[0], 0u);
  EXPECT_EQ(p.binding_masks[3], 1u << 5);
}

TEST_F(BindingTest, FreeSlotSearchesSkipTheReservedSlot) {
  ControllerProfile p{};
  // Slot 5 stays unbound in both tables, yet both searches must report no free slot. The comma
  // puts both assignments under the condition.
  for (int s = 0; s < kGameActions; ++s)
    if (s != 5) p.binding_masks[s] = 1, primary(s) = 'A';
  EXPECT_EQ(ui_first_unbound_button_slot(p), kNoFreeSlot);
  EXPECT_EQ(ui_first_unbound_key_slot(c_), kNoFreeSlot);
  // Different slots are freed in the two tables, so a search reading the wrong one would return
  // the other number.
  p.binding_masks[7] = 0;
  primary(9) = kNoKey;
  EXPECT_EQ(ui_first_unbound_button_slot(p), 7u);
  EXPECT_EQ(ui_first_unbound_key_slot(c_), 9u);
}

TEST_F(BindingTest, NamesJoinTwoKeysAndSayWhenNoneIsBound) {
  primary(0) = 'A';
  secondary(0) = 'B';
  primary(1) = 'C';
  char buffer[kBindingNamesBytes];
  const char* names[kGameActions];
  ui_build_binding_names(c_, names, buffer);
  EXPECT_EQ(std::string(names[0]), std::string(inp_key_name('A')) + " or " + inp_key_name('B'));
  EXPECT_EQ(std::string(names[1]), inp_key_name('C'));
  EXPECT_EQ(std::string(names[2]), "none");
  // The names point into the caller's buffer, which must therefore outlive them.
  for (const char* n : names) EXPECT_TRUE(n >= buffer && n < buffer + kBindingNamesBytes);
}

// A key shows its picture only when the icon table holds one by the tag's
// name; without it the key's name stands there, never an empty tag.
TEST_F(BindingTest, AKeyShowsItsIconOnlyWhenThePictureIsThere) {
  text_init_icon_table();
  primary(0) = 'A';
  primary(1) = 38;  // the up arrow
  char buffer[kBindingNamesBytes];
  const char* names[kGameActions];
  ui_build_binding_names(c_, names, buffer);
  EXPECT_EQ(std::string(names[0]), inp_key_name('A'));
  EXPECT_EQ(std::string(names[1]), inp_key_name(38));
  EXPECT_FALSE(std::string(names[1]).empty());

  TextIconData picture{};
  // The icon is filed under the hash of its six-letter name, which is how key 38 finds it; 'A' has
  // no such entry and keeps its plain name.
  ASSERT_TRUE(text_set_icon(0, hash_mul33("key_up", 6), picture));
  ui_build_binding_names(c_, names, buffer);
  EXPECT_EQ(std::string(names[0]), inp_key_name('A'));
  EXPECT_EQ(std::string(names[1]), inp_key_icon(38));
  text_init_icon_table();
}

TEST_F(BindingTest, UnlockNamesSubstituteTheirArgumentOnly) {
  // 700 is the string id that the fake table answers with "Jump", the argument expected for index
  // 9.
  const uint16_t actions[12] = {0, 700};
  char out[64];
  const struct {
    const char* name;
    uint32_t index;
    size_t capacity;
    const char* want;
  } cases[] = {
      {"item with its format; other % kept", 0, 64, "Unlocked Ship %d%%"},
      {"action name from the game's table", 9, 64, "Action: Jump"},
      {"fixed name", 25, 64, "Fixed"},
      {"beyond the table", 40, 64, "Other"},
      {"cut at the capacity", 0, 6, "Unloc"},
      {"an action entry past the table is empty", 19, 64, "Action: "},
  };
  for (const auto& c : cases) {
    // The capacity includes the terminator: 6 leaves room for the five letters "Unloc".
    ui_get_unlock_item_name(c.index, out, c.capacity, actions, 2);
    EXPECT_EQ(std::string(out), c.want) << c.name;
  }
}

}  // namespace
