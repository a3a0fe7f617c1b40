#include "play/song/difficulty_records.h"

#include <gtest/gtest.h>

#include "data/archive_fixture.h"

namespace {

// A database with the play's records (type 38) and difficulty records
// (type 20) for two of the three icons, each with an image and a bitmap
// column, and one record of another type under the third icon's key.
Bytes difficulty_image() {
  Bytes rows;
  AdbSource db;
  db.refs = {"rows.bin"};
  AdbTableSource play{type_hash(kRecordPlayRecords), {{0x5, 1}}, {}, {}, {}, {}};
  AdbTableSource icons{type_hash(kRecordBitImage), {kDifficultyIconKeys[1], kDifficultyIconKeys[3]}, {}, {}, {}, {}};
  icons.columns = {adb_pack_fixed(0, &rows, {Bytes(4, 0x11), Bytes(4, 0x13)}, 4),
                   adb_pack_fixed(0, &rows, {Bytes(2, 0x21), Bytes(2, 0x23)}, 2)};
  AdbTableSource other{type_hash(7), {kDifficultyIconKeys[2]}, {}, {}, {}, {}};
  db.tables = {play, icons, other};
  WadSource s;
  s.chunks = {WadChunk{}};
  s.files = {{"/adb/global.adb", write_adb(db), 0}, {"/ad/rows.bin", rows, 0}};
  return write_wad(s);
}

TEST(DifficultyRecords, ThePlayRecordsBindingBindsTheIconsItFinds) {
  reset_global_database();
  adb_set_record_type_owners(kPlayRecordOwners);
  adb_register_record_types();
  ASSERT_NE(g_record_types[kRecordPlayRecords].hooks.bind_main, nullptr);
  {
    MemoryArchive archive{difficulty_image()};
    ASSERT_TRUE(archive.ok);
    AdbBlock block{};
    g_global_db.depth = 1;
    ASSERT_TRUE(attach_memory_block(archive, "/adb/global.adb", &block, &g_global_db));
    adb_build_hash_table_in_arena(&g_global_db);
    g_difficulty_icons[2] = DifficultyIcon{block.base, block.base};  // left from an earlier binding
    g_record_types[kRecordPlayRecords].hooks.bind_main(&g_record_types[kRecordPlayRecords], &g_global_db,
                                                  AdbTableRef{&block, &block.tables[0], 0});
    EXPECT_EQ(g_difficulty_icons[0].image, nullptr);
    ASSERT_NE(g_difficulty_icons[1].image, nullptr);
    EXPECT_EQ(g_difficulty_icons[1].image[0], 0x11);
    EXPECT_EQ(g_difficulty_icons[1].bitmap[0], 0x21);
    EXPECT_EQ(g_difficulty_icons[2].image, nullptr);  // a record of another type is no icon
    EXPECT_EQ(g_difficulty_icons[2].bitmap, nullptr);
    ASSERT_NE(g_difficulty_icons[3].image, nullptr);
    EXPECT_EQ(g_difficulty_icons[3].image[0], 0x13);
    EXPECT_EQ(g_difficulty_icons[3].bitmap[0], 0x23);
    // Without a database nothing is bound.
    play_bind_difficulty_records(AdbTableRef{}, nullptr);
    EXPECT_EQ(g_difficulty_icons[1].image, nullptr);
  }
  adb_set_record_type_owner(kRecordPlayRecords, nullptr);
  reset_global_database();
}

}  // namespace
