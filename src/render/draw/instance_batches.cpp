/*
 * Hands out instance-data blocks to batches from one buddy-managed region and, once per service,
 * puts the records of batches that hold data into draw layers. The first allocation lists a batch
 * under its type, adding the type to the table if needed. A service sorts the table, runs the
 * per-frame functions and frees consumed blocks, then queues records and drops empty batches and
 * types. Everything shares g_heap, so the heap must be created before a batch can get a block.
 * Batch and block lists are circular around embedded sentinels, which is why moving a table entry
 * means relinking its neighbours.
 */
#include "render/draw/instance_batches.h"

#include <algorithm>
#include <functional>
#include <cstring>

#include "core/memory/arena.h"
#include "core/memory/buddy_bitmap.h"
#include "render/frame/path.h"

uint8_t g_gfx_batch_skip_flag = 0;
uint8_t g_gfx_batch_class_index = 0;

namespace {

constexpr int kMinOrder = 8;
constexpr int kMaxOrder = 15;
// Marks the table as needing a sort. Other values of sorted_count are the type count at the last
// sort, and sort_types then returns at once.
constexpr uint16_t kUnsorted = 0xffff;

struct TypeEntry {
  BatchType* type;
  InstanceBatch list;  // sentinel: only next and prev are used
};

struct BatchHeap {
  uint8_t* region;
  LevelBitmap bitmap;
  BatchBlock* records;
  BatchBlock* free_records;
  TypeEntry* types;
  uint16_t type_count;
  uint16_t sorted_count;
};

BatchHeap g_heap;

void rebuild_record_pool() {
  for (uint32_t i = 0; i < kBatchBlockRecords; i++)
    g_heap.records[i].next = i + 1 < kBatchBlockRecords ? &g_heap.records[i + 1] : nullptr;
  g_heap.free_records = &g_heap.records[0];
}

// Null when the pool is used up; the caller must then give back the region block it has already
// taken.
BatchBlock* take_record() {
  BatchBlock* r = g_heap.free_records;
  if (r) g_heap.free_records = r->next;
  return r;
}

void give_record(BatchBlock* record) {
  record->next = g_heap.free_records;
  g_heap.free_records = record;
}

// Smallest k with 2^k >= value: 256 gives 8, 272 gives 9, and both 0 and 1 give 0.
int ceil_log2(uint32_t value) {
  int k = 0;
  while ((1u << k) < value) k++;
  return k;
}

// The largest order with a free block, or -1.
int largest_free_order() {
  // The root field has one bit per order, starting at kMinOrder, and a clear bit means a block of
  // that order is free. With low byte 0xf8, bits 3 to 7 are set and bit 2 is clear, so the answer
  // is order 10, or 1024 bytes.
  const uint32_t root = core_bitmap_field(g_heap.bitmap, 0, 0);
  for (int o = kMaxOrder; o >= kMinOrder; o--)
    if (!(root >> (o - kMinOrder) & 1)) return o;
  return -1;
}

void unlink_block(BatchBlock* block) {
  block->prev->next = block->next;
  block->next->prev = block->prev;
}

// The block must leave its list first, because give_record overwrites the next link that unlinking
// reads.
void release_block(BatchBlock* block) {
  unlink_block(block);
  core_bitmap_release_block(&g_heap.bitmap, block->address, block->order);
  give_record(block);
}

void unlink_batch(InstanceBatch* batch) {
  // A null next means not listed, so unlinking twice does no harm.
  if (!batch->next) return;
  batch->prev->next = batch->next;
  batch->next->prev = batch->prev;
  batch->next = batch->prev = nullptr;
}

void empty_list(InstanceBatch* sentinel) { sentinel->next = sentinel->prev = sentinel; }

// The list moved with its entry: the neighbours point at the new sentinel.
void repair_sentinel(TypeEntry* entry) {
  // A null head is how sort_types passes on an empty list; the tail is then ignored.
  if (entry->list.next == nullptr) {
    empty_list(&entry->list);
    return;
  }
  entry->list.next->prev = &entry->list;
  entry->list.prev->next = &entry->list;
}

void move_entry(uint32_t to, uint32_t from) {
  TypeEntry& d = g_heap.types[to];
  TypeEntry& s = g_heap.types[from];
  // An empty sentinel points at itself. Copying those links would leave the new entry pointing
  // into the old slot, so this case is built afresh.
  const bool empty = s.list.next == &s.list;
  d.type = s.type;
  d.type->index = uint8_t(to);
  if (empty) {
    empty_list(&d.list);
  } else {
    d.list.next = s.list.next;
    d.list.prev = s.list.prev;
    repair_sentinel(&d);
  }
}

// Fills the gap with the last entry instead of shifting the rest. That breaks the sort order,
// hence the reset of sorted_count.
void remove_entry(uint32_t value) {
  g_heap.types[value].type->index = kBatchTypeUnlisted;
  const uint32_t last = --g_heap.type_count;
  if (value != last) move_entry(value, last);
  g_heap.sorted_count = kUnsorted;
}

void sort_types() {
  const uint32_t n = g_heap.type_count;
  if (g_heap.sorted_count != kUnsorted) return;
  if (n > 1) {
    BatchTypeEntry entries[kBatchTypeCapacity];
    for (uint32_t i = 0; i < n; i++) {
      // The sort moves entries without their sentinels, so it gets only the first and last batch.
      // The sentinels are rebuilt in place afterwards.
      const InstanceBatch& l = g_heap.types[i].list;
      entries[i] = BatchTypeEntry{g_heap.types[i].type, l.next == &l ? nullptr : l.next, l.prev};
    }
    gfx_sort_batch_types(entries + n, entries);
    for (uint32_t i = 0; i < n; i++) {
      TypeEntry& e = g_heap.types[i];
      e.type = entries[i].type;
      e.type->index = uint8_t(i);
      e.list.next = entries[i].head;
      e.list.prev = entries[i].tail;
      repair_sentinel(&e);
    }
  }
  g_heap.sorted_count = uint16_t(n);
}

void reset_record(BatchDrawRecord* record) {
  record->header.flags = GFX_RECORD_COLOUR;
  record->header.order = 127;
  record->header.depth = 16;
  record->header.vis_mode = 0;
  record->header.visible = 0;
  // With vis_mode 0 the collector tests these bounds against the view planes, and their huge
  // extent keeps the record in view. The centre is the origin, so the record's sort depth comes
  // from the camera's distance to the origin, not from where the elements are.
  record->sphere = Vec4{0, 0, 0, 1.0e30f};
  record->box = Mat34{{{1.0e30f, 0, 0, 0}, {0, 1.0e30f, 0, 0}, {0, 0, 1.0e30f, 0}}};
}

}  // namespace

void gfx_create_instance_heap(uint32_t bytes) {
  if (bytes != kBatchRegionBytes) bytes = kBatchRegionBytes;
  g_heap = BatchHeap{};
  g_heap.region = static_cast<uint8_t*>(arena_alloc(bytes, 256));
  const size_t map_bytes = core_bitmap_size_for(bytes);
  void* map = arena_alloc(uint32_t(map_bytes), 16);
  core_bitmap_init(map, map_bytes, &g_heap.bitmap, g_heap.region, bytes);
  g_heap.records = static_cast<BatchBlock*>(arena_alloc(sizeof(BatchBlock) * kBatchBlockRecords, 8));
  rebuild_record_pool();
  g_heap.types = static_cast<TypeEntry*>(arena_alloc(sizeof(TypeEntry) * kBatchTypeCapacity, 16));
  g_heap.type_count = 0;
  g_heap.sorted_count = kUnsorted;
  g_gfx_batch_skip_flag = 0;
}

void gfx_reset_instance_batches() {
  if (!g_heap.region) return;
  for (uint32_t i = 0; i < g_heap.type_count; i++) {
    TypeEntry& e = g_heap.types[i];
    e.type->index = kBatchTypeUnlisted;
    InstanceBatch* b = e.list.next;
    while (b && b != &e.list) {
      // Read before the reset, which nulls the batch's links.
      InstanceBatch* next = b->next;
      gfx_reset_batch(b);
      b = next;
    }
    empty_list(&e.list);
  }
  g_heap.type_count = 0;
  g_heap.sorted_count = kUnsorted;
  core_bitmap_clear(&g_heap.bitmap);
  // Blocks still held by batches are forgotten with the bit map: every
  // record is free again, or resets would drain the pool.
  rebuild_record_pool();
}

// The batch must not be listed or hold blocks, since its links are overwritten without unlinking.
void gfx_init_instance_batch(InstanceBatch* batch, BatchType* type, const BatchRecordParams records[2]) {
  batch->type = type;
  batch->blocks.next = batch->blocks.prev = &batch->blocks;
  batch->layers = nullptr;
  for (uint8_t i = 0; i < 2; i++) {
    BatchDrawRecord& r = batch->records[i];
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    r.words = records[i].words;
    r.layer = records[i].layer;
    r.own_index = i;
    // Only the first render mode gets a shader pair, from bits 18 to 25 of the high state word;
    // the other three draw nothing.
    r.pairs[0] = uint8_t(records[i].words.hi >> 18);
    r.pairs[1] = r.pairs[2] = r.pairs[3] = 255;
    r.calls = records[i].calls;
    r.batch = batch;
  }
  batch->next = batch->prev = nullptr;
  gfx_reset_batch(batch);
}

// Forgets the blocks without releasing them and leaves list neighbours untouched. To drop a live
// batch, use gfx_free_batch_blocks. Layer, state words and calls from the set-up are kept.
void gfx_reset_batch(InstanceBatch* batch) {
  batch->next = batch->prev = nullptr;
  batch->blocks.next = batch->blocks.prev = &batch->blocks;
  for (BatchDrawRecord& r : batch->records) reset_record(&r);
}

void* gfx_alloc_batch_block(uint32_t* count, InstanceBatch* batch) {
  *count = 0;
  const uint32_t s = batch->type->element_size;
  if (!g_heap.region || s == 0) return nullptr;
  const bool listed = batch->next != nullptr;
  // A new type needs a table entry first.
  if (!listed && batch->type->index == kBatchTypeUnlisted && g_heap.type_count >= kBatchTypeCapacity) return nullptr;
  if (listed && batch->blocks.prev != &batch->blocks) {
    BatchBlock* last = batch->blocks.prev;
    // First choice is to extend the last block in place, which keeps the data contiguous. With 240
    // bytes used and 32-byte elements, 272 are wanted, so k is 9 and the block becomes 512 bytes.
    const uint32_t want = uint32_t(last->used) + s;
    const int k = ceil_log2(want);
    if (k <= kMaxOrder && core_bitmap_grow(&g_heap.bitmap, last->order, last->address, k)) {
      last->order = uint8_t(k);
      last->size = uint16_t(1u << k);
      void* at = last->address + last->used;
      last->used = uint16_t(want);
      *count = 1;
      return at;
    }
  }
  // A new block is sized for the new element plus all live data of the batch, so blocks grow with
  // the batch and stay few. With 480 live bytes and 48-byte elements, 528 are needed, which asks
  // for order 10.
  uint32_t needed = s;
  if (listed)
    for (BatchBlock* b = batch->blocks.next; b != &batch->blocks; b = b->next) needed += b->used - b->start;
  const int available = largest_free_order();
  if (available < 0 || (1u << available) < s) return nullptr;
  // Settles for the largest free block when the wanted order is not available. The check above
  // ensures that it still holds one element, and that the upper bound is not below kMinOrder.
  int order = std::clamp(ceil_log2(needed), kMinOrder, std::min(available, kMaxOrder));
  uint8_t* address = static_cast<uint8_t*>(core_bitmap_alloc(&g_heap.bitmap, order));
  if (!address) return nullptr;
  BatchBlock* rec = take_record();
  if (!rec) {
    // Without a record the block could not be tracked or released later, so it goes back at once.
    core_bitmap_release_block(&g_heap.bitmap, address, order);
    return nullptr;
  }
  const uint32_t size = 1u << order;
  const uint32_t n = size < s ? size / s : 1;
  rec->address = address;
  rec->order = uint8_t(order);
  rec->size = uint16_t(size);
  rec->start = 0;
  rec->used = uint16_t(n * s);
  rec->prev = batch->blocks.prev;
  rec->next = &batch->blocks;
  batch->blocks.prev->next = rec;
  batch->blocks.prev = rec;
  if (!listed) {
    BatchType* t = batch->type;
    if (t->index == kBatchTypeUnlisted) {
      TypeEntry& e = g_heap.types[g_heap.type_count];
      e.type = t;
      empty_list(&e.list);
      t->index = uint8_t(g_heap.type_count++);
      g_heap.sorted_count = kUnsorted;
    }
    InstanceBatch* sentinel = &g_heap.types[t->index].list;
    // Appended before the sentinel, so a type's batches are serviced in the order they were
    // listed.
    batch->prev = sentinel->prev;
    batch->next = sentinel;
    sentinel->prev->next = batch;
    sentinel->prev = batch;
  }
  *count = n;
  return address;
}

void gfx_free_batch_blocks(InstanceBatch* batch) {
  while (batch->blocks.next != &batch->blocks) release_block(batch->blocks.next);
  unlink_batch(batch);
}

void gfx_free_consumed_blocks(InstanceBatch* batch) {
  BatchBlock* b = batch->blocks.next;
  while (b != &batch->blocks) {
    // Saved first, because releasing a block puts its record on the free list and overwrites next.
    BatchBlock* next = b->next;
    if (b->start == b->used) release_block(b);
    b = next;
  }
}

void gfx_remove_batch_type(BatchType* type) {
  if (type->index == kBatchTypeUnlisted || type->index >= g_heap.type_count) return;
  const uint32_t i = type->index;
  const uint32_t last = --g_heap.type_count;
  if (i != last) move_entry(i, last);
  g_heap.sorted_count = kUnsorted;
}

void gfx_queue_instance_batches_into(DrawLayer* frame_layers) {
  if (!g_heap.region) return;
  sort_types();
  // The flag also skips freeing consumed blocks. Queueing below still runs, so batches with data
  // are still drawn.
  if (!g_gfx_batch_skip_flag) {
    for (uint32_t i = 0; i < g_heap.type_count; i++) {
      TypeEntry& e = g_heap.types[i];
      for (InstanceBatch* b = e.list.next; b != &e.list;) {
        // The per-frame function may free this batch, which nulls its links.
        InstanceBatch* next = b->next;
        if (e.type->per_frame) e.type->per_frame(b);
        gfx_free_consumed_blocks(b);
        b = next;
      }
    }
  }
  g_gfx_batch_skip_flag = 0;
  const uint16_t before = g_heap.type_count;
  for (uint32_t i = 0; i < g_heap.type_count;) {
    TypeEntry& e = g_heap.types[i];
    for (InstanceBatch* b = e.list.next; b != &e.list;) {
      InstanceBatch* next = b->next;
      if (b->blocks.next == &b->blocks) {
        // A batch without blocks leaves the list here; its next allocation lists it again.
        unlink_batch(b);
      } else {
        DrawLayer* layers = b->layers ? b->layers : frame_layers;
        const uint32_t n = std::min<uint32_t>(e.type->record_count, 2);
        for (uint32_t r = 0; r < n && layers; r++) {
          BatchDrawRecord& rec = b->records[r];
          if (rec.layer < kDrawLayers) core_slist_append(layers[rec.layer].lists, g_gfx_batch_class_index, &rec.header);
        }
      }
      b = next;
    }
    if (e.list.next == &e.list) {
      remove_entry(i);  // the last entry moved here is examined next
      continue;
    }
    i++;
  }
  if (g_heap.type_count != before) g_heap.sorted_count = kUnsorted;
}

void gfx_queue_instance_batches() { gfx_queue_instance_batches_into(g_gfx_layers); }

// Table order matches the sort order only until a type is added or removed; the next service sorts
// again.
uint32_t gfx_batch_type_count() { return g_heap.type_count; }
BatchType* gfx_batch_type_at(uint32_t index) { return index < g_heap.type_count ? g_heap.types[index].type : nullptr; }

// Note the argument order: end comes first.
void gfx_sort_batch_types(BatchTypeEntry* end, BatchTypeEntry* begin) {
  if (!begin || end - begin < 2) return;
  // The list is short: an insertion sort.
  for (BatchTypeEntry* i = begin + 1; i < end; i++) {
    const BatchTypeEntry moving = *i;
    BatchTypeEntry* j = i;
    for (; j > begin; j--) {
      const BatchType* a = j[-1].type;
      // Ties fall back to the record address, so distinct types have one fixed order whatever
      // order they arrived in. std::less is used because a plain < on pointers to unrelated
      // objects has no guaranteed order.
      const bool after = a->sort_order > moving.type->sort_order ||
                         (a->sort_order == moving.type->sort_order && std::less<const BatchType*>()(moving.type, a));
      if (!after) break;
      *j = j[-1];
    }
    *j = moving;
  }
}
