/*
 * Builds a small asset block and an archive in memory, damages the block one field at a time and
 * checks how far loading gets. A Fixture supplies the source, write_adb turns it into bytes, and
 * the offset helpers find the field a case patches. load_stage then puts the bytes into an archive
 * and runs relocation, reference resolution and the column data check in that order. Further tests
 * load sound blocks and look at flags, the row limit, table indices, binding and chunk numbers.
 */
#include "data/database/block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "../archive_fixture.h"
#include "platform/os/byte_order.h"

namespace {

// Field offsets inside a block.
enum : uint32_t { kNames = 8, kTables = 12, kRefs = 16, kNameCount = 20, kTableCount = 22, kRefCount = 24 };
// Offsets inside a 32-byte table record. kTColumns and kTNameIdx hold block offsets of further
// arrays, so reaching a column or a row's name index takes one more read.
enum : uint32_t { kTRows = 4, kTColumns = 16, kTNameIdx = 24 };
// Offsets inside a 16-byte column record. What kCRef holds depends on the column: a reference
// index for the fixed-stride one, the block offset of an array of 16-bit indices for the per-row
// one.
enum : uint32_t { kCData = 0, kCRef = 8, kCFlags = 12 };

// There is no bounds check here, so `at` must leave four bytes inside the block.
uint32_t read_u32(const Bytes& bytes, uint32_t at) { return os_le32(bytes.data() + at); }

struct Fixture {
  Bytes data;  // the file "/ad/data.bin"
  AdbSource source;
  Fixture() {
    // Three references make 3 the first index out of range, which the reference index cases patch
    // in.
    source.refs = {"data.bin", "/ad/data.bin", "late.bin"};
    source.names = {{0x1, {1, 2, 3}}};
    AdbTableSource fixed{type_hash(2), {{1, 1}, {1, 2}}, {}, {}, {0, 0}, {}};
    // Both calls pack into the same `data`, and a braced list is evaluated left to right, so the
    // fixed column's two 4-byte rows come before the rows of 2 and 6 bytes.
    fixed.columns = {adb_pack_fixed(0, &data, {Bytes(4, 1), Bytes(4, 2)}, 4),
                     adb_pack_offsets(1, &data, {Bytes(2, 3), Bytes(6, 4)}, 1)};
    AdbTableSource per_row{type_hash(7), {{2, 1}, {2, 2}}, {}, {}, {}, {}};
    // Row 0 takes reference 0 and row 1 takes reference 2, both at offset 0, so one row's data is
    // in memory while the other's is streamed.
    per_row.columns = {adb_per_row_column({0, 2}, {0, 0})};
    source.tables = {fixed, per_row};
  }
  // Where table t's column c record lies in a written block.
  static uint32_t column_at(const Bytes& block, uint32_t time, uint32_t column) {
    // `time` is the table index. With the table array at 64, table 1's record is at 96, its column
    // array offset is read at 112, and column 1 lies 16 bytes into that array.
    return read_u32(block, read_u32(block, kTables) + 32 * time + kTColumns) + 16 * column;
  }
  static uint32_t table_at(const Bytes& block, uint32_t table) { return read_u32(block, kTables) + 32 * table; }
};

Bytes archive_with(const Bytes& block, const Bytes& data) {
  WadSource s;
  s.chunks = {WadChunk{}, WadChunk{kChunkStreamed}};
  // A directory next to the files gives the cases a path that exists but is no file.
  s.dirs = {"/ad/folder"};
  // late.bin has 8 bytes, so the per-row offset of 9 in the cases lies past its end.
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
  if (!adb_relocate_block(&b, base, static_cast<uint32_t>(block.size()))) return 0;
  // Paths without a leading slash are looked up from "/ad", so "data.bin" and "/ad/data.bin" reach
  // one file.
  if (!adb_resolve_file_refs(&b, a.dir, adb_find_dir(a.dir, "/ad"), a.chunks.data())) return 1;
  if (!adb_check_column_data(b)) return 2;
  if (out) *out = b;
  return 3;
}

// Writes a shorter path over the one at `at`, its old tail cleared.
void rename_path(Bytes* bytes, uint32_t at, const char* path) {
  // The new path is copied without a terminator, so the old text has to be zeroed first: "folder"
  // over "data.bin" would otherwise read "folderin". A path longer than the old one would run into
  // the bytes behind it.
  const size_t old = std::strlen(reinterpret_cast<const char*>(bytes->data() + at));
  std::memset(bytes->data() + at, 0, old);
  std::memcpy(bytes->data() + at, path, std::strlen(path));
}

struct BlockCase {
  const char* name;
  std::function<void(Bytes* block, Bytes* data)> patch;
  int stage;
};

// Each case makes one change to a block that otherwise loads, which the "unchanged" case proves,
// so the stage reached belongs to that change. Values are picked to pass the other limits: 4000
// rows is under 65536, but their 8-byte keys need 32,000 bytes.
TEST(DatabaseBlock, EveryOffsetCountAndIndexIsCheckedBeforeUse) {
  const BlockCase cases[] = {
      {"unchanged", [](Bytes*, Bytes*) {}, 3},
      {"more than 255 tables", [](Bytes* bytes, Bytes*) { patch_u16(bytes, kTableCount, 256); }, 0},
      {"name records past the block", [](Bytes* bytes, Bytes*) { patch_u16(bytes, kNameCount, 5000); }, 0},
      {"table array off its alignment",
       [](Bytes* bytes, Bytes*) { patch_u32(bytes, kTables, read_u32(*bytes, kTables) + 2); }, 0},
      {"a name value past the block",
       [](Bytes* bytes, Bytes*) { patch_u32(bytes, read_u32(*bytes, kNames) + 4, uint32_t(bytes->size()) + 1); }, 0},
      {"a reference path past the block",
       [](Bytes* bytes, Bytes*) { patch_u32(bytes, read_u32(*bytes, kRefs), uint32_t(bytes->size())); }, 0},
      {"more than 65536 rows",
       [](Bytes* bytes, Bytes*) { patch_u32(bytes, Fixture::table_at(*bytes, 0) + kTRows, 65537); }, 0},
      {"keys past the block", [](Bytes* bytes, Bytes*) { patch_u32(bytes, Fixture::table_at(*bytes, 0) + kTRows, 4000); }, 0},
      // Counts that still fit the block: the arrays then leave bytes to
      // nothing, or run into the next one.
      {"one row fewer than the table holds",
       [](Bytes* bytes, Bytes*) { patch_u32(bytes, Fixture::table_at(*bytes, 0) + kTRows, 1); }, 0},
      {"one row more than the table holds",
       [](Bytes* bytes, Bytes*) { patch_u32(bytes, Fixture::table_at(*bytes, 0) + kTRows, 3); }, 0},
      {"a name index at the name count",
       [](Bytes* bytes, Bytes*) {
         // Name indices are 16 bits each, so +2 is row 1's. The block has one name, which makes 1
         // the first invalid index.
         patch_u16(bytes, read_u32(*bytes, Fixture::table_at(*bytes, 0) + kTNameIdx) + 2, 1);
       },
       0},
      {"a fixed stride without one reference",
       [](Bytes* bytes, Bytes*) { patch_u32(bytes, Fixture::column_at(*bytes, 0, 0) + kCFlags, 1); }, 0},
      {"a reference index at the reference count",
       [](Bytes* bytes, Bytes*) { patch_u32(bytes, Fixture::column_at(*bytes, 0, 0) + kCRef, 3); }, 0},
      {"a per-row reference index at the reference count",
       [](Bytes* bytes, Bytes*) { patch_u16(bytes, read_u32(*bytes, Fixture::column_at(*bytes, 1, 0) + kCRef) + 2, 3); }, 0},
      {"a bound flag stored in the file is ignored",
       [](Bytes* bytes, Bytes*) { patch_u32(bytes, Fixture::column_at(*bytes, 0, 0) + kCFlags, 7); }, 3},
      {"a path that names a directory",
       [](Bytes* bytes, Bytes*) {
         // A reference record starts with the block offset of its path, so two reads lead from the
         // header to the text.
         uint32_t path = read_u32(*bytes, read_u32(*bytes, kRefs));
         rename_path(bytes, path, "folder");
       },
       1},
      {"a path that names nothing",
       [](Bytes* bytes, Bytes*) {
         uint32_t path = read_u32(*bytes, read_u32(*bytes, kRefs));
         rename_path(bytes, path, "nodata");
       },
       1},
      {"fixed-stride rows past their reference's data",
       [](Bytes* bytes, Bytes* delta) {
         (void)bytes;
         // `delta` is the copy of data.bin. Two rows of stride 4 need 8 bytes and 4 are left; the
         // block itself is intact, so only the last stage can notice.
         delta->resize(4);
       },
       2},
      {"offsets that go backwards",
       [](Bytes* bytes, Bytes*) {
         // The second entry is row 1's offset. Row 0 starts behind the fixed column's bytes, so a
         // 0 here lies before it.
         uint32_t offsets = read_u32(*bytes, Fixture::column_at(*bytes, 0, 1) + kCData);
         patch_u32(bytes, offsets + 4, 0);
       },
       2},
      {"a per-row offset past its reference",
       [](Bytes* bytes, Bytes*) { patch_u32(bytes, read_u32(*bytes, Fixture::column_at(*bytes, 1, 0) + kCData) + 4, 9); }, 2},
  };
  Fixture f;
  const Bytes block = write_adb(f.source);
  for (const BlockCase& c : cases) {
    ArenaScope arena;
    // Fresh copies keep one case's patch out of the next.
    Bytes b = block, d = f.data;
    c.patch(&b, &d);
    EXPECT_EQ(load_stage(b, d), c.stage) << c.name;
  }
}

// Relocation clears a bound flag the file carries: only a load or an attach
// that put the column's data in memory may set it.
TEST(DatabaseBlock, RelocationClearsBoundFlagsStoredInTheFile) {
  ArenaScope arena;
  Fixture f;
  Bytes block = write_adb(f.source);
  patch_u32(&block, Fixture::column_at(block, 0, 0) + kCFlags, kColumnFixedStride | kColumnOneRef | kColumnBound);
  patch_u32(&block, Fixture::column_at(block, 0, 1) + kCFlags, kColumnOneRef | kColumnBound);
  patch_u32(&block, Fixture::column_at(block, 1, 0) + kCFlags, kColumnBound);
  AdbBlock b;
  // No reference has been resolved at this point, so a bound flag in the result could only have
  // come from the file.
  ASSERT_TRUE(adb_relocate_block(&b, block.data(), uint32_t(block.size())));
  EXPECT_EQ(b.columns[0][0].flags, uint32_t(kColumnFixedStride | kColumnOneRef));
  EXPECT_EQ(b.columns[0][1].flags, uint32_t(kColumnOneRef));
  EXPECT_EQ(b.columns[1][0].flags, 0u);
}

TEST(DatabaseBlock, ATableOfTheLargestRowCountLoads) {
  ArenaScope arena;
  AdbSource source;
  AdbTableSource big{type_hash(3), {}, {}, {}, {}, {}};
  // Keys count from 1, so the last row, index 65535, holds {3, 65536}. One index further must give
  // the empty key.
  for (uint32_t r = 0; r < kAdbMaxRows; ++r) big.keys.push_back(AssetKey{3, r + 1});
  source.tables = {big};
  const Bytes block = write_adb(source);
  AdbBlock b;
  Bytes copy = block;
  ASSERT_TRUE(adb_relocate_block(&b, copy.data(), uint32_t(copy.size()))) << "65,536 rows is the limit, not past it";
  EXPECT_EQ(adb_table_key(b, 0, kAdbMaxRows - 1), (AssetKey{3, kAdbMaxRows}));
  EXPECT_EQ(adb_table_key(b, 0, kAdbMaxRows), (AssetKey{}));
}

// The arrays of tables have one spare entry past the last table; an index
// equal to the table count must not read it, whatever the arena held.
TEST(DatabaseBlock, ATableIndexAtTheTableCountNamesNothing) {
  Fixture f;
  Bytes block = write_adb(f.source);
  const uint32_t record = Fixture::table_at(block, 0);
  for (bool dirty : {false, true}) {
    ArenaScope arena;
    if (dirty) {
      // Earlier arena use left copies of table 0's record behind.
      auto* junk = static_cast<uint8_t*>(arena_alloc(32 * 64, 8));
      // Table 0's record is a valid one, so a read of an unset spare entry would return believable
      // data instead of failing by luck.
      for (uint32_t i = 0; i < 64; ++i) std::memcpy(junk + 32 * i, block.data() + record, 32);
      // Going back to the mark frees the space but leaves its bytes, so the arrays that relocation
      // allocates next land on the copies.
      arena_restore(arena.mark);
    }
    AdbBlock b;
    ASSERT_TRUE(adb_relocate_block(&b, block.data(), uint32_t(block.size())));
    ASSERT_EQ(b.table_count, 2);
    // Index 1 is the last valid table and must still answer; index 2 is the spare entry.
    EXPECT_EQ(adb_table_key(b, 1, 0), (AssetKey{2, 1}));
    EXPECT_EQ(adb_table_key(b, 2, 0), (AssetKey{})) << (dirty ? "over a dirty arena" : "over a clean arena");
    EXPECT_EQ(adb_column_record(b, 2, 0), nullptr);
    EXPECT_EQ(adb_table_row_word(b, 2, 0), 0u);
  }
}

TEST(DatabaseBlock, ReferencesKnowTheirChunksAndBindingLeavesTheBlockAsStored) {
  ArenaScope arena;
  adb_register_record_types();
  Fixture f;
  const Bytes stored = write_adb(f.source);
  MemoryArchive a(archive_with(stored, f.data));
  ASSERT_TRUE(a.ok);
  AdbBlock b;
  AssetDatabase db{};
  db.depth = 1;
  ASSERT_TRUE(attach_memory_block(a, "/adb/global.adb", &b, &db));
  // The bytes in the archive still equal the written ones after attaching, so resolved pointers
  // and bound flags must be kept outside the block.
  EXPECT_EQ(memcmp(a.file("/adb/global.adb"), stored.data(), stored.size()), 0);

  ASSERT_EQ(b.ref_count, 3);
  EXPECT_EQ(b.refs[0].data, a.file("/ad/data.bin"));
  EXPECT_EQ(b.refs[1].data, b.refs[0].data);  // the same file by an absolute path
  EXPECT_EQ(b.refs[2].data, nullptr);         // streamed
  // A streamed reference has no data pointer, yet its chunk, flags and size are already known.
  EXPECT_EQ(b.refs[2].chunk, 1);
  EXPECT_EQ(b.refs[2].chunk_flags, kChunkStreamed);
  EXPECT_EQ(b.refs[2].size, 8u);
  EXPECT_EQ(b.tables[0].type_id, 2);
  EXPECT_EQ(b.tables[1].type_id, 7);

  EXPECT_TRUE(b.columns[0][0].flags & kColumnBound);
  EXPECT_TRUE(b.columns[0][1].flags & kColumnBound);
  EXPECT_FALSE(b.columns[1][0].flags & kColumnBound);  // per row: rows bind one by one
  // The indices are table, column, row: row 1 of the fixed column was packed as four bytes of 2.
  EXPECT_EQ(adb_table_column(b, 0, 0, 1).data[0], 2);
  EXPECT_EQ(adb_table_column(b, 0, 1, 1).size, 6u);
  EXPECT_TRUE(adb_table_column(b, 1, 0, 0));
  EXPECT_FALSE(adb_table_column(b, 1, 0, 1));  // its data is streamed
  EXPECT_EQ(adb_table_key(b, 1, 1), (AssetKey{2, 2}));
  EXPECT_EQ(adb_table_key(b, 1, 2), (AssetKey{}));
  EXPECT_EQ(adb_name_value(b, 0).data[2], 3);
}

TEST(DatabaseBlock, ChunkIndicesAbove255AreKeptWhole) {
  ArenaScope arena;
  WadSource s;
  for (uint32_t i = 0; i < 300; ++i) {
    s.chunks.push_back(WadChunk{});
    // File i sits alone in chunk i, filled with the low byte of i.
    s.files.push_back({"/ad/f" + std::to_string(i), Bytes(4, uint8_t(i)), i});
  }
  // A source with references but no tables or names must also pass relocation.
  AdbSource db;
  db.refs = {"f299", "f43"};
  s.chunks[0].flags = 0;
  s.files[0].data = write_adb(db);  // the block itself in chunk 0
  s.files[0].path = "/adb/global.adb";
  MemoryArchive a(write_wad(s));
  ASSERT_TRUE(a.ok);
  AdbBlock b;
  uint8_t* base = a.file("/adb/global.adb");
  ASSERT_TRUE(adb_relocate_block(&b, base, static_cast<uint32_t>(s.files[0].data.size())));
  ASSERT_TRUE(adb_resolve_file_refs(&b, a.dir, adb_find_dir(a.dir, "/ad"), a.chunks.data()));
  EXPECT_EQ(b.refs[0].chunk, 299);
  // 299 & 0xFF is 43, so f299 and f43 hold equal bytes. The chunk numbers and the pointer
  // comparison are what tell them apart if an index were cut to 8 bits.
  EXPECT_EQ(b.refs[0].data[0], 299 & 0xFF);
  EXPECT_EQ(b.refs[0].data, a.file("/ad/f299"));
  EXPECT_EQ(b.refs[1].chunk, 43);
}

}  // namespace
