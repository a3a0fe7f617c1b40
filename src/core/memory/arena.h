// The system's one block of memory: a bump arena growing up from the base, a
// scratch region growing down below the heap, and the 1 MiB heap on top.
// Main thread only, except the heap's locked operations (heap.h).
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kArenaReserveSize = 0x1C200000;  // 450 MiB
constexpr size_t kHeapRegionSize = 0x100000;      // 1 MiB

struct BumpArena {
  uint8_t* scratch_end;  // current low end of the scratch region
  uint8_t* base;         // start of the block
  size_t usable_size;    // rounded size minus 16
  uint8_t* heap_start;   // start of the heap region (the scratch region's ceiling)
  size_t reserved_size;  // what was reserved, for the release
};

extern BumpArena g_arena;
extern uint8_t* g_arena_top;  // first free byte of the upward arena

using ArenaMark = uint8_t*;

// Reserves and commits the block and sets up the heap inside it. Runs as a
// static initialiser; a second call does nothing. A reservation that fails
// ends the process with a message.
void arena_create();
// Frees the whole block and the heap lock; runs at exit.
void arena_release();

// Ends the process with a clear message: the arena and the scratch region met.
[[noreturn]] void arena_exhausted();

// Bytes between the arena top and the scratch region: what an allocation
// may still take before arena_exhausted.
inline size_t arena_free_bytes() { return size_t(g_arena.scratch_end - g_arena_top); }

// Upward allocation; alignment is a power of two. Memory is not cleared.
inline void* arena_alloc(size_t size, size_t alignment) {
  uintptr_t p = (reinterpret_cast<uintptr_t>(g_arena_top) + alignment - 1) & ~(uintptr_t)(alignment - 1);
  uintptr_t limit = reinterpret_cast<uintptr_t>(g_arena.scratch_end);
  if (p > limit || size > limit - p) arena_exhausted();
  g_arena_top = reinterpret_cast<uint8_t*>(p + size);
  return reinterpret_cast<void*>(p);
}

// Downward scratch allocation below the previous scratch allocation.
inline void* arena_scratch_alloc(size_t size, size_t alignment) {
  uintptr_t end = reinterpret_cast<uintptr_t>(g_arena.scratch_end);
  uintptr_t floor = reinterpret_cast<uintptr_t>(g_arena_top);
  if (size > end - floor) arena_exhausted();
  uintptr_t p = (end - size) & ~(uintptr_t)(alignment - 1);
  if (p < floor) arena_exhausted();
  g_arena.scratch_end = reinterpret_cast<uint8_t*>(p);
  return reinterpret_cast<void*>(p);
}

// Scratch room for count values of T (at least one), 8-aligned or more.
template <typename T>
T* arena_scratch_array(uint64_t count) {
  return static_cast<T*>(arena_scratch_alloc(sizeof(T) * (count ? count : 1), alignof(T) < 8 ? 8 : alignof(T)));
}

// The newest upward allocation, which begins at `block`, becomes `size` bytes
// long; ends the process like arena_alloc when the scratch region is in the way.
inline void arena_resize_last(void* block, size_t size) {
  uint8_t* p = static_cast<uint8_t*>(block);
  if (size > size_t(g_arena.scratch_end - p)) arena_exhausted();
  g_arena_top = p + size;
}

inline ArenaMark arena_mark() { return g_arena_top; }
inline void arena_restore(ArenaMark mark) { g_arena_top = mark; }
inline uint8_t* arena_scratch_mark() { return g_arena.scratch_end; }
inline void arena_scratch_restore(uint8_t* mark) { g_arena.scratch_end = mark; }

// Saves the arena top on construction and restores it on destruction.
struct ArenaScope {
  ArenaMark mark = arena_mark();
  ArenaScope() = default;
  ArenaScope(const ArenaScope&) = delete;
  ArenaScope& operator=(const ArenaScope&) = delete;
  ~ArenaScope() { arena_restore(mark); }
};
