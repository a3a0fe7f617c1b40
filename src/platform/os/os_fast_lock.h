// A lock for short critical sections that are never re-entered by their
// owner. Taking it uncontended is one atomic compare-exchange and leaving it
// one atomic exchange, both inline and without a system call; a waiter spins
// briefly, then sleeps on a futex until the owner leaves.
#pragma once
#include <atomic>
#include <cstdint>

struct OsFastLock {
  std::atomic<uint32_t> state{0};  // 0 free, 1 held, 2 held with sleepers
};

void os_fast_lock_wait(OsFastLock* lock);
void os_fast_lock_wake(OsFastLock* lock);

inline void os_fast_lock_enter(OsFastLock* lock) {
  uint32_t expected = 0;
  if (!lock->state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
    os_fast_lock_wait(lock);
}

inline void os_fast_lock_leave(OsFastLock* lock) {
  if (lock->state.exchange(0, std::memory_order_release) == 2) os_fast_lock_wake(lock);
}
