// Streaming of the selected ship's package. Main thread only.
#pragma once

// Lets the ship packages stream; called once the saved game is loaded.
void play_init_ship_streaming();
