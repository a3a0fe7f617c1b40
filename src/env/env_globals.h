// Parameters of the level scenes set before the program starts.
#pragma once
#include <cstdint>

extern uint16_t env_step_value;
