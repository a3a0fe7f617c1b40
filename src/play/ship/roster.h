// The ships of the game record as the front end hands them over at load:
// the roster built from their keys, and their assets marked for the load
// plan. Main thread only.
#pragma once
#include <cstdint>

#include "data/database/asset_key.h"

struct LoadMaskArrays;

constexpr uint32_t kShipRosterCapacity = 16;

// The entries of a ship's node lists. `node` is the row's per-row word, a
// node of the ship's main model that the drawing checks before use.
struct ShipPartEntry {  // part emitters: kind 0-10
  uint8_t kind;
  uint16_t node;
};
struct ShipEmitterEntry {  // node emitters: preset type 0-2
  uint8_t type;
  uint16_t node;
};
struct ShipSpinEntry {  // spinning nodes
  uint8_t flags;
  uint16_t node;
  float turns_per_second;
};
struct ShipBobEntry {  // bobbing nodes; kind 1 bobs faster by a seeded phase
  uint8_t kind;
  uint16_t node;
  float rate, phase, amplitude;
};
constexpr uint32_t kShipRigMapSize = 34;  // the largest rig's node count
struct ShipRigEntry {  // rigged attachments
  uint8_t kind;
  uint16_t node;
  AssetRowHandle model;
  uint8_t map[kShipRigMapSize];  // rig node -> model node, 255: missing
};

// The node lists of one ship, in the order they are counted.
enum ShipList : uint32_t { kShipParts, kShipEmitters, kShipSpins, kShipBobs, kShipRigs, kShipListCount };

// One ship of the roster: its rows as the ship row names them (empty when a
// row is missing or of another type).
struct ShipRecord {
  AssetRowHandle model;        // the main model, through its link row
  AssetRowHandle second_row;   // the key at byte 24 through its link row
  AssetRowHandle third_row;    // the key at byte 8 likewise
  AssetRowHandle extra_model;  // the key at byte 0, when the row has one
  AssetRowHandle row;          // the ship row itself
  float node_drop;             // minus the height of the model's drop node
  int8_t head[2];              // head node of variant 0 and 1; negative: no swing
  uint8_t big_head_nodes[2];   // the extra head's two big-head nodes, 255: absent
  uint8_t counts[kShipListCount];
  const ShipPartEntry* parts;
  const ShipEmitterEntry* emitters;
  const ShipSpinEntry* spins;
  const ShipBobEntry* bobs;
  ShipRigEntry* rigs;  // their maps are read again when the rig's model arrives
};

// Name hashes the roster looks for: the model node the ship hangs from, and
// the extra head's two nodes that the big-head option scales.
constexpr uint32_t kShipDropNodeName = 164885450u;
constexpr uint32_t kShipBigHeadNodeA = 0x704C454Bu, kShipBigHeadNodeB = 0x08F05EDDu;
// The name-record hash of a ship attribute: the text's hash continued from
// the namespace of the ship's model key.
uint32_t play_ship_attribute_hash(uint32_t ns, const char* text);

extern ShipRecord g_ship_roster[kShipRosterCapacity];

// Builds the roster of `count` ships from their keys; a key whose row is not
// a ship row still takes its place, with empty rows. What the models tell
// (drop node, extra head's nodes, rig maps) reads as absent until their
// package is in memory.
void play_build_ship_roster(const AssetKey* keys, uint32_t count);
// Reads the models' facts of every ship again, once a ship package has
// attached (a ship's models stream with its package, after the roster is
// built).
void play_refresh_ship_roster();
// Ships in the roster.
uint32_t play_ship_count();
// The model row data of roster ship `ship`, null when it has none or the
// ship is not in the roster.
const uint8_t* play_ship_model_data(uint32_t ship);
// How far the ship hangs below its transform; 0 outside the roster.
float play_ship_node_drop(uint32_t ship);
// The model row data of a row handle when it is a model that opens, or null.
const uint8_t* play_roster_model_data(AssetRowHandle row);
// The model row data its deliveries fly as (the third row), or null.
const uint8_t* play_ship_span_model_data(uint32_t ship);
// ORs ship i's bit (i + 11) into the masks of its row and what it needs.
void play_mark_ship_assets(LoadMaskArrays* masks, const AssetKey* keys, uint32_t count);
