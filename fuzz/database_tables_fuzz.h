// The database tables target's archive: the input is the database block,
// put as "/adb/global.adb" into an archive whose other files are fixed
// (a data file in memory, one streamed and one kept in the archive, which
// the block's references may name), then mounted, loaded and bound by the
// global load and read through every lookup. Shared by the target and the
// seed writer, which builds its blocks against the same files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/archive_fuzz.h"
#include "tools/adb_writer/adb_writer.h"

namespace database_tables_fuzz {

constexpr uint32_t kDataBytes = 4096, kLateBytes = 64, kKeptBytes = 64;

// The references a seed block names, in the order of its files.
inline std::vector<std::string> seed_refs() { return {"data.bin", "late.bin", "/ad/kept.bin"}; }

// The archive around one database block.
inline bool wrap(const uint8_t* block, size_t size, Bytes* image) {
  WadSource w;
  w.chunks = {WadChunk{}, WadChunk{1}, WadChunk{2}};
  Bytes data(kDataBytes), late(kLateBytes, 5), kept(kKeptBytes, 6);
  for (uint32_t i = 0; i < kDataBytes; ++i) data[i] = uint8_t(i * 7 + (i >> 8));
  w.files = {{"/adb/global.adb", Bytes(block, block + size), 0},
             {"/ad/data.bin", data, 0},
             {"/ad/late.bin", late, 1},
             {"/ad/kept.bin", kept, 2}};
  std::string error;
  return wad_write(w, image, &error);
}

}  // namespace database_tables_fuzz
