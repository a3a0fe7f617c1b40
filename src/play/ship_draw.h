// Drawing the player's ship: the model of the loaded ship (the first of the
// roster until one has streamed in) at the ship's transform with the level's
// sway, its previous matrix kept for the renderer's motion blend. Main
// thread only.
#pragma once
#include <cstdint>

#include "core/mat34.h"
#include "play/song_position.h"

struct PlayerLevel;

// The roster ship whose model the level draws.
uint32_t play_drawn_ship();
// The ship's drawn matrix at display rows `t` from its playfield transform.
Mat34 play_ship_drawn_matrix(const PlayerLevel* level, float t);
void play_ship_draw(PlayerLevel* level, uint32_t layer, SongPosition now);
