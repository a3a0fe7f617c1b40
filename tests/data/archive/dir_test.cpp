/*
 * Builds small archive images in memory, then checks both the validation of their directory block
 * and the lookups made on it. The validator gets the block, its size and the file length, and
 * fills an ArchiveDir that the searches then take, so the lookups here follow a successful check.
 * Refusals are tested by patching good images, with offsets worked out from the layout that the
 * writer reports. Entries lie depth first in one array, root at index 0, linked by byte offsets
 * from the block's start.
 */
#include "data/archive/dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "../archive_fixture.h"
#include "platform/os/byte_order.h"

namespace {

// Root children: a/ (x, deep/ (only_deep, x), y), adb/ (global.adb), b.
WadSource tree_source() {
  // The tree repeats the name x at two depths and gives only_deep to the inner directory, so that
  // a search that leaves its level finds a wrong entry rather than nothing.
  WadSource s;
  s.chunks = {WadChunk{}, WadChunk{}};
  s.files = {{"/a/x", {1}, 0},           {"/a/deep/only_deep", {2}, 0}, {"/a/deep/x", {3}, 1},
             {"/a/y", {4}, 1},           {"/adb/global.adb", {5}, 0},   {"/b", {6}, 1}};
  return s;
}

uint32_t walk(const ArchiveDir& dir, const char* path, uint32_t start = 0) {
  return adb_dir_walk(dir, static_cast<uint32_t>(std::strlen(path)), path, start);
}

struct TreeTest : ::testing::Test {
  // Stands ahead of image, whose initialiser fills it: members are initialised in order, and the
  // other way round layout's own construction would come after the write.
  WadLayout layout;
  Bytes image = write_wad(tree_source(), &layout);
  ArchiveDir dir;
  // ASSERT in SetUp keeps the test body from running on a dir that was not filled.
  void SetUp() override { ASSERT_TRUE(adb_check_dir_block(image.data(), layout.block_size, image.size(), &dir)); }
  uint32_t at(const char* path) { return static_cast<uint32_t>(wad_entry_index(layout, path)); }
};

TEST_F(TreeTest, WalksResolveComponentsFromTheRootOrAStartEntry) {
  EXPECT_EQ(walk(dir, "/a/deep/x"), at("/a/deep/x"));
  EXPECT_EQ(walk(dir, "a/deep"), at("/a/deep"));
  EXPECT_EQ(walk(dir, "x", at("/a/deep")), at("/a/deep/x"));
  EXPECT_EQ(walk(dir, "/b", at("/a/deep")), at("/b"));  // a leading "/" climbs to the root
  EXPECT_EQ(walk(dir, "/a//x"), at("/a"));              // an empty component ends the walk
  EXPECT_EQ(walk(dir, "/a/x/"), at("/a/x"));
  EXPECT_EQ(walk(dir, "/"), 0u);
  EXPECT_EQ(walk(dir, "/a/missing"), kNoEntry);
  EXPECT_EQ(walk(dir, "/a/x/deeper"), kNoEntry);  // a file has no children
  // An absolute path does not need a valid start entry; a relative one does, so the next call
  // finds nothing.
  EXPECT_EQ(walk(dir, "/a/x", kNoEntry), at("/a/x"));
  EXPECT_EQ(walk(dir, "x", kNoEntry), kNoEntry);
}

TEST_F(TreeTest, AChildSearchSkipsSubtreesAndStopsAtTheLastEntry) {
  // "y" comes after deep's subtree, which the search steps over by its
  // sibling link; a name that only deep holds is not a child of a.
  EXPECT_EQ(adb_dir_find_child(dir, at("/a"), 1, "y"), at("/a/y"));
  EXPECT_EQ(adb_dir_find_child(dir, at("/a"), 9, "only_deep"), kNoEntry);
  // "adb" follows a's last child in the entry array but is not a's child.
  EXPECT_EQ(adb_dir_find_child(dir, at("/a"), 3, "adb"), kNoEntry);
  // Names match whole: a prefix or a longer name is another name.
  EXPECT_EQ(adb_dir_find_child(dir, at("/a"), 4, "deep"), at("/a/deep"));
  EXPECT_EQ(adb_dir_find_child(dir, at("/a"), 3, "dee"), kNoEntry);
  EXPECT_EQ(adb_dir_find_child(dir, at("/a"), 5, "deepx"), kNoEntry);
  // Asked of a file, the search finds no child, not even one with the file's own name.
  EXPECT_EQ(adb_dir_find_child(dir, at("/a/x"), 1, "x"), kNoEntry);
}

TEST_F(TreeTest, DirectoriesAndTheGlobalDatabaseAreFoundByKind) {
  EXPECT_EQ(adb_find_dir(dir, "/a/deep"), at("/a/deep"));
  EXPECT_EQ(adb_find_dir(dir, "/a/x"), kNoEntry);
  EXPECT_EQ(adb_find_global_entry(dir), at("/adb/global.adb"));

  // "global.adb" as a directory is no database.
  WadSource s;
  s.chunks = {WadChunk{}};
  s.files = {{"/adb/global.adb/inner", {1}, 0}};
  WadLayout l;
  Bytes img = write_wad(s, &l);
  ArchiveDir d;
  ASSERT_TRUE(adb_check_dir_block(img.data(), l.block_size, img.size(), &d));
  // The path exists as a directory, so the refusal below comes from the entry's kind and not from
  // a missing name.
  EXPECT_NE(adb_find_dir(d, "/adb/global.adb"), kNoEntry);
  EXPECT_EQ(adb_find_global_entry(d), kNoEntry);
}

TEST(ArchiveDirHead, TheFirstTwelveBytesAreCheckedAgainstTheFileLength) {
  Bytes image = write_wad(tree_source());
  EXPECT_TRUE(adb_check_dir_head(image.data(), image.size()));
  // The block size is the little-endian word at byte 8, which is why twelve bytes are enough for
  // this check.
  const uint32_t block_size = os_le32(image.data() + 8);
  EXPECT_TRUE(adb_check_dir_head(image.data(), block_size));
  EXPECT_FALSE(adb_check_dir_head(image.data(), block_size - 1));
  Bytes bad = image;
  patch_u8(&bad, 4, 2);
  EXPECT_FALSE(adb_check_dir_head(bad.data(), bad.size()));
  bad = image;
  patch_u8(&bad, 7, 'D');
  EXPECT_FALSE(adb_check_dir_head(bad.data(), bad.size()));
  bad = image;
  patch_u32(&bad, 0, 0x4B574145);
  EXPECT_FALSE(adb_check_dir_head(bad.data(), bad.size()));
  bad = image;
  // One below the 28 bytes of the header itself.
  patch_u32(&bad, kHdrBlockSize, 27);
  EXPECT_FALSE(adb_check_dir_head(bad.data(), bad.size()));
}

// Checks of the whole block, each a patch of a good image.
struct BlockCase {
  const char* name;
  std::function<void(Bytes*, const WadLayout&)> patch;
  bool accepted;
};

// Takes the image by value and reads the size from the header, so that a patched size takes
// effect. The comparison stands first: && stops there, and the block check is not given a size
// larger than the buffer.
bool check(Bytes image) {
  const uint32_t block_size = os_le32(image.data() + 8);
  ArchiveDir dir;
  return block_size <= image.size() && adb_check_dir_block(image.data(), block_size, image.size(), &dir);
}

TEST(ArchiveDirBlock, EveryOffsetCountAndIndexIsChecked) {
  // Byte offset of one field: entry_offset + index * entry size + field. With field 0 it is the
  // entry's own offset, the form in which parent and sibling links are stored.
  auto entry = [](const WadLayout& layout, const char* path, uint32_t field) {
    return layout.entry_offset + wad_entry_index(layout, path) * kDirEntrySize + field;
  };
  auto chunk = [](const WadLayout& layout, uint32_t index, uint32_t field) {
    return layout.chunk_offset + index * kChunkRecordSize + field;
  };
  // entry_paths counts the root too: ten entries for this tree.
  auto end_of_entries = [](const WadLayout& layout) {
    return layout.entry_offset + uint32_t(layout.entry_paths.size()) * kDirEntrySize;
  };
  // The last entry (the file "/b") turned into a directory whose subtree
  // ends with the entries, with `count` children claimed.
  auto make_last_a_directory = [&](Bytes* bytes, const WadLayout& layout, uint32_t count) {
    // Turning the file into a directory changes the meaning of two fields: a file keeps its data
    // offset and chunk index where a directory keeps its child count and subtree end, so both have
    // to be rewritten.
    const uint32_t at = end_of_entries(layout) - kDirEntrySize;
    patch_u8(bytes, at + kEntKind, kEntryDirectory);
    patch_u32(bytes, at + kEntCount, count);
    patch_u32(bytes, at + kEntSibling, 0);
    patch_u32(bytes, at + kEntEnd, end_of_entries(layout));
  };
  // Some accepted rows mark the exact edge of a refused neighbour: chunk offsets may equal the
  // block size but not exceed it by one, and the upper 16 bits beside a chunk index are ignored
  // while an index of 2 with two chunks is refused.
  const BlockCase cases[] = {
      {"unchanged", [](Bytes*, const WadLayout&) {}, true},
      {"entry count 1025", [](Bytes* bytes, const WadLayout&) { patch_u32(bytes, kHdrEntryCount, 1025); }, false},
      {"entry count 0", [](Bytes* bytes, const WadLayout&) { patch_u32(bytes, kHdrEntryCount, 0); }, false},
      {"chunk count equal to the entry count",
       [](Bytes* bytes, const WadLayout& layout) { patch_u32(bytes, kHdrChunkCount, uint32_t(layout.entry_paths.size())); }, false},
      {"entry array before the header's end", [](Bytes* bytes, const WadLayout&) { patch_u32(bytes, kHdrEntryOffset, 24); }, false},
      {"chunk array past the block",
       [](Bytes* bytes, const WadLayout& layout) { patch_u32(bytes, kHdrChunkOffset, layout.block_size - 27); }, false},
      {"name outside the block",
       [&](Bytes* bytes, const WadLayout& layout) { patch_u32(bytes, entry(layout, "/a", kEntName), layout.block_size); }, false},
      {"name without an end inside the block",
       [&](Bytes* bytes, const WadLayout& layout) {
         // The name starts at the block's last byte, which is made non-zero, so its terminator
         // would lie outside.
         patch_u32(bytes, entry(layout, "/a", kEntName), layout.block_size - 1);
         patch_u8(bytes, layout.block_size - 1, 'z');
       },
       false},
      {"parent between entries",
       [&](Bytes* bytes, const WadLayout& layout) { patch_u32(bytes, entry(layout, "/a/x", kEntParent), layout.entry_offset + 4); }, false},
      {"parent after its child",
       [&](Bytes* bytes, const WadLayout& layout) { patch_u32(bytes, entry(layout, "/a/x", kEntParent), entry(layout, "/b", 0)); }, false},
      {"parent that is a file",
       [&](Bytes* bytes, const WadLayout& layout) { patch_u32(bytes, entry(layout, "/a/y", kEntParent), entry(layout, "/a/x", 0)); }, false},
      {"root that is a file", [&](Bytes* bytes, const WadLayout& layout) { patch_u8(bytes, entry(layout, "/", kEntKind), 0); }, false},
      {"unknown kind", [&](Bytes* bytes, const WadLayout& layout) { patch_u8(bytes, entry(layout, "/b", kEntKind), 2); }, false},
      {"sibling link backwards",
       [&](Bytes* bytes, const WadLayout& layout) { patch_u32(bytes, entry(layout, "/a/deep", kEntSibling), entry(layout, "/a", 0)); }, false},
      {"sibling link just past the last entry",
       [&](Bytes* bytes, const WadLayout& layout) {
         // One past the last entry is a legal subtree end, as the next row shows, but no entry to
         // link to.
         patch_u32(bytes, entry(layout, "/a/deep", kEntSibling), end_of_entries(layout));
       },
       false},
      {"last entry an empty directory",
       [&](Bytes* bytes, const WadLayout& layout) { make_last_a_directory(bytes, layout, 0); }, true},
      {"last entry a directory claiming children",
       [&](Bytes* bytes, const WadLayout& layout) { make_last_a_directory(bytes, layout, 1); }, false},
      {"subtree end outside the entries",
       [&](Bytes* bytes, const WadLayout& layout) { patch_u32(bytes, entry(layout, "/a", kEntEnd), layout.block_size + 24); }, false},
      {"chunk index at the chunk count", [&](Bytes* bytes, const WadLayout& layout) { patch_u16(bytes, entry(layout, "/b", kEntEnd), 2); },
       false},
      {"chunk index in the upper half is not read",
       [&](Bytes* bytes, const WadLayout& layout) { patch_u16(bytes, entry(layout, "/b", kEntEnd) + 2, 7); }, true},
      {"data offset past the chunk's memory",
       [&](Bytes* bytes, const WadLayout& layout) { patch_u32(bytes, entry(layout, "/b", kEntCount), 1000); }, false},
      {"chunk offsets at the block's end",
       [&](Bytes* bytes, const WadLayout& layout) {
         patch_u32(bytes, chunk(layout, 0, 0), layout.block_size);
         patch_u32(bytes, chunk(layout, 0, 4), layout.block_size);
       },
       true},
      {"chunk's first offset past the block",
       [&](Bytes* bytes, const WadLayout& layout) { patch_u32(bytes, chunk(layout, 0, 0), layout.block_size + 1); }, false},
      {"chunk's second offset past the block",
       [&](Bytes* bytes, const WadLayout& layout) { patch_u32(bytes, chunk(layout, 1, 4), layout.block_size + 1); }, false},
      {"stored size above the size in memory",
       [&](Bytes* bytes, const WadLayout& layout) { patch_u32(bytes, chunk(layout, 0, kChkStored), 1000); }, false},
      {"chunk data past the file's end",
       [&](Bytes* bytes, const WadLayout& layout) { patch_u32(bytes, chunk(layout, 1, kChkFileOffset), uint32_t(bytes->size()) - 1); }, false},
      {"alignment not a power of two", [&](Bytes* bytes, const WadLayout& layout) { patch_u16(bytes, chunk(layout, 0, kChkAlign), 12); },
       false},
      {"alignment below 4 counts as 4", [&](Bytes* bytes, const WadLayout& layout) { patch_u16(bytes, chunk(layout, 0, kChkAlign), 3); },
       true},
  };
  WadLayout layout;
  const Bytes good = write_wad(tree_source(), &layout);
  for (const BlockCase& c : cases) {
    // A fresh copy for each row, so that one patch does not carry over into the next.
    Bytes image = good;
    c.patch(&image, layout);
    EXPECT_EQ(check(image), c.accepted) << c.name;
  }
}

TEST(ArchiveDirBlock, BlockSizeBoundsFollowTheCounts) {
  // A root alone: 28 + 24 bytes is the smallest block it may have.
  WadSource root;
  WadLayout l;
  Bytes image = write_wad(root, &l);
  // This is 52 bytes; the patch to 51 below leaves the file longer than the block, so the refusal
  // comes from the lower bound.
  ASSERT_EQ(l.block_size, 28u + 24u);
  EXPECT_TRUE(check(image));
  Bytes shorter = image;
  patch_u32(&shorter, kHdrBlockSize, 51);
  EXPECT_FALSE(check(shorter));

  // The largest: 28 x entries + 0x16000.
  Bytes longer = image;
  // 28 + 90112 + 1 bytes are enough for the second patch too, so that its refusal comes from the
  // upper bound and not from the end of the file.
  longer.resize(28 + 0x16000 + 1, 0);
  patch_u32(&longer, kHdrBlockSize, 28 + 0x16000);
  EXPECT_TRUE(check(longer));
  patch_u32(&longer, kHdrBlockSize, 28 + 0x16000 + 1);
  EXPECT_FALSE(check(longer));
}

TEST(ArchiveDirBlock, AThousandAndTwentyFourEntriesFit) {
  WadSource s;
  s.chunks = {WadChunk{}};
  // 1023 files and the root make 1024 entries.
  for (int i = 0; i < 1023; ++i) s.files.push_back({"/f" + std::to_string(i), {}, 0});
  WadLayout l;
  Bytes image = write_wad(s, &l);
  ASSERT_EQ(l.entry_paths.size(), 1024u);
  EXPECT_TRUE(check(image));
  // The writer itself refuses entry 1025, so the reader's refusal of that count is tested by a
  // patched header above.
  s.files.push_back({"/one_more", {}, 0});
  Bytes none;
  std::string error;
  EXPECT_FALSE(wad_write(s, &none, &error));
}

}  // namespace
