/*
 * Gives threads two ways to wait: an event, which is a flag under a mutex with a condition
 * variable, and a wake word, a sequence number slept on through a futex. An event's flag is
 * changed and tested under the same mutex, so a set cannot slip between a waiter's test and its
 * sleep. A wake-word waiter sleeps only while the sequence still equals the mark it brought.
 */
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

void os_event_delete(OsEvent* event) { delete event; }

void os_event_set(OsEvent* event) {
  if (!event) return;
  std::lock_guard<std::mutex> lock(event->mutex);
  event->set = true;
  // An auto-reset event releases one waiter; a manual one releases all.
  if (event->manual_reset) {
    event->cv.notify_all();
  } else {
    event->cv.notify_one();
  }
}

void os_event_reset(OsEvent* event) {
  if (!event) return;
  std::lock_guard<std::mutex> lock(event->mutex);
  event->set = false;
}

bool os_event_wait(OsEvent* event, uint32_t timeout_ms) {
  if (!event) return false;
  std::unique_lock<std::mutex> lock(event->mutex);
  auto is_set = [event] { return event->set; };
  bool ok;
  if (timeout_ms == OS_WAIT_INFINITE) {
    event->cv.wait(lock, is_set);
    ok = true;
  } else {
    ok = event->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), is_set);
  }
  // Cleared while the lock is still held, so one set lets a single waiter through an auto-reset
  // event; a set that finds no waiter stays for the next.
  if (ok && !event->manual_reset) event->set = false;
  return ok;
}

// ---- Wake words ---------------------------------------------------------------

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

#include "platform/os/os_wake.h"

bool os_wake_wait(OsWakeWord* word, uint32_t mark, uint32_t timeout_ms) {
  timespec deadline{};
  const bool limited = timeout_ms != OS_WAIT_INFINITE;
  if (limited) {
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // For 2,500 ms from 10.7 s, the nanoseconds reach 1,200,000,000 and carry, giving 13.2 s.
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += long(timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec++;
      deadline.tv_nsec -= 1000000000L;
    }
  }
  // Counted before the sequence is read, so that a signaller that changes the sequence and then
  // reads sleepers cannot overlook a thread about to sleep.
  word->sleepers.fetch_add(1, std::memory_order_seq_cst);
  bool signalled = true;
  while (word->sequence.load(std::memory_order_seq_cst) == mark) {
    timespec left{};
    if (limited) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      // Worked out anew each round: the futex takes a relative time and may return early.
      long long ns = (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
      if (ns <= 0) {
        signalled = false;
        break;
      }
      left.tv_sec = time_t(ns / 1000000000LL);
      left.tv_nsec = long(ns % 1000000000LL);
    }
    // Returns at once when the word no longer holds the mark.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word->sequence), FUTEX_WAIT | FUTEX_PRIVATE_FLAG, mark,
            limited ? &left : nullptr, nullptr, 0);
  }
  word->sleepers.fetch_sub(1, std::memory_order_seq_cst);
  return signalled;
}

void os_wake_signal_slow(OsWakeWord* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word->sequence), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT_MAX, nullptr,
          nullptr, 0);
}
