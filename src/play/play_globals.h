// Parameters of the song play set before the program starts.
#pragma once
#include <cstdint>

extern uint8_t play_message_byte;
extern uint32_t play_update_step;
