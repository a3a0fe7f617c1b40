#include "data/archive/local_file_system.h"

#include <cstring>
#include <new>

#include "core/memory/arena.h"
#include "core/text/format.h"
#include "data/archive/file_system.h"
#include "data/archive/fs_paths.h"
#include "platform/os/os.h"
#include "platform/os/os_file.h"
#include "platform/os/os_thread.h"

OsWakeWord g_fs_progress;

namespace {

constexpr char kTempSuffix[] = "._tmp";
constexpr uint32_t kTempSuffixLength = sizeof(kTempSuffix) - 1;

uint32_t g_wait_limit_ms = 30000;
const char kReaderWaitMessage[] =
    "Kelvo/Strun stopped waiting for its data: the file reader has not answered in time.";

// ---- Client side -------------------------------------------------------------

void send(LocalFileSystem* fs, FileRequest* request, uint8_t opcode, const RingPart* payload, uint32_t payload_parts) {
  RingPart parts[5];
  parts[0] = {&opcode, 1};
  parts[1] = {&request, sizeof(request)};
  for (uint32_t i = 0; i < payload_parts; ++i) parts[2 + i] = payload[i];
  fs_ring_send(&request->client->ring, parts, 2 + payload_parts);
  os_event_set(fs->wake);
}

void list_remove(FileRequest** head, FileRequest* request) {
  for (FileRequest** p = head; *p; p = &(*p)->link) {
    if (*p == request) {
      *p = request->link;
      request->link = nullptr;
      return;
    }
  }
}

void list_push(FileRequest** head, FileRequest* request) {
  request->link = *head;
  *head = request;
}

// Closed requests whose commands have all finished go back to the pool.
void reclaim_closed(IoClient* client) {
  FileRequest** p = &client->closed_list;
  while (*p) {
    FileRequest* r = *p;
    const uint32_t done = thread_load32(&r->completed);
    if (thread_load8(&r->worker_state) != kFsWorkerBusy && static_cast<int32_t>(done) == r->issued) {
      *p = r->link;
      list_push(&client->free_list, r);
    } else {
      p = &r->link;
    }
  }
}

FileRequest* lfs_request_open(LocalFileSystem* fs, IoClient* client, const char* path, uint8_t flags, int32_t size) {
  // The command carries the length in one byte: a longer path would arrive
  // cut and could name another file.
  const size_t length = std::strlen(path);
  if (length > kFsMaxRelativePath) return nullptr;
  reclaim_closed(client);
  FileRequest* r = client->free_list;
  if (!r) return nullptr;
  client->free_list = r->link;
  r->link = nullptr;
  r->issued = 1;
  r->client_state.store(kFsClientOpen, std::memory_order_relaxed);
  r->size.store((flags & kFsOpenWrite) ? static_cast<int64_t>(size) : -1, std::memory_order_relaxed);
  r->closed_flag = nullptr;
  // The worker has finished with the request and left it with no file, no
  // queue and no transfer; its counters start afresh. The ring's publication
  // of the open makes them visible to it.
  r->completed.store(0, std::memory_order_relaxed);
  r->worker_state.store(kFsWorkerBusy, std::memory_order_relaxed);
  r->handle = OS_FILE_INVALID;
  r->queue_head = r->queue_tail = nullptr;
  const uint8_t len8 = static_cast<uint8_t>(length);
  const RingPart payload[3] = {{&flags, 1}, {&len8, 1}, {path, len8}};
  send(fs, r, kFsCmdOpen, payload, 3);
  return r;
}

int32_t lfs_request_commit(LocalFileSystem* fs, FileRequest* request) {
  thread_store8(&request->client_state, kFsClientCommitSent);
  list_push(&request->client->committed_list, request);
  send(fs, request, kFsCmdCommit, nullptr, 0);
  return ++request->issued;
}

int8_t lfs_request_release(LocalFileSystem*, FileRequest* request) {
  const int8_t state = static_cast<int8_t>(thread_load8(&request->worker_state));
  list_remove(&request->client->committed_list, request);
  list_push(&request->client->free_list, request);
  return state;
}

int32_t lfs_request_close(LocalFileSystem* fs, FileRequest* request, std::atomic<int8_t>* closed_flag) {
  // A second close changes nothing: the worker may already be reading the
  // flag pointer of the first.
  if (request->client_state.load(std::memory_order_relaxed) == kFsClientClosed) return 0;
  if (closed_flag) closed_flag->store(0, std::memory_order_relaxed);
  request->closed_flag = closed_flag;
  if (request->client_state.load(std::memory_order_relaxed) == kFsClientCommitSent) list_remove(&request->client->committed_list, request);
  // The flag pointer is written before the state that tells the worker to use it.
  thread_store8(&request->client_state, kFsClientClosed);
  list_push(&request->client->closed_list, request);
  send(fs, request, kFsCmdCommit, nullptr, 0);
  return ++request->issued;
}

int32_t send_transfer(LocalFileSystem* fs, FileRequest* request, uint8_t opcode, uint32_t offset, const void* buffer,
                      uint32_t count, uint32_t* bytes_done) {
  const FileTransfer t{offset, static_cast<uint8_t*>(const_cast<void*>(buffer)), count, bytes_done};
  const RingPart payload[1] = {{&t, sizeof(t)}};
  send(fs, request, opcode, payload, 1);
  return ++request->issued;
}

int32_t lfs_request_read(LocalFileSystem* fs, FileRequest* request, uint32_t offset, void* buffer, uint32_t count,
                         uint32_t* bytes_done) {
  return send_transfer(fs, request, kFsCmdRead, offset, buffer, count, bytes_done);
}

int32_t lfs_request_write(LocalFileSystem* fs, FileRequest* request, uint32_t offset, const void* buffer, uint32_t count,
                          uint32_t* bytes_done) {
  return send_transfer(fs, request, kFsCmdWrite, offset, buffer, count, bytes_done);
}

void lfs_request_cancel(LocalFileSystem* fs, FileRequest* request, int32_t sequence) {
  const RingPart payload[1] = {{&sequence, sizeof(sequence)}};
  send(fs, request, kFsCmdCancel, payload, 1);
}

uint32_t lfs_request_wait(LocalFileSystem*, FileRequest* request, int32_t sequence) {
  uint32_t last = thread_load32(&request->completed);
  uint32_t idle_ms = 0;
  for (;;) {
    const uint32_t mark = os_wake_mark(&g_fs_progress);
    const uint32_t done = thread_load32(&request->completed);
    if (static_cast<int32_t>(done) >= sequence) return done;
    if (thread_load8(&request->worker_state) == kFsWorkerFailed) return 1;
    if (done != last) {
      last = done;
      idle_ms = 0;
    } else if (++idle_ms > g_wait_limit_ms) {
      // A worker stuck in the system (a file on a dead disk or network
      // share) would otherwise hold the program without a word.
      os_fatal(kReaderWaitMessage, "Kelvo/Strun", 1);
    }
    // Woken early by progress, the millisecond did not pass idle.
    if (os_wake_wait(&g_fs_progress, mark, 1)) idle_ms = 0;
  }
}

// ---- Worker side -------------------------------------------------------------
// Every step that finishes a command stores `completed` last: from then on
// the client may reuse the request, and the worker touches it no more.

void complete(FileRequest* request) {
  thread_store32(&request->completed, request->completed.load(std::memory_order_relaxed) + 1);
  os_wake_signal(&g_fs_progress);
}

void close_handle(FileRequest* request) {
  if (request->handle != OS_FILE_INVALID) os_file_close(request->handle);
  request->handle = OS_FILE_INVALID;
  // A file that did not reach its commit is never put in place.
  request->final_name_length = 0;
}

// Ends the transfer in flight: normally, aborted (a cancel: not an error) or
// failed (the file is closed and the request fails).
void finish_transfer(LocalFileSystem* fs, FileRequest* request, bool failed) {
  --fs->outstanding;
  if (failed) close_handle(request);
  if (request->io.bytes_done) *request->io.bytes_done = request->io_done;
  request->io_pending = 0;
  if (failed) thread_store8(&request->worker_state, kFsWorkerFailed);
  complete(request);
}

// One slice of the request's transfer. A transfer that ends short of its
// count without an error code (the end of the file, a device that took
// nothing) has failed: the caller would otherwise take bytes it never got.
void step_transfer(LocalFileSystem* fs, FileRequest* request) {
  const uint32_t remaining = request->io.count - request->io_done;
  const uint32_t slice = remaining < kFsTransferSlice ? remaining : kFsTransferSlice;
  const uint64_t offset = static_cast<uint64_t>(request->io.offset) + request->io_done;
  size_t done = 0;
  const int error = request->io_write ? os_file_write_at(request->handle, offset, request->io.buffer + request->io_done, slice, &done)
                                : os_file_read_at(request->handle, offset, request->io.buffer + request->io_done, slice, &done);
  request->io_done += static_cast<uint32_t>(done);
  if (error != 0 || done < slice) {
    finish_transfer(fs, request, true);
  } else if (request->io_done == request->io.count) {
    finish_transfer(fs, request, false);
  }
}

void step_transfers(LocalFileSystem* fs) {
  for (IoClient* c = fs->clients.load(std::memory_order_acquire); c; c = c->next) {
    for (int i = 0; i < kFsRequestsPerClient; ++i) {
      FileRequest* r = &c->requests[i];
      if (r->io_pending) step_transfer(fs, r);
    }
  }
}

void exec_open(LocalFileSystem* fs, FileRequest* request, uint8_t flags, const char* path, uint32_t length) {
  char resolved[kFsPathCapacity];
  int32_t n = fs_resolve_path(fs, resolved, sizeof(resolved), path, length);
  bool ok = n >= 0;
  request->final_name_length = 0;
  if (ok && (flags & (kFsOpenWrite | kFsOpenTempName)) == (kFsOpenWrite | kFsOpenTempName)) {
    // Both names must fit whole; a cut name could be another file.
    if (n + 1 > kFsFinalNameCapacity || n + kTempSuffixLength + 1 > static_cast<uint32_t>(kFsPathCapacity)) {
      ok = false;
    } else {
      std::memcpy(request->final_name, resolved, static_cast<size_t>(n) + 1);
      request->final_name_length = static_cast<uint16_t>(n);
      std::memcpy(resolved + n, kTempSuffix, kTempSuffixLength + 1);
    }
  }
  uint32_t access = 0;
  if (flags & kFsOpenRead) access |= OS_FILE_READ;
  if (flags & kFsOpenWrite) access |= OS_FILE_WRITE;
  const OsFile h = ok ? os_file_open(resolved, access) : OS_FILE_INVALID;
  if (h != OS_FILE_INVALID) {
    request->handle = h;
    if (request->size.load(std::memory_order_relaxed) < 0) {
      int64_t size = 0;
      if (!os_file_size(h, &size)) size = 0;
      request->size.store(size, std::memory_order_release);
    }
  } else {
    request->final_name_length = 0;
    thread_store8(&request->worker_state, kFsWorkerFailed);
  }
  complete(request);
}

// Closes the file; a file written through its temporary name is flushed to
// the disk and then moved over the target. Only a file whose writes all
// succeeded gets there: a failed or closed request has no handle left.
void exec_commit(FileRequest* request) {
  if (request->handle != OS_FILE_INVALID) {
    bool ok = true;
    if (request->final_name_length) ok = os_file_flush(request->handle);
    os_file_close(request->handle);
    request->handle = OS_FILE_INVALID;
    if (request->final_name_length) {
      char temp[kFsPathCapacity];
      std::memcpy(temp, request->final_name, request->final_name_length);
      std::memcpy(temp + request->final_name_length, kTempSuffix, kTempSuffixLength + 1);
      ok = ok && os_file_replace(temp, request->final_name);
      request->final_name_length = 0;
    }
    thread_store8(&request->worker_state, ok ? kFsWorkerCommitted : kFsWorkerFailed);
  }
  complete(request);
}

void exec_transfer(LocalFileSystem* fs, FileRequest* request, bool write, const FileTransfer& transfer) {
  if (request->handle == OS_FILE_INVALID) {
    complete(request);
    return;
  }
  if (write && transfer.count == 0) {
    if (transfer.bytes_done) *transfer.bytes_done = 0;
    complete(request);
    return;
  }
  request->io_pending = 1;
  request->io_write = write ? 1 : 0;
  request->io = transfer;
  request->io_done = 0;
  ++fs->outstanding;
}

// Cancels the command with that sequence number: the transfer in flight
// stops where it is; a command still waiting is marked and will only finish.
void exec_cancel(LocalFileSystem* fs, FileRequest* request, int32_t sequence) {
  if (request->handle == OS_FILE_INVALID) return;
  int32_t i = static_cast<int32_t>(request->completed.load(std::memory_order_relaxed)) + 1;
  if (request->io_pending) {
    if (sequence == i) {
      finish_transfer(fs, request, false);
      return;
    }
    ++i;
  }
  for (DeferredCommand* d = request->queue_head; d; d = d->next, ++i) {
    if (i == sequence) {
      d->cancelled = 1;
      return;
    }
  }
}

void active_link(IoClient* client, FileRequest* request) {
  request->active_prev = nullptr;
  request->active_next = client->active_head;
  if (client->active_head) client->active_head->active_prev = request;
  client->active_head = request;
}

void active_unlink(IoClient* client, FileRequest* request) {
  if (request->active_prev) {
    request->active_prev->active_next = request->active_next;
  } else {
    client->active_head = request->active_next;
  }
  if (request->active_next) request->active_next->active_prev = request->active_prev;
  request->active_next = request->active_prev = nullptr;
}

// Runs the request's deferred commands while no transfer is in flight. After
// the last one the request may belong to its client again: it is not read
// past that point.
bool run_deferred(LocalFileSystem* fs, IoClient* client, FileRequest* request) {
  bool did = false;
  while (request->queue_head && !request->io_pending) {
    DeferredCommand* d = request->queue_head;
    request->queue_head = d->next;
    const bool last = request->queue_head == nullptr;
    if (last) {
      request->queue_tail = nullptr;
      active_unlink(client, request);
    }
    const uint8_t opcode = d->opcode;
    const bool cancelled = d->cancelled != 0;
    const FileTransfer payload = d->payload;
    d->next = fs->deferred_free;
    fs->deferred_free = d;
    did = true;
    if (opcode == kFsCmdCommit) {
      exec_commit(request);
    } else if (cancelled) {
      complete(request);
    } else {
      exec_transfer(fs, request, opcode == kFsCmdWrite, payload);
    }
    if (last) break;
  }
  return did;
}

// The request that the client closed: its transfer stops, its file closes.
void close_for_client(LocalFileSystem* fs, FileRequest* request) {
  if (request->io_pending) finish_transfer(fs, request, false);
  close_handle(request);
  thread_store8(&request->worker_state, kFsWorkerClosed);
  if (request->closed_flag) request->closed_flag->store(1, std::memory_order_release);
}

// Takes one command from the client's ring and executes or defers it. False
// when no complete command is there or it cannot be placed yet.
bool serve_one(LocalFileSystem* fs, IoClient* client) {
  ByteRing* ring = &client->ring;
  const uint32_t start = ring->read_pos.load(std::memory_order_relaxed);
  uint8_t opcode = 0;
  FileRequest* r = nullptr;
  uint32_t pos = fs_ring_read_bytes(&opcode, start, ring, 1);
  if (pos != kRingShort) pos = fs_ring_read_bytes(&r, pos, ring, sizeof(r));
  if (pos == kRingShort) return false;

  uint8_t flags = 0, length = 0;
  char path[kFsMaxRelativePath + 1];
  FileTransfer transfer{};
  int32_t sequence = 0;
  switch (opcode) {
    case kFsCmdOpen:
      pos = fs_ring_read_bytes(&flags, pos, ring, 1);
      if (pos != kRingShort) pos = fs_ring_read_bytes(&length, pos, ring, 1);
      if (pos != kRingShort) pos = fs_ring_read_bytes(path, pos, ring, length);
      if (pos != kRingShort) path[length] = '\0';
      break;
    case kFsCmdRead:
    case kFsCmdWrite:
      pos = fs_ring_read_bytes(&transfer, pos, ring, sizeof(transfer));
      break;
    case kFsCmdCancel:
      pos = fs_ring_read_bytes(&sequence, pos, ring, sizeof(sequence));
      break;
    default:
      break;
  }
  if (pos == kRingShort) return false;

  if (thread_load8(&r->client_state) == kFsClientClosed) close_for_client(fs, r);
  run_deferred(fs, client, r);

  if (opcode == kFsCmdOpen || opcode == kFsCmdCancel || (!r->io_pending && !r->queue_head)) {
    switch (opcode) {
      case kFsCmdOpen:
        exec_open(fs, r, flags, path, length);
        break;
      case kFsCmdCommit:
        exec_commit(r);
        break;
      case kFsCmdRead:
      case kFsCmdWrite:
        exec_transfer(fs, r, opcode == kFsCmdWrite, transfer);
        break;
      case kFsCmdCancel:
        exec_cancel(fs, r, sequence);
        break;
      default:
        break;
    }
    fs_ring_publish_read(ring, pos);
    return true;
  }

  DeferredCommand* d = fs->deferred_free;
  if (!d) return false;
  fs->deferred_free = d->next;
  d->next = nullptr;
  d->opcode = opcode;
  d->cancelled = 0;
  d->payload = transfer;
  if (!r->queue_head) {
    r->queue_head = d;
    active_link(client, r);
  } else {
    r->queue_tail->next = d;
  }
  r->queue_tail = d;
  fs_ring_publish_read(ring, pos);
  return true;
}

bool is_running(const LocalFileSystem* fs) { return fs->running.load(std::memory_order_acquire) != 0; }

// One pass: deferred commands, then the commands of every client, then one
// slice of every transfer in flight. True when it did anything.
bool worker_pass(LocalFileSystem* fs, bool stop_when_asked) {
  bool did = false;
  for (IoClient* c = fs->clients.load(std::memory_order_acquire); c; c = c->next) {
    FileRequest* r = c->active_head;
    while (r) {
      FileRequest* next = r->active_next;
      if (!r->io_pending && run_deferred(fs, c, r)) did = true;
      r = next;
    }
  }
  for (IoClient* c = fs->clients.load(std::memory_order_acquire); c; c = c->next) {
    if (stop_when_asked && !is_running(fs)) return did;
    while (serve_one(fs, c)) {
      did = true;
      if (stop_when_asked && !is_running(fs)) return did;
    }
  }
  if (fs->outstanding > 0) {
    // In place of the completions that the system would deliver.
    step_transfers(fs);
    did = true;
  }
  return did;
}

void worker_job(WorkerThread* worker) {
  LocalFileSystem* fs = reinterpret_cast<LocalFileSystem*>(worker->arg);
  fs->worker_thread_id.store(static_cast<int32_t>(os_current_thread_id()), std::memory_order_release);
  for (;;) {
    const bool did = worker_pass(fs, true);
    if (did) os_wake_signal(&g_fs_progress);
    if (!is_running(fs)) return;
    if (!did) os_event_wait(fs->wake, OS_WAIT_INFINITE);
  }
}

// ---- Owner side ---------------------------------------------------------------

bool lfs_start(LocalFileSystem* fs) {
  fs->running.store(1, std::memory_order_release);
  return thread_start(worker_job, reinterpret_cast<uintptr_t>(fs), &fs->worker);
}

void lfs_stop(LocalFileSystem* fs) {
  if (!is_running(fs)) return;
  fs->running.store(0, std::memory_order_release);
  os_event_set(fs->wake);
  os_event_wait(fs->worker.done, OS_WAIT_INFINITE);
}

void lfs_shutdown(LocalFileSystem* fs) {
  lfs_stop(fs);
  thread_close(&fs->worker);
  if (fs->wake) os_event_delete(fs->wake);
  fs->wake = nullptr;
  if (fs->client_lock) os_lock_delete(fs->client_lock);
  fs->client_lock = nullptr;
}

void lfs_nop(LocalFileSystem*) {}

void lfs_destroy(LocalFileSystem* fs, uint32_t flags) {
  if (flags & 1) delete fs;
}

}  // namespace

const FileSystemOps kLocalFileSystemOps = {
    lfs_shutdown,       lfs_start,          lfs_stop,          lfs_request_open,   lfs_request_commit,
    lfs_request_release, lfs_request_close, lfs_request_read,  lfs_request_write,  lfs_request_cancel,
    lfs_request_wait,   lfs_nop,            lfs_destroy,
};

void lfs_create(LocalFileSystem* fs, const char* root_text) {
  fs->ops = &kLocalFileSystemOps;
  fs->clients.store(nullptr, std::memory_order_relaxed);
  fs->client_lock = os_lock_create();
  fs->worker_thread_id.store(-1, std::memory_order_relaxed);
  fs->wake = os_event_create(false, false);
  fs->running.store(0, std::memory_order_relaxed);

  char full[kFsRootCapacity];
  int32_t n = fs_full_path(root_text, full, sizeof(full));
  if (n < 0) {
    // A root that does not fit would be cut; nothing opens instead.
    fs->root_length = -1;
    fs->root[0] = '\0';
  } else {
    if (n > 0 && full[n - 1] == '/') full[--n] = '\0';
    std::memcpy(fs->root, full, static_cast<size_t>(n) + 1);
    fs->root_length = n;
  }

  fs->deferred_base = static_cast<DeferredCommand*>(
      arena_alloc(sizeof(DeferredCommand) * kFsDeferredCommands, alignof(DeferredCommand)));
  fs->deferred_capacity = kFsDeferredCommands;
  fs->deferred_free = nullptr;
  for (int i = kFsDeferredCommands - 1; i >= 0; --i) {
    fs->deferred_base[i].next = fs->deferred_free;
    fs->deferred_free = &fs->deferred_base[i];
  }
  fs->aliases = static_cast<PathAlias*>(arena_alloc(sizeof(PathAlias), alignof(PathAlias)));
  fs->alias_capacity = 1;
  fs->alias_count = 0;
  format_print(fs->worker_name, sizeof(fs->worker_name), "lfs%s", root_text);
  fs->outstanding = 0;
  thread_create(kThreadAboveNormal, fs->worker_name, &fs->worker, 8 * 1024);
}

IoClient* lfs_add_client(LocalFileSystem* fs) {
  IoClient* c = new (arena_alloc(sizeof(IoClient), alignof(IoClient))) IoClient();
  c->requests = static_cast<FileRequest*>(arena_alloc(sizeof(FileRequest) * kFsRequestsPerClient, alignof(FileRequest)));
  c->free_list = nullptr;
  for (int i = kFsRequestsPerClient - 1; i >= 0; --i) {
    FileRequest* r = new (&c->requests[i]) FileRequest();
    r->client = c;
    r->handle = OS_FILE_INVALID;
    r->worker_state.store(kFsWorkerClosed, std::memory_order_relaxed);
    list_push(&c->free_list, r);
  }
  fs_ring_init(&c->ring, static_cast<uint8_t*>(arena_alloc(kFsClientRingSize, 16)), kFsClientRingSize);
  c->owner = fs;
  c->committed_list = nullptr;
  c->closed_list = nullptr;
  c->active_head = nullptr;
  c->thread_id.store(static_cast<int32_t>(os_current_thread_id()), std::memory_order_relaxed);
  os_lock_enter(fs->client_lock);
  c->next = fs->clients.load(std::memory_order_relaxed);
  fs->clients.store(c, std::memory_order_release);
  os_lock_leave(fs->client_lock);
  return c;
}

bool lfs_worker_pass(LocalFileSystem* fs) { return worker_pass(fs, false); }

namespace {
LocalFileSystem* owner_of(const FileRequest* request) { return request->client->owner; }
}  // namespace

int32_t fs_request_commit(FileRequest* request) { return owner_of(request)->ops->request_commit(owner_of(request), request); }
int8_t fs_request_release(FileRequest* request) { return owner_of(request)->ops->request_release(owner_of(request), request); }
int32_t fs_request_close(FileRequest* request, std::atomic<int8_t>* closed_flag) {
  return owner_of(request)->ops->request_close(owner_of(request), request, closed_flag);
}
int32_t fs_request_read(FileRequest* request, uint32_t offset, void* buffer, uint32_t count, uint32_t* bytes_done) {
  return owner_of(request)->ops->request_read(owner_of(request), request, offset, buffer, count, bytes_done);
}
int32_t fs_request_write(FileRequest* request, uint32_t offset, const void* buffer, uint32_t count, uint32_t* bytes_done) {
  return owner_of(request)->ops->request_write(owner_of(request), request, offset, buffer, count, bytes_done);
}
void fs_request_cancel(FileRequest* request, int32_t sequence) { owner_of(request)->ops->request_cancel(owner_of(request), request, sequence); }
void fs_set_wait_limit(uint32_t milliseconds) { g_wait_limit_ms = milliseconds; }
uint32_t fs_wait_limit() { return g_wait_limit_ms; }

uint32_t fs_request_wait(FileRequest* request, int32_t sequence) {
  return owner_of(request)->ops->request_wait(owner_of(request), request, sequence);
}
uint32_t fs_request_completed(const FileRequest* request) { return thread_load32(&request->completed); }
int8_t fs_request_worker_state(const FileRequest* request) { return static_cast<int8_t>(thread_load8(&request->worker_state)); }
