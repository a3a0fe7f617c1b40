/*
 * Runs the input side of a frame and sets up the state behind it. inp_frame_begin polls devices,
 * keyboard and pointer, gathers slots and keys in g_input_copy, lets listeners act on that copy,
 * and then renews the readers. A built-in listener handles Alt+Enter and Alt+F4 through a
 * replaceable set of operations. inp_init comes first; inp_post_load then resets the input again
 * and adds the listener, so the hot keys work only after it.
 */
#include "input/input.h"

#include <cstring>

#include "core/system/frame_state.h"
#include "input/actions.h"
#include "input/controller_types.h"
#include "input/devices.h"
#include "input/keyboard.h"
#include "input/readers.h"
#include "render/device/display_modes.h"

uint8_t g_inp_listener_dispatch_flag = 0;
uint8_t g_inp_guitar_button_map[kGuitarButtonMapEntries][5];

void inp_fill_button_map() {
  static const uint8_t kMap[kGuitarButtonMapEntries][5] = {
      {0x00, 0x01, 0x01, 0x00, 0x15}, {0x00, 0x01, 0x02, 0x00, 0x17}, {0x00, 0x01, 0x00, 0x00, 0x14},
      {0x00, 0x01, 0x03, 0x00, 0x16}, {0x00, 0x01, 0x04, 0x00, 0x18}, {0x01, 0x03, 0x00, 0x02, 0x2C},
      {0x00, 0x02, 0x01, 0x00, 0x1C}, {0x00, 0x02, 0x00, 0x00, 0x1D}, {0x01, 0x06, 0x00, 0x01, 0x08},
      {0x01, 0x14, 0x00, 0x01, 0x38},
  };
  std::memcpy(g_inp_guitar_button_map, kMap, sizeof(kMap));
}

uint8_t g_inp_window_focus_flag = 0;
uint8_t g_inp_enter_key_bytes[2][2] = {{0, 0}, {0, 0}};
WndWindow* g_inp_main_window = nullptr;
PointerState g_inp_pointer_state = {0, 0, 0, 0.0f};
PointerFrame g_pointer_current;
PointerFrame g_pointer_previous;

namespace {

void engine_toggle_fullscreen() { gfx_toggle_fullscreen(); }
void engine_quit() { core_request_quit(); }
const InpEngineKeyOps kEngineKeyOps = {engine_toggle_fullscreen, engine_quit};
const InpEngineKeyOps* g_engine_key_ops = &kEngineKeyOps;

constexpr uint32_t kShift = 1, kCtrl = 2, kAlt = 4;
constexpr uint32_t kEngineListenerWord = 0x7fff7f9cu;

// Alt alone among Shift, Ctrl and Alt: Enter, keypad Enter and F4 belong to
// the hot keys, so no action sees them.
void engine_poll(InputCopy* copy) {
  // Needs Alt with neither Shift nor Ctrl. The keys are cleared in the copy only, so
  // g_keyboard_current still shows them.
  if (inp_modifier_state(copy->keys_current) != kAlt) return;
  inp_key_set(&copy->keys_current, 13, false);
  inp_key_set(&copy->keys_current, 0x6C, false);
  inp_key_set(&copy->keys_current, 0x73, false);
}

bool engine_key_down(uint32_t character, uint32_t, uint32_t modifiers) {
  if ((modifiers & (kShift | kCtrl | kAlt)) != kAlt) return false;
  if (character == 10) {
    if (g_engine_key_ops->toggle_fullscreen) g_engine_key_ops->toggle_fullscreen();
    return true;
  }
  if (character == 195) {  // F4
    if (g_engine_key_ops->quit) g_engine_key_ops->quit();
    return true;
  }
  return false;
}

void remember_active_slot() {
  // The first connected slot is taken without any input, and g_controller_used stays as it was.
  // Later the lowest active slot wins, and with none active the old choice stays.
  if (g_remembered_slot == kNoSlot) {
    if (g_connected_count > 0) g_remembered_slot = g_connected_slots[0];
    return;
  }
  for (int i = 0; i < g_connected_count; ++i) {
    const ControllerState& s = g_controller_slots[g_connected_slots[i]].current;
    if (s.buttons || s.sticks[0].magnitude > kStickActiveMagnitude || s.sticks[1].magnitude > kStickActiveMagnitude) {
      g_remembered_slot = g_connected_slots[i];
      g_controller_used = 1;
      return;
    }
  }
}

}  // namespace

static InputListenerOps g_inp_engine_key_listener = {engine_poll, engine_key_down, nullptr, 0};

// Null brings back the built-in operations. The pointer itself is kept, so ops has to outlive its
// use.
void inp_set_engine_key_ops(const InpEngineKeyOps* ops) { g_engine_key_ops = ops ? ops : &kEngineKeyOps; }

void inp_advance_pointer() {
  g_pointer_previous = g_pointer_current;
  g_pointer_current = PointerFrame{g_inp_pointer_state.x, g_inp_pointer_state.y, g_inp_pointer_state.buttons,
                                   g_inp_pointer_state.wheel};
  // Cleared once copied, so a wheel turn counts in one frame only, while position and buttons
  // carry over.
  g_inp_pointer_state.wheel = 0.0f;
}

void inp_reset_input() {
  g_current_player = 2;
  std::memset(g_controller_lists, 0, sizeof(g_controller_lists));
  // Zero is a real slot number, so an empty list needs the end marker in its first entry.
  for (ControllerList& l : g_controller_lists) l.slots[0] = kNoSlot;
  std::memset(g_slot_key_names, 0, sizeof(g_slot_key_names));
  inp_reset_reader_pools();
  inp_remove_all_listeners();
  inp_renew_root_reader();
}

void inp_init() {
  inp_devices_init();
  inp_keyboard_init();
  g_inp_pointer_state = PointerState{0, 0, 0, 0.0f};
  g_pointer_current = g_pointer_previous = PointerFrame{};
  inp_reset_input();
  inp_init_actions();
  inp_build_icon_tables();
  std::memset(g_slot_profile, -1, sizeof(g_slot_profile));
  std::memset(g_slot_type_bytes, 255, sizeof(g_slot_type_bytes));
  g_remembered_slot = kNoSlot;
  g_controller_used = 0;
}

void inp_teardown(CallbackEntry*) {
  inp_reset_reader_lists();
  inp_devices_teardown();
}

void inp_post_load() {
  inp_reset_input();
  // Has to follow inp_reset_input, which removes all listeners. The mask clears bits 16 to 30,
  // making the word 0x00007f9c.
  inp_add_listener(kEngineListenerWord & 0x8000ffffu, g_root_reader, &g_inp_engine_key_listener);
}

void inp_open_listener_dispatch() { g_inp_listener_dispatch_flag = 1; }

void inp_frame_begin() {
  inp_poll_devices();
  inp_keyboard_advance();
  inp_advance_pointer();
  // Slots that are not connected stay zero in the copy, because the loop below fills only the
  // listed ones.
  std::memset(&g_input_copy, 0, sizeof(g_input_copy));
  remember_active_slot();
  for (int i = 0; i < g_connected_count; ++i) {
    const int slot = g_connected_slots[i];
    g_input_copy.slots[slot].current = g_controller_slots[slot].current;
    g_input_copy.slots[slot].previous = g_controller_slots[slot].previous;
  }
  g_input_copy.keys_current = g_keyboard_current;
  g_input_copy.keys_previous = g_keyboard_previous;
  // The copy must be complete by now: engine_poll takes keys out of it, and filling it later would
  // put them back.
  inp_poll_listeners();
  inp_renew_root_reader();
  inp_resolve_claims();
  for (int slot = 0; slot < 8; ++slot) {
    const ControllerType* row = inp_device_of_slot(slot);
    // A slot without a device keeps the type bytes and key names of its last one.
    if (!row) continue;
    g_slot_type_bytes[slot][0] = row->id;
    g_slot_type_bytes[slot][1] = row->type_class;
    g_slot_type_bytes[slot][2] = row->layout;
    g_slot_type_bytes[slot][3] = row->guitar_kind;
    g_slot_key_names[slot] = inp_layout_button_names(row);
  }
  ControllerList& all = g_controller_lists[2];
  all = ControllerList{};
  all.flags = kListKeyboard;
  for (int i = 0; i < g_connected_count; ++i) {
    all.slots[all.count++] = g_connected_slots[i];
    all.flags |= static_cast<uint16_t>(1u << g_connected_slots[i]);
  }
  all.slots[all.count] = kNoSlot;
  // With slots 0 and 4 connected, the list is 0, 4, kNoSlot with count 3, and the flags are
  // kListKeyboard plus bits 0 and 4.
  ++all.count;  // the keyboard is a member too: it stands after the end marker
  g_menu_reader = inp_renew_reader(g_menu_reader, g_root_reader, 1);
  g_play_reader = inp_renew_reader(g_play_reader, g_root_reader, 0);
  g_inp_listener_dispatch_flag = 0;
}

// Looks at the device and keyboard state, not at g_input_copy, so keys the listeners removed still
// count. Pointer input does not.
bool inp_any_input_active() {
  for (int i = 0; i < g_connected_count; ++i) {
    const ControllerState& s = g_controller_slots[g_connected_slots[i]].current;
    if (s.buttons || s.sticks[0].magnitude > kStickActiveMagnitude || s.sticks[1].magnitude > kStickActiveMagnitude)
      return true;
  }
  for (uint32_t w : g_keyboard_current.bits) {
    if (w) return true;
  }
  return false;
}
