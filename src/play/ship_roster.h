// The ships of the game record as the front end hands them over at load:
// the roster built from their keys, and their assets marked for the load
// plan. Main thread only.
#pragma once
#include <cstdint>

#include "data/asset_key.h"

struct LoadMaskArrays;

// Builds the roster of `count` ships from their keys. Ships arrive with the
// song play; until then the roster stays empty.
void play_build_ship_roster(const AssetKey* keys, uint32_t count);
// ORs ship i's bit (i + 11) into the masks of its assets.
void play_mark_ship_assets(LoadMaskArrays* masks, const AssetKey* keys, uint32_t count);
// Once a frame, unless the saved game is loading.
void play_update_ship_streaming();
