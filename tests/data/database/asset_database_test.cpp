/*
 * Builds an archive in memory with a global database and a level database, attaches both as a
 * stack, and checks lookups by key, table, row, group, name record and link. The image is written
 * first, then checked and laid out, and the fixture attaches the global block before the child
 * that has it as parent. Handles used in the checks combine a block's prefix with a table and a
 * row number, so the expected values follow from the order in which the tables are listed. Every
 * test gets a freshly reset global database, because some lookups take no database argument and
 * use the shared one.
 */
#include "data/database/asset_database.h"

#include <gtest/gtest.h>

#include <cstring>

#include "../archive_fixture.h"
#include "core/math/mat34.h"

namespace {

constexpr AssetKey kA{0x10, 1};
constexpr AssetKey kDup{0x10, 4};
constexpr AssetKey kAlias1{0x20, 1}, kAlias2{0x20, 2}, kAliasAbsent{0x20, 3}, kCycleA{0x20, 5}, kCycleB{0x20, 6};
constexpr AssetKey kAbsent{0x99, 9};
constexpr AssetKey kModel{0x31, 1}, kLinkModel{0x30, 1};
constexpr AssetKey kMaterial{0x42, 1};
constexpr AssetKey kChildOnly{0x10, 5};

// A node hierarchy of three nodes in a chain, each moved along one axis.
Bytes node_hierarchy() {
  Bytes b;
  // Everything after this count depends on it: 4 entries, 3 parents, 4 words and 3 matrices. The
  // checks on node numbers rely on 0 to 2 being the valid ones.
  put_u16(&b, 3);                                  // n
  for (uint16_t e : {0, 0, 0, 1}) put_u16(&b, e);  // n + 1 entries, the last m = 1
  // With numbering from 1, 0 marks the root: the second node hangs from the first and the third
  // from the second.
  for (uint16_t p : {0, 1, 2}) put_u16(&b, p);     // parents, from 1
  put_align(&b, 4);
  for (int i = 0; i < 4; ++i) put_u32(&b, 0);  // n + m words
  put_align(&b, 16);
  // Each node moves along a different axis, so the world matrix of the last one must show 1, 2 and
  // 3 in its fourth column; a skipped parent would leave a zero there.
  const float moves[3][3] = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
  for (const auto& m : moves)
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 4; ++col) put_f32(&b, col == 3 ? m[row] : (col == row ? 1.0f : 0.0f));
  return b;
}

// The global database: tables of types 7, 1 (aliases), 8, 5, 44, 15, 40,
// 23 and 24, and name records.
Bytes global_image() {
  Bytes rows;
  AdbSource db;
  db.refs = {"rows.bin"};
  // The name 0xAAA appears twice, at records 0 and 2, to show which one a search returns. Record 1
  // is the hierarchy that table t5 refers to.
  db.names = {{0xAAA, {'f', 'i', 'r', 's', 't'}}, {0xBBB, node_hierarchy()}, {0xAAA, {'s', 'e', 'c'}}};
  // Each call appends to the shared row data, so that data may go into the archive only after the
  // last column has been packed.
  auto keys = [&](std::vector<AssetKey> items) {
    std::vector<Bytes> out;
    for (AssetKey key : items) out.push_back(key_bytes(key));
    return adb_pack_fixed(0, &rows, out, 8);
  };
  AdbTableSource t7{type_hash(7), {kA, kDup, kDup}, {}, {}, {}, {}};
  AdbTableSource aliases{type_hash(1), {kAlias1, kAlias2, kAliasAbsent, kCycleA, kCycleB}, {}, {}, {}, {}};
  // One target for each alias row, in order: the first leads to the second and so to kA, the third
  // to a key that no row has, and the last two to each other.
  aliases.columns = {keys({kAlias2, kA, kAbsent, kCycleB, kCycleA})};
  // Four group bounds make three groups, the last one empty, and 7, 8 and 9 are the rows' extra
  // words.
  AdbTableSource t8{type_hash(8), {kDup, {0x11, 1}, {0x11, 2}}, {}, {0, 1, 3, 3}, {}, {7, 8, 9}};
  t8.columns = {adb_pack_offsets(0, &rows, {Bytes(3, 0xA0), Bytes(5, 0xA1), Bytes(1, 0xA2)}, 1),
                adb_pack_fixed(0, &rows, {Bytes(2, 0xB0), Bytes(2, 0xB1), Bytes(2, 0xB2)}, 2, 2)};
  // The last two lists give each row a name record and a word. Row 0 picks node 2 of the hierarchy
  // in record 1, row 1 picks the text in record 0, and row 2 picks node 3, one past the end.
  AdbTableSource t5{type_hash(5), {{kNamedBlobNamespace, 0x77}, {1, 1}, {1, 2}}, {}, {}, {1, 0, 1}, {2, 0, 3}};
  AdbTableSource t44{type_hash(44), {kLinkModel}, {}, {}, {}, {}};
  t44.columns = {keys({kModel})};
  AdbTableSource t15{type_hash(15), {kModel}, {}, {}, {}, {}};
  AdbTableSource t40{type_hash(40), {{kShapesLinkNamespace, 0x41}}, {}, {}, {}, {}};
  t40.columns = {keys({kMaterial})};
  AdbTableSource t23{type_hash(23), {kMaterial}, {}, {}, {}, {}};
  AdbTableSource t24{type_hash(24), {{kParticleBatchNamespace, 0x51}}, {}, {}, {}, {}};
  t24.columns = {adb_pack_fixed(0, &rows, {Bytes{0x24, 0x24}}, 2)};
  // Handles number these tables from 1 in this order: t7 is 1, aliases 2, t8 3, t5 4, t44 5, t15
  // 6, t40 7, t23 8 and t24 9. Moving one changes the expected rows throughout the tests.
  db.tables = {t7, aliases, t8, t5, t44, t15, t40, t23, t24};

  AdbSource child;
  child.names = {{0xCCC, {1}}};
  // kA is repeated here on purpose, so that a lookup through the child has a row of its own to
  // prefer over the parent's.
  child.tables = {AdbTableSource{type_hash(7), {kChildOnly, kA}, {}, {}, {}, {}}};

  WadSource s;
  s.chunks = {WadChunk{}};
  s.files = {{"/adb/global.adb", write_adb(db), 0}, {"/ad/rows.bin", rows, 0}, {"/adb/level.adb", write_adb(child), 0}};
  return write_wad(s);
}

struct AssetDatabaseTest : ::testing::Test {
  ArenaScope arena;
  MemoryArchive archive{global_image()};
  AdbBlock global_block{}, child_block{};
  AssetDatabase child{};
  uint32_t g = 0;  // the global block's prefix

  void SetUp() override {
    reset_global_database();
    adb_register_record_types();
    ASSERT_TRUE(archive.ok);
    // The depth is set before the attach because the block's prefix carries it: depth 1 gives 2 <<
    // 24 and depth 2 gives 4 << 24.
    g_global_db.depth = 1;
    ASSERT_TRUE(attach_memory_block(archive, "/adb/global.adb", &global_block, &g_global_db));
    adb_build_hash_table_in_arena(&g_global_db);
    child.parent = &g_global_db;
    child.depth = 2;
    ASSERT_TRUE(attach_memory_block(archive, "/adb/level.adb", &child_block, &child));
    adb_build_hash_table_in_arena(&child);
    g = global_block.prefix;
  }
  void TearDown() override { reset_global_database(); }
  AssetRowHandle row(uint32_t table, uint32_t red) { return AssetRowHandle::make(g, table, red); }
};

TEST_F(AssetDatabaseTest, HandlesCarryTheBlockPrefixOfTheirDatabase) {
  EXPECT_EQ(g, 2u << 24);
  EXPECT_EQ(child_block.prefix, 4u << 24);
  AssetRowHandle h = row(3, 2);
  EXPECT_EQ(h.row(), 2u);
  EXPECT_EQ(h.table(), 3u);
  EXPECT_EQ(h.block(), 0u);
  EXPECT_EQ(h.depth(), 1u);
  EXPECT_EQ(g_global_db.table.mask + 1, 32u);  // 22 rows
}

TEST_F(AssetDatabaseTest, KeysAreFoundByTypeAndTheLaterOfTwoRowsWins) {
  EXPECT_EQ(adb_find_typed(&g_global_db, kA, 7), row(1, 0));
  EXPECT_EQ(adb_find_typed(&g_global_db, kA, 8), AssetRowHandle{});
  EXPECT_EQ(adb_find_typed(&g_global_db, kAbsent, 7), AssetRowHandle{});
  // kDup is in table 1 twice and in table 3 once: the last inserted wins.
  const AdbHashNode* node = adb_hash_find(kDup, g_global_db.hash, &g_global_db);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->row, row(3, 0));
  // Table 1 does hold rows of type 7 with this key, but the lookup sees only the winning row,
  // which has type 8, and does not search on.
  EXPECT_EQ(adb_find_typed(&g_global_db, kDup, 7), AssetRowHandle{});
  EXPECT_EQ(adb_type_of_row(&g_global_db, row(3, 0))->type_id, 8);
}

TEST_F(AssetDatabaseTest, AliasesAreFollowedToTheirEndAndCyclesStop) {
  EXPECT_EQ(adb_resolve_alias(kAlias1, &g_global_db), kA);  // through a second alias row
  EXPECT_EQ(adb_resolve_alias(kAliasAbsent, &g_global_db), kAbsent);
  EXPECT_EQ(adb_resolve_alias(kA, &g_global_db), kA);
  EXPECT_EQ(adb_resolve_alias(kAbsent, &g_global_db), kAbsent);
  // Either key of the cycle is accepted; what matters is that the call returns.
  AssetKey end = adb_resolve_alias(kCycleA, &g_global_db);
  EXPECT_TRUE(end == kCycleA || end == kCycleB);
}

TEST_F(AssetDatabaseTest, ColumnValuesWordsAndTablesOfARow) {
  AdbSpan v = adb_row_column_span(row(3, 1), 0, &g_global_db);
  ASSERT_TRUE(v);
  EXPECT_EQ(v.size, 5u);
  EXPECT_EQ(v.data[0], 0xA1);
  uint8_t *c0 = nullptr, *c1 = nullptr;
  adb_row_first_columns(row(3, 2), &g_global_db, &c0, &c1);
  ASSERT_NE(c0, nullptr);
  ASSERT_NE(c1, nullptr);
  EXPECT_EQ(*c0, 0xA2);
  EXPECT_EQ(*c1, 0xB2);
  EXPECT_EQ(adb_row_column(row(3, 2), 2, &g_global_db), nullptr);  // no such column
  EXPECT_EQ(adb_row_column(row(3, 3), 0, &g_global_db), nullptr);  // no such row
  EXPECT_EQ(adb_row_column(row(10, 0), 0, &g_global_db), nullptr);  // no such table
  EXPECT_EQ(adb_row_extra_word(&g_global_db, row(3, 1)), 8u);
  EXPECT_EQ(adb_row_extra_word(&g_global_db, row(1, 0)), 0u);
  AdbTableRecord rec{};
  EXPECT_EQ(adb_row_table(row(3, 1), &g_global_db, &rec), &global_block);
  EXPECT_EQ(rec.row_count, 3u);
  EXPECT_EQ(rec.type_hash, type_hash(8));
}

TEST_F(AssetDatabaseTest, LookupsThroughTwoStackedDatabases) {
  // The child's own rows, and the parent's rows through a parent link.
  EXPECT_EQ(adb_find_typed(&child, kChildOnly, 7), AssetRowHandle::make(child_block.prefix, 1, 0));
  EXPECT_EQ(adb_find_typed(&child, kA, 7), AssetRowHandle::make(child_block.prefix, 1, 1));
  // A handle with the global prefix is resolved through the child. The next line shows that the
  // other direction fails, since a parent has no link to its child.
  EXPECT_EQ(adb_row_column_span(row(3, 1), 0, &child).size, 5u);
  EXPECT_EQ(adb_row_column(AssetRowHandle::make(child_block.prefix, 1, 0), 0, &g_global_db), nullptr);

  uint32_t prefix = 0xDEAD;
  EXPECT_EQ(adb_find_name_record(&child, 0xCCC, &prefix), 0u);
  EXPECT_EQ(prefix, child_block.prefix);
  EXPECT_EQ(adb_find_name_record(&child, 0xBBB, &prefix), 1u);
  EXPECT_EQ(prefix, g);
  EXPECT_EQ(adb_find_name_record(&child, 0xAAA, &prefix), 0u);  // the first of two
  EXPECT_EQ(prefix, g);
  // 0 is both the result of a miss and a valid record index, as the lookups above show. Only the
  // untouched prefix tells the two apart, so it is set to a known value first.
  prefix = 0xDEAD;
  EXPECT_EQ(adb_find_name_record(&child, 0xEEE, &prefix), 0u);
  EXPECT_EQ(prefix, 0xDEADu);

  AssetRowHandle first{};
  // The result is the row count of the first table of that type; the counts of child and parent
  // are not added up.
  EXPECT_EQ(adb_find_table(&child, &first, 7), 2u);  // the child's own table first
  EXPECT_EQ(first, AssetRowHandle::make(child_block.prefix, 1, 0));
  EXPECT_EQ(adb_find_table(&child, &first, 8), 3u);
  EXPECT_EQ(first, row(3, 0));
  EXPECT_EQ(adb_find_table(&child, &first, 99), 0u);
}

TEST_F(AssetDatabaseTest, RowGroupsByTableAndByBlock) {
  // Type 8's groups: [0, 1), [1, 3), [3, 3).
  AssetRowHandle out{};
  EXPECT_EQ(adb_table_range(&child, 8, g, &out, 1), 2u);
  EXPECT_EQ(out, row(3, 1));
  // A marker value, to show that an empty group leaves the output handle alone.
  out = AssetRowHandle{77};
  EXPECT_EQ(adb_table_range(&child, 8, g, &out, 2), 0u);  // an empty group
  EXPECT_EQ(out.bits, 77u);
  EXPECT_EQ(adb_table_range(&child, 7, g, &out, 0), 0u);  // no group ranges
  // Only the table of type 8 has group ranges, so group 1 of the whole block is just its rows 1
  // and 2.
  EXPECT_EQ(adb_count_group_rows(g, &child, 1), 2u);
  AssetRowHandle list[4];
  ASSERT_EQ(adb_list_group_rows(&child, list, g, 1), 2u);
  EXPECT_EQ(list[0], row(3, 1));
  EXPECT_EQ(list[1], row(3, 2));
  EXPECT_EQ(adb_count_group_rows(g, &child, 0), 1u);
}

TEST_F(AssetDatabaseTest, LinkRowsLeadToTheAssetTheyName) {
  EXPECT_EQ(adb_find_linked_model(kLinkModel.ns, kLinkModel.name), row(6, 0));
  EXPECT_EQ(adb_find_linked_model(kModel.ns, kModel.name), AssetRowHandle{});  // no link row
  // The row is stored under the link namespace, not 0x1234, and is still found, so the name
  // decides. The result is the material's row in table 8, not the link row in table 7.
  EXPECT_EQ(adb_find_linked_shapes(0x1234, 0x41), row(8, 0));
  EXPECT_EQ(adb_find_linked_shapes(0x1234, 0x42), AssetRowHandle{});
  uint8_t* value = adb_find_particle_batch(0, 0x51);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value[0], 0x24);
  EXPECT_EQ(adb_find_particle_batch(0, 0x52), nullptr);
}

TEST_F(AssetDatabaseTest, NamedBlobsAndNodeWorldMatrices) {
  uint32_t prefix = 0;
  AdbSpan blob = adb_find_named_blob(&g_global_db, 0x77, &prefix);
  ASSERT_TRUE(blob);
  EXPECT_EQ(prefix, g);
  uint16_t n;
  std::memcpy(&n, blob.data, 2);
  EXPECT_EQ(n, 3);
  EXPECT_FALSE(adb_find_named_blob(&g_global_db, 0x78, &prefix));

  // Row (4, 0) names record 1 and, through its word, node 2 at the end of
  // the chain.
  Mat34 world{};
  ASSERT_TRUE(adb_row_node_world_matrix(row(4, 0), &global_block, &world));
  EXPECT_FLOAT_EQ(world.r[0].x, 1.0f);
  EXPECT_FLOAT_EQ(world.r[0].w, 1.0f);
  EXPECT_FLOAT_EQ(world.r[1].w, 2.0f);
  EXPECT_FLOAT_EQ(world.r[2].w, 3.0f);
  // A record that is no hierarchy, and a node past the hierarchy's end.
  EXPECT_FALSE(adb_row_node_world_matrix(row(4, 1), &global_block, &world));
  EXPECT_FALSE(adb_row_node_world_matrix(row(4, 2), &global_block, &world));
  // A row of table 1 has no name record at all, which must fail just like a wrong record.
  EXPECT_FALSE(adb_row_node_world_matrix(row(1, 0), &global_block, &world));
}

}  // namespace
