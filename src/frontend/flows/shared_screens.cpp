// The shared screens' registration, the options menu, the controls menu,
// the ship wait and the screens that only hold a page open; the menus with
// toggles and sliders are in options_menus.cpp.
#include "frontend/flows/shared_screens.h"

#include <cstddef>
#include <cstring>

#include "core/memory/arena.h"
#include "data/save/saved_game.h"
#include "frontend/flows/calibration/run.h"
#include "frontend/flows/shared_menu.h"
#include "frontend/flows/stack.h"
#include "frontend/module/saved_settings.h"
#include "frontend/flows/play_services.h"
#include "frontend/pages/controller_layout.h"
#include "frontend/pages/menu_input.h"
#include "frontend/pages/menu_list.h"
#include "frontend/pages/message.h"
#include "frontend/pages/resolution_list.h"
#include "frontend/pages/ship_select.h"
#include "frontend/pages/toggles_page.h"
#include "input/controller_types.h"
#include "render/device/adapter_defaults.h"
#include "render/device/display_modes.h"
#include "ui/panels/text_panel.h"

namespace {

constexpr uint32_t kOptionsShipOffset = 745;
constexpr uint16_t kTitleOptions = 333;
constexpr uint16_t kTitleResolution = 43;
constexpr uint16_t kTitleControls = 345;
constexpr uint16_t kTitleControllerInfo = 351;
constexpr uint16_t kTitleShipWait = 361;
constexpr uint16_t kTitleToggles = 365;
constexpr uint16_t kTitleShipSelect = 496;
constexpr uint16_t kShipWaitText = 312;

// ---- Value lines ---------------------------------------------------------------------

void value_line_string(GenHandle panel, uint16_t id) { text_set_panel_string(panel, id, 1, false, false); }
void value_line_meter(GenHandle panel, int32_t value) {
  text_set_panel_style(1, panel, kTextPanelMeterStyle, false, value);
}

// ---- The ship wait --------------------------------------------------------------------

struct ShipWaitMemory {
  // Null means that nothing runs after the wait is popped.
  FeShipAction action;
  int32_t argument;
};
// The action a push of the wait stores until its enter runs.
FeShipAction g_wait_action = nullptr;
int32_t g_wait_argument = 0;

// The block is the stack's memory for this state, with the size and alignment that
// ship_wait_memory_size reports.
ShipWaitMemory* ship_wait_memory(ScreenState* self) { return static_cast<ShipWaitMemory*>(self->stack->block); }

int32_t ship_wait_enter(ScreenState* self, int32_t) {
  ShipWaitMemory* m = ship_wait_memory(self);
  // An enter without a newly pushed action keeps the action and argument already in the block.
  if (g_wait_action) {
    m->action = g_wait_action;
    m->argument = g_wait_argument;
    // The null action alone marks the hand-over as taken, so the argument can keep its old value.
    g_wait_action = nullptr;
  }
  FeMessageLine& line = g_fe_message_boxes[1].lines[0];
  line.pending = FeMessage{};
  line.pending.kind = kFeMessageTextOnly;
  line.pending.content = kFeContentStringId;
  line.pending.string_id = kShipWaitText;
  line.answered = 0;
  fe_show_title(kTitleShipWait);
  return 0;
}
// Polls once per update and never blocks; while the package is missing the screen simply stays on
// the stack.
void ship_wait_update(ScreenState* self) {
  if (!fe_ship_package_in()) return;
  // The action runs after the pop, when the block no longer belongs to this state, so its contents
  // are copied first. Popping first also lets the action push a screen in the wait's place instead
  // of on top of it.
  const ShipWaitMemory m = *ship_wait_memory(self);
  FlowStack* stack = self->stack;
  fe_stack_pop(stack);
  if (m.action) m.action(stack, m.argument);
}
// Puts an empty message in the line that enter filled, so the wait text does not outlast the
// screen.
void ship_wait_leave(ScreenState*, int32_t) {
  FeMessageLine& line = g_fe_message_boxes[1].lines[0];
  line.pending = FeMessage{};
  line.pending.kind = kFeMessageEmpty;
  line.answered = 0;
}
uint32_t ship_wait_memory_size(ScreenState*, uint32_t* alignment) {
  *alignment = alignof(ShipWaitMemory);
  return sizeof(ShipWaitMemory);
}
// The entries go by position: enter, init, update, draw, leave, memory size and id. The other
// tables below follow the same order.
const ScreenStateOps kShipWaitOps = {ship_wait_enter, fe_state_nop,           ship_wait_update,
                                     fe_state_draw_nop, ship_wait_leave, ship_wait_memory_size,
                                     [](ScreenState*) { return int32_t(kSharedShipWait); }};

// ---- The options menu (0) -----------------------------------------------------------

void push_controls(void* c) { fe_shared_push(c, kSharedControls); }
void push_video(void* c) { fe_shared_push(c, kSharedVideo); }
void push_volume(void* c) { fe_shared_push(c, kSharedVolume); }
void push_game_options(void* c) { fe_shared_push(c, kSharedGameOptions); }
void push_calibration(void* c) { fe_shared_push(c, kSharedCalibration); }

// Calibration has to stay the last row, because options_init drops it by passing a smaller count.
const MenuItem kOptionsItems[5] = {
    {0, 345, push_controls, nullptr, 1, 0, nullptr, nullptr},
    {0, 346, push_video, nullptr, 1, 0, nullptr, nullptr},
    {0, 347, push_volume, nullptr, 1, 0, nullptr, nullptr},
    {0, 348, push_game_options, nullptr, 1, 0, nullptr, nullptr},
    {0, 349, push_calibration, nullptr, 1, 0, nullptr, nullptr},
};

// The in-game flow is recognised by its stack's count: a count equal to kInGameStateCount gives
// four rows, any other gives five. Both flows must therefore keep different counts for the right
// menu to appear.
void options_init(ScreenState* self) {
  SharedMenu* m = fe_shared_menu(self);
  // The pause menu's options have no calibration: a song is held.
  const int32_t count = self->stack->count == kInGameStateCount ? 4 : 5;
  fe_shared_menu_init(m, kOptionsItems, count);
}
void options_update(ScreenState* self) { fe_shared_menu_update_with_back(fe_shared_menu(self), kTitleOptions, true); }

// ---- The controls menu (4) ------------------------------------------------------------

void push_keyboard(void* c) { fe_shared_push(c, kSharedKeyboard); }
void push_pad(void* c) { fe_shared_push(c, kSharedPadSettings); }
void push_guitar(void* c) { fe_shared_push(c, kSharedGuitarSettings); }
// Class 0 takes in every controller type outside 5 to 9, so this row and the guitar row depend on
// different devices and can both be available.
bool pad_connected(void*, int32_t) { return fe_player_controller_of_class(0) != kFeNoController; }
bool guitar_connected(void*, int32_t) { return fe_player_controller_of_class(1) != kFeNoController; }
const MenuItem kControlsItems[3] = {
    {0, 37, push_keyboard, nullptr, 1, 0, nullptr, nullptr},
    {0, 38, push_pad, pad_connected, 1, 0, nullptr, nullptr},
    {0, 39, push_guitar, guitar_connected, 1, 0, nullptr, nullptr},
};
// Both flows get the same three rows; the pad and guitar rows carry a condition, while the
// keyboard row has none.
void controls_init(ScreenState* self) { fe_shared_menu_init(fe_shared_menu(self), kControlsItems, 3); }
void controls_update(ScreenState* self) {
  fe_shared_menu_update_with_back(fe_shared_menu(self), kTitleControls, false);
}

// ---- The resolution list (1) ----------------------------------------------------------

int32_t resolution_enter(ScreenState* self, int32_t previous) {
  fe_show_title(kTitleResolution);
  // Its first-start form (defaults applied with the mode) only over the
  // front end's first-start screen.
  const bool first_start = previous == kFrontFirstStart && self->stack->count == kFrontEndStateCount;
  fe_resolution_open(first_start);
  // Runs after the open so that it acts on the list just opened. The value passed is a mode index
  // plus one, or 0 when no default was found.
  if (first_start) fe_resolution_select(fe_first_start_default_mode());
  return 0;
}
// The list page raises done by itself; this state only watches for it and then pops, and the close
// follows in leave.
void resolution_update(ScreenState* self) {
  if (g_fe_resolution.done) fe_stack_pop(self->stack);
}
void resolution_leave(ScreenState*, int32_t) { fe_resolution_close(); }

// ---- The controller information (12) --------------------------------------------------

// The slot a push of the information screen hands to its enter.
uint8_t g_info_slot = kFeNoController;

int32_t controller_info_enter(ScreenState* self, int32_t) {
  auto* m = static_cast<FeControllerInfoMemory*>(self->stack->block);
  // Takes the slot over from the push once. With kFeNoController here nothing was handed over, and
  // the block keeps the controller it already describes.
  if (g_info_slot < kFeNoController) {
    m->device = g_info_slot;
    // The type is kept beside the slot so that update can notice another kind of controller
    // appearing in the same slot.
    m->type = inp_slot_controller_type(g_info_slot);
    m->slot = g_info_slot;
    g_info_slot = kFeNoController;
  }
  fe_show_title(kTitleControllerInfo);
  fe_controller_page_request(static_cast<const FeControllerInfoMemory*>(self->stack->block));
  return 0;
}
void controller_info_update(ScreenState* self) {
  const auto* m = static_cast<const FeControllerInfoMemory*>(self->stack->block);
  // A controller swapped for another kind ends the screen.
  if (m->slot >= kFeNoController || inp_slot_controller_type(m->slot) != m->type ||
      !fe_controller_slot_connected(m->slot)) {
    fe_stack_pop(self->stack);
    return;
  }
  g_back_prompt_frames = 2;
  // The request is repeated on each update that finds the controller unchanged, before back is
  // read; a pop below is followed by leave, which withdraws it.
  fe_controller_page_request(m);
  if (g_fe_menu_input->back()) {
    g_fe_menu_input->play_sound(kFeSoundBack);
    fe_stack_pop(self->stack);
  }
}
// The page was given a pointer into this state's block, so it must let go of it when the screen
// ends.
void controller_info_leave(ScreenState*, int32_t) { fe_controller_page_request(nullptr); }
uint32_t controller_info_memory(ScreenState*, uint32_t* alignment) {
  *alignment = 1;
  return sizeof(FeControllerInfoMemory);
}

// ---- The visual toggles (16) and the ship select (17) ---------------------------------

int32_t toggles_enter(ScreenState*, int32_t) {
  fe_show_title(kTitleToggles);
  fe_toggles_open();
  return 0;
}
// The page decides when it is finished, and the pop then leads to toggles_leave, which hides it.
void toggles_update(ScreenState* self) {
  if (g_fe_toggles.done) fe_stack_pop(self->stack);
}
void toggles_leave(ScreenState*, int32_t) { g_fe_toggles.page.want_shown = 0; }

// Remembers the ship chosen on arrival in the state's single byte of memory, for ships_leave to
// compare against.
int32_t ships_enter(ScreenState* self, int32_t) {
  *static_cast<uint8_t*>(self->stack->block) = fe_chosen_ship();
  fe_show_title(kTitleShipSelect);
  fe_ships_open();
  return 0;
}
void ships_update(ScreenState* self) {
  // The page closes itself by clearing want_shown, which serves here as the signal to pop.
  if (!g_fe_ships.page.want_shown) fe_stack_pop(self->stack);
}
void ships_leave(ScreenState* self, int32_t) {
  // Saves only on a real change: arriving with ship 3 and leaving with 3 writes nothing, even if 5
  // was chosen in between, while leaving with 5 stores and saves.
  if (*static_cast<uint8_t*>(self->stack->block) != fe_chosen_ship()) fe_store_options_and_save();
  g_fe_ships.page.want_shown = 0;
}

// The two menus share their enter, leave and id functions, since the id is held in the SharedMenu
// object. The states below have no such object and return a constant id instead.
const ScreenStateOps kOptionsOps = {fe_shared_menu_enter, options_init,           options_update,
                                    fe_state_draw_nop,    fe_shared_menu_leave,   fe_state_no_memory,
                                    fe_shared_menu_id};
const ScreenStateOps kControlsOps = {fe_shared_menu_enter, controls_init,          controls_update,
                                     fe_state_draw_nop,    fe_shared_menu_leave,   fe_state_no_memory,
                                     fe_shared_menu_id};
const ScreenStateOps kResolutionOps = {resolution_enter, fe_state_nop,       resolution_update, fe_state_draw_nop,
                                       resolution_leave, fe_state_no_memory,
                                       [](ScreenState*) { return int32_t(kSharedResolution); }};
const ScreenStateOps kControllerInfoOps = {controller_info_enter, fe_state_nop,           controller_info_update,
                                           fe_state_draw_nop,     controller_info_leave,  controller_info_memory,
                                           [](ScreenState*) { return int32_t(kSharedControllerInfo); }};
const ScreenStateOps kTogglesOps = {toggles_enter, fe_state_nop,       toggles_update, fe_state_draw_nop,
                                    toggles_leave, fe_state_no_memory,
                                    [](ScreenState*) { return int32_t(kSharedVisualToggles); }};
// The one-byte memory is what ships_enter and ships_leave use; without it there would be no room
// for the remembered ship.
const ScreenStateOps kShipsOps = {ships_enter, fe_state_nop,      ships_update, fe_state_draw_nop,
                                  ships_leave, fe_state_one_byte,
                                  [](ScreenState*) { return int32_t(kSharedShipSelect); }};

}  // namespace

const FeValueLineOps kFeValueLinesText = {value_line_string, value_line_meter, text_panel_hit_column};
const FeValueLineOps* g_fe_value_lines = &kFeValueLinesText;

uint16_t fe_option_bits() { return g_save.live.option_bits; }
void fe_set_option_bits(uint16_t bits) { g_save.live.option_bits = bits; }

uint8_t fe_chosen_ship() { return fe_option_byte(kOptionsShipOffset); }
// Writes both copies of the choice. fe_chosen_ship reads the options block, while
// fe_ship_package_in compares the live record's byte, so changing just one would make the wait
// look for a different ship from the one the menu shows.
void fe_set_chosen_ship(uint8_t ship) {
  fe_set_option_byte(kOptionsShipOffset, ship);
  // The ship streaming follows the live record's byte.
  g_save.live.selected_ship = ship;
}

void fe_ship_wait_push(FlowStack* stack, FeShipAction action, int32_t argument) {
  // A full stack has no room for the wait: the action runs without it.
  if (stack->depth >= kFlowStackCapacity) {
    action(stack, argument);
    return;
  }
  // The action and argument must be in place before the push, because ship_wait_enter collects
  // them from these globals. There is room for one hand-over, so a second one before that enter
  // would replace the first.
  g_wait_action = action;
  g_wait_argument = argument;
  fe_stack_push(stack, kSharedShipWait);
}

// Returns the mode's index plus one, so index 0 comes back as 1 and 0 means that no listed size
// was found.
int32_t fe_first_start_default_mode() {
  // The adapter's default size when it is known (the row the list marks as
  // recommended), else a wide or a 4:3 mode.
  int32_t index = gfx_default_resolution() ? fe_resolution_recommended() : -1;
  if (index < 0) {
    bool wide = false;
    for (int32_t i = 0; i < g_gfx_display_modes.count; ++i) {
      const DisplayModeEntry& e = g_gfx_display_modes.entries[i];
      // One wide mode in the list is enough. The limit of 1.4 lies between 4:3 (about 1.33) and
      // 16:10 (1.6), so 1024 by 768 does not count and 1920 by 1200 does. The height test keeps a
      // zero out of the division.
      if (e.height && float(e.width) / float(e.height) > 1.4f) wide = true;
    }
    // Each pair gives the height first, then the width, in the order gfx_find_mode_exact is called
    // with.
    const int32_t sizes[2][4] = {{1080, 1920, 1200, 1920}, {720, 1280, 800, 1280}};
    const int32_t square[2][2] = {{1200, 1600}, {768, 1024}};
    // Larger sizes come first and the first hit ends the search. A wide display tries 1920x1080,
    // 1920x1200, 1280x720 and 1280x800; any other tries 1600x1200, then 1024x768.
    for (int32_t s = 0; s < 2 && index < 0; ++s) {
      if (wide) {
        index = gfx_find_mode_exact(sizes[s][0], sizes[s][1]);
        if (index < 0) index = gfx_find_mode_exact(sizes[s][2], sizes[s][3]);
      } else {
        index = gfx_find_mode_exact(square[s][0], square[s][1]);
      }
    }
  }
  return index + 1;
}

void fe_shared_register_states(FlowStack* stack) {
  // Each id appears exactly once, with 3 placed after 8. The array's length is fixed by
  // kSharedStateCount, so raising that count without adding an id here would still compile, fill
  // the gap with 0 and register the options menu twice.
  static constexpr int32_t kOrder[kSharedStateCount] = {0, 1, 2, 4, 5, 6, 7, 8, 3, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  for (int32_t id : kOrder) {
    switch (id) {
      case kSharedOptions:
      case kSharedControls: fe_shared_menu_add(stack, id == kSharedOptions ? &kOptionsOps : &kControlsOps, id); break;
      case kSharedResolution: fe_stack_add(stack, &kResolutionOps); break;
      case kSharedControllerInfo: fe_stack_add(stack, &kControllerInfoOps); break;
      case kSharedShipWait: fe_stack_add(stack, &kShipWaitOps); break;
      case kSharedVisualToggles: fe_stack_add(stack, &kTogglesOps); break;
      case kSharedShipSelect: fe_stack_add(stack, &kShipsOps); break;
      case kSharedCalibration:
      case kSharedCalibrationAudio:
      // The three calibration screens are built by the calibration code, which tells them apart by
      // id.
      case kSharedCalibrationVideo: fe_calib_add_states(stack, id); break;
      // Ids 2, 3 and 5 to 10 end up here. A new id without its own case would too, so it needs a
      // case unless fe_options_add_state knows it.
      default: fe_options_add_state(stack, id); break;
    }
  }
}

void fe_controller_info_push(FlowStack* stack, uint8_t slot) {
  // Set before the push, since controller_info_enter reads the slot from here and then clears it.
  g_info_slot = slot;
  fe_stack_push(stack, kSharedControllerInfo);
}

// Drops hand-overs that no enter has collected, so a later visit cannot pick up an old slot or
// action. Blocks of states already on a stack are not touched.
void fe_shared_reset() {
  g_info_slot = kFeNoController;
  g_wait_action = nullptr;
  g_wait_argument = 0;
}
