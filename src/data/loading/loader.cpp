// The staged loader: streams a package's plan records from the archive, at
// most four reads in flight, texture rows through the staging ring into the
// texture decoder (at most three jobs), and the start-up package's
// completion.
#include "data/loading/loader.h"

#include <cstring>

#include "core/memory/arena.h"
#include "data/archive/mount.h"
#include "data/database/asset_database.h"
#include "data/archive/file_system.h"
#include "data/database/game_module.h"
#include "data/loading/global_load.h"
#include "data/archive/local_file_system.h"
#include "data/database/refused_rows.h"
#include "platform/os/os.h"
#include "platform/os/os_frame_clock.h"
#include "platform/os/os_harness_notes.h"
#include "platform/os/os_thread.h"

uint8_t g_loader_flags = 0;

void adb_hold_startup_package(bool hold) {
  if (hold) g_loader_flags |= kLoaderHoldFlag;
  else g_loader_flags &= static_cast<uint8_t>(~kLoaderHoldFlag);
}

namespace {

// One read in flight: its record, where it goes, and the worker's output.
struct LoaderRead {
  uint16_t record;
  uint8_t texture;
  uint32_t bytes;
  uint32_t done;  // the worker's bytes-done output
  int32_t sequence;
  uint64_t staging_start;  // texture reads: the ring position of its first byte
};

// A texture row handed to the decoder.
struct LoaderFeed {
  uint16_t record;
  uint16_t row;
  uint32_t input_bytes;
  uint32_t fed;
  LoaderTextureJob* job;
};

struct Loader {
  uint8_t stop;
  uint8_t state;
  uint8_t failed;
  uint8_t initialised;
  uint8_t decoder_started;
  FileRequest* request;
  ChunkPlanRecord* records;
  uint32_t record_count;
  LoaderRead reads[kLoaderReadSlots];
  uint32_t read_first;
  uint32_t read_count;
  uint8_t* staging;
  uint64_t staging_write;  // positions count up for ever; the ring index is position % size
  uint64_t staging_read;
  uint64_t texture_received;
  LoaderFeed feeds[kLoaderFeedSlots];
  uint32_t feed_count;
  uint32_t jobs;
  uint8_t* decoder_block;
};

struct StartupPackage {
  uint8_t state;
  ArenaMark data_mark;   // the arena before the package's data
  uint8_t* plan_start;   // the end of the data: the records begin here
  uint8_t* plan_end;     // the arena after the records
  ChunkPlanRecord* records;
  uint32_t count;
};

Loader g_loader;

// The sound events' slot step, installed by the audio layer.
void (*g_event_slot_step)() = nullptr;
StartupPackage g_startup;
const LoaderTextureOps* g_texture_ops = nullptr;

const char kWaitMessage[] =
    "Kelvo/Strun stopped waiting for its data: the file reader or the texture decoder has not answered in time.";

bool is_texture(const ChunkPlanRecord& rec) { return (rec.flags & kSegmentTexture) != 0; }

uint32_t row_stored_bytes(const ChunkPlanRecord& rec, uint32_t row) {
  return rec.relocations[row + 1].file_offset - rec.relocations[row].file_offset;
}
uint32_t row_memory_bytes(const ChunkPlanRecord& rec, uint32_t row) {
  return static_cast<uint32_t>(rec.relocations[row + 1].address - rec.relocations[row].address);
}
uint64_t row_staging_start(const ChunkPlanRecord& rec, uint32_t row) {
  return rec.staging_position + (rec.relocations[row].file_offset - rec.file_offset);
}

void copy_from_staging(uint8_t* out, uint64_t position, uint32_t size) {
  const uint32_t at = static_cast<uint32_t>(position % kLoaderStagingBytes);
  const uint32_t first = size < kLoaderStagingBytes - at ? size : kLoaderStagingBytes - at;
  std::memcpy(out, g_loader.staging + at, first);
  if (size > first) std::memcpy(out + first, g_loader.staging, size - first);
}

// A texture row that cannot be made: it is left out of the package, and
// counted as refused when its data failed the checks.
void skip_texture_row(ChunkPlanRecord& rec, bool damaged) {
  if (damaged) adb_note_refused_row(AssetRowHandle{rec.relocations[rec.next_texture_row].row});
  rec.relocations[rec.next_texture_row].row = 0;
  rec.next_texture_row++;
}

LoaderFeed* feed_of(uint32_t record, uint32_t row) {
  for (uint32_t i = 0; i < g_loader.feed_count; ++i)
    if (g_loader.feeds[i].record == record && g_loader.feeds[i].row == row) return &g_loader.feeds[i];
  return nullptr;
}

// Hands what has arrived of the row to its job: a multiple of 16 bytes
// unless it is the rest of the row, in at most two parts around the ring.
bool feed_row(const ChunkPlanRecord& rec, LoaderFeed& feed) {
  const uint32_t row_offset = rec.relocations[feed.row].file_offset - rec.file_offset;
  if (rec.bytes_done <= row_offset) return false;
  uint32_t available = rec.bytes_done - row_offset;
  if (available > feed.input_bytes) available = feed.input_bytes;
  if (available <= feed.fed) return false;
  uint32_t n = available - feed.fed;
  if (feed.fed + n < feed.input_bytes) n &= ~15u;
  if (n == 0) return false;
  const uint64_t position = row_staging_start(rec, feed.row) + feed.fed;
  const uint32_t at = static_cast<uint32_t>(position % kLoaderStagingBytes);
  const uint32_t first = n < kLoaderStagingBytes - at ? n : kLoaderStagingBytes - at;
  if (!g_texture_ops->submit(feed.job, g_loader.staging + at, first)) return false;
  feed.fed += first;
  if (n > first && g_texture_ops->submit(feed.job, g_loader.staging, n - first)) feed.fed += n - first;
  return true;
}

// Starts the record's next row when its head is in: the sizes its head
// gives are checked against the row's stored bytes and its memory before
// the decoder writes anything. False when it must wait.
bool start_row(uint32_t index, bool* did) {
  ChunkPlanRecord& rec = g_loader.records[index];
  const uint32_t row = rec.next_texture_row;
  const uint32_t stored = row_stored_bytes(rec, row);
  if (!g_texture_ops || stored < kLoaderTextureHeadBytes) {
    skip_texture_row(rec, g_texture_ops != nullptr);
    *did = true;
    return true;
  }
  const uint32_t row_offset = rec.relocations[row].file_offset - rec.file_offset;
  if (rec.bytes_done < row_offset || rec.bytes_done - row_offset < kLoaderTextureHeadBytes) return false;
  if (g_loader.jobs >= kLoaderDecodeJobs || g_loader.feed_count >= kLoaderFeedSlots) return false;
  uint8_t head[kLoaderTextureHeadBytes];
  copy_from_staging(head, row_staging_start(rec, row), kLoaderTextureHeadBytes);
  LoaderTextureHead info{};
  if (!g_texture_ops->read_head(head, kLoaderTextureHeadBytes, &info) || info.input_bytes < kLoaderTextureHeadBytes ||
      info.input_bytes > stored || info.output_bytes < kDdsHeaderBytes ||
      info.output_bytes > row_memory_bytes(rec, row)) {
    skip_texture_row(rec, true);
    *did = true;
    return true;
  }
  LoaderTextureJob* job = g_texture_ops->start(head, kLoaderTextureHeadBytes, info, rec.relocations[row].address);
  if (!job) return false;
  g_loader.feeds[g_loader.feed_count++] =
      LoaderFeed{static_cast<uint16_t>(index), static_cast<uint16_t>(row), info.input_bytes, 0, job};
  g_loader.jobs++;
  *did = true;
  return true;
}

// Finished jobs leave the queue (a failed one takes its row out of the
// package); then rows are started and fed in record order.
bool step_textures() {
  bool did = false;
  if (g_texture_ops && g_texture_ops->poll()) did = true;
  for (uint32_t i = 0; i < g_loader.feed_count;) {
    LoaderFeed& f = g_loader.feeds[i];
    const uint8_t status = g_texture_ops->status(f.job);
    if (status == kTextureJobRunning) {
      ++i;
      continue;
    }
    ChunkPlanRecord& rec = g_loader.records[f.record];
    if (status == kTextureJobFailed) {
      adb_note_refused_row(AssetRowHandle{rec.relocations[f.row].row});
      rec.relocations[f.row].row = 0;
    }
    if (rec.next_texture_row == f.row) rec.next_texture_row++;  // a job that ended before it was fed whole
    g_texture_ops->release(f.job);
    g_loader.jobs--;
    g_loader.feeds[i] = g_loader.feeds[--g_loader.feed_count];
    did = true;
  }
  for (uint32_t index = 0; index < g_loader.record_count; ++index) {
    ChunkPlanRecord& rec = g_loader.records[index];
    // A record's rows start once its data has begun to arrive (a record
    // without bytes has only rows that are skipped).
    if (!is_texture(rec) || (rec.bytes_requested == 0 && rec.bytes != 0)) continue;
    while (rec.next_texture_row < rec.relocation_count) {
      LoaderFeed* feed = feed_of(index, rec.next_texture_row);
      if (!feed) {
        if (g_loader.stop) break;
        if (!start_row(index, &did)) break;
        continue;  // started or skipped: look at the row again
      }
      if (feed_row(rec, *feed)) did = true;
      if (feed->fed < feed->input_bytes) break;
      rec.next_texture_row++;
    }
  }
  // The ring is free up to the first byte still needed: a row's bytes that
  // its job has not read, the next row to start, or a read in flight.
  uint64_t need = g_loader.staging_write;
  for (uint32_t i = 0; i < g_loader.read_count; ++i) {
    const LoaderRead& r = g_loader.reads[(g_loader.read_first + i) % kLoaderReadSlots];
    if (r.texture && r.staging_start < need) need = r.staging_start;
  }
  for (uint32_t i = 0; i < g_loader.feed_count; ++i) {
    const LoaderFeed& f = g_loader.feeds[i];
    const uint64_t p = row_staging_start(g_loader.records[f.record], f.row) + g_texture_ops->consumed(f.job);
    if (p < need) need = p;
  }
  if (!g_loader.stop) {
    for (uint32_t index = 0; index < g_loader.record_count; ++index) {
      const ChunkPlanRecord& rec = g_loader.records[index];
      if (!is_texture(rec) || rec.bytes_requested == 0 || rec.next_texture_row >= rec.relocation_count) continue;
      const uint64_t p = row_staging_start(rec, rec.next_texture_row);
      if (p < need) need = p;
    }
  }
  if (need > g_loader.staging_read) g_loader.staging_read = need;
  return did;
}

bool ring_full() { return g_loader.read_count == kLoaderReadSlots; }

void send_read(uint16_t record, uint32_t file_offset, uint8_t* buffer, uint32_t bytes, bool texture,
               uint64_t staging_start) {
  LoaderRead& r = g_loader.reads[(g_loader.read_first + g_loader.read_count) % kLoaderReadSlots];
  g_loader.read_count++;
  r = LoaderRead{record, uint8_t(texture), bytes, 0, 0, staging_start};
  fs_request_read(g_loader.request, file_offset, buffer, bytes, &r.done);
  r.sequence = g_loader.request->issued;
}

// Reads a texture record into the ring as far as there is room: its first
// byte at a 16-byte boundary, in two commands where the room wraps. True
// when the record is fully requested.
bool request_texture(uint16_t index) {
  ChunkPlanRecord& rec = g_loader.records[index];
  if (rec.bytes_requested == 0) {
    const uint64_t start = (g_loader.staging_write + 15) & ~uint64_t(15);
    if (start - g_loader.staging_read > kLoaderStagingBytes) return false;
    g_loader.staging_write = start;
    rec.staging_position = start;
  }
  while (rec.bytes_requested < rec.bytes && !ring_full()) {
    const uint64_t used = g_loader.staging_write - g_loader.staging_read;
    const uint64_t room = kLoaderStagingBytes - used;
    if (room == 0) return false;
    const uint32_t at = static_cast<uint32_t>(g_loader.staging_write % kLoaderStagingBytes);
    uint64_t n = rec.bytes - rec.bytes_requested;
    if (n > room) n = room;
    if (n > kLoaderStagingBytes - at) n = kLoaderStagingBytes - at;
    send_read(index, rec.file_offset + rec.bytes_requested, g_loader.staging + at, uint32_t(n), true,
              g_loader.staging_write);
    rec.bytes_requested += uint32_t(n);
    g_loader.staging_write += n;
  }
  return rec.bytes_requested == rec.bytes;
}

bool record_requested(const ChunkPlanRecord& rec) {
  return rec.bytes_requested == rec.bytes || (g_loader.stop && rec.bytes_requested == 0);
}

bool issue_reads() {
  bool did = false;
  bool texture_waits = false;  // a texture record's data must stay in one piece of the ring
  for (uint32_t i = 0; i < g_loader.record_count && !ring_full(); ++i) {
    ChunkPlanRecord& rec = g_loader.records[i];
    if (record_requested(rec)) continue;
    if (!is_texture(rec)) {
      const uint32_t n = rec.bytes - rec.bytes_requested;
      send_read(static_cast<uint16_t>(i), rec.file_offset + rec.bytes_requested, rec.destination + rec.bytes_requested,
                n, false, 0);
      rec.bytes_requested += n;
      did = true;
      continue;
    }
    if (texture_waits) continue;
    const uint32_t before = rec.bytes_requested;
    if (!request_texture(static_cast<uint16_t>(i))) texture_waits = true;
    if (rec.bytes_requested != before) did = true;
  }
  for (uint32_t i = 0; i < g_loader.record_count; ++i)
    if (!record_requested(g_loader.records[i])) return did;
  fs_request_commit(g_loader.request);
  g_loader.state = kLoaderAllRequested;
  return true;
}

// Whole reads arrive in order; a read that brought fewer bytes than asked
// (the worker failed) makes the package fail.
bool check_reads() {
  bool did = false;
  FileRequest* req = g_loader.request;
  while (g_loader.read_count) {
    LoaderRead& r = g_loader.reads[g_loader.read_first];
    if (static_cast<int32_t>(fs_request_completed(req)) < r.sequence) break;
    ChunkPlanRecord& rec = g_loader.records[r.record];
    if (r.done != r.bytes) g_loader.failed = 1;
    rec.bytes_done += r.bytes;
    if (r.texture) g_loader.texture_received += r.bytes;
    g_loader.read_first = (g_loader.read_first + 1) % kLoaderReadSlots;
    g_loader.read_count--;
    did = true;
  }
  if (fs_request_worker_state(req) == kFsWorkerFailed) g_loader.failed = 1;
  // Nothing new starts once the package has failed.
  if (g_loader.failed) g_loader.stop = 1;
  return did;
}

bool records_complete() {
  for (uint32_t i = 0; i < g_loader.record_count; ++i) {
    const ChunkPlanRecord& rec = g_loader.records[i];
    if (rec.bytes_done != rec.bytes) return false;
    if (is_texture(rec) && rec.next_texture_row < rec.relocation_count) return false;
  }
  return true;
}

void begin(FileRequest* request, ChunkPlanRecord* records, uint32_t count) {
  g_loader.stop = 0;
  g_loader.failed = 0;
  g_loader.request = request;
  g_loader.records = records;
  g_loader.record_count = count;
  g_loader.read_first = 0;
  g_loader.read_count = 0;
  g_loader.staging_write = 0;
  g_loader.staging_read = 0;
  g_loader.texture_received = 0;
  g_loader.feed_count = 0;
  g_loader.jobs = 0;
  for (uint32_t i = 0; i < count; ++i) {
    records[i].bytes_done = 0;
    records[i].bytes_requested = 0;
    records[i].next_texture_row = 0;
    records[i].staging_position = 0;
  }
  if (!request) {
    g_loader.state = kLoaderFailed;
    return;
  }
  g_loader.state = kLoaderStreaming;
}

[[noreturn]] void wait_expired() { os_fatal(kWaitMessage, "Kelvo/Strun", 1); }

// Back to the arena what the start-up package left above the given point,
// unless something was taken from the arena after the plan.
void give_back_plan(uint8_t* to) {
  if (g_arena_top == g_startup.plan_end) arena_restore(to);
}

// A read of the package that failed: the file went wrong under the game.
void fail_startup() {
  adb_set_archive_fault(kArchiveUnreadable);
  g_startup.state = kStartupFailed;
  g_loader.state = kLoaderIdle;
  give_back_plan(g_startup.data_mark);
  os_harness_note("start-up package failed");
}

// The streamed package's rows go to their tables; their types' hooks make
// what they own of them (textures above all: the longest step).
void attach_startup() {
  ChunkSetInfo info;
  const uint32_t bytes = adb_plan_chunk_set_size(&info, g_startup.records, g_startup.count);
  uint8_t* const scratch_mark = arena_scratch_mark();
  void* scratch = arena_scratch_alloc(bytes, 16);
  ChunkSet set;
  adb_build_chunk_set_plan(&set, scratch, info, g_startup.records, g_startup.count);
  give_back_plan(g_startup.plan_start);
  g_loader.state = kLoaderIdle;
  adb_attach_chunk_set(set);
  arena_scratch_restore(scratch_mark);
}

// What the game module does with the attached package.
void complete_startup() {
  const GameModuleHooks* hooks = g_game_module_hooks;
  if (hooks && hooks->on_package_loaded) hooks->on_package_loaded();
  adb_create_table_objects(1);
  hooks = g_game_module_hooks;
  if (hooks && hooks->on_package_bound) hooks->on_package_bound();
  if (g_event_slot_step) g_event_slot_step();
  g_archive_mode = kArchiveComplete;
  g_startup.state = kStartupComplete;
  os_harness_note("start-up package complete");
  hooks = g_game_module_hooks;
  if (hooks && hooks->on_load_complete) hooks->on_load_complete();
  // The package is in with what passed its checks: say what did not.
  adb_report_refused_rows();
}

}  // namespace

void adb_loader_init() {
  adb_clear_refused_rows();
  g_loader = Loader{};
  g_startup = StartupPackage{};
  g_loader.decoder_block = static_cast<uint8_t*>(arena_alloc(kLoaderDecoderBytes, 128));
  auto* reserve = static_cast<uint8_t*>(arena_alloc(kLoaderStagingReserve, 16));
  g_loader.staging = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(reserve) + 0xFFFF) & ~uintptr_t(0xFFFF));
  g_loader.initialised = 1;
  if (g_texture_ops && g_texture_ops->init) {
    g_texture_ops->init(g_loader.decoder_block);
    g_loader.decoder_started = 1;
  }
}

void adb_loader_set_texture_ops(const LoaderTextureOps* ops) {
  if (g_loader.decoder_started && g_texture_ops && g_texture_ops->shutdown) g_texture_ops->shutdown();
  g_loader.decoder_started = 0;
  g_texture_ops = ops;
  if (ops && ops->init && g_loader.initialised) {
    ops->init(g_loader.decoder_block);
    g_loader.decoder_started = 1;
  }
}

void adb_loader_shutdown(CallbackEntry*) {
  if (g_loader.state >= kLoaderStreaming && g_loader.state <= kLoaderFileClosed) {
    adb_loader_request_stop();
    adb_loader_wait();
  }
  if (g_loader.decoder_started && g_texture_ops && g_texture_ops->shutdown) g_texture_ops->shutdown();
  g_loader.decoder_started = 0;
  g_loader.initialised = 0;
}

void adb_loader_begin(const char* archive_path, ChunkPlanRecord* records, uint32_t count) {
  begin(fs_open_path(archive_path), records, count);
}

void adb_loader_begin_on(FileRequest* request, ChunkPlanRecord* records, uint32_t count) {
  begin(request, records, count);
}

namespace {
// Whether the file worker or the texture decoder still owes the loader
// something: a read sent, the commit, or a row's job that has bytes it has
// not read yet or has been fed all of them.
bool loader_owed_work() {
  FileRequest* req = g_loader.request;
  if (req && fs_request_worker_state(req) != kFsWorkerFailed) {
    const int32_t completed = static_cast<int32_t>(fs_request_completed(req));
    if (g_loader.read_count) {
      const LoaderRead& last = g_loader.reads[(g_loader.read_first + g_loader.read_count - 1) % kLoaderReadSlots];
      if (completed < last.sequence) return true;
    }
    if (g_loader.state == kLoaderAllRequested && completed < req->issued) return true;
  }
  if (g_texture_ops) {
    g_texture_ops->poll();
    for (uint32_t i = 0; i < g_loader.feed_count; ++i) {
      const LoaderFeed& f = g_loader.feeds[i];
      if (g_texture_ops->status(f.job) != kTextureJobRunning) continue;
      if (f.fed >= f.input_bytes || g_texture_ops->consumed(f.job) < f.fed) return true;
    }
  }
  return false;
}

// On the stepped clock of unattended runs a step first waits for what the
// workers owe, so that a package takes the same frames in every run however
// the threads are scheduled (a frame there lasts no time of the clock).
void settle_for_stepped_clock() {
  if (os_harness_frame_seconds() <= 0.0) return;
  uint32_t idle_ms = 0;
  for (;;) {
    const uint32_t mark = os_wake_mark(&g_fs_progress);
    if (!loader_owed_work()) return;
    if (++idle_ms > fs_wait_limit()) wait_expired();
    if (os_wake_wait(&g_fs_progress, mark, 1)) idle_ms = 0;
  }
}
}  // namespace

bool adb_loader_step() {
  const uint8_t state = g_loader.state;
  if (state == kLoaderIdle || state >= kLoaderDone) return false;
  settle_for_stepped_clock();
  bool did = false;
  if (state <= kLoaderAllRequested && check_reads()) did = true;
  if (step_textures()) did = true;
  if (g_loader.state == kLoaderStreaming && issue_reads()) did = true;
  if (g_loader.state == kLoaderAllRequested && g_loader.read_count == 0 &&
      static_cast<int32_t>(fs_request_completed(g_loader.request)) >= g_loader.request->issued) {
    if (fs_request_release(g_loader.request) != kFsWorkerCommitted) g_loader.failed = 1;
    g_loader.request = nullptr;
    g_loader.state = kLoaderFileClosed;
    did = true;
  }
  if (g_loader.state == kLoaderFileClosed && g_loader.feed_count == 0 && (g_loader.stop || records_complete())) {
    g_loader.state = g_loader.failed ? kLoaderFailed : g_loader.stop ? kLoaderStopped : kLoaderDone;
    g_loader.stop = 0;
    did = true;
  }
  return did;
}

// Between steps that find nothing to do, sleeps until a file worker makes
// progress, at most 1 ms. The time limit counts the milliseconds that passed
// with no progress at all.
uint8_t adb_loader_wait() {
  uint32_t idle_ms = 0;
  while (g_loader.state != kLoaderIdle && g_loader.state < kLoaderDone) {
    const uint32_t mark = os_wake_mark(&g_fs_progress);
    if (adb_loader_step()) {
      idle_ms = 0;
      continue;
    }
    if (++idle_ms > fs_wait_limit()) wait_expired();
    if (os_wake_wait(&g_fs_progress, mark, 1)) --idle_ms;
  }
  return g_loader.state;
}

void adb_loader_request_stop() {
  if (g_loader.state == kLoaderDone) {
    g_loader.state = kLoaderStopped;
  } else if (g_loader.state >= kLoaderStreaming && g_loader.state <= kLoaderFileClosed) {
    g_loader.stop = 1;
  }
}

uint8_t adb_loader_state() { return g_loader.state; }
void adb_loader_set_idle() { g_loader.state = kLoaderIdle; }

void adb_loader_set_wait_limit(uint32_t milliseconds) { fs_set_wait_limit(milliseconds); }
uint32_t adb_loader_wait_limit() { return fs_wait_limit(); }

void adb_loader_plan_startup(FileRequest* archive, uint32_t mask) {
  g_startup = StartupPackage{};
  const auto* groups = static_cast<const ChunkGroup*>(g_global_db.group_plan);
  ChunkPlanSize size{};
  const ArenaMark mark = arena_mark();
  const uint64_t free_bytes = uint64_t(arena_free_bytes());
  bool fits = adb_plan_size(groups, g_global_db.group_count, &size, mask);
  const uint64_t need = uint64_t(size.total_bytes) + size.largest_alignment + 16 +
                        sizeof(ChunkPlanRecord) * (uint64_t(size.record_count) + 1) +
                        sizeof(PlanRelocation) * (uint64_t(size.relocation_count) + 1);
  if (!fits || need > free_bytes) {
    // A plan that cannot be laid out loads nothing.
    adb_set_archive_fault(fits ? kArchiveTooLarge : kArchiveNoStartupPackage);
    g_startup.state = kStartupFailed;
    if (archive) fs_request_close(archive, nullptr);
    if (g_archive.request == archive) g_archive.request = nullptr;
    os_harness_note("start-up package failed");
    return;
  }
  ChunkPlanMemory memory;
  memory.base = static_cast<uint8_t*>(arena_alloc(size.total_bytes, size.largest_alignment));
  g_startup.plan_start = g_arena_top;
  memory.records = static_cast<ChunkPlanRecord*>(arena_alloc(sizeof(ChunkPlanRecord) * (size.record_count + 1u), 16));
  memory.relocations =
      static_cast<PlanRelocation*>(arena_alloc(sizeof(PlanRelocation) * (size.relocation_count + 1u), 8));
  g_startup.plan_end = g_arena_top;
  g_startup.data_mark = mark;
  g_startup.records = memory.records;
  g_startup.count = adb_plan_chunks(g_global_db.group_count, groups, &size, memory, mask);
  g_startup.state = kStartupStreaming;
  // The loader owns the archive's request from here and releases it.
  if (g_archive.request == archive) g_archive.request = nullptr;
  adb_loader_begin_on(archive, g_startup.records, g_startup.count);
}

uint8_t adb_startup_package_state() { return g_startup.state; }

namespace {
// Rounds of ready work in one frame's step: far more than a package offers
// at once, a bound that keeps the frame alive whatever the loader reports.
constexpr uint32_t kLoaderRoundsPerFrame = 4096;
}  // namespace

void adb_loader_frame() {
  if (g_archive_mode != kArchiveMounted) return;
  if (g_startup.state == kStartupStreaming) {
    // One step a frame, which does all the work that is ready: the reads
    // that completed make room for new ones at once, and every texture
    // whose bytes are in goes to the decoder, so the package streams as
    // fast as the disk and the decoders allow.
    for (uint32_t rounds = 0; rounds < kLoaderRoundsPerFrame && adb_loader_step(); ++rounds) {
    }
    const uint8_t state = g_loader.state;
    if (state == kLoaderFailed || state == kLoaderStopped) return fail_startup();
    if (state != kLoaderDone) return;
    attach_startup();
    g_startup.state = kStartupStreamed;
  }
  if (g_startup.state == kStartupStreamed && !(g_loader_flags & kLoaderHoldFlag)) complete_startup();
}

void adb_loader_set_event_slot_step(void (*step)()) { g_event_slot_step = step; }

void adb_reset_load_state() {
  g_archive_mode = 0;
  g_loader_flags = 0;
}
