/*
 * Checks the two marker lists without drawing them: their type set-up, the way ageing drops
 * instances, and the vertices written for them. The fixture builds the heap and record anew for
 * each test. Tests add markers, age them by hand, then read back either the block memory or a
 * plain vertex array. A life starts at 1 and each ageing call takes the list's frame_step off it.
 */
#include "stage/marker_batches.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/memory/arena.h"
#include "data_tables/ui/hue_colours.h"
#include "render/draw/vertex_colour.h"

namespace {

class MarkerBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mark_ = g_arena_top;
    gfx_create_instance_heap(kBatchRegionBytes);
    record_ = static_cast<MarkerBatches*>(arena_alloc(sizeof(MarkerBatches), 16));
    BatchRecordParams p[2] = {};
    stage_init_marker_batches(record_, p);
    // A quarter is exact in binary, so lives such as 0.75 can be compared with plain equality.
    record_->plain.frame_step = 0.25f;
    record_->tagged.frame_step = 0.25f;
  }
  void TearDown() override {
    // The record itself lies in the arena, so its batches are freed before the arena top moves
    // back below it.
    stage_free_marker_batches(record_);
    g_arena_top = mark_;
  }
  static std::vector<float> lives(MarkerList* list) {
    std::vector<float> out;
    InstanceBatch& b = list->batch;
    // The blocks form a ring; the walk skips the list head and ends on coming back to it.
    for (BatchBlock* k = b.blocks.next; k != &b.blocks; k = k->next)
      for (uint32_t at = k->start; at < k->used; at += b.type->element_size)
        out.push_back(reinterpret_cast<const float*>(k->address + at)[0]);
    return out;
  }
  MarkerBatches* record_ = nullptr;
  ArenaMark mark_ = nullptr;
};

TEST_F(MarkerBatchTest, TheTwoTypesAreSetUpAsTheBatchesExpect) {
  struct Case {
    const char* what;
    const BatchType& type;
    uint16_t size;
  };
  const Case cases[] = {{"plain", record_->plain_type, 16}, {"tagged", record_->tagged_type, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.type.element_size, c.size);
    EXPECT_EQ(c.type.sort_order, kMarkerSortOrder);
    EXPECT_EQ(c.type.record_count, 1);
    EXPECT_EQ(c.type.index, kBatchTypeUnlisted);
    EXPECT_NE(c.type.per_frame, nullptr);
    EXPECT_NE(c.type.vertex_fns[0], nullptr);
  }
}

TEST_F(MarkerBatchTest, AgeingRemovesExpiredInstancesByMovingTheLastIntoTheirPlace) {
  MarkerList* list = &record_->plain;
  list->origin[0] = 10.0f;
  stage_add_draw_instance(list, Vec4{11, 2, 3, 1});
  stage_add_draw_instance(list, Vec4{12, 2, 3, 1});
  stage_add_draw_instance(list, Vec4{13, 2, 3, 1});
  EXPECT_EQ(lives(list), (std::vector<float>{1, 1, 1}));
  // The first one is older: it expires first and the last moves into its place.
  auto* first = reinterpret_cast<MarkerInstance*>(list->batch.blocks.next->address);
  EXPECT_FLOAT_EQ(first->x, 1.0f) << "positions are kept relative to the origin";
  // One step takes 0.1 below zero. The pointer stays on the first slot, so it then reads the third
  // marker's x, 13 - 10 = 3.
  first->life = 0.1f;
  stage_age_marker_instances(&list->batch);
  EXPECT_EQ(lives(list), (std::vector<float>{0.75f, 0.75f}));
  EXPECT_FLOAT_EQ(first->x, 3.0f);
  for (int f = 0; f < 4; ++f) stage_age_marker_instances(&list->batch);
  EXPECT_TRUE(lives(list).empty());
}

TEST_F(MarkerBatchTest, VerticesAreSixPerInstanceWhileTheyFit) {
  MarkerList* plain = &record_->plain;
  MarkerList* tagged = &record_->tagged;
  for (int i = 0; i < 3; ++i) stage_add_draw_instance(plain, Vec4{float(i), 0, 0, 1});
  stage_add_draw_instance_tagged(tagged, Vec4{0, 0, 0, 1}, 2);
  // Set after the marker was added, yet the colour expected below uses it: the hue is looked up by
  // tag later.
  tagged->tag_hues[2] = 120;
  std::vector<MarkerVertex> v(18);
  struct Case {
    const char* what;
    uint32_t room;
    uint32_t written;
  };
  // Room is counted in vertices and a marker is written whole or not at all: 15 holds two, 12
  // vertices.
  const Case cases[] = {{"all three fit", 18, 18}, {"room for two and a half", 15, 12}, {"no room", 5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(stage_draw_marker_instances(v.data(), c.room, &plain->batch), c.written);
  }
  // A plain marker at half life is one and a half times its size, half as opaque.
  plain->half_size = 2.0f;
  // Two steps leave life 0.5: the width is 2 * 2.0 * 1.5 = 6, and alpha 0.5 * 255 = 127.5 rounds
  // to 128.
  for (int f = 0; f < 2; ++f) stage_age_marker_instances(&plain->batch);
  ASSERT_EQ(stage_draw_marker_instances(v.data(), 6, &plain->batch), 6u);
  EXPECT_FLOAT_EQ(v[2].x - v[0].x, 6.0f);
  EXPECT_EQ(v[0].colour >> 24, 128u);
  EXPECT_EQ(v[0].u, 0);
  EXPECT_EQ(v[2].v, 32767);
  // A new tagged marker is fully transparent and grey; it gains colour as it ages.
  ASSERT_EQ(stage_draw_tagged_instances(v.data(), 6, &tagged->batch), 6u);
  EXPECT_EQ(v[0].colour >> 24, 0u);
  stage_age_tagged_instances(&tagged->batch);
  stage_age_tagged_instances(&tagged->batch);
  ASSERT_EQ(stage_draw_tagged_instances(v.data(), 6, &tagged->batch), 6u);
  EXPECT_EQ(v[0].colour, gfx_argb_to_vertex_colour(play_hue_table_colour(120, 127, 0.5f)));
}

}  // namespace
