/*
 * Carves one fixed region into blocks and serves allocations by a two-level segregated fit, so
 * finding, splitting and merging take a bounded number of steps. Free blocks sit in lists chosen
 * by size, and two levels of bitmaps say which lists hold anything; the blocks also chain
 * physically, ending in a zero-size sentinel. heap_setup must run before the first request.
 * heap_alloc takes a block off its list, trims both ends and lists the spare parts, while
 * heap_free_block merges with free neighbours before listing the result. The locked entry points
 * share g_heap under one lock.
 */
#include "core/heap.h"

#include <cstring>

#include "core/arena.h"
#include "platform/os/os.h"
#include "platform/os/os_fast_lock.h"

TlsfHeap g_heap{};

namespace {

// Held for a few hundred instructions at most and never re-entered.
OsFastLock g_heap_lock;

// Sizes leave the low two bits of the size word clear, and flags live there: bit 0 says this block
// is free, bit 1 that its physical predecessor is. A word of 0x102 is a used block of 0x100 bytes
// after a free one.
constexpr size_t kFreeBit = 1;
constexpr size_t kPrevFreeBit = 2;
constexpr size_t kSizeMask = ~(kFreeBit | kPrevFreeBit);

// Offset from a block header to its user pointer: past prev_phys and size.
constexpr size_t kUserOffset = offsetof(HeapBlock, size) + sizeof(size_t);

// v must not be zero, as __builtin_clzll has no defined result for it.
int highest_bit(size_t v) { return 63 - __builtin_clzll(static_cast<unsigned long long>(v)); }
int lowest_bit(uint32_t v) { return __builtin_ctz(v); }

size_t block_size(const HeapBlock* b) { return b->size & kSizeMask; }
// Keeps the flag bits already in the word, so size must have its low two bits clear and a fresh
// header has to be zeroed first.
void block_set_size(HeapBlock* b, size_t size) { b->size = size | (b->size & ~kSizeMask); }
bool block_is_free(const HeapBlock* b) { return (b->size & kFreeBit) != 0; }
bool block_is_prev_free(const HeapBlock* b) { return (b->size & kPrevFreeBit) != 0; }
bool block_is_last(const HeapBlock* b) { return block_size(b) == 0; }

uint8_t* block_user(HeapBlock* b) { return reinterpret_cast<uint8_t*>(b) + kUserOffset; }
HeapBlock* block_from_user(void* p) { return reinterpret_cast<HeapBlock*>(static_cast<uint8_t*>(p) - kUserOffset); }
HeapBlock* block_offset(void* p, ptrdiff_t bytes) { return reinterpret_cast<HeapBlock*>(static_cast<uint8_t*>(p) + bytes); }

// The next header starts kHeapBlockOverhead before the end of this payload, so its prev_phys word
// shares memory with the payload's tail. It is a valid pointer only while this block is free; the
// owner of a used block may overwrite it.
HeapBlock* block_next(HeapBlock* b) {
  return block_offset(block_user(b), static_cast<ptrdiff_t>(block_size(b)) - static_cast<ptrdiff_t>(kHeapBlockOverhead));
}

HeapBlock* block_link_next(HeapBlock* b) {
  HeapBlock* next = block_next(b);
  next->prev_phys = b;
  return next;
}

// The link and the flag go together: block_merge_prev reads prev_phys only when kPrevFreeBit is
// set.
void block_mark_free(HeapBlock* b) {
  HeapBlock* next = block_link_next(b);
  next->size |= kPrevFreeBit;
  b->size |= kFreeBit;
}

void block_mark_used(HeapBlock* b) {
  HeapBlock* next = block_next(b);
  next->size &= ~kPrevFreeBit;
  b->size &= ~kFreeBit;
}

size_t round_up(size_t x, size_t align) { return (x + align - 1) & ~(align - 1); }

void mapping_insert(size_t size, int* fl, int* sl) {
  if (size < kTlsfSmallBlock) {
    *fl = 0;
    *sl = static_cast<int>(size / kTlsfAlign);
  } else {
    // The top bit picks the first level and the kTlsfSlCountLog2 bits below it the second; the xor
    // strips the leading one. With 32 second-level lists, a size of 1000 has h = 9, 1000 >> 4 =
    // 62, and 62 ^ 32 gives list 30.
    int h = highest_bit(size);
    *sl = static_cast<int>(size >> (h - kTlsfSlCountLog2)) ^ kTlsfSlCount;
    *fl = h - (kTlsfFlShift - 1);
  }
}

// Rounds the request up to the next list so that any block found fits.
void mapping_search(size_t size, int* fl, int* sl) {
  // With 32 lists, 1000 becomes 1015 and maps to list 31, whose smallest block is 1008. List 30
  // starts at 992 and could yield a block that is too small.
  if (size >= kTlsfSmallBlock) size += (size_t(1) << (highest_bit(size) - kTlsfSlCountLog2)) - 1;
  mapping_insert(size, fl, sl);
}

HeapBlock* search_suitable_block(TlsfHeap* c, int* fli, int* sli) {
  int fl = *fli;
  int sl = *sli;
  if (fl >= kTlsfFlCount) return nullptr;
  // Tries the lists of the same class from sl upwards, then the lowest non-empty larger class,
  // where any list will do.
  uint32_t sl_map = c->sl_bitmap[fl] & (~0u << sl);
  if (!sl_map) {
    // Shifting a 32-bit value by 32 is undefined, hence the test on fl + 1.
    uint32_t fl_map = fl + 1 < 32 ? c->fl_bitmap & (~0u << (fl + 1)) : 0;
    if (!fl_map) return nullptr;
    fl = lowest_bit(fl_map);
    *fli = fl;
    sl_map = c->sl_bitmap[fl];
  }
  sl = lowest_bit(sl_map);
  *sli = sl;
  return c->blocks[fl][sl];
}

void remove_free_block(TlsfHeap* c, HeapBlock* b, int fl, int sl) {
  HeapBlock* prev = b->prev_free;
  HeapBlock* next = b->next_free;
  // null_block stands at both ends of a list, so these writes need no null tests.
  next->prev_free = prev;
  prev->next_free = next;
  if (c->blocks[fl][sl] == b) {
    c->blocks[fl][sl] = next;
    // An emptied list must clear its bit, and an emptied class its first-level bit, or a search
    // would end on null_block.
    if (next == &c->null_block) {
      c->sl_bitmap[fl] &= ~(1u << sl);
      if (!c->sl_bitmap[fl]) c->fl_bitmap &= ~(1u << fl);
    }
  }
}

void insert_free_block(TlsfHeap* c, HeapBlock* b, int fl, int sl) {
  HeapBlock* current = c->blocks[fl][sl];
  b->next_free = current;
  b->prev_free = &c->null_block;
  current->prev_free = b;
  c->blocks[fl][sl] = b;
  c->fl_bitmap |= 1u << fl;
  c->sl_bitmap[fl] |= 1u << sl;
}

// The list is worked out from the size, so a block has to be removed before its size changes.
void block_remove(TlsfHeap* c, HeapBlock* b) {
  int fl, sl;
  mapping_insert(block_size(b), &fl, &sl);
  remove_free_block(c, b, fl, sl);
}

void block_insert(TlsfHeap* c, HeapBlock* b) {
  int fl, sl;
  mapping_insert(block_size(b), &fl, &sl);
  insert_free_block(c, b, fl, sl);
}

// The remainder must have room for a whole HeapBlock, free-list links included.
bool block_can_split(HeapBlock* b, size_t size) { return block_size(b) >= sizeof(HeapBlock) + size; }

// Splits b at size; the remainder becomes a free block and is returned.
HeapBlock* block_split(HeapBlock* b, size_t size) {
  HeapBlock* remaining = block_offset(block_user(b), static_cast<ptrdiff_t>(size) - static_cast<ptrdiff_t>(kHeapBlockOverhead));
  size_t remain_size = block_size(b) - (size + kHeapBlockOverhead);
  // These bytes were payload until now, and block_set_size would keep two of their bits as flags.
  remaining->size = 0;
  block_set_size(remaining, remain_size);
  block_set_size(b, size);
  block_mark_free(remaining);
  return remaining;
}

HeapBlock* block_absorb(HeapBlock* prev, HeapBlock* b) {
  prev->size += block_size(b) + kHeapBlockOverhead;
  block_link_next(prev);
  return prev;
}

HeapBlock* block_merge_prev(TlsfHeap* c, HeapBlock* b) {
  if (block_is_prev_free(b)) {
    HeapBlock* prev = b->prev_phys;
    block_remove(c, prev);
    b = block_absorb(prev, b);
  }
  return b;
}

HeapBlock* block_merge_next(TlsfHeap* c, HeapBlock* b) {
  HeapBlock* next = block_next(b);
  if (block_is_free(next)) {
    block_remove(c, next);
    b = block_absorb(b, next);
  }
  return b;
}

void block_trim_free(TlsfHeap* c, HeapBlock* b, size_t size) {
  if (block_can_split(b, size)) {
    HeapBlock* remaining = block_split(b, size);
    block_link_next(b);
    // b still counts as free here; block_mark_used in heap_alloc clears this bit again.
    remaining->size |= kPrevFreeBit;
    block_insert(c, remaining);
  }
}

HeapBlock* block_trim_free_leading(TlsfHeap* c, HeapBlock* b, size_t size) {
  HeapBlock* remaining = b;
  if (block_can_split(b, size)) {
    // Leaving b with size - kHeapBlockOverhead bytes puts the user pointer of the remainder
    // exactly size bytes after b's, which is the aligned address heap_alloc worked out.
    remaining = block_split(b, size - kHeapBlockOverhead);
    remaining->size |= kPrevFreeBit;
    block_link_next(b);
    block_insert(c, b);
  }
  return remaining;
}

}  // namespace

void heap_setup(TlsfHeap* c, void* region, size_t region_size) {
  c->region = static_cast<uint8_t*>(region);
  c->region_size = region_size;
  c->null_block.next_free = &c->null_block;
  c->null_block.prev_free = &c->null_block;
  c->fl_bitmap = 0;
  for (int i = 0; i < kTlsfFlCount; ++i) {
    c->sl_bitmap[i] = 0;
    for (int j = 0; j < kTlsfSlCount; ++j) c->blocks[i][j] = &c->null_block;
  }
  // The first block's size word sits at the region start; its prev_phys word
  // lies just before the region and is never read (the block has no free
  // predecessor).
  HeapBlock* b = block_offset(region, -static_cast<ptrdiff_t>(offsetof(HeapBlock, size)));
  b->size = 0;
  // One overhead covers this block's size word, the other the sentinel's.
  block_set_size(b, region_size - 2 * kHeapBlockOverhead);
  b->size |= kFreeBit;
  block_insert(c, b);
  HeapBlock* sentinel = block_link_next(b);
  // Being used, the sentinel stops block_merge_next, and its zero size ends the walk in
  // heap_stats.
  sentinel->size = kPrevFreeBit;  // size 0, used, previous free
}

void* heap_alloc(size_t size, TlsfHeap* c) {
  if (size >= kTlsfMaxRequest) return nullptr;
  size_t adjusted = round_up(size, kTlsfAlign);
  // A request for 0 bytes is raised to the minimum as well and gets a block of its own.
  if (adjusted < kHeapBlockSizeMin) adjusted = kHeapBlockSizeMin;
  const size_t gap_minimum = sizeof(HeapBlock);
  // Allows for the largest alignment gap, so the trimmed block still holds adjusted bytes.
  size_t search = round_up(adjusted + kHeapAlignment + gap_minimum, kHeapAlignment);

  int fl, sl;
  mapping_search(search, &fl, &sl);
  HeapBlock* b = search_suitable_block(c, &fl, &sl);
  if (!b || b == &c->null_block) return nullptr;
  remove_free_block(c, b, fl, sl);

  uint8_t* ptr = block_user(b);
  uint8_t* aligned = reinterpret_cast<uint8_t*>(round_up(reinterpret_cast<uintptr_t>(ptr), kHeapAlignment));
  size_t gap = static_cast<size_t>(aligned - ptr);
  // A gap too small to become a free block is widened to a later aligned address. With a 32-byte
  // header and 32-byte alignment, a gap of 8 gives gap_remain 24, offset 32 and a new gap of 40.
  if (gap && gap < gap_minimum) {
    size_t gap_remain = gap_minimum - gap;
    size_t offset = gap_remain > kHeapAlignment ? gap_remain : kHeapAlignment;
    aligned = reinterpret_cast<uint8_t*>(round_up(reinterpret_cast<uintptr_t>(aligned + offset), kHeapAlignment));
    gap = static_cast<size_t>(aligned - ptr);
  }
  if (gap) b = block_trim_free_leading(c, b, gap);

  block_trim_free(c, b, adjusted);
  block_mark_used(b);
  return block_user(b);
}

// ptr must come from heap_alloc on the same heap and still be allocated. Marking goes first so
// that the successor's link and flag are set; listing goes last so that the block is filed under
// its merged size.
void heap_free_block(void* ptr, TlsfHeap* c) {
  if (!ptr) return;
  HeapBlock* b = block_from_user(ptr);
  block_mark_free(b);
  b = block_merge_prev(c, b);
  b = block_merge_next(c, b);
  block_insert(c, b);
}

// Visits the blocks in address order, so the cost grows with their number, and takes no lock
// itself.
HeapStats heap_stats(const TlsfHeap* c) {
  HeapStats s{0, 0, 0};
  HeapBlock* b = block_offset(c->region, -static_cast<ptrdiff_t>(offsetof(HeapBlock, size)));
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
  // heap_alloc_locked has left the lock by now, so os_fatal runs without holding it.
  if (!p) os_fatal("Kelvo/Strun has run out of memory: the object heap is full.", "Kelvo/Strun", 1);
  return p;
}
}  // namespace

void* HeapObject::operator new(size_t size) { return heap_object_alloc(size); }
void* HeapObject::operator new[](size_t size) { return heap_object_alloc(size); }
void HeapObject::operator delete(void* ptr) noexcept { heap_free_locked(ptr); }
void HeapObject::operator delete[](void* ptr) noexcept { heap_free_locked(ptr); }
