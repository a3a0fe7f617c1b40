// The pool of posed model instances that the component registry draws each
// frame, and the record through which posed instances reach the renderer.
// Main thread only; nothing is locked.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"

constexpr uint32_t kModelInstanceCount = 64;
constexpr uint32_t kInstanceBlockPools = 4;

// One posed instance as the renderer's model submission reads it.
struct ModelInstanceRecord {
  Mat34 world;
  Mat34 previous_world;
  const Mat34* pose;  // local matrix per node of the model; null: the model's rest pose
  uint32_t word;
  uint32_t light[2];
  uint32_t hidden_groups;  // a set bit hides the parts of the group with that tag bit
};

struct ModelInstance {
  ModelInstance* next;  // active list, or the free list
  ModelInstance* prev;
  const uint8_t* model;  // the model row
  uint8_t pooled_block;  // the node-matrix block came from a block pool
  uint8_t value;         // 255 on acquisition; the submission's flags
  Mat34 current;
  Mat34 previous;
  Mat34* node_block;  // local node matrices; the model's own rest pose unless pooled
  void* list_head;
  uint32_t words[2];
};

struct InstanceBlockPool {
  uint32_t block_size;  // nodes per block x 48
  uint32_t block_count;
  uint8_t* base;
  void* free_head;  // blocks are linked through their first word
  uint16_t nodes_per_block;
};

struct InstanceBlockSpec {
  uint16_t nodes_per_block;
  uint16_t block_count;
};

struct ModelInstancePools {
  ModelInstance instances[kModelInstanceCount];
  ModelInstance* free_list;
  InstanceBlockPool* block_pools;  // kInstanceBlockPools of them, from the bump arena
  ModelInstance active;            // sentinel of the circular active list
  uint32_t active_count;
};

// The renderer's submission of posed instances; null draws nothing. level,
// context, model row, instances, count, flags. Filled by app from render's
// gfx_submit_model_instances.
using ModelSubmitFn = void (*)(uint32_t level, void* context, const uint8_t* model, const ModelInstanceRecord* instances,
                               uint32_t count, uint32_t flags);
void core_set_model_submit(ModelSubmitFn submit);

// The game module's pools; null until its start-up sets them up.
extern ModelInstancePools* g_model_instance_pools;
// Makes `pools` the pools the loaded components draw from (null: none).
void core_set_model_instance_pools(ModelInstancePools* pools);

// Links the instances into the free list, empties the active list and takes
// the block pools from the bump arena. The game module passes {1, 64},
// {2, 32}, {3, 32}, {7, 32}.
void core_init_instance_pools(ModelInstancePools* pools, const InstanceBlockSpec specs[kInstanceBlockPools]);
// Takes the first free instance for the model row at the placement (both its
// current and previous transform) and links it at the front of the active
// list; `rest_nodes` is the checked row's rest-pose node block (null for a
// model without nodes), which the instance poses from until it takes a block
// of its own. False, with *out null, when there is no pool, no model, or
// every one of the 64 instances is taken.
bool core_instance_acquire(ModelInstancePools* pools, ModelInstance** out, const uint8_t* model,
                           const Mat34* rest_nodes, const Mat34& placement);
// Gives the instance a node-matrix block of its own from the smallest pool
// whose blocks hold `nodes`, initialised from the current block. False when
// no pool has a free block large enough.
bool core_instance_take_block(ModelInstancePools* pools, ModelInstance* instance, uint32_t nodes);
// Returns a pooled block to its pool, unlinks the instance and frees it.
// False for an instance that is not active in these pools.
bool core_instance_release(ModelInstancePools* pools, ModelInstance* instance);
// Submits every active instance, one at a time, with its value as flags.
void core_instances_submit(ModelInstancePools* pools, void* draw_context);
