// What the game sets up before the entry function runs.
#pragma once

// Runs the static initialisers in their fixed order (button map, the core's
// arena, CRC table and timer constants, the song-play constants, the
// environment step, the composite effects) once; a second call does nothing.
void app_run_static_initialisers();
