// What the engine core sets up before the entry function runs.
#pragma once

// The core's static initialisers in their fixed order (arena, CRC table,
// timer constants) and their at-exit work. A second call does nothing.
void core_run_static_initialisers();
