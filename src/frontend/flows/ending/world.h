// The ending's beacon as the game found it at the ending's start. Main
// thread only.
#pragma once
#include <cstdint>

// The beacon's model row, null when its link or row is missing or the row
// fails its checks (the ending then plays on with nothing drawn).
const uint8_t* fe_ending_world_model();
