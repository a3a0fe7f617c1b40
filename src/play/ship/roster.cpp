/*
 * Resolves the ship keys it is given into a fixed table of records and reads from the database
 * what drawing each ship needs. play_build_ship_roster comes first: it finds the rows, builds the
 * node lists from the rows that share the ship row's name group, then reads what the models' own
 * data tell. That last step finds nothing while the data is not in memory, so
 * play_refresh_ship_roster repeats it alone later. play_mark_ship_assets works from the keys and
 * not from the table, so it does not need the roster built.
 */
#include "play/ship/roster.h"

#include <cstdio>
#include <cstring>

#include "core/memory/arena.h"
#include "data/database/asset_database.h"
#include "data/loading/loader.h"
#include "core/text/hash.h"
#include "core/math/mat34.h"
#include "data_tables/render/model_row.h"
#include "data/database/refused_rows.h"
#include "env/kinds/ship_rigs.h"
#include "generated/content_ids.h"
#include "platform/os/os_harness_notes.h"

ShipRecord g_ship_roster[kShipRosterCapacity];

namespace {

constexpr uint32_t kShipRowType = 85;
constexpr uint32_t kShipRowBytes = 40;
// Where the ship row keeps its keys.
constexpr uint32_t kShipExtraModelKey = 0, kShipThirdKey = 8, kShipModelKey = 16, kShipSecondKey = 24;

uint32_t g_roster_count = 0;

AssetKey roster_key_at(const uint8_t* bytes) {
  AssetKey k;
  // Copied byte by byte, since a row's bytes need not be aligned for an AssetKey.
  std::memcpy(&k, bytes, sizeof k);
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
  // The link row's data starts with the key of its target. This second lookup asks for no type, so
  // whoever uses the handle has to check what kind of row came back.
  const AdbHashNode* node = adb_hash_find(roster_key_at(span.data), g_global_db.hash, &g_global_db);
  return node ? node->row : AssetRowHandle{};
}

// Finds the ship row of a key and returns its bytes, or null. A row shorter than 40 bytes gives
// null while *row stays set, so callers test the returned pointer and not the handle. Once the
// size has passed here, the keys at 0, 8, 16 and 24 are read without further checks.
const uint8_t* ship_row_bytes(AssetKey key, AssetRowHandle* row) {
  *row = g_global_db.hash ? adb_find_typed(&g_global_db, key, kShipRowType) : AssetRowHandle{};
  if (!*row) return nullptr;
  const AdbSpan span = adb_row_column_span(*row, 0, &g_global_db);
  return span && span.size >= kShipRowBytes ? span.data : nullptr;
}

// Row types of a ship's lists, all in the ship's name group.
constexpr uint32_t kShipRigRowType = 97, kShipEmitterRowTypes[3] = {98, 99, 100}, kShipPartRowType = 125,
                   kShipSpinRowType = 133, kShipBobRowType = 156;
constexpr uint32_t kRigModelKeyAt = 8;

}  // namespace

const uint8_t* play_roster_model_data(AssetRowHandle row) {
  if (!row) return nullptr;
  AdbTableRecord table{};
  // The type is checked before the bytes are opened as a model, so a handle to some other kind of
  // row, which roster_linked_row can return, gives null.
  if (!adb_row_table(row, &g_global_db, &table) || table.type_id != kRecordModel) return nullptr;
  const AdbSpan span = adb_row_column_span(row, 0, &g_global_db);
  ModelView view;
  return span && view.open(span.data, span.size) ? span.data : nullptr;
}

namespace {

// Walks the rows of `type` in the ship row's name group: fn(row bytes, size,
// node) for each; returns how many rows there were (at most 255 kept).
template <typename Fn>
uint32_t roster_each_group_row(AssetRowHandle ship, uint32_t type, Fn fn) {
  AdbTableRecord rec{};
  const AdbBlock* block = adb_row_table(ship, &g_global_db, &rec);
  if (!block) return 0;
  // A handle counts its tables from 1 and the block from 0, hence the - 1. An index of 0xFFFF
  // means that the row has no name group, and so no lists.
  const uint32_t group = adb_table_name_index(*block, ship.table() - 1, ship.row());
  if (group == 0xFFFF) return 0;
  AssetRowHandle first;
  const uint32_t n = adb_table_range(&g_global_db, type, ship.prefix(), &first, group);
  // kept is both the result and the slot offered to fn, and it moves on only when fn accepts. With
  // three rows of which the second is refused, fn is offered slots 0, 1 and 1, and the result is
  // 2, so the lists have no gaps. The limit of 255 lets the result fit the uint8_t counts of
  // ShipRecord.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < n && kept < 255; ++i) {
    const AssetRowHandle row = AssetRowHandle::make(first.prefix(), first.table(), first.row() + i);
    const AdbSpan span = adb_row_column_span(row, 0, &g_global_db);
    const uint16_t node = uint16_t(adb_row_extra_word(&g_global_db, row));
    if (!span) continue;
    // A row of the ship's lists that cannot be read is left out, named.
    if (fn(span.data, span.size, node, kept)) ++kept;
    else adb_note_refused_row(row);
  }
  return kept;
}

template <typename T>
T* roster_alloc(uint32_t count) {
  return count ? static_cast<T*>(arena_alloc(sizeof(T) * count, alignof(T))) : nullptr;
}

float roster_float_at(const uint8_t* bytes) {
  float f;
  std::memcpy(&f, bytes, sizeof f);
  return f;
}

// An attribute byte: the first byte of the name record of that hash.
bool roster_attribute(uint32_t hash, int8_t* out) {
  uint32_t prefix = 0;
  const uint32_t i = adb_find_name_record(&g_global_db, hash, &prefix);
  for (uint32_t b = 0; b < g_global_db.block_count; ++b) {
    const AdbBlock& block = *g_global_db.blocks[b];
    // The index holds only within blocks of the returned prefix. The bound is tested before
    // names[i] is read, and the hash is compared again so that an index that fits the block by
    // chance is not taken. On failure *out is left as it was, which roster_read_heads relies on
    // for its default of -1.
    if (block.prefix != prefix || i >= block.name_count || block.names[i].hash != hash) continue;
    const AdbSpan v = adb_name_value(block, i);
    if (!v) return false;
    *out = int8_t(v.data[0]);
    return true;
  }
  return false;
}

// The rig's node map from its model; all missing (255) while the model's
// data is not in memory.
void roster_bind_rig_map(ShipRigEntry& entry) {
  std::memset(entry.map, 255, sizeof entry.map);
  const RigTable* table = env_rig_table(entry.kind);
  const uint8_t* data = play_roster_model_data(entry.model);
  ModelView view;
  // node_count is held to the size of entry.map because the binding fills that array. The open is
  // given the largest positive size, since only the pointer is at hand here;
  // play_roster_model_data has already opened the same bytes against their real size.
  if (table && table->node_count <= kShipRigMapSize && data && view.open(data, ~0u >> 1))
    env_bind_rig_nodes(*table, view, entry.map);
}

// The node lists of ship `s` from the rows of its name group.
void roster_build_lists(ShipRecord& ship) {
  // Each list takes two passes over the same rows: this one counts the readable rows to size the
  // array, and the second fills it. The second pass may refuse rows, so the stored count can be
  // smaller than the array but never larger.
  auto count_rows = [&](uint32_t type) {
    return roster_each_group_row(ship.row, type, [](const uint8_t*, uint32_t, uint16_t, uint32_t) { return true; });
  };
  const uint32_t parts = count_rows(kShipPartRowType);
  ShipPartEntry* part = roster_alloc<ShipPartEntry>(parts);
  ship.counts[kShipParts] = uint8_t(roster_each_group_row(
      ship.row, kShipPartRowType, [&](const uint8_t* bytes, uint32_t size, uint16_t node, uint32_t third_index) {
        // The smallest size covers the last byte read below: one byte here, 8 for a spin's float
        // at 4, 16 for a bob's float at 12. The slot test keeps the write inside the array that
        // the first pass sized.
        if (size < 1 || third_index >= parts) return false;
        part[third_index] = {bytes[0], node};
        return true;
      }));
  ship.parts = part;
  const uint32_t spins = count_rows(kShipSpinRowType);
  ShipSpinEntry* spin = roster_alloc<ShipSpinEntry>(spins);
  ship.counts[kShipSpins] = uint8_t(roster_each_group_row(
      ship.row, kShipSpinRowType, [&](const uint8_t* bytes, uint32_t size, uint16_t node, uint32_t third_index) {
        if (size < 8 || third_index >= spins) return false;
        spin[third_index] = {bytes[0], node, roster_float_at(bytes + 4)};
        return true;
      }));
  ship.spins = spin;
  const uint32_t bobs = count_rows(kShipBobRowType);
  ShipBobEntry* bob = roster_alloc<ShipBobEntry>(bobs);
  ship.counts[kShipBobs] = uint8_t(roster_each_group_row(
      ship.row, kShipBobRowType, [&](const uint8_t* bytes, uint32_t size, uint16_t node, uint32_t third_index) {
        if (size < 16 || third_index >= bobs) return false;
        bob[third_index] = {bytes[0], node, roster_float_at(bytes + 4), roster_float_at(bytes + 8), roster_float_at(bytes + 12)};
        return true;
      }));
  ship.bobs = bob;
  const uint32_t rigs = count_rows(kShipRigRowType);
  ShipRigEntry* rig = roster_alloc<ShipRigEntry>(rigs);
  ship.counts[kShipRigs] = uint8_t(roster_each_group_row(
      ship.row, kShipRigRowType, [&](const uint8_t* bytes, uint32_t size, uint16_t node, uint32_t third_index) {
        if (size < kRigModelKeyAt + sizeof(AssetKey) || third_index >= rigs) return false;
        ShipRigEntry& e = rig[third_index];
        // The slot is cleared first because a refused rig leaves its fields behind, and the next
        // row is offered the same slot. A null model key is no damage: that rig is kept, with no
        // model and a map of 255s.
        e = ShipRigEntry{};
        e.kind = bytes[0];
        e.node = node;
        const AssetKey key = roster_key_at(bytes + kRigModelKeyAt);
        e.model = adb_find_linked_model(key.ns, key.name);
        // A rig whose model key finds no model is damaged.
        if (!key.is_null() && !e.model) return false;
        roster_bind_rig_map(e);
        return true;
      }));
  ship.rigs = rig;
  // Emitter nodes by type: rows of the three types in turn, tagged 0, 1, 2.
  uint32_t emitters = 0;
  for (uint32_t type : kShipEmitterRowTypes) emitters += count_rows(type);
  ShipEmitterEntry* emitter = roster_alloc<ShipEmitterEntry>(emitters);
  // The slot that roster_each_group_row passes starts again at 0 for each type, so the three types
  // share this counter instead. Together they could pass 255, which the uint8_t count cannot hold,
  // hence the second test in the callback.
  uint32_t kept = 0;
  for (uint32_t tag = 0; tag < 3; ++tag)
    roster_each_group_row(ship.row, kShipEmitterRowTypes[tag], [&](const uint8_t*, uint32_t, uint16_t node, uint32_t) {
      if (kept >= emitters || kept >= 255) return false;
      emitter[kept++] = {uint8_t(tag), node};
      return true;
    });
  ship.counts[kShipEmitters] = uint8_t(kept);
  ship.emitters = emitter;
}

// The head nodes of the two variants, from the ship's attribute records.
void roster_read_heads(ShipRecord& ship, uint32_t model_ns) {
  // Each variant falls back on the one before it. With only the plain record, holding 7, both
  // heads are 7; with only the "1|" record, holding 5, they are -1 and 5. With no record at all
  // both stay -1, which means no swing.
  int8_t base = -1, head0, head1;
  roster_attribute(play_ship_attribute_hash(model_ns, "|KEEP_head"), &base);
  if (!roster_attribute(play_ship_attribute_hash(model_ns, "0|KEEP_head"), &head0)) head0 = base;
  if (!roster_attribute(play_ship_attribute_hash(model_ns, "1|KEEP_head"), &head1)) head1 = head0;
  ship.head[0] = head0;
  ship.head[1] = head1;
}

// What the ship's models themselves tell: the drop height, the extra head's
// nodes and the rig maps. Without a model's data (its package not loaded)
// they read as absent: drop 0, nodes and maps 255.
void roster_read_model_facts(ShipRecord& ship) {
  // Every fact goes back to its absent value before it is read, because this runs again on a
  // refresh and must not keep a value from a model that no longer opens.
  ship.node_drop = 0.0f;
  ModelView view;
  const uint8_t* model = play_roster_model_data(ship.model);
  if (model && view.open(model, ~0u >> 1) && view.has_node_names()) {
    for (uint32_t i = 0; i < view.h.node_count; ++i) {
      if (view.node_name(i) != kShipDropNodeName) continue;
      Mat34 m;
      std::memcpy(&m, model + view.h.nodes + i * sizeof(Mat34), sizeof m);
      // The w of the matrix's second row is the node's height, so a node at -1.5 gives a drop of
      // 1.5. The first node with the name wins.
      ship.node_drop = -m.r[1].w;
      break;
    }
  }
  ship.big_head_nodes[0] = ship.big_head_nodes[1] = 255;
  const uint8_t* extra = play_roster_model_data(ship.extra_model);
  if (extra && view.open(extra, ~0u >> 1) && view.has_node_names()) {
    // Walking down from the last node leaves the lowest index in place when a name occurs twice.
    // Indices from 255 up are skipped, since they do not fit the byte and 255 itself means absent.
    for (uint32_t i = view.h.node_count; i-- > 0;) {
      if (i >= 255) continue;
      if (view.node_name(i) == kShipBigHeadNodeA) ship.big_head_nodes[0] = uint8_t(i);
      if (view.node_name(i) == kShipBigHeadNodeB) ship.big_head_nodes[1] = uint8_t(i);
    }
  }
  // The rig maps are bound again here because a rig's model can arrive after its list was built;
  // the lists themselves do not change.
  for (uint32_t r = 0; ship.rigs && r < ship.counts[kShipRigs]; ++r) roster_bind_rig_map(ship.rigs[r]);
}

void roster_note_ship(uint32_t index) {
  const ShipRecord& s = g_ship_roster[index];
  char lists[96];
  // The five list counts are printed in the order of ShipList, except that the head shown is that
  // of variant 1 alone.
  std::snprintf(lists, sizeof lists, "ship %u nodes: head %d, drop %.2f, lists %u %u %u %u %u", unsigned(index),
                int(s.head[1]), double(s.node_drop), unsigned(s.counts[kShipParts]), unsigned(s.counts[kShipEmitters]),
                unsigned(s.counts[kShipSpins]), unsigned(s.counts[kShipBobs]), unsigned(s.counts[kShipRigs]));
  os_harness_note(lists);
  for (uint32_t r = 0; r < s.counts[kShipRigs]; ++r) {
    std::snprintf(lists, sizeof lists, "ship %u rig %u: kind %u on node %u, %s", unsigned(index), unsigned(r),
                  unsigned(s.rigs[r].kind), unsigned(s.rigs[r].node),
                  play_roster_model_data(s.rigs[r].model) ? "model found" : "no model");
    os_harness_note(lists);
  }
  if (play_roster_model_data(s.extra_model)) {
    std::snprintf(lists, sizeof lists, "ship %u extra head: big-head nodes %d %d", unsigned(index),
                  int(s.big_head_nodes[0]), int(s.big_head_nodes[1]));
    os_harness_note(lists);
  }
}

}  // namespace

uint32_t play_ship_attribute_hash(uint32_t ns, const char* text) {
  uint32_t h = ns;
  // Characters are added as signed values, so a byte of 0xE9 adds -23, and the sum wraps at 32
  // bits. From a namespace of 5, the text "0" (code 48) gives 5 * 33 + 48 = 213. An empty text
  // gives the namespace itself.
  for (; *text; ++text) h = h * 33u + uint32_t(int32_t(static_cast<signed char>(*text)));
  return h;
}

void play_build_ship_roster(const AssetKey* keys, uint32_t count) {
  // Keys past the sixteenth are dropped. Roster index i always belongs to keys[i], which is why an
  // unreadable ship below is skipped without closing the gap.
  g_roster_count = count < kShipRosterCapacity ? count : kShipRosterCapacity;
  for (uint32_t i = 0; i < g_roster_count; ++i) {
    ShipRecord& s = g_ship_roster[i];
    s = ShipRecord{};
    const uint8_t* r = ship_row_bytes(keys[i], &s.row);
    if (!r) {
      // The game record names a ship that cannot be read: damaged.
      if (!keys[i].is_null()) adb_note_refused_key(kRecordShip, keys[i]);
      continue;
    }
    const AssetKey model = roster_key_at(r + kShipModelKey);
    s.model = adb_find_linked_model(model.ns, model.name);
    s.second_row = roster_linked_row(roster_key_at(r + kShipSecondKey));
    s.third_row = roster_linked_row(roster_key_at(r + kShipThirdKey));
    const AssetKey extra = roster_key_at(r + kShipExtraModelKey);
    if (!extra.is_null()) s.extra_model = adb_find_linked_model(extra.ns, extra.name);
    roster_read_heads(s, model.ns);
    // The lists come from the arena and the record keeps bare pointers to them, so that memory has
    // to last as long as the roster is used. They are built before the model facts, which go
    // through ship.rigs.
    roster_build_lists(s);
    roster_read_model_facts(s);
  }
  uint32_t models = 0;
  // Counts the ships whose model row was found, whether or not the model's data is in memory yet.
  for (uint32_t i = 0; i < g_roster_count; ++i) models += bool(g_ship_roster[i].model);
  char text[48];
  std::snprintf(text, sizeof text, "ship roster: %u ships, %u models", unsigned(g_roster_count), unsigned(models));
  os_harness_note(text);
}

void play_refresh_ship_roster() {
  for (uint32_t i = 0; i < g_roster_count; ++i) {
    ShipRecord& s = g_ship_roster[i];
    if (!s.row) continue;
    roster_read_model_facts(s);
    // A ship is noted only once its main model can be read, since before that its drop and maps
    // would show nothing but absent values.
    if (play_roster_model_data(s.model)) roster_note_ship(i);
  }
}

uint32_t play_ship_count() { return g_roster_count; }

const uint8_t* play_ship_model_data(uint32_t ship) {
  return ship < g_roster_count ? play_roster_model_data(g_ship_roster[ship].model) : nullptr;
}

float play_ship_node_drop(uint32_t ship) { return ship < g_roster_count ? g_ship_roster[ship].node_drop : 0.0f; }

// third_row may be a row of any type; the type check in play_roster_model_data turns all but a
// model into null.
const uint8_t* play_ship_span_model_data(uint32_t ship) {
  return ship < g_roster_count ? play_roster_model_data(g_ship_roster[ship].third_row) : nullptr;
}

void play_mark_ship_assets(LoadMaskArrays* masks, const AssetKey* keys, uint32_t count) {
  if (!masks || !masks->table_masks) return;
  if (count > kShipRosterCapacity) count = kShipRosterCapacity;
  for (uint32_t i = 0; i < count; ++i) {
    AssetRowHandle row;
    if (!ship_row_bytes(keys[i], &row)) continue;
    // The lists below are scratch for one ship. Each way out of the loop body after this point has
    // to restore the mark, or the arena would grow with every ship.
    const ArenaMark mark = arena_mark();
    // The ship row and every row of its name group.
    AdbTableRecord rec{};
    const AdbBlock* block = adb_row_table(row, &g_global_db, &rec);
    const uint32_t group = block ? adb_table_name_index(*block, row.table() - 1, row.row()) : 0xFFFFu;
    const uint32_t members = group != 0xFFFF ? adb_count_group_rows(row.prefix(), &g_global_db, group) : 0;
    // One slot more than the group has members: slot 0 is the ship row itself, so that it is
    // marked even when it has no name group.
    AssetRowHandle* rows = static_cast<AssetRowHandle*>(
        arena_alloc(sizeof(AssetRowHandle) * (members + 1), alignof(AssetRowHandle)));
    if (!rows) {
      arena_restore(mark);
      continue;
    }
    rows[0] = row;
    const uint32_t listed = members ? adb_list_group_rows(&g_global_db, rows + 1, row.prefix(), group) : 0;
    uint32_t n = 0;
    const AssetRowHandle* needed = adb_gather_dependencies(1 + listed, rows, &n);
    // Marking has to come before arena_restore, while the lists taken from the arena are still
    // valid.
    if (needed) adb_mark_refs(n, needed, load_mask_ship(i), masks->table_masks);
    arena_restore(mark);
  }
}
