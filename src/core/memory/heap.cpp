/*
 * Two-level segregated fit allocator over one region, with a locked front for the global heap that
 * also serves HeapObject's new and delete. Blocks lie back to back, each with a size word whose
 * low bits say whether it and its predecessor are free; free ones are also linked into lists by
 * size class, and two levels of bitmaps show which lists hold anything. Allocation takes a block
 * from a list, cuts off what it doesn't need and marks it used; freeing merges it with free
 * neighbours and lists it again. heap_setup must run on a heap before blocks can be had from it.
 */
#include "core/memory/heap.h"

#include <cstring>

#include "core/memory/arena.h"
#include "platform/os/os.h"
#include "platform/os/os_fast_lock.h"

TlsfHeap g_heap{};

namespace {

// Held for a few hundred instructions at most and never re-entered.
OsFastLock g_heap_lock;

// The flags share the size word, so block sizes must keep their two low bits clear.
constexpr size_t kFreeBit = 1;
constexpr size_t kPrevFreeBit = 2;
constexpr size_t kSizeMask = ~(kFreeBit | kPrevFreeBit);

// Offset from a block header to its user pointer: past prev_phys and size.
constexpr size_t kUserOffset = offsetof(HeapBlock, size) + sizeof(size_t);

// The value must not be 0, for which the builtin is undefined; callers pass sizes of at least
// kTlsfSmallBlock.
int highest_bit(size_t value) { return 63 - __builtin_clzll(static_cast<unsigned long long>(value)); }
int lowest_bit(uint32_t value) { return __builtin_ctz(value); }

size_t block_size(const HeapBlock* block) { return block->size & kSizeMask; }
// Keeps the block's flags but does not mask the new size, so stray low bits in it would turn into
// flags.
void block_set_size(HeapBlock* block, size_t size) { block->size = size | (block->size & ~kSizeMask); }
bool block_is_free(const HeapBlock* block) { return (block->size & kFreeBit) != 0; }
bool block_is_prev_free(const HeapBlock* block) { return (block->size & kPrevFreeBit) != 0; }
bool block_is_last(const HeapBlock* block) { return block_size(block) == 0; }

uint8_t* block_user(HeapBlock* block) { return reinterpret_cast<uint8_t*>(block) + kUserOffset; }
HeapBlock* block_from_user(void* bytes) { return reinterpret_cast<HeapBlock*>(static_cast<uint8_t*>(bytes) - kUserOffset); }
HeapBlock* block_offset(void* pointer, ptrdiff_t bytes) { return reinterpret_cast<HeapBlock*>(static_cast<uint8_t*>(pointer) + bytes); }

// The next header starts kHeapBlockOverhead bytes before the end of this block's user bytes. Its
// prev_phys therefore overlaps them, and is only meaningful while this block is free.
HeapBlock* block_next(HeapBlock* block) {
  return block_offset(block_user(block), static_cast<ptrdiff_t>(block_size(block)) - static_cast<ptrdiff_t>(kHeapBlockOverhead));
}

HeapBlock* block_link_next(HeapBlock* block) {
  HeapBlock* next = block_next(block);
  next->prev_phys = block;
  return next;
}

void block_mark_free(HeapBlock* block) {
  HeapBlock* next = block_link_next(block);
  next->size |= kPrevFreeBit;
  block->size |= kFreeBit;
}

void block_mark_used(HeapBlock* block) {
  HeapBlock* next = block_next(block);
  next->size &= ~kPrevFreeBit;
  block->size &= ~kFreeBit;
}

// The alignment must be a power of two: 13 to 8 gives 20 & ~7 = 16.
size_t round_up(size_t x_value, size_t align) { return (x_value + align - 1) & ~(align - 1); }

void mapping_insert(size_t size, int* fl, int* sl) {
  if (size < kTlsfSmallBlock) {
    *fl = 0;
    *sl = static_cast<int>(size / kTlsfAlign);
  } else {
    // The top bit picks the first level and the bits just below it the second; the xor strips the
    // leading one. If kTlsfSlCountLog2 were 5, size 1100 would have h = 10, 1100 >> 5 = 34 and 34
    // ^ 32 = list 2.
    int h = highest_bit(size);
    *sl = static_cast<int>(size >> (h - kTlsfSlCountLog2)) ^ kTlsfSlCount;
    *fl = h - (kTlsfFlShift - 1);
  }
}

// Rounds the request up to the next list so that any block found fits.
void mapping_search(size_t size, int* fl, int* sl) {
  // A list holds a range of sizes, and its head may be smaller than the request. In the same
  // example 1100 + 31 = 1131 lands in list 3, which starts at 1120, so its head fits without
  // walking the list.
  if (size >= kTlsfSmallBlock) size += (size_t(1) << (highest_bit(size) - kTlsfSlCountLog2)) - 1;
  mapping_insert(size, fl, sl);
}

HeapBlock* search_suitable_block(TlsfHeap* heap, int* fli, int* sli) {
  int fl = *fli;
  int sl = *sli;
  // Rounding up in mapping_search can lead past the last first-level class.
  if (fl >= kTlsfFlCount) return nullptr;
  // Drops the lists below sl: with sl = 5 and bits 2 and 9 set, only 9 remains. If nothing is
  // left, any larger first-level class will do, and the lowest is the closest fit. Shifting by 32
  // would be undefined, hence the check on fl + 1.
  uint32_t sl_map = heap->sl_bitmap[fl] & (~0u << sl);
  if (!sl_map) {
    uint32_t fl_map = fl + 1 < 32 ? heap->fl_bitmap & (~0u << (fl + 1)) : 0;
    if (!fl_map) return nullptr;
    fl = lowest_bit(fl_map);
    *fli = fl;
    sl_map = heap->sl_bitmap[fl];
  }
  sl = lowest_bit(sl_map);
  *sli = sl;
  return heap->blocks[fl][sl];
}

// The list ends are null_block rather than null, so both neighbours can be written without a test.
// The bitmap bits must go when the list empties, or a search would return null_block.
void remove_free_block(TlsfHeap* heap, HeapBlock* block, int fl, int sl) {
  HeapBlock* prev = block->prev_free;
  HeapBlock* next = block->next_free;
  next->prev_free = prev;
  prev->next_free = next;
  if (heap->blocks[fl][sl] == block) {
    heap->blocks[fl][sl] = next;
    if (next == &heap->null_block) {
      heap->sl_bitmap[fl] &= ~(1u << sl);
      if (!heap->sl_bitmap[fl]) heap->fl_bitmap &= ~(1u << fl);
    }
  }
}

void insert_free_block(TlsfHeap* heap, HeapBlock* block, int fl, int sl) {
  HeapBlock* current = heap->blocks[fl][sl];
  block->next_free = current;
  block->prev_free = &heap->null_block;
  current->prev_free = block;
  heap->blocks[fl][sl] = block;
  heap->fl_bitmap |= 1u << fl;
  heap->sl_bitmap[fl] |= 1u << sl;
}

// The list is worked out from the current size, so a block must be removed before its size
// changes.
void block_remove(TlsfHeap* heap, HeapBlock* block) {
  int fl, sl;
  mapping_insert(block_size(block), &fl, &sl);
  remove_free_block(heap, block, fl, sl);
}

void block_insert(TlsfHeap* heap, HeapBlock* block) {
  int fl, sl;
  mapping_insert(block_size(block), &fl, &sl);
  insert_free_block(heap, block, fl, sl);
}

bool block_can_split(HeapBlock* block, size_t size) { return block_size(block) >= sizeof(HeapBlock) + size; }

// Splits b at size; the remainder becomes a free block and is returned.
HeapBlock* block_split(HeapBlock* block, size_t size) {
  HeapBlock* remaining = block_offset(block_user(block), static_cast<ptrdiff_t>(size) - static_cast<ptrdiff_t>(kHeapBlockOverhead));
  size_t remain_size = block_size(block) - (size + kHeapBlockOverhead);
  // These bytes were user data until now; clearing them keeps garbage out of the flags that
  // block_set_size preserves.
  remaining->size = 0;
  block_set_size(remaining, remain_size);
  block_set_size(block, size);
  block_mark_free(remaining);
  return remaining;
}

// The absorbed header becomes usable space, so its overhead is added back. Adding to the size word
// leaves prev's own flags alone, and the block after must be pointed at the new start.
HeapBlock* block_absorb(HeapBlock* prev, HeapBlock* block) {
  prev->size += block_size(block) + kHeapBlockOverhead;
  block_link_next(prev);
  return prev;
}

// One step back is enough, since freeing always merges and two free blocks never stay side by
// side. prev_phys may be read only when the flag is set.
HeapBlock* block_merge_prev(TlsfHeap* heap, HeapBlock* block) {
  if (block_is_prev_free(block)) {
    HeapBlock* prev = block->prev_phys;
    block_remove(heap, prev);
    block = block_absorb(prev, block);
  }
  return block;
}

HeapBlock* block_merge_next(TlsfHeap* heap, HeapBlock* block) {
  HeapBlock* next = block_next(block);
  // The sentinel at the region's end is never marked free, so merging stops there.
  if (block_is_free(next)) {
    block_remove(heap, next);
    block = block_absorb(block, next);
  }
  return block;
}

void block_trim_free(TlsfHeap* heap, HeapBlock* block, size_t size) {
  if (block_can_split(block, size)) {
    HeapBlock* remaining = block_split(block, size);
    block_link_next(block);
    // The front part still counts as free here; block_mark_used clears this bit once heap_alloc
    // takes it.
    remaining->size |= kPrevFreeBit;
    block_insert(heap, remaining);
  }
}

HeapBlock* block_trim_free_leading(TlsfHeap* heap, HeapBlock* block, size_t size) {
  HeapBlock* remaining = block;
  if (block_can_split(block, size)) {
    // Cutting one overhead short puts the second block's user pointer size bytes past the first's,
    // which is the aligned address heap_alloc chose. The front part goes back to the lists.
    remaining = block_split(block, size - kHeapBlockOverhead);
    remaining->size |= kPrevFreeBit;
    block_link_next(block);
    block_insert(heap, block);
  }
  return remaining;
}

}  // namespace

void heap_setup(TlsfHeap* control, void* region, size_t region_size) {
  control->region = static_cast<uint8_t*>(region);
  control->region_size = region_size;
  control->null_block.next_free = &control->null_block;
  control->null_block.prev_free = &control->null_block;
  control->fl_bitmap = 0;
  for (int i = 0; i < kTlsfFlCount; ++i) {
    control->sl_bitmap[i] = 0;
    for (int j = 0; j < kTlsfSlCount; ++j) control->blocks[i][j] = &control->null_block;
  }
  // The first block's size word sits at the region start; its prev_phys word
  // lies just before the region and is never read (the block has no free
  // predecessor).
  HeapBlock* b = block_offset(region, -static_cast<ptrdiff_t>(offsetof(HeapBlock, size)));
  b->size = 0;
  // One overhead pays for the first block's size word, the other for the sentinel's.
  block_set_size(b, region_size - 2 * kHeapBlockOverhead);
  b->size |= kFreeBit;
  block_insert(control, b);
  HeapBlock* sentinel = block_link_next(b);
  sentinel->size = kPrevFreeBit;  // size 0, used, previous free
}

void* heap_alloc(size_t size, TlsfHeap* control) {
  if (size >= kTlsfMaxRequest) return nullptr;
  size_t adjusted = round_up(size, kTlsfAlign);
  if (adjusted < kHeapBlockSizeMin) adjusted = kHeapBlockSizeMin;
  const size_t gap_minimum = sizeof(HeapBlock);
  // The extra room covers the worst shift to an aligned address, including the second step taken
  // when the first gap is too small.
  size_t search = round_up(adjusted + kHeapAlignment + gap_minimum, kHeapAlignment);

  int fl, sl;
  mapping_search(search, &fl, &sl);
  HeapBlock* b = search_suitable_block(control, &fl, &sl);
  if (!b || b == &control->null_block) return nullptr;
  remove_free_block(control, b, fl, sl);

  uint8_t* ptr = block_user(b);
  uint8_t* aligned = reinterpret_cast<uint8_t*>(round_up(reinterpret_cast<uintptr_t>(ptr), kHeapAlignment));
  size_t gap = static_cast<size_t>(aligned - ptr);
  // The skipped front must be able to stand as a free block with a full header. With 16-byte
  // alignment and a 32-byte header, a gap of 8 lacks 24 bytes, so the address moves on by 32 and
  // the gap becomes 40.
  if (gap && gap < gap_minimum) {
    size_t gap_remain = gap_minimum - gap;
    size_t offset = gap_remain > kHeapAlignment ? gap_remain : kHeapAlignment;
    aligned = reinterpret_cast<uint8_t*>(round_up(reinterpret_cast<uintptr_t>(aligned + offset), kHeapAlignment));
    gap = static_cast<size_t>(aligned - ptr);
  }
  if (gap) b = block_trim_free_leading(control, b, gap);

  block_trim_free(control, b, adjusted);
  block_mark_used(b);
  return block_user(b);
}

void heap_free_block(void* ptr, TlsfHeap* control) {
  if (!ptr) return;
  HeapBlock* b = block_from_user(ptr);
  // Marking comes first because it writes prev_phys and the flag into the following block. Listing
  // comes last, when the merged size is final.
  block_mark_free(b);
  b = block_merge_prev(control, b);
  b = block_merge_next(control, b);
  block_insert(control, b);
}

// Walks the blocks in address order up to the zero-sized sentinel. It takes no lock, so the heap
// must not change meanwhile.
HeapStats heap_stats(const TlsfHeap* control) {
  HeapStats s{0, 0, 0};
  HeapBlock* b = block_offset(control->region, -static_cast<ptrdiff_t>(offsetof(HeapBlock, size)));
  while (!block_is_last(b)) {
    if (block_is_free(b)) {
      ++s.free_blocks;
      if (block_size(b) > s.largest_free) s.largest_free = block_size(b);
    } else {
      ++s.used_blocks;
    }
    b = block_next(b);
  }
  return s;
}

// The lock needs no set-up: it is free from static initialisation on.
void heap_lock_create() {}
void heap_lock_delete() {}

void* heap_alloc_locked(size_t size) {
  os_fast_lock_enter(&g_heap_lock);
  void* p = heap_alloc(size, &g_heap);
  os_fast_lock_leave(&g_heap_lock);
  return p;
}

void heap_free_locked(void* ptr) {
  if (!ptr) return;
  os_fast_lock_enter(&g_heap_lock);
  heap_free_block(ptr, &g_heap);
  os_fast_lock_leave(&g_heap_lock);
}

namespace {
void* heap_object_alloc(size_t size) {
  void* p = heap_alloc_locked(size);
  // A throwing operator new must not return null, so a full heap is fatal here, while
  // heap_alloc_locked leaves null to its caller.
  if (!p) os_fatal("Kelvo/Strun has run out of memory: the object heap is full.", "Kelvo/Strun", 1);
  return p;
}
}  // namespace

void* HeapObject::operator new(size_t size) { return heap_object_alloc(size); }
void* HeapObject::operator new[](size_t size) { return heap_object_alloc(size); }
void HeapObject::operator delete(void* ptr) noexcept { heap_free_locked(ptr); }
void HeapObject::operator delete[](void* ptr) noexcept { heap_free_locked(ptr); }
