#include <mutex>

#include "platform/os/os.h"

struct OsLock {
  std::recursive_mutex mutex;  // a critical section may be re-entered by its owner
};

OsLock* os_lock_create() { return new OsLock(); }
void os_lock_delete(OsLock* lock) { delete lock; }
void os_lock_enter(OsLock* lock) { lock->mutex.lock(); }
void os_lock_leave(OsLock* lock) { lock->mutex.unlock(); }

// ---- The fast lock's slow path ----------------------------------------------

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/os/os_fast_lock.h"

namespace {
constexpr int kFastLockSpins = 100;

void futex(std::atomic<uint32_t>* word, int op, uint32_t value) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op | FUTEX_PRIVATE_FLAG, value, nullptr, nullptr, 0);
}
}  // namespace

void os_fast_lock_wait(OsFastLock* lock) {
  // A holder usually leaves within a few hundred cycles: look again first.
  for (int i = 0; i < kFastLockSpins; i++) {
    uint32_t expected = 0;
    if (lock->state.load(std::memory_order_relaxed) == 0 &&
        lock->state.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
      return;
    __builtin_ia32_pause();
  }
  // Marked as having sleepers (2) from here on, so that the leaver wakes one.
  while (lock->state.exchange(2, std::memory_order_acquire) != 0) futex(&lock->state, FUTEX_WAIT, 2);
}

void os_fast_lock_wake(OsFastLock* lock) { futex(&lock->state, FUTEX_WAKE, 1); }
