// Archives for the data tests: images built with the content writer, either
// mounted from a temporary folder through the local file system (as the
// program mounts "/host/kelvo.wad") or checked and laid out in memory.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "data/archive/mount.h"
#include "data/database/asset_database.h"
#include "data/database/game_module.h"
#include "support/test_game_module.h"
#include "data/loading/global_load.h"
#include "data/database/record_types.h"
#include "data/archive/resident_files.h"
#include "data_tables/play/record_type_table.h"
#include "platform/os/byte_order.h"
#include "support/disk_archive.h"
#include "tools/adb_writer/adb_writer.h"

inline void patch_u32(Bytes* image, size_t offset, uint32_t value) { std::memcpy(image->data() + offset, &value, 4); }
inline void patch_u16(Bytes* image, size_t offset, uint16_t value) { std::memcpy(image->data() + offset, &value, 2); }
inline void patch_u8(Bytes* image, size_t offset, uint8_t value) { (*image)[offset] = value; }

// Header fields and entry fields by byte offset.
enum : uint32_t { kHdrBlockSize = 8, kHdrEntryOffset = 12, kHdrEntryCount = 16, kHdrChunkOffset = 20, kHdrChunkCount = 24 };
enum : uint32_t { kEntName = 0, kEntParent = 4, kEntKind = 8, kEntFlags = 9, kEntCount = 12, kEntSibling = 16, kEntEnd = 20 };
enum : uint32_t { kChkStored = 12, kChkMemory = 16, kChkFlags = 22, kChkAlign = 26, kChkFileOffset = 8 };

inline Bytes write_wad(const WadSource& source, WadLayout* layout = nullptr) {
  Bytes image;
  std::string error;
  EXPECT_TRUE(wad_write(source, &image, &error, layout)) << error;
  return image;
}

inline Bytes write_adb(const AdbSource& source) {
  Bytes block;
  std::string error;
  EXPECT_TRUE(adb_write(source, &block, &error)) << error;
  return block;
}

// An archive image checked and laid out in memory, as the mount would leave
// it once its reads have arrived: chunk copies at their alignments (null for
// streamed chunks and chunks that stay in the archive).
struct MemoryArchive {
  ArenaScope arena;
  Bytes image;
  ArchiveDir dir;
  std::vector<uint8_t*> chunks;
  bool ok = false;

  explicit MemoryArchive(Bytes bytes) : image(std::move(bytes)) {
    ok = adb_check_dir_block(image.data(), block_size(), image.size(), &dir);
    if (!ok) return;
    for (uint32_t i = 0; i < dir.chunk_count(); ++i) {
      ArchiveChunk c = dir.chunk(i);
      uint8_t* memory = nullptr;
      if (c.loaded_at_mount()) {
        memory = static_cast<uint8_t*>(arena_alloc(c.memory_size + 1, c.memory_alignment()));
        std::memset(memory, 0, c.memory_size);
        std::memcpy(memory, image.data() + c.file_offset, c.stored_size);
      }
      chunks.push_back(memory);
    }
  }
  uint32_t block_size() const {
    const uint32_t size = image.size() >= 12 ? os_le32(image.data() + 8) : 0;
    return size <= image.size() ? size : 0;
  }
  // The data of a file entry at a path.
  uint8_t* file(const char* path) {
    uint32_t e = adb_dir_walk(dir, static_cast<uint32_t>(std::strlen(path)), path, 0);
    if (e == kNoEntry) return nullptr;
    uint8_t* chunk = chunks[dir.entry(e).chunk_index()];
    return chunk ? chunk + dir.entry(e).data_offset() : nullptr;
  }
};

// Loads the database block at `path` of a memory archive into a database as
// the global load binds it (every column whose data is in memory), without
// hooks, and attaches it. The hash table is built separately.
inline bool attach_memory_block(MemoryArchive& archive, const char* path, AdbBlock* block, AssetDatabase* db) {
  uint32_t e = adb_dir_walk(archive.dir, static_cast<uint32_t>(std::strlen(path)), path, 0);
  if (e == kNoEntry) return false;
  ArchiveEntry entry = archive.dir.entry(e);
  uint8_t* chunk = archive.chunks[entry.chunk_index()];
  if (!chunk) return false;
  uint32_t size = archive.dir.chunk(entry.chunk_index()).memory_size - entry.data_offset();
  if (!adb_relocate_block(block, chunk + entry.data_offset(), size)) return false;
  if (!adb_resolve_file_refs(block, archive.dir, adb_find_dir(archive.dir, "/ad"), archive.chunks.data())) return false;
  if (!adb_check_column_data(*block)) return false;
  adb_resolve_table_types(block);
  adb_prepare_bindings(block);
  for (uint32_t t = 0; t < block->table_count; ++t) {
    for (uint32_t c = 0; c < block->tables[t].column_count; ++c) {
      if (block->columns[t][c].flags & kColumnOneRef) {
        adb_bind_column(block, t, c);
      } else {
        for (uint32_t r = 0; r < block->tables[t].row_count; ++r) adb_bind_column_row(block, t, c, r);
      }
    }
  }
  return adb_attach_block(block, db);
}

// The hash of a record type id.
inline uint32_t type_hash(uint32_t id) { return record_type_hash(id); }
