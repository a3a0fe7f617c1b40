// The front-end flow's steps on the menu environment, through a kind that
// records its calls.
#include "env/kinds/menu.h"

#include <gtest/gtest.h>

#include <string>

#include "core/math/random.h"
#include "env/scene/globals.h"
#include "env/scene/layers.h"
#include "fx/play_view.h"

namespace {

// Stands in for a real environment kind, so that the menu flow's steps can be checked by the calls
// they make. The callbacks append a word each to one log, while reset, update and event also
// change the fade held in the same object, so a test can read both the order of the calls and the
// fade they leave. The flow reaches this object through the globals g_menu_env_ops and g_menu_env,
// which have to be set before the flow is entered.
struct MenuKind {
  EnvFade fade;
  std::string log;
};
MenuKind g_kind;

MenuKind* as(void* data) { return static_cast<MenuKind*>(data); }
float g_started_at = -1.0f, g_second_time = -1.0f;
void k_start(void* data, float time, float second_time, const PlayView&) {
  as(data)->log += "start ";
  g_started_at = time;
  g_second_time = second_time;
}
void k_stop(void* data) { as(data)->log += "stop "; }
void k_reset(void* data, const PlayView&) {
  as(data)->log += "reset ";
  as(data)->fade = EnvFade{kEnvVisible, kEnvFadeFull};
}
void k_update(void* data, const PlayView&) {
  as(data)->log += "update ";
  env_step_fade(&as(data)->fade);
}
void k_draw(void* data, uint32_t, const PlayView&) { as(data)->log += "draw "; }
// Despite its name, the first parameter is the kind object, as in the other callbacks; the event
// itself is the code.
void k_event(void* event, int32_t code) {
  as(event)->log += "event" + std::to_string(code) + " ";
  env_apply_fade_event(code, &as(event)->fade);
}

EnvKindOps menu_ops() {
  EnvKindOps ops{};
  ops.start = k_start;
  ops.stop = k_stop;
  ops.reset = k_reset;
  ops.update = k_update;
  ops.draw = k_draw;
  ops.event = k_event;
  return ops;
}

TEST(MenuEnvironment, FlowStepsRunInOrderAndDrawBlackUntilTheFirstUpdate) {
  env_init_constants();
  const EnvKindOps ops = menu_ops();
  g_kind = MenuKind{};
  g_menu_env_ops = &ops;
  g_menu_env = &g_kind;
  RandState rand{};
  rand_seed_taus88(7, &rand);
  // The copy yields the number env_menu_enter will take next, so the start time can be predicted
  // without advancing the generator passed in.
  RandState copy = rand;
  const uint32_t r = rand_next(&copy);

  EnvMenuFlow flow{};
  const ArenaMark before = arena_mark();
  env_menu_enter(&flow, &rand, PlayView{});
  EXPECT_EQ(g_kind.log, "start reset event1 event2 ");
  EXPECT_EQ(g_kind.fade.state, kEnvFadingIn);  // faded in from black
  EXPECT_EQ(g_kind.fade.level, 0);
  EXPECT_GE(g_env_time, 0.0f);
  EXPECT_LT(g_env_time, 2400.0f);
  // The 32-bit number is scaled to 2400 seconds: 2147483648, half the range, would give 1200.
  EXPECT_FLOAT_EQ(g_env_time, float(double(r) * 2400.0 / 4294967296.0));
  // The kind starts at that time, its second time 0.
  EXPECT_EQ(g_started_at, g_env_time);
  EXPECT_EQ(g_second_time, 0.0f);

  g_kind.log.clear();
  EXPECT_FALSE(env_menu_draw(&flow, PlayView{}));  // black: not updated yet
  EXPECT_EQ(g_kind.log, "");
  const float t0 = g_env_time;
  env_menu_update(&flow, 0.5f, PlayView{});
  EXPECT_FLOAT_EQ(g_env_time, t0 + 0.5f);
  // One update adds one fade step to level 0, whatever the time step, because k_update is not
  // given the 0.5 s.
  EXPECT_EQ(g_kind.fade.level, g_env_fade_step);
  EXPECT_TRUE(env_menu_draw(&flow, PlayView{}));
  EXPECT_EQ(g_kind.log, "update draw ");

  arena_alloc(64, 16);  // a screen's memory, given back on leave
  g_kind.log.clear();
  env_menu_leave(&flow);
  EXPECT_EQ(g_kind.log, "stop ");
  EXPECT_EQ(arena_mark(), before);
  // The table is a local of this test, so the global must not keep pointing at it after the
  // return.
  g_menu_env_ops = nullptr;
  g_menu_env = nullptr;
}

TEST(MenuEnvironment, WithoutAnEnvironmentTheStepsDoNothingAndTheScreenStaysBlack) {
  g_menu_env_ops = nullptr;
  g_menu_env = nullptr;
  RandState rand{};
  rand_seed_taus88(3, &rand);
  EnvMenuFlow flow{};
  env_menu_enter(&flow, &rand, PlayView{});
  const float t0 = g_env_time;
  env_menu_update(&flow, 0.25f, PlayView{});
  EXPECT_FLOAT_EQ(g_env_time, t0 + 0.25f);  // the clock runs regardless
  EXPECT_FALSE(env_menu_draw(&flow, PlayView{}));
  env_menu_leave(&flow);
}

}  // namespace
