// The kind registry, the fade rules and the fixed matrix every kind shares.
#include <gtest/gtest.h>

#include "core/math/mat34.h"
#include "env/scene/globals.h"
#include "env/scene/layers.h"

namespace {

// The address of each ops entry serves as its identity; the entries stay zeroed. The list holds
// one type more than the registry has room for, and 96 stands in it twice, at indexes 1 and 7.
TEST(EnvKinds, RegistryKeepsOrderFindsTheFirstAndRefusesAnEleventh) {
  // The registry is global, so entries left by an earlier test would take slots and make the
  // registrations below fail.
  env_clear_kinds();
  EnvKindOps ops[kEnvKindCapacity + 1] = {};
  const uint32_t types[] = {91, 96, 115, 120, 131, 132, 163, 96, 200, 201, 202};
  for (uint32_t i = 0; i < kEnvKindCapacity; ++i) EXPECT_TRUE(env_register_kind(types[i], &ops[i])) << i;
  // A refused registration must leave the count at capacity, and its type, 202, must stay unknown
  // to the lookups below.
  EXPECT_FALSE(env_register_kind(types[kEnvKindCapacity], &ops[kEnvKindCapacity]));
  EXPECT_EQ(g_env_kind_count, kEnvKindCapacity);
  EXPECT_FALSE(env_register_kind(5, nullptr));
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(g_env_kinds[i].record_type, types[i]);
  struct Case {
    uint32_t type;
    const EnvKindOps* ops;
  } cases[] = {
      {91, &ops[0]}, {96, &ops[1]},  // the first of two entries for 96
      {163, &ops[6]}, {202, nullptr}, {0, nullptr}, {71, nullptr},
  };
  // Lookup returns the registered pointer itself: 96 gives &ops[1], not &ops[7]. Types that hold
  // no entry give null.
  for (const Case& c : cases) EXPECT_EQ(env_find_kind(c.type), c.ops) << c.type;
  env_clear_kinds();
  EXPECT_EQ(env_find_kind(91), nullptr);
  // Registering works again after the table was full, so clearing frees the slots as well as
  // hiding the entries.
  EXPECT_TRUE(env_register_kind(91, &ops[0]));
  // The entry registered above points into the local ops array, so it has to go before that array
  // does.
  env_clear_kinds();
}

// A kind's begin hook registers it only when the database holds its
// records: the argument's low byte.
TEST(EnvKinds, BeginRegistersOnlyKindsWithRecords) {
  env_clear_kinds();
  EnvKindOps ops[3] = {};
  EXPECT_FALSE(env_begin_kind(0x100, 91, &ops[0]));  // high bits alone: no records
  EXPECT_TRUE(env_begin_kind(1, 96, &ops[1]));
  EXPECT_TRUE(env_begin_kind(0x201, 115, &ops[2]));
  // Three calls, two entries: the refused kind takes no slot.
  EXPECT_EQ(g_env_kind_count, 2u);
  EXPECT_EQ(env_find_kind(91), nullptr);
  EXPECT_EQ(env_find_kind(96), &ops[1]);
  EXPECT_EQ(env_find_kind(115), &ops[2]);
  env_clear_kinds();
}

// Show and hide jump straight to an end level. Fade in and fade out change only the state and keep
// the level, so a fade reversed at 7 carries on from 7.
TEST(EnvFade, EventsFollowTheirRules) {
  struct Case {
    EnvFade before;
    int32_t code;
    EnvFade after;
  } cases[] = {
      {{kEnvHidden, 0}, kEnvShow, {kEnvVisible, kEnvFadeFull}},
      {{kEnvFadingIn, 100}, kEnvHide, {kEnvHidden, 0}},
      {{kEnvVisible, kEnvFadeFull}, kEnvFadeIn, {kEnvVisible, kEnvFadeFull}},  // stays visible
      {{kEnvHidden, 0}, kEnvFadeIn, {kEnvFadingIn, 0}},
      {{kEnvFadingOut, 500}, kEnvFadeIn, {kEnvFadingIn, 500}},
      {{kEnvHidden, 0}, kEnvFadeOut, {kEnvHidden, 0}},  // stays hidden
      {{kEnvVisible, kEnvFadeFull}, kEnvFadeOut, {kEnvFadingOut, kEnvFadeFull}},
      {{kEnvFadingIn, 7}, kEnvFadeOut, {kEnvFadingOut, 7}},
      {{kEnvFadingIn, 7}, 4, {kEnvFadingIn, 7}},  // unknown code: nothing
      {{kEnvFadingIn, 7}, -1, {kEnvFadingIn, 7}},
  };
  for (const Case& c : cases) {
    EnvFade f = c.before;
    env_apply_fade_event(c.code, &f);
    EXPECT_EQ(f.state, c.after.state) << int(c.before.state) << " " << c.code;
    EXPECT_EQ(f.level, c.after.level) << int(c.before.state) << " " << c.code;
  }
}

TEST(EnvFade, FadesTakeThirtyEightUpdates) {
  env_init_constants();
  // The counts below rest on this step: 37 x 874 = 32338 falls 430 short of full, and the 38th
  // step would overshoot, so it is held at full.
  ASSERT_EQ(g_env_fade_step, 874);
  EnvFade f{};
  env_apply_fade_event(kEnvHide, &f);
  env_apply_fade_event(kEnvFadeIn, &f);
  for (int i = 0; i < 37; ++i) env_step_fade(&f);
  EXPECT_EQ(f.state, kEnvFadingIn);
  EXPECT_EQ(f.level, 37 * 874);
  env_step_fade(&f);
  EXPECT_EQ(f.state, kEnvVisible);
  EXPECT_EQ(f.level, kEnvFadeFull);
  env_step_fade(&f);  // steady states keep their level
  EXPECT_EQ(f.level, kEnvFadeFull);

  env_apply_fade_event(kEnvFadeOut, &f);
  for (int i = 0; i < 37; ++i) env_step_fade(&f);
  EXPECT_EQ(f.state, kEnvFadingOut);
  EXPECT_EQ(f.level, 430);
  // 430 is less than one step, so the level stops at 0 instead of going negative.
  env_step_fade(&f);
  EXPECT_EQ(f.state, kEnvHidden);
  EXPECT_EQ(f.level, 0);
  env_step_fade(&f);
  EXPECT_EQ(f.level, 0);
}

TEST(EnvKinds, QuarterTurnMapsXToMinusZ) {
  // Rows (0 0 1 0), (0 1 0 0), (-1 0 0 0): a column vector x turns into -z.
  const float x[3] = {1, 0, 0};
  float out[3];
  // Each component is a row's dot product with x. The transposed matrix would give +1 in z, so
  // this pins the row convention as well as the angle.
  for (int r = 0; r < 3; ++r)
    out[r] = kQuarterTurn.r[r].x * x[0] + kQuarterTurn.r[r].y * x[1] + kQuarterTurn.r[r].z * x[2];
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_EQ(out[2], -1.0f);
}

}  // namespace
