/*
 * Manages a region as a binary tree of power-of-two blocks, 256 bytes and up, with a small bit
 * field per node. Level 0 spans the whole region and each level down halves the block size. In a
 * field, bit level_count - t is set when the subtree has no free block of level t's size, so 0
 * means wholly free and all size bits set means wholly used. Allocation tests the root, walks down
 * by these bits and refreshes the ancestors; release clears a field and merges free buddies
 * upward. Fields below a free or used block stay 0.
 */
#include "core/memory/buddy_bitmap.h"

#include <bit>
#include <cstring>

namespace {

constexpr int kMinOrder = 8;
constexpr int kMaxOrder = 31;

// Bits per node field at level i: the smallest power of two above K - i.
int field_width(int level_count, int level) { return static_cast<int>(std::bit_ceil(static_cast<unsigned>(level_count - level + 1))); }

size_t level_words(int level_count, int level) {
  const uint64_t bits = static_cast<uint64_t>(field_width(level_count, level)) << level;
  return static_cast<size_t>((bits + 31) / 32);
}

// The smallest order whose power of two holds size: 4096 gives 12 and 4097 gives 13.
int order_of(size_t size) { return size <= 1 ? 0 : static_cast<int>(std::bit_width(size - 1)); }

// Shifting a 32-bit value by 32 is undefined, so a full-width field has its own case.
uint32_t field_mask(int width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1; }

// Read on every step of every walk: kept inline.
[[gnu::always_inline]] inline uint32_t get_field(uint32_t* const* levels, int level_count, int level,
                                                 uint32_t node) {
  const int w = field_width(level_count, level);
  // Widths are powers of two up to 32, so a field never straddles two words.
  const uint64_t bit = static_cast<uint64_t>(node) * w;
  return (levels[level][bit >> 5] >> (bit & 31)) & field_mask(w);
}

void set_field(uint32_t* const* levels, int level_count, int level, uint32_t node, uint32_t value) {
  const int w = field_width(level_count, level);
  const uint64_t bit = static_cast<uint64_t>(node) * w;
  const uint32_t mask = field_mask(w) << (bit & 31);
  uint32_t& word = levels[level][bit >> 5];
  word = (word & ~mask) | ((value << (bit & 31)) & mask);
}

// Every size bit of a node at this level: the node is one used block.
uint32_t used_field(int level_count, int level) { return field_mask(level_count - level + 1); }
uint32_t own_bit(int level_count, int level) { return 1u << (level_count - level); }

// Refreshes the ancestors of a node whose field changed, stopping at the
// first one that stays the same.
void update_ancestors(uint32_t* const* levels, int level_count, int level, uint32_t node, bool releasing) {
  while (level > 0) {
    const uint32_t parent = node >> 1;
    const uint32_t left = get_field(levels, level_count, level, parent * 2);
    const uint32_t right = get_field(levels, level_count, level, parent * 2 + 1);
    // A size is gone from the parent only when both children lack it, but the parent's own size is
    // gone as soon as either child is touched. With level_count 3, one used leaf has field 1 and
    // its ancestors become 2, 4 and 8.
    uint32_t value = (left & right) | own_bit(level_count, level - 1);
    // Two wholly free buddies merge into one free parent block.
    if (releasing && left == 0 && right == 0) value = 0;
    --level;
    if (get_field(levels, level_count, level, parent) == value) return;
    set_field(levels, level_count, level, parent, value);
    node = parent;
  }
}

void mark_block_used(LevelBitmap* bitmap, int level, uint32_t node) {
  set_field(bitmap->levels, bitmap->level_count, level, node, used_field(bitmap->level_count, level));
  update_ancestors(bitmap->levels, bitmap->level_count, level, node, false);
}

}  // namespace

size_t core_bitmap_size(int level_count) {
  if (level_count < 0 || level_count > kMaxOrder - kMinOrder) return 0;
  // The level table holds pointers; the extra word closes the storage.
  size_t bytes = sizeof(uint32_t*) * static_cast<size_t>(level_count + 1) + 4;
  for (int i = 0; i <= level_count; ++i) bytes += 4 * level_words(level_count, i);
  return bytes;
}

size_t core_bitmap_size_for(size_t region_size) {
  if (region_size == 0) return 0;
  return core_bitmap_size(order_of(region_size) - kMinOrder);
}

bool core_bitmap_init(void* storage, size_t storage_size, LevelBitmap* bitmap, void* region_base,
                      size_t region_size) {
  // Nothing is written until all checks have passed. The region need not be a power of two: order
  // is rounded up, and core_bitmap_clear takes the excess.
  if (region_size < (size_t{1} << kMinOrder) || region_size > (size_t{1} << kMaxOrder)) return false;
  const int order = order_of(region_size);
  const int level_count = order - kMinOrder;
  if (storage_size < core_bitmap_size(level_count)) return false;
  if (reinterpret_cast<uintptr_t>(storage) % alignof(uint32_t*) != 0) return false;
  auto** table = static_cast<uint32_t**>(storage);
  // The fields follow the pointer table in the same storage, so the storage must live as long as
  // the bitmap.
  auto* words = reinterpret_cast<uint32_t*>(table + level_count + 1);
  for (int i = 0; i <= level_count; ++i) {
    table[i] = words;
    words += level_words(level_count, i);
  }
  bitmap->base = static_cast<uint8_t*>(region_base);
  bitmap->size = region_size;
  bitmap->levels = table;
  bitmap->min_order = kMinOrder;
  bitmap->level_count = static_cast<uint8_t>(level_count);
  bitmap->order = static_cast<uint8_t>(order);
  core_bitmap_clear(bitmap);
  return true;
}

void core_bitmap_clear(LevelBitmap* bitmap) {
  const int k = bitmap->level_count;
  for (int i = 0; i <= k; ++i) std::memset(bitmap->levels[i], 0, 4 * level_words(k, i));
  // The leaves from the one holding the region's end onward are taken, in
  // the largest aligned blocks that cover them.
  const uint64_t leaves = uint64_t{1} << k;
  // Rounding down also takes a last leaf that the region fills only partly. A 1280-byte region has
  // order 11 and 8 leaves: pos starts at 5, leaf 5 is taken, then leaves 6 and 7 as one block of
  // 512 bytes.
  uint64_t pos = bitmap->size >> kMinOrder;
  while (pos < leaves) {
    int level = k;
    while (level > 0 && (pos & ((uint64_t{1} << (k - level + 1)) - 1)) == 0 &&
           pos + (uint64_t{1} << (k - level + 1)) <= leaves)
      --level;
    mark_block_used(bitmap, level, static_cast<uint32_t>(pos >> (k - level)));
    pos += uint64_t{1} << (k - level);
  }
}

uint32_t core_bitmap_field(const LevelBitmap& bitmap, int level, uint32_t node) {
  return get_field(bitmap.levels, bitmap.level_count, level, node);
}

uint32_t core_bitmap_find_free(const LevelBitmap& bitmap, int target_level, int* out_level) {
  const int k = bitmap.level_count;
  uint32_t* const* lv = bitmap.levels;
  uint32_t node = 0;
  int level = 0;
  const uint32_t bit = 1u << (k - target_level);
  // A field of 0 ends the walk early at a larger free block, which core_bitmap_mark_used then
  // splits. The caller must already know that the size is available, as the walk does not report
  // failure.
  while (get_field(lv, k, level, node) != 0 && level < target_level) {
    const uint32_t left = get_field(lv, k, level + 1, node * 2);
    const uint32_t right = get_field(lv, k, level + 1, node * 2 + 1);
    bool go_left;
    // At the last step the left block is taken if free. Higher up, a side that lacks the size is
    // avoided; when both have it, a left half that is already broken is used first, and a whole
    // left half is spared by going right.
    if (level + 1 == target_level)
      go_left = left == 0;
    else if (right & bit)
      go_left = true;
    else if (left & bit)
      go_left = false;
    else
      go_left = left != 0;
    node = node * 2 + (go_left ? 0 : 1);
    ++level;
  }
  *out_level = level;
  return node;
}

uint32_t core_bitmap_mark_used(LevelBitmap* bitmap, uint32_t node, int found_level, int target_level) {
  const int k = bitmap->level_count;
  uint32_t target = node;
  for (int level = found_level; level < target_level; ++level) {
    // Each split goes left and leaves the right half free, so only the node's own size is gone.
    // Taking a leaf from an empty tree with level_count 3 writes 8, 4, 2 and then 1.
    set_field(bitmap->levels, k, level, target, own_bit(k, level));
    target *= 2;
  }
  set_field(bitmap->levels, k, target_level, target, used_field(k, target_level));
  update_ancestors(bitmap->levels, k, found_level, node, false);
  return target;
}

void* core_bitmap_alloc(LevelBitmap* bitmap, int order) {
  if (order < kMinOrder) order = kMinOrder;
  if (order > bitmap->order) return nullptr;
  const int target = bitmap->order - order;
  // The root's bit for this size is set when no such block is free.
  if (core_bitmap_field(*bitmap, 0, 0) & own_bit(bitmap->level_count, target)) return nullptr;
  int found_level;
  const uint32_t found = core_bitmap_find_free(*bitmap, target, &found_level);
  const uint32_t node = core_bitmap_mark_used(bitmap, found, found_level, target);
  // node counts blocks of this order: node 3 at order 10 lies at byte offset 3072.
  return bitmap->base + (static_cast<size_t>(node) << order);
}

void core_bitmap_release(uint32_t node, uint32_t* const* levels, int level, int level_count) {
  // Positions outside the tree are ignored. For the others, level must be the one the block was
  // taken at.
  if (level < 0 || level > level_count || node >= (uint64_t{1} << level)) return;
  set_field(levels, level_count, level, node, 0);
  update_ancestors(levels, level_count, level, node, true);
}

// The block's size is not looked up, so order must be the one it was allocated with; another order
// would name a different node.
void core_bitmap_release_block(LevelBitmap* bitmap, const void* address, int order) {
  if (order < kMinOrder) order = kMinOrder;
  const size_t offset = static_cast<size_t>(static_cast<const uint8_t*>(address) - bitmap->base);
  core_bitmap_release(static_cast<uint32_t>(offset >> order), bitmap->levels, bitmap->order - order,
                      bitmap->level_count);
}

bool core_bitmap_grow(LevelBitmap* bitmap, int current_order, const void* address, int new_order) {
  if (current_order < kMinOrder) current_order = kMinOrder;
  if (new_order < kMinOrder) new_order = kMinOrder;
  if (current_order == new_order) return true;
  if (new_order < current_order || new_order > bitmap->order) return false;
  const int k = bitmap->level_count;
  const size_t offset = static_cast<size_t>(static_cast<const uint8_t*>(address) - bitmap->base);
  int level = bitmap->order - current_order;
  uint32_t node = static_cast<uint32_t>(offset >> current_order);
  const int new_level = bitmap->order - new_order;
  // The block keeps its address, so at each size it must be the left half with a wholly free right
  // buddy. Leaf 4 can grow to 1024 bytes if leaves 5 to 7 are free, but leaf 2 stops at 512
  // because its parent is a right half.
  for (int l = level; l > new_level; --l) {
    const uint32_t n = node >> (level - l);
    if ((n & 1) != 0 || get_field(bitmap->levels, k, l, n + 1) != 0) return false;
  }
  // Releasing first merges the fields between the two levels back to 0, so nothing stale is left
  // below the larger block.
  core_bitmap_release(node, bitmap->levels, level, k);
  mark_block_used(bitmap, new_level, node >> (level - new_level));
  return true;
}

namespace {

// A pending ancestor's field from its two children's.
void run_settle(BitmapMarkRun* run, int level) {
  const LevelBitmap& b = *run->bitmap;
  const int k = b.level_count;
  const uint32_t node = run->pending[level];
  const uint32_t value = (get_field(b.levels, k, level + 1, node * 2) & get_field(b.levels, k, level + 1, node * 2 + 1)) |
                         own_bit(k, level);
  set_field(b.levels, k, level, node, value);
  run->levels &= ~(1u << level);
}

}  // namespace

// A run marks many blocks and puts off their shared ancestors until no later block can change
// them. Blocks must come in ascending address order, and the fields above them are not valid until
// core_bitmap_run_end, so no allocation may happen in between. The pending entries need no
// clearing, as they are read only where levels has the bit set.
void core_bitmap_run_begin(LevelBitmap* bitmap, BitmapMarkRun* run) {
  run->bitmap = bitmap;
  run->levels = 0;
}

void core_bitmap_run_mark(BitmapMarkRun* run, uint32_t node, int level) {
  const LevelBitmap& b = *run->bitmap;
  // Pending ancestors that do not hold this block lie wholly before it:
  // their subtrees are done, deepest first so each sees final children.
  for (uint32_t pend = run->levels; pend;) {
    // The highest set bit is the deepest pending level. With level_count 3 and leaves 0 and 1
    // marked, leaf 2 settles node 0 of level 2 to 3, then stops at level 1, whose node 0 also
    // holds leaf 2.
    const int l = 31 - std::countl_zero(pend);
    pend &= ~(1u << l);
    // The first that holds it: so do all above.
    if (l < level && run->pending[l] == node >> (level - l)) break;
    run_settle(run, l);
  }
  set_field(b.levels, b.level_count, level, node, used_field(b.level_count, level));
  for (int l = 0; l < level; ++l) run->pending[l] = node >> (level - l);
  if (level > 0) run->levels |= (1u << level) - 1;
}

// Settles what the last block left pending, from the deepest level up to the root; each settle
// clears its own bit, which ends the loop.
void core_bitmap_run_end(BitmapMarkRun* run) {
  while (run->levels) run_settle(run, 31 - std::countl_zero(run->levels));
}
