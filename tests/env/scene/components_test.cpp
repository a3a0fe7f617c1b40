// The kinds' components: the kinds that draw planets count as users of the
// planet kinds' set-up from their begin to their leave, once each however
// often the hooks run, and nothing happens without the kind's rows.
#include <gtest/gtest.h>

#include "core/memory/arena.h"
#include "data/database/components.h"
#include "env/scene/components.h"
#include "env/scene/draw.h"
#include "env/kinds/mesh_background.h"
#include "env/sky/planet_kinds.h"
#include "env/scene/layers.h"

namespace {

struct EnvComponents : ::testing::Test {
  void SetUp() override {
    env_forget_planet_kinds();
    env_clear_kinds();
    env_forget_draw_type();
  }
  // The mesh background's begin set up its emitter classes in this test's
  // renderer registry; a later test's renderer must not find them set up.
  void TearDown() override {
    env_reset_mesh_bg_setup();
    env_forget_planet_kinds();
    env_clear_kinds();
    env_forget_draw_type();
  }
  ArenaScope arena;
};

TEST_F(EnvComponents, PlanetKindsCountEachDrawingKindOnceFromBeginToLeave) {
  const struct {
    const char* what;
    void (*construct)(ComponentSlot*);
    uint32_t record_type;
    bool registers;  // the kind's operations are registered too
  } kinds[] = {
      {"turning world", env_component_turning_world, kRecordTurningWorld, true},
      {"mesh background", env_component_mesh_background, kRecordMeshBackground, true},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.what);
    ComponentSlot slot{};
    k.construct(&slot);
    ASSERT_NE(slot.begin, nullptr);
    ASSERT_NE(slot.leave, nullptr);
    slot.begin(&slot, 0x100);
    EXPECT_EQ(env_planet_kind_users(), 0u) << "no rows: no set-up";
    slot.begin(&slot, 1);
    EXPECT_EQ(env_planet_kind_users(), 1u);
    EXPECT_NE(env_planet_kind(0), nullptr);
    EXPECT_EQ(env_find_kind(k.record_type) != nullptr, k.registers);
    slot.begin(&slot, 1);
    EXPECT_EQ(env_planet_kind_users(), 1u) << "a second begin counts no second user";
    slot.leave(&slot);
    EXPECT_EQ(env_planet_kind_users(), 0u);
    slot.leave(&slot);
    EXPECT_EQ(env_planet_kind_users(), 0u) << "a second leave removes nobody";
    env_clear_kinds();
  }
}

TEST_F(EnvComponents, BothKindsShareOneSetUp) {
  ComponentSlot world{}, background{};
  env_component_turning_world(&world);
  env_component_mesh_background(&background);
  world.begin(&world, 1);
  background.begin(&background, 1);
  EXPECT_EQ(env_planet_kind_users(), 2u);
  world.leave(&world);
  EXPECT_EQ(env_planet_kind_users(), 1u);
  EXPECT_NE(env_planet_kind(3), nullptr) << "the other kind still uses them";
  background.leave(&background);
  const ArenaMark before = arena_mark();
  world.begin(&world, 1);
  EXPECT_EQ(arena_mark(), before) << "tables are built once a run";
  world.leave(&world);
}

}  // namespace
