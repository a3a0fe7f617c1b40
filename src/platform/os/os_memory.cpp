#include <sys/mman.h>
#include <unistd.h>

#include "platform/os/os.h"

size_t os_page_size() {
  long n = sysconf(_SC_PAGESIZE);
  return n > 0 ? static_cast<size_t>(n) : 4096;
}

void* os_reserve_memory(size_t size) {
  // Pages are committed on first touch; the reservation itself is the whole block.
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void os_release_memory(void* base, size_t size) {
  if (base) munmap(base, size);
}
