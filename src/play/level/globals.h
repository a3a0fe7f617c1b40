// Parameters of the song play set before the program starts.
#pragma once
#include <cstdint>

// Sets the song play's start-up parameters; run once among the static
// initialisers.
void play_init_constants();
