/*
 * Numbers the files under "/rfr" in directory order and answers questions about them by that
 * number. The build fills a record per file and a map from entry to record; a name lookup then
 * goes through the directory to an entry and through the map to its number. The table must come
 * from the same directory as g_archive.dir, because the name lookup and the file range read that
 * one. Files whose chunk is not in memory are numbered too, with null data.
 */
#include "data/archive/resident_files.h"

#include <cstring>

#include "core/memory/arena.h"
#include "data/archive/mount.h"
#include "data/archive/dir.h"

ResidentFileTable g_resident_files;

namespace {

constexpr uint32_t kNameCapacity = 256;

uint32_t resident_root(const ArchiveDir& dir) { return dir.valid() ? adb_find_dir(dir, "/rfr") : kNoEntry; }

}  // namespace

void adb_build_resident_files(const ArchiveDir& dir, uint8_t* const* chunk_addresses) {
  g_resident_files = ResidentFileTable{};
  uint32_t rfr = resident_root(dir);
  if (rfr == kNoEntry) return;
  ArchiveEntry root = dir.entry(rfr);
  const uint32_t end_offset = dir.header.entry_offset + dir.entry_count() * kDirEntrySize;
  // The root's end is a byte offset that is turned into an entry index. A subtree reaching the
  // table's end points just past the last entry, where there is nothing to look up, so the entry
  // count is used.
  uint32_t end = root.end_or_chunk == end_offset ? dir.entry_count() : dir.entry_at(root.end_or_chunk);
  uint32_t first = rfr + 1;
  if (end == kNoEntry || end <= first) return;
  uint32_t files = 0;
  for (uint32_t i = first; i < end; ++i)
    if (!dir.entry(i).is_dir()) ++files;
  ResidentFileTable t{};
  t.first_entry = static_cast<uint16_t>(first);
  t.map_size = static_cast<uint16_t>(end - first);
  t.map = static_cast<uint16_t*>(arena_alloc(2 * t.map_size, 2));
  t.records = static_cast<ResidentFileRecord*>(arena_alloc(sizeof(ResidentFileRecord) * (files + 1), 8));
  // With "/rfr" at entry 4, a folder at 5 and files at 6 and 7, the map becomes 0xFFFF, 0, 1. As
  // 0xFFFF marks folders, no record may get that number.
  for (uint32_t i = first; i < end; ++i) {
    ArchiveEntry e = dir.entry(i);
    if (e.is_dir()) {
      t.map[i - first] = 0xFFFF;
      continue;
    }
    ResidentFileRecord& r = t.records[t.count];
    r.entry = static_cast<uint16_t>(i - first);
    r.state = 0;
    uint8_t* chunk = chunk_addresses[e.chunk_index()];
    r.data = chunk ? chunk + e.data_offset() : nullptr;
    r.size = chunk ? dir.chunk(e.chunk_index()).memory_size - e.data_offset() : 0;
    t.map[i - first] = t.count++;
  }
  g_resident_files = t;
}

int32_t adb_find_archive_file(const char* dir_path, const char* name, const char* suffix) {
  const ArchiveDir& dir = g_archive.dir;
  uint32_t rfr = resident_root(dir);
  if (rfr == kNoEntry || !g_resident_files.map) return -1;
  uint32_t folder = adb_dir_walk(dir, static_cast<uint32_t>(std::strlen(dir_path)), dir_path, rfr);
  if (folder == kNoEntry || !dir.entry(folder).is_dir()) return -1;
  char full[kNameCapacity];
  size_t a = std::strlen(name), b = std::strlen(suffix);
  if (a + b >= kNameCapacity) return -1;
  std::memcpy(full, name, a);
  std::memcpy(full + a, suffix, b);
  // The name may hold folders of its own below the directory ("Song09/S09"):
  // they are walked from there, never from the archive's root.
  if (a + b == 0 || full[0] == '/') return -1;
  uint32_t base = 0;
  // For "Song09/S09" and ".bin" base becomes 7: the first 6 characters are walked as folders, and
  // the last 7, "S09.bin", are looked up there.
  for (uint32_t i = 0; i < a + b; ++i)
    if (full[i] == '/') base = i + 1;
  if (base > 0) {
    folder = adb_dir_walk(dir, base - 1, full, folder);
    if (folder == kNoEntry || !dir.entry(folder).is_dir()) return -1;
  }
  uint32_t entry = adb_dir_find_child(dir, folder, static_cast<uint32_t>(a + b - base), full + base);
  if (entry == kNoEntry || dir.entry(entry).is_dir()) return -1;
  uint32_t rel = entry - g_resident_files.first_entry;
  // Entries outside the subtree have no place in the map.
  if (entry < g_resident_files.first_entry || rel >= g_resident_files.map_size) return -1;
  uint16_t number = g_resident_files.map[rel];
  return number == 0xFFFF ? -1 : number;
}

AdbSpan adb_resident_file(int32_t number) {
  if (number < 0 || number >= g_resident_files.count) return AdbSpan{};
  const ResidentFileRecord& r = g_resident_files.records[number];
  return AdbSpan{r.data, r.size};
}

void adb_mark_resident_file_used(int32_t number) {
  if (number >= 0 && uint32_t(number) < g_resident_files.count) g_resident_files.records[number].state = 1;
}

AdbSpan adb_resident_file_bytes(int32_t number) {
  AdbSpan span = adb_resident_file(number);
  if (!span.data) return span;
  // Chunks are separate blocks: another file's bytes inside this span can
  // only be a later file of the same chunk.
  const uint8_t* begin = span.data;
  for (uint32_t i = 0; i < g_resident_files.count; ++i) {
    const uint8_t* other = g_resident_files.records[i].data;
    // Each hit shortens the span, so it ends at the nearest later file: from offset 256, with
    // others at 1024 and 2048, 768 bytes remain. Files at the same offset do not cut each other.
    if (other && other > begin && other < begin + span.size) span.size = static_cast<uint32_t>(other - begin);
  }
  return span;
}

bool adb_resident_file_range(int32_t number, uint64_t* file_offset, uint32_t* size) {
  const ArchiveDir& dir = g_archive.dir;
  if (number < 0 || number >= g_resident_files.count || !dir.valid()) return false;
  const uint32_t index = g_resident_files.first_entry + g_resident_files.records[number].entry;
  if (index >= dir.entry_count()) return false;
  const ArchiveEntry e = dir.entry(index);
  if (e.is_dir() || e.chunk_index() >= dir.chunk_count()) return false;
  const ArchiveChunk c = dir.chunk(e.chunk_index());
  if (!(c.flags & kChunkInArchive) || e.data_offset() > c.stored_size) return false;
  // The directory keeps no sizes: the file ends where the next file of its
  // chunk begins.
  uint32_t end = c.stored_size;
  // The whole directory is scanned, so a file outside "/rfr" that shares the chunk counts too.
  // With 5000 stored bytes, this file at 1000 and others at 3000 and 4200, end becomes 3000 and
  // the size 2000.
  for (uint32_t i = 0; i < dir.entry_count(); ++i) {
    const ArchiveEntry other = dir.entry(i);
    if (!other.is_dir() && other.chunk_index() == e.chunk_index() && other.data_offset() > e.data_offset() &&
        other.data_offset() < end)
      end = other.data_offset();
  }
  *file_offset = uint64_t(c.file_offset) + e.data_offset();
  *size = end - e.data_offset();
  return true;
}
