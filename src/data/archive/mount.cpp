/*
 * Opens the archive, checks its directory block and queues reads for the chunks that must be in
 * memory, all through one file request kept in g_archive. The mount waits for the block but not
 * for the chunks, so it returns in mode kArchiveOpening, and the request has to finish before
 * chunk bytes are used. A failure closes the request, returns the arena to its mark and records a
 * fault with a message ready for the user. The lookups at the end turn directory entries and
 * database rows into memory spans or file offsets.
 */
#include "data/archive/mount.h"

#include <cstring>

#include "core/memory/arena.h"
#include "core/text/format.h"
#include "data/database/asset_database.h"
#include "data/archive/file_system.h"
#include "data/archive/fs_paths.h"
#include "data/archive/local_file_system.h"
#include "platform/os/os_file.h"
#include "platform/os/byte_order.h"

uint8_t g_archive_mode = 0;
const char kArchivePath[] = "/host/kelvo.wad";
MountedArchive g_archive;

namespace {

// The largest block the header checks can accept.
constexpr uint32_t kMaxBlockSize = kArchiveHeaderSize * kArchiveMaxEntries + kArchiveBlockSlack;

ArchiveFault g_fault = kArchiveFine;
char g_failure[kFsPathCapacity + 256] = "";
char g_fault_detail[128] = "";

// The archive's path on disk for messages; its virtual name when it has none.
void native_path(char* out, uint32_t capacity) {
  // Counts the characters of "/host", so rest is "/kelvo.wad". Without a mount, or when the path
  // does not resolve, the fallback skips the slash and prints "kelvo.wad".
  constexpr uint32_t kHostLength = 5;
  const char* rest = kArchivePath + kHostLength;
  LocalFileSystem* fs = fs_find_mount(kArchivePath, kHostLength);
  if (fs && fs_resolve_path(fs, out, capacity, rest, static_cast<uint32_t>(std::strlen(rest))) > 0) return;
  format_print(out, capacity, "%s", rest + 1);
}

const char* fault_words(ArchiveFault fault) {
  switch (fault) {
    case kArchiveMissing: return "is missing";
    case kArchiveNotAFile: return "is not a regular file";
    case kArchiveUnreadable: return "cannot be read";
    case kArchiveNotAnArchive: return "is not a Kelvo/Strun archive";
    case kArchiveDamagedDirectory: return "has a damaged directory";
    case kArchiveChunkPastEnd: return "is damaged: a chunk runs past the end of the file";
    case kArchiveTooLarge: return "needs more memory than the game has";
    case kArchiveNoDatabase: return "is damaged: its asset database cannot be loaded";
    case kArchiveNoStartupPackage: return "is damaged: its start-up package cannot be loaded";
    case kArchiveFine: break;
  }
  return "";
}

// Why the request could not open or read the file, from what the path names.
ArchiveFault open_fault() {
  char path[kFsPathCapacity];
  native_path(path, sizeof path);
  switch (os_path_kind(path)) {
    case OS_PATH_MISSING: return kArchiveMissing;
    case OS_PATH_FOLDER:
    case OS_PATH_SPECIAL: return kArchiveNotAFile;
    default: return kArchiveUnreadable;
  }
}

// The mount's failures all come through here, before any chunk read is queued. Memory taken since
// the mark goes back to the arena, so the directory and the chunk table, which point into it, are
// cleared too.
void fail_mount(ArenaMark mark, ArchiveFault fault) {
  if (g_archive.request) adb_request_close();
  arena_restore(mark);
  g_archive.dir = ArchiveDir{};
  g_archive.chunk_addresses = nullptr;
  g_archive_mode = kArchiveNone;
  adb_set_archive_fault(fault);
}

// A first read that failed: a file shorter than the head is no archive.
ArchiveFault head_read_fault() {
  // The size stays -1 until the worker fills it after the open, so a negative one blames the open
  // and the path is examined. A file long enough for the head whose read still failed counts as
  // unreadable.
  const int64_t size = g_archive.request ? g_archive.request->size.load(std::memory_order_acquire) : -1;
  if (size >= 0 && size < int64_t(kArchiveHeadReadSize)) return kArchiveNotAnArchive;
  return size < 0 ? open_fault() : kArchiveUnreadable;
}

// A head that failed its checks: foreign bytes, or an archive's head whose
// block does not fit in the file.
ArchiveFault head_fault(const uint8_t* head) {
  ArchiveHeader h{};
  std::memcpy(&h, head, kArchiveHeadReadSize);
  const bool ours = h.magic == kArchiveMagic && h.version == kArchiveVersion && std::memcmp(h.platform, "WPC", 3) == 0;
  return ours ? kArchiveDamagedDirectory : kArchiveNotAnArchive;
}

// Whether the chunks read at mount fit in the arena at their alignments.
bool chunks_fit(const ArchiveDir& dir) {
  // Two slots beyond the chunk count cover the table's spare slot and its own alignment. Each
  // chunk is charged its full alignment as worst-case padding: 1000 bytes at alignment 4096 count
  // as 5096. The sum is 64-bit so that large sizes do not wrap.
  uint64_t need = sizeof(uint8_t*) * (uint64_t(dir.chunk_count()) + 2);
  for (uint32_t i = 0; i < dir.chunk_count(); ++i) {
    ArchiveChunk c = dir.chunk(i);
    if (c.loaded_at_mount()) need += uint64_t(c.memory_size) + c.memory_alignment();
  }
  return need <= uint64_t(arena_free_bytes());
}

}  // namespace

// Resets the detail as well, so a detail has to be set after its fault. The message is built here;
// adb_archive_failure only hands out the buffer, which the next call rewrites.
void adb_set_archive_fault(ArchiveFault fault) {
  g_fault = fault;
  g_failure[0] = '\0';
  g_fault_detail[0] = '\0';
  if (fault == kArchiveFine) return;
  char path[kFsPathCapacity];
  native_path(path, sizeof path);
  format_print(g_failure, sizeof g_failure,
               "Kelvo/Strun cannot start: its archive %s %s. Reinstall the game to restore it.", path,
               fault_words(fault));
}

void adb_set_archive_fault_detail(const char* detail) {
  if (g_fault == kArchiveFine) return;
  format_print(g_fault_detail, sizeof g_fault_detail, "%s", detail ? detail : "");
  char path[kFsPathCapacity];
  native_path(path, sizeof path);
  format_print(g_failure, sizeof g_failure,
               g_fault_detail[0] ? "Kelvo/Strun cannot start: its archive %s %s (%s). Reinstall the game to restore it."
                                 : "Kelvo/Strun cannot start: its archive %s %s%s. Reinstall the game to restore it.",
               path, fault_words(g_fault), g_fault_detail);
}

ArchiveFault adb_archive_fault() { return g_fault; }

void adb_archive_display_path(char* out, uint32_t capacity) { native_path(out, capacity); }

const char* adb_archive_failure() { return g_fault == kArchiveFine ? nullptr : g_failure; }

int32_t adb_request_read(uint32_t offset, void* buffer, uint32_t count, uint32_t* bytes_done) {
  // Cleared before the command is sent, since afterwards the worker may write the count.
  if (bytes_done) *bytes_done = 0;
  fs_request_read(g_archive.request, offset, buffer, count, bytes_done);
  return g_archive.request->issued;
}

int32_t adb_request_commit() {
  if (fs_request_commit(g_archive.request) < 0) return -1;
  return g_archive.request->issued;
}

// Needs an open request; callers that may have none test g_archive.request first. With a null flag
// nobody is told when the worker closes it.
void adb_request_close() {
  fs_request_close(g_archive.request, nullptr);
  g_archive.request = nullptr;
}

uint32_t adb_request_wait_all() { return fs_request_wait(g_archive.request, g_archive.request->issued); }

uint32_t adb_request_completed() { return fs_request_completed(g_archive.request); }

bool adb_request_all_done() {
  FileRequest* r = g_archive.request;
  // The counter alone does not show success, so the worker's state is checked as well.
  return r && static_cast<int32_t>(fs_request_completed(r)) == r->issued &&
         fs_request_worker_state(r) != kFsWorkerFailed;
}

void adb_mount_archive() {
  g_archive = MountedArchive{};
  g_archive.path = kArchivePath;
  g_archive_mode = kArchiveOpening;
  adb_set_archive_fault(kArchiveFine);
  const ArenaMark mark = arena_mark();

  g_archive.request = fs_open_path(kArchivePath);
  if (!g_archive.request) return fail_mount(mark, open_fault());
  auto* block = static_cast<uint8_t*>(arena_alloc(kArchiveHeadReadSize, 16));
  std::memset(block, 0, kArchiveHeadReadSize);
  adb_request_read(0, block, kArchiveHeadReadSize, nullptr);
  // Commands are counted from the open: it is 1 and this read is 2, so another count means that
  // one of them did not finish. The second read below must reach 3.
  if (adb_request_wait_all() != 2 || !adb_request_all_done()) return fail_mount(mark, head_read_fault());
  const int64_t file_size = g_archive.request->size.load(std::memory_order_acquire);
  if (file_size < 0) return fail_mount(mark, kArchiveUnreadable);
  if (!adb_check_dir_head(block, uint64_t(file_size))) return fail_mount(mark, head_fault(block));

  // The rest of the block, read in place behind the first bytes. A size the
  // header checks would refuse is refused before it is reserved.
  const uint32_t block_size = os_le32(block + 8);
  if (block_size > kMaxBlockSize) return fail_mount(mark, kArchiveDamagedDirectory);
  // The room is measured from the block's start because the head already read is part of it. The
  // resize needs the block to be the arena's last allocation, so nothing may be allocated in
  // between.
  if (block_size > uint64_t(g_arena.scratch_end - block)) return fail_mount(mark, kArchiveTooLarge);
  arena_resize_last(block, block_size);
  adb_request_read(kArchiveHeadReadSize, block + kArchiveHeadReadSize, block_size - kArchiveHeadReadSize, nullptr);
  if (adb_request_wait_all() != 3 || !adb_request_all_done()) return fail_mount(mark, kArchiveUnreadable);
  ArchiveDir dir;
  bool chunk_past_end = false;
  if (!adb_check_dir_block(block, block_size, uint64_t(file_size), &dir, &chunk_past_end))
    return fail_mount(mark, chunk_past_end ? kArchiveChunkPastEnd : kArchiveDamagedDirectory);
  // Tested with the block already in the arena, so the free bytes leave it out. After this the
  // mount reports no more failures.
  if (!chunks_fit(dir)) return fail_mount(mark, kArchiveTooLarge);
  g_archive.dir = dir;
  g_archive.file_size = uint64_t(file_size);

  // Chunks that must be in memory are read now; the database load waits
  // for them. Memory past the stored bytes starts cleared.
  g_archive.chunk_addresses = static_cast<uint8_t**>(arena_alloc(sizeof(uint8_t*) * (dir.chunk_count() + 1u), 8));
  for (uint32_t i = 0; i < dir.chunk_count(); ++i) {
    ArchiveChunk c = dir.chunk(i);
    uint8_t* memory = nullptr;
    // A chunk with 4096 stored and 6144 memory bytes gets its last 2048 cleared and a read into
    // the first 4096; one with nothing stored is only cleared. Other chunks keep a null address,
    // which the lookups test.
    if (c.loaded_at_mount()) {
      memory = static_cast<uint8_t*>(arena_alloc(c.memory_size, c.memory_alignment()));
      std::memset(memory + c.stored_size, 0, c.memory_size - c.stored_size);
      if (c.stored_size) adb_request_read(c.file_offset, memory, c.stored_size, nullptr);
    }
    g_archive.chunk_addresses[i] = memory;
  }
}

// Leaves the arena's memory and a recorded fault as they are.
void adb_close_archive() {
  if (g_archive.request) adb_request_close();
  g_archive = MountedArchive{};
  g_archive_mode = 0;
}

AdbSpan adb_archive_file_data(uint32_t entry) {
  const ArchiveDir& dir = g_archive.dir;
  if (!dir.valid() || entry >= dir.entry_count()) return AdbSpan{};
  ArchiveEntry e = dir.entry(entry);
  if (e.is_dir()) return AdbSpan{};
  uint8_t* chunk = g_archive.chunk_addresses[e.chunk_index()];
  if (!chunk) return AdbSpan{};
  // Bytes of later files may be included: offset 1024 in a chunk of 4096 gives 3072.
  return AdbSpan{chunk + e.data_offset(), dir.chunk(e.chunk_index()).memory_size - e.data_offset()};
}

const char* adb_locate_row_data(uint64_t* file_offset, int32_t* size, const AssetDatabase* db, AssetRowHandle row,
                                uint32_t column) {
  AdbTableRef table = adb_row_table_ref(db, row);
  if (!table.record || !table.block->refs) return nullptr;
  const AdbBlock& b = *table.block;
  uint32_t ref = adb_column_row_ref(b, table.index, column, row.row());
  // The outputs are written only past this test; on null they keep their old values.
  if (ref >= b.ref_count || !(b.refs[ref].chunk_flags & kChunkInArchive)) return nullptr;
  const AdbColumnRecord* col = adb_column_record(b, table.index, column);
  *file_offset = b.refs[ref].file_offset + adb_column_row_offset(b, table.index, column, row.row());
  if (col->flags & kColumnFixedStride) {
    *size = static_cast<int32_t>(col->stride);
  } else if (col->flags & kColumnOneRef) {
    // One more offset than rows gives the last row an end too: offsets 96 and 160 around a row
    // make it 64 bytes.
    const uint32_t* offsets = b.at<uint32_t>(col->data, table.record->row_count + 1);
    *size = static_cast<int32_t>(offsets[row.row() + 1] - offsets[row.row()]);
  } else {
    *size = -1;
  }
  return kArchivePath;
}
