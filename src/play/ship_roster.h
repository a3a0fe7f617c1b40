// The ships of the game record as the front end hands them over at load:
// the roster built from their keys, and their assets marked for the load
// plan. Main thread only.
#pragma once
#include <cstdint>

#include "data/asset_key.h"

struct LoadMaskArrays;

constexpr uint32_t kShipRosterCapacity = 16;

// One ship of the roster: its rows as the ship row names them (empty when a
// row is missing or of another type).
struct ShipRecord {
  AssetRowHandle model;        // the main model, through its link row
  AssetRowHandle second_row;   // the key at byte 24 through its link row
  AssetRowHandle third_row;    // the key at byte 8 likewise
  AssetRowHandle extra_model;  // the key at byte 0, when the row has one
  AssetRowHandle row;          // the ship row itself
};

extern ShipRecord g_ship_roster[kShipRosterCapacity];

// Builds the roster of `count` ships from their keys; a key whose row is not
// a ship row still takes its place, with empty rows.
void play_build_ship_roster(const AssetKey* keys, uint32_t count);
// Ships in the roster.
uint32_t play_ship_count();
// The model row data of roster ship `ship`, null when it has none or the
// ship is not in the roster.
const uint8_t* play_ship_model_data(uint32_t ship);
// The model row data its deliveries fly as (the third row), or null.
const uint8_t* play_ship_span_model_data(uint32_t ship);
// ORs ship i's bit (i + 11) into the masks of its row and what it needs.
void play_mark_ship_assets(LoadMaskArrays* masks, const AssetKey* keys, uint32_t count);
