// The ship rows' and rig rows' references: a ship's marks reach the link
// rows of the models its row and its rigs name, and no other ship's.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "data/loader_fixture.h"
#include "data/loading/loader.h"
#include "play/ship/records.h"
#include "play/ship/roster.h"

namespace {

constexpr uint32_t kLinkNs = 0x6D6F646C;

AssetKey records_ship_key(uint32_t index) { return AssetKey{0x53484950, 0x200 + index}; }

// Two ships: the first names links 1 (byte 16) and 2 (byte 0), the second
// link 3 (byte 8) and carries a rig of link 4; link 5 is named by nothing.
Bytes records_archive() {
  Bytes boot;
  AdbSource db;
  db.refs = {"boot.bin"};
  AdbTableSource ships{type_hash(85), {records_ship_key(0), records_ship_key(1)}, {}, {}, {0, 1}, {}};
  std::vector<Bytes> rows(2, Bytes(40, 0));
  const auto put = [](Bytes* row, uint32_t at, uint32_t link) {
    const AssetKey key{kLinkNs, link};
    std::memcpy(row->data() + at, &key, sizeof key);
  };
  put(&rows[0], 16, 1);
  put(&rows[0], 0, 2);
  put(&rows[1], 8, 3);
  ships.columns = {adb_pack_offsets(0, &boot, rows, 8)};
  AdbTableSource links{type_hash(44), {}, {}, {}, {}, {}};
  std::vector<Bytes> link_rows;
  for (uint32_t l = 1; l <= 5; ++l) {
    links.keys.push_back(AssetKey{kLinkNs, l});
    link_rows.push_back(Bytes(8, 0));
  }
  links.columns = {adb_pack_offsets(0, &boot, link_rows, 8)};
  AdbTableSource rigs{type_hash(97), {AssetKey{0x52494721, 1}}, {}, {0, 0, 1}, {}, {4}};
  Bytes rig(48, 0);
  put(&rig, 8, 4);
  rigs.columns = {adb_pack_offsets(0, &boot, {rig}, 8)};
  db.tables = {ships, links, rigs};
  db.names = {{0x53484930, {0}}, {0x53484931, {0}}};  // the ships' groups
  WadSource w;
  w.chunks = {WadChunk{}};
  w.files = {{"/adb/global.adb", write_adb(db), 0}, {"/ad/boot.bin", boot, 0}};
  return write_wad(w);
}

struct ShipRecords : ::testing::Test {
  LoaderWorld world;
  void SetUp() override {
    adb_set_record_type_owners(kShipRecordOwners);
    adb_register_record_types();
  }
  void TearDown() override {
    for (const RecordTypeOwner& o : kShipRecordOwners) adb_set_record_type_owner(o.id, nullptr);
  }
};

TEST_F(ShipRecords, MarksReachTheModelsTheShipAndItsRigsName) {
  world.load(records_archive());
  ASSERT_EQ(g_global_block.table_count, 3u);
  const AssetKey keys[2] = {records_ship_key(0), records_ship_key(1)};
  uint32_t links_table = 0;
  std::vector<std::vector<uint32_t>> words;
  std::vector<uint32_t*> tables;
  for (uint32_t t = 0; t < g_global_block.table_count; ++t) {
    words.emplace_back(g_global_block.tables[t].row_count, 0);
    if (g_global_block.tables[t].type_hash == type_hash(44)) links_table = t;
  }
  for (auto& w : words) tables.push_back(w.data());
  LoadMaskArrays masks{tables.data(), nullptr};
  play_mark_ship_assets(&masks, keys, 2);
  const uint32_t expected[5] = {0x800, 0x800, 0x1000, 0x1000, 0};
  for (uint32_t l = 0; l < 5; ++l) EXPECT_EQ(words[links_table][l], expected[l]) << "link " << l + 1;
}

}  // namespace
