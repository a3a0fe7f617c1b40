// The progression map's front-end state (id 22): walks the map once a run,
// runs the map screen and starts the challenge it chooses. Main thread only.
#pragma once
#include "frontend/flows/stack.h"

extern const ScreenStateOps kFeMapStateOps;

// For tests: the next entry walks the map again.
void fe_map_state_reset();
