// What the engine sets up before the entry function runs.
#pragma once

// Runs the static initialisers in their fixed order (button map, file
// system object, arena, CRC table, timer constants, song-play byte,
// environment step, composite effects, play step) and registers their
// at-exit work. A second call does nothing.
void core_run_static_initialisers();
