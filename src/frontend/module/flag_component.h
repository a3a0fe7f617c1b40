// The front end's game flag (record type 38's component): set while the
// loaded data has rows of that type. Main thread only.
#pragma once
#include <cstdint>

extern uint8_t g_fe_game_flag;

struct ComponentSlot;
// Constructor of the game flag's component.
void fe_component_game_flag(ComponentSlot* slot);
