/*
 * Installs slot callbacks that can raise a global byte on begin and clear it on leave.
 */
#include "frontend/module/flag_component.h"

#include "data/database/components.h"

uint8_t g_fe_game_flag = 0;

namespace {
// Only the argument's low byte counts: 0x100 leaves the flag unchanged, 0x101 sets it.
void begin_flag(ComponentSlot*, uint32_t argument) {
  if (argument & 0xFFu) g_fe_game_flag = 1;
}
void leave_flag(ComponentSlot*) { g_fe_game_flag = 0; }
void load_complete_flag(ComponentSlot*, uint32_t) {}
}  // namespace

void fe_component_game_flag(ComponentSlot* slot) {
  slot->begin = begin_flag;
  slot->leave = leave_flag;
  slot->on_load_complete = load_complete_flag;
}
