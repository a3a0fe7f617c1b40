/*
 * Sets two file-local start-up values; the step comes from a 0.5 period.
 */
#include "play/level/globals.h"

#include "core/memory/utilities.h"

static uint8_t g_play_message_byte = 0;
static uint32_t g_play_update_step = 0;

void play_init_constants() {
  g_play_message_byte = 30;
  g_play_update_step = core_period_to_step(0.5f);
}
