// The roster and the ship marks over a database written by the archive
// writer: sixteen ship rows, one key without a row.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "data/loader_fixture.h"
#include "data/loading/loader.h"
#include "play/ship/roster.h"

namespace {

constexpr uint32_t kShipNs = 0x53484950;

AssetKey ship_key(uint32_t index) { return AssetKey{kShipNs, 0x100 + index}; }

// One 40-byte ship row per key: no model keys, its index in the values.
Bytes ship_archive(uint32_t ships) {
  Bytes boot;
  AdbSource db;
  db.refs = {"boot.bin"};
  AdbTableSource table{type_hash(85), {}, {}, {}, {}, {}};
  std::vector<Bytes> rows;
  for (uint32_t i = 0; i < ships; ++i) {
    table.keys.push_back(ship_key(i));
    Bytes r(40, 0);
    r[32] = uint8_t(i);
    rows.push_back(r);
  }
  table.columns = {adb_pack_offsets(0, &boot, rows, 8)};
  db.tables = {table};
  WadSource w;
  w.chunks = {WadChunk{}};
  w.files = {{"/adb/global.adb", write_adb(db), 0}, {"/ad/boot.bin", boot, 0}};
  return write_wad(w);
}

struct ShipRoster : ::testing::Test {
  LoaderWorld world;
  void TearDown() override { play_build_ship_roster(nullptr, 0); }
};

// Ship 0's rows get bit 11, ship 15's bit 26; a key without a ship row
// marks nothing and keeps its place in the roster with empty rows.
TEST_F(ShipRoster, EachShipMarksItsOwnBit) {
  world.load(ship_archive(16));
  std::vector<AssetKey> keys;
  for (uint32_t i = 0; i < 16; ++i) keys.push_back(ship_key(i));
  keys[3] = AssetKey{kShipNs, 0x999};
  ASSERT_EQ(g_global_block.table_count, 1u);
  std::vector<uint32_t> words(g_global_block.tables[0].row_count, 0);
  uint32_t* tables[1] = {words.data()};
  LoadMaskArrays masks{tables, nullptr};
  play_mark_ship_assets(&masks, keys.data(), uint32_t(keys.size()));
  struct Case {
    uint32_t row;
    uint32_t mask;
  };
  const Case cases[] = {{0, 0x800}, {1, 0x1000}, {3, 0}, {15, 0x4000000}};
  for (const Case& c : cases) EXPECT_EQ(words[c.row], c.mask) << "row " << c.row;
  play_build_ship_roster(keys.data(), uint32_t(keys.size()));
  EXPECT_EQ(play_ship_count(), 16u);
  EXPECT_TRUE(bool(g_ship_roster[0].row));
  EXPECT_FALSE(bool(g_ship_roster[3].row));
  EXPECT_FALSE(bool(g_ship_roster[0].model));  // no model key
}

TEST_F(ShipRoster, AtMostSixteenShips) {
  world.load(ship_archive(2));
  std::vector<AssetKey> keys(40, ship_key(0));
  play_build_ship_roster(keys.data(), uint32_t(keys.size()));
  EXPECT_EQ(play_ship_count(), kShipRosterCapacity);
}

// Two ships with lists in their name groups (ship 0 group 0, ship 1 group
// 1) and head attributes under their model namespaces.
constexpr uint32_t kModelNs = 0x6D6F646C, kOtherNs = 0x1234;

Bytes f32_bytes(std::initializer_list<float> values) {
  Bytes b;
  for (float v : values) {
    uint8_t w[4];
    std::memcpy(w, &v, 4);
    b.insert(b.end(), w, w + 4);
  }
  return b;
}

// A child table of `type`: rows {value, node word}, grouped by ship.
struct ChildRow {
  uint32_t ship;
  Bytes value;
  uint32_t node;
};
AdbTableSource child_table(uint32_t type, const std::vector<ChildRow>& rows, Bytes* boot) {
  AdbTableSource t{type_hash(type), {}, {}, {}, {}, {}};
  std::vector<Bytes> values;
  uint16_t start[3] = {0, 0, 0};
  for (uint32_t i = 0; i < rows.size(); ++i) {
    t.keys.push_back(AssetKey{0x4C495354, type * 100 + i});
    t.row_words.push_back(rows[i].node);
    values.push_back(rows[i].value);
    for (uint32_t g = rows[i].ship + 1; g < 3; ++g) start[g] = uint16_t(i + 1);
  }
  t.groups = {start[0], start[1], start[2]};
  t.columns = {adb_pack_offsets(0, boot, values, 4)};
  return t;
}

Bytes listed_ship_archive() {
  Bytes boot;
  AdbSource db;
  db.refs = {"boot.bin"};
  AdbTableSource ships{type_hash(85), {ship_key(0), ship_key(1)}, {}, {}, {0, 1}, {}};
  std::vector<Bytes> rows;
  for (uint32_t i = 0; i < 2; ++i) {
    Bytes r(40, 0);
    const AssetKey model{i ? kOtherNs : kModelNs, 0x77};  // no such model: lists still build
    std::memcpy(&r[16], &model, sizeof model);
    rows.push_back(r);
  }
  ships.columns = {adb_pack_offsets(0, &boot, rows, 8)};
  const auto with = [](std::initializer_list<uint8_t> head, const Bytes& tail) {
    Bytes b(head);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  db.tables = {
      ships,
      child_table(125, {{0, {3}, 2}, {0, {0}, 4}, {1, {7}, 1}}, &boot),
      child_table(133, {{0, with({1, 0, 0, 0}, f32_bytes({0.5f})), 3}}, &boot),
      child_table(156, {{1, with({1, 0, 0, 0}, f32_bytes({2.0f, 0.25f, 0.1f})), 5}}, &boot),
      child_table(98, {{0, {0}, 6}}, &boot),
      child_table(100, {{0, {0}, 8}, {1, {0}, 9}}, &boot),
  };
  db.names = {{play_ship_attribute_hash(kModelNs, "0|KEEP_head"), {5}},
              {play_ship_attribute_hash(kOtherNs, "|KEEP_head"), {0xFE}}};
  WadSource w;
  w.chunks = {WadChunk{}};
  w.files = {{"/adb/global.adb", write_adb(db), 0}, {"/ad/boot.bin", boot, 0}};
  return write_wad(w);
}

TEST_F(ShipRoster, ListsComeFromTheShipsOwnGroup) {
  world.load(listed_ship_archive());
  const AssetKey keys[2] = {ship_key(0), ship_key(1)};
  play_build_ship_roster(keys, 2);
  const ShipRecord& a = g_ship_roster[0];
  const ShipRecord& b = g_ship_roster[1];
  struct Case {
    const ShipRecord* ship;
    ShipList list;
    uint8_t count;
  };
  const Case counts[] = {{&a, kShipParts, 2}, {&a, kShipSpins, 1},    {&a, kShipBobs, 0},
                         {&a, kShipEmitters, 2}, {&a, kShipRigs, 0}, {&b, kShipParts, 1},
                         {&b, kShipSpins, 0}, {&b, kShipBobs, 1},    {&b, kShipEmitters, 1}};
  for (const Case& c : counts)
    EXPECT_EQ(c.ship->counts[c.list], c.count) << "ship " << (c.ship == &b) << " list " << c.list;
  ASSERT_EQ(a.counts[kShipParts], 2u);
  EXPECT_EQ(a.parts[0].kind, 3u);
  EXPECT_EQ(a.parts[0].node, 2u);
  EXPECT_EQ(a.parts[1].node, 4u);
  EXPECT_EQ(b.parts[0].kind, 7u);
  EXPECT_FLOAT_EQ(a.spins[0].turns_per_second, 0.5f);
  EXPECT_EQ(a.spins[0].node, 3u);
  EXPECT_EQ(b.bobs[0].kind, 1u);
  EXPECT_FLOAT_EQ(b.bobs[0].amplitude, 0.1f);
  // Emitter nodes are tagged by their row type, in type order.
  EXPECT_EQ(a.emitters[0].type, 0u);
  EXPECT_EQ(a.emitters[0].node, 6u);
  EXPECT_EQ(a.emitters[1].type, 2u);
  EXPECT_EQ(a.emitters[1].node, 8u);
  EXPECT_EQ(a.rigs, nullptr);
}

// A ship's marks reach the rows of its group and no other ship's.
TEST_F(ShipRoster, MarksReachTheShipsGroupRows) {
  world.load(listed_ship_archive());
  const AssetKey keys[2] = {ship_key(0), ship_key(1)};
  std::vector<std::vector<uint32_t>> words;
  std::vector<uint32_t*> tables;
  for (uint32_t t = 0; t < g_global_block.table_count; ++t) words.emplace_back(g_global_block.tables[t].row_count, 0);
  for (auto& w : words) tables.push_back(w.data());
  LoadMaskArrays masks{tables.data(), nullptr};
  play_mark_ship_assets(&masks, keys, 2);
  const auto table_of = [](uint32_t type) {
    for (uint32_t t = 0; t < g_global_block.table_count; ++t)
      if (g_global_block.tables[t].type_hash == type_hash(type)) return t;
    return 0u;
  };
  // The part rows: two of ship 0, one of ship 1; then the ship rows.
  const uint32_t parts = table_of(125), ships = table_of(85);
  EXPECT_EQ(words[parts][0], 0x800u);
  EXPECT_EQ(words[parts][1], 0x800u);
  EXPECT_EQ(words[parts][2], 0x1000u);
  EXPECT_EQ(words[ships][1], 0x1000u);
}

// Head attributes: a missing second byte copies the first; a missing first
// byte takes the bare "|KEEP_head" value; none at all: no head swing.
TEST_F(ShipRoster, HeadAttributesFallBack) {
  world.load(listed_ship_archive());
  const AssetKey keys[3] = {ship_key(0), ship_key(1), AssetKey{kShipNs, 0x999}};
  play_build_ship_roster(keys, 3);
  EXPECT_EQ(g_ship_roster[0].head[0], 5);
  EXPECT_EQ(g_ship_roster[0].head[1], 5);
  EXPECT_EQ(g_ship_roster[1].head[0], -2);
  EXPECT_EQ(g_ship_roster[1].head[1], -2);
  EXPECT_EQ(g_ship_roster[0].node_drop, 0.0f);  // no model, no drop node
  EXPECT_EQ(g_ship_roster[0].big_head_nodes[0], 255u);
}

}  // namespace
