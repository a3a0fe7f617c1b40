// The actors' world matrices and which actors draw: scale by type and view,
// the pivot turned into the pose, and nothing for an inactive actor or a
// type without a model.
#include "stage/stage_actor_draw.h"

#include <gtest/gtest.h>

#include <cmath>

#include "play/draw/layout.h"
#include "play/song/play.h"
#include "stage/lane/stage.h"
#include "stage/stage_actor.h"

namespace {

const uint8_t kSomeModelBytes[4] = {};

struct ActorDraw : ::testing::Test {
  void SetUp() override {
    g_play = PlayGlobals{};
    stage = LaneStage{};
    stage_actor_init(&actor, 2, 0, kActorHovering);
    actor.active = 1;
    actor.pose.r[0].w = 3.0f;
    actor.pose.r[1].w = -1.0f;
  }
  LaneStage stage;
  StageActor actor;
};

TEST_F(ActorDraw, WorldScalesTheRowsAndTurnsThePivotIntoThePose) {
  const float g = 1.2f * stage_actor_view_scale();
  ActorTypeRecord type{};
  type.scale = 2.0f;
  type.pivot[0] = 0.5f;
  type.pivot[1] = 0.25f;
  const struct {
    const char* name;
    const ActorTypeRecord* type;
    float scale;
    Vec4 moved;  // translation less the pose's
  } cases[] = {
      {"no type: the view scale alone", nullptr, g, Vec4{0, 0, 0, 0}},
      // The base pose turns x into z: the pivot (0.5, 0.25, 0) ends at
      // (0, 0.25, 0.5) x 2g.
      {"a type: its scale and pivot", &type, 2.0f * g, Vec4{0, 0.25f * 2.0f * g, 0.5f * 2.0f * g, 0}},
  };
  for (const auto& c : cases) {
    const Mat34 w = stage_actor_world_from_pose(&actor, c.type, actor.pose, 0.0f);
    const float len = std::sqrt(w.r[0].x * w.r[0].x + w.r[1].x * w.r[1].x + w.r[2].x * w.r[2].x);
    EXPECT_NEAR(len, c.scale, 1e-5f) << c.name;
    EXPECT_NEAR(w.r[0].w - 3.0f, c.moved.x, 1e-5f) << c.name;
    EXPECT_NEAR(w.r[1].w + 1.0f, c.moved.y, 1e-5f) << c.name;
    EXPECT_NEAR(w.r[2].w, c.moved.z, 1e-5f) << c.name;
  }
}

TEST_F(ActorDraw, OnlyActiveActorsOfATypeWithAModelDrawAndKeepTheirWorld) {
  stage.type_count = 1;
  stage.type_records[0].scale = 1.0f;
  const struct {
    const char* name;
    uint8_t active;
    uint8_t type;
    const uint8_t* model;
    bool drawn;
  } cases[] = {
      {"typed with a model", 1, 0, kSomeModelBytes, true},
      {"inactive", 0, 0, kSomeModelBytes, false},
      {"no type", 1, kActorNoType, kSomeModelBytes, false},
      {"a type without a model", 1, 0, nullptr, false},
  };
  for (const auto& c : cases) {
    actor.active = c.active;
    actor.type = c.type;
    actor.has_last_world = 0;
    stage.type_records[0].model = c.model;
    EXPECT_EQ(stage_actor_draw(&actor, &stage, 0.0f), c.drawn) << c.name;
    EXPECT_EQ(actor.has_last_world != 0, c.drawn) << c.name;
  }
}

}  // namespace
