// What the shared screens' menus have in common: the state object with its
// list widget, the open-once and back handling, the push actions, the
// toggle rows' read, write and show, and the player's controllers by class.
// Main thread only.
#pragma once
#include <cstdint>

#include "frontend/flows/stack.h"
#include "frontend/pages/menu_list.h"

struct SharedMenu {
  ScreenState base;
  MenuList list;
  FeMenuPanel panels[6];
  MenuDesc desc;
  int32_t id;
  int16_t shown[6];  // the value each item's value line shows, -1 none yet
  uint8_t opened;
};
inline SharedMenu* fe_shared_menu(ScreenState* self) { return reinterpret_cast<SharedMenu*>(self); }

// Makes a menu state with its id and registers it in the stack.
SharedMenu* fe_shared_menu_add(FlowStack* stack, const ScreenStateOps* ops, int32_t id);
void fe_shared_menu_init(SharedMenu* menu, const MenuItem* items, int32_t count);
// The operations every shared menu uses: enter makes the next update open
// the panels; leave closes them; the id is the object's.
int32_t fe_shared_menu_enter(ScreenState* self, int32_t previous);
void fe_shared_menu_leave(ScreenState* self, int32_t next);
int32_t fe_shared_menu_id(ScreenState* self);
// Opens the panels and the title on the first update of a visit.
void fe_shared_menu_open_once(SharedMenu* menu, uint16_t title);
// The common update: back (waiting for the panel pool when asked) plays the
// back sound, finishes the list and pops; otherwise the list runs.
void fe_shared_menu_update_with_back(SharedMenu* menu, uint16_t title, bool wait_for_pool);
// Plays the accept sound and pushes `id` over the menu whose context this is.
void fe_shared_push(void* menu, int32_t id);

// Toggle rows: the option word's masks read into bytes, written back when
// they differ (then stored and saved), and shown as "on" or "off" on the
// items' value lines.
void fe_toggles_read(uint8_t* toggles, const uint16_t* masks, int32_t count);
bool fe_toggles_write(const uint8_t* toggles, const uint16_t* masks, int32_t count);
void fe_toggles_show(const SharedMenu& menu, const uint8_t* toggles, const int32_t* items, int32_t count);

// The first connected controller of the current player whose class is
// `cls` (1 for guitar-like devices, types 5 to 9; 0 the others); 8 none.
int32_t fe_player_controller_of_class(int32_t cls);
bool fe_controller_slot_connected(int32_t slot);
// Pushes the controller information screen for a controller slot.
void fe_controller_info_push(FlowStack* stack, uint8_t slot);

// Adds one of the option screens with a toggle or slider menu (2, 3, 5 to
// 10) to the stack.
void fe_options_add_state(FlowStack* stack, int32_t id);
