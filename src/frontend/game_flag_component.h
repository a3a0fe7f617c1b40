// The front end's game flag (record type 38's component): set while the
// loaded data has rows of that type. Main thread only.
#pragma once
#include <cstdint>

extern uint8_t fe_game_flag;
