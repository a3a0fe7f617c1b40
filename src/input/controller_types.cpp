/*
 * Matches a device to one of ten fixed rows, picks that row's icon table, and keeps saved profiles
 * with default binding masks, found again by device name. The assignment pass goes over the
 * connected slots, looks up or makes each one's profile in the working controls block, records it
 * in the per-slot arrays and then stores the block if it changed. The controller lists decide
 * which slot counts as current, with the remembered slot preferred. inp_build_icon_tables has to
 * run before guitar icons are read, because those tables hold zeros until then.
 */
#include "input/controller_types.h"

#include <cstring>

#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "data/save/saved_game.h"
#include "input/devices.h"
#include "input/input.h"
#include "input/saved_controls.h"

namespace {

constexpr float kRow1Calibration[8] = {1, 1, 0, 0, 1, 1, 0, 0};
constexpr float kGuitarCalibration[8] = {0, 0, 0, 0, 1, 0, 0, 0};
// Differs from kGuitarCalibration only at index 6, stick 1's x offset, which is 1 here instead of
// 0.
constexpr float kHidGuitarCalibration[8] = {0, 0, 0, 0, 1, 0, 1, 0};

// Button n lands on byte 16 + n, so button 11 is at 27. Axis offsets are not in index order: axis
// 5 (rz) is at 12, right after z, while rx and ry are at 48 and 52. The row in
// kControllerTypeTable repeats the count of 19, so the two must change together.
constexpr DeviceObject kRow1Objects[19] = {
    {kObjectAxis, 0, 0},    {kObjectAxis, 1, 4},    {kObjectAxis, 2, 8},    {kObjectAxis, 3, 48},
    {kObjectAxis, 4, 52},   {kObjectAxis, 5, 12},   {kObjectHat, 0, 44},    {kObjectButton, 0, 16},
    {kObjectButton, 1, 17}, {kObjectButton, 2, 18}, {kObjectButton, 3, 19}, {kObjectButton, 4, 20},
    {kObjectButton, 5, 21}, {kObjectButton, 6, 22}, {kObjectButton, 7, 23}, {kObjectButton, 8, 24},
    {kObjectButton, 9, 25}, {kObjectButton, 10, 26}, {kObjectButton, 11, 27},
};
constexpr DeviceObject kGuitarObjects[15] = {
    {kObjectAxis, 2, 8},    {kObjectHat, 0, 44},    {kObjectButton, 0, 16}, {kObjectButton, 1, 17},
    {kObjectButton, 2, 18}, {kObjectButton, 3, 19}, {kObjectButton, 4, 20}, {kObjectButton, 5, 21},
    {kObjectButton, 6, 22}, {kObjectButton, 7, 23}, {kObjectButton, 8, 24}, {kObjectButton, 9, 25},
    {kObjectButton, 10, 26}, {kObjectButton, 11, 27}, {kObjectButton, 12, 28},
};
constexpr uint8_t kRow1Buttons[13] = {4, 7, 5, 6, 9, 11, 8, 10, 12, 13, 14, 15, 16};
constexpr uint8_t kRow1Triggers[2] = {9, 11};
constexpr uint8_t kGuitarButtons[13] = {6, 5, 7, 4, 8, 17, 14, 18, 13, 12, 19, 20, 16};
constexpr uint8_t kIdentityButtons[24] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                          12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};

// ---- Icon tables ----------------------------------------------------------------

constexpr uint8_t kIconsPs3Pad[kIconEntries] = {24, 21, 22, 23, 11, 9, 10, 8, 14, 16, 15, 17, 12, 13, 18, 19,
                                                0,  0,  0,  0,  0,  0, 0,  0, 0,  0,  0,  0,  0,  0,  0,  0,
                                                20, 25, 26};
constexpr uint8_t kIconsXInputPad[kIconEntries] = {42, 39, 40, 41, 37, 27, 36, 28, 31, 45, 32, 46, 35, 29, 33, 34,
                                                   30, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
                                                   38, 43, 44};
constexpr uint8_t kIconsWiiRemote[kIconEntries] = {180, 177, 178, 179, 168, 182, 164, 181, 165, 174, 166, 173,
                                                   169, 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
                                                   0,   0,   0,   0,   0,   0,   0,   0,   176, 25,  26};
constexpr uint8_t kIconsWiiClassic[kIconEntries] = {180, 177, 178, 179, 171, 165, 172, 164, 167, 174, 170, 175,
                                                    169, 168, 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
                                                    0,   0,   0,   0,   0,   0,   0,   0,   176, 25,  26};
constexpr uint8_t kIconsUnrecognised[kIconEntries] = {
    42,  39,  40,  41,  181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194,
    195, 196, 197, 198, 199, 200, 0,   0,   0,   0,   0,   0,   0,   0,   38,  43,  44};
// A 0 means the guitar has no icon of its own for that entry; inp_build_icon_tables fills it from
// a pad table.
constexpr uint8_t kIconsGuitar[kIconEntries] = {52, 52, 0,  0,  49, 47, 50, 48, 51, 0, 0,  0,  0, 0, 0, 0, 0, 53,
                                                47, 48, 49, 50, 51, 0,  0,  0,  0,  0, 54, 54, 0, 53, 0, 0, 0};
uint8_t g_guitar_icons[3][kIconEntries];  // by guitar kind: PS3, XInput, Wii

// ---- Default masks -----------------------------------------------------------------

constexpr uint32_t B(int count) { return 1u << count; }
// Indexed by BindingMaskIndex, and a mask may name several sources. Bits 24 and up are stick
// directions as numbered by inp_axis_direction_bits: entry 0 (up) is button 0 or bit 27, stick 0's
// y at 0.8 or more. A mask of 0, as for tilt power, names no source.
constexpr uint32_t kPadMasks[kGameActions] = {
    B(0) | B(27), B(1) | B(26), B(5), B(6) | B(7), B(4) | B(10), 0, B(4), B(7), B(6), B(5), B(10),
    B(0) | B(1), B(8), B(9) | B(11), B(2) | B(24), B(3) | B(25), B(5), B(7), B(12), B(6), B(4)};
// Entry 11, the guitar's own fire mask, takes buttons 0 and 1, the same two that serve up and
// down. Rewind (entries 3 and 12) is bit 29, stick 1's x at 0.8 or more.
constexpr uint32_t kGuitarMasks[kGameActions] = {
    B(0) | B(27), B(1) | B(26), B(5), B(29), B(7), B(17), B(5), B(7), B(4), B(6), B(8),
    B(0) | B(1), B(29), B(13), B(2) | B(24), B(3) | B(25), B(5), B(7), B(12), B(4), B(6)};
constexpr uint32_t kUnrecognisedMasks[kGameActions] = {
    B(0) | B(27), B(1) | B(26), B(4), B(5), B(6), 0, B(4), B(5), B(6), B(7), B(8),
    B(0) | B(1), B(9), B(10), B(2) | B(24), B(3) | B(25), B(4), B(5), B(12), B(6), B(7)};

// The bound keeps the comparison inside the fixed-size name fields even if a stored name has no
// terminator.
bool name_equals(const char* first, const char* second) { return std::strncmp(first, second, kProfileNameSize) == 0; }

}  // namespace

const float kStandardCalibration[8] = {1, 1, 0, 0, 1, 1, 0, 0};
// Only entries 1 to 3 differ from the identity: they hold 3, 1 and 2.
const uint8_t kStandardButtonMap[24] = {0, 3, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                        16, 17, 18, 19, 20, 21, 22, 23};

// A row's index must equal its id, because type ids are used to index this table. Rows 5 to 9 must
// stay the guitars, since inp_make_profile tests that range by number. Row 0 is the fallback and
// has no name to match. In row 6 the name literal is split before the 3 because a hex escape takes
// in every hex digit that follows, and would otherwise read AE3 as one value.
const ControllerType kControllerTypeTable[kControllerTypes] = {
    {0, kClassPad, 5, kGuitarNone, nullptr, 0, 0, kReadObjectList, nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
    {1, kClassPad, 0, kGuitarNone, "PLAYSTATION(R)3 Controller", 0x054C, 0x0268, kReadObjectList, kRow1Calibration,
     kRow1Objects, 19, 13, 2, kRow1Buttons, kRow1Triggers},
    {2, kClassPad, 2, kGuitarNone, "WiiMote_Normal", 0, 0, kReadOwnInterface, nullptr, nullptr, 0, 0, 0, nullptr,
     nullptr},
    {3, kClassPad, 3, kGuitarNone, "WiiMote_Classic", 0, 0, kReadOwnInterface, nullptr, nullptr, 0, 0, 0, nullptr,
     nullptr},
    {4, kClassPad, 1, kGuitarNone, "XInput_Gamepad", 0, 0, kReadOwnInterface, nullptr, nullptr, 0, 0, 0, nullptr,
     nullptr},
    {5, kClassGuitar, 4, 1, "XInput_Guitar", 0, 0, kReadOwnInterface, nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
    {6, kClassGuitar, 4, 0, "Harmonix Guitar for PlayStation\xC2\xAE" "3", 0x12BA, 0x0200, kReadObjectList,
     kGuitarCalibration, kGuitarObjects, 15, 13, 0, kGuitarButtons, nullptr},
    {7, kClassGuitar, 4, 0, "Guitar Hero3 for PlayStation (R) 3", 0x12BA, 0x0100, kReadHidReports,
     kHidGuitarCalibration, g_inp_guitar_button_map, kGuitarButtonMapEntries, 24, 0, kIdentityButtons, nullptr},
    {8, kClassGuitar, 4, 2, "Harmonix Guitar Controller for Nintendo Wii", 0x1BAD, 0x0004, kReadObjectList,
     kGuitarCalibration, kGuitarObjects, 15, 13, 0, kGuitarButtons, nullptr},
    {9, kClassGuitar, 4, 2, "WiiMote_Guitar", 0, 0, kReadOwnInterface, nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
};

// These start with count 0 but slot entries of 0, which is a valid slot number, so count has to be
// tested before slots[0] means anything.
ControllerList g_controller_lists[3];
int g_current_player = 2;
uint8_t g_remembered_slot = kNoSlot;
uint8_t g_controller_used = 0;
int8_t g_slot_profile[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
uint8_t g_profile_type[8];
const uint8_t* g_slot_key_names[8];
uint8_t g_slot_type_bytes[8][4] = {{255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255},
                                   {255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255},
                                   {255, 255, 255, 255}, {255, 255, 255, 255}};
int8_t g_forced_type = -1;
uint8_t g_profile_countdown = 0;
uint8_t g_in_play = 0;

// Tries the vendor and product pair first, then the exact name, and falls back to row 0, so the
// result is never null. The vendor is in the low half: 0x0268054C splits into vendor 0x054C and
// product 0x0268, which is row 1.
const ControllerType* inp_find_controller_type(uint32_t vendor_product, const char* name, int length) {
  const uint16_t vendor = static_cast<uint16_t>(vendor_product & 0xffff);
  const uint16_t product = static_cast<uint16_t>(vendor_product >> 16);
  for (int i = 1; i < kControllerTypes; ++i) {
    const ControllerType& t = kControllerTypeTable[i];
    // Without the test for a non-zero vendor, a device reporting 0 for both ids would match row 2,
    // the first row that has none.
    if (t.vendor && t.vendor == vendor && t.product == product) return &t;
  }
  if (name && length > 0) {
    for (int i = 1; i < kControllerTypes; ++i) {
      const char* n = kControllerTypeTable[i].name;
      // Comparing lengths first keeps memcmp within both strings and stops a mere prefix from
      // matching. The name passed in needs no terminator.
      if (n && static_cast<int>(std::strlen(n)) == length && std::memcmp(n, name, static_cast<size_t>(length)) == 0)
        return &kControllerTypeTable[i];
    }
  }
  return &kControllerTypeTable[0];
}

void inp_build_icon_tables() {
  // Ordered by guitar_kind: 0 PS3, 1 XInput, 2 Wii, which borrows from the classic controller and
  // not the remote. Entry 2 has no guitar icon, so it becomes 22, 40 or 178.
  const uint8_t* bases[3] = {kIconsPs3Pad, kIconsXInputPad, kIconsWiiClassic};
  for (int kind = 0; kind < 3; ++kind) {
    for (int i = 0; i < kIconEntries; ++i) g_guitar_icons[kind][i] = kIconsGuitar[i] ? kIconsGuitar[i] : bases[kind][i];
  }
}

const uint8_t* inp_layout_button_names(const ControllerType* row) {
  if (!row) return nullptr;
  switch (row->layout) {
    case 0: return kIconsPs3Pad;
    case 1: return kIconsXInputPad;
    case 2: return kIconsWiiRemote;
    case 3: return kIconsWiiClassic;
    // A kind of 3 or more, such as kGuitarNone, would index past the three built tables, so it
    // gets the plain guitar table with its zeros left in.
    case 4: return row->guitar_kind < 3 ? g_guitar_icons[row->guitar_kind] : kIconsGuitar;
    default: return kIconsUnrecognised;
  }
}

uint8_t inp_remap_mask(uint8_t index) {
  // Moves fire, rewind and power (2 to 4) to 11 to 13. This works only while both runs of
  // BindingMaskIndex keep the same order, 9 apart. Tilt power (5) and the lanes pass through
  // unchanged.
  if (index >= kMaskFire && index <= kMaskPower) return static_cast<uint8_t>(index + 9);
  return index;
}

uint8_t inp_slot_controller_type(int slot) {
  if (slot < 0 || slot >= 8) return 0;
  const ControllerType* row = inp_device_of_slot(slot);
  if (row) return row->id;
  // With no device row, the recorded type byte decides. Its starting value of 255 is out of range
  // and so reads as type 0, unrecognised.
  const uint8_t id = g_slot_type_bytes[slot][0];
  return id < kControllerTypes ? id : 0;
}

// The result can be kNoSlot, so callers must check it before indexing a slot array. With slot 3
// remembered, a list of 1 and 3 gives 3, while a list of 1 and 2 gives 1. A current player outside
// 0 to 2 is read as list 2.
int inp_current_controller() {
  const ControllerList& list = g_controller_lists[g_current_player < 0 || g_current_player > 2 ? 2 : g_current_player];
  if (list.count == 0 || list.slots[0] == kNoSlot) return g_remembered_slot;
  for (int i = 0; i < list.count && i < 8; ++i) {
    if (list.slots[i] == g_remembered_slot) return g_remembered_slot;
  }
  return list.slots[0];
}

bool inp_player_controller_lost(int player) {
  if (player < 0 || player > 2) return false;
  const ControllerList& list = g_controller_lists[player];
  if (list.count == 0) return false;
  const uint8_t slot = list.slots[0];
  // Slot 8 stands for the keyboard, which cannot be lost, and is excluded before the connection
  // test. Only the first slot in the list is looked at.
  return slot < 8 && !inp_slot_connected(slot);
}

int inp_player_controller_count(int player) {
  if (player < 0 || player > 2) return 0;
  return g_controller_lists[player].count;
}

void inp_release_player_controller(int player) {
  if (player < 0 || player > 1) return;
  ControllerList& list = g_controller_lists[player];
  list.flags = 0;
  list.count = 0;
  list.slots[0] = kNoSlot;
}

void inp_give_player_controller(int player, uint8_t slot) {
  if (player < 0 || player > 1) return;
  ControllerList& list = g_controller_lists[player];
  list.count = 1;
  list.slots[0] = slot;
  list.slots[1] = kNoSlot;
  // Slot 3 gives 0x0008 and the keyboard 0x0100. The count is 1 in both cases, so it does not tell
  // a keyboard player from one with a controller.
  list.flags = slot == kNoSlot ? kListKeyboard : uint16_t(1u << slot);
}

void inp_set_current_player(int player) { g_current_player = player; }

void inp_forget_slot_profiles() {
  for (int8_t& profile : g_slot_profile) profile = -1;
}

bool inp_current_is_guitar() {
  const int slot = inp_current_controller();
  // The range test must come first: kNoSlot is 8, one past the end of g_slot_type_bytes.
  return slot >= 0 && slot < 8 && inp_slot_connected(slot) && g_slot_type_bytes[slot][1] == kClassGuitar;
}

bool inp_current_is_other_class() {
  const int slot = inp_current_controller();
  return slot >= 0 && slot < 8 && inp_slot_connected(slot) && g_slot_type_bytes[slot][1] == kClassOther;
}

void inp_make_profile(ControllerProfile* profile, const char* name, uint8_t type_id) {
  // Zeroing first leaves a terminator after the shortened strncpy below, and clears what a
  // replaced profile held. It also matters to save_settings_if_changed, which compares raw bytes.
  std::memset(profile, 0, sizeof(*profile));
  std::strncpy(profile->device_name, name, kProfileNameSize - 1);
  profile->remap = type_id >= 5 && type_id <= 9;
  const uint32_t* masks = type_id == 0 ? kUnrecognisedMasks : profile->remap ? kGuitarMasks : kPadMasks;
  std::memcpy(profile->binding_masks, masks, sizeof(profile->binding_masks));
}

// Does nothing until a save is loaded, and the countdown does not run down before that either.
// After that, a countdown of 3 skips three calls. Slots whose devices report the same name share
// one profile.
void inp_assign_controller_profiles() {
  if (g_save.state == kSaveStateUnloaded) return;
  if (g_profile_countdown > 0) {
    --g_profile_countdown;
    return;
  }
  if (g_in_play) inp_hold_enumeration();
  SaveControls& controls = g_inp_saved_controls;
  // The count bounds the search below and picks the index for a new profile, so a larger value
  // would run past the array.
  if (controls.profile_count > kMaxControllerProfiles) controls.profile_count = kMaxControllerProfiles;
  bool in_use[kMaxControllerProfiles] = {};
  for (int slot = 0; slot < 8; ++slot) {
    if (!inp_slot_connected(slot)) continue;
    const uint8_t type_id = inp_slot_controller_type(slot);
    char name[kProfileNameSize];
    inp_slot_device_name(slot, name, sizeof(name));
    int found = -1;
    for (uint32_t p = 0; p < controls.profile_count; ++p) {
      if (name_equals(controls.profiles[p].device_name, name)) {
        found = static_cast<int>(p);
        break;
      }
    }
    if (found < 0) {
      if (controls.profile_count >= kMaxControllerProfiles) {
        // A random profile goes, but never one a connected device uses now.
        found = static_cast<int>(rand_next(&g_rand_state) & 7);
        // The step wraps within 0 to 7, so a draw of 7 that is taken moves on to 0.
        for (int k = 0; k < 8 && in_use[found]; ++k) found = (found + 1) & 7;
      } else {
        // The old count is the new index: with three profiles, the new one goes to index 3 and the
        // count becomes 4.
        found = static_cast<int>(controls.profile_count++);
      }
      inp_make_profile(&controls.profiles[found], name, type_id);
    }
    in_use[found] = true;
    g_profile_type[found] = type_id;
    g_slot_profile[slot] = static_cast<int8_t>(found);
    g_slot_key_names[slot] = inp_layout_button_names(&kControllerTypeTable[type_id < kControllerTypes ? type_id : 0]);
  }
  save_settings_if_changed();
}

void save_settings_if_changed() {
  // The whole block is compared, so a change made anywhere in the working controls is stored too,
  // not just new profiles. Equal blocks cost no store.
  if (std::memcmp(&g_inp_saved_controls, &g_save.live.controls, sizeof(SaveControls)) != 0)
    save_store_controls(g_inp_saved_controls);
}
