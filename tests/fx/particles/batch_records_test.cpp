// The owner of the particle-batch rows: item sets are checked when their
// table loads, their items' model keys lead to the models' links, and a
// batch's items find their models through those links by default.
#include <gtest/gtest.h>

#include "data/archive_fixture.h"
#include "data/database/record_types.h"
#include "fx/particles/batch_records.h"
#include "fx/particles/batch.h"
#include "support/disk_archive.h"

namespace {

// Builds a small in-memory asset database holding one model, one model link and two particle
// batches, then runs the batch rows' hooks and the default item lookup against it. The database,
// the batch counters, the item sinks and the hook owners are process-wide, so the fixture clears
// or sets them before attaching its block. Item key 7 has a link row leading to the model and key
// 8 has none, which gives each test a found and an unfound case.
constexpr AssetKey kModel{0x6D646C31u, 1}, kGoodBatch{kParticleBatchNamespace, 1}, kBadBatch{kParticleBatchNamespace, 2};
constexpr uint32_t kLinkedItem = 7, kUnlinkedItem = 8;

// An item set as stored: count, the centre at 16, offsets, then the keys.
Bytes item_set(uint8_t count, const std::vector<uint32_t>& keys) {
  // The header takes 32 bytes, so two keys put the offsets at 32 and the keys at 64, 72 bytes in
  // all. The arrays follow the keys given and not the count, so a set can claim more items than it
  // stores.
  Bytes b(32, 0);
  b[0] = count;
  for (size_t i = 0; i < keys.size(); ++i)
    for (float f : {float(i), 0.0f, 0.0f, 0.0f}) put_f32(&b, f);
  for (uint32_t k : keys) put_u32(&b, k);
  return b;
}

Bytes batch_database() {
  Bytes file;
  AdbSource db;
  db.refs = {"rows.bin"};
  ModelSource m;
  m.levels = {{0, 0, 0, 0}};
  Bytes model;
  std::string error;
  // EXPECT and not ASSERT, because a fatal assertion can only return from a void function.
  EXPECT_TRUE(model_row_write(m, &model, &error)) << error;
  AdbTableSource models{type_hash(kRecordModel), {kModel}, {}, {}, {}, {}};
  models.columns = {adb_pack_offsets(0, &file, {model})};
  AdbTableSource links{type_hash(kRecordModelLink), {AssetKey{kModelLinkNamespace, kLinkedItem}}, {}, {}, {}, {}};
  // The link row's content is the model's key, so item key 7 leads to kModel in two steps.
  links.columns = {adb_pack_offsets(0, &file, {key_bytes(kModel)})};
  AdbTableSource batches{type_hash(kRecordParticleBatch), {kGoodBatch, kBadBatch}, {}, {}, {}, {}};
  batches.columns = {adb_pack_offsets(0, &file, {item_set(2, {kLinkedItem, kUnlinkedItem}), item_set(40, {})})};
  db.tables = {models, links, batches};
  WadSource s;
  s.chunks = {WadChunk{}};
  // All three tables were packed into the same buffer, so it is stored only after the last of
  // them.
  s.files = {{"/adb/global.adb", write_adb(db), 0}, {"/ad/rows.bin", file, 0}};
  return write_wad(s);
}

struct BatchRecords : ::testing::Test {
  ArenaScope scope;
  MemoryArchive archive{batch_database()};
  AdbBlock block{};

  void SetUp() override {
    reset_global_database();
    fx_reset_batch_records();
    // Null leaves the built-in lookup in force, which the last test relies on.
    fx_set_batch_item_sinks(nullptr);
    adb_set_record_type_owners(kBatchRecordOwners);
    adb_register_record_types();
    ASSERT_TRUE(archive.ok);
    g_global_db.depth = 1;
    ASSERT_TRUE(attach_memory_block(archive, "/adb/global.adb", &block, &g_global_db));
    // Built after the block is attached, so that lookups by key cover its rows.
    adb_build_hash_table_in_arena(&g_global_db);
  }
  void TearDown() override {
    reset_global_database();
    fx_reset_batch_records();
  }
  AdbTableRef batches() {
    return adb_row_table_ref(&g_global_db, adb_find_typed(&g_global_db, kGoodBatch, kRecordParticleBatch));
  }
};

TEST_F(BatchRecords, ItemSetsAreCheckedAndTheirModelsLookedUpWhenTheTableLoads) {
  RecordTypeDescriptor* type = &g_record_types[kRecordParticleBatch];
  ASSERT_TRUE(type->hooks.table_loaded);
  type->hooks.table_loaded(type, &g_global_db, batches());
  EXPECT_EQ(fx_count_checked_item_sets(), 1u) << "a set of 40 items does not read";
  EXPECT_EQ(fx_count_unknown_item_models(), 1u) << "the item whose key has no link";
}

TEST_F(BatchRecords, ABatchNeedsItsItemsModelLinks) {
  RecordTypeDescriptor* type = &g_record_types[kRecordParticleBatch];
  const AssetRowHandle rows[2] = {adb_find_typed(&g_global_db, kGoodBatch, kRecordParticleBatch),
                                  adb_find_typed(&g_global_db, kBadBatch, kRecordParticleBatch)};
  AssetKey keys[64];
  uint16_t starts[3];
  ASSERT_GE(type->hooks.count_refs_a(batches(), rows, 2), 2u);
  ASSERT_EQ(type->hooks.gather_refs_a(keys, starts, 64, batches(), rows, 2), 2u);
  EXPECT_EQ(keys[0], (AssetKey{kModelLinkNamespace, kLinkedItem}));
  EXPECT_EQ(keys[1], (AssetKey{kModelLinkNamespace, kUnlinkedItem}));
  // Row i owns the keys from starts[i] up to starts[i + 1], which takes one entry more than there
  // are rows. Here 2 and 2 mean that the set of 40 adds no keys.
  EXPECT_EQ(starts[1], 2);
  EXPECT_EQ(starts[2], 2);
}

TEST_F(BatchRecords, ItemsFindTheirModelsThroughTheLinksByDefault) {
  const uint8_t* model = adb_row_column(adb_find_typed(&g_global_db, kModel, kRecordModel), 0, &g_global_db);
  ASSERT_NE(model, nullptr);
  // Compares addresses: the lookup returns the stored column itself, not a copy.
  EXPECT_EQ(fx_find_item_model(kLinkedItem), model);
  EXPECT_EQ(fx_find_item_model(kUnlinkedItem), nullptr);
  EXPECT_EQ(fx_batch_item_sinks().model_for_key, fx_find_item_model);
}

}  // namespace
