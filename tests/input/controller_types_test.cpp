// Controller types and profiles: recognising a device, icon tables, the
// default masks and the profile kept for every device seen.
#include "input/controller_types.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <cstring>

#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "data/save/saved_game.h"
#include "input/devices.h"
#include "input/input.h"
#include "input/saved_controls.h"

namespace {

// Checks how a device is matched to a row of kControllerTypeTable, and what follows from that row:
// its icon names, its default masks and the saved profile its slot uses. The profile tests fill
// joystick records by hand, run inp_assign_controller_profiles and read the result from
// g_slot_profile and the saved controls. Those are globals shared with other tests, so the
// Profiles fixture resets them before each test and clears the made-up records after it.
TEST(ControllerTypes, FoundByIdsThenByName) {
  const struct {
    const char* name;
    // The vendor id fills the low 16 bits and the product id the high 16, so 054C:0268 becomes
    // 0x0268054C.
    uint32_t ids;
    const char* product;
    int row;
  } cases[] = {
      {"ids win over an unexpected name", 0x054C | 0x0268u << 16, "Some pad", 1},
      {"the HID guitar by ids", 0x12BA | 0x0100u << 16, "", 7},
      {"unknown ids with a known name", 0x1111 | 0x2222u << 16, "Harmonix Guitar Controller for Nintendo Wii", 8},
      {"a name must match whole", 0x1111, "PLAYSTATION(R)3 Controller ", 0},
      {"nothing known", 0x1111, "Stick", 0},
  };
  // The name is passed with its length and compared whole, so the trailing space in the fourth
  // case is enough to miss. Row 0 is the answer when neither ids nor name match.
  for (const auto& c : cases)
    EXPECT_EQ(inp_find_controller_type(c.ids, c.product, static_cast<int>(std::strlen(c.product)))->id, c.row) << c.name;
}

TEST(ControllerTypes, GuitarIconsOverlayTheirPadTable) {
  // Has to run before the tables are read, because it lays each guitar's entries over those of its
  // pad.
  inp_build_icon_tables();
  const uint8_t* xinput_guitar = inp_layout_button_names(&kControllerTypeTable[5]);
  EXPECT_EQ(xinput_guitar[0], 52) << "the guitar table's entry";
  EXPECT_EQ(xinput_guitar[2], 40) << "the XInput pad's where the guitar has none";
  EXPECT_EQ(inp_layout_button_names(&kControllerTypeTable[7])[32], 20) << "PS3 guitar over the PS3 pad";
  EXPECT_EQ(inp_layout_button_names(&kControllerTypeTable[9])[32], 176) << "Wii guitar over the classic";
  EXPECT_EQ(inp_layout_button_names(&kControllerTypeTable[0])[23], 200);
}

TEST(ControllerTypes, DefaultMasksByType) {
  // One profile is made three times over, so each call has to set the remap flag and masks afresh
  // rather than add to the last type's.
  ControllerProfile p;
  inp_make_profile(&p, "pad", 4);
  EXPECT_EQ(p.remap, 0);
  EXPECT_EQ(p.binding_masks[kMaskRewind], (1u << 6) | (1u << 7));
  inp_make_profile(&p, "guitar", 7);
  EXPECT_EQ(p.remap, 1);
  // Bit 29 lies above the 24 button bits, so a guitar rewinds by a stick direction, where the pad
  // uses buttons 6 and 7.
  EXPECT_EQ(p.binding_masks[kMaskRewind], 1u << 29);
  EXPECT_EQ(p.binding_masks[kMaskTiltPower], 1u << 17);
  inp_make_profile(&p, "other", 0);
  EXPECT_EQ(p.binding_masks[kMaskFire], 1u << 4);
  // Fire has a guitar mask of its own to be swapped for; pause has none and comes back unchanged.
  EXPECT_EQ(inp_remap_mask(kMaskFire), kMaskGuitarFire);
  EXPECT_EQ(inp_remap_mask(kMaskPause), kMaskPause);
}

struct Profiles : ::testing::Test {
  void SetUp() override {
    std::memset(&g_inp_saved_controls, 0, sizeof(g_inp_saved_controls));
    std::memset(g_controller_slots, 0, sizeof(g_controller_slots));
    std::memset(g_joystick_records, 0, sizeof(g_joystick_records));
    g_save.state = kSaveStateIdle;
    g_save.disabled = 1;  // nothing written from the tests
    g_profile_countdown = 0;
    g_in_play = 0;
    std::memset(g_slot_type_bytes, 255, sizeof(g_slot_type_bytes));
  }
  // The records hold a device pointer with no object behind it, so they must not outlive the test.
  void TearDown() override { std::memset(g_joystick_records, 0, sizeof(g_joystick_records)); }
  // A joystick record in slot 4 + i with the name (read through the standard format).
  void joystick(int index, const char* name, bool connected = true) {
    JoystickRecord& r = g_joystick_records[index];
    // Any non-null value marks the record as taken. Code reached from these tests must not read
    // through it.
    r.device = reinterpret_cast<PadJoystick*>(1);
    r.state_valid = 1;
    r.row = &kControllerTypeTable[0];
    // Keeps one byte for the terminator written below, so a 199-character name is cut to the field
    // and still ends properly.
    const size_t n = std::min(std::strlen(name), sizeof(r.product_name) - 1);  // long names are cut
    std::memcpy(r.product_name, name, n);
    r.product_name[n] = 0;
    g_controller_slots[4 + index].connected = connected;
  }
  void fill_profiles(int count) {
    for (int i = 0; i < count; ++i) {
      char name[16];
      std::snprintf(name, sizeof(name), "old %d", i);
      inp_make_profile(&g_inp_saved_controls.profiles[i], name, 4);
    }
    g_inp_saved_controls.profile_count = static_cast<uint32_t>(count);
  }
};

TEST_F(Profiles, TwoDevicesWithOneNameShareAProfile) {
  joystick(0, "Twin stick");
  joystick(1, "Twin stick");
  inp_assign_controller_profiles();
  EXPECT_EQ(g_inp_saved_controls.profile_count, 1u);
  EXPECT_EQ(g_slot_profile[4], 0);
  EXPECT_EQ(g_slot_profile[5], 0);
}

TEST_F(Profiles, ANewDeviceWhenEightAreSavedReplacesOneThatNoConnectedDeviceUses) {
  fill_profiles(8);
  for (int seed = 0; seed < 16; ++seed) {
    // The round before has overwritten one profile with "Ninth stick", so the eight are filled
    // again.
    fill_profiles(8);
    // Sixteen seeds put the kept name at each of the eight places twice: seeds 3 and 11 both use
    // place 3.
    std::strcpy(g_inp_saved_controls.profiles[seed & 7].device_name, "Kept stick");
    joystick(0, "Kept stick");
    joystick(1, "Ninth stick");
    // The profile to replace is picked at random. A cleared and freshly seeded generator makes
    // each round repeatable.
    g_rand_state = RandState{};
    rand_seed_taus88(static_cast<uint32_t>(seed), &g_rand_state);
    inp_assign_controller_profiles();
    EXPECT_EQ(g_inp_saved_controls.profile_count, 8u);
    EXPECT_STREQ(g_inp_saved_controls.profiles[seed & 7].device_name, "Kept stick") << seed;
    EXPECT_NE(g_slot_profile[5], seed & 7);
    EXPECT_STREQ(g_inp_saved_controls.profiles[g_slot_profile[5]].device_name, "Ninth stick");
  }
}

TEST_F(Profiles, NamesCompareWithinTheirSavedSize) {
  char long_name[200];
  std::memset(long_name, 'x', sizeof(long_name) - 1);
  long_name[199] = 0;
  joystick(0, long_name);
  inp_assign_controller_profiles();
  // The second run must find the shortened name that the first one saved. Comparing past the
  // field's size would miss it and add a second profile.
  inp_assign_controller_profiles();
  EXPECT_EQ(g_inp_saved_controls.profile_count, 1u) << "a name as long as the field finds its profile again";
}

TEST_F(Profiles, TheRemapFlagStaysAsMadeAndNothingHappensBeforeTheSaveIsRead) {
  // The literal is split because 3 is a hex digit: joined up, it would be read as part of the \xAE
  // escape.
  joystick(0, "Harmonix Guitar for PlayStation\xC2\xAE" "3");
  g_joystick_records[0].row = &kControllerTypeTable[6];
  inp_assign_controller_profiles();
  ASSERT_EQ(g_inp_saved_controls.profile_count, 1u);
  EXPECT_EQ(g_inp_saved_controls.profiles[0].remap, 1);
  g_joystick_records[0].row = &kControllerTypeTable[0];
  // The profile is found by its name and reused, so the device's new row does not rebuild its
  // masks or its flag.
  inp_assign_controller_profiles();
  EXPECT_EQ(g_inp_saved_controls.profiles[0].remap, 1);
  std::memset(&g_inp_saved_controls, 0, sizeof(g_inp_saved_controls));
  g_save.state = kSaveStateUnloaded;
  inp_assign_controller_profiles();
  EXPECT_EQ(g_inp_saved_controls.profile_count, 0u);
}

TEST_F(Profiles, ListsAndTheCurrentController) {
  g_controller_slots[1].connected = 1;
  g_controller_slots[3].connected = 1;
  g_current_player = 0;
  g_remembered_slot = 3;
  g_controller_lists[0] = ControllerList{0, 0, {kNoSlot}};
  EXPECT_EQ(inp_current_controller(), 3) << "empty list: the remembered slot";
  // The second member is the number of slots, and kNoSlot closes the list.
  g_controller_lists[0] = ControllerList{0, 2, {1, 3, kNoSlot}};
  EXPECT_EQ(inp_current_controller(), 3) << "the remembered slot is listed";
  g_remembered_slot = 0;
  EXPECT_EQ(inp_current_controller(), 1) << "else the first listed";
  EXPECT_FALSE(inp_player_controller_lost(0));
  // One listed controller gone is enough to count as lost, even though slot 3 is still connected.
  g_controller_slots[1].connected = 0;
  EXPECT_TRUE(inp_player_controller_lost(0));
  EXPECT_FALSE(inp_current_is_other_class());
  // Leaves player 2 as the current one for whichever test runs next.
  g_current_player = 2;
}

}  // namespace
