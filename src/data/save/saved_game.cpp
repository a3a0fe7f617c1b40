#include "data/save/saved_game.h"

#include <cstdio>
#include <cstring>

#include "core/memory/arena.h"
#include "data/archive/file_system.h"
#include "data/archive/fs_paths.h"
#include "data/archive/local_file_system.h"
#include "platform/os/os_file.h"
#include "platform/os/os_thread.h"

SaveState g_save;

namespace {

constexpr uint32_t kSavePrefixLength = 11;
constexpr uint32_t kSavePathCapacity = 32;
constexpr uint32_t kHostPrefixLength = 5;  // "/host"

// The one file operation of the system, from the arena.
SaveFileOp* g_save_ops = nullptr;

// What the layers above take from the saved game.
const SaveHooks* g_save_hooks = nullptr;

// The flags of a save's own write while the previous save is written first.
uint8_t g_main_write_flags = 0;

void op_set_name(SaveFileOp* op, const char* name) {
  op->name_length = static_cast<uint8_t>(std::strlen(name));
  std::memcpy(op->name, name, op->name_length);
}

void op_path(const SaveFileOp* op, char* out) {
  std::memcpy(out, kSavePrefix, kSavePrefixLength);
  std::memcpy(out + kSavePrefixLength, op->name, op->name_length);
  out[kSavePrefixLength + op->name_length] = '\0';
}

// The path on disk of a file of the save folder ("/host/save/" + name);
// false without a mount.
bool native_path(const char* path, char* out, uint32_t capacity) {
  LocalFileSystem* fs = fs_find_mount(path, kHostPrefixLength);
  if (!fs) return false;
  const uint32_t length = static_cast<uint32_t>(std::strlen(path + kHostPrefixLength));
  return fs_resolve_path(fs, out, capacity, path + kHostPrefixLength, length) > 0;
}

bool native_save_path(const char* name, char* out, uint32_t capacity) {
  char path[kSavePathCapacity];
  std::memcpy(path, kSavePrefix, kSavePrefixLength);
  std::memcpy(path + kSavePrefixLength, name, std::strlen(name) + 1);
  return native_path(path, out, capacity);
}

// The folders of the file on disk, created when they have gone missing
// since start-up, so that a save is not lost for want of its folder.
void make_save_dirs(const char* path) {
  char native[kFsPathCapacity];
  if (native_path(path, native, sizeof native)) fs_make_dirs(native);
}

// A save file that failed its check, moved aside to its name plus
// ".damaged", where the player finds it and no later write replaces it.
// `file` and `aside` receive both paths on disk; false when it could not be
// moved.
bool keep_aside(const char* name, char* file, char* aside) {
  file[0] = aside[0] = '\0';
  if (!native_save_path(name, file, kFsPathCapacity)) return false;
  std::snprintf(aside, kFsPathCapacity + 16, "%s%s", file, kSaveDamagedSuffix);
  return os_file_replace(file, aside);
}

void op_finish(SaveFileOp* op) {
  op->request = nullptr;
  op->result = op->error == kSaveErrorNone ? kSaveResultSucceeded : kSaveResultFailed;
  if (op->flags & kSaveOpAutoIdle) op->kind = kSaveOpIdle;
}

void op_fail(SaveFileOp* op, uint8_t error) {
  op->error = error;
  op_finish(op);
}

// Opens the file; a write sends the whole buffer and the commit at once.
void op_open(SaveFileOp* op) {
  char path[kSavePathCapacity];
  op_path(op, path);
  if (op->kind == kSaveOpWrite) {
    make_save_dirs(path);
    FileRequest* r = fs_create_path(path, static_cast<int32_t>(op->max_size));
    // Without a request (no mount, no client, every request in use) the
    // operation fails now instead of waiting for one that may never come.
    if (!r) return op_fail(op, kSaveErrorWrite);
    fs_request_write(r, 0, op->buffer, op->max_size, nullptr);
    fs_request_commit(r);
    op->request = r;
  } else {
    FileRequest* r = fs_open_path(path);
    if (!r) return op_fail(op, kSaveErrorRead);
    op->request = r;
  }
}

bool all_finished(const FileRequest* request) { return static_cast<int32_t>(fs_request_completed(request)) >= request->issued; }

void op_step(SaveFileOp* op) {
  FileRequest* r = op->request;
  if (!r) return op_open(op);
  switch (fs_request_worker_state(r)) {
    case kFsWorkerBusy:
      if (op->kind == kSaveOpRead && r->issued == 1 && fs_request_completed(r) == 1) {
        const int64_t size = r->size.load(std::memory_order_acquire);
        if (size < op->min_size || size > op->max_size) {
          fs_request_close(r, nullptr);
          return op_fail(op, kSaveErrorInvalid);
        }
        op->size_read = static_cast<uint32_t>(size);
        fs_request_read(r, 0, op->buffer, op->size_read, nullptr);
        fs_request_commit(r);
      }
      return;
    case kFsWorkerFailed:
      if (r->issued >= 3) {
        // The commit was sent: the request goes back once all has finished.
        if (!all_finished(r)) return;
        fs_request_release(r);
      } else {
        fs_request_close(r, nullptr);
      }
      return op_fail(op, op->kind == kSaveOpWrite ? kSaveErrorWrite : kSaveErrorRead);
    case kFsWorkerCommitted:
      // The worker is done with the request only once the commit counts.
      if (!all_finished(r)) return;
      fs_request_release(r);
      if (op->kind == kSaveOpRead && op->validate && !op->validate(op->buffer, op->size_read, op->argument)) {
        op->error = kSaveErrorInvalid;
      }
      return op_finish(op);
    default:
      return;
  }
}

void op_start(SaveFileOp* op, uint8_t kind, uint8_t flags, uint32_t min_size, uint32_t max_size,
              SaveValidator validate, SaveRecord* buffer = &g_save.buffer) {
  op->kind = kind;
  op->result = kSaveResultPending;
  op->error = kSaveErrorNone;
  op->flags = flags;
  op->request = nullptr;
  op->buffer = reinterpret_cast<uint8_t*>(buffer);
  op->min_size = min_size;
  op->max_size = max_size;
  op->size_read = 0;
  op->validate = validate;
  op->argument = nullptr;
  op_step(op);
}

void tell_volumes() {
  if (g_save_hooks && g_save_hooks->volumes_changed) g_save_hooks->volumes_changed(g_save.live.volumes);
}

void save_finish_load(uint8_t result) {
  SaveFileOp* op = g_save.op;
  op->kind = kSaveOpIdle;
  if (result == kSaveResultSucceeded) {
    // Profile slots the file did not hold are empty, not left from before.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&g_save.buffer);
    std::memset(bytes + op->size_read, 0, sizeof(SaveRecord) - op->size_read);
    g_save.live = g_save.buffer;
    g_save.previous = g_save.buffer;
    g_save.previous_size = op->size_read;
    g_save.has_previous = 1;
    g_save.pending = 0;
    g_save.load_mode = kSaveLoadFromFile;
  } else {
    g_save.buffer = g_save.live;
    g_save.load_mode = kSaveLoadDefaults;
  }
  tell_volumes();
  g_save.live.option_bits |= kSaveOptionLoaded;
  g_save.state = kSaveStateIdle;
  if (g_save_hooks && g_save_hooks->loaded) g_save_hooks->loaded(g_save.live);
}

void start_read(const char* name, uint8_t step) {
  g_save.step = step;
  op_set_name(g_save.op, name);
  op_start(g_save.op, kSaveOpRead, kSaveReadFlags, kSaveMinSize, kSaveMaxSize, save_validate);
}

// A read has a result. The save that failed its check is kept aside and
// the previous save read in its place; the load ends with the first good one,
// or with the defaults, and says what became of a damaged file.
void read_ended(SaveFileOp* op) {
  char file[kFsPathCapacity], aside[kFsPathCapacity + 16];
  if (g_save.step == kSaveStepMain) {
    if (op->result == kSaveResultSucceeded || op->error != kSaveErrorInvalid) return save_finish_load(op->result);
    g_save.main_error = op->error;
    if (!keep_aside(kSaveFileName, file, aside)) {
      // Never written over: this run saves nothing.
      std::fprintf(stderr,
                   "save: the saved game %s is damaged and could not be kept aside; a new game starts and "
                   "nothing is saved until the game starts again\n",
                   file);
      g_save.disabled = 1;
      return save_finish_load(kSaveResultFailed);
    }
    op->kind = kSaveOpIdle;
    return start_read(kSaveBackupName, kSaveStepBackup);
  }
  g_save.step = kSaveStepMain;
  op_set_name(op, kSaveFileName);
  native_save_path(kSaveFileName, file, sizeof file);
  char backup[kFsPathCapacity] = "";
  native_save_path(kSaveBackupName, backup, sizeof backup);
  if (op->result == kSaveResultSucceeded) {
    std::fprintf(stderr, "save: the saved game %s is damaged and kept as %s%s; the previous save %s was loaded in its place\n",
                 file, file, kSaveDamagedSuffix, backup);
    save_finish_load(kSaveResultSucceeded);
    // The save is put back in place from it at the next update.
    g_save.pending = 1;
    return;
  }
  char backup_aside[kFsPathCapacity + 16] = "";
  if (op->error == kSaveErrorInvalid && !keep_aside(kSaveBackupName, backup, backup_aside)) g_save.disabled = 1;
  std::fprintf(stderr,
               "save: the saved game %s is damaged and kept as %s%s, and no previous save could be read; a new game "
               "starts%s\n",
               file, file, kSaveDamagedSuffix, g_save.disabled ? " and nothing is saved until the game starts again" : "");
  save_finish_load(kSaveResultFailed);
}

void start_write(const char* name, uint8_t step, uint8_t flags, uint32_t size, SaveRecord* from) {
  g_save.step = step;
  op_set_name(g_save.op, name);
  op_start(g_save.op, kSaveOpWrite, flags, size, size, nullptr, from);
}

// A write has a result: after the previous save's, the save's own; after
// that, what it wrote is the next write's previous save.
void write_ended(SaveFileOp* op) {
  const uint32_t size = save_size_for_profiles(g_save.buffer.controls.profile_count);
  if (g_save.step == kSaveStepBackup) return start_write(kSaveFileName, kSaveStepMain, g_main_write_flags, size, &g_save.buffer);
  if (op->result == kSaveResultSucceeded) {
    g_save.previous = g_save.buffer;
    g_save.previous_size = size;
    g_save.has_previous = 1;
  }
  g_save.state = kSaveStateIdle;
}

}  // namespace

void save_init_file_op() {
  g_save_ops = static_cast<SaveFileOp*>(arena_alloc(sizeof(SaveFileOp), alignof(SaveFileOp)));
  std::memset(g_save_ops, 0, sizeof(SaveFileOp));
  g_save_ops->kind = kSaveOpUnused;
}

SaveFileOp* save_op_create() {
  SaveFileOp* op = g_save_ops;
  if (!op || op->kind != kSaveOpUnused) return nullptr;
  std::memset(op, 0, sizeof *op);
  op->name_length = static_cast<uint8_t>(std::strlen(kSaveFileName));
  std::memcpy(op->name, kSaveFileName, op->name_length);
  op->kind = kSaveOpIdle;
  op->result = kSaveResultPending;
  op->error = kSaveErrorNone;
  return op;
}

void save_startup() {
  std::memset(&g_save, 0, sizeof g_save);
  g_save.op = save_op_create();
  save_reset_record(&g_save.live);
  tell_volumes();
  settings_default_keys(g_save.live.controls.keys);
  save_begin_load();
}

void save_begin_load() {
  if (!g_save.op || g_save.state == 1 || g_save.state == kSaveStateWriting) return;
  g_save.load_mode = kSaveLoadRunning;
  start_read(kSaveFileName, kSaveStepMain);
}

void save_write_now() {
  if (g_save.disabled || !g_save.op) return;
  if (g_save.state != kSaveStateIdle) {
    g_save.pending = 1;
    return;
  }
  g_save.buffer = g_save.live;
  // A count beyond the slots (a fault of whoever filled them) keeps the
  // slots there are, so that the file stays whole and loadable.
  if (g_save.buffer.controls.profile_count > kMaxControllerProfiles) {
    g_save.buffer.controls.profile_count = kMaxControllerProfiles;
  }
  const uint32_t size = save_size_for_profiles(g_save.buffer.controls.profile_count);
  g_save.buffer.crc = save_checksum(reinterpret_cast<const uint8_t*>(&g_save.buffer), size);
  const uint8_t flags = g_save.next_write_flags | kSaveWriteFlags;
  g_save.next_write_flags = 0;
  g_save.state = kSaveStateWriting;
  if (g_save.has_previous) {
    g_main_write_flags = flags;
    start_write(kSaveBackupName, kSaveStepBackup, kSaveWriteFlags, g_save.previous_size, &g_save.previous);
  } else {
    start_write(kSaveFileName, kSaveStepMain, flags, size, &g_save.buffer);
  }
}

void save_update() {
  SaveFileOp* op = g_save.op;
  if (!op) return;
  switch (op->kind) {
    case kSaveOpIdle:
      // A write that went back to idle by itself has ended all the same.
      if (g_save.state == kSaveStateWriting) write_ended(op);
      if (g_save.state == kSaveStateIdle && g_save.pending) {
        g_save.pending = 0;
        save_write_now();
      }
      break;
    case kSaveOpWrite:
      if (op->result != kSaveResultPending) {
        op->kind = kSaveOpIdle;
        write_ended(op);
      }
      break;
    case kSaveOpRead:
      if (op->result != kSaveResultPending) read_ended(op);
      break;
    default:
      break;
  }
}

void save_io_frame() {
  SaveFileOp* op = g_save_ops;
  if (!op) return;
  if ((op->kind == kSaveOpWrite || op->kind == kSaveOpRead) && op->result == kSaveResultPending) op_step(op);
}

void save_op_wait(SaveFileOp* op) {
  for (;;) {
    if (op->kind != kSaveOpWrite && op->kind != kSaveOpRead) return;
    if (op->result != kSaveResultPending) return;
    const uint32_t mark = os_wake_mark(&g_fs_progress);
    op_step(op);
    if (op->result != kSaveResultPending) return;
    os_wake_wait(&g_fs_progress, mark, 1);
  }
}

void save_complete_pending() {
  SaveFileOp* op = g_save.op;
  if (!op) return;
  // At most: the running operation, then the pending save it held back,
  // each a write of the previous save and one of the save itself.
  for (int round = 0; round < 8; ++round) {
    save_op_wait(op);
    save_update();
    if (op->kind == kSaveOpIdle && !g_save.pending) return;
  }
}

void save_set_hooks(const SaveHooks* hooks) { g_save_hooks = hooks; }

void save_put_live_bytes(uint32_t offset, const void* bytes, uint32_t size) {
  if (offset > sizeof(SaveRecord) || size > sizeof(SaveRecord) - offset) return;
  std::memcpy(reinterpret_cast<uint8_t*>(&g_save.live) + offset, bytes, size);
}

void save_store_controls(const SaveControls& controls) {
  g_save.live.controls = controls;
  save_write_now();
}
