/*
 * Connects the menus' input table to the game's input layer, so that boxes, bars and lists read
 * presses, controllers and navigation and play sounds through one replaceable pointer.
 */
#include "frontend/pages/menu_input.h"

#include "audio/sounds/ui_sounds.h"
#include "input/actions.h"
#include "input/controller_types.h"
#include "input/readers.h"

namespace {

bool game_pressed(int action, int player) { return inp_menu_press_count(action, player) > 0; }

// Players 0 to 2 have a controller list. Any other index, or an empty list, gives 8, which callers
// store as no controller.
int game_player_controller(int player) {
  if (player < 0 || player > 2) return kFeNoController;
  const ControllerList& list = g_controller_lists[player];
  return list.count > 0 ? list.slots[0] : kFeNoController;
}

int game_remembered_controller() { return g_remembered_slot != kNoSlot ? inp_current_controller() : kFeNoController; }

void game_play_sound(uint32_t slot) { snd_play_ui_sound(slot, UiSoundParams{0, 255, 0.0f, 0}); }

uint32_t g_fe_private_reader = 0;
uint32_t g_fe_private_press = 0;

// The overlay line's reader claims the menu actions so that the screens
// below it read nothing while it asks.
void game_renew_private_reader() {
  g_fe_private_reader = inp_renew_reader(g_fe_private_reader, g_root_reader, 127);
  // The handle must be renewed before these polls, since they read through it. They cover actions
  // 1 to 6, so accept (5) and back (6) are both claimed.
  for (int action = 1; action <= 6; ++action)
    inp_action_press_count(&g_fe_private_press, g_fe_private_reader, action, 2);
}

}  // namespace

const FeMenuInputOps kFeMenuInputGame{game_pressed,       inp_back_pressed,       inp_controller_pressing_action,
                                      game_player_controller, game_remembered_controller, ui_read_nav_actions,
                                      game_play_sound,    game_renew_private_reader};
const FeMenuInputOps* g_fe_menu_input = &kFeMenuInputGame;
