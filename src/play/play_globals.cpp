/*
 * Defines two play parameters, both zero until play_init_constants fills them.
 */
#include "play/play_globals.h"

#include "core/utilities.h"

uint8_t play_message_byte = 0;
uint32_t play_update_step = 0;

void play_init_constants() {
  play_message_byte = 30;
  play_update_step = core_period_to_step(0.5f);
}
