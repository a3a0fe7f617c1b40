/*
 * Resolves the ships' keys to database rows once, then answers model lookups from the stored
 * handles. Building reads each ship row's bytes and follows the keys inside them through link
 * rows; a lookup checks the handle's type and data again before it gives out a pointer. Marking
 * for the load plan starts from the keys and does not need the roster, but it caps the count
 * alike, so index i means the same ship in both.
 */
#include "play/ship_roster.h"

#include <cstdio>
#include <cstring>

#include "core/arena.h"
#include "data/asset_database.h"
#include "data/loader.h"
#include "data_tables/model_row.h"
#include "generated/content_ids.h"
#include "platform/os/os_harness_notes.h"

ShipRecord g_ship_roster[kShipRosterCapacity];

namespace {

constexpr uint32_t kShipRowType = 85;
constexpr uint32_t kShipRowBytes = 40;
// Where the ship row keeps its keys.
constexpr uint32_t kShipExtraModelKey = 0, kShipThirdKey = 8, kShipModelKey = 16, kShipSecondKey = 24;

// Bounds every lookup by ship number: a shorter rebuild leaves the old entries past the count in
// the array.
uint32_t g_roster_count = 0;

// Copied out byte by byte, so the key may sit at any alignment in the row data.
AssetKey roster_key_at(const uint8_t* p) {
  AssetKey k;
  std::memcpy(&k, p, sizeof k);
  return k;
}

// The row a key's link row names (aliases resolved), of any type.
AssetRowHandle roster_linked_row(AssetKey key) {
  if (key.is_null()) return AssetRowHandle{};
  key = adb_resolve_alias(key, &g_global_db);
  const AssetRowHandle link = adb_find_typed(&g_global_db, key, kRecordModelLink);
  if (!link) return AssetRowHandle{};
  const AdbSpan span = adb_row_column_span(link, 0, &g_global_db);
  if (!span || span.size < sizeof(AssetKey)) return AssetRowHandle{};
  // Found by hash without a type check; roster_model_data checks the type before the bytes are
  // read as a model.
  const AdbHashNode* node = adb_hash_find(roster_key_at(span.data), g_global_db.hash, &g_global_db);
  return node ? node->row : AssetRowHandle{};
}

// *row is set before the length check, so a ship row shorter than 40 bytes returns null here yet
// leaves its handle in the roster.
const uint8_t* ship_row_bytes(AssetKey key, AssetRowHandle* row) {
  *row = g_global_db.hash ? adb_find_typed(&g_global_db, key, kShipRowType) : AssetRowHandle{};
  if (!*row) return nullptr;
  const AdbSpan span = adb_row_column_span(*row, 0, &g_global_db);
  return span && span.size >= kShipRowBytes ? span.data : nullptr;
}

}  // namespace

void play_build_ship_roster(const AssetKey* keys, uint32_t count) {
  g_roster_count = count < kShipRosterCapacity ? count : kShipRosterCapacity;
  for (uint32_t i = 0; i < g_roster_count; ++i) {
    ShipRecord& s = g_ship_roster[i];
    s = ShipRecord{};
    const uint8_t* r = ship_row_bytes(keys[i], &s.row);
    if (!r) continue;
    const AssetKey model = roster_key_at(r + kShipModelKey);
    s.model = adb_find_linked_model(model.ns, model.name);
    s.second_row = roster_linked_row(roster_key_at(r + kShipSecondKey));
    s.third_row = roster_linked_row(roster_key_at(r + kShipThirdKey));
    const AssetKey extra = roster_key_at(r + kShipExtraModelKey);
    if (!extra.is_null()) s.extra_model = adb_find_linked_model(extra.ns, extra.name);
  }
  uint32_t models = 0;
  for (uint32_t i = 0; i < g_roster_count; ++i) models += bool(g_ship_roster[i].model);
  char text[48];
  std::snprintf(text, sizeof text, "ship roster: %u ships, %u models", unsigned(g_roster_count), unsigned(models));
  os_harness_note(text);
}

uint32_t play_ship_count() { return g_roster_count; }

namespace {
const uint8_t* roster_model_data(AssetRowHandle row) {
  if (!row) return nullptr;
  AdbTableRecord table{};
  if (!adb_row_table(row, &g_global_db, &table) || table.type_id != kRecordModel) return nullptr;
  const AdbSpan span = adb_row_column_span(row, 0, &g_global_db);
  ModelView view;
  // The view is opened just to validate: data it does not accept gives null, the same as a ship
  // without a model.
  return span && view.open(span.data, span.size) ? span.data : nullptr;
}
}  // namespace

const uint8_t* play_ship_model_data(uint32_t ship) {
  return ship < g_roster_count ? roster_model_data(g_ship_roster[ship].model) : nullptr;
}

const uint8_t* play_ship_span_model_data(uint32_t ship) {
  return ship < g_roster_count ? roster_model_data(g_ship_roster[ship].third_row) : nullptr;
}

void play_mark_ship_assets(LoadMaskArrays* masks, const AssetKey* keys, uint32_t count) {
  if (!masks || !masks->table_masks) return;
  if (count > kShipRosterCapacity) count = kShipRosterCapacity;
  for (uint32_t i = 0; i < count; ++i) {
    AssetRowHandle row;
    if (!ship_row_bytes(keys[i], &row)) continue;
    // What the gather takes from the arena is needed only until the marking is done; restoring
    // after each ship keeps the scratch from adding up over the loop.
    const ArenaMark mark = arena_mark();
    uint32_t n = 0;
    const AssetRowHandle* needed = adb_gather_dependencies(1, &row, &n);
    if (needed) adb_mark_refs(n, needed, load_mask_ship(i), masks->table_masks);
    arena_restore(mark);
  }
}
