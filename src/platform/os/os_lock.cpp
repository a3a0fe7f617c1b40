#include <mutex>

#include "platform/os/os.h"

struct OsLock {
  std::recursive_mutex mutex;  // a critical section may be re-entered by its owner
};

OsLock* os_lock_create() { return new OsLock(); }
void os_lock_delete(OsLock* lock) { delete lock; }
void os_lock_enter(OsLock* lock) { lock->mutex.lock(); }
void os_lock_leave(OsLock* lock) { lock->mutex.unlock(); }
