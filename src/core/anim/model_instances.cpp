/*
 * Hands out model instances from a fixed array and lends them node matrix blocks from pools of
 * several block sizes. core_init_instance_pools has to run first; after that an instance is either
 * on the free list or in the active ring. Acquiring moves it to the ring with borrowed rest
 * matrices, taking a block gives it its own copy, and releasing returns both. Submission walks the
 * ring and passes each instance to the registered callback.
 */
#include "core/anim/model_instances.h"

#include <cstring>

#include "core/memory/arena.h"

// The functions below take their pools as a parameter, so changing this pointer does not affect
// them.
ModelInstancePools* g_model_instance_pools = nullptr;

void core_set_model_instance_pools(ModelInstancePools* pools) { g_model_instance_pools = pools; }

// One node's matrix in an instance's block, as a model row stores it.
constexpr uint32_t kNodeMatrixSize = sizeof(Mat34);
// 48 is a multiple of 16, so the blocks of a pool that starts on a 16-byte boundary are all
// aligned to 16, and each has room for its free-list link.
static_assert(kNodeMatrixSize == 48);

namespace {
ModelSubmitFn g_submit = nullptr;

// Walking the ring rejects an instance that was already released, which the address range alone
// would accept. The cost grows with the number of active instances.
bool is_active(const ModelInstancePools* pools, const ModelInstance* instance) {
  if (instance < pools->instances || instance >= pools->instances + kModelInstanceCount) return false;
  for (const ModelInstance* i = pools->active.next; i != &pools->active; i = i->next)
    if (i == instance) return true;
  return false;
}
}  // namespace

void core_set_model_submit(ModelSubmitFn submit) { g_submit = submit; }

void core_init_instance_pools(ModelInstancePools* pools, const InstanceBlockSpec specs[kInstanceBlockPools]) {
  pools->free_list = nullptr;
  // Counting down leaves instances[0] at the head, so they are first handed out in array order.
  for (uint32_t i = kModelInstanceCount; i-- > 0;) {
    pools->instances[i] = ModelInstance{};
    pools->instances[i].next = pools->free_list;
    pools->free_list = &pools->instances[i];
  }
  pools->active = ModelInstance{};
  // The ring's head links to itself when empty, so inserting and unlinking need no null tests.
  pools->active.next = pools->active.prev = &pools->active;
  pools->active_count = 0;
  pools->block_pools =
      static_cast<InstanceBlockPool*>(arena_alloc(sizeof(InstanceBlockPool) * kInstanceBlockPools, alignof(InstanceBlockPool)));
  for (uint32_t p = 0; p < kInstanceBlockPools; ++p) {
    InstanceBlockPool& pool = pools->block_pools[p];
    pool.nodes_per_block = specs[p].nodes_per_block;
    pool.block_size = specs[p].nodes_per_block * kNodeMatrixSize;
    // A spec with zero nodes gets no blocks, otherwise its blocks would all share one address.
    pool.block_count = pool.block_size ? specs[p].block_count : 0;
    pool.base = static_cast<uint8_t*>(arena_alloc(static_cast<size_t>(pool.block_size) * pool.block_count, 16));
    pool.free_head = nullptr;
    for (uint32_t b = pool.block_count; b-- > 0;) {
      void* block = pool.base + static_cast<size_t>(b) * pool.block_size;
      // A free block holds the link to the next one in its own first bytes, so the list needs no
      // extra storage.
      std::memcpy(block, &pool.free_head, sizeof(void*));
      pool.free_head = block;
    }
  }
}

bool core_instance_acquire(ModelInstancePools* pools, ModelInstance** out, const uint8_t* model,
                           const Mat34* rest_nodes, const Mat34& placement) {
  *out = nullptr;
  if (!pools || !model || !pools->free_list) return false;
  ModelInstance* instance = pools->free_list;
  // The link must be read before the reset below clears it.
  pools->free_list = instance->next;
  *instance = ModelInstance{};
  instance->model = model;
  instance->value = 255;
  instance->current = placement;
  // Equal matrices make the first submission show no movement.
  instance->previous = placement;
  // The rest matrices are borrowed, not copied, so they must outlive this use; pooled_block stays
  // 0, which keeps release from putting them in a pool.
  instance->node_block = const_cast<Mat34*>(rest_nodes);
  instance->next = pools->active.next;
  instance->prev = &pools->active;
  pools->active.next->prev = instance;
  pools->active.next = instance;
  ++pools->active_count;
  *out = instance;
  return true;
}

bool core_instance_take_block(ModelInstancePools* pools, ModelInstance* instance, uint32_t nodes) {
  if (!pools || !is_active(pools, instance) || instance->pooled_block || nodes == 0) return false;
  InstanceBlockPool* best = nullptr;
  for (uint32_t p = 0; p < kInstanceBlockPools; ++p) {
    InstanceBlockPool& pool = pools->block_pools[p];
    // The smallest block that fits and is free wins: with sizes 8, 32 and 64, a request for 20
    // takes 32, or 64 once the 32s run out.
    if (pool.nodes_per_block >= nodes && pool.free_head && (!best || pool.nodes_per_block < best->nodes_per_block))
      best = &pool;
  }
  if (!best) return false;
  void* block = best->free_head;
  // The next link has to be taken out before the matrices are copied over it.
  std::memcpy(&best->free_head, block, sizeof(void*));
  if (instance->node_block)
    std::memcpy(block, instance->node_block, static_cast<size_t>(nodes) * kNodeMatrixSize);
  instance->node_block = static_cast<Mat34*>(block);
  instance->pooled_block = 1;
  return true;
}

bool core_instance_release(ModelInstancePools* pools, ModelInstance* instance) {
  if (!pools || !is_active(pools, instance)) return false;
  if (instance->pooled_block) {
    auto* block = reinterpret_cast<uint8_t*>(instance->node_block);
    // The instance does not record its pool, so the pool is found by the address range the block
    // lies in.
    for (uint32_t p = 0; p < kInstanceBlockPools; ++p) {
      InstanceBlockPool& pool = pools->block_pools[p];
      const size_t area = static_cast<size_t>(pool.block_size) * pool.block_count;
      if (block >= pool.base && block < pool.base + area) {
        std::memcpy(block, &pool.free_head, sizeof(void*));
        pool.free_head = block;
        break;
      }
    }
    instance->pooled_block = 0;
    instance->node_block = nullptr;
  }
  instance->prev->next = instance->next;
  instance->next->prev = instance->prev;
  instance->prev = nullptr;
  instance->model = nullptr;
  // next now serves the free list, so it is rewritten only after the ring has been closed around
  // the instance.
  instance->next = pools->free_list;
  pools->free_list = instance;
  --pools->active_count;
  return true;
}

void core_instances_submit(ModelInstancePools* pools, void* draw_context) {
  if (!pools || !g_submit) return;
  for (ModelInstance* i = pools->active.next; i != &pools->active; i = i->next) {
    ModelInstanceRecord record{};
    record.world = i->current;
    record.previous_world = i->previous;
    record.pose = i->node_block;
    // The record lives for this one pass, so the callback must not keep its address. It must not
    // release the instance either, because the loop reads next afterwards and would run on into
    // the free list.
    g_submit(0, draw_context, i->model, &record, 1, i->value);
  }
}
