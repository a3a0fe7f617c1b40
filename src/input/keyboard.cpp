/*
 * Turns the window layer's key state into one set of held keys per frame, and supplies the
 * characters and display names of keys. The window's Enter events and the keyboard hook's
 * Windows-key messages collect in shared flags between frames; the frame's read merges them with
 * the polled keys and the taps. The last two reads are kept side by side, so a press shows as a
 * key held in the current one and not in the previous. Character and name lookups use tables built
 * once, on first need, and do not depend on the frame's keys.
 */
#include "input/keyboard.h"

#include <cstdio>
#include <cstring>

#include "input/input.h"
#include "platform/wnd/wnd.h"

static KeyboardFlags g_keyboard_flags;
KeyboardState g_keyboard_current;
KeyboardState g_keyboard_previous;

namespace {

// Held by pointer, not copied, so an installed source must outlive its use. Null, or a null entry
// in it, means the window layer answers instead.
const InpKeySource* g_key_source = nullptr;

// Without the null test, a missing main window would equal a null focus window and count as
// focused.
bool window_focused() { return g_inp_main_window && wnd_focus_window() == g_inp_main_window; }
uint8_t window_key_state(int key) { return wnd_key_state(key); }

bool source_focused() {
  return g_key_source && g_key_source->focused ? g_key_source->focused() : window_focused();
}
uint8_t source_key(int key) {
  return g_key_source && g_key_source->key_state ? g_key_source->key_state(key) : window_key_state(key);
}
bool source_take_press(int key) {
  return g_key_source && g_key_source->take_press ? g_key_source->take_press(key) : wnd_key_take_press(key);
}

// The table index is the sum of these bits: Shift with Num Lock is 1 + 4 = table 5. A 0 in a table
// means the key gives no character.
constexpr int kTables = 8;  // Shift 1 + Caps Lock 2 + Num Lock 4
uint8_t g_char_maps[kTables][256];

void set_all(uint32_t key, uint8_t count) {
  for (auto& t : g_char_maps) t[key] = count;
}

void build_char_maps() {
  std::memset(g_char_maps, 0, sizeof(g_char_maps));
  for (int t = 0; t < kTables; ++t) {
    const bool shift = t & 1, caps = t & 2, num = t & 4;
    // Shift and Caps Lock cancel each other: with exactly one of them the letter stays upper case,
    // with both or neither 32 is added, so 65 'A' becomes 97 'a'.
    for (int k = 'A'; k <= 'Z'; ++k) g_char_maps[t][k] = static_cast<uint8_t>(shift != caps ? k : k + 32);
    static const char kShiftedDigits[] = ")!@#$%^&*(";
    for (int k = '0'; k <= '9'; ++k) g_char_maps[t][k] = static_cast<uint8_t>(shift ? kShiftedDigits[k - '0'] : k);
    static const struct {
      uint8_t key;
      char plain, shifted;
    } kPunctuation[] = {{186, ';', ':'}, {187, '=', '+'}, {188, ',', '<'}, {189, '-', '_'}, {190, '.', '>'},
                        {191, '/', '?'}, {192, '`', '~'}, {219, '[', '{'}, {220, '\\', '|'}, {221, ']', '}'},
                        {222, '\'', '"'}};
    for (const auto& p : kPunctuation) g_char_maps[t][p.key] = static_cast<uint8_t>(shift ? p.shifted : p.plain);
    // The keypad's digit keys: digits with Num Lock, navigation without.
    static const uint8_t kKeypadNavigation[10] = {1, 5, 24, 4, 21, 0, 23, 6, 22, 3};
    // Key 103 gives '7' with Num Lock and 6 without, the same code Home gets below. Keypad 5 has
    // no navigation code, so it gives 0, no character.
    for (int k = 0; k < 10; ++k) g_char_maps[t][96 + k] = num ? static_cast<uint8_t>('0' + k) : kKeypadNavigation[k];
  }
  // Keys whose character no modifier changes. Left, right and common modifier codes share one
  // character, and the keypad's Enter (108) gives the same 10 as the main one (13).
  static const struct {
    uint8_t key, c;
  } kFixed[] = {{8, 8},     {9, 9},     {13, 10},   {19, 19},   {20, 20},   {27, 27},   {32, 32},   {33, 3},
                {34, 4},    {35, 5},    {36, 6},    {45, 1},    {46, 2},    {37, 21},   {38, 22},   {39, 23},
                {40, 24},   {44, 16},   {91, 14},   {92, 14},   {93, 15},   {16, 160},  {160, 160}, {161, 160},
                {17, 162},  {162, 162}, {163, 162}, {18, 164},  {164, 164}, {165, 164}, {144, 144}, {145, 145},
                {106, 42},  {107, 43},  {109, 45},  {110, 46},  {111, 47},  {108, 10}};
  for (const auto& f : kFixed) set_all(f.key, f.c);
  // These are moved up to 192-207, while F17 and above keep their key code as the character: F1
  // (112) gives 192, F17 (128) gives 128.
  for (uint32_t k = 112; k <= 127; ++k) set_all(k, static_cast<uint8_t>(192 + (k - 112)));  // F1-F16
  for (uint32_t k = 128; k <= 135; ++k) set_all(k, static_cast<uint8_t>(k));                // F17-F24
  for (uint32_t k = 166; k <= 183; ++k) set_all(k, static_cast<uint8_t>(k));                // browser and media keys
}

// ---- Key names ----------------------------------------------------------------

struct KeyNameRow {
  char name[24];
  char icon[28];
};
KeyNameRow g_key_names[256];

// Copies both texts into the row, cutting them to fit, so callers may reuse their buffers. A null
// icon becomes an empty string, which lookups report as no icon.
void name_row(uint32_t key, const char* name, const char* icon) {
  std::snprintf(g_key_names[key].name, sizeof(g_key_names[key].name), "%s", name);
  std::snprintf(g_key_names[key].icon, sizeof(g_key_names[key].icon), "%s", icon ? icon : "");
}

void build_key_names() {
  // Every code first gets a fallback name, so a lookup finds text even for keys the later steps do
  // not name. This has to run before them or it would overwrite their names.
  for (uint32_t k = 0; k < 256; ++k) {
    const bool upper = k >= 0x88 && k <= 0x9F;
    std::snprintf(g_key_names[k].name, sizeof(g_key_names[k].name), upper ? "Key x%02X" : "Key x%02x", k);
    g_key_names[k].icon[0] = 0;
  }
  static const struct {
    uint8_t key;
    const char* name;
    const char* icon;
  } kNamed[] = {
      {0, "Null", nullptr},
      {8, "Backspace", "<icon=key_backspace>"},
      {9, "Tab", "<icon=key_tab>"},
      {13, "Enter", "<icon=key_enter>"},
      {19, "Pause/Break", "<icon=key_break>"},
      {20, "Caps Lock", "<icon=key_capslock>"},
      {27, "Esc", "<icon=key_esc>"},
      {32, "Space", "<icon=key_space>"},
      {33, "Page Up", "<icon=key_pageup>"},
      {34, "Page Down", "<icon=key_pagedn>"},
      {35, "End", "<icon=key_end>"},
      {36, "Home", "<icon=key_home>"},
      {37, "Left", "<icon=key_left>"},
      {38, "Up", "<icon=key_up>"},
      {39, "Right", "<icon=key_right>"},
      {40, "Down", "<icon=key_down>"},
      {44, "Print Screen", "<icon=key_print>"},
      {45, "Insert", "<icon=key_insert>"},
      {46, "Delete", "<icon=key_delete>"},
      {91, "Windows(Left)", "<icon=key_winl>"},
      {92, "Windows(Right)", "<icon=key_winr>"},
      {93, "Menu", "<icon=key_menu>"},
      {106, "Num *", "<icon=key_num_mul>"},
      {107, "Num +", "<icon=key_num_add>"},
      {108, "Num Enter", "<icon=key_num_enter>"},
      {109, "Num -", "<icon=key_num_sub>"},
      {110, "Num .", "<icon=key_num_dot>"},
      {111, "Num /", "<icon=key_num_div>"},
      {144, "Num Lock", "<icon=key_num_lock>"},
      {145, "Scroll Lock", "<icon=key_scroll>"},
      {160, "Shift(Left)", "<icon=key_shiftl>"},
      {161, "Shift(Right)", "<icon=key_shiftr>"},
      {162, "Ctrl(Left)", "<icon=key_ctrll>"},
      {163, "Ctrl(Right)", "<icon=key_ctrlr>"},
      {164, "Alt(Left)", "<icon=key_altl>"},
      {165, "Alt(Right)", "<icon=key_altr>"},
      {186, ";:", "<icon=key_colon>"},
      {187, "=+", "<icon=key_plus_equal>"},
      {188, ",<", "<icon=key_comma>"},
      {189, "-_", "<icon=key_dash>"},
      {190, ".>", "<icon=key_dot>"},
      {191, "/?", "<icon=key_question_slash>"},
      {192, "`~", "<icon=key_tilde>"},
      {219, "[{", "<icon=key_bracketl>"},
      {220, "\\|", "<icon=key_backslash>"},
      {221, "]}", "<icon=key_bracketr>"},
      {222, "'\"", "<icon=key_quote>"},
  };
  for (const auto& n : kNamed) name_row(n.key, n.name, n.icon);
  char name[24], icon[28];
  for (int d = 0; d < 10; ++d) {
    std::snprintf(name, sizeof(name), "%d", d);
    std::snprintf(icon, sizeof(icon), "<icon=key_%d>", d);
    name_row(48 + d, name, icon);
    std::snprintf(name, sizeof(name), "Num %d", d);
    std::snprintf(icon, sizeof(icon), "<icon=key_num_%d>", d);
    name_row(96 + d, name, icon);
  }
  for (int c = 0; c < 26; ++c) {
    std::snprintf(name, sizeof(name), "%c", 'a' + c);
    std::snprintf(icon, sizeof(icon), "<icon=key_%c>", 'a' + c);
    name_row(65 + c, name, icon);
  }
  for (int f = 1; f <= 24; ++f) {
    std::snprintf(name, sizeof(name), "F%d", f);
    std::snprintf(icon, sizeof(icon), "<icon=key_f%d>", f);
    // Function keys start at code 112, hence 111 + f. Those above F12 get no icon and are shown by
    // name.
    name_row(111 + f, name, f <= 12 ? icon : nullptr);
  }
  static const char* const kMediaNames[18] = {
      "Browse Back", "Browse Forward", "Browse Refresh", "Browse Stop",   "Browse Search", "Browse Favorites",
      "Browse Web/Home", "Volume Mute", "Volume Down",   "Volume Up",     "Next Track",    "Previous Track",
      "Stop",          "Play/Pause",     "Launch Mail",    "Launch Media", "Launch App 1",  "Launch App 2"};
  for (int i = 0; i < 18; ++i) name_row(166 + i, kMediaNames[i], nullptr);
}

bool g_tables_built = false;
// Called from the lookups as well as from start-up, so characters and names work before the
// keyboard is initialised. The flag is a plain bool, which relies on the main-thread rule.
void build_tables() {
  if (g_tables_built) return;
  build_char_maps();
  build_key_names();
  g_tables_built = true;
}

}  // namespace

void inp_set_key_source(const InpKeySource* source) { g_key_source = source; }

void inp_keyboard_init() {
  build_tables();
  g_keyboard_flags = KeyboardFlags{};
  g_keyboard_current = KeyboardState{};
  g_keyboard_previous = KeyboardState{};
  std::memset(g_inp_enter_key_bytes, 0, sizeof(g_inp_enter_key_bytes));
}

// Only records the state; the next read applies it, and only while the window focus flag is set.
void inp_keyboard_hook(uint32_t key, bool down) {
  if (key == 0x5B) g_keyboard_flags.left_windows_down = down;
  if (key == 0x5C) g_keyboard_flags.right_windows_down = down;
}

void inp_read_keyboard(KeyboardState* out) {
  *out = KeyboardState{};
  KeyboardFlags& f = g_keyboard_flags;
  // The window's Enter events since the last read.
  for (int pair = 0; pair < 2; ++pair) {
    // The first byte says an event arrived, the second whether the key went down. Without an event
    // the remembered state of that Enter stands, which carries a held key across frames.
    if (!g_inp_enter_key_bytes[pair][0]) continue;
    (pair ? f.keypad_enter_seen : f.main_enter_seen) = 1;
    (pair ? f.keypad_enter_down : f.main_enter_down) = g_inp_enter_key_bytes[pair][1];
    // Marks the event as taken, before the focus test below, so the Enter flags stay current even
    // in reads that return early.
    g_inp_enter_key_bytes[pair][0] = 0;
  }
  // Every key's press since the last read is taken, focused or not, so
  // that no old tap shows once the focus comes back.
  bool tapped[256];
  for (int k = 0; k < 256; ++k) tapped[k] = source_take_press(k);
  // Without focus the record stays all zero, toggles included, so keys held before the loss read
  // as released.
  if (!source_focused()) return;
  for (int k = 0; k < 256; ++k) {
    if (k >= 16 && k <= 18) continue;  // the common Shift, Ctrl and Alt: the left and right codes stand
    // Bit 7 is the held state. A key pressed and released between two reads has that bit clear but
    // is in tapped, so it reads as held once and as released in the next read.
    if ((source_key(k) & 0x80) || tapped[k]) inp_key_set(out, static_cast<uint32_t>(k), true);
  }
  // The hook's flags replace what the loop found for the two Windows keys, clearing the bit as
  // well as setting it. With the flag at 0 the polled result stands.
  if (g_inp_window_focus_flag) {
    inp_key_set(out, 0x5B, f.left_windows_down);
    inp_key_set(out, 0x5C, f.right_windows_down);
  }
  // Both Enter keys reach the system state as key 13, so the polled state says that one is held
  // but not which. The event flags decide, and the results overwrite whatever the loop set for 13
  // and 108.
  const bool enter_held = (source_key(13) & 0x80) != 0 || tapped[13];
  if (enter_held) {
    bool main_down = false;
    // The keypad's Enter is known to be up, yet 13 is held, so it must be the main one. This also
    // covers a hold with no event after an earlier release, since the release marks both as seen
    // and up.
    if (f.keypad_enter_seen && !f.keypad_enter_down) {
      main_down = true;
      f.main_enter_seen = f.main_enter_down = 1;
    } else if (f.main_enter_seen) {
      if (f.main_enter_down) {
        main_down = true;
      } else {
        // The main Enter is known to be up and the keypad's is not, so the held key is the
        // keypad's. Its flags are set so that the next line for key 108 reports it.
        f.keypad_enter_seen = f.keypad_enter_down = 1;
      }
    } else if (!f.keypad_enter_seen) {
      // With no event from either Enter, as just after start-up, the main one is assumed.
      main_down = true;
    }
    inp_key_set(out, 13, main_down);
    inp_key_set(out, 0x6C, f.keypad_enter_seen && f.keypad_enter_down);
  } else {
    inp_key_set(out, 13, false);
    inp_key_set(out, 0x6C, false);
    // Once 13 is up, both Enters are known to be up. Marking both as seen lets the next event
    // settle the question: a keypad press then leaves main up and keypad down, giving 108 without
    // 13.
    f.main_enter_down = f.keypad_enter_down = 0;
    f.main_enter_seen = f.keypad_enter_seen = 1;
  }
  // Bit 0 of the key state is the toggle, separate from bit 7, so a lock can be on while its key
  // is up.
  if (source_key(0x14) & 1) out->toggles |= kKeyToggleCaps;
  if (source_key(0x90) & 1) out->toggles |= kKeyToggleNum;
  if (source_key(0x91) & 1) out->toggles |= kKeyToggleScroll;
}

// The copy must come before the read, which overwrites the current record. A second call in the
// same frame would make the two records nearly equal and hide that frame's presses.
void inp_keyboard_advance() {
  g_keyboard_previous = g_keyboard_current;
  inp_read_keyboard(&g_keyboard_current);
}

// The size is spelled out because an array parameter is a pointer, and sizeof(pair) would give the
// pointer's size.
void inp_clear_key_state_pair(KeyboardState pair[2]) { std::memset(pair, 0, 2 * sizeof(KeyboardState)); }

// Tests the left and right codes because the read skips the common ones, 16 to 18. The lock
// toggles are not included; a caller of inp_key_to_char has to add 8 and 16 itself.
uint32_t inp_modifier_state(const KeyboardState& state) {
  uint32_t m = 0;
  if (inp_key_held(state, 160) || inp_key_held(state, 161)) m |= 1;
  if (inp_key_held(state, 162) || inp_key_held(state, 163)) m |= 2;
  if (inp_key_held(state, 164) || inp_key_held(state, 165)) m |= 4;
  return m;
}

int inp_first_pressed_key(const KeyboardState& state) {
  for (int w = 0; w < 8; ++w) {
    // The zero test is required, as __builtin_clz(0) is undefined. With 65 and 70 held, word 2 has
    // bits 1 and 6 set, clz is 25 and the result is 64 + 31 - 25 = 70; with 13 also held, word 0
    // wins and gives 13.
    if (state.bits[w]) return w * 32 + 31 - __builtin_clz(state.bits[w]);
  }
  return -1;
}

uint32_t inp_key_to_char(uint32_t key, uint32_t modifiers) {
  if (key > 255) return 0;
  build_tables();
  // Ctrl and Alt do not affect the choice. Modifiers 9 (Shift and Caps Lock) pick table 1 + 2 = 3,
  // where key 65 gives 'a'.
  const int table = ((modifiers & 1u) ? 1 : 0) | ((modifiers & 8u) ? 2 : 0) | ((modifiers & 16u) ? 4 : 0);
  const uint32_t c = g_char_maps[table][key];
  if (c) return c;
  // The system's own mapping of what the maps leave out: letters and digits
  // only, none of which the maps leave out, so nothing printable remains.
  return 0;
}

// The pointer leads into a static table that is filled once, so it stays valid and must not be
// freed. Codes above 255 give an empty string, not null.
const char* inp_key_name(uint32_t key) {
  build_tables();
  return key < 256 ? g_key_names[key].name : "";
}

const char* inp_key_icon(uint32_t key) {
  build_tables();
  return key < 256 ? g_key_names[key].icon : "";
}
