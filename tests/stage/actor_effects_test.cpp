// The actors' effects: arrival bursts in their type's batch while they warp
// in, emitters at their type's anchor points, and the chart object an
// actor carries.
#include "stage/actor_effects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "fx/preset_names.h"
#include "play/song/play.h"
#include "render/device/dynamic_buffers.h"
#include "stage/lane/stage.h"
#include "stage/stage_actor.h"

namespace {

// Gives a test an empty stage at 8 rows a second and a private buffer for draw records. Since the
// arena top and the frame regions are global, SetUp saves them and TearDown puts them back.
class ActorEffects : public ::testing::Test {
 protected:
  void SetUp() override {
    mark_ = g_arena_top;
    g_play = PlayGlobals{};
    stage_ = LaneStage{};
    stage_.rows_per_second = 8.0f;
    saved_regions_ = g_gfx_frame_regions;
    region_.assign(64 * 1024, 0);
    // These pointers lead into the vector's storage, so region_ must not be resized while they are
    // in use.
    g_gfx_frame_regions.draw_records_base = region_.data();
    g_gfx_frame_regions.draw_records = {region_.data(), region_.data() + region_.size()};
  }
  void TearDown() override {
    // The buffer dies with the fixture; without this the global regions would keep pointing at
    // freed memory.
    g_gfx_frame_regions = saved_regions_;
    g_arena_top = mark_;
  }
  // now and before are rows, and the 8 repeats the stage's rows per second, so the two have to
  // change together.
  ActorContext ctx(float now, float before) const { return ActorContext{&stage_, 0, 8.0f, now, before}; }
  // A typed warp-in actor whose show is at row 20.
  StageActor* warping() {
    stage_.type_count = 1;
    stage_.type_records[0].scale = 1.0f;
    fx_init_batch(nullptr, kActorBatchSlots, &stage_.type_batches[0], &actor_arrival_composite, 1);
    StageActor* a = stage_alloc_actor(&stage_, 1, 0, kActorWaiting);
    const ActorEvent events[] = {{20, kActorShow, 0}, {40, kActorDepart, 0}};
    stage_actor_take_events(a, events, 2, 8.0f);
    // Type and state are set by hand after the events are taken, which puts the actor in the
    // middle of its warp without running the updates that lead there.
    a->type = 0;
    a->state = kActorWarping;
    return a;
  }

  ArenaMark mark_ = nullptr;
  FrameRegions saved_regions_{};
  std::vector<uint8_t> region_;
  LaneStage stage_{};
};

TEST_F(ActorEffects, AWarpingActorKeepsOneBurstWithItsArrivalTimes) {
  StageActor* a = warping();
  const ParticleBatch& batch = stage_.type_batches[0];
  // At row 12 the show is 8 rows away, 8 / 4 = 2 half seconds; from the previous row 11 it is 9 /
  // 4 = 2.25.
  stage_actor_update_burst(&stage_, a, ctx(12.0f, 11.0f));
  ASSERT_NE(a->arrival_burst, 0u);
  EXPECT_EQ(batch.live_count, 1);
  // Rows to the show in half seconds (4 rows at 8 rows a second).
  EXPECT_FLOAT_EQ(batch.slots[0].time, 2.0f);
  EXPECT_FLOAT_EQ(batch.slots[0].previous_time, 2.25f);
  const uint32_t handle = a->arrival_burst;
  // One ageing pass between two updates must not free the burst, because the next update is to
  // find it again under the same handle. With 7 rows left the time becomes 1.75.
  fx_age_batch(&stage_.type_batches[0]);
  stage_actor_update_burst(&stage_, a, ctx(13.0f, 12.0f));
  EXPECT_EQ(a->arrival_burst, handle) << "the same burst, refreshed";
  EXPECT_EQ(batch.live_count, 1);
  EXPECT_FLOAT_EQ(batch.slots[0].time, 1.75f);
  // Shown: no longer refreshed, the slot goes with the next ageing passes.
  stage_actor_advance_to(a, ctx(20.0f, 19.0f), 20);
  stage_actor_update_burst(&stage_, a, ctx(20.0f, 19.0f));
  fx_age_batch(&stage_.type_batches[0]);
  fx_age_batch(&stage_.type_batches[0]);
  EXPECT_EQ(batch.live_count, 0);
  // Rewound before the show: warping again, with a new burst.
  stage_actor_undo_to(a, ctx(18.0f, 20.0f), 18.0f);
  EXPECT_EQ(a->state, kActorWarping);
  EXPECT_EQ(a->arrival_burst, 0u);
  stage_actor_update_burst(&stage_, a, ctx(18.0f, 20.0f));
  EXPECT_NE(a->arrival_burst, 0u);
  EXPECT_EQ(batch.live_count, 1);
}

TEST_F(ActorEffects, OnlyTypedWarpingActorsThrowBursts) {
  StageActor* a = warping();
  const struct {
    const char* name;
    uint8_t type, state;
  } cases[] = {
      {"hovering", 0, kActorHovering},
      {"waiting", 0, kActorWaiting},
      {"no type", kActorNoType, kActorWarping},
  };
  for (const auto& c : cases) {
    a->type = c.type;
    a->state = c.state;
    stage_actor_update_burst(&stage_, a, ctx(12.0f, 11.0f));
    EXPECT_EQ(a->arrival_burst, 0u) << c.name;
    EXPECT_EQ(stage_.type_batches[0].live_count, 0) << c.name;
  }
}

TEST_F(ActorEffects, AnchorsMoveAlongTheWorldAxesWithZMirrored) {
  // The columns are the axes, each of length 2: x points along -y, y along +x and z along +z, with
  // the origin at (1, 2, 3).
  Mat34 world{};
  world.r[0] = Vec4{0, 2, 0, 1};
  world.r[1] = Vec4{-2, 0, 0, 2};
  world.r[2] = Vec4{0, 0, 2, 3};
  const struct {
    float point[3];
    Vec4 at;
  } cases[] = {
      {{0, 0, 0}, {1, 2, 3, 0}},
      {{1, 0, 0}, {1, 0, 3, 0}},
      {{0, 1, 0}, {3, 2, 3, 0}},
      {{0, 0, 1}, {1, 2, 1, 0}},
  };
  // The point is scaled by the axes: (1, 0, 0) moves y from 2 to 0 and (0, 1, 0) moves x from 1 to
  // 3. Along z the sign is reversed, so (0, 0, 1) gives 3 - 2 = 1.
  for (const auto& c : cases) {
    const Mat34 m = stage_actor_anchor_transform(world, c.point);
    EXPECT_FLOAT_EQ(m.r[0].w, c.at.x);
    EXPECT_FLOAT_EQ(m.r[1].w, c.at.y);
    EXPECT_FLOAT_EQ(m.r[2].w, c.at.z);
    EXPECT_EQ(m.r[0].y, 2.0f) << "the axes stay";
  }
}

TEST_F(ActorEffects, EachAnchorStartsTheEmittersOfItsSet) {
  StageActor actor{};
  stage_actor_init(&actor, 0, 0, kActorHovering);
  Mat34 world;
  mat34_identity(&world);
  ActorTypeRecord type{};
  // The last case uses the count of sets as an index, one past the final set, and expects nothing
  // to start even though there are two anchors.
  const struct {
    const char* name;
    uint8_t anchors, set;
    uint32_t started;
  } cases[] = {
      {"two anchors, set 0", 2, 0, 2 * kActorEmittersPerSet},
      {"no anchors", 0, 0, 0},
      {"a set the table does not have", 2, kActorEmitterSets, 0},
  };
  for (const auto& c : cases) {
    type.anchor_count = c.anchors;
    type.emitter_set = c.set;
    EXPECT_EQ(stage_actor_start_anchor_emitters(&actor, type, world, 1.0), c.started) << c.name;
  }
}

TEST_F(ActorEffects, ACarrierFindsTheHoldItCarriesOrTheNextOne) {
  for (int i = 0; i < 3; ++i) stage_alloc_actor(&stage_, i, 0, kActorAbsent);
  ChartObject objects[3] = {};
  const float rows[3][2] = {{10, 20}, {30, 40}, {15, 25}};
  // Actor 1 carries the holds at rows 10 to 20 and 30 to 40, actor 2 the one at 15 to 25. At row
  // 25 actor 1 must get its own next hold, although actor 2's still covers that row.
  const uint16_t carriers[3] = {1, 1, 2};
  for (int i = 0; i < 3; ++i) {
    objects[i].start_row = rows[i][0];
    objects[i].end_row = rows[i][1];
    objects[i].actor_index = carriers[i];
  }
  stage_.chart_objects = ChartObjectList{};
  // The list points straight at the local array, so it is valid only within this test, and results
  // can be compared by address.
  stage_.chart_objects.items = objects;
  stage_.chart_objects.count = 3;
  stage_.actors[1].carries_chart_object = 1;
  stage_.actors[2].carries_chart_object = 1;
  // Row 12 comes before actor 2's hold begins at 15, so that case too returns an upcoming hold.
  // Past the last end row, 40 for actor 1, there is none left and the result is null.
  const struct {
    const char* name;
    int actor;
    float row;
    const ChartObject* carried;
  } cases[] = {
      {"inside its first hold", 1, 12.0f, &objects[0]},
      {"between holds: the next", 1, 25.0f, &objects[1]},
      {"past its last", 1, 41.0f, nullptr},
      {"another carrier's hold", 2, 12.0f, &objects[2]},
      {"an actor that carries none", 0, 12.0f, nullptr},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stage_actor_carried_object(&stage_, &stage_.actors[c.actor], c.row), c.carried) << c.name;
}

}  // namespace
