// The local file system and its I/O worker. Client threads never block on
// the disk: they send commands through their client's byte ring and poll the
// counters of a FileRequest, which the worker and the client share without a
// lock: each side writes only its own fields.
#pragma once
#include "platform/os/os_wake.h"
#include <atomic>
#include <cstdint>

#include "core/memory/byte_ring.h"
#include "core/memory/heap.h"
#include "core/threads/thread.h"

struct OsEvent;
struct OsLock;
struct LocalFileSystem;
struct IoClient;
struct DeferredCommand;

// Field sizes of the local file system's paths.
constexpr int kFsRootCapacity = 256;       // the root, with its terminator
constexpr int kFsFinalNameCapacity = 258;  // a resolved target name, with its terminator
constexpr int kFsPathCapacity = 260;       // a resolved path to open, with its terminator
constexpr uint32_t kFsMaxRelativePath = 255;  // the open command's 8-bit path length

constexpr int kFsRequestsPerClient = 16;
constexpr int kFsDeferredCommands = 32;
constexpr uint32_t kFsClientRingSize = 512;
// A transfer in flight moves at most this much per pass of the worker, so
// that one large read does not hold back the other requests, and a cancel
// or a close stops it part-way.
constexpr uint32_t kFsTransferSlice = 256 * 1024;

// Open flags.
enum : uint8_t {
  kFsOpenRead = 1,
  kFsOpenWrite = 2,      // created or truncated
  kFsOpenTempName = 4,   // with kFsOpenWrite: written as the name plus "._tmp", put in place at commit
};

// Command opcodes of the client ring.
enum : uint8_t {
  kFsCmdOpen = 0,
  kFsCmdCommit = 1,
  kFsCmdRead = 2,
  kFsCmdWrite = 3,
  kFsCmdCancel = 4,
};

// Client state of a request.
enum : int8_t {
  kFsClientOpen = 0,
  kFsClientCommitSent = 2,
  kFsClientClosed = 3,
};
// Worker state of a request.
enum : int8_t {
  kFsWorkerBusy = 0,
  kFsWorkerFailed = 1,
  kFsWorkerCommitted = 2,
  kFsWorkerClosed = 3,
};

// The payload of a read or write command.
struct FileTransfer {
  uint32_t offset;
  uint8_t* buffer;
  uint32_t count;
  uint32_t* bytes_done;  // may be null
};

// An open file of the worker, polled by its client. A command's sequence
// number is `issued` right after it was sent; it has finished when
// `completed` is at least that number. Commands of one request finish in the
// order they were sent; cancels are not counted.
struct FileRequest {
  // Client side.
  int32_t issued;
  std::atomic<int8_t> client_state;
  std::atomic<int64_t> size;  // -1 until known; the worker fills it after a read open
  IoClient* client;
  FileRequest* link;  // in the client's free, committed or closed list
  std::atomic<int8_t>* closed_flag;  // set to 1 by the worker when it closes a closed request

  // Worker side.
  std::atomic<uint32_t> completed;
  std::atomic<int8_t> worker_state;
  FileRequest* active_next;  // membership of the client's active list
  FileRequest* active_prev;
  int handle;  // an OsFile; invalid when no file is open
  DeferredCommand* queue_head;
  DeferredCommand* queue_tail;
  uint8_t io_pending;  // a transfer is in flight
  uint8_t io_write;
  FileTransfer io;     // the transfer in flight
  uint32_t io_done;    // bytes of it transferred so far
  uint16_t final_name_length;  // 0 unless written through a temporary name
  char final_name[kFsFinalNameCapacity];
};

// A command waiting for its request's transfer in flight.
struct DeferredCommand {
  DeferredCommand* next;
  uint8_t opcode;
  uint8_t cancelled;
  FileTransfer payload;  // reads and writes
};

// One client thread of a file system: its ring of commands and its requests.
struct IoClient {
  std::atomic<int32_t> thread_id;  // -1 until set
  LocalFileSystem* owner;
  IoClient* next;
  ByteRing ring;
  FileRequest* free_list;
  FileRequest* committed_list;
  FileRequest* closed_list;
  FileRequest* active_head;  // worker only: requests with deferred commands
  FileRequest* requests;  // kFsRequestsPerClient of them
};

// Mapping of a path prefix of the file system onto a folder of its own.
struct PathAlias {
  const char* prefix;
  uint8_t prefix_length;
  uint8_t target_length;
  char target[kFsRootCapacity];
};

// The operations of a file system, in table order. Slots 3 to 10 are called
// by a client thread; the others by the thread that owns the file system.
struct FileSystemOps {
  void (*shutdown)(LocalFileSystem* fs);
  bool (*start)(LocalFileSystem* fs);
  void (*stop)(LocalFileSystem* fs);
  FileRequest* (*request_open)(LocalFileSystem* fs, IoClient* client, const char* path, uint8_t flags, int32_t size);
  int32_t (*request_commit)(LocalFileSystem* fs, FileRequest* request);
  int8_t (*request_release)(LocalFileSystem* fs, FileRequest* request);
  int32_t (*request_close)(LocalFileSystem* fs, FileRequest* request, std::atomic<int8_t>* closed_flag);
  int32_t (*request_read)(LocalFileSystem* fs, FileRequest* request, uint32_t offset, void* buffer, uint32_t count,
                          uint32_t* bytes_done);
  int32_t (*request_write)(LocalFileSystem* fs, FileRequest* request, uint32_t offset, const void* buffer,
                           uint32_t count, uint32_t* bytes_done);
  void (*request_cancel)(LocalFileSystem* fs, FileRequest* request, int32_t sequence);
  uint32_t (*request_wait)(LocalFileSystem* fs, FileRequest* request, int32_t sequence);
  void (*nop)(LocalFileSystem* fs);
  void (*destroy)(LocalFileSystem* fs, uint32_t flags);
};

struct LocalFileSystem : HeapObject {
  const FileSystemOps* ops;
  std::atomic<IoClient*> clients;  // added under the lock, walked by the worker without it
  OsLock* client_lock;
  std::atomic<int32_t> worker_thread_id;  // -1 until the worker runs
  WorkerThread worker;
  OsEvent* wake;  // auto-reset
  std::atomic<uint8_t> running;
  int32_t root_length;  // -1 when the root did not fit: nothing opens then
  char root[kFsRootCapacity];
  DeferredCommand* deferred_free;
  uint32_t deferred_capacity;
  DeferredCommand* deferred_base;
  PathAlias* aliases;
  uint8_t alias_capacity;
  uint8_t alias_count;
  char worker_name[24];
  int32_t outstanding;  // transfers in flight
};

// Sets up the file system with its root (the full path of `root_text`), its
// alias table, deferred commands, lock, wake event and its worker thread,
// created suspended. Owner thread only; memory comes from the arena.
void lfs_create(LocalFileSystem* fs, const char* root_text);

// A client for the calling thread, from the arena, linked into the file
// system's client list under the lock.
IoClient* lfs_add_client(LocalFileSystem* fs);

// One pass of the worker's loop on the calling thread: deferred commands,
// the commands of every client, one slice of every transfer in flight. True
// when it did anything. Only for a file system whose worker is not running:
// tests step the worker with it.
bool lfs_worker_pass(LocalFileSystem* fs);

// Wrappers that call a request's own file system. Client thread only.
int32_t fs_request_commit(FileRequest* request);
int8_t fs_request_release(FileRequest* request);
int32_t fs_request_close(FileRequest* request, std::atomic<int8_t>* closed_flag);
int32_t fs_request_read(FileRequest* request, uint32_t offset, void* buffer, uint32_t count, uint32_t* bytes_done);
int32_t fs_request_write(FileRequest* request, uint32_t offset, const void* buffer, uint32_t count,
                         uint32_t* bytes_done);
void fs_request_cancel(FileRequest* request, int32_t sequence);
uint32_t fs_request_wait(FileRequest* request, int32_t sequence);
// Signalled whenever a file worker completes a command or takes a step: the
// waits for requests sleep on it (with their own time limits).
extern OsWakeWord g_fs_progress;
// Milliseconds a wait on the worker may pass without any progress before the
// program ends with a message that says so (30,000 unless set).
void fs_set_wait_limit(uint32_t milliseconds);
uint32_t fs_wait_limit();
// The worker's counter and state as the client sees them now.
uint32_t fs_request_completed(const FileRequest* request);
int8_t fs_request_worker_state(const FileRequest* request);
