// The small general-purpose heap at the top of the arena: a two-level
// segregated-fit allocator (TLSF) with constant-time allocation and release.
// heap_alloc and heap_free_block take no lock; the _locked pair is the one
// entry point that several threads may use.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kTlsfSlCountLog2 = 5;  // 32 second-level lists per class
constexpr int kTlsfSlCount = 1 << kTlsfSlCountLog2;
constexpr int kTlsfAlignLog2 = 3;  // 8-byte granule (pointer-sized block headers)
constexpr size_t kTlsfAlign = size_t(1) << kTlsfAlignLog2;
constexpr int kTlsfFlShift = kTlsfSlCountLog2 + kTlsfAlignLog2;
constexpr size_t kTlsfSmallBlock = size_t(1) << kTlsfFlShift;  // below this, one class of granule steps
constexpr int kTlsfFlMaxLog2 = 30;                             // blocks below 1 GiB
constexpr int kTlsfFlCount = kTlsfFlMaxLog2 - kTlsfFlShift + 1;
constexpr size_t kTlsfMaxRequest = size_t(1) << kTlsfFlMaxLog2;
constexpr size_t kHeapAlignment = 16;

struct HeapBlock {
  HeapBlock* prev_phys;  // stored in the last word of the previous block; valid while that block is free
  size_t size;           // usable bytes; bit 0 this block is free, bit 1 the previous block is free
  HeapBlock* next_free;  // the two links exist only while the block is free
  HeapBlock* prev_free;
};

// Header cost of a used block: its size word.
constexpr size_t kHeapBlockOverhead = sizeof(size_t);
constexpr size_t kHeapBlockSizeMin = sizeof(HeapBlock) - sizeof(HeapBlock*);

struct TlsfHeap {
  uint8_t* region;
  size_t region_size;
  HeapBlock null_block;  // end marker of every free list
  uint32_t fl_bitmap;
  uint32_t sl_bitmap[kTlsfFlCount];
  HeapBlock* blocks[kTlsfFlCount][kTlsfSlCount];
};

extern TlsfHeap g_heap;

// One free block over the whole region, followed by a used sentinel of size 0.
void heap_setup(TlsfHeap* control, void* region, size_t region_size);
// 16-byte aligned allocation; null when no free block is large enough.
void* heap_alloc(size_t size, TlsfHeap* control);
void heap_free_block(void* ptr, TlsfHeap* control);

// The global heap under its lock; any thread.
void* heap_alloc_locked(size_t size);
void heap_free_locked(void* ptr);
void heap_lock_create();
void heap_lock_delete();

// Inspection for tests and diagnostics: the number of free blocks and the
// size of the largest one.
struct HeapStats {
  size_t free_blocks;
  size_t largest_free;
  size_t used_blocks;
};
HeapStats heap_stats(const TlsfHeap* control);

// Base of the system's own objects created with new and delete: they live in
// the heap. A failed allocation ends the process with a message.
struct HeapObject {
  static void* operator new(size_t size);
  static void* operator new[](size_t size);
  static void operator delete(void* ptr) noexcept;
  static void operator delete[](void* ptr) noexcept;
};
