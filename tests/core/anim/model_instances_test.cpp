/*
 * Exercises a fixed-size pool of model instances: taking and releasing them, borrowing node
 * blocks, sending the active ones to a submit callback, and refusing bad input. two_node_model
 * builds a row, rest finds its node block, and Pools sets up fresh pools for each test. Results of
 * a submit come back through the global g_submitted, so a test must install record_submit and
 * clear the list first, then remove the callback.
 */
#include "core/anim/model_instances.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/memory/arena.h"
#include "data_tables/render/model_row.h"
#include "tools/adb_writer/adb_writer.h"

namespace {

Bytes two_node_model() {
  ModelSource m;
  m.nodes = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, {1, 0, 0, 2, 0, 1, 0, 0, 0, 0, 1, 0}};
  m.parents = {0, 1};
  m.levels = {{0, 2, 0, 0}};
  Bytes row;
  std::string error;
  // EXPECT rather than ASSERT, because a failing ASSERT returns void and cannot be used in a
  // function with a result.
  EXPECT_TRUE(model_row_write(m, &row, &error)) << error;
  return row;
}

// The rest-pose nodes of a row the data layer has checked.
const Mat34* rest(const Bytes& row) {
  ModelView view;
  EXPECT_TRUE(view.open(row.data(), uint32_t(row.size())));
  // The pointer is used after the local view is gone, so row has to stay alive and keep its size
  // while the result is in use.
  return static_cast<const Mat34*>(view.node_block());
}

struct Submitted {
  const uint8_t* model;
  uint32_t count, flags;
  Mat34 world;
  const Mat34* pose;
};
std::vector<Submitted> g_submitted;
void record_submit(uint32_t, void*, const uint8_t* model, const ModelInstanceRecord* instances, uint32_t count,
                   uint32_t flags) {
  g_submitted.push_back({model, count, flags, instances[0].world, instances[0].pose});
}

struct Pools {
  // Declared first so that the arena scope opens before pools is initialised and closes after
  // pools is gone.
  ArenaScope scope;
  ModelInstancePools pools{};
  Pools() {
    // The first number is the node capacity: a request for 2 nodes lands in pool 1, and 8 exceeds
    // the largest, 7.
    const InstanceBlockSpec specs[4] = {{1, 64}, {2, 32}, {3, 32}, {7, 32}};
    core_init_instance_pools(&pools, specs);
  }
};

TEST(ModelInstances, TheSixtyFifthIsRefusedAndReleaseFreesOne) {
  Pools p;
  Bytes row = two_node_model();
  Mat34 at;
  mat34_identity(&at);
  ModelInstance* taken[64];
  for (auto& t : taken) ASSERT_TRUE(core_instance_acquire(&p.pools, &t, row.data(), rest(row), at));
  // Starts as a value that is not null, so the check below proves that a refused acquire writes
  // null.
  ModelInstance* extra = reinterpret_cast<ModelInstance*>(1);
  EXPECT_FALSE(core_instance_acquire(&p.pools, &extra, row.data(), rest(row), at));
  EXPECT_EQ(extra, nullptr);
  ASSERT_TRUE(core_instance_release(&p.pools, taken[10]));
  EXPECT_FALSE(core_instance_release(&p.pools, taken[10]));  // not active any more
  ASSERT_TRUE(core_instance_acquire(&p.pools, &extra, row.data(), rest(row), at));
  EXPECT_EQ(extra, taken[10]);
  EXPECT_EQ(p.pools.active_count, 64u);
}

TEST(ModelInstances, AcquireFillsTheInstanceAndSubmitSendsEachActiveOne) {
  Pools p;
  Bytes row = two_node_model();
  Mat34 at;
  mat34_identity(&at);
  at.r[1].w = 3.0f;
  ModelInstance* a;
  ModelInstance* b;
  ASSERT_TRUE(core_instance_acquire(&p.pools, &a, row.data(), rest(row), at));
  ASSERT_TRUE(core_instance_acquire(&p.pools, &b, row.data(), rest(row), at));
  EXPECT_EQ(a->value, 255);
  EXPECT_EQ(a->pooled_block, 0);
  EXPECT_EQ(a->previous.r[1].w, 3.0f);
  ModelView view;
  ASSERT_TRUE(view.open(row.data(), static_cast<uint32_t>(row.size())));
  EXPECT_EQ(static_cast<const void*>(a->node_block), view.node_block());
  EXPECT_EQ(p.pools.active.next, b);  // the newest is at the front

  // A pooled block comes from the smallest pool that fits and returns to it.
  ASSERT_TRUE(core_instance_take_block(&p.pools, a, 2));
  EXPECT_EQ(a->pooled_block, 1);
  EXPECT_EQ(a->node_block[1].r[0].w, 2.0f);
  InstanceBlockPool& two = p.pools.block_pools[1];
  // Saved now because release gives the block back and the free-list check after it needs the
  // address.
  void* block = a->node_block;
  EXPECT_NE(two.free_head, block);
  EXPECT_FALSE(core_instance_take_block(&p.pools, a, 2));
  EXPECT_FALSE(core_instance_take_block(&p.pools, b, 8));  // no pool holds 8 nodes

  core_set_model_submit(record_submit);
  g_submitted.clear();
  core_instances_submit(&p.pools, nullptr);
  ASSERT_EQ(g_submitted.size(), 2u);
  EXPECT_EQ(g_submitted[0].count, 1u);
  EXPECT_EQ(g_submitted[0].flags, 255u);
  // The newest instance goes first, so b is entry 0 and a, which holds the pooled block, is entry
  // 1.
  EXPECT_EQ(g_submitted[1].pose, a->node_block);
  EXPECT_EQ(g_submitted[1].world.r[1].w, 3.0f);

  ASSERT_TRUE(core_instance_release(&p.pools, a));
  EXPECT_EQ(two.free_head, block);
  core_set_model_submit(nullptr);
}

TEST(ModelInstances, BadRowsAndMissingPoolsTakeNothing) {
  Pools p;
  Mat34 at;
  mat34_identity(&at);
  ModelInstance* out;
  const Bytes good = two_node_model();
  EXPECT_FALSE(core_instance_acquire(nullptr, &out, good.data(), rest(good), at));
  EXPECT_FALSE(core_instance_acquire(&p.pools, &out, nullptr, nullptr, at));
  ModelSource m;
  m.nodes.resize(1);
  m.parents = {0};
  m.levels = {{0, 1, 0, 0}};
  // The source is a plain single node; the damage is the one byte patched into the finished row.
  Bytes row = model_row_bytes_unchecked(m);
  row[56 + 2] = 9;  // a level's node range past the node table
  ModelView view;
  EXPECT_FALSE(view.open(row.data(), uint32_t(row.size())));
  EXPECT_EQ(p.pools.active_count, 0u);
}

}  // namespace
