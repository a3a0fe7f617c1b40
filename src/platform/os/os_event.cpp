#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/os/os_thread.h"

struct OsEvent {
  std::mutex mutex;
  std::condition_variable cv;
  bool manual_reset = false;
  bool set = false;
};

OsEvent* os_event_create(bool manual_reset, bool initially_set) {
  OsEvent* e = new OsEvent();
  e->manual_reset = manual_reset;
  e->set = initially_set;
  return e;
}

void os_event_delete(OsEvent* e) { delete e; }

void os_event_set(OsEvent* e) {
  if (!e) return;
  std::lock_guard<std::mutex> lock(e->mutex);
  e->set = true;
  // An auto-reset event releases one waiter; a manual one releases all.
  if (e->manual_reset) {
    e->cv.notify_all();
  } else {
    e->cv.notify_one();
  }
}

void os_event_reset(OsEvent* e) {
  if (!e) return;
  std::lock_guard<std::mutex> lock(e->mutex);
  e->set = false;
}

bool os_event_wait(OsEvent* e, uint32_t timeout_ms) {
  if (!e) return false;
  std::unique_lock<std::mutex> lock(e->mutex);
  auto is_set = [e] { return e->set; };
  bool ok;
  if (timeout_ms == OS_WAIT_INFINITE) {
    e->cv.wait(lock, is_set);
    ok = true;
  } else {
    ok = e->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), is_set);
  }
  if (ok && !e->manual_reset) e->set = false;
  return ok;
}
