// Parameters of the level scenes set before the program starts.
#pragma once
#include <cstdint>

// Fade level change per environment update: 0.625 s from hidden to visible.
extern uint16_t g_env_fade_step;

// Sets the parameters above; run once among the static initialisers.
void env_init_constants();
