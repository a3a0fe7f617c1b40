#include "play/play_globals.h"

uint8_t play_message_byte = 0;
uint32_t play_update_step = 0;
