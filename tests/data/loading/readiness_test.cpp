/*
 * Checks when rows count as ready and which rows a given row depends on. Row data here is a plain
 * list of 8-byte keys, so keys_of spells out the dependency graph. ReadinessTest keeps samples in
 * memory, streams in a mesh that one of them needs and detaches it again, following the calls in
 * loader_trace and the number of blocked rows. The dependency test installs count_keys and
 * gather_keys as mesh hooks and gathers over a graph with a cycle.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "data/loading/loader.h"
#include "../loader_fixture.h"

namespace {

using Trace = std::vector<std::string>;

// Every 8 bytes of a row's data name a row it references (pair A of meshes).
uint32_t count_keys(const AdbTableRef& table, const AssetRowHandle* rows, uint32_t count) {
  // Null keys are counted here but dropped by gather_keys, so this is an upper bound on what that
  // function returns.
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) n += adb_table_column(*table.block, table.index, 0, rows[i].row()).size / 8;
  return n;
}
// Packs the keys of all rows back to back. Row i owns the entries from starts[i] up to starts[i +
// 1], so starts needs count + 1 elements. Rows with 1, 2 and 1 keys give 0, 1, 3, 4.
uint32_t gather_keys(AssetKey* keys, uint16_t* starts, uint32_t capacity, const AdbTableRef& table,
                     const AssetRowHandle* rows, uint32_t count) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    starts[i] = static_cast<uint16_t>(n);
    AdbSpan data = adb_table_column(*table.block, table.index, 0, rows[i].row());
    // Once capacity is reached nothing more is written, and later rows get empty ranges.
    for (uint32_t k = 0; k + 8 <= data.size && n < capacity; k += 8) {
      std::memcpy(&keys[n], data.data + k, 8);
      // A null key has already been copied, but n stays put, so the next key overwrites it.
      if (!keys[n].is_null()) ++n;
    }
  }
  starts[count] = static_cast<uint16_t>(n);
  return n;
}

Bytes keys_of(std::initializer_list<AssetKey> keys) {
  Bytes b;
  for (AssetKey k : keys) put_key(&b, k);
  return b;
}

// No table built here holds this key. A row that names it is not held back by it.
constexpr AssetKey kAbsent{0xDEAD, 1};
AssetKey sample(uint32_t index) { return AssetKey{0, 0x280 + index}; }
AssetKey mesh(uint32_t index) { return AssetKey{kMaskLevel0, 0x140 + index}; }

// Samples in memory from the start, each needing what its data names; one
// mesh in the level-0 package.
struct ReadinessTest : ::testing::Test {
  LoaderWorld world;
  std::unique_ptr<PackagePlan> level0;
  std::unique_ptr<PackageSet> set;

  Bytes image() {
    Bytes boot, level;
    std::vector<Bytes> samples = {
        keys_of({sample(1)}),  // 0 and 1 need each other
        keys_of({sample(0)}),
        keys_of({sample(3)}),  // 2 needs 3, which needs nothing that exists
        keys_of({kAbsent}),
        keys_of({mesh(0)}),    // 4 needs the level's mesh
    };
    std::vector<uint16_t> refs;
    std::vector<uint32_t> offsets;
    AdbTableSource sample_table{type_hash(28), {}, {}, {}, {}, {}};
    for (uint32_t i = 0; i < samples.size(); ++i) {
      sample_table.keys.push_back(sample(i));
      refs.push_back(0);
      offsets.push_back(LoaderContent::add(&boot, samples[i]));
    }
    sample_table.columns = {adb_per_row_column(refs, offsets)};
    // The 1 picks level.bin from db.refs, which lies in the streamed chunk; the samples use 0,
    // boot.bin.
    AdbTableSource mesh_table{type_hash(14), {mesh(0)}, {adb_per_row_column({1}, {0})}, {}, {}, {}};
    level = pattern_bytes(32, 9);
    AdbTableSource game{type_hash(84), {{0, 0x84}}, {}, {}, {}, {}};
    AdbSource db;
    db.refs = {"boot.bin", "level.bin"};
    db.tables = {sample_table, mesh_table, game};
    WadSource w;
    w.chunks = {WadChunk{}, WadChunk{kChunkStreamed}};
    w.files = {{"/adb/global.adb", write_adb(db), 0}, {"/ad/boot.bin", boot, 0}, {"/ad/level.bin", level, 1}};
    return write_wad(w);
  }
  // Attaches the package but creates no objects; the test calls adb_create_table_objects itself.
  // Plan and set are members so that they outlast this call and the test can detach the set later.
  void load_level() {
    level0 = std::make_unique<PackagePlan>(kMaskLevel0);
    adb_loader_begin(kArchivePath, level0->records, level0->count);
    ASSERT_EQ(world.run_package(), kLoaderDone);
    adb_loader_set_idle();
    set = std::make_unique<PackageSet>(level0->records, level0->count);
    adb_attach_chunk_set(set->set);
  }
};

TEST_F(ReadinessTest, RowsBecomeReadyWithTheirDependenciesAndUnreadyWhenTheyLeave) {
  world.load(image());
  // The first pass: 2 and 3 are ready; 0 and 1 block each other; 4 waits.
  EXPECT_EQ(loader_trace(), (Trace{"create:28:2+2*", "hook5"}));
  ASSERT_TRUE(world.run_startup());
  // Rows 0, 1 and 4.
  EXPECT_EQ(g_record_type_states[28].blocked_rows, 3u);

  loader_trace().clear();
  load_level();
  adb_create_table_objects(1);
  // The mesh is created before sample 4, which needs it. That leaves 0 and 1 blocked, since
  // neither can become ready first.
  EXPECT_EQ(loader_trace(), (Trace{"attach:14:0+1*", "create:14:0+1", "create:28:4+1*"}));
  EXPECT_EQ(g_record_type_states[28].blocked_rows, 2u);

  // A pass with nothing new calls nothing.
  loader_trace().clear();
  adb_create_table_objects(1);
  EXPECT_TRUE(loader_trace().empty());

  // The mesh leaves: it and the sample that needs it are re-created.
  adb_detach_chunk_set(set->set);
  adb_recreate_table_objects();
  EXPECT_EQ(loader_trace(), (Trace{"recreate:14:0+1", "recreate:28:4+1*"}));
  // Sample 4 is blocked again, next to 0 and 1.
  EXPECT_EQ(g_record_type_states[28].blocked_rows, 3u);
}

// Meshes a -> b -> {c, a}; c -> d, whose data stays in the archive.
TEST(LoaderDependencies, TheClosureOfWhatRowsNeedLeavesOutRowsThatStayInTheArchive) {
  LoaderWorld world;
  RecordTypeHooks meshes = world.owner;
  meshes.count_refs_a = count_keys;
  meshes.gather_refs_a = gather_keys;
  // Without pair B, the keys in the row data are the only references the meshes report.
  meshes.count_refs_b = nullptr;
  meshes.gather_refs_b = nullptr;
  adb_set_record_type_owner(14, &meshes);
  adb_register_record_types();
  const AssetKey a{2, 'a'}, b{2, 'b'}, c{2, 'c'}, d{2, 'd'}, e{2, 'e'};
  Bytes boot, kept;
  std::vector<uint32_t> offsets;
  offsets.push_back(LoaderContent::add(&boot, keys_of({b})));
  offsets.push_back(LoaderContent::add(&boot, keys_of({c, a})));
  offsets.push_back(LoaderContent::add(&boot, keys_of({d})));
  offsets.push_back(LoaderContent::add(&kept, keys_of({})));
  offsets.push_back(LoaderContent::add(&boot, keys_of({})));
  // Only d takes its data from kept.bin, whose chunk is marked kChunkInArchive. No row names e, so
  // it must not turn up in the result.
  AdbTableSource table{type_hash(14), {a, b, c, d, e}, {adb_per_row_column({0, 0, 0, 1, 0}, offsets)}, {}, {}, {}};
  AdbTableSource game{type_hash(84), {{0, 0x84}}, {}, {}, {}, {}};
  AdbSource db;
  db.refs = {"boot.bin", "kept.bin"};
  db.tables = {table, game};
  WadSource w;
  w.chunks = {WadChunk{}, WadChunk{kChunkInArchive}};
  w.files = {{"/adb/global.adb", write_adb(db), 0}, {"/ad/boot.bin", boot, 0}, {"/ad/kept.bin", kept, 1}};
  world.load(write_wad(w));

  ArenaScope scope;
  const AssetRowHandle start[] = {world.row(a)};
  uint32_t count = 0;
  // a leads to b, and b to c and back to a, which is not added twice; c leads to d, which is left
  // out. The starting row belongs to the result, so the count is 3.
  AssetRowHandle* rows = adb_gather_dependencies(1, start, &count);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(rows[0], world.row(a));
  EXPECT_EQ(rows[1], world.row(b));
  EXPECT_EQ(rows[2], world.row(c));
  // An empty result is a null pointer, and the count is reset from 3 to 0.
  EXPECT_EQ(adb_gather_dependencies(0, start, &count), nullptr);
  EXPECT_EQ(count, 0u);
  const AssetRowHandle only_d[] = {world.row(d)};
  // Starting rows are filtered too: d's own data stays in the archive.
  EXPECT_EQ(adb_gather_dependencies(1, only_d, &count), nullptr);
}

}  // namespace
