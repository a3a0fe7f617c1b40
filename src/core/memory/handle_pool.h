// Pools of slots with generation counts: the handles behind every sound,
// text panel, LED board, input reader and particle entry. A handle stays
// valid until its slot is released or the pool is reset; a stale, foreign or
// empty handle never resolves. Main thread only; nothing is locked.
#pragma once
#include <cstdint>

// slot << 16 | generation. Generation 0 never occurs, so a handle whose low
// half is 0 is never valid.
struct GenHandle {
  uint32_t value = 0;

  constexpr uint16_t slot() const { return static_cast<uint16_t>(value >> 16); }
  constexpr uint16_t generation() const { return static_cast<uint16_t>(value); }
  static constexpr GenHandle make(uint16_t slot, uint16_t generation) {
    return GenHandle{static_cast<uint32_t>(slot) << 16 | generation};
  }
};
static_assert(sizeof(GenHandle) == 4);

constexpr uint16_t kHandleListEnd = 0xFFFF;

struct HandleSlot {
  uint16_t word;        // next free slot while free; the owner's object index in use
  uint16_t generation;  // 1..0xFFFF
  uint8_t in_use;
};

struct HandlePool {
  uint16_t first_free;
  uint16_t last_free;  // kHandleListEnd when the free list is empty
  uint16_t count;      // slots in the array
  uint16_t used;       // slots in use
  HandleSlot* slots;
};

// Every slot free, in order, at generation 0xFFFF. At most 0xFFFF slots (the
// index 0xFFFF ends the free list); a larger count is cut to that.
void core_init_handle_pool(uint32_t count, HandlePool* pool, HandleSlot* slots);
// Frees every slot at once and moves every generation one step, so that no
// handle given out before resolves afterwards.
void core_reset_handle_pool(HandlePool* pool);

// Takes the first free slot for the object index. False, with the empty
// handle, when every slot is in use.
bool core_handle_acquire(HandlePool* pool, uint16_t object_index, GenHandle* out);
// The object index of a live handle; false for a stale, foreign or empty one.
bool core_handle_resolve(const HandlePool& pool, GenHandle handle, uint16_t* object_index);
// The owner moved the handle's object to a new index. False for a handle that
// does not resolve.
bool core_handle_move(HandlePool* pool, GenHandle handle, uint16_t object_index);
// Frees the handle's slot (its generation moves on, it joins the tail of the
// free list). False, and nothing changes, for a handle that does not resolve:
// a second release of the same handle is refused.
bool core_handle_release(HandlePool* pool, GenHandle handle);
