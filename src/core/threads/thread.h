// Worker threads: a record that runs one job at a time on its own thread,
// the processor mask of the workers, and the accessors of words that the
// main thread and a worker share.
#pragma once
#include <atomic>
#include <cstdint>

struct OsThread;
struct OsEvent;
struct WorkerThread;

using WorkerJobFn = void (*)(WorkerThread* self);

// Priority kinds of a worker, lowest first.
enum : uint8_t {
  kThreadIdle = 0,
  kThreadLowest = 1,
  kThreadBelowNormal = 2,
  kThreadNormal = 3,
  kThreadAboveNormal = 4,
  kThreadHighest = 5,
  kThreadTimeCritical = 6,
};
constexpr int kThreadPriorityKinds = 7;
struct WorkerThread {
  OsThread* thread;
  uint32_t thread_id;
  char name[32];                 // for identification only
  std::atomic<uint8_t> running;  // 1 from start until the job returned
  uint8_t started;               // the thread has been resumed at least once
  uint8_t priority_kind;         // 0..6
  uint32_t stack_size;           // as asked for; the platform raises it to what it needs
  WorkerJobFn job;
  uintptr_t arg;
  OsEvent* done;  // auto-reset, signalled when a job has returned
};

// The processor mask of every worker thread.
extern uint32_t g_worker_affinity;
// The processor the main thread would take (the highest of the process mask).
extern uint32_t g_main_affinity;

// Main thread only. Fills the record, creates its completion event and its
// thread, suspended, with the kind's priority. The thread runs nothing yet.
void thread_create(uint8_t kind, const char* name, WorkerThread* worker, uint32_t stack_size);
// Main thread only; not while `running` is 1. Runs job(w) on the record's
// thread: the first job resumes the thread of thread_create, later jobs get a
// new thread with the same stack size and priority. False when no thread
// could be made to run; the job then counts as ended at once (`running` 0
// and the completion event set), so that nobody waits for it forever.
bool thread_start(WorkerJobFn job, uintptr_t arg, WorkerThread* worker);
// The worker's side: affinity, the job, then `running` cleared and the
// completion event set.
void thread_entry(WorkerThread* worker);
// Main thread only, at teardown: closes the completion event and the thread.
void thread_close(WorkerThread* worker);

// The processor rule: the main thread takes the highest processor of the
// process mask (processor 0 when the mask is empty or unreadable); the workers
// take the others, or the main thread's when it is the only one.
void core_affinity_split(uint32_t process_mask, uint32_t* main_mask, uint32_t* worker_mask);

// ---- Words shared between the main thread and a worker ----------------------
// Each is one access: stores publish (release), loads acquire.

void thread_store8(std::atomic<int8_t>* cell, int8_t value);
int32_t thread_load8(const std::atomic<int8_t>* cell);  // sign-extended
void thread_store32(std::atomic<uint32_t>* cell, uint32_t value);
uint32_t thread_load32(const std::atomic<uint32_t>* cell);
// Two 32-bit words kept as one 64-bit word, the first in the low half.
void thread_store_pair(std::atomic<uint64_t>* pair, uint32_t first, uint32_t second);
uint64_t thread_load_pair(const std::atomic<uint64_t>* pair);
// The publishing steps of a byte ring: the reader's reads of the data, or
// the writer's writes, are complete before the new position is seen.
void thread_publish_read_pos(std::atomic<uint32_t>* read_pos, uint32_t pos);
void thread_publish_write_pos(std::atomic<uint32_t>* write_pos, uint32_t pos);
