/*
 * Checks how the streamed rows of a loaded database are planned: rows sharing a load mask form a
 * group, a group is cut into segments of consecutive rows, and a PackagePlan lays the segments out
 * at addresses. The planning tests build an archive image, pass it to world.load and then read the
 * result from g_global_db, so groups() means nothing before that call. The last two tests cover
 * mask marking and the bit and search helpers, using arrays of their own.
 */
#include <gtest/gtest.h>

#include <vector>

#include "data/loading/loader.h"
#include "../loader_fixture.h"

namespace {

const ChunkGroup* groups() { return static_cast<const ChunkGroup*>(g_global_db.group_plan); }

// Returns nullptr when no group carries exactly this mask, so a caller that dereferences the
// result needs a mask that was planned.
const ChunkGroup* group_of(uint32_t mask) {
  for (uint32_t g = 0; g < g_global_db.group_count; ++g)
    if (groups()[g].mask == mask) return &groups()[g];
  return nullptr;
}

struct LoadPlanTest : ::testing::Test {
  LoaderWorld world;
  LoaderContent content;
};

TEST_F(LoadPlanTest, GroupsAreTheDistinctMasksWithSegmentsOfConsecutiveRows) {
  world.load(content.image());
  ASSERT_EQ(g_global_db.group_count, 4);
  const uint32_t masks[] = {kMaskStart, kMaskLevel0, kMaskLevel1, kMaskShip0};
  // Compared by index, so the order of the groups is checked along with their masks.
  for (uint32_t g = 0; g < 4; ++g) EXPECT_EQ(groups()[g].mask, masks[g]);

  // Start-up: m1 and s0 read as one run (s0's 4-byte alignment holds at
  // offset 32), the resident file, then the texture.
  const ChunkGroup& start = *group_of(kMaskStart);
  ASSERT_EQ(start.segment_count, 3);
  EXPECT_EQ(start.total_rows, 4u);
  EXPECT_EQ(start.largest_alignment, 16);
  const ChunkSegment& rows = start.segments[0];
  EXPECT_EQ(rows.flags, 0);
  ASSERT_EQ(rows.relocation_count, 2);
  // m1 takes bytes 0 to 31 and s0 the 16 after it: 48 bytes, both stored and in memory, with no
  // padding between them.
  EXPECT_EQ(rows.stored_bytes, 48u);
  EXPECT_EQ(rows.memory_bytes, 48u);
  EXPECT_EQ(rows.alignment, 16);
  EXPECT_EQ(rows.relocations[1].memory_offset, 32u);
  EXPECT_EQ(rows.relocations[2].file_offset, rows.file_offset + 48);  // the closing record
  EXPECT_EQ(AssetRowHandle{rows.relocations[0].row}, world.row(content.mesh_key(1)));
  EXPECT_EQ(start.segments[1].flags, kSegmentResidentFiles);
  EXPECT_EQ(start.segments[1].relocations[0].row, uint32_t(adb_find_archive_file("pkg", "start", ".txt")));
  // A texture's memory: its size word, the DDS header, rounded up to 4.
  const ChunkSegment& tex = start.segments[2];
  EXPECT_EQ(tex.flags, kSegmentTexture);
  // 200 + 128 + 3 = 331, and clearing the two low bits gives 328.
  EXPECT_EQ(tex.memory_bytes, (200u + 128u + 3u) & ~3u);
  EXPECT_EQ(tex.alignment, 4);
  EXPECT_GE(tex.stored_bytes, content.texture_rows[0].size());
}

TEST_F(LoadPlanTest, WithoutTheMarkingHookEverythingStreamedIsOneGroup) {
  // Planning happens inside world.load, so the hook has to be changed before it.
  world.game.mark_preloads = nullptr;
  world.load(content.image());
  ASSERT_EQ(g_global_db.group_count, 1);
  EXPECT_EQ(groups()[0].mask, 1u);
  EXPECT_EQ(groups()[0].total_rows, 3u + 3u + 2u + 2u);  // meshes, samples, textures, resident files
}

TEST_F(LoadPlanTest, RowsOfMaskZeroAndRowsInMemoryArePlannedNowhere) {
  world.game.mark_preloads = [](void* arg) {
    auto* masks = static_cast<LoadMaskArrays*>(arg);
    // Indexed as table, then row. Both meshes get the same bit, yet only m1 may be counted, and
    // the rows left at zero join no group.
    masks->table_masks[0][0] = kMaskStart;  // m0 is in memory from the start
    masks->table_masks[0][1] = kMaskStart;
  };
  world.load(content.image());
  ASSERT_EQ(g_global_db.group_count, 1);
  EXPECT_EQ(groups()[0].total_rows, 1u);
  EXPECT_EQ(AssetRowHandle{groups()[0].segments[0].relocations[0].row}, world.row(content.mesh_key(1)));
}

// A 20-byte sample directly followed by a mesh (16-byte rows) and another
// sample: the mesh cannot keep its alignment in the sample's run.
TEST_F(LoadPlanTest, ARowThatWouldLoseItsAlignmentStartsANewSegment) {
  Bytes streamed;
  Bytes sample = pattern_bytes(20, 1), mesh = pattern_bytes(32, 2), sample2 = pattern_bytes(8, 3);
  streamed.insert(streamed.end(), sample.begin(), sample.end());
  streamed.insert(streamed.end(), mesh.begin(), mesh.end());
  streamed.insert(streamed.end(), sample2.begin(), sample2.end());
  AdbSource db;
  db.refs = {"s.bin"};
  // The offsets follow the concatenation above: the first sample at 0, the mesh at 20, the second
  // sample at 20 + 32 = 52.
  AdbTableSource meshes{type_hash(14), {{1, 0x140}}, {adb_per_row_column({0}, {20})}, {}, {}, {}};
  AdbTableSource samples{type_hash(28), {{1, 0x280}, {1, 0x281}}, {adb_per_row_column({0, 0}, {0, 52})}, {}, {}, {}};
  AdbTableSource game{type_hash(84), {{0, 0x84}}, {}, {}, {}, {}};
  db.tables = {meshes, samples, game};
  WadSource w;
  w.chunks = {WadChunk{}, WadChunk{kChunkStreamed}};
  // The last field of a file entry is its chunk: the database sits in chunk 0, the row data in the
  // streamed chunk 1.
  w.files = {{"/adb/global.adb", write_adb(db), 0}, {"/ad/s.bin", streamed, 1}};
  world.game.mark_preloads = nullptr;
  world.load(write_wad(w));

  ASSERT_EQ(g_global_db.group_count, 1);
  const ChunkGroup& g = groups()[0];
  // 20 is not a multiple of 16, so the mesh opens a second segment at offset 0. The sample behind
  // it lands at 32, which suits its alignment of 4, and stays in that segment.
  ASSERT_EQ(g.segment_count, 2);
  EXPECT_EQ(g.segments[0].relocation_count, 1);
  EXPECT_EQ(g.segments[0].stored_bytes, 20u);
  EXPECT_EQ(g.segments[0].alignment, 4);
  EXPECT_EQ(g.segments[1].relocation_count, 2);
  EXPECT_EQ(g.segments[1].alignment, 16);
  EXPECT_EQ(g.segments[1].relocations[1].memory_offset, 32u);

  // Laid out: each record at its alignment from an aligned base.
  PackagePlan plan(kLoadMaskAll);
  ASSERT_EQ(plan.count, 2u);
  EXPECT_EQ(plan.size.largest_alignment, 16u);
  EXPECT_EQ(plan.records[0].destination, plan.base);
  // The first record ends at 20, and rounding up to the next multiple of 16 gives 32. The second
  // sample lies 32 bytes into this record, hence 64, and the closing relocation holds the address
  // where the record's memory ends.
  EXPECT_EQ(plan.records[1].destination, plan.base + 32);
  EXPECT_EQ(plan.size.total_bytes, 32u + g.segments[1].memory_bytes);
  EXPECT_EQ(plan.records[1].relocations[1].address, plan.base + 64);
  EXPECT_EQ(plan.records[1].relocations[2].address, plan.base + 32 + g.segments[1].memory_bytes);
}

TEST_F(LoadPlanTest, MasksAreMarkedByRowHandle) {
  world.load(content.image());
  uint32_t table0[4] = {}, table1[3] = {};
  uint32_t* masks[] = {table0, table1};
  // The list holds a null handle, which must mark nothing, and mesh 2 twice, which must do no harm
  // because masks are combined with OR.
  const AssetRowHandle rows[] = {world.row(content.mesh_key(2)), world.row(content.sample_key(1)),
                                 AssetRowHandle{}, world.row(content.mesh_key(2))};
  adb_mark_refs(4, rows, kMaskShip0, masks);
  // A count of 1 reaches only mesh 2, which then carries both bits while sample 1 keeps one.
  adb_mark_refs(1, rows, kMaskLevel0, masks);
  EXPECT_EQ(table0[2], kMaskShip0 | kMaskLevel0);
  EXPECT_EQ(table1[1], kMaskShip0);
  EXPECT_EQ(table0[0] | table0[1] | table0[3] | table1[0] | table1[2], 0u);
}

// One bitmap with the expected answers. A search that finds no clear bit returns the capacity. The
// set count takes whole words and no capacity, so 0x0000FFFF and 0xFFFFFFFF give 16 + 32 = 48 even
// where the capacity is 40.
struct BitCase {
  std::vector<uint32_t> words;
  uint32_t capacity;
  uint32_t first_clear;
  uint32_t last_clear;  // in [0, capacity)
  uint32_t set_count;
};

TEST(LoaderBits, BitSetHelpers) {
  const BitCase cases[] = {
      {{0xFFFFFFFFu}, 32, 32, 32, 32},              // all set
      {{0xFFFFFFFEu}, 32, 0, 0, 31},                // only bit 0 clear
      {{0xFFFFFFFFu, 0x7FFFFFFFu}, 64, 63, 63, 63}, // the last bit of two words
      {{0x0000FFFFu, 0xFFFFFFFFu}, 40, 16, 31, 48}, // a capacity inside the second word
      {{0u}, 5, 0, 4, 0},
  };
  for (const BitCase& c : cases) {
    EXPECT_EQ(adb_first_clear_bit(c.words.data(), c.capacity), c.first_clear);
    EXPECT_EQ(adb_last_clear_bit(0, c.words.data(), c.capacity), c.last_clear);
    EXPECT_EQ(adb_count_set_bits(c.words.data(), static_cast<uint32_t>(c.words.size())), c.set_count);
  }
  uint32_t bits[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
  // The end is exclusive: bits 30 and 31 of the first word and bits 0 and 1 of the second are
  // cleared, which makes 33 the last clear bit.
  adb_clear_bit_range(30, 34, bits);
  EXPECT_EQ(bits[0], 0x3FFFFFFFu);
  EXPECT_EQ(bits[1], 0xFFFFFFFCu);
  EXPECT_EQ(adb_last_clear_bit(31, bits, 40), 33u);
  EXPECT_EQ(adb_last_clear_bit(34, bits, 40), 40u);  // none in [34, 40)

  // The value with the top bit set comes last, so the search has to compare unsigned.
  const uint32_t sorted[] = {1, 5, 9, 0x80000000u};
  EXPECT_EQ(adb_find_u32(sorted, sorted + 4, 9), sorted + 2);
  EXPECT_EQ(adb_find_u32(sorted, sorted + 4, 0x80000000u), sorted + 3);
  // A miss gives the end pointer, not the place where 6 would be inserted.
  EXPECT_EQ(adb_find_u32(sorted, sorted + 4, 6), sorted + 4);
  EXPECT_EQ(adb_find_u32(sorted, sorted, 1), sorted);
}

}  // namespace
