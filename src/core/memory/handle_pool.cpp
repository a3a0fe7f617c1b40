/*
 * Hands out slots of a caller-owned array as handles made of slot index and generation. Free slots
 * form a queue threaded through their own word field: acquiring takes the head, releasing appends
 * at the tail, so a freed slot waits behind the others before it is used again. Each release or
 * reset steps the generation, which is what makes older handles fail the comparison in live_slot.
 */
#include "core/memory/handle_pool.h"

namespace {
// One step back, skipping 0: 1 becomes 0xFFFF.
uint16_t previous_generation(uint16_t generation) { return generation <= 1 ? 0xFFFF : static_cast<uint16_t>(generation - 1); }

void link_all_free(HandlePool* pool) {
  const uint16_t n = pool->count;
  for (uint16_t i = 0; i < n; ++i) {
    pool->slots[i].word = i + 1 < n ? static_cast<uint16_t>(i + 1) : kHandleListEnd;
    pool->slots[i].in_use = 0;
  }
  pool->first_free = n ? 0 : kHandleListEnd;
  pool->last_free = n ? static_cast<uint16_t>(n - 1) : kHandleListEnd;
  pool->used = 0;
}
}  // namespace

// Puts every generation back to 0xFFFF, so handles from an earlier use of the same array could
// match again; core_reset_handle_pool is the one that steps them on.
void core_init_handle_pool(uint32_t count, HandlePool* pool, HandleSlot* slots) {
  pool->slots = slots;
  pool->count = static_cast<uint16_t>(count < kHandleListEnd ? count : kHandleListEnd);
  for (uint16_t i = 0; i < pool->count; ++i) slots[i].generation = 0xFFFF;
  link_all_free(pool);
}

void core_reset_handle_pool(HandlePool* pool) {
  for (uint16_t i = 0; i < pool->count; ++i) pool->slots[i].generation = previous_generation(pool->slots[i].generation);
  link_all_free(pool);
}

bool core_handle_acquire(HandlePool* pool, uint16_t object_index, GenHandle* out) {
  *out = GenHandle{};
  if (pool->last_free == kHandleListEnd || pool->first_free >= pool->count) return false;
  const uint16_t s = pool->first_free;
  HandleSlot& slot = pool->slots[s];
  // The word holds the next link only until the object index overwrites it below, so the link is
  // read first.
  pool->first_free = slot.word;
  if (slot.word == kHandleListEnd) pool->last_free = kHandleListEnd;
  slot.word = object_index;
  slot.in_use = 1;
  ++pool->used;
  *out = GenHandle::make(s, slot.generation);
  return true;
}

namespace {
// The index is checked before the array is touched. The in_use test matters because a free slot
// already carries the generation its next handle will get.
HandleSlot* live_slot(const HandlePool& pool, GenHandle handle) {
  const uint16_t s = handle.slot();
  if (handle.generation() == 0 || s >= pool.count) return nullptr;
  HandleSlot& slot = pool.slots[s];
  if (!slot.in_use || slot.generation != handle.generation()) return nullptr;
  return &slot;
}
}  // namespace

bool core_handle_resolve(const HandlePool& pool, GenHandle handle, uint16_t* object_index) {
  const HandleSlot* slot = live_slot(pool, handle);
  if (!slot) return false;
  *object_index = slot->word;
  return true;
}

bool core_handle_move(HandlePool* pool, GenHandle handle, uint16_t object_index) {
  HandleSlot* slot = live_slot(*pool, handle);
  if (!slot) return false;
  slot->word = object_index;
  return true;
}

bool core_handle_release(HandlePool* pool, GenHandle handle) {
  HandleSlot* slot = live_slot(*pool, handle);
  if (!slot) return false;
  const uint16_t s = handle.slot();
  slot->word = kHandleListEnd;
  slot->generation = previous_generation(slot->generation);
  slot->in_use = 0;
  // In an empty queue there is no tail to link from, so the slot becomes the head as well.
  if (pool->last_free == kHandleListEnd)
    pool->first_free = s;
  else
    pool->slots[pool->last_free].word = s;
  pool->last_free = s;
  --pool->used;
  return true;
}
