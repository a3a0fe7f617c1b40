/*
 * Runs threads that start behind a gate, and wraps processor masks, priorities and sleeping.
 * Creation returns once the new thread has published its id and waits at the gate; resuming lets
 * it call its function, while closing it first cancels the call. The gate and the progress flags
 * change under the thread's mutex, and its condition variable announces them. The handle and the
 * thread each hold one reference, so either may finish first.
 */
#include "platform/os/os_thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

// 1 MiB: the reservation costs address space only; pages are committed when
// the stack reaches them.
constexpr size_t kMinStack = 1u << 20;

}  // namespace

// Whether a thread created suspended may run, or was given up before it ran.
enum class OsThreadGate : uint8_t { closed, open, cancelled };

// Shared by the handle and the running thread; the last of the two to let go
// frees it.
struct OsThread {
  OsThreadFn fn = nullptr;
  void* arg = nullptr;
  pthread_t handle{};
  std::atomic<uint32_t> tid{0};
  std::atomic<int> refs{2};
  std::mutex mutex;
  std::condition_variable cv;
  OsThreadGate gate = OsThreadGate::closed;
  bool id_known = false;
  bool finished = false;
  // Set by os_thread_resume alone, so that os_thread_wait can refuse at once instead of waiting
  // for a thread still held at its gate.
  bool resumed = false;
};

namespace {

void release(OsThread* thread) {
  // Acquire-release order makes the other side's last writes visible to whichever side deletes the
  // object.
  if (thread->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete thread;
}

void* thread_main(void* bytes) {
  OsThread* t = static_cast<OsThread*>(bytes);
  OsThreadGate gate;
  {
    std::unique_lock<std::mutex> lock(t->mutex);
    t->tid.store(static_cast<uint32_t>(syscall(SYS_gettid)), std::memory_order_release);
    t->id_known = true;
    t->cv.notify_all();
    t->cv.wait(lock, [t] { return t->gate != OsThreadGate::closed; });
    gate = t->gate;
  }
  // The function runs without the mutex, so other threads can wait with a time-out or close the
  // handle meanwhile. A cancelled thread skips it but still reports that it finished.
  if (gate == OsThreadGate::open) t->fn(t->arg);
  {
    std::lock_guard<std::mutex> lock(t->mutex);
    t->finished = true;
    t->cv.notify_all();
  }
  // The lock's scope has ended by now, because this call may destroy the mutex.
  release(t);
  return nullptr;
}

// Values at or beyond 15 either way map to the niceness limits; others are clamped to -2..2. So 1
// gives -5, while both 2 and 10 give -10.
int nice_for_priority(int priority) {
  if (priority <= -15) return 19;
  if (priority >= 15) return -20;
  // -2..2 in steps of 5 niceness.
  if (priority < -2) priority = -2;
  if (priority > 2) priority = 2;
  return -5 * priority;
}

}  // namespace

size_t os_thread_min_stack() { return kMinStack; }

OsThread* os_thread_create_suspended(OsThreadFn fn, void* arg, size_t stack_size, const char* name) {
  if (!fn) return nullptr;
  OsThread* t = new OsThread();
  t->fn = fn;
  t->arg = arg;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    delete t;
    return nullptr;
  }
  size_t size = stack_size < kMinStack ? kMinStack : stack_size;
  long page = sysconf(_SC_PAGESIZE);
  // Rounds up to whole pages: with 4096-byte pages, 1048577 bytes become 257 pages, or 1052672
  // bytes.
  if (page > 0) size = (size + static_cast<size_t>(page) - 1) / static_cast<size_t>(page) * static_cast<size_t>(page);
  pthread_attr_setstacksize(&attr, size);
  int rc = pthread_create(&t->handle, &attr, thread_main, t);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread exists to drop the second reference, so the object is deleted directly instead of
    // released.
    delete t;
    return nullptr;
  }
  if (name && *name) {
    char short_name[16];  // the system keeps 15 characters
    std::strncpy(short_name, name, sizeof(short_name) - 1);
    // strncpy writes no terminator when the name has 15 characters or more, so it is added here.
    short_name[sizeof(short_name) - 1] = '\0';
    pthread_setname_np(t->handle, short_name);
  }
  // The id is known once the thread stands at its gate.
  std::unique_lock<std::mutex> lock(t->mutex);
  t->cv.wait(lock, [t] { return t->id_known; });
  return t;
}

bool os_thread_resume(OsThread* thread) {
  if (!thread) return false;
  std::lock_guard<std::mutex> lock(thread->mutex);
  // Fails for a cancelled gate as well as for one already open.
  if (thread->gate != OsThreadGate::closed) return false;
  thread->gate = OsThreadGate::open;
  thread->resumed = true;
  thread->cv.notify_all();
  return true;
}

uint32_t os_thread_id(const OsThread* thread) { return thread ? thread->tid.load(std::memory_order_acquire) : 0; }

bool os_thread_wait(OsThread* thread, uint32_t timeout_ms) {
  if (!thread) return false;
  std::unique_lock<std::mutex> lock(thread->mutex);
  if (!thread->resumed) return false;
  auto done = [thread] { return thread->finished; };
  if (timeout_ms == OS_WAIT_INFINITE) {
    thread->cv.wait(lock, done);
    return true;
  }
  return thread->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), done);
}

// Must be called once per handle, which may not be used afterwards. The choice between joining and
// detaching is made under the mutex, so the thread cannot change its state halfway through.
void os_thread_close(OsThread* thread) {
  if (!thread) return;
  bool join = false;
  {
    std::lock_guard<std::mutex> lock(thread->mutex);
    if (thread->gate == OsThreadGate::closed) {
      thread->gate = OsThreadGate::cancelled;
      thread->cv.notify_all();
      join = true;
    } else {
      join = thread->finished;
    }
  }
  // Joining happens after the mutex is let go, since a cancelled thread needs it to leave the gate
  // and mark itself finished.
  if (join) {
    pthread_join(thread->handle, nullptr);
  } else {
    pthread_detach(thread->handle);
  }
  // Comes last because the handle's own reference keeps the object alive while its pthread handle
  // is joined or detached.
  release(thread);
}

uint32_t os_current_thread_id() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

void os_thread_set_priority(OsThread* thread, int priority) {
  if (!thread) return;
  uint32_t tid = os_thread_id(thread);
  // An id of 0 would make setpriority act on the caller instead.
  if (!tid) return;
  // Linux schedules ordinary threads by their niceness, which is per thread.
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_for_priority(priority));
}

bool os_process_affinity(uint32_t* mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The process's mask is the one its threads start with; read the main
  // thread's (the process id names it).
  if (sched_getaffinity(getpid(), sizeof(set), &set) != 0) return false;
  // Bit i stands for processor i, so processors 0, 1 and 3 give 0x0B; higher ones than 31 are left
  // out.
  uint32_t m = 0;
  for (int i = 0; i < 32; ++i)
    if (CPU_ISSET(i, &set)) m |= 1u << i;
  *mask = m;
  return true;
}

bool os_set_current_thread_affinity(uint32_t mask) {
  if (!mask) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = 0; i < 32; ++i)
    if (mask & (1u << i)) CPU_SET(i, &set);
  // Id 0 names the calling thread, so other threads keep their masks.
  return sched_setaffinity(0, sizeof(set), &set) == 0;
}

bool os_current_thread_affinity(uint32_t* mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return false;
  uint32_t m = 0;
  for (int i = 0; i < 32; ++i)
    if (CPU_ISSET(i, &set)) m |= 1u << i;
  *mask = m;
  return true;
}

void os_sleep_seconds(double seconds) {
  // Written as a negated comparison so that NaN also returns here.
  if (!(seconds > 0.0)) return;
  if (seconds > 3600.0) seconds = 3600.0;
  timespec ts;
  ts.tv_sec = static_cast<time_t>(seconds);
  // The fraction becomes nanoseconds: 1.25 gives 1 second and 250000000 ns.
  ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
  // clock_nanosleep returns its error rather than setting errno, and on a signal it stores the
  // time left in ts, so the loop sleeps only the remainder.
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
  }
}

void os_sleep_ms(uint32_t ms) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ms / 1000);
  // 1500 ms split into 1 second and 500000000 ns, which keeps tv_nsec below the full second that
  // nanosleep refuses.
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
