/*
 * Carves a fixed ring of cells from the arena and slides a window of consecutive cell indices
 * along it in either direction. An advance intersects the old and new windows, leaves the overlap
 * where it lies, moves the head by the change of first index and reports the rest as runs to
 * generate. Init comes first; a ring without cells yields no runs.
 */
#include "env/field/window_ring.h"

#include <cstring>

#include "core/memory/arena.h"

bool env_window_ring_init(WindowRing* ring, uint32_t capacity, uint32_t slots_per_cell, uint32_t instance_bytes) {
  *ring = WindowRing{0, 0, 0, nullptr, 0};
  const uint64_t cell_bytes = uint64_t(capacity) * sizeof(WindowCell);
  const uint64_t slot_bytes = uint64_t(capacity) * slots_per_cell * instance_bytes;
  // Refused before either allocation, so a false return takes nothing from the arena; the 64 bytes
  // leave room for aligning both blocks.
  if (capacity == 0 || cell_bytes + slot_bytes + 64 >= arena_free_bytes()) return false;
  auto* cells = static_cast<WindowCell*>(arena_alloc(size_t(cell_bytes), 16));
  auto* slots = slot_bytes ? static_cast<uint8_t*>(arena_alloc(size_t(slot_bytes), 16)) : nullptr;
  for (uint32_t i = 0; i < capacity; ++i) {
    std::memset(static_cast<void*>(&cells[i]), 0, sizeof(WindowCell));
    cells[i].instances = slots ? slots + size_t(i) * slots_per_cell * instance_bytes : nullptr;
  }
  *ring = WindowRing{0, 0, capacity, cells, 0};
  return true;
}

namespace {
// Adds the ring positions of window positions [from, to) as one or two runs.
uint32_t window_add_runs(const WindowRing& ring, WindowRun* runs, uint32_t n, uint32_t from, uint32_t to) {
  while (from < to && n < kWindowRunsMax) {
    const uint32_t at = (ring.head + from) % ring.capacity;
    uint32_t len = to - from;
    if (at + len > ring.capacity) len = ring.capacity - at;
    runs[n++] = WindowRun{&ring.cells[at], len, ring.first + int32_t(from)};
    from += len;
  }
  return n;
}
}  // namespace

uint32_t env_window_ring_advance(WindowRing* ring, WindowRun runs[kWindowRunsMax], int32_t first, uint32_t count) {
  if (!ring->cells || ring->capacity == 0) return 0;
  if (count > ring->capacity) count = ring->capacity;
  const int64_t old_lo = ring->first, old_hi = int64_t(ring->first) + ring->used;
  const int64_t lo = first, hi = int64_t(first) + count;
  const int64_t keep_lo = lo > old_lo ? lo : old_lo, keep_hi = hi < old_hi ? hi : old_hi;
  if (ring->used == 0 || keep_lo >= keep_hi) {
    ring->head = 0;
    ring->first = first;
    ring->used = count;
    return window_add_runs(*ring, runs, 0, 0, count);
  }
  // The head follows the window's first index, backwards as well.
  const int64_t shift = lo - old_lo;
  const int64_t cap = ring->capacity;
  // C++ remainders keep the sign, hence the second wrap: capacity 8, head 1 and first 10 moved to
  // 8 give -1, then 7. Cell 10 was at ring position 1; it is now window position 2, and (7 + 2) %
  // 8 is 1 again.
  ring->head = uint32_t(((int64_t(ring->head) + shift) % cap + cap) % cap);
  ring->first = first;
  ring->used = count;
  uint32_t n = window_add_runs(*ring, runs, 0, 0, uint32_t(keep_lo - lo));
  return window_add_runs(*ring, runs, n, uint32_t(keep_hi - lo), count);
}
