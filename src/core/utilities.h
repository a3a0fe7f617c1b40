// Small shared utilities of the engine core.
#pragma once
#include <cstdint>

// The step, in 1/32768 of a cycle, that one 1/60 s tick advances a cycle of
// the given period; 0x8000 for periods too short to represent.
uint16_t core_period_to_step(float period);
