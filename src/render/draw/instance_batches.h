// Instance batches: many small, similar elements drawn as one draw record
// per batch. Each batch keeps its elements' instance data in blocks of one
// shared 64 KiB region (a buddy bit map, 256 bytes to 32 KiB); every frame
// each type's per-frame function services its batches and every batch that
// holds data hands its draw records to its draw layers. Main thread only.
#pragma once
#include <cstdint>

#include "render/draw/records.h"

struct InstanceBatch;
using BatchFrameFn = void (*)(InstanceBatch* batch);
// Writes vertices for all the batch's elements; returns how many.
using BatchVertexFn = uint32_t (*)(void* destination, uint32_t max_vertices, InstanceBatch* batch);

constexpr uint8_t kBatchTypeUnlisted = 255;
constexpr uint32_t kBatchTypeCapacity = 128;
constexpr uint32_t kBatchBlockRecords = 256;
constexpr uint32_t kBatchRegionBytes = 0x10000;

// Owned and set up by its user before its first batch (index 255).
struct BatchType {
  uint16_t element_size;
  uint8_t sort_order;
  uint8_t record_count;  // draw records used: 1 or 2
  uint8_t index;         // in the type table; 255 when not in it
  BatchFrameFn per_frame;
  BatchVertexFn vertex_fns[2];
  uint32_t spare[2];
};

struct BatchBlock {
  BatchBlock* next;
  BatchBlock* prev;
  uint8_t* address;
  uint16_t start;  // live elements lie between start and used
  uint16_t used;
  uint16_t size;
  uint8_t order;
};

// A batch's draw record: never culled.
struct alignas(16) BatchDrawRecord {
  DrawRecord header;
  Vec4 sphere;
  Mat34 box;
  DrawStateWords words;
  uint8_t layer;
  uint8_t own_index;  // 0 or 1
  uint8_t pairs[4];   // shader pair per render mode; 255 draws nothing
  DrawCallTriples calls;
  InstanceBatch* batch;
};

// Batches must live in the engine's memory block, where draw records do.
struct InstanceBatch {
  InstanceBatch* next;  // null while not listed
  InstanceBatch* prev;
  BatchType* type;
  BatchDrawRecord records[2];
  BatchBlock blocks;  // sentinel of the circular block list
  DrawLayer* layers;  // overrides the frame's layer table when set
};

// What a batch's two draw records are made of.
struct BatchRecordParams {
  DrawStateWords words;
  uint8_t layer;
  DrawCallTriples calls;
};

// Set by the in-game flow for a frame: the next service skips the types'
// per-frame functions, then clears it.
extern uint8_t g_gfx_batch_skip_flag;
// The draw-class slot the service appends to (the instance-batch class's
// registry index).
extern uint8_t g_gfx_batch_class_index;

// The region, its bit map and the block records (start-up).
void gfx_create_instance_heap(uint32_t bytes);
// Per level load: every type leaves the table, its batches are reset, the
// bit map cleared and the block records all free again.
void gfx_reset_instance_batches();

void gfx_init_instance_batch(InstanceBatch* batch, BatchType* type, const BatchRecordParams records[2]);
void gfx_reset_batch(InstanceBatch* batch);
// Room for the next element: an address with *count elements of room, or
// null with count 0 when no block is large enough or the type table is full.
void* gfx_alloc_batch_block(uint32_t* count, InstanceBatch* batch);
void gfx_free_batch_blocks(InstanceBatch* batch);
void gfx_free_consumed_blocks(InstanceBatch* batch);
void gfx_remove_batch_type(BatchType* type);
// The per-frame service into the given layer table.
void gfx_queue_instance_batches_into(DrawLayer* layers);
// The same into the frame's layers.
void gfx_queue_instance_batches();

// The table's types in service order (tests and tools).
uint32_t gfx_batch_type_count();
BatchType* gfx_batch_type_at(uint32_t index);

// ---- The instance-batch draw class ----------------------------------------------

struct DrawClassRecord;
struct DrawItem;
// Draws a run of batch records: every record's vertices are written by its
// type's vertex function into one chunk of the dynamic vertex buffer, then
// each record is drawn with the state that differs from the previous one.
// A record whose pair for the current render mode is 255 (or otherwise does
// not resolve) draws nothing.
int gfx_batch_draw(DrawClassRecord* cls, uint32_t slot, DrawItem* items, uint32_t count);

// Entries of the type list as the sort sees them.
struct BatchTypeEntry {
  BatchType* type;
  InstanceBatch* head;
  InstanceBatch* tail;
};
// Sorts [begin, end) by the types' sort order, ties by the type records'
// addresses, lower first.
void gfx_sort_batch_types(BatchTypeEntry* end, BatchTypeEntry* begin);
