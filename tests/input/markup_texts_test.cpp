// The texts that show which control does what: button, stick and key markup,
// an action's binding on the current controller, and the markup variables
// expanded the way the text engine expands them.
#include "input/markup_texts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "core/text/brace_expand.h"
#include "input/actions.h"
#include "input/controller_types.h"
#include "input/input.h"
#include "input/saved_controls.h"

namespace {

// The text engine's side, faked: known icons, string-table texts by name and
// a real "call" table the brace expander reads.
std::set<uint32_t> g_known_icons;
std::map<uint32_t, std::string> g_named_texts;
// Held as 64-bit words so that the table's storage is aligned to 8 bytes. g_call_table works
// inside this memory, so the vector must not be resized while the table is in use.
std::vector<uint64_t> g_call_storage;
VarTable g_call_table{};

bool fake_set_provider(uint32_t hash, const VarProvider& provider) { return vartable_set_provider(&g_call_table, hash, provider); }
bool fake_icon_exists(uint32_t icon) { return g_known_icons.count(icon) != 0; }
// The pointer leads into g_named_texts and stays good only until that entry is changed or cleared.
// On a miss the length is left untouched.
const char* fake_string(uint32_t hash, uint32_t* length) {
  auto it = g_named_texts.find(hash);
  if (it == g_named_texts.end()) return nullptr;
  *length = static_cast<uint32_t>(it->second.size());
  return it->second.c_str();
}
const InpMarkupHooks kFakeHooks = {fake_set_provider, fake_icon_exists, fake_string};

// Also checks that the stored length agrees with the terminator, so every comparison made through
// it covers both.
std::string text_of(const InpMarkup& markup) {
  EXPECT_EQ(std::strlen(markup.text), markup.length);
  return std::string(markup.text, markup.length);
}

// Starts every test with no icons, no named texts, no key bindings, no profiles and no controller
// in use. The call table is set up before the hooks go in, because providers registered through
// fake_set_provider are written to it.
struct Markup : ::testing::Test {
  void SetUp() override {
    g_known_icons.clear();
    g_named_texts.clear();
    // Adding 7 before dividing rounds the byte count up to whole words: 100 bytes would take 13
    // words, not 12.
    g_call_storage.assign((vartable_storage_size(kVarKindProvider, 64, 64) + 7) / 8, 0);
    vartable_init("call", &g_call_table, kVarKindProvider, g_call_storage.data(), 64, 64);
    inp_set_markup_hooks(&kFakeHooks);
    inp_reset_input();
    inp_build_icon_tables();
    inp_init_actions();
    std::memset(&g_inp_saved_controls, 0, sizeof(g_inp_saved_controls));
    // The memset above leaves 0 in each key, which is not the unbound value, so every key has to
    // be set.
    for (int32_t& k : g_inp_saved_controls.keys) k = kKeyUnbound;
    // memset fills every byte with 0xFF, which reads as -1 in the signed profile index (no
    // profile) and as 255 in the type bytes below (no type).
    std::memset(g_slot_profile, -1, sizeof(g_slot_profile));
    std::memset(g_slot_type_bytes, 255, sizeof(g_slot_type_bytes));
    g_in_play = 0;
    g_controller_used = 0;
    g_forced_type = -1;
    g_remembered_slot = kNoSlot;
  }
  void TearDown() override { inp_set_markup_hooks(nullptr); }
  // Slot s is a device of the type with a new profile.
  void give_profile(int slot, uint8_t type) {
    // The old count is the new profile's index, so the first call in a test fills profile 0 and
    // the second profile 1, whichever slots they are given to.
    const uint32_t p = g_inp_saved_controls.profile_count++;
    inp_make_profile(&g_inp_saved_controls.profiles[p], "device", type);
    g_slot_profile[slot] = static_cast<int8_t>(p);
    g_slot_type_bytes[slot][0] = type;
  }
  void set_list(int player, std::initializer_list<uint8_t> slots) {
    ControllerList& l = g_controller_lists[player];
    l = ControllerList{};
    for (uint8_t s : slots) l.slots[l.count++] = s;
    // The list ends with kNoSlot as well as carrying a count, so there must be room for one entry
    // more than the slots given.
    l.slots[l.count] = kNoSlot;
    l.flags = kListKeyboard;
  }
  std::string expand(const char* text) {
    VarContext context{&g_call_table, 1, 1, 3, "arg", nullptr, nullptr};
    ArenaScope scope;
    uint32_t length = 0;
    // The text is copied into a std::string before the ArenaScope ends, so the result doesn't rely
    // on arena memory. A null result becomes "<failed>", which keeps a failure apart from a text
    // that is empty.
    const char* out = format_expand_braces(&context, &length, text, uint32_t(std::strlen(text)), nullptr, 0, 4);
    return out ? std::string(out, length) : "<failed>";
  }
};

TEST(TextFormatLabel, FormatsIntoTwentyFourBytesAndSaysWhenItCut) {
  char label[kTextLabelSize];
  EXPECT_EQ(text_format_label(label, "%010i", 4321), 10);
  EXPECT_STREQ(label, "0000004321");
  EXPECT_EQ(text_format_label(label, "%s", "exactly twenty-three ch"), 23);
  // The label holds 23 characters and the terminator. This text has 24, so the call returns -1 but
  // still leaves the first 23 in the label, terminated.
  EXPECT_EQ(text_format_label(label, "%s", "twenty-four characters!!"), -1);
  EXPECT_STREQ(label, "twenty-four characters!");
}

TEST_F(Markup, ControlBitsShowIconsElseStickNamesElseTheDevicesOwnButtonNumber) {
  const ControllerType* xinput = &kControllerTypeTable[4];
  const ControllerType* ps3 = &kControllerTypeTable[1];
  const ControllerType* unknown = &kControllerTypeTable[0];
  // The number shown is a place counted from 1, not the bit: bit 9 on the PS3 row gives "Button 5"
  // because it sits at index 4 of that row's map. In the string table's text only the number is
  // filled in; a %s there has no argument to print, so it stays as written.
  const struct {
    const char* name;
    const ControllerType* row;
    uint32_t bit;
    uint32_t known_icon;  // 0 none
    const char* button_text;  // the string table's, null: the built-in one
    const char* expected;
  } cases[] = {
      {"icon the text engine has", xinput, 0, 42, nullptr, "<icon=#42>"},
      {"icon it lacks: own-interface number", xinput, 0, 0, nullptr, "Button 1"},
      {"place in the row's button map, from 1", ps3, 9, 0, nullptr, "Button 5"},
      {"button the device does not have", ps3, 3, 0, nullptr, ""},
      {"standard joystick map", unknown, 1, 0, nullptr, "Button 3"},
      {"stick 0 up", xinput, 27, 0, nullptr, "Left Stick Up"},
      {"stick 1 left", ps3, 28, 0, nullptr, "Right Stick Left"},
      {"the table's text, other conversions kept as written", ps3, 9, 0, "Knopf %i %s 100%%", "Knopf 5 %s 100%"},
      {"cut to a label", ps3, 9, 0, "A very long button text %i here", "A very long button text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Icons and texts are cleared for each row, or icon 42 from the first row would still be known
    // in the second, which needs it to be missing.
    g_known_icons.clear();
    if (c.known_icon) g_known_icons.insert(c.known_icon);
    g_named_texts.clear();
    if (c.button_text) g_named_texts[inp_variable_hash(kButtonTextName)] = c.button_text;
    InpMarkup m;
    // The return value is tied to the text: false exactly when the expected text is empty.
    EXPECT_EQ(inp_binding_markup(c.row, c.bit, &m), *c.expected != 0);
    EXPECT_EQ(text_of(m), c.expected);
  }
}

TEST_F(Markup, AMaskShowsItsHighestControlElseTheKeyboardKey) {
  g_known_icons = {27, 52};
  ControllerProfile pad{}, guitar{}, empty{};
  inp_make_profile(&pad, "pad", 4);
  inp_make_profile(&guitar, "guitar", 5);
  inp_make_profile(&empty, "pad", 4);
  empty.binding_masks[kMaskFire] = 0;
  g_inp_saved_controls.keys[kMaskFire] = 0x20;           // Space
  g_inp_saved_controls.keys[kMaskGuitarFire] = 124;      // F13: a name, no icon
  g_inp_saved_controls.keys[kMaskPower] = 300;           // out of range: none
  // The order tried is the profile's mask, then the keyboard. The play kind takes the saved key,
  // while the menu kind takes its own fixed keys: kMaskFire is saved as Space, yet the last row
  // expects no text from the menu kind.
  const struct {
    const char* name;
    const ControllerProfile* profile;
    uint8_t type, mask, kind;
    const char* expected;
  } cases[] = {
      {"pad fire", &pad, 4, kMaskFire, kActionPlay, "<icon=#27>"},
      {"guitar fire reads its own mask", &guitar, 5, kMaskFire, kActionPlay, "<icon=#52>"},
      {"empty mask: the key's icon", &empty, 4, kMaskFire, kActionPlay, "<icon=key_space>"},
      {"no profile, menu kind: first menu key", nullptr, 0, kMaskCancel, kActionMenu, "<icon=key_esc>"},
      {"no profile, a key without icon", nullptr, 0, kMaskGuitarFire, kActionPlay, "F13"},
      {"no profile, saved key out of range", nullptr, 0, kMaskPower, kActionPlay, ""},
      {"no profile, menu mask without keys", nullptr, 0, kMaskFire, kActionMenu, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InpMarkup m;
    inp_mask_binding_text(c.profile, &kControllerTypeTable[c.type], c.mask, c.kind, &m);
    EXPECT_EQ(text_of(m), c.expected);
  }
}

TEST_F(Markup, AnActionShowsThePlayersControllerInPlayAndTheCurrentOneOnceUsed) {
  g_known_icons = {27, 28};
  give_profile(0, 4);
  give_profile(1, 4);
  // Both pads are of the same type, so only their bindings differ. Icon 27 therefore proves that
  // profile 0 was read, and icon 28 that profile 1 was.
  g_inp_saved_controls.profiles[1].binding_masks[kMaskFire] = 1u << 7;  // icon 28 on an XInput pad
  g_inp_saved_controls.keys[kMaskFire] = 0x20;
  set_list(0, {1});
  // Slot 0 is in this list but not in player 0's, so the current controller and player 0's
  // controller are different pads.
  set_list(2, {0, 1});
  g_remembered_slot = 0;
  InpMarkup m;
  inp_action_text(kMaskFire, kActionPlay, &m);
  EXPECT_EQ(text_of(m), "<icon=key_space>") << "no controller used yet";
  g_controller_used = 1;
  inp_action_text(kMaskFire, kActionPlay, &m);
  EXPECT_EQ(text_of(m), "<icon=#27>") << "the current controller";
  g_in_play = 1;
  inp_action_text(kMaskFire, kActionPlay, &m);
  EXPECT_EQ(text_of(m), "<icon=#28>") << "player 0's first slot";
  // Slot 1 stays in player 0's list and only loses its profile. The text falls back to the key
  // rather than to the pad in slot 0.
  g_slot_profile[1] = -1;
  inp_action_text(kMaskFire, kActionPlay, &m);
  EXPECT_EQ(text_of(m), "<icon=key_space>") << "a slot without a profile";
}

TEST_F(Markup, VariablesExpandToTheirBindingsText) {
  g_known_icons = {37, 27, 38, 44};
  give_profile(0, 4);
  set_list(2, {0});
  g_remembered_slot = 0;
  g_controller_used = 1;
  g_inp_saved_controls.keys[kMaskUp] = 0x57;
  // The built-in menu bindings: a button's icon, else the first key.
  EXPECT_EQ(expand("{Icon_MenuSelect}|{Icon_MenuPageUp}"), "<icon=#27>|<icon=key_pageup>");
  EXPECT_EQ(expand("{Icon_DPad} {Icon_StickR}"), "<icon=#38> <icon=#44>");
  // The built-in menu variables are checked before this call and the actions' variables after it,
  // so the order of these steps matters.
  inp_register_actions();
  // Icon_Up now belongs to action 17 (play kind); the 0x1d190489 variable is rewind.
  g_inp_saved_controls.profiles[0].binding_masks[kMaskUp] = 0;
  // The Up mask is now empty, so {Icon_Up} falls back to its key, 0x57 (W). Rewind moves to bit 4,
  // which is icon 37 on this pad.
  g_inp_saved_controls.profiles[0].binding_masks[kMaskRewind] = 1u << 4;
  EXPECT_EQ(expand("{Icon_Up} {Icon_Shoot} {0x1d190489}"), "<icon=key_w> <icon=#27> <icon=#37>");
  g_forced_type = 1;  // the front end forces the PS3 pad's pictures
  // Icon 20 is not among the known icons set above, yet it is expected: here the forced type alone
  // decides the picture.
  EXPECT_EQ(expand("{Icon_DPad}"), "<icon=#20>");
  g_forced_type = -1;
  g_slot_type_bytes[0][0] = 255;
  // The brackets show that the expansion itself worked and that only the variable came out empty.
  EXPECT_EQ(expand("[{Icon_StickL}]"), "[]") << "no type, no text";
}

}  // namespace
