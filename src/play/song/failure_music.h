// The failure music as the in-game failure state and the ending script run
// it: the music voice's sound together with the full-screen ripple it
// drives, and the white flash at its start. Main thread only.
#pragma once
#include <cstdint>

struct DrawLayer;

// New effect seed, ripple requested from 0, the voice playing at `gain`.
void music_voice_start(float gain);
// The effect's time and the voice to x seconds in the given direction;
// true from 2 s on.
bool music_voice_seek(float x_value, bool reversed);
// Ends the ripple when it is the one running, and the voice.
void music_voice_stop();
// The flash's alpha x seconds in: x e^(-30x) / (0.04 e^(-1.2)), 1 at 0.04 s.
float music_flash_alpha(float seconds);
// Pushes the flash as a band over the whole screen into the overlay list.
void music_draw_flash(DrawLayer* overlay, float seconds);

// The frame's top overlay (the last layer, drawn after bloom), where the
// full-screen bands go; null while no frame's layers are set.
DrawLayer* play_overlay_layer();
// Covers the whole screen in black of this alpha (0 to 1; nothing at 0):
// the fades of the flows and the reverse replay.
void play_set_overlay_alpha(float alpha);
