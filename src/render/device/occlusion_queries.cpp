/*
 * Hands out occlusion queries as 32-bit handles and turns their pixel counts into a visible share.
 * Live queries sit packed at the front of the slot array, and a handle reaches its slot through a
 * handle entry, so slots can move while handles stay valid. A query is issued, ended after the
 * drawing, then polled in each frame until its count arrives, or gfx_end_frame_queries frees it. A
 * device loss releases the query objects and makes outstanding handles stale.
 */
#include "render/device/occlusion_queries.h"

#include "platform/gpu/gpu.h"
#include "render/device/lifecycle.h"

namespace {

// Also ends the free list, so it must stay outside the range of handle indices.
constexpr uint16_t kFreeSlot = 0xffff;

struct QuerySlot {
  uint8_t polled;
  // Leads back to the owning handle entry, which must be updated when the slot moves.
  uint16_t handle_index;
  GpuQuery query;  // made on first use, kept
};

struct HandleEntry {
  uint16_t slot;  // kFreeSlot when free
  uint16_t generation;
  uint16_t next_free;
};

struct QueryPool {
  DeviceResource resource;
  // Slots 0 to live - 1 are in use; later ones may still hold a query object for reuse.
  uint16_t live;
  uint16_t capacity;
  QuerySlot slots[kQueryCapacity];
  HandleEntry handles[kQueryCapacity];
  uint16_t free_first;
  uint16_t free_last;
};

QueryPool g_pool;

// Counts down and skips 0: 0xffff goes to 0xfffe, and 1 wraps to 0xffff. With no zero generation,
// a handle for index 0 can never equal 0, the value for no query.
uint16_t older(uint16_t generation) { return generation <= 1 ? 0xffff : uint16_t(generation - 1); }

// Freed entries join the tail while new handles come from the head, which puts off the reuse of an
// index.
void append_free(uint16_t index) {
  g_pool.handles[index].next_free = kFreeSlot;
  if (g_pool.free_first == kFreeSlot)
    g_pool.free_first = index;
  else
    g_pool.handles[g_pool.free_last].next_free = index;
  g_pool.free_last = index;
}

void reset_handles(bool advance) {
  g_pool.free_first = g_pool.free_last = kFreeSlot;
  for (uint16_t i = 0; i < kQueryCapacity; i++) {
    HandleEntry& h = g_pool.handles[i];
    h.slot = kFreeSlot;
    h.generation = advance ? older(h.generation) : 0xffff;
    append_free(i);
  }
}

// The handle's entry when its generation matches and it is in use.
HandleEntry* entry_of(uint32_t handle) {
  // The upper half is the index and the lower half the generation: 0x0003fffe is entry 3,
  // generation 0xfffe.
  const uint32_t index = handle >> 16;
  if (handle == 0 || index >= kQueryCapacity) return nullptr;
  HandleEntry& h = g_pool.handles[index];
  if (h.slot == kFreeSlot || h.generation != (handle & 0xffff)) return nullptr;
  return &h;
}

// Frees a live slot: its handle returns to the pool, the last live slot
// moves into its place.
void free_slot(uint16_t size) {
  // The size parameter is the index of the slot to free. With three live and slot 0 freed, slot 2
  // moves into slot 0, its handle entry is pointed there, and slot 2 receives the old query
  // object.
  QuerySlot& slot = g_pool.slots[size];
  HandleEntry& h = g_pool.handles[slot.handle_index];
  h.slot = kFreeSlot;
  h.generation = older(h.generation);
  append_free(slot.handle_index);
  const uint16_t last = uint16_t(--g_pool.live);
  if (size != last) {
    const GpuQuery kept = slot.query;
    slot = g_pool.slots[last];
    g_pool.slots[last].query = kept;  // the freed slot's query object stays for reuse
    g_pool.handles[slot.handle_index].slot = size;
  }
}

void release_objects() {
  // Covers the whole array, because slots past the live ones keep their objects.
  for (QuerySlot& s : g_pool.slots) {
    if (s.query && g_gfx_device.device) gpu_release_query(g_gfx_device.device, s.query);
    s.query = GpuQuery{};
  }
  g_pool.live = 0;
}

void on_lost(DeviceResource*) {
  release_objects();
  reset_handles(true);
}

// No create or reset slot is needed, since gfx_issue_query makes missing query objects on demand.
const DeviceResourceOps kQueryPoolOps = {nullptr, nullptr, on_lost, nullptr};

}  // namespace

void gfx_create_query_pool(uint32_t) {
  // Unlinked before the pool is zeroed; otherwise its neighbours in the list would point at a node
  // with null links.
  if (gfx_resource_linked(&g_pool.resource)) gfx_resource_unlink(&g_pool.resource);
  g_pool = QueryPool{};
  g_pool.capacity = kQueryCapacity;
  reset_handles(false);
  g_pool.resource.ops = &kQueryPoolOps;
  gfx_resource_link(&g_pool.resource);
}

uint32_t gfx_issue_query() {
  if (g_pool.live >= g_pool.capacity || g_pool.free_first == kFreeSlot || !g_gfx_device.device) return 0;
  QuerySlot& slot = g_pool.slots[g_pool.live];
  if (!slot.query && gpu_create_query(g_gfx_device.device, GPU_QUERY_OCCLUSION, &slot.query) != GPU_OK) return 0;
  if (gpu_issue_query(g_gfx_device.device, slot.query, GPU_ISSUE_BEGIN) != GPU_OK) return 0;
  // Counts as polled, so the query outlives the end of the frame that issued it.
  slot.polled = 1;
  // The handle is taken only after the query has begun, so a refusal leaves the free list
  // unchanged.
  const uint16_t index = g_pool.free_first;
  HandleEntry& h = g_pool.handles[index];
  g_pool.free_first = h.next_free;
  if (g_pool.free_first == kFreeSlot) g_pool.free_last = kFreeSlot;
  h.slot = g_pool.live;
  slot.handle_index = index;
  g_pool.live++;
  return uint32_t(index) << 16 | h.generation;
}

void gfx_end_query(uint32_t handle) {
  if (const HandleEntry* h = entry_of(handle))
    gpu_issue_query(g_gfx_device.device, g_pool.slots[h->slot].query, GPU_ISSUE_END);
}

int32_t gfx_query_result(uint32_t handle) {
  const HandleEntry* h = entry_of(handle);
  if (!h) return GFX_QUERY_STALE;
  QuerySlot& slot = g_pool.slots[h->slot];
  slot.polled = 1;
  uint32_t pixels = 0;
  if (gpu_query_data(g_gfx_device.device, slot.query, &pixels, sizeof pixels, 0) != GPU_OK) return GFX_QUERY_NOT_READY;
  // Dropping the top bit keeps a count from turning negative and being taken for a status code.
  return int32_t(pixels & 0x7fffffff);
}

void gfx_release_query(uint32_t handle) {
  if (const HandleEntry* h = entry_of(handle)) free_slot(h->slot);
}

int32_t gfx_poll_query_set(uint32_t handles[3]) {
  if (!handles[0] && !handles[1] && !handles[2]) return GFX_QUERY_NONE;
  int32_t result = GFX_QUERY_NONE;
  bool counted = false;
  for (int i = 0; i < 3; i++) {
    if (!handles[i]) continue;
    // Once one count is found, later handles are released unread. If the first is not ready and
    // the second gives 120, the result is 120, the first is kept and the third is dropped.
    if (!counted) {
      const int32_t r = gfx_query_result(handles[i]);
      if (r == GFX_QUERY_NOT_READY) {
        result = r;
        continue;
      }
      result = r;
      counted = r >= 0;
    }
    gfx_release_query(handles[i]);
    handles[i] = 0;
  }
  return result;
}

float gfx_query_visibility(QueryVisibility* record, float scale) {
  const int32_t r = gfx_poll_query_set(record->handles);
  if (r >= 0) {
    float share = float(r) * scale;
    if (share > 1.0f) share = 1.0f;
    // Written as a negated test so that a NaN also becomes 0.
    if (!(share > 0.0f)) share = 0.0f;
    record->pending = 0;
    record->share = share;
    return share;
  }
  // The first miss returns the old share and sets pending to 1; a second miss in a row falls
  // through to 0.
  if ((r == GFX_QUERY_NOT_READY || r == GFX_QUERY_STALE) && record->pending == 0) {
    record->pending = 1;
    return record->share;
  }
  record->pending = 255;
  record->share = 0.0f;
  return 0.0f;
}

void gfx_end_frame_queries() {
  for (uint16_t s = 0; s < g_pool.live;) {
    if (g_pool.slots[s].polled) {
      g_pool.slots[s].polled = 0;
      s++;
    } else {
      free_slot(s);  // the last live slot moved here: examine it next
    }
  }
}

void gfx_release_query_pool() {
  // Unlinked first, so later device events no longer reach the pool.
  if (gfx_resource_linked(&g_pool.resource)) gfx_resource_unlink(&g_pool.resource);
  release_objects();
  reset_handles(true);
}
