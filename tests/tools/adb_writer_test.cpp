/*
 * Descriptions written as text are parsed into a source, written as an archive image and then read
 * back through the engine's own directory and database functions, so writer and reader must agree
 * on the layout. Reading follows a fixed path: check the directory, relocate the database block,
 * resolve its file references, check the columns, prepare the bindings, then bind a column or row
 * before its data is read. The remaining tests feed in faulty descriptions or paths and expect a
 * refusal with an error text.
 */
#include "tools/adb_writer/adb_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "data/archive/dir.h"
#include "data/database/block.h"
#include "data/database/record_types.h"
#include "data_tables/play/record_type_table.h"
#include "platform/os/byte_order.h"
#include "support/temp_folder.h"

namespace {

// The three chunks differ in how they are loaded, and the two references of the database point
// into the first two: data.bin in main, late.bin in the streamed one. The first table has a column
// of each packed form plus a per-row one; the second is given by a bare hash.
const char kDescription[] = R"(# a small archive
chunk main align=32 extra=64
chunk late streamed
chunk kept in-archive kind=1 kind2=1
dir /empty
file /ad/data.bin chunk=main
file /ad/late.bin chunk=late zero:16
file /rfr/logo.txt chunk=kept file:logo.txt
database /adb/global.adb chunk=main
  ref data.bin
  ref /ad/late.bin
  name 0xAB "hello\0" u8:7
  table 14
    row 0x14 1 word=5 name=0
    row 0x14 2
    groups 0 1 2
    column packed ref=0 stride=8
      value u32:1 f32:2.5
      value key:3:4
    end
    column packed ref=0 align=4
      value text:abc
      value hex:0102030405
    end
    column per-row 0:0 1:8
  end
  table hash=0x12345678
    row 1 1
    column fixed ref=1 offset=4 stride=4
  end
end
)";

TEST(AdbWriterDescription, BuildsAnArchiveTheEngineReads) {
  TempFolder dir;
  // The description's file:logo.txt is looked up in the folder handed to the parser, so the file
  // has to exist before parsing.
  dir.write("logo.txt", {'L', 'O', 'G', 'O'});
  WadSource source;
  std::string error;
  ASSERT_TRUE(wad_parse_description(kDescription, dir.path, &source, &error)) << error;
  Bytes image;
  WadLayout layout;
  ASSERT_TRUE(wad_write(source, &image, &error, &layout)) << error;

  ArchiveDir wad;
  ASSERT_TRUE(adb_check_dir_block(image.data(), layout.block_size, image.size(), &wad));
  ASSERT_EQ(wad.chunk_count(), 3u);
  EXPECT_EQ(wad.chunk(0).alignment, 32);
  // extra=64 enlarges the chunk in memory without storing those bytes in the image.
  EXPECT_EQ(wad.chunk(0).memory_size, wad.chunk(0).stored_size + 64);
  EXPECT_EQ(wad.chunk(1).flags, kChunkStreamed);
  EXPECT_EQ(wad.chunk(2).flags, kChunkInArchive);
  EXPECT_EQ(wad.chunk(2).kind, 1);
  EXPECT_NE(adb_find_dir(wad, "/empty"), kNoEntry);
  uint32_t logo = adb_dir_walk(wad, 13, "/rfr/logo.txt", 0);
  ASSERT_NE(logo, kNoEntry);
  // An entry's data offset counts from the start of its chunk, so the chunk's own place in the
  // image is added.
  EXPECT_EQ(std::memcmp(image.data() + wad.chunk(2).file_offset + wad.entry(logo).data_offset(), "LOGO", 4), 0);

  // The database, read in place from the image.
  ArenaScope arena;
  adb_register_record_types();
  uint32_t global = adb_find_global_entry(wad);
  ASSERT_NE(global, kNoEntry);
  // The null pointers stand for the two chunks that are not loaded; the first pointer is replaced
  // below by the aligned copy.
  std::vector<uint8_t*> chunks = {image.data() + wad.chunk(0).file_offset, nullptr, nullptr};
  // The engine needs the block at a 4-byte boundary: copy the chunk.
  Bytes main_chunk(image.begin() + wad.chunk(0).file_offset,
                   image.begin() + wad.chunk(0).file_offset + wad.chunk(0).stored_size);
  // Growing the vector fills the part beyond the stored bytes with zeros, so the copy covers the
  // chunk's full memory size.
  main_chunk.resize(wad.chunk(0).memory_size + 16);
  auto* aligned = static_cast<uint8_t*>(arena_alloc(main_chunk.size(), 32));
  std::memcpy(aligned, main_chunk.data(), main_chunk.size());
  chunks[0] = aligned;
  AdbBlock b;
  // The block may extend to the end of the chunk's memory, so the size passed is what remains
  // after the entry's offset.
  ASSERT_TRUE(adb_relocate_block(&b, aligned + wad.entry(global).data_offset(),
                                 wad.chunk(0).memory_size - wad.entry(global).data_offset()));
  ASSERT_TRUE(adb_resolve_file_refs(&b, wad, adb_find_dir(wad, "/ad"), chunks.data()));
  ASSERT_TRUE(adb_check_column_data(b));
  adb_resolve_table_types(&b);
  adb_prepare_bindings(&b);

  ASSERT_EQ(b.table_count, 2);
  // The type id is found from the stored hash: the first table's hash belongs to type 14, while
  // 0x12345678 matches no registered type and leaves id 0.
  EXPECT_EQ(b.tables[0].type_id, 14);
  EXPECT_EQ(b.tables[0].type_hash, record_type_hash(14));
  EXPECT_EQ(b.tables[1].type_id, 0);
  EXPECT_EQ(adb_table_key(b, 0, 1), (AssetKey{0x14, 2}));
  EXPECT_EQ(adb_table_row_word(b, 0, 0), 5u);
  // The second row gives no word= and reads back as 0.
  EXPECT_EQ(adb_table_row_word(b, 0, 1), 0u);
  EXPECT_EQ(adb_table_name_index(b, 0, 0), 0u);
  uint16_t g;
  ASSERT_TRUE(adb_table_group_entry(b, 0, 2, &g));
  EXPECT_EQ(g, 2);
  ASSERT_EQ(b.name_count, 1);
  EXPECT_EQ(b.names[0].hash, 0xABu);
  // The name's value joins its parts: six bytes for the text with its zero, then the 7, which
  // makes seven.
  EXPECT_EQ(std::memcmp(adb_name_value(b, 0).data, "hello\0\7", 7), 0);

  ASSERT_TRUE(adb_bind_column(&b, 0, 0));
  ASSERT_TRUE(adb_bind_column(&b, 0, 1));
  AdbSpan fixed0 = adb_table_column(b, 0, 0, 0);
  // One u32 and one f32 fill the stride of 8 exactly.
  ASSERT_EQ(fixed0.size, 8u);
  EXPECT_EQ(os_le32(fixed0.data), 1u);
  float f;
  std::memcpy(&f, fixed0.data + 4, 4);
  EXPECT_EQ(f, 2.5f);
  // key:3:4 is stored as two words, 3 and then 4, so the word at +4 of the second row is 4.
  EXPECT_EQ(os_le32(adb_table_column(b, 0, 0, 1).data + 4), 4u);
  AdbSpan text = adb_table_column(b, 0, 1, 0);
  EXPECT_EQ(text.size, 4u);  // "abc" and the padding up to the next row
  EXPECT_EQ(std::memcmp(text.data, "abc", 3), 0);
  // The last row has no following row to be padded for, so its size stays at the five bytes given.
  EXPECT_EQ(adb_table_column(b, 0, 1, 1).size, 5u);
  // Each per-row pair is reference:offset. Row 0 lies in data.bin, which is loaded; row 1 is 1:8,
  // byte 8 of late.bin, whose chunk pointer is null. The bind fails there, yet its reference and
  // offset can still be read.
  EXPECT_TRUE(adb_bind_column_row(&b, 0, 2, 0));
  EXPECT_FALSE(adb_bind_column_row(&b, 0, 2, 1));  // streamed
  EXPECT_EQ(adb_column_row_ref(b, 0, 2, 1), 1u);
  EXPECT_EQ(adb_column_row_offset(b, 0, 2, 1), 8u);
}

TEST(AdbWriterDescription, MistakesNameTheirLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"file /a chunk=none", "line 1: no chunk named \"none\""},
      {"chunk c\nfile /a chunk=c u8:256", "line 2: bad u8 \"256\""},
      {"chunk c\nfile /a chunk=c f32:nan", "line 2: bad f32 \"nan\""},
      {"chunk c\nfile /a chunk=c f32:1e39", "line 2: bad f32 \"1e39\""},
      {"chunk c\nfile /a chunk=c u32:-1", "line 2: bad u32 \"-1\""},
      {"chunk c\nchunk c", "line 2: chunk \"c\" is declared twice"},
      {"chunk c\ndatabase /adb/global.adb chunk=c\n  table 169\n  end\nend", "line 3: bad record type id"},
      {"chunk c\ndatabase /d chunk=c\n  ref x\n  table 2\n    row 1 1\n    column packed ref=0\n      value u8:1\n"
       "    end\n  end\nend",
       "line 8: reference \"/ad/x\" is not a declared file"},
      {"chunk c\ndatabase /d chunk=c\n  table 2\n    row 1 1\n", "line 4: missing \"end\""},
      {"chunk c\nfile /a chunk=c \"open", "line 2: unterminated text"},
      {"frobnicate", "line 1: unknown statement \"frobnicate\""},
      {"chunk c\ndatabase /d chunk=c\n  table 2\n    row 1 1 name=hash:0x55\n",
       "line 4: no name record 0x55 before this row"},
      {"chunk c\ndatabase /d chunk=c\n  name 1 u8:0\n  name 2 u8:0\n  table 2\n    row 1 1 name=1\n    row 1 2 name=0\n"
       "    groups auto\n  end\nend",
       "line 9: groups auto needs rows in ascending name order"},
      {"chunk c\nfile /ad/x chunk=c\ndatabase /d chunk=c\n  ref x\n  table 2\n    row 1 1\n    column packed ref=0\n"
       "      value in=y u8:1\n",
       "line 8: \"in=y\" names no declared reference"},
      {"chunk c\nfile /ad/x chunk=c\ndatabase /d chunk=c\n  ref x\n  table 2\n    row 1 1\n    column packed ref=0 stride=4\n"
       "      value in=x u8:1\n",
       "line 8: a fixed-stride column keeps its rows in one reference"},
  };
  for (const Case& c : cases) {
    WadSource source;
    std::string error;
    EXPECT_FALSE(wad_parse_description(c.text, ".", &source, &error)) << c.text;
    EXPECT_EQ(error, c.message) << c.text;
  }
}

TEST(AdbWriterArchive, PathsThatCannotBeWrittenAreRefused) {
  // In turn: a file that is also used as a folder, a path without a leading slash, an empty name
  // in the middle, an empty name at the end, and the same path twice.
  const std::vector<std::vector<std::string>> bad = {{"/a", "/a/b"}, {"relative"}, {"/a//b"}, {"/a/"}, {"/a", "/a"}};
  for (const auto& paths : bad) {
    WadSource source;
    // One default chunk is present in each case, so that the paths are what the refusal is about.
    source.chunks = {WadChunk{}};
    for (const std::string& p : paths) source.files.push_back({p, {}, 0});
    Bytes image;
    std::string error;
    EXPECT_FALSE(wad_write(source, &image, &error)) << paths[0];
    EXPECT_FALSE(error.empty());
  }
}

// A packed column whose values name their own reference: each row lands in
// its file, and the column keeps a reference and an offset per row, so that
// rows of one table can stream in different chunks; grouped rows follow
// rows without a name.
TEST(AdbWriterDescription, PackedRowsGoToTheReferenceTheyName) {
  // Row 3 names its record by hash: 0xA is the second name, index 1. The first two rows have no
  // name, and the middle value overrides the column's ref=0 with in=pkg.bin.
  const char text[] = R"(chunk main
chunk pkg streamed
file /ad/data.bin chunk=main
file /ad/pkg.bin chunk=pkg
database /adb/global.adb chunk=main
  ref data.bin
  ref pkg.bin
  name 0x9 u8:0
  name 0xA u8:0
  table 14
    row 1 1
    row 1 2
    row 1 3 name=hash:0xA
    groups auto
    column packed ref=0 align=4
      value u32:11
      value in=pkg.bin u32:22 u32:23
      value u32:33
    end
  end
end
)";
  WadSource source;
  std::string error;
  ASSERT_TRUE(wad_parse_description(text, ".", &source, &error)) << error;
  // The database is itself a file of the archive, added after the two declared ones.
  ASSERT_EQ(source.files.size(), 3u);
  const Bytes& data = source.files[0].data;
  const Bytes& pkg = source.files[1].data;
  ASSERT_EQ(data.size(), 8u) << "the first and last rows";
  ASSERT_EQ(pkg.size(), 8u) << "the second row alone";
  EXPECT_EQ(os_le32(data.data()), 11u);
  EXPECT_EQ(os_le32(data.data() + 4), 33u);
  EXPECT_EQ(os_le32(pkg.data()), 22u);
  Bytes image;
  WadLayout layout;
  ASSERT_TRUE(wad_write(source, &image, &error, &layout)) << error;
  ArchiveDir wad;
  ASSERT_TRUE(adb_check_dir_block(image.data(), layout.block_size, image.size(), &wad));
  ArenaScope arena;
  adb_register_record_types();
  const uint32_t global = adb_find_global_entry(wad);
  ASSERT_NE(global, kNoEntry);
  auto* main_chunk = static_cast<uint8_t*>(arena_alloc(wad.chunk(0).memory_size + 16, 32));
  std::memcpy(main_chunk, image.data() + wad.chunk(0).file_offset, wad.chunk(0).stored_size);
  // The streamed chunk gets a null pointer, which is what makes the bind of the second row fail at
  // the end.
  std::vector<uint8_t*> chunks = {main_chunk, nullptr};
  AdbBlock b;
  ASSERT_TRUE(adb_relocate_block(&b, main_chunk + wad.entry(global).data_offset(),
                                 wad.chunk(0).memory_size - wad.entry(global).data_offset()));
  ASSERT_TRUE(adb_resolve_file_refs(&b, wad, adb_find_dir(wad, "/ad"), chunks.data()));
  ASSERT_TRUE(adb_check_column_data(b));
  adb_prepare_bindings(&b);
  // Offsets are counted within each reference. The second row starts pkg.bin at 0 and takes no
  // room in data.bin, so the third row follows the first row's four bytes, at 4.
  const uint32_t refs[] = {0, 1, 0}, offsets[] = {0, 0, 4};
  for (uint32_t r = 0; r < 3; ++r) {
    EXPECT_EQ(adb_column_row_ref(b, 0, 0, r), refs[r]) << r;
    EXPECT_EQ(adb_column_row_offset(b, 0, 0, r), offsets[r]) << r;
  }
  // Rows without a name index count as group 0 and may come first.
  const uint16_t groups[] = {0, 2, 3};  // group 1 (name 0xA): row 2
  // Group g covers the rows from entry g up to entry g + 1: group 0 is rows 0 and 1, group 1 is
  // row 2, and the final 3 closes it.
  for (uint32_t g = 0; g < 3; ++g) {
    // 0xFFFF is none of the expected values, so an entry left unwritten fails the comparison.
    uint16_t entry = 0xFFFF;
    ASSERT_TRUE(adb_table_group_entry(b, 0, g, &entry)) << g;
    EXPECT_EQ(entry, groups[g]) << g;
  }
  EXPECT_TRUE(adb_bind_column_row(&b, 0, 0, 0));
  EXPECT_FALSE(adb_bind_column_row(&b, 0, 0, 1)) << "its chunk streams";
  // Rows bind one by one: the refusal of row 1 does not keep row 2, in the loaded chunk, from
  // being bound and read.
  ASSERT_TRUE(adb_bind_column_row(&b, 0, 0, 2));
  EXPECT_EQ(os_le32(adb_table_column(b, 0, 0, 2).data), 33u);
}

}  // namespace
