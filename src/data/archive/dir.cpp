/*
 * Checks a directory block read from the archive and then answers lookups in it. The block check
 * repeats the head check, bounds the two arrays, then tests the chunks before the entries that
 * refer to them, and hands out an ArchiveDir only at the end. The accessors do no range checks of
 * their own: they rely on that check and on an index below the header's counts. Path lookups split
 * a path into components and search one directory for each.
 */
#include "data/archive/dir.h"

#include <cstring>

namespace {

// Subtracting 1 clears the lowest set bit and sets those below it: 12 & 11 leaves 8, while 8 & 7
// leaves 0.
bool is_power_of_two(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// A zero-terminated text that starts at `offset` and ends inside the block.
bool text_inside(const uint8_t* block, uint32_t size, uint32_t offset) {
  // The search is limited to the bytes left in the block, so a name without a terminator is
  // refused without reading past the end.
  return offset < size && std::memchr(block + offset, 0, size - offset) != nullptr;
}

}  // namespace

ArchiveEntry ArchiveDir::entry(uint32_t index) const {
  ArchiveEntry e;
  std::memcpy(&e, base + header.entry_offset + index * kDirEntrySize, sizeof e);
  return e;
}

ArchiveChunk ArchiveDir::chunk(uint32_t index) const {
  ArchiveChunk c;
  std::memcpy(&c, base + header.chunk_offset + index * kChunkRecordSize, sizeof c);
  return c;
}

const char* ArchiveDir::name(uint32_t index) const {
  uint32_t offset = entry(index).name;
  return offset ? reinterpret_cast<const char*>(base + offset) : "";
}

uint32_t ArchiveDir::entry_at(uint32_t block_offset) const {
  // Without this test the unsigned subtraction would wrap. With entries starting at 28, offset 76
  // gives 48 and so index 2, while offset 80 falls inside an entry and gives kNoEntry.
  if (block_offset < header.entry_offset) return kNoEntry;
  uint32_t rel = block_offset - header.entry_offset;
  if (rel % kDirEntrySize != 0 || rel / kDirEntrySize >= header.entry_count) return kNoEntry;
  return rel / kDirEntrySize;
}

uint32_t ArchiveDir::parent(uint32_t index) const {
  uint32_t offset = entry(index).parent;
  return offset ? entry_at(offset) : kNoEntry;
}

bool adb_check_dir_head(const uint8_t* head, uint64_t file_size) {
  ArchiveHeader h{};
  // Copies just the first 12 bytes and leaves the later fields zero, so this can run before the
  // rest of the block has been read.
  std::memcpy(&h, head, kArchiveHeadReadSize);
  return h.magic == kArchiveMagic && h.version == kArchiveVersion && std::memcmp(h.platform, "WPC", 3) == 0 &&
         h.block_size >= kArchiveHeaderSize && h.block_size <= file_size;
}

bool adb_check_dir_block(const uint8_t* block, uint32_t block_size, uint64_t file_size, ArchiveDir* out,
                         bool* chunk_past_end) {
  if (chunk_past_end) *chunk_past_end = false;
  if (block_size < kArchiveHeaderSize || !adb_check_dir_head(block, file_size)) return false;
  ArchiveDir dir;
  dir.base = block;
  dir.size = block_size;
  std::memcpy(&dir.header, block, sizeof dir.header);
  const ArchiveHeader& h = dir.header;
  if (h.block_size != block_size) return false;
  if (h.entry_count < 1 || h.entry_count > kArchiveMaxEntries) return false;
  // entry_count is at least 1 by now, so the subtraction cannot wrap.
  if (h.chunk_count > h.entry_count - 1) return false;
  // Widened to 64 bits so that the sums and products below cannot wrap and slip under a bound.
  const uint64_t entries = h.entry_count, chunks = h.chunk_count;
  if (block_size < kDirEntrySize * entries + kChunkRecordSize * chunks + kArchiveHeaderSize) return false;
  if (block_size > kArchiveHeaderSize * entries + kArchiveBlockSlack) return false;

  // The two arrays lie after the header and inside the block.
  if (h.entry_offset < kArchiveHeaderSize || h.entry_offset + kDirEntrySize * entries > block_size) return false;
  if (chunks && (h.chunk_offset < kArchiveHeaderSize || h.chunk_offset + kChunkRecordSize * chunks > block_size))
    return false;

  for (uint32_t i = 0; i < h.chunk_count; ++i) {
    ArchiveChunk c = dir.chunk(i);
    if (c.offset0 > block_size || c.offset1 > block_size) return false;
    if (c.stored_size > c.memory_size) return false;
    if (uint64_t(c.file_offset) + c.stored_size > file_size) {
      if (chunk_past_end) *chunk_past_end = true;
      return false;
    }
    // Values below 4 pass whatever they are, since memory_alignment() turns them into 4.
    if (c.alignment >= 4 && !is_power_of_two(c.alignment)) return false;
  }

  // The root is a directory without a parent. Every other entry's parent is
  // a directory that comes before it, so walks up the tree end; sibling and
  // subtree links point forwards, so walks along a directory end.
  const uint32_t end_offset = h.entry_offset + h.entry_count * kDirEntrySize;
  for (uint32_t i = 0; i < h.entry_count; ++i) {
    ArchiveEntry e = dir.entry(i);
    if (e.kind != kEntryFile && e.kind != kEntryDirectory) return false;
    if (e.name && !text_inside(block, block_size, e.name)) return false;
    if (i == 0) {
      if (!e.is_dir() || e.parent != 0) return false;
    } else {
      uint32_t p = dir.entry_at(e.parent);
      // A parent below i has been through this loop already, so its kind can be relied on.
      if (p == kNoEntry || p >= i || !dir.entry(p).is_dir()) return false;
    }
    if (e.is_dir()) {
      if (e.next_sibling) {
        uint32_t s = dir.entry_at(e.next_sibling);
        if (s == kNoEntry || s <= i) return false;
      }
      // A subtree may end exactly at the end of the array. entry_at refuses that offset because no
      // entry starts there, so it is compared first and mapped to entry_count.
      uint32_t end = e.end_or_chunk == end_offset ? h.entry_count : dir.entry_at(e.end_or_chunk);
      if (end == kNoEntry || end <= i) return false;
      // The first child is the entry right after its directory, so a directory with children
      // cannot be the last entry.
      if (e.count_or_data && i + 1 >= h.entry_count) return false;
    } else {
      if (e.chunk_index() >= h.chunk_count) return false;
      if (e.data_offset() > dir.chunk(e.chunk_index()).memory_size) return false;
    }
  }
  *out = dir;
  return true;
}

// Children begin right after their directory. After a file the next sibling is the next entry;
// after a directory it is found through next_sibling, which jumps over the whole subtree. Names
// are compared byte by byte, so case matters.
uint32_t adb_dir_find_child(const ArchiveDir& dir, uint32_t directory, uint32_t length, const char* name) {
  if (directory >= dir.entry_count()) return kNoEntry;
  ArchiveEntry d = dir.entry(directory);
  if (!d.is_dir() || d.count_or_data == 0) return kNoEntry;
  // Indices only grow along the walk, so it ends on any block.
  uint32_t index = directory + 1;
  while (index < dir.entry_count()) {
    ArchiveEntry e = dir.entry(index);
    if (e.name) {
      const char* child = reinterpret_cast<const char*>(dir.base + e.name);
      uint32_t k = 0;
      while (k < length && child[k] != '\0' && child[k] == name[k]) ++k;
      // Both texts must end together: "adb" matches neither "ad" nor "adbx".
      if (k == length && child[k] == '\0') return index;
    }
    if (e.is_last()) break;
    uint32_t next = index + 1;
    if (e.is_dir()) {
      if (!e.next_sibling) break;
      next = dir.entry_at(e.next_sibling);
      if (next == kNoEntry || next <= index) break;
    }
    index = next;
  }
  return kNoEntry;
}

// A trailing slash changes nothing: "/adb/" and "/adb" give the same entry. A component below a
// file fails, because adb_dir_find_child refuses a parent that is not a directory.
uint32_t adb_dir_walk(const ArchiveDir& dir, uint32_t length, const char* path, uint32_t start) {
  uint32_t pos = 0;
  uint32_t entry = start;
  if (length > 0 && path[0] == '/') {
    entry = 0;
    pos = 1;
  }
  if (!dir.valid() || entry >= dir.entry_count()) return kNoEntry;
  while (pos < length) {
    uint32_t end = pos;
    while (end < length && path[end] != '/') ++end;
    if (end == pos) break;
    entry = adb_dir_find_child(dir, entry, end - pos, path + pos);
    if (entry == kNoEntry) return kNoEntry;
    pos = end + 1;
  }
  return entry;
}

uint32_t adb_find_dir(const ArchiveDir& dir, const char* path) {
  uint32_t entry = adb_dir_walk(dir, static_cast<uint32_t>(std::strlen(path)), path, 0);
  return entry != kNoEntry && dir.entry(entry).is_dir() ? entry : kNoEntry;
}

uint32_t adb_find_global_entry(const ArchiveDir& dir) {
  uint32_t adb = adb_find_dir(dir, "/adb");
  if (adb == kNoEntry) return kNoEntry;
  // 10 is the length of "global.adb" without its terminator.
  uint32_t entry = adb_dir_find_child(dir, adb, 10, "global.adb");
  return entry != kNoEntry && !dir.entry(entry).is_dir() ? entry : kNoEntry;
}
