/*
 * Sets up and tears down the single memory block: arena_create puts the heap at the top and leaves
 * the rest to the upward arena and the downward scratch region, and arena_release undoes it.
 */
#include "core/memory/arena.h"

#include "core/memory/heap.h"
#include "platform/os/os.h"

BumpArena g_arena{};
uint8_t* g_arena_top = nullptr;

void arena_create() {
  if (g_arena.base) return;
  size_t page = os_page_size();
  // Rounds up to whole pages by division, so the page size need not be a power of two.
  size_t size = (kArenaReserveSize + page - 1) / page * page;
  auto* base = static_cast<uint8_t*>(os_reserve_memory(size));
  if (!base) {
    os_fatal("Kelvo/Strun could not reserve the memory it needs to run (450 MiB). Close other programs and try again.",
             "Kelvo/Strun", 1);
  }
  g_arena.base = base;
  g_arena.reserved_size = size;
  g_arena.usable_size = size - 16;
  // Rounding down to 16 keeps the heap's end within the usable size.
  uintptr_t heap_start = (reinterpret_cast<uintptr_t>(base) + g_arena.usable_size - kHeapRegionSize) & ~uintptr_t(15);
  g_arena.heap_start = reinterpret_cast<uint8_t*>(heap_start);
  g_arena.scratch_end = g_arena.heap_start;
  g_arena_top = base;
  heap_setup(&g_heap, g_arena.heap_start, kHeapRegionSize);
  heap_lock_create();
}

void arena_release() {
  if (!g_arena.base) return;
  heap_lock_delete();
  os_release_memory(g_arena.base, g_arena.reserved_size);
  // The cleared base lets arena_create run again.
  g_arena = BumpArena{};
  g_arena_top = nullptr;
}

void arena_exhausted() {
  os_fatal("Kelvo/Strun has run out of memory: the memory arena is full.", "Kelvo/Strun", 1);
}
