/*
 * Hands out render targets from two fixed pools, one of colour textures and one of depth-stencil
 * surfaces, and keeps the back buffer's record current across resets. An acquire takes a handle
 * from a chain both pools share, then either an idle entry that matches exactly or a free one that
 * gets new device objects. A release returns the handle and leaves the entry idle with its
 * objects. The pool's frame counter, advanced at frame end, decides when an idle entry gives them
 * up. The pools must be created before the first acquire.
 */
#include "render/device/render_targets.h"

#include <cstring>
#include <initializer_list>

#include "core/memory/arena.h"
#include "core/memory/dlist.h"
#include "render/device/target_stack.h"
#include "render/textures/ref.h"

TargetPool g_gfx_color_targets;
static TargetPool g_gfx_depth_targets;
BackBufferRecord g_gfx_back_buffer;

namespace {

RenderTargetHandle* g_free_handles;
enum : uint8_t { LIST_FREE = 0, LIST_IN_USE = 1, LIST_IDLE = 2 };


// Wrap on U and V, point filters, no mip filter, anisotropy 1.
constexpr uint32_t kTargetSamplerWord =
    SamplerWord::make(GPU_TADDRESS_WRAP, GPU_TADDRESS_WRAP, 0, GPU_TEXF_POINT, GPU_TEXF_POINT, GPU_TEXF_NONE, 0, 1, false);

// Moves the entry to the front of another of the pool's lists.
void list_push(TargetPool* pool, TargetEntry* sentinel, TargetEntry* entry, uint8_t which) {
  // The count changes only here, so every move between lists has to go through this function or
  // idle_count drifts from the idle list.
  if (entry->list == LIST_IDLE) pool->idle_count--;
  dlist_remove(entry);
  dlist_push_front(sentinel, entry);
  entry->list = which;
  if (which == LIST_IDLE) pool->idle_count++;
}

void release_device_objects(TargetEntry* entry) {
  // Unbinding comes before the release, so the texture shadow never keeps a dead handle;
  // set_texture would skip a later texture that compared equal to it.
  gfx_unbind_texture_object(&entry->object);
  if (GpuDevice* d = gfx_dev()) {
    if (entry->object.texture) gpu_release_texture(d, entry->object.texture);
    else if (entry->surface) gpu_release_surface(d, entry->surface);
  }
  entry->object.texture = {};
  entry->surface = {};
}

// An idle entry gives up its device objects and goes to the free list.
void free_entry(TargetPool* pool, TargetEntry* entry) {
  release_device_objects(entry);
  if (gfx_resource_linked(&entry->object.resource)) gfx_resource_unlink(&entry->object.resource);
  list_push(pool, &pool->free_list, entry, LIST_FREE);
}

TargetEntry* oldest_idle(TargetPool* pool) {
  // Entries of equal age keep the one met first, and an empty idle list gives null. The walk ends
  // only at the sentinel, so make_pool must have linked it.
  TargetEntry* oldest = nullptr;
  for (TargetEntry* e = pool->idle.next; e != &pool->idle; e = e->next)
    if (!oldest || e->last_use < oldest->last_use) oldest = e;
  return oldest;
}

void entry_on_lost(DeviceResource* resource) {
  auto* e = reinterpret_cast<TargetEntry*>(resource);
  // This moves the entry to the idle list, where it still matches by size after its objects are
  // gone. gfx_release_idle_targets has to clear it out before the next acquire.
  if (e->owner) gfx_release_target(e->owner);
  release_device_objects(e);
}
void entry_nothing(DeviceResource*) {}

// No callback recreates a target: an entry gets new objects when acquire takes it off the free
// list.
const DeviceResourceOps kEntryOps = {entry_nothing, entry_nothing, entry_on_lost, entry_nothing};

void make_pool(TargetPool* pool, uint32_t capacity, bool depth) {
  pool->entries = static_cast<TargetEntry*>(arena_alloc(sizeof(TargetEntry) * capacity, 16));
  std::memset(pool->entries, 0, sizeof(TargetEntry) * capacity);
  pool->capacity = capacity;
  pool->depth = depth;
  pool->idle_count = 0;
  pool->frame = 0;
  dlist_init(&pool->free_list);
  dlist_init(&pool->in_use);
  dlist_init(&pool->idle);
  for (uint32_t i = 0; i < capacity; i++) {
    TargetEntry* e = &pool->entries[i];
    // The entry is linked to itself first because list_push removes it from its list before
    // pushing it.
    dlist_init(e);
    e->object.resource.ops = &kEntryOps;
    // Set by hand, since the zero left by memset would name stage 0.
    e->object.bound_stage = kNoStage;
    e->list = LIST_FREE;
    list_push(pool, &pool->free_list, e, LIST_FREE);
  }
}

TargetPool* pool_for(const RenderTargetHandle* handle) {
  return handle->kind == GFX_TARGET_DEPTH ? &g_gfx_depth_targets : &g_gfx_color_targets;
}

RenderTargetHandle* take_handle(uint8_t kind, uint32_t caller, uint32_t weight, uint32_t value, GpuFormat format, uint8_t ms) {
  RenderTargetHandle* handle = g_free_handles;
  // Both pools draw on the same 32 handles, so the 64 colour entries can't all be in use at once.
  if (!handle) return nullptr;
  g_free_handles = handle->next_free;
  handle->next_free = nullptr;
  handle->kind = kind;
  handle->multisample = ms;
  handle->format = format;
  // The weight and value arguments are the width and height, cut to 16 bits: 70000 would be stored
  // as 4464.
  handle->width = uint16_t(weight);
  handle->height = uint16_t(value);
  handle->entry = nullptr;
  handle->caller_value = caller;
  handle->in_use = 1;
  return handle;
}

void give_back_handle(RenderTargetHandle* handle) {
  handle->in_use = 0;
  handle->entry = nullptr;
  handle->next_free = g_free_handles;
  g_free_handles = handle;
}

void create_device_objects(TargetEntry* entry, bool depth) {
  GpuDevice* d = gfx_dev();
  if (!d) return;
  if (depth) {
    // The multisample byte is split here: 0x24 asks for sample type 4 at quality 2.
    gpu_create_depth_stencil_surface(d, entry->width, entry->height, entry->format, entry->multisample & 0xf, entry->multisample >> 4,
                                     false, &entry->surface);
  } else if (!gpu_failed(gpu_create_texture(d, entry->width, entry->height, 1, GPU_USAGE_RENDERTARGET, entry->format,
                                            GPU_POOL_DEFAULT, &entry->object.texture))) {
    gpu_texture_surface(d, entry->object.texture, 0, 0, &entry->surface);
  }
}

RenderTargetHandle* acquire(TargetPool* pool, RenderTargetHandle* handle) {
  if (!handle) return nullptr;
  TargetEntry* found = nullptr;
  // A match is reused with its device objects and whatever they hold; nothing here clears it.
  for (TargetEntry* e = pool->idle.next; e != &pool->idle; e = e->next)
    if (e->width == handle->width && e->height == handle->height && e->format == handle->format &&
        e->multisample == handle->multisample) {
      found = e;
      break;
    }
  if (!found) {
    // With no free entry the oldest idle one is given up whatever its age, so the pool refuses
    // only when all its entries are in use.
    if (dlist_empty(&pool->free_list) && pool->idle_count) free_entry(pool, oldest_idle(pool));
    if (dlist_empty(&pool->free_list)) {
      // The handle was taken before the entry was looked for, so it must go back or the chain
      // loses it for good.
      give_back_handle(handle);
      return nullptr;
    }
    found = pool->free_list.next;
    found->width = handle->width;
    found->height = handle->height;
    found->format = handle->format;
    found->multisample = handle->multisample;
    found->object.sampler = {kTargetSamplerWord, 0, {0, 0}};
    create_device_objects(found, pool->depth);
    gfx_resource_link(&found->object.resource);
  }
  list_push(pool, &pool->in_use, found, LIST_IN_USE);
  // Age counts from the acquire, not the release: an entry acquired in frame 10 and released in
  // frame 50 is already 40 frames old at that frame's end.
  found->last_use = pool->frame;
  found->owner = handle;
  handle->entry = found;
  return handle;
}

}  // namespace

void gfx_create_target_pools() {
  make_pool(&g_gfx_color_targets, kColorTargetPoolSize, false);
  make_pool(&g_gfx_depth_targets, kDepthTargetPoolSize, true);
  auto* handles = static_cast<RenderTargetHandle*>(arena_alloc(sizeof(RenderTargetHandle) * kTargetHandlePoolSize, 16));
  std::memset(handles, 0, sizeof(RenderTargetHandle) * kTargetHandlePoolSize);
  for (uint32_t i = 0; i < kTargetHandlePoolSize; i++)
    handles[i].next_free = i + 1 < kTargetHandlePoolSize ? &handles[i + 1] : nullptr;
  g_free_handles = handles;
}

// Only the bookkeeping is cleared. No device object is released here, so that has to happen before
// this call.
void gfx_drop_target_pools() {
  g_gfx_color_targets = TargetPool{};
  g_gfx_depth_targets = TargetPool{};
  g_free_handles = nullptr;
}

RenderTargetHandle* gfx_acquire_color_target(uint32_t caller_value, uint32_t width, uint32_t height, GpuFormat format) {
  return acquire(&g_gfx_color_targets, take_handle(GFX_TARGET_COLOR, caller_value, width, height, format, 0));
}

RenderTargetHandle* gfx_acquire_depth_target(uint32_t caller_value, uint32_t width, uint32_t height, uint8_t multisample) {
  return acquire(&g_gfx_depth_targets,
                 take_handle(GFX_TARGET_DEPTH, caller_value, width, height, GPU_FMT_D24S8, multisample));
}

void gfx_release_target(RenderTargetHandle* handle) {
  if (!handle || !handle->in_use) return;
  gfx_forget_applied_target(handle);
  if (TargetEntry* e = handle->entry) {
    e->owner = nullptr;
    TargetPool* pool = pool_for(handle);
    list_push(pool, &pool->idle, e, LIST_IDLE);
  }
  // This comes last, because it clears the handle's entry and puts the handle up for reuse.
  give_back_handle(handle);
}

void gfx_release_target_slot(RenderTargetHandle** slot) {
  if (!slot || !*slot) return;
  // Unlike a plain release, this also takes the texture off the stage it is bound to.
  if ((*slot)->in_use && (*slot)->entry) gfx_unbind_texture_object(&(*slot)->entry->object);
  gfx_release_target(*slot);
  *slot = nullptr;
}

void gfx_target_sampler(const RenderTargetHandle* handle, TextureRef* out) {
  std::memset(out, 0, sizeof *out);
  out->spare = 0xFFFF;
  out->table_index = kTexNoIndex;
  out->sampler = {kTargetSamplerWord | tex_ref_word_extras(TEX_REF_2D, 1), 0, {0, 0}};
  out->depth = 1;
  if (!handle) return;
  // The reference points into the pool entry, so it is good only while the handle is held;
  // afterwards the entry can be given to another owner.
  out->object = handle->entry ? &handle->entry->object : nullptr;
  out->width = handle->width;
  out->height = handle->height;
  out->format = handle->format;
}

void gfx_evict_idle_targets() {
  for (TargetPool* pool : {&g_gfx_color_targets, &g_gfx_depth_targets}) {
    TargetEntry* oldest = oldest_idle(pool);
    // At most one entry per pool goes each frame. One acquired in frame 100 stays at the end of
    // frame 130 and can go at the end of 131.
    if (oldest && pool->frame - oldest->last_use > kTargetIdleFrames) free_entry(pool, oldest);
    pool->frame++;
  }
}

void gfx_release_idle_targets() {
  for (TargetPool* pool : {&g_gfx_color_targets, &g_gfx_depth_targets}) {
    // A pool that was dropped or not yet created is all zero, and its list sentinels are not
    // linked.
    if (!pool->entries) continue;
    while (!dlist_empty(&pool->idle)) free_entry(pool, pool->idle.next);
  }
}

// ---- Back buffer --------------------------------------------------------------

namespace {

void back_buffer_on_lost(DeviceResource* resource) {
  auto* b = reinterpret_cast<BackBufferRecord*>(resource);
  b->surface = {};  // the device owns it; it goes with the reset
  b->entry.surface = {};
}

void back_buffer_on_reset(DeviceResource* resource) {
  auto* b = reinterpret_cast<BackBufferRecord*>(resource);
  GpuResourceDesc desc;
  // If either call fails, the width and height keep their former values.
  if (gfx_dev() && !gpu_failed(gpu_back_buffer(gfx_dev(), &b->surface)) &&
      !gpu_failed(gpu_surface_desc(gfx_dev(), b->surface, &desc))) {
    b->width = uint16_t(desc.width);
    b->height = uint16_t(desc.height);
  }
  b->entry.surface = b->surface;
  b->entry.width = b->handle.width = b->width;
  b->entry.height = b->handle.height = b->height;
}

const DeviceResourceOps kBackBufferOps = {back_buffer_on_lost, back_buffer_on_reset, back_buffer_on_lost,
                                          back_buffer_on_reset};

}  // namespace

void gfx_register_back_buffer(BackBufferRecord* record, GpuFormat format) {
  record->resource.ops = &kBackBufferOps;
  record->format = format;
  record->copy_count = 0;
  // Not the pools' to give back: in_use stays 0, so a release leaves it alone.
  record->handle = RenderTargetHandle{};
  record->handle.kind = GFX_TARGET_COLOR;
  record->handle.multisample = 1;
  record->handle.format = format;
  record->handle.entry = &record->entry;
  record->entry.object.bound_stage = kNoStage;
  record->entry.format = format;
  record->entry.owner = &record->handle;
  // The reset callback also does the first fetch, so the surface and sizes are filled before the
  // record joins the resource list.
  back_buffer_on_reset(&record->resource);
  if (!gfx_resource_linked(&record->resource)) gfx_resource_link(&record->resource);
}

void gfx_unregister_back_buffer(BackBufferRecord* record) {
  if (gfx_resource_linked(&record->resource)) gfx_resource_unlink(&record->resource);
  gfx_forget_applied_target(&record->handle);
  record->surface = {};
  record->entry.surface = {};
}
