// Parameters of the level scenes set before the program starts.
#pragma once
#include <cstdint>

extern uint16_t env_step_value;

// Sets the parameters above; run once among the static initialisers.
void env_init_constants();
