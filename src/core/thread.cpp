#include "core/thread.h"

#include <cstring>

#include "platform/os/os_thread.h"

// The system's thread-priority value of each kind.
const int kThreadPriorityByKind[kThreadPriorityKinds] = {-15, -2, -1, 0, 1, 2, 15};

// 0 until the platform start-up sets it: workers stay where the system puts them.
uint32_t g_worker_affinity = 0;

namespace {

void worker_main(void* p) { thread_entry(static_cast<WorkerThread*>(p)); }

// A suspended thread for the record, with its priority; the record keeps
// its handle and id (null and 0 on failure).
void make_thread(WorkerThread* w) {
  w->thread = os_thread_create_suspended(worker_main, w, w->stack_size, w->name);
  w->thread_id = os_thread_id(w->thread);
  if (w->thread) os_thread_set_priority(w->thread, kThreadPriorityByKind[w->priority_kind]);
}

}  // namespace

void thread_create(uint8_t kind, const char* name, WorkerThread* w, uint32_t stack_size) {
  if (kind >= kThreadPriorityKinds) kind = kThreadNormal;
  std::memset(w->name, 0, sizeof(w->name));
  if (name) std::strncpy(w->name, name, sizeof(w->name) - 1);
  w->running.store(0, std::memory_order_relaxed);
  w->started = 0;
  w->priority_kind = kind;
  w->stack_size = stack_size;
  w->job = nullptr;
  w->arg = 0;
  w->done = os_event_create(false, false);
  make_thread(w);
}

bool thread_start(WorkerJobFn job, uintptr_t arg, WorkerThread* w) {
  // The previous job's thread has set the event on its way out; it is
  // joined before the event is reset, so that its late signal cannot be
  // taken for the end of the new job.
  if (w->started && w->thread) {
    os_thread_wait(w->thread, OS_WAIT_INFINITE);
    os_thread_close(w->thread);
    w->thread = nullptr;
  }
  w->running.store(1, std::memory_order_relaxed);
  w->job = job;
  w->arg = arg;
  os_event_reset(w->done);
  if (!w->thread) make_thread(w);
  w->started = 1;
  if (w->thread && os_thread_resume(w->thread)) return true;
  w->running.store(0, std::memory_order_release);
  os_event_set(w->done);
  return false;
}

void thread_entry(WorkerThread* w) {
  // Best effort: a refused (or not yet chosen) mask leaves the thread where
  // the system put it.
  if (g_worker_affinity) os_set_current_thread_affinity(g_worker_affinity);
  w->job(w);
  w->running.store(0, std::memory_order_release);
  os_event_set(w->done);
}

void thread_close(WorkerThread* w) {
  if (w->thread) os_thread_close(w->thread);
  w->thread = nullptr;
  if (w->done) os_event_delete(w->done);
  w->done = nullptr;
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

void thread_store8(std::atomic<int8_t>* p, int8_t v) { p->store(v, std::memory_order_release); }
int32_t thread_load8(const std::atomic<int8_t>* p) { return p->load(std::memory_order_acquire); }
void thread_store32(std::atomic<uint32_t>* p, uint32_t v) { p->store(v, std::memory_order_release); }
uint32_t thread_load32(const std::atomic<uint32_t>* p) { return p->load(std::memory_order_acquire); }

void thread_store_pair(std::atomic<uint64_t>* p, uint32_t first, uint32_t second) {
  p->store(static_cast<uint64_t>(first) | (static_cast<uint64_t>(second) << 32), std::memory_order_release);
}

uint64_t thread_load_pair(const std::atomic<uint64_t>* p) { return p->load(std::memory_order_acquire); }

void thread_publish_read_pos(std::atomic<uint32_t>* read_pos, uint32_t pos) {
  read_pos->store(pos, std::memory_order_release);
}

void thread_publish_write_pos(std::atomic<uint32_t>* write_pos, uint32_t pos) {
  write_pos->store(pos, std::memory_order_release);
}
