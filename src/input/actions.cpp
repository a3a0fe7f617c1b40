/*
 * Answers queries about numbered input actions (is one down, how many new presses, what axis
 * value) by polling the bindings stored in g_input_actions. A query gives each binding's poll
 * function a fresh ActionState; the poll walks the player's controller list, gets an InputCopy
 * from inp_claim_source for a button, stick, key or extra, and merges what it reads. Down states
 * and presses come back through the ActionState, axis values through the return value.
 * inp_init_actions has to run before inp_register_actions, because it clears the table that the
 * latter fills and partly overwrites.
 */
#include "input/actions.h"

#include <cstring>

#include "data/save/saved_game.h"
#include "input/controller_types.h"
#include "input/devices.h"
#include "input/input.h"
#include "input/readers.h"
#include "input/saved_controls.h"

// An entry whose count is 0 polls nothing, so an unbound action reports no presses, not down and
// an axis of 0.
InputAction g_input_actions[kInputActions];
uint8_t g_forced_back = 0;

namespace {

constexpr uint8_t kNoKey = 255;
// This and kNoAxis are one past their valid ranges: buttons are 0-23 and stick directions 0-7, so
// a plain less-than test skips an absent one.
constexpr uint8_t kNoButton = 24;
constexpr uint8_t kNoAxis = 8;
constexpr uint16_t kOptionSwapBit = 1u << 11;

// Menu keys of the masks, the fourth read only while Num Lock is off.
struct MenuKeys {
  uint8_t keys[4];
};
// A mask without a case yields four kNoKey entries, so a menu action on such a mask gets nothing
// from the keyboard.
MenuKeys menu_keys(int mask) {
  switch (mask) {
    case 0: return {{0x26, 0x57, kNoKey, 0x68}};
    case 1: return {{0x28, 0x53, kNoKey, 0x62}};
    case 14: return {{0x25, 0x41, kNoKey, 0x64}};
    case 15: return {{0x27, 0x44, kNoKey, 0x66}};
    case 16: return {{0x0D, 0x20, kNoKey, 0x6C}};
    case 17: return {{0x1B, kNoKey, kNoKey, kNoKey}};
    default: return {{kNoKey, kNoKey, kNoKey, kNoKey}};
  }
}

// A hash of 0 marks an action without a variable, as for actions 13-16.
void register_variable(uint32_t hash, int action) {
  if (hash) inp_publish_variable(hash, action, 0);
}

// Players outside 0-2 give null, which the callers turn into no input or kNoSlot.
const ControllerList* list_of(int player) { return player >= 0 && player <= 2 ? &g_controller_lists[player] : nullptr; }

// Merges one source into the running result: down is an OR, presses add up and value keeps the
// maximum. Two sources that go down together therefore count as 2 presses, while values 0.3 and
// 0.8 give 0.8. A source that is not down leaves the result untouched, even if its value is above
// 0.
void combine(ActionState* out, bool down, bool pressed, float value) {
  if (!down) return;
  out->down = 1;
  if (pressed) ++out->presses;
  if (value > out->value) out->value = value;
}

// A null copy means the source adds nothing for this reader. The press edge compares current and
// previous of the same copy, so a held button stays down but counts only once.
void read_button(int slot, int button, uint32_t* press, uint32_t reader, int8_t claim, ActionState* out) {
  const InputCopy* copy = inp_claim_source(reader, inp_button_source(slot, button), press, claim);
  if (!copy) return;
  const ControllerState& cur = copy->slots[slot].current;
  const ControllerState& prev = copy->slots[slot].previous;
  const bool down = (cur.buttons >> button) & 1u;
  combine(out, down, down && !((prev.buttons >> button) & 1u), cur.values[button]);
}

// An axis direction k (stick k >> 2, axis (k >> 1) & 1, positive when k & 1) of the clamped pair.
void read_direction(int slot, int third_index, uint32_t* press, uint32_t reader, ActionState* out) {
  // Index 3, for example, gives stick 0, axis 1, positive, which is a push towards positive y;
  // index 4 gives stick 1, axis 0, negative.
  const int stick = third_index >> 2, axis = (third_index >> 1) & 1;
  const bool positive = third_index & 1;
  const InputCopy* copy = inp_claim_source(reader, inp_stick_source(slot, stick, axis), press, 0);
  if (!copy) return;
  const StickState& now = copy->slots[slot].current.sticks[stick];
  const StickState& before = copy->slots[slot].previous.sticks[stick];
  const float v = axis ? now.clamped_y : now.clamped_x;
  const float p = axis ? before.clamped_y : before.clamped_x;
  const bool down = positive ? v >= kAxisPressThreshold : v <= -kAxisPressThreshold;
  const bool was = positive ? p >= kAxisPressThreshold : p <= -kAxisPressThreshold;
  // Rescales the outer fifth of the travel to 0-1 after flipping negative directions: a push of
  // 0.8 gives about 0, 0.9 about 0.5 and 1.0 gives 1. The clamp catches smaller pushes and
  // rounding at the ends.
  float value = (positive ? v : -v) * 5.0000005f - 4.0000005f;
  value = value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value;
  combine(out, down, down && !was, value);
}

void read_key(uint32_t key, uint32_t* press, uint32_t reader, ActionState* out) {
  // Drops kNoKey as well, so callers may pass the result of saved_key without testing it.
  if (key > 254) return;
  const InputCopy* copy = inp_claim_source(reader, inp_key_source(static_cast<int>(key)), press, 0);
  if (!copy) return;
  const bool down = inp_key_held(copy->keys_current, key);
  combine(out, down, down && !inp_key_held(copy->keys_previous, key), 1.0f);
}

bool num_lock_off() { return (g_input_copy.keys_current.toggles & kKeyToggleNum) == 0; }

// Saved key codes outside 0-254 are none: they would index past the key set.
uint32_t saved_key(int32_t code) { return code >= 0 && code <= 254 ? static_cast<uint32_t>(code) : kNoKey; }

}  // namespace

// Polls an action through the saved controls: b0 is the mask index, b1 the kind and b2 whether
// stick directions count. The result is left in out; the returned 0 keeps such bindings from
// affecting an axis sum. With no controllers in the list it leaves before the keyboard part too.
float inp_poll_binding_mask(const InputBinding& binding, uint32_t* press, uint32_t reader, int player, ActionState* out) {
  *out = ActionState{};
  const ControllerList* list = list_of(player);
  if (!list || list->count == 0) return 0.0f;
  const SaveControls& controls = g_inp_saved_controls;
  // The first entry at or above kNoSlot ends the list, so used slots must be packed at the front.
  for (int i = 0; i < 8 && list->slots[i] < kNoSlot; ++i) {
    const int slot = list->slots[i];
    const int profile = g_slot_profile[slot];
    // A controller without a valid profile has no masks to look up and is skipped; the others are
    // still read.
    if (profile < 0 || static_cast<uint32_t>(profile) >= controls.profile_count) continue;
    const ControllerProfile& p = controls.profiles[profile];
    const uint8_t index = p.remap ? inp_remap_mask(binding.b0) : binding.b0;
    // The range test follows the remap because the remapped index is the one that goes into
    // binding_masks.
    if (index >= kGameActions) continue;
    uint32_t mask = p.binding_masks[index];
    // Bits 24-31 are the stick directions, so clearing them leaves the 24 buttons.
    if (!binding.b2) mask &= 0x00ffffffu;
    for (int n = 31; n >= 0; --n) {
      if (!((mask >> n) & 1u)) continue;
      // Bits 0-23 are button numbers and the rest map to directions 0-7: bit 27 becomes direction
      // 3.
      if (n < 24) {
        read_button(slot, n, press, reader, 0, out);
      } else {
        read_direction(slot, n - 24, press, reader, out);
      }
    }
  }
  if (list->flags & kListKeyboard) {
    // Menu actions use the fixed keys of menu_keys, looked up with the index before any remap, so
    // saved key choices do not affect them.
    if (binding.b1 == kActionMenu) {
      const MenuKeys keys = menu_keys(binding.b0);
      for (int k = 0; k < 4; ++k) {
        if (k == 3 && !num_lock_off()) continue;
        if (keys.keys[k] != kNoKey) read_key(keys.keys[k], press, reader, out);
      }
    } else {
      const uint8_t index = (g_save.live.option_bits & kOptionSwapBit) ? inp_remap_mask(binding.b0) : binding.b0;
      if (index < kGameActions) {
        // The key table holds two runs of kGameActions entries, so an action has a first key at
        // index and a second at kGameActions + index.
        read_key(saved_key(controls.keys[index]), press, reader, out);
        read_key(saved_key(controls.keys[kGameActions + index]), press, reader, out);
      }
    }
  }
  return 0.0f;
}

// Polls a fixed binding that needs no profile: b1 is a button, b2 a stick direction, and keys
// holds up to three keys plus a modifier state. A key of 0 means none here, unlike the kNoKey used
// by the mask path.
float inp_poll_menu_binding(const InputBinding& binding, uint32_t* press, uint32_t reader, int player, ActionState* out) {
  *out = ActionState{};
  const ControllerList* list = list_of(player);
  if (!list || list->count == 0) return 0.0f;
  for (int i = 0; i < 8 && list->slots[i] < kNoSlot; ++i) {
    const int slot = list->slots[i];
    if (binding.b1 < kNoButton) read_button(slot, binding.b1, press, reader, 0, out);
    if (binding.b2 < kNoAxis) read_direction(slot, binding.b2, press, reader, out);
  }
  if (list->flags & kListKeyboard) {
    if (binding.keys[0]) read_key(binding.keys[0], press, reader, out);
    if (binding.keys[1] && num_lock_off()) read_key(binding.keys[1], press, reader, out);
    // The modifier state must match exactly, so a required state of 0 rejects the key while any
    // modifier is reported.
    if (binding.keys[2] && inp_modifier_state(g_input_copy.keys_current) == binding.keys[3]) read_key(binding.keys[2], press, reader, out);
  }
  return 0.0f;
}

namespace {
// Picks whichever end lies further from zero and keeps its sign: lo -0.7 and hi 0.4 with scale 1
// give -0.7. On a tie hi wins.
float extreme(float lo, float hi, float scale) { return (hi < 0 ? -hi : hi) < (lo < 0 ? -lo : lo) ? lo * scale : hi * scale; }
}  // namespace

// Returns the strongest raw deflection among the player's controllers: b0 is the stick, b1 the
// axis (1 for y), b2 the claim value. Because out stays zeroed, axis actions never report down or
// a press.
float inp_poll_stick_axis(const InputBinding& binding, uint32_t* press, uint32_t reader, int player, ActionState* out) {
  *out = ActionState{};
  const ControllerList* list = list_of(player);
  if (!list || binding.b0 > 1 || binding.b1 > 1) return 0.0f;
  float lo = 0.0f, hi = 0.0f;
  for (int i = 0; i < 8 && i < list->count && list->slots[i] < kNoSlot; ++i) {
    const int slot = list->slots[i];
    const InputCopy* copy = inp_claim_source(reader, inp_stick_source(slot, binding.b0, binding.b1), press, static_cast<int8_t>(binding.b2));
    if (!copy) continue;
    const StickState& s = copy->slots[slot].current.sticks[binding.b0];
    const float v = binding.b1 ? s.raw_y : s.raw_x;
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  return extreme(lo, hi, binding.scale);
}

// Works like inp_poll_stick_axis, but b0 picks the extra value and b1 carries the claim.
float inp_poll_extra_axis(const InputBinding& binding, uint32_t* press, uint32_t reader, int player, ActionState* out) {
  *out = ActionState{};
  const ControllerList* list = list_of(player);
  if (!list || binding.b0 >= kControllerExtras) return 0.0f;
  float lo = 0.0f, hi = 0.0f;
  for (int i = 0; i < 8 && i < list->count && list->slots[i] < kNoSlot; ++i) {
    const int slot = list->slots[i];
    const InputCopy* copy = inp_claim_source(reader, inp_extra_source(slot), press, static_cast<int8_t>(binding.b1));
    if (!copy) continue;
    const float v = copy->slots[slot].current.extra[binding.b0];
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  return extreme(lo, hi, binding.scale);
}

uint32_t inp_action_press_count(uint32_t* press, uint32_t reader, int action, int player) {
  if (action < 0 || action >= kInputActions) return 0;
  const InputAction& a = g_input_actions[action];
  uint32_t total = 0;
  for (int i = 0; i < a.count && i < kBindingsPerAction; ++i) {
    ActionState s;
    a.bindings[i].poll(a.bindings[i], press, reader, player, &s);
    total += s.presses;
  }
  return total;
}

// Has no early exit: later bindings are polled, and so make their claims, even after one was found
// down.
bool inp_action_down(int action, uint32_t* press, uint32_t reader, int player) {
  if (action < 0 || action >= kInputActions) return false;
  const InputAction& a = g_input_actions[action];
  bool down = false;
  for (int i = 0; i < a.count && i < kBindingsPerAction; ++i) {
    ActionState s;
    a.bindings[i].poll(a.bindings[i], press, reader, player, &s);
    down |= s.down != 0;
  }
  return down;
}

// Adds the bindings without clamping, so two of them at 0.8 would give 1.6.
float inp_action_axis(uint32_t* press, uint32_t reader, int action, int player) {
  if (action < 0 || action >= kInputActions) return 0.0f;
  const InputAction& a = g_input_actions[action];
  float sum = 0.0f;
  for (int i = 0; i < a.count && i < kBindingsPerAction; ++i) {
    ActionState s;
    sum += a.bindings[i].poll(a.bindings[i], press, reader, player, &s);
  }
  return sum;
}

namespace {
// These words are passed by address to inp_claim_source along with a reader. Back polling shares
// g_menu_reader with the menu queries but keeps its own word.
uint32_t g_back_press = 0;
uint32_t g_menu_press = 0;
uint32_t g_play_press = 0;
}  // namespace

uint32_t inp_menu_press_count(int action, int player) {
  return inp_action_press_count(&g_menu_press, g_menu_reader, action, player);
}
bool inp_menu_action_down(int action, int player) { return inp_action_down(action, &g_menu_press, g_menu_reader, player); }
uint32_t inp_play_press_count(int action, int player) {
  return inp_action_press_count(&g_play_press, g_play_reader, action, player);
}
bool inp_play_action_down(int action, int player) { return inp_action_down(action, &g_play_press, g_play_reader, player); }
float inp_play_action_axis(int action, int player) { return inp_action_axis(&g_play_press, g_play_reader, action, player); }
float inp_menu_action_axis(int action, int player) { return inp_action_axis(&g_menu_press, g_menu_reader, action, player); }

bool inp_back_pressed() {
  if (inp_action_press_count(&g_back_press, g_menu_reader, 6, g_current_player) > 0) return true;
  if ((g_pointer_current.buttons & kPointerBackButton) && !(g_pointer_previous.buttons & kPointerBackButton)) return true;
  // The forced flag is a level, not an edge: it reports back on every call until
  // inp_set_forced_back(false).
  return g_forced_back != 0;
}

void inp_set_forced_back(bool forced) { g_forced_back = forced ? 1 : 0; }

// Finds which controller slot triggered an action, or kNoSlot if none did. It compares the live
// g_controller_slots states and makes no claim, so asking does not involve a reader.
int inp_controller_pressing_action(int mask_index) {
  if (mask_index < 0 || mask_index >= kGameActions) return kNoSlot;
  const ControllerList* list = list_of(g_current_player);
  if (!list) return kNoSlot;
  // A lone controller is returned without checking that it pressed anything.
  if (list->count == 1) return list->slots[0];
  for (int i = 0; i < 8 && list->slots[i] < kNoSlot; ++i) {
    const int slot = list->slots[i];
    const int profile = g_slot_profile[slot];
    if (profile < 0 || static_cast<uint32_t>(profile) >= g_inp_saved_controls.profile_count) continue;
    const ControllerSlot& s = g_controller_slots[slot];
    // Keeps buttons that are down now and were up before: previous 0x1 and current 0x5 leave 0x4.
    // Stick direction bits are masked out, so a stick push does not identify a controller.
    const uint32_t went_down = s.current.buttons & ~s.previous.buttons & 0x00ffffffu;
    if (g_inp_saved_controls.profiles[profile].binding_masks[mask_index] & went_down) return slot;
  }
  return kNoSlot;
}

// Starts at 0 and wraps modulo 2^32; "AB" gives 65 * 33 + 66 = 2211. The unsigned cast keeps bytes
// above 127 from being sign-extended. The name must be non-null and zero-terminated.
uint32_t inp_variable_hash(const char* name) {
  uint32_t h = 0;
  for (const char* c = name; *c; ++c) h = h * 33 + static_cast<uint8_t>(*c);
  return h;
}

// Replaces whatever the action was bound to with a single mask binding. Action 0 is refused, as in
// inp_bind_menu_action. Stick directions are enabled by default through b2.
void inp_bind_mask_action(int action, uint8_t kind, uint8_t mask_index, uint32_t variable_hash) {
  if (action <= 0 || action >= kInputActions) return;
  InputAction& a = g_input_actions[action];
  a = InputAction{};
  a.count = 1;
  a.bindings[0].poll = inp_poll_binding_mask;
  a.bindings[0].b0 = mask_index;
  a.bindings[0].b1 = kind;
  a.bindings[0].b2 = 1;
  register_variable(variable_hash, action);
}

void inp_bind_menu_action(int action, uint32_t variable_hash, uint8_t button, uint8_t axis_code, uint8_t key1,
                          uint8_t key2, uint8_t key3, uint8_t key3_modifiers) {
  if (action <= 0 || action >= kInputActions) return;
  InputAction& a = g_input_actions[action];
  a = InputAction{};
  a.count = 1;
  InputBinding& b = a.bindings[0];
  b.poll = inp_poll_menu_binding;
  b.b0 = 0;
  b.b1 = button;
  b.b2 = axis_code;
  b.keys[0] = key1;
  b.keys[1] = key2;
  b.keys[2] = key3;
  b.keys[3] = key3_modifiers;
  register_variable(variable_hash, action);
}

namespace {
// The meaning of b0, b1 and b2 depends on the poll function given. The action is used as an index
// directly, so the caller must pass one that lies inside the table.
void bind_axis(int action, InputPollFn poll, uint8_t b0, uint8_t b1, uint8_t b2, float scale) {
  InputAction& a = g_input_actions[action];
  a = InputAction{};
  a.count = 1;
  a.bindings[0].poll = poll;
  a.bindings[0].b0 = b0;
  a.bindings[0].b1 = b1;
  a.bindings[0].b2 = b2;
  a.bindings[0].scale = scale;
}
}  // namespace

void inp_init_actions() {
  std::memset(g_input_actions, 0, sizeof(g_input_actions));
  inp_clear_variables();
  const auto h = inp_variable_hash;
  inp_bind_menu_action(1, h("Icon_MenuUp"), 0, 3, 0x26, 0x68, 0, 0);
  inp_bind_menu_action(2, h("Icon_MenuDown"), 1, 2, 0x28, 0x62, 0, 0);
  inp_bind_menu_action(3, h("Icon_MenuLeft"), 2, 0, 0x25, 0x64, 0, 0);
  inp_bind_menu_action(4, h("Icon_MenuRight"), 3, 1, 0x27, 0x66, 0, 0);
  // The 0x0D key sits in the third position, so it counts only with a modifier state of 0; 0x6C in
  // the first position has no such condition.
  inp_bind_menu_action(5, h("Icon_MenuSelect"), 5, kNoAxis, 0x6C, 0, 0x0D, 0);
  inp_bind_menu_action(6, h("Icon_MenuCancel"), 7, kNoAxis, 0x1B, 0, 0, 0);
  inp_bind_menu_action(7, h("Icon_MenuPageUp"), kNoButton, kNoAxis, 0x21, 0x69, 0, 0);
  inp_bind_menu_action(8, h("Icon_MenuPageDown"), kNoButton, kNoAxis, 0x22, 0x63, 0, 0);
  inp_bind_menu_action(9, h("Icon_MenuHome"), kNoButton, kNoAxis, 0x24, 0x67, 0, 0);
  inp_bind_menu_action(10, h("Icon_MenuEnd"), kNoButton, kNoAxis, 0x23, 0x61, 0, 0);
  // Action 0 goes with variables that stand for a whole pad or stick; the icon entry identifies
  // them instead.
  inp_publish_variable(h("Icon_DPad"), 0, kIconEntryDPad);
  inp_publish_variable(h("Icon_StickL"), 0, kIconEntryStickL);
  inp_publish_variable(h("Icon_StickR"), 0, kIconEntryStickR);
}

void inp_register_actions() {
  const auto h = inp_variable_hash;
  // Actions 1-6 replace the fixed bindings from inp_init_actions, so from here on they follow the
  // controller profiles. Actions 7-10 keep their fixed keys.
  inp_bind_mask_action(1, kActionMenu, kMaskUp, h("Icon_Up"));
  inp_bind_mask_action(2, kActionMenu, kMaskDown, h("Icon_Down"));
  inp_bind_mask_action(3, kActionMenu, kMaskLeft, h("Icon_MenuLeft"));
  inp_bind_mask_action(4, kActionMenu, kMaskRight, h("Icon_MenuRight"));
  inp_bind_mask_action(5, kActionMenu, kMaskSelect, h("Icon_Select"));
  inp_bind_mask_action(6, kActionMenu, kMaskCancel, h("Icon_Cancel"));
  // The scale of -1 flips the sign, so a raw x of -0.6 is returned as 0.6.
  bind_axis(11, inp_poll_stick_axis, 0, 0, 0, -1.0f);
  bind_axis(12, inp_poll_stick_axis, 0, 1, 0, 1.0f);
  const uint8_t direction_masks[4] = {kMaskUp, kMaskDown, kMaskLeft, kMaskRight};
  for (int i = 0; i < 4; ++i) {
    inp_bind_mask_action(13 + i, kActionMenu, direction_masks[i], 0);
    // This has to follow the bind call, which resets the entry and sets b2 to 1.
    g_input_actions[13 + i].bindings[0].b2 = 0;  // buttons and keys only
  }
  inp_bind_mask_action(17, kActionPlay, kMaskUp, h("Icon_Up"));
  inp_bind_mask_action(18, kActionPlay, kMaskDown, h("Icon_Down"));
  inp_bind_mask_action(19, kActionPlay, kMaskFire, h("Icon_Shoot"));
  // The five variables known only by their hash.
  inp_bind_mask_action(20, kActionPlay, kMaskRewind, 0x1d190489u);
  inp_bind_mask_action(21, kActionPlay, kMaskPower, 0x1e7d0060u);
  inp_bind_mask_action(22, kActionPlay, kMaskTiltPower, 0x1bf60d3du);
  static const char* const kRows[5] = {"Icon_Row0", "Icon_Row1", "Icon_Row2", "Icon_Row3", "Icon_Row4"};
  // Relies on the five lane masks being consecutive: i = 2 binds action 25 to kMaskLane0 + 2 and
  // Icon_Row2.
  for (int i = 0; i < 5; ++i) inp_bind_mask_action(23 + i, kActionPlay, static_cast<uint8_t>(kMaskLane0 + i), h(kRows[i]));
  inp_bind_mask_action(28, kActionPlay, kMaskPause, h("Icon_Pause"));
  inp_bind_mask_action(29, kActionPlay, kMaskButton29, 0x2bee5365u);
  inp_bind_mask_action(30, kActionPlay, kMaskButton30, 0x818b82d1u);
  bind_axis(31, inp_poll_extra_axis, 0, 0, 0, 1.0f);
  // Reads the same stick and axis as action 35; the two differ only in the claim value, 1 here and
  // 0 there.
  bind_axis(32, inp_poll_stick_axis, 1, 0, 1, 1.0f);
  bind_axis(33, inp_poll_stick_axis, 0, 1, 0, 1.0f);
  bind_axis(34, inp_poll_stick_axis, 0, 0, 0, 1.0f);
  bind_axis(35, inp_poll_stick_axis, 1, 0, 0, 1.0f);
}
