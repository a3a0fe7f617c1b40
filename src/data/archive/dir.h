// The archive's directory block: its header, the tree of directory entries
// and the chunk records, the checks that a block read from the file passes
// before anything uses it, and the walks over its tree. The block keeps its
// stored offsets; entries and chunks are reached by index through ArchiveDir.
// Any thread, on a directory that no one changes.
#pragma once
#include <cstdint>

constexpr uint32_t kArchiveMagic = 0x4B574144u;  // "DAWK"
constexpr uint8_t kArchiveVersion = 1;
constexpr uint32_t kArchiveHeaderSize = 28;
constexpr uint32_t kArchiveHeadReadSize = 12;  // magic, version, platform, block size
constexpr uint32_t kDirEntrySize = 24;
constexpr uint32_t kChunkRecordSize = 28;
constexpr uint32_t kArchiveMaxEntries = 1024;
constexpr uint32_t kArchiveBlockSlack = 0x16000;  // block size <= 28 x entries + this
constexpr uint32_t kNoEntry = 0xFFFFFFFFu;

// Entry kinds and flags.
constexpr uint8_t kEntryFile = 0;
constexpr uint8_t kEntryDirectory = 1;
constexpr uint8_t kEntryLast = 1;  // last entry of its directory

// Chunk flags.
constexpr uint8_t kChunkStreamed = 1;  // loaded by the staged loader, not at mount
constexpr uint8_t kChunkInArchive = 2;  // never loaded; read in place

// The header as stored (28 bytes, little-endian).
struct ArchiveHeader {
  uint32_t magic;
  uint8_t version;
  char platform[3];  // "WPC"
  uint32_t block_size;
  uint32_t entry_offset;
  uint32_t entry_count;
  uint32_t chunk_offset;
  uint32_t chunk_count;
};
static_assert(sizeof(ArchiveHeader) == kArchiveHeaderSize);

// A directory entry as stored (24 bytes). Offsets count from the block's
// first byte.
struct ArchiveEntry {
  uint32_t name;    // 0: no name
  uint32_t parent;  // 0: none (the root)
  uint8_t kind;
  uint8_t flags;
  uint16_t unused;
  uint32_t count_or_data;  // directory: children; file: data offset inside its chunk
  uint32_t next_sibling;   // directory: next sibling entry, 0 for the last
  uint32_t end_or_chunk;   // directory: the entry after its subtree; file: chunk index (low 16 bits)

  bool is_dir() const { return kind == kEntryDirectory; }
  bool is_last() const { return (flags & kEntryLast) != 0; }
  uint32_t data_offset() const { return count_or_data; }
  uint16_t chunk_index() const { return static_cast<uint16_t>(end_or_chunk & 0xFFFFu); }
};
static_assert(sizeof(ArchiveEntry) == kDirEntrySize);

// A chunk record as stored (28 bytes).
struct ArchiveChunk {
  uint32_t offset0;  // block offsets the directory keeps; not used otherwise
  uint32_t offset1;
  uint32_t file_offset;
  uint32_t stored_size;
  uint32_t memory_size;
  uint8_t kind;   // 1: texture chunk
  uint8_t kind2;  // 1: the plan flag of the chunk
  uint8_t flags;  // kChunkStreamed, kChunkInArchive
  uint8_t unused0;
  uint16_t unused1;
  uint16_t alignment;  // a power of two; below 4 counts as 4

  bool loaded_at_mount() const { return (flags & (kChunkStreamed | kChunkInArchive)) == 0; }
  uint32_t memory_alignment() const { return alignment < 4 ? 4u : alignment; }
};
static_assert(sizeof(ArchiveChunk) == kChunkRecordSize);

// A checked directory block. Entries and chunks are copied out of the block
// on access, so the block needs no alignment.
struct ArchiveDir {
  const uint8_t* base = nullptr;
  uint32_t size = 0;
  ArchiveHeader header{};

  bool valid() const { return base != nullptr; }
  uint32_t entry_count() const { return header.entry_count; }
  uint32_t chunk_count() const { return header.chunk_count; }
  ArchiveEntry entry(uint32_t index) const;
  ArchiveChunk chunk(uint32_t index) const;
  // The entry's name (zero-terminated inside the block), or "" when it has none.
  const char* name(uint32_t index) const;
  // The index of the entry that starts at a block offset, or kNoEntry.
  uint32_t entry_at(uint32_t block_offset) const;
  // The parent's index; kNoEntry for the root.
  uint32_t parent(uint32_t index) const;
};

// Step one of the checks, on the first 12 bytes of the file: the magic,
// version 1, the platform "WPC", a block size of at least the header and at
// most the file's length.
bool adb_check_dir_head(const uint8_t* head, uint64_t file_size);

// The whole block (block_size bytes, header included) against the file it
// came from: the counts and size bounds of the header; every entry's name,
// parent, sibling and subtree links, chunk index and data offset; every
// chunk's offsets, sizes, data range in the file and alignment. Fills `out`
// only when everything holds. *chunk_past_end, when given, tells whether the
// check that failed was a chunk's data range running past the file's end.
bool adb_check_dir_block(const uint8_t* block, uint32_t block_size, uint64_t file_size, ArchiveDir* out,
                         bool* chunk_past_end = nullptr);

// The child of a directory whose name is exactly `name` (length bytes), or
// kNoEntry; also kNoEntry when the entry is not a directory or has no
// children.
uint32_t adb_dir_find_child(const ArchiveDir& dir, uint32_t directory, uint32_t length, const char* name);

// Resolves "/"-separated components from `start`; a path that begins with
// "/" starts at the root. An empty component ends the walk with the entry
// reached so far. kNoEntry when a component is missing.
uint32_t adb_dir_walk(const ArchiveDir& dir, uint32_t length, const char* path, uint32_t start);

// The directory at a path from the root; kNoEntry when it is missing or a file.
uint32_t adb_find_dir(const ArchiveDir& dir, const char* path);

// The file entry of "/adb/global.adb", or kNoEntry (also when it is a directory).
uint32_t adb_find_global_entry(const ArchiveDir& dir);
