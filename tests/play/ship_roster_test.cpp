// The roster and the ship marks over a database written by the archive
// writer: sixteen ship rows, one key without a row.
#include <gtest/gtest.h>

#include <vector>

#include "data/loader_fixture.h"
#include "data/loader.h"
#include "play/ship_roster.h"

namespace {

constexpr uint32_t kShipNs = 0x53484950;

AssetKey ship_key(uint32_t i) { return AssetKey{kShipNs, 0x100 + i}; }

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

}  // namespace
