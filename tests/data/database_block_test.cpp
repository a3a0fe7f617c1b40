/*
 * Checks that a damaged asset block is stopped at the right point of loading and that a sound one
 * is bound correctly. The tests write a block from a Fixture, place it in an in-memory archive
 * with the files it refers to, and load it from there. Relocation comes first, then reference
 * resolution, then the column data check, because a row's range can only be compared with a file
 * that has been found. The last two tests examine the references, flags and rows of blocks that
 * load.
 */
#include "data/database_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "archive_fixture.h"
#include "platform/os/byte_order.h"

namespace {

// Field offsets inside a block.
enum : uint32_t { kNames = 8, kTables = 12, kRefs = 16, kNameCount = 20, kTableCount = 22, kRefCount = 24 };
// Relative to a table record; records are 32 bytes apart.
enum : uint32_t { kTRows = 4, kTColumns = 16, kTNameIdx = 24 };
// Relative to a column record; records are 16 bytes apart. kCData leads to per-row offsets in the
// offsets and per-row columns, which is where two of the cases patch.
enum : uint32_t { kCData = 0, kCRef = 8, kCFlags = 12 };

uint32_t read_u32(const Bytes& b, uint32_t at) { return os_le32(b.data() + at); }

struct Fixture {
  Bytes data;  // the file "/ad/data.bin"
  AdbSource source;
  Fixture() {
    // References 0 and 1 spell the same file in two ways. Reference 2 lies in the streamed chunk,
    // so it resolves without data in memory.
    source.refs = {"data.bin", "/ad/data.bin", "late.bin"};
    source.names = {{0x1, {1, 2, 3}}};
    AdbTableSource fixed{type_hash(2), {{1, 1}, {1, 2}}, {}, {}, {0, 0}, {}};
    // The order matters: the fixed rows fill the first 8 bytes of `data`, and the variable rows
    // follow them.
    fixed.columns = {adb_pack_fixed(0, &data, {Bytes(4, 1), Bytes(4, 2)}, 4),
                     adb_pack_offsets(1, &data, {Bytes(2, 3), Bytes(6, 4)}, 1)};
    AdbTableSource per_row{type_hash(7), {{2, 1}, {2, 2}}, {}, {}, {}, {}};
    // The first list gives each row's reference, the second its offset, so row 1 points at the
    // start of late.bin.
    per_row.columns = {adb_per_row_column({0, 2}, {0, 0})};
    source.tables = {fixed, per_row};
  }
  // Where table t's column c record lies in a written block.
  static uint32_t column_at(const Bytes& block, uint32_t t, uint32_t c) {
    // Follows two stored offsets, header to table array and table record to column array. For
    // table 1, column 0 it reads the second one 32 + 16 = 48 bytes past the start of the table
    // array.
    return read_u32(block, read_u32(block, kTables) + 32 * t + kTColumns) + 16 * c;
  }
  static uint32_t table_at(const Bytes& block, uint32_t t) { return read_u32(block, kTables) + 32 * t; }
};

Bytes archive_with(const Bytes& block, const Bytes& data) {
  WadSource s;
  s.chunks = {WadChunk{}, WadChunk{kChunkStreamed}};
  s.dirs = {"/ad/folder"};
  // The block and data.bin share chunk 0, which is not streamed. The 8 bytes of late.bin are the
  // limit that a per-row offset of 9 exceeds.
  s.files = {{"/adb/global.adb", block, 0}, {"/ad/data.bin", data, 0}, {"/ad/late.bin", Bytes(8, 9), 1}};
  return write_wad(s);
}

// How far a block gets: 0 refused by its checks, 1 references that do not
// resolve, 2 column data outside its references, 3 loaded.
int load_stage(const Bytes& block, const Bytes& data, AdbBlock* out = nullptr) {
  MemoryArchive a(archive_with(block, data));
  EXPECT_TRUE(a.ok);
  AdbBlock b;
  uint8_t* base = a.file("/adb/global.adb");
  // The size passed is that of the patched block, so the cases that write block.size() into an
  // offset are just out of range.
  if (!adb_relocate_block(&b, base, static_cast<uint32_t>(block.size()))) return 0;
  if (!adb_resolve_file_refs(&b, a.dir, adb_find_dir(a.dir, "/ad"), a.chunks.data())) return 1;
  if (!adb_check_column_data(b)) return 2;
  if (out) *out = b;
  return 3;
}

struct BlockCase {
  const char* name;
  std::function<void(Bytes* block, Bytes* data)> patch;
  int stage;
};

// The expected stage shows which check has to catch the change. Bad counts, alignments and indices
// stop at 0, paths that lead to no file at 1, and rows outside their file at 2. The stored bound
// flag is the one patch that must still reach 3.
TEST(DatabaseBlock, EveryOffsetCountAndIndexIsCheckedBeforeUse) {
  const BlockCase cases[] = {
      {"unchanged", [](Bytes*, Bytes*) {}, 3},
      {"more than 255 tables", [](Bytes* b, Bytes*) { patch_u16(b, kTableCount, 256); }, 0},
      {"name records past the block", [](Bytes* b, Bytes*) { patch_u16(b, kNameCount, 5000); }, 0},
      {"table array off its alignment",
       [](Bytes* b, Bytes*) { patch_u32(b, kTables, read_u32(*b, kTables) + 2); }, 0},
      {"a name value past the block",
       [](Bytes* b, Bytes*) { patch_u32(b, read_u32(*b, kNames) + 4, uint32_t(b->size()) + 1); }, 0},
      {"a reference path past the block",
       [](Bytes* b, Bytes*) { patch_u32(b, read_u32(*b, kRefs), uint32_t(b->size())); }, 0},
      {"more than 65536 rows",
       [](Bytes* b, Bytes*) { patch_u32(b, Fixture::table_at(*b, 0) + kTRows, 65537); }, 0},
      {"keys past the block", [](Bytes* b, Bytes*) { patch_u32(b, Fixture::table_at(*b, 0) + kTRows, 4000); }, 0},
      {"a name index at the name count",
       [](Bytes* b, Bytes*) {
         // Patches the second row's 16-bit index; with a single name, only 0 is valid.
         patch_u16(b, read_u32(*b, Fixture::table_at(*b, 0) + kTNameIdx) + 2, 1);
       },
       0},
      {"a fixed stride without one reference",
       [](Bytes* b, Bytes*) { patch_u32(b, Fixture::column_at(*b, 0, 0) + kCFlags, 1); }, 0},
      {"a reference index at the reference count",
       [](Bytes* b, Bytes*) { patch_u32(b, Fixture::column_at(*b, 0, 0) + kCRef, 3); }, 0},
      {"a per-row reference index at the reference count",
       [](Bytes* b, Bytes*) { patch_u16(b, read_u32(*b, Fixture::column_at(*b, 1, 0) + kCRef) + 2, 3); }, 0},
      {"a bound flag stored in the file is ignored",
       [](Bytes* b, Bytes*) { patch_u32(b, Fixture::column_at(*b, 0, 0) + kCFlags, 7); }, 3},
      {"a path that names a directory",
       [](Bytes* b, Bytes*) {
         uint32_t path = read_u32(*b, read_u32(*b, kRefs));
         // Seven bytes include the terminator, which ends the path early: "data.bin" becomes
         // "folder", a zero and a leftover "n" that is not part of the path.
         std::memcpy(b->data() + path, "folder\0", 7);
       },
       1},
      {"a path that names nothing",
       [](Bytes* b, Bytes*) {
         uint32_t path = read_u32(*b, read_u32(*b, kRefs));
         std::memcpy(b->data() + path, "nodata\0", 7);
       },
       1},
      {"fixed-stride rows past their reference's data",
       [](Bytes* b, Bytes* d) {
         (void)b;
         // Leaves room for row 0 only, since row 1 of the fixed column covers bytes 4 to 7.
         d->resize(4);
       },
       2},
      {"offsets that go backwards",
       [](Bytes* b, Bytes*) {
         uint32_t offsets = read_u32(*b, Fixture::column_at(*b, 0, 1) + kCData);
         // Row 1 would now start at 0, ahead of row 0, so row 0 would end before it begins.
         patch_u32(b, offsets + 4, 0);
       },
       2},
      {"a per-row offset past its reference",
       [](Bytes* b, Bytes*) { patch_u32(b, read_u32(*b, Fixture::column_at(*b, 1, 0) + kCData) + 4, 9); }, 2},
  };
  Fixture f;
  const Bytes block = write_adb(f.source);
  for (const BlockCase& c : cases) {
    ArenaScope arena;
    // The patch works on copies, so `block` and the fixture's data stay sound for the next case.
    Bytes b = block, d = f.data;
    c.patch(&b, &d);
    EXPECT_EQ(load_stage(b, d), c.stage) << c.name;
  }
}

TEST(DatabaseBlock, ReferencesKnowTheirChunksAndBindingLeavesTheBlockAsStored) {
  ArenaScope arena;
  // The tables store type hashes; the ids 2 and 7 expected below belong to registered record
  // types.
  adb_register_record_types();
  Fixture f;
  const Bytes stored = write_adb(f.source);
  MemoryArchive a(archive_with(stored, f.data));
  ASSERT_TRUE(a.ok);
  AdbBlock b;
  AssetDatabase db{};
  db.depth = 1;
  ASSERT_TRUE(attach_memory_block(a, "/adb/global.adb", &b, &db));
  // Compares the archive's own copy after the attach, so writing a pointer or a bound flag into
  // the block would fail here.
  EXPECT_EQ(memcmp(a.file("/adb/global.adb"), stored.data(), stored.size()), 0);

  ASSERT_EQ(b.ref_count, 3);
  EXPECT_EQ(b.refs[0].data, a.file("/ad/data.bin"));
  EXPECT_EQ(b.refs[1].data, b.refs[0].data);  // the same file by an absolute path
  EXPECT_EQ(b.refs[2].data, nullptr);         // streamed
  EXPECT_EQ(b.refs[2].chunk, 1);
  EXPECT_EQ(b.refs[2].chunk_flags, kChunkStreamed);
  // The size is that of late.bin in the archive, known although its chunk is streamed.
  EXPECT_EQ(b.refs[2].size, 8u);
  EXPECT_EQ(b.tables[0].type_id, 2);
  EXPECT_EQ(b.tables[1].type_id, 7);

  EXPECT_TRUE(b.columns[0][0].flags & kColumnBound);
  EXPECT_TRUE(b.columns[0][1].flags & kColumnBound);
  EXPECT_FALSE(b.columns[1][0].flags & kColumnBound);  // per row: rows bind one by one
  EXPECT_EQ(adb_table_column(b, 0, 0, 1).data[0], 2);
  // Table 0, column 1, row 1 is the 6-byte row, so sizes follow each row and not a common stride.
  EXPECT_EQ(adb_table_column(b, 0, 1, 1).size, 6u);
  EXPECT_TRUE(adb_table_column(b, 1, 0, 0));
  EXPECT_FALSE(adb_table_column(b, 1, 0, 1));  // its data is streamed
  EXPECT_EQ(adb_table_key(b, 1, 1), (AssetKey{2, 2}));
  // The table has two rows, so row 2 is the first past the end and gives an empty key.
  EXPECT_EQ(adb_table_key(b, 1, 2), (AssetKey{}));
  EXPECT_EQ(adb_name_value(b, 0).data[2], 3);
}

TEST(DatabaseBlock, ChunkIndicesAbove255AreKeptWhole) {
  ArenaScope arena;
  WadSource s;
  // 300 chunks take the indices past what 8 bits can hold; 299 would be cut to 43, which is why
  // f43 is the second reference.
  for (uint32_t i = 0; i < 300; ++i) {
    s.chunks.push_back(WadChunk{});
    s.files.push_back({"/ad/f" + std::to_string(i), Bytes(4, uint8_t(i)), i});
  }
  AdbSource db;
  db.refs = {"f299", "f43"};
  s.chunks[0].flags = 0;
  s.files[0].data = write_adb(db);  // the block itself in chunk 0
  // The new path replaces "/ad/f0", so the block takes that file's place in chunk 0.
  s.files[0].path = "/adb/global.adb";
  MemoryArchive a(write_wad(s));
  ASSERT_TRUE(a.ok);
  AdbBlock b;
  uint8_t* base = a.file("/adb/global.adb");
  ASSERT_TRUE(adb_relocate_block(&b, base, static_cast<uint32_t>(s.files[0].data.size())));
  ASSERT_TRUE(adb_resolve_file_refs(&b, a.dir, adb_find_dir(a.dir, "/ad"), a.chunks.data()));
  EXPECT_EQ(b.refs[0].chunk, 299);
  EXPECT_EQ(b.refs[0].data[0], 299 & 0xFF);
  // f43 is filled with 43 as well, so the byte above would match for either file; the address
  // settles which one was found.
  EXPECT_EQ(b.refs[0].data, a.file("/ad/f299"));
  EXPECT_EQ(b.refs[1].chunk, 43);
}

}  // namespace
