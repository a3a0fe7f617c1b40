// Reader contexts, claims and listeners: who gets each button, key and stick
// in a frame, and the order in which key events reach the game's listeners.
// Readers form a tree under a root renewed every frame; each source goes to
// the highest claim of the reader that polled it in the previous frame.
// Main thread only; fixed pools, no allocation.
#pragma once
#include <cstdint>

#include "input/controller_state.h"
#include "input/keyboard.h"

constexpr int kControllerSlots = 8;
constexpr int kReaderPool = 8;
constexpr int kPressRecordPool = 16;
constexpr int kListenerTable = 8;

// Source numbers: for slot s, 1 + 29s + button (0-23), 1 + 29s + 24 + 2k + a
// for stick k axis a, 1 + 29s + 28 for the six extra values; 233 + key.
constexpr int kInputSources = 489;
constexpr int inp_button_source(int slot, int button) { return 1 + 29 * slot + button; }
constexpr int inp_stick_source(int slot, int stick, int axis) { return 1 + 29 * slot + 24 + 2 * stick + axis; }
constexpr int inp_extra_source(int slot) { return 1 + 29 * slot + 28; }
constexpr int inp_key_source(int key) { return 233 + key; }

// What readers see in a frame.
struct InputCopy {
  struct {
    ControllerState current, previous;
  } slots[kControllerSlots];
  KeyboardState keys_current, keys_previous;
};
extern InputCopy g_input_copy;

// ---- Readers and claims -----------------------------------------------------------

// Keeps the old reader when it is alive and a child of the parent (renewed,
// with the new priority); else makes a new one. 0 when the parent is dead or
// the pool is empty.
uint32_t inp_renew_reader(uint32_t old_handle, uint32_t parent_handle, int8_t priority);
// The root reader, renewed; the input poll calls it every frame.
uint32_t inp_renew_root_reader();
// Grants each source to one claim, from the root down, with every source available.
void inp_resolve_claims();
// Every poll reads a source through this: the copy when the reader holds
// the source's grant, else null (a first poll claims and reads nothing).
const InputCopy* inp_claim_source(uint32_t reader, int source, uint32_t* press_handle, int8_t claim_value);
// End of frame: readers not renewed are released, claims not polled dropped.
void inp_release_readers();
void inp_reset_reader_lists();
// Empties both pools (readers and press records).
void inp_reset_reader_pools();
bool inp_reader_alive(uint32_t handle);

extern uint32_t g_root_reader;
extern uint32_t g_menu_reader;  // priority 1, child of the root
extern uint32_t g_play_reader;  // priority 0, child of the root

// ---- Listeners ---------------------------------------------------------------------

struct InputListenerOps {
  void (*poll)(InputCopy* copy);
  bool (*key_down)(uint32_t character, uint32_t key, uint32_t modifiers);
  bool (*key_up)(uint32_t character, uint32_t key, uint32_t modifiers);
  int index;  // the listener's place in the table, kept current
};

struct InputListener {
  uint32_t word;  // bits 16-30 dispatch position (0x7fff inactive); bit 31 and 0-15 the owner's
  uint32_t reader;
  InputListenerOps* ops;
};
constexpr uint32_t kListenerInactive = 0x7fff;

extern int g_input_listener_count;

// Appends a listener; false when the table is full.
bool inp_add_listener(uint32_t word, uint32_t reader, InputListenerOps* ops);
void inp_remove_listener(InputListenerOps* ops);
void inp_remove_all_listeners();
void inp_sort_listeners();
bool inp_dispatch_key_down(uint32_t character, uint32_t key, uint32_t modifiers);
bool inp_dispatch_key_up(uint32_t character, uint32_t key, uint32_t modifiers);
// Each active listener's poll with the copy, in order.
void inp_poll_listeners();
