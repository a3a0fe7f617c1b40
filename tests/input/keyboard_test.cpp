// The key read (focus, Enter rules, toggles, the Windows keys), characters
// and key names.
#include "input/keyboard.h"

#include <gtest/gtest.h>

#include <cstring>

#include "input/input.h"

namespace {

// One byte per Windows virtual-key code, laid out like GetKeyState's result: 0x80 means down, 1
// means toggled on.
uint8_t g_keys[256];
bool g_focused = true;
bool fake_focused() { return g_focused; }
uint8_t fake_key(int key) { return key >= 0 && key < 256 ? g_keys[key] : 0; }
bool g_taps[256];  // went down since the last read
// Each tap is handed out once. Taking it clears the flag, so the next read finds the key up again
// unless g_keys also holds it down.
bool fake_take_press(int key) {
  if (key < 0 || key >= 256 || !g_taps[key]) return false;
  g_taps[key] = false;
  return true;
}
const InpKeySource kFake = {fake_focused, fake_key, fake_take_press};

// Each test starts with no key down, no tap waiting, focus on and the Windows keys not blocked.
// The fake source goes in before inp_keyboard_init, so the tests don't depend on the machine's
// real keyboard.
struct Keyboard : ::testing::Test {
  void SetUp() override {
    std::memset(g_keys, 0, sizeof(g_keys));
    std::memset(g_taps, 0, sizeof(g_taps));
    g_focused = true;
    inp_set_key_source(&kFake);
    inp_keyboard_init();
    g_inp_window_focus_flag = 0;
  }
  void TearDown() override { inp_set_key_source(nullptr); }
  // Writes the whole byte, so it also wipes a toggle bit. Lock keys have to be set through g_keys
  // directly.
  static void hold(int third_index, bool on) { g_keys[third_index] = on ? 0x80 : 0; }
  // Pair 0 is the main Enter and pair 1 the keypad's. Byte 0 says that an event came, byte 1
  // whether it was a press.
  static void enter_event(int pair, bool down) {
    g_inp_enter_key_bytes[pair][0] = 1;
    g_inp_enter_key_bytes[pair][1] = down;
  }
  static KeyboardState read() {
    KeyboardState s;
    inp_read_keyboard(&s);
    return s;
  }
};

// A key that went down and up again between two reads (a tap quicker than a
// frame) reads as held once, then as let go; Enter's tap too. A tap while
// the window has no focus is dropped, not kept for later.
TEST_F(Keyboard, ATapBetweenTwoReadsIsHeldForOneRead) {
  g_taps['A'] = true;
  g_taps[13] = true;
  KeyboardState s = read();
  EXPECT_TRUE(inp_key_held(s, 'A'));
  EXPECT_TRUE(inp_key_held(s, 13));
  s = read();
  EXPECT_FALSE(inp_key_held(s, 'A'));
  EXPECT_FALSE(inp_key_held(s, 13));
  g_focused = false;
  g_taps['B'] = true;
  // B is tapped only once. If this unfocused read left the tap in place, the focused read after it
  // would report B as held.
  EXPECT_FALSE(inp_key_held(read(), 'B'));
  g_focused = true;
  EXPECT_FALSE(inp_key_held(read(), 'B'));
}

TEST_F(Keyboard, UnfocusedReadsNothingAndTheCommonModifiersAreLeftOut) {
  hold('A', true);
  // Windows reports a left Shift under both 0x10 (either Shift) and 0xA0 (the left one). Keeping
  // both would show one press as two keys.
  hold(0x10, true);
  hold(0xA0, true);
  // Only the toggle bit is set, so Caps Lock counts as on without being held.
  g_keys[0x14] = 1;  // Caps Lock on
  KeyboardState s = read();
  EXPECT_TRUE(inp_key_held(s, 'A'));
  EXPECT_FALSE(inp_key_held(s, 0x10)) << "the common Shift";
  EXPECT_TRUE(inp_key_held(s, 0xA0));
  EXPECT_EQ(s.toggles, kKeyToggleCaps);
  g_focused = false;
  s = read();
  EXPECT_EQ(inp_first_pressed_key(s), -1);
  EXPECT_EQ(s.toggles, 0);
}

TEST_F(Keyboard, EnterRulesTellTheMainKeyFromTheKeypad) {
  struct Step {
    const char* name;
    int event_pair;  // -1 none
    bool event_down;
    bool system_enter;
    bool main, keypad;
  };
  // The rows are one sequence, not separate cases: the Enter state carries over from row to row,
  // so their order matters. In the last row the keypad is still down from the row before, and the
  // main key's press adds to it.
  const Step steps[] = {
      {"keypad held alone", 1, true, true, false, true},
      {"keypad released", 1, false, false, false, false},
      {"main pressed", 0, true, true, true, false},
      {"main released", 0, false, false, false, false},
      {"keypad pressed after the main", 1, true, true, false, true},
      {"main joins the keypad", 0, true, true, true, true},
  };
  for (const Step& s : steps) {
    if (s.event_pair >= 0) enter_event(s.event_pair, s.event_down);
    // Windows gives both Enter keys the code 13, so this state alone can't tell them apart; only
    // the recorded events can. The keypad's Enter is read back under 0x6C.
    hold(13, s.system_enter);
    const KeyboardState k = read();
    EXPECT_EQ(inp_key_held(k, 13), s.main) << s.name;
    EXPECT_EQ(inp_key_held(k, 0x6C), s.keypad) << s.name;
  }
}

TEST_F(Keyboard, EnterWithoutAnyEventIsTheMainKey) {
  hold(13, true);
  EXPECT_TRUE(inp_key_held(read(), 13));
}

TEST_F(Keyboard, WindowsKeysComeFromTheHookWhileBlocked) {
  hold(0x5B, true);
  g_inp_window_focus_flag = 1;
  EXPECT_FALSE(inp_key_held(read(), 0x5B)) << "blocked: the hook saw no press";
  inp_keyboard_hook(0x5B, true);
  EXPECT_TRUE(inp_key_held(read(), 0x5B));
  // No release was sent to the hook, so its press is still recorded. The key reads as up because,
  // once unblocked, the system's own state counts again.
  g_inp_window_focus_flag = 0;
  hold(0x5B, false);
  EXPECT_FALSE(inp_key_held(read(), 0x5B));
}

TEST(KeyToChar, Table) {
  constexpr uint32_t kShift = 1, kCaps = 8, kNum = 16;
  // The results are not all printable: 0 means no character, the arrows give 21 to 24, and the
  // function keys start at 192, so F4 is 192 + 3 = 195. F17 doesn't follow that run, which would
  // give 208, and keeps its own code 128. Shift and Caps Lock cancel each other on letters.
  const struct {
    const char* name;
    uint32_t key, mods, expected;
  } cases[] = {
      {"a", 'A', 0, 'a'},
      {"Shift+a", 'A', kShift, 'A'},
      {"Caps+a", 'A', kCaps, 'A'},
      {"Caps+Shift+a", 'A', kCaps | kShift, 'a'},
      {"Shift+1", '1', kShift, '!'},
      {"Shift+/", 191, kShift, '?'},
      {"quote", 222, 0, '\''},
      {"Num Lock keypad 5", 101, kNum, '5'},
      {"keypad 5 without Num Lock", 101, 0, 0},
      {"keypad 8 without Num Lock is up", 104, 0, 22},
      {"left arrow", 0x25, 0, 21},
      {"up arrow", 0x26, 0, 22},
      {"right arrow", 0x27, 0, 23},
      {"down arrow", 0x28, 0, 24},
      {"Enter", 13, 0, 10},
      {"keypad Enter", 108, 0, 10},
      {"F1", 0x70, 0, 192},
      {"F4", 0x73, 0, 195},
      {"F17 itself", 128, 0, 128},
      {"right Shift", 161, 0, 160},
      {"Alt", 18, 0, 164},
      {"Windows", 92, 0, 14},
      {"Delete", 46, 0, 2},
      {"keypad star", 106, 0, 42},
      {"unmapped key", 0x0A, 0, 0},
      {"out of range", 300, 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(inp_key_to_char(c.key, c.mods), c.expected) << c.name;
}

TEST(KeyNames, Table) {
  // An empty icon means the key has a name but no picture, as F13 does right after F12. The
  // comparison is exact, and the hex digits in fallback names don't share one case: x0a and xc1,
  // but x8A.
  const struct {
    uint32_t key;
    const char* name;
    const char* icon;
  } cases[] = {
      {0, "Null", ""},
      {13, "Enter", "<icon=key_enter>"},
      {65, "a", "<icon=key_a>"},
      {57, "9", "<icon=key_9>"},
      {99, "Num 3", "<icon=key_num_3>"},
      {123, "F12", "<icon=key_f12>"},
      {124, "F13", ""},
      {0x0a, "Key x0a", ""},
      {0x8a, "Key x8A", ""},
      {0xc1, "Key xc1", ""},
      {176, "Next Track", ""},
      {222, "'\"", "<icon=key_quote>"},
      {220, "\\|", "<icon=key_backslash>"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(inp_key_name(c.key), c.name) << c.key;
    EXPECT_STREQ(inp_key_icon(c.key), c.icon) << c.key;
  }
}

TEST(FirstPressedKey, HighestInTheLowestGroup) {
  KeyboardState s{};
  EXPECT_EQ(inp_first_pressed_key(s), -1);
  // Keys are grouped by 32, so 200 falls in the group 192-223. It is the answer only while the
  // lower groups are empty.
  inp_key_set(&s, 200, true);
  EXPECT_EQ(inp_first_pressed_key(s), 200);
  inp_key_set(&s, 40, true);
  inp_key_set(&s, 33, true);
  EXPECT_EQ(inp_first_pressed_key(s), 40) << "the group 32-63 comes first; its highest key";
}

}  // namespace
