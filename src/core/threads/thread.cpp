#include "core/threads/thread.h"

#include <cstring>

#include "platform/os/os_thread.h"

// The system's thread-priority value of each kind.
const int kThreadPriorityByKind[kThreadPriorityKinds] = {-15, -2, -1, 0, 1, 2, 15};

// 0 until the platform start-up sets it: workers stay where the system puts them.
uint32_t g_worker_affinity = 0;

namespace {

void worker_main(void* bytes) { thread_entry(static_cast<WorkerThread*>(bytes)); }

// A suspended thread for the record, with its priority; the record keeps
// its handle and id (null and 0 on failure).
void make_thread(WorkerThread* worker) {
  worker->thread = os_thread_create_suspended(worker_main, worker, worker->stack_size, worker->name);
  worker->thread_id = os_thread_id(worker->thread);
  if (worker->thread) os_thread_set_priority(worker->thread, kThreadPriorityByKind[worker->priority_kind]);
}

}  // namespace

void thread_create(uint8_t kind, const char* name, WorkerThread* worker, uint32_t stack_size) {
  if (kind >= kThreadPriorityKinds) kind = kThreadNormal;
  std::memset(worker->name, 0, sizeof(worker->name));
  if (name) std::strncpy(worker->name, name, sizeof(worker->name) - 1);
  worker->running.store(0, std::memory_order_relaxed);
  worker->started = 0;
  worker->priority_kind = kind;
  worker->stack_size = stack_size;
  worker->job = nullptr;
  worker->arg = 0;
  worker->done = os_event_create(false, false);
  make_thread(worker);
}

bool thread_start(WorkerJobFn job, uintptr_t arg, WorkerThread* worker) {
  // The previous job's thread has set the event on its way out; it is
  // joined before the event is reset, so that its late signal cannot be
  // taken for the end of the new job.
  if (worker->started && worker->thread) {
    os_thread_wait(worker->thread, OS_WAIT_INFINITE);
    os_thread_close(worker->thread);
    worker->thread = nullptr;
  }
  worker->running.store(1, std::memory_order_relaxed);
  worker->job = job;
  worker->arg = arg;
  os_event_reset(worker->done);
  if (!worker->thread) make_thread(worker);
  worker->started = 1;
  if (worker->thread && os_thread_resume(worker->thread)) return true;
  worker->running.store(0, std::memory_order_release);
  os_event_set(worker->done);
  return false;
}

void thread_entry(WorkerThread* worker) {
  // Best effort: a refused (or not yet chosen) mask leaves the thread where
  // the system put it.
  if (g_worker_affinity) os_set_current_thread_affinity(g_worker_affinity);
  worker->job(worker);
  worker->running.store(0, std::memory_order_release);
  os_event_set(worker->done);
}

void thread_close(WorkerThread* worker) {
  if (worker->thread) os_thread_close(worker->thread);
  worker->thread = nullptr;
  if (worker->done) os_event_delete(worker->done);
  worker->done = nullptr;
}

void core_affinity_split(uint32_t process_mask, uint32_t* main_mask, uint32_t* worker_mask) {
  uint32_t main = 1;
  if (process_mask) {
    main = 0x80000000u;
    while (!(process_mask & main)) main >>= 1;
  }
  uint32_t workers = process_mask & ~main;
  if (!workers) workers = main;
  *main_mask = main;
  *worker_mask = workers;
}

void thread_store8(std::atomic<int8_t>* cell, int8_t value) { cell->store(value, std::memory_order_release); }
int32_t thread_load8(const std::atomic<int8_t>* cell) { return cell->load(std::memory_order_acquire); }
void thread_store32(std::atomic<uint32_t>* cell, uint32_t value) { cell->store(value, std::memory_order_release); }
uint32_t thread_load32(const std::atomic<uint32_t>* cell) { return cell->load(std::memory_order_acquire); }

void thread_store_pair(std::atomic<uint64_t>* pair, uint32_t first, uint32_t second) {
  pair->store(static_cast<uint64_t>(first) | (static_cast<uint64_t>(second) << 32), std::memory_order_release);
}

uint64_t thread_load_pair(const std::atomic<uint64_t>* pair) { return pair->load(std::memory_order_acquire); }

void thread_publish_read_pos(std::atomic<uint32_t>* read_pos, uint32_t pos) {
  read_pos->store(pos, std::memory_order_release);
}

void thread_publish_write_pos(std::atomic<uint32_t>* write_pos, uint32_t pos) {
  write_pos->store(pos, std::memory_order_release);
}
