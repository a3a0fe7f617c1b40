// Parameters of the song play set before the program starts.
#pragma once
#include <cstdint>

extern uint8_t play_message_byte;
extern uint32_t play_update_step;

// Sets the parameters above; run once among the static initialisers.
void play_init_constants();
