// Instance batches: block growth in the shared region, the type table and
// the per-frame service.
#include "render/draw/instance_batches.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/memory/arena.h"

namespace {

// Gives each test a new instance heap and zeroed layers. Batches live in the arena, while the type
// table is shared state, so a test that expects exactly one listed type relies on starting from an
// empty table.
class Batches : public ::testing::Test {
 protected:
  void SetUp() override {
    gfx_create_instance_heap(kBatchRegionBytes);
    std::memset(layers, 0, sizeof layers);
  }
  InstanceBatch* make(BatchType* type, uint8_t layer = 3) {
    auto* b = static_cast<InstanceBatch*>(arena_alloc(sizeof(InstanceBatch), 16));
    BatchRecordParams p[2] = {};
    p[0].layer = p[1].layer = layer;
    gfx_init_instance_batch(b, type, p);
    return b;
  }
  // Appends one element the way users do.
  void* push(InstanceBatch* batch) {
    // A null next marks a batch that is in no list, as after it has emptied. The blocks form a
    // ring whose head points to itself when empty. Both cases are ruled out before the last block
    // is read.
    if (batch->next && batch->blocks.prev != &batch->blocks) {
      BatchBlock* last = batch->blocks.prev;
      if (last->size - last->used >= batch->type->element_size) {
        void* at = last->address + last->used;
        last->used = uint16_t(last->used + batch->type->element_size);
        return at;
      }
    }
    // The returned place is for this element and is already counted in used: the first test's 17 +
    // 15 pushes of 16 bytes end at exactly 512.
    uint32_t count;
    return gfx_alloc_batch_block(&count, batch);
  }
  static BatchType type_of(uint16_t size, uint8_t order = 0) {
    BatchType t = {};
    t.element_size = size;
    t.sort_order = order;
    t.record_count = 1;
    t.index = kBatchTypeUnlisted;
    return t;
  }
  ArenaScope arena;
  DrawLayer layers[kDrawLayers];
};

TEST_F(Batches, The17thElementGrowsTheBlockInPlaceOrOpensASecond) {
  BatchType t = type_of(16);
  InstanceBatch* a = make(&t);
  for (int i = 0; i < 16; i++) ASSERT_NE(push(a), nullptr);
  EXPECT_EQ(a->blocks.next->size, 256);
  // The first 16 elements filled 16 * 16 = 256 bytes, so push finds no room and the allocator
  // doubles the block.
  ASSERT_NE(push(a), nullptr);
  EXPECT_EQ(a->blocks.next, a->blocks.prev);  // still one block
  EXPECT_EQ(a->blocks.next->size, 512);

  // A neighbour takes the buddy: the next growth opens a second block for
  // all live bytes plus one element.
  InstanceBatch* b = make(&t);
  for (int i = 0; i < 15; i++) push(a);  // fill a's 512 bytes (32 elements)
  push(b);
  BatchBlock* first = a->blocks.next;
  ASSERT_EQ(first->used, 512);
  ASSERT_NE(push(a), nullptr);
  ASSERT_NE(a->blocks.prev, first);
  EXPECT_EQ(a->blocks.prev->size, 1024);  // 512 live + 16 rounds up
}

TEST_F(Batches, ATypeWhoseBatchesEmptiedLeavesTheTable) {
  BatchType t = type_of(32);
  InstanceBatch* a = make(&t);
  push(a);
  EXPECT_EQ(gfx_batch_type_count(), 1u);
  gfx_queue_instance_batches_into(layers);
  EXPECT_EQ(layers[3].lists[g_gfx_batch_class_index].count, 1u);
  // Bytes before start are consumed, so start equal to used means empty. The next service call
  // drops the batch and, with no batch left, its type.
  a->blocks.next->start = a->blocks.next->used;  // every element consumed
  gfx_queue_instance_batches_into(layers);
  EXPECT_EQ(gfx_batch_type_count(), 0u);
  EXPECT_EQ(t.index, kBatchTypeUnlisted);
  EXPECT_EQ(a->next, nullptr);
}

std::vector<int> g_serviced;
void service_nine(InstanceBatch*) { g_serviced.push_back(9); }
void service_ten(InstanceBatch*) { g_serviced.push_back(10); }

TEST_F(Batches, TypesAreServicedInSortOrderAndTheSkipFlagSkipsOnce) {
  BatchType ten = type_of(16, 10), nine = type_of(16, 9);
  ten.per_frame = service_ten;
  nine.per_frame = service_nine;
  // Ten goes in first, so the order 9, 10 below comes from the sort and not from insertion.
  push(make(&ten));
  push(make(&nine));
  g_serviced.clear();
  gfx_queue_instance_batches_into(layers);
  EXPECT_EQ(g_serviced, (std::vector<int>{9, 10}));
  EXPECT_EQ(gfx_batch_type_at(0), &nine);
  // The call that sees the flag services nothing and clears it, so the log stays at two entries.
  g_gfx_batch_skip_flag = 1;
  gfx_queue_instance_batches_into(layers);
  EXPECT_EQ(g_serviced.size(), 2u);
  EXPECT_EQ(g_gfx_batch_skip_flag, 0);
}

TEST_F(Batches, The129thTypeIsRefused) {
  static BatchType types[kBatchTypeCapacity + 1];
  // The loop runs one past the capacity; the last type must be refused and left unlisted.
  for (uint32_t i = 0; i <= kBatchTypeCapacity; i++) {
    types[i] = type_of(16);
    uint32_t count;
    void* at = gfx_alloc_batch_block(&count, make(&types[i]));
    if (i < kBatchTypeCapacity) {
      ASSERT_NE(at, nullptr) << i;
    } else {
      EXPECT_EQ(at, nullptr);
      EXPECT_EQ(count, 0u);
      EXPECT_EQ(types[i].index, kBatchTypeUnlisted);
    }
  }
  EXPECT_EQ(gfx_batch_type_count(), kBatchTypeCapacity);
}

TEST_F(Batches, LevelResetsDoNotDrainTheBlockRecords) {
  // A round takes at least 200 * 256 = 51200 bytes and t is not rebuilt, so later rounds pass only
  // if the reset returns blocks and records and lets t be listed again.
  BatchType t = type_of(256);
  for (int reset = 0; reset < 3; reset++) {
    for (int i = 0; i < 200; i++) {
      InstanceBatch* b = make(&t);
      uint32_t count;
      ASSERT_NE(gfx_alloc_batch_block(&count, b), nullptr) << reset << " " << i;
    }
    gfx_reset_instance_batches();
  }
}

TEST_F(Batches, AFullRegionRefusesWithCountZero) {
  // One element fills a 32768-byte block, so two batches use up the region and a third finds no
  // block.
  BatchType big = type_of(32768);
  uint32_t count;
  ASSERT_NE(gfx_alloc_batch_block(&count, make(&big)), nullptr);
  ASSERT_NE(gfx_alloc_batch_block(&count, make(&big)), nullptr);
  EXPECT_EQ(gfx_alloc_batch_block(&count, make(&big)), nullptr);
  EXPECT_EQ(count, 0u);
}

TEST(BatchTypeSort, ByPriorityThenByAddressCarryingTheirLists) {
  BatchType types[4] = {};
  const uint8_t orders[4] = {9, 3, 9, 3};
  for (int i = 0; i < 4; i++) types[i].sort_order = orders[i];
  InstanceBatch heads[4];
  // Listed out of address order: 2, 3, 0, 1.
  BatchTypeEntry e[4];
  // Sort orders as listed are 9, 3, 9, 3. The 3s come first, then the 9s, each pair by rising
  // address: 1, 3, 0, 2. The end pointer is the first argument.
  const int listed[4] = {2, 3, 0, 1};
  for (int i = 0; i < 4; i++) e[i] = {&types[listed[i]], &heads[listed[i]], &heads[listed[i]]};
  gfx_sort_batch_types(e + 4, e);
  const int expect[4] = {1, 3, 0, 2};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(e[i].type, &types[expect[i]]) << i;
    EXPECT_EQ(e[i].head, &heads[expect[i]]) << i;
  }
  gfx_sort_batch_types(e, e);  // empty: nothing happens
}

}  // namespace
