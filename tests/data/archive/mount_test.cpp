/*
 * Mounts small archives from disk and checks both outcomes: chunks placed in memory or located in
 * the file, and refusals that leave the state as it was. write_wad turns a WadSource into bytes,
 * DiskArchive stores them as kelvo.wad and mounts them, and the tests read the result from
 * g_archive, g_archive_mode and g_global_db. Chunk reads may still be running when the mount
 * returns, so adb_request_wait_all has to come before chunk bytes are looked at. For a refusal,
 * adb_archive_fault gives the kind and adb_archive_failure the text.
 */
#include "data/archive/mount.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "../archive_fixture.h"
#include "support/finishes_in_time.h"

namespace {

// Chunk 0 is read at mount, chunk 1 is streamed, chunk 2 stays in the archive.
WadSource three_chunks() {
  WadSource s;
  // Chunk 0 asks for an alignment of 64 and 100 bytes of memory beyond its stored data. The last
  // value of each file below is the index of its chunk.
  s.chunks = {WadChunk{0, 0, 0, 64, 100}, WadChunk{kChunkStreamed}, WadChunk{kChunkInArchive}};
  s.files = {{"/rfr/one.txt", {'o', 'n', 'e'}, 0}, {"/late.bin", {1, 2, 3}, 1}, {"/kept.bin", {9, 8}, 2}};
  return s;
}

TEST(ArchiveMount, ChunksThatMustBeInMemoryAreReadAtTheirAlignment) {
  DiskArchive disk;
  WadLayout layout;
  ASSERT_TRUE(disk.mount(write_wad(three_chunks(), &layout)));
  EXPECT_TRUE(g_archive.dir.valid());
  EXPECT_STREQ(g_archive.path, "/host/kelvo.wad");
  ASSERT_EQ(g_archive.dir.chunk_count(), 3u);
  // The reads complete while start-up goes on; the load waits for them.
  adb_request_wait_all();
  EXPECT_TRUE(adb_request_all_done());
  uint8_t* chunk0 = g_archive.chunk_addresses[0];
  ASSERT_NE(chunk0, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(chunk0) % 64, 0u);
  EXPECT_EQ(std::memcmp(chunk0, "one", 3), 0);
  // The file is 3 bytes long, so index 53 lies inside the 100 reserved bytes, which nothing in the
  // archive fills.
  EXPECT_EQ(chunk0[3 + 50], 0);  // reserved memory past the stored bytes is cleared
  EXPECT_EQ(g_archive.chunk_addresses[1], nullptr);
  EXPECT_EQ(g_archive.chunk_addresses[2], nullptr);

  // Files are looked up by their index in the written directory, not by their order in the source,
  // so the layout has to supply it.
  AdbSpan one = adb_archive_file_data(static_cast<uint32_t>(wad_entry_index(layout, "/rfr/one.txt")));
  ASSERT_TRUE(one);
  // The span covers the reserve as well as the stored bytes: 3 + 100 = 103. The file in the
  // streamed chunk gives an empty span because that chunk has no address.
  EXPECT_EQ(one.size, 3u + 100u);
  EXPECT_FALSE(adb_archive_file_data(static_cast<uint32_t>(wad_entry_index(layout, "/late.bin"))));
}

// The maker is a plain function pointer, so the lambdas in the table must not capture anything.
struct RefusedCase {
  const char* name;
  Bytes (*make)();
  ArchiveFault fault;
};

// Built afresh at each call, so a patch made for one case cannot carry over into the next.
Bytes good() { return write_wad(three_chunks()); }
Bytes good_prefix(size_t count) {
  Bytes b = good();
  b.resize(count);
  return b;
}
// The chunk table's position is read from the header, so the patches below still hit their fields
// if the layout moves. The copy avoids an unaligned read.
uint32_t chunk_offset(const Bytes& bytes) {
  uint32_t offset;
  std::memcpy(&offset, bytes.data() + kHdrChunkOffset, 4);
  return offset;
}

// Every refusal names the file and says why, for the message the start-up
// shows before it ends.
void expect_message(const char* name, const std::string& folder, const char* words) {
  // The assertion on null ends just this helper, before strstr would be given a null pointer.
  const char* why = adb_archive_failure();
  ASSERT_NE(why, nullptr) << name;
  EXPECT_NE(std::strstr(why, (folder + "/kelvo.wad").c_str()), nullptr) << name << ": " << why;
  EXPECT_NE(std::strstr(why, words), nullptr) << name << ": " << why;
}

// The reason each refusal gives the player, as the README lists them.
const char* refusal_words(ArchiveFault fault) {
  // A fault without words here yields text that no message contains, so a new kind in the cases
  // below fails until it is added.
  switch (fault) {
    case kArchiveNotAnArchive: return "is not a Kelvo/Strun archive";
    case kArchiveDamagedDirectory: return "has a damaged directory";
    case kArchiveChunkPastEnd: return "is damaged: a chunk runs past the end of the file";
    case kArchiveTooLarge: return "needs more memory than the game has";
    default: return "(a reason this table does not expect)";
  }
}

TEST(ArchiveMount, ABadArchiveLeavesModeOneAndTheArenaAsItWas) {
  const RefusedCase cases[] = {
      {"shorter than the first read", [] { return good_prefix(11); }, kArchiveNotAnArchive},
      {"twelve good bytes and a block past the file", [] { return good_prefix(12); }, kArchiveDamagedDirectory},
      {"foreign bytes", [] { return Bytes(4096, 'x'); }, kArchiveNotAnArchive},
      {"another version",
       [] {
         Bytes b = good();
         patch_u8(&b, 4, 2);
         return b;
       },
       kArchiveNotAnArchive},
      {"entry count 1025",
       [] {
         Bytes b = good();
         patch_u32(&b, kHdrEntryCount, 1025);
         return b;
       },
       kArchiveDamagedDirectory},
      {"a chunk past the end of the file",
       [] {
         Bytes b = good();
         // The chunk now starts exactly at the end of the file, so its first byte is already
         // outside.
         patch_u32(&b, chunk_offset(b) + kChkFileOffset, uint32_t(b.size()));
         return b;
       },
       kArchiveChunkPastEnd},
      {"chunk memory beyond the arena",
       [] {
         Bytes b = good();
         // This asks for 256 bytes less than 4 GiB. The chunk's place in the file is unchanged, so
         // the memory check has to be the one that refuses it.
         patch_u32(&b, chunk_offset(b) + kChkMemory, 0xFFFFFF00u);
         return b;
       },
       kArchiveTooLarge},
  };
  for (const RefusedCase& c : cases) {
    DiskArchive disk;
    // Taken after the disk is set up, so the comparison below covers the mount alone: whatever a
    // refused mount took from the arena must be given back.
    const ArenaMark before = arena_mark();
    EXPECT_FALSE(disk.mount(c.make())) << c.name;
    EXPECT_EQ(g_archive_mode, kArchiveNone) << c.name;
    EXPECT_FALSE(g_archive.dir.valid()) << c.name;
    EXPECT_EQ(g_archive.request, nullptr) << c.name;
    EXPECT_EQ(arena_mark(), before) << c.name;
    EXPECT_EQ(adb_archive_fault(), c.fault) << c.name;
    expect_message(c.name, disk.fs.dir.path, refusal_words(c.fault));
  }
  // One disk is used for a refusal and then a good mount, to show that the old message is cleared
  // and does not block a second try.
  DiskArchive disk;
  EXPECT_FALSE(disk.mount(good_prefix(12)));
  expect_message("block past the file", disk.fs.dir.path, "has a damaged directory");
  EXPECT_TRUE(disk.mount(good()));
  EXPECT_EQ(adb_archive_failure(), nullptr) << "a good mount says nothing";
}

TEST(ArchiveMount, AMissingArchiveLeavesModeOne) {
  DiskArchive disk;
  // Mounting without bytes writes no archive, so the open itself fails.
  EXPECT_FALSE(disk.mount());
  EXPECT_EQ(g_archive_mode, kArchiveNone);
  EXPECT_EQ(adb_archive_fault(), kArchiveMissing);
  expect_message("missing", disk.fs.dir.path, "is missing");
}

// A pipe or a folder in the archive's place is refused at once: the worker's
// open never blocks, and the mount names what it found.
TEST(ArchiveMount, WhatIsNotAFileIsRefusedWithoutWaiting) {
  for (bool pipe : {true, false}) {
    // Shared by the child and this process, so both meet the same kind of obstacle in their own
    // folder.
    auto make = [pipe](DiskArchive& disk) {
      const std::string path = disk.fs.dir.file("kelvo.wad");
      // Opening a pipe for reading normally blocks until a writer comes, and none does here.
      return (pipe ? mkfifo(path.c_str(), 0600) : mkdir(path.c_str(), 0700)) == 0;
    };
    // First in a child with its own file worker, so that a hang fails the
    // test instead of holding it.
    EXPECT_TRUE(finishes_in_time(5000, [&] {
      DiskArchive disk;
      return make(disk) && !disk.mount() && adb_archive_fault() == kArchiveNotAFile;
    })) << (pipe ? "a pipe" : "a folder");
    DiskArchive disk;
    ASSERT_TRUE(make(disk));
    EXPECT_FALSE(disk.mount());
    expect_message(pipe ? "a pipe" : "a folder", disk.fs.dir.path, "is not a regular file");
  }
}

TEST(ArchiveMount, RowDataInAChunkThatStaysInTheArchiveIsLocatedInTheFile) {
  // A table whose column 0 lies in the chunk that stays in the archive.
  WadSource s;
  // The database goes into chunk 0, which is loaded, and the row data into chunk 1, which is not;
  // rows can then be found but their bytes have to be located in the file.
  s.chunks = {WadChunk{}, WadChunk{kChunkInArchive}};
  Bytes sounds;
  AdbSource db;
  db.refs = {"sounds.bin"};
  AdbTableSource t;
  t.type_hash = 0x3F8774D9u;  // type 28
  t.keys = {{1, 1}, {1, 2}};
  // Both columns append to the same bytes, in this order. Column 0 puts its rows at 0 and 8, as 5
  // rounds up to 8, and ends at 17; column 1 starts at 20 with 4 bytes a row, so its row 1 is at
  // 24.
  t.columns = {adb_pack_offsets(0, &sounds, {Bytes(5, 7), Bytes(9, 8)}, 4),
               adb_pack_fixed(0, &sounds, {Bytes(4, 1), Bytes(4, 2)}, 4, 4)};
  db.tables = {t};
  s.files = {{"/adb/global.adb", write_adb(db), 0}, {"/ad/sounds.bin", sounds, 1}};
  WadLayout layout;
  DiskArchive disk;
  // Record types are registered before the database is loaded, and the load follows the mount
  // because it reads from the mounted archive.
  adb_register_record_types();
  ASSERT_TRUE(disk.mount(write_wad(s, &layout)));
  adb_load_global();
  ASSERT_EQ(g_archive_mode, kArchiveMounted);
  ASSERT_EQ(g_global_db.locate, adb_locate_row_data);

  // The start of the sounds file within the archive: where chunk 1 begins plus the file's offset
  // inside that chunk. Row offsets are added to this.
  const uint32_t base = layout.chunk_file_offsets[1] + layout.file_data_offsets[1];
  uint64_t offset = 0;
  int32_t size = 0;
  AssetRowHandle row1 = AssetRowHandle::make(g_global_block.prefix, 1, 1);
  EXPECT_STREQ(g_global_db.locate(&offset, &size, &g_global_db, row1, 0), "/host/kelvo.wad");
  EXPECT_EQ(offset, base + 8u);
  EXPECT_EQ(size, 9);
  EXPECT_STREQ(adb_locate_row_data(&offset, &size, &g_global_db, row1, 1), "/host/kelvo.wad");
  EXPECT_EQ(offset, base + 20u + 4u);
  EXPECT_EQ(size, 4);
  // A row that is not in the database is not located.
  EXPECT_EQ(adb_locate_row_data(&offset, &size, &g_global_db, AssetRowHandle::make(g_global_block.prefix, 1, 2), 0),
            nullptr);
}

}  // namespace
