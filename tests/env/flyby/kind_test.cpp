// The deep-space backdrop kind: its component registers it only when the
// database holds its rows, and a checkpoint restore cuts the flyby field
// back to the saved objects while its spawn clock and bins stay.
#include <gtest/gtest.h>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "data/database/components.h"
#include "env/scene/components.h"
#include "env/scene/draw.h"
#include "env/flyby/kind.h"

namespace {

TEST(FlybyKind, ComponentRegistersTheKindOnlyWithItsRows) {
  const struct {
    const char* what;
    uint32_t argument;
    bool registered;
  } cases[] = {
      {"no rows", 0x100, false},
      {"rows", 1, true},
  };
  for (const auto& c : cases) {
    env_clear_kinds();
    env_forget_draw_type();
    ComponentSlot slot{};
    env_component_flyby(&slot);
    ASSERT_NE(slot.begin, nullptr);
    slot.begin(&slot, c.argument);
    EXPECT_EQ(env_find_kind(kRecordFlyby), c.registered ? &kFlybySkyOps : nullptr) << c.what;
  }
  env_set_slot_geometry(kEnvSlotField, nullptr);
  env_forget_draw_type();
  env_clear_kinds();
}

TEST(FlybyKind, CheckpointRestoreCutsTheFieldBackAndKeepsItsBins) {
  ArenaScope arena;
  const RandState saved = g_rand_state;
  rand_seed_taus88(9, &g_rand_state);
  void* kind = kFlybySkyOps.create(AssetRowHandle{});
  ASSERT_NE(kind, nullptr);
  FlybyField& f = static_cast<FlybySky*>(kind)->flyby;
  const Mat34 cam{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  ASSERT_TRUE(env_flyby_start(&f, &kFlybyParams, nullptr, 2.0f,
                              env_flyby_view_from_camera(cam, 0.75f, Vec4{0, 0, -1, 0})));
  kFlybySkyOps.save_checkpoint(kind);
  const uint32_t saved_count = f.count;
  float loud[kFlybyEnvelopeChannels] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  env_flyby_follow_spectrum(&f, 0.5f, loud, false);
  env_flyby_advance(&f, 1.0f);
  ASSERT_GT(f.count, saved_count);
  const float next = f.next_spawn, level = f.bins[3].position;
  kFlybySkyOps.restore_checkpoint(kind);
  EXPECT_EQ(f.count, saved_count);
  EXPECT_EQ(f.next_spawn, next);
  EXPECT_EQ(f.bins[3].position, level);
  g_rand_state = saved;
}

// The draw sizes each model's run of instance records by its group's count:
// a restore that brings back objects a rewind dropped, or drops objects
// spawned since the save, counts the groups from the objects it keeps.
TEST(FlybyKind, ACheckpointRestoreCountsTheDrawGroupsOfTheObjectsItKeeps) {
  ArenaScope arena;
  const RandState saved = g_rand_state;
  rand_seed_taus88(9, &g_rand_state);
  void* kind = kFlybySkyOps.create(AssetRowHandle{});
  ASSERT_NE(kind, nullptr);
  FlybyField& f = static_cast<FlybySky*>(kind)->flyby;
  static const uint8_t model_bytes = 0;
  FlybyModelInfo models[kFlybyModels];
  for (FlybyModelInfo& m : models) m = FlybyModelInfo{&model_bytes, 1, 1.0f};
  const Mat34 cam{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  ASSERT_TRUE(env_flyby_start(&f, &kFlybyParams, models, 4.0f,
                              env_flyby_view_from_camera(cam, 0.75f, Vec4{0, 0, -1, 0})));
  const auto expect_groups_count_the_objects = [&](const char* when) {
    uint32_t groups[kFlybyDrawGroups] = {};
    for (uint32_t i = 0; i < f.count; i++) groups[f.objects[i].model * 3u + f.objects[i].lod]++;
    for (uint32_t g = 0; g < kFlybyDrawGroups; g++) EXPECT_EQ(f.group_objects[g], groups[g]) << when << ", group " << g;
  };
  env_flyby_advance(&f, 1.0f);
  kFlybySkyOps.save_checkpoint(kind);
  const uint32_t saved_count = f.count;
  env_flyby_rewind(&f, 0.5f);
  ASSERT_LT(f.count, saved_count);
  kFlybySkyOps.restore_checkpoint(kind);
  ASSERT_EQ(f.count, saved_count);
  expect_groups_count_the_objects("objects a rewind dropped brought back");
  env_flyby_advance(&f, 2.0f);
  ASSERT_GT(f.count, saved_count);
  kFlybySkyOps.restore_checkpoint(kind);
  ASSERT_EQ(f.count, saved_count);
  expect_groups_count_the_objects("objects spawned since the save dropped");
  g_rand_state = saved;
}

}  // namespace
