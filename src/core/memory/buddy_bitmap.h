// Buddy allocator over one region of 2^L bytes: blocks are powers of two from
// 256 bytes to the whole region, aligned to their size. A multi-level bit map
// records for every node and every block size whether a free block of that
// size lies below it, so allocation, release and growth touch one path from
// the root. It allocates nothing itself: the caller supplies the region and
// the map's storage. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

// Level i has 2^i nodes; node n covers bytes [n 2^(L-i), (n + 1) 2^(L-i)).
// Each node owns a field of W(i) bits (the smallest power of two above K - i),
// packed into 32-bit words: bit k is set when no free block of 2^(8+k) bytes
// lies inside the node, so bit K - i says the node is in use at all.
struct LevelBitmap {
  uint8_t* base;       // region base address
  size_t size;         // region size as given
  uint32_t** levels;   // K + 1 level arrays, root first
  uint8_t min_order;   // always 8: blocks of at least 256 bytes
  uint8_t level_count; // K = L - 8
  uint8_t order;       // L
};

// Bytes of map storage for K + 1 levels: the level table (pointer-sized
// entries), the level arrays and one word. 0 for a negative K.
size_t core_bitmap_size(int level_count);
// Map storage for a region: K = ceil(log2(size)) - 8; 0 when no map fits
// (below 256 bytes or above 2^31).
size_t core_bitmap_size_for(size_t region_size);
// Lays the map out in storage (pointer-aligned) and clears it. False, with
// nothing written, when the region is not between 256 bytes and 2^31 or the
// storage is too small or misaligned. A region that is not a power of two has the bytes past its end
// marked used, so no block reaches beyond it.
bool core_bitmap_init(void* storage, size_t storage_size, LevelBitmap* bitmap, void* region_base,
                      size_t region_size);
// Everything free (but the tail past a region that is not a power of two).
void core_bitmap_clear(LevelBitmap* bitmap);

// The node of a block's field at a level, for tests and callers that keep
// node indices.
uint32_t core_bitmap_field(const LevelBitmap& bitmap, int level, uint32_t node);

// A block of 2^order bytes (256 when order is below 8), or null when none is
// free (the root field's bit for that size is set) or the order exceeds L.
void* core_bitmap_alloc(LevelBitmap* bitmap, int order);
// Finds the node to allocate a block at target level from: the first
// entirely free node on the way down (its level in *out_level), preferring
// partly used subtrees. The caller must know a free block exists.
uint32_t core_bitmap_find_free(const LevelBitmap& bitmap, int target_level, int* out_level);
// Marks the leftmost block at target level below the free node found at
// found_level used, and updates the ancestors. Returns the target node.
uint32_t core_bitmap_mark_used(LevelBitmap* bitmap, uint32_t node, int found_level, int target_level);
// Frees a node's block: clears its field and updates its ancestors. Nodes
// outside the level are ignored.
void core_bitmap_release(uint32_t node, uint32_t* const* levels, int level, int level_count);
// Frees the block of 2^order bytes at address.
void core_bitmap_release_block(LevelBitmap* bitmap, const void* address, int order);
// Grows the block at address from 2^current to 2^new_order bytes in place:
// true at once for equal orders; false when at some level between the block
// is a right half or its right buddy is not entirely free. Other chapters
// call it core_bitmap_is_free.
bool core_bitmap_grow(LevelBitmap* bitmap, int current_order, const void* address, int new_order);

// Many free blocks (none overlapping) marked used, their ancestors worked out
// from their children only when the next block lies outside them (once each
// when the blocks come in order of address): the map ends exactly as
// core_bitmap_mark_used(bitmap, node, level, level) on each in turn leaves
// it. Begin, mark each block, end; the map is only whole again after the end.
struct BitmapMarkRun {
  LevelBitmap* bitmap;
  uint32_t pending[32];  // by level, the ancestor still to work out
  uint32_t levels;       // bit per level with an ancestor pending
};
void core_bitmap_run_begin(LevelBitmap* bitmap, BitmapMarkRun* run);
void core_bitmap_run_mark(BitmapMarkRun* run, uint32_t node, int level);
void core_bitmap_run_end(BitmapMarkRun* run);
