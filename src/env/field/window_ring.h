// A window of consecutive cell indices kept in a ring of generated cells:
// the scatter sphere's bands and the model stream's groups slide one along
// with time and generate only the cells that enter it, so any moment can be
// reached again with the same contents. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"

// A generated cell: its instance slots, how many hold instances, and its
// bounds in the cell's own frame.
struct alignas(16) WindowCell {
  void* instances;
  uint16_t count;
  Vec4 sphere;  // centre, radius
  Mat34 box;    // axes the half extents, translation the centre
};

struct WindowRing {
  uint32_t head;      // ring position of the window's first cell
  uint32_t used;      // cells of the window held
  uint32_t capacity;  // cells in the ring (0: no ring)
  WindowCell* cells;
  int32_t first;  // cell index of the window's first cell
};

// A run of consecutive cells to generate: ring cells [cells, cells + count)
// hold cell indices [first, first + count).
struct WindowRun {
  WindowCell* cells;
  uint32_t count;
  int32_t first;
};
// At most two runs when the window keeps its length; four when it also
// changes length.
constexpr uint32_t kWindowRunsMax = 4;

// Carves capacity cells and capacity x slots instance slots of
// instance_bytes each from the bump arena (16-aligned) and gives each cell
// its run of slots; head, used and first 0. False, with an empty ring, when
// the arena lacks room or the sizes overflow.
bool env_window_ring_init(WindowRing* ring, uint32_t capacity, uint32_t slots_per_cell, uint32_t instance_bytes);
// Moves the window to [first, first + count) (count bounded by the
// capacity): cells of the old window that stay keep their place and
// contents; the returned runs are the cells that entered (the whole window
// when the two do not overlap). Returns the number of runs.
uint32_t env_window_ring_advance(WindowRing* ring, WindowRun runs[kWindowRunsMax], int32_t first, uint32_t count);
// The ring cell that holds window position i (0 = the window's first cell).
inline WindowCell* env_window_ring_cell(const WindowRing& ring, uint32_t i) {
  return &ring.cells[(ring.head + i) % ring.capacity];
}
