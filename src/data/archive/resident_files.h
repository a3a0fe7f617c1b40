// Resident files: the files under the archive's "/rfr" directory, found by
// name and read in place from the chunk that holds them. The table is built
// by the global load. Main thread only.
#pragma once
#include <cstdint>

#include "data/database/block.h"

struct ArchiveDir;

struct ResidentFileRecord {
  uint16_t entry;  // entry index relative to the first entry under "/rfr"
  uint8_t state;
  uint8_t* data;   // null while its chunk is not in memory
  uint32_t size;   // bytes from data to the end of its chunk
};

struct ResidentFileTable {
  uint16_t count;
  uint16_t first_entry;      // first entry under "/rfr"
  ResidentFileRecord* records;
  uint16_t* map;             // relative entry index -> record number; 0xFFFF for directories
  uint16_t map_size;
};

extern ResidentFileTable g_resident_files;

// Builds the table from the archive's "/rfr" subtree (empty when the archive
// has none); memory from the arena.
void adb_build_resident_files(const ArchiveDir& dir, uint8_t* const* chunk_addresses);

// The resident-file number of name + suffix in the directory path under
// "/rfr", or -1 (no "/rfr", the directory or file missing, or a directory).
// The name may hold folders of its own below the directory ("Song09/S09").
int32_t adb_find_archive_file(const char* dir_path, const char* name, const char* suffix);

// The data of a resident file; empty when it is absent or not in memory.
AdbSpan adb_resident_file(int32_t number);
// The same, ending where the next resident file of its chunk begins: the
// directory keeps no file sizes, so this is the file's own extent.
AdbSpan adb_resident_file_bytes(int32_t number);
// Where a resident file of a chunk that is read in place (never loaded)
// lies in the archive file: its first byte's offset and its extent (up to
// the next file of its chunk or the chunk's end). False for a number outside
// the table, or a file whose chunk is in memory or not read in place.
bool adb_resident_file_range(int32_t number, uint64_t* file_offset, uint32_t* size);
// Marks a resident file in use once its bytes were taken; a number outside
// the table does nothing.
void adb_mark_resident_file_used(int32_t number);
