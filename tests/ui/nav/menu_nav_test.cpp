// Menu cursor repeat, the unbounded pair and the slider with its sounds.
#include "ui/nav/menu_nav.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generated/content_ids.h"

namespace {

constexpr float kDt = 1.0f / 60.0f;
// A step that keeps the repeat times off frame boundaries.
constexpr float kDtOff = 0.02f;
// The flags are forward pressed, back pressed, forward held and back held. A press sets its held
// flag too, as on the first frame of a hold.
constexpr NavActions kNone{false, false, false, false};
constexpr NavActions kForwardPress{true, false, true, false};
constexpr NavActions kForwardHeld{false, false, true, false};
constexpr NavActions kBackPress{false, true, false, true};

TEST(MenuNav, HeldDownRepeatsAfterTheDelayAndStopsAtTheEnd) {
  MenuRepeat r{};
  int32_t index = 0;
  std::vector<int> step_frames;
  for (int frame = 0; frame < 120; ++frame) {
    const int32_t s = ui_step_menu_nav(&r, frame == 0 ? kForwardPress : kForwardHeld, index, 5, kMenuFirstDelay,
                                       kMenuRepeatPeriod, kDtOff);
    ASSERT_GE(s, 0);
    // The navigation call only returns the step. The test applies it, and passing the new index
    // back in is what lets a later repeat see the end of the list.
    if (s) step_frames.push_back(frame), index += s;
  }
  // The press, then 0.25 s + 1/60 s (14 frames of 0.02 s), then every 0.1 s.
  EXPECT_EQ(step_frames, (std::vector<int>{0, 14, 19, 24}));
  // Four steps lead from 0 to 4, the last of five entries; the 95 frames still held after frame 24
  // add nothing.
  EXPECT_EQ(index, 4) << "never past the last entry";
}

// A press is not held back by the ends of the list: back at index 0 gives -1 and forward at index
// 4 of 5 gives 1, so a caller has to wrap or clamp the result itself. Only held repeats stop at
// the end.
TEST(MenuNav, PressesAndPendingSteps) {
  const struct {
    const char* name;
    NavActions in;
    int32_t pending, index, want;
  } cases[] = {
      {"back at index 0 still steps", kBackPress, 0, 0, -1},
      {"both pressed: forward wins", {true, true, true, true}, 0, 2, 1},
      {"pending forward acts as a press", kNone, 1, 2, 1},
      {"pending back acts as a press", kNone, -1, 2, -1},
      {"forward press at the end still steps", kForwardPress, 0, 4, 1},
      {"nothing", kNone, 0, 2, 0},
  };
  for (const auto& c : cases) {
    MenuRepeat r{0.0f, 0, c.pending};
    EXPECT_EQ(ui_step_menu_nav(&r, c.in, c.index, 5, kMenuFirstDelay, kMenuRepeatPeriod, kDt), c.want) << c.name;
    EXPECT_EQ(r.pending, 0) << c.name << ": the pending step is used once";
  }
}

TEST(MenuNav, PairRepeatsWithoutBounds) {
  // State -1 is the resting state; an update with neither direction held brings it back after the
  // repeats.
  PairRepeat r{0.0f, -1};
  std::vector<int> steps;
  for (int frame = 0; frame < 40; ++frame) {
    const int32_t s = ui_step_menu_nav_pair(&r, frame == 0 ? kForwardPress : kForwardHeld, kDtOff);
    if (s) steps.push_back(frame);
  }
  // The press, then the first repeat one frame plus 0.25 s later.
  EXPECT_EQ(steps, (std::vector<int>{0, 14, 19, 24, 29, 34, 39}));
  ui_step_menu_nav_pair(&r, kNone, kDt);
  EXPECT_EQ(r.state, -1);
}

std::vector<std::string> g_slider_log;
// Only the ramp loop returns a nonzero value. The slider keeps it in ramp_sound, so finding 77
// there shows that the loop was started through this function.
uint32_t log_play(uint32_t slot) {
  g_slider_log.push_back(slot == kSoundSlotMoved ? "step" : slot == kSoundSlotLimit ? "limit" : "loop");
  return slot == kSoundSlotRamp ? 77 : 0;
}
void log_keep(uint32_t) {}
void log_release(uint32_t) { g_slider_log.push_back("release"); }
constexpr SliderSoundOps kLogSounds{log_play, log_keep, log_release};

// The two limits sound different: a further up at 200 plays only the limit sound, while a further
// down at -50 plays the step first and then the limit. Arriving exactly at a limit counts as an
// ordinary step.
TEST(SliderInput, StepsAtTheLimits) {
  static const SliderDesc desc{100.0f, 200.0f, 3, 4, 30.0f, 1};
  const struct {
    const char* name;
    int32_t value;
    bool down, up;
    int32_t want;
    std::vector<std::string> sounds;
  } cases[] = {
      {"up at 200 plays only the limit", 200, false, true, 200, {"limit"}},
      {"down at -50 plays step and limit", -50, true, false, -50, {"step", "limit"}},
      {"down from -49 reaches exactly -50", -49, true, false, -50, {"step"}},
      {"up from 199 reaches exactly 200", 199, false, true, 200, {"step"}},
      {"up in range", 10, false, true, 11, {"step"}},
      {"down in range", 10, true, false, 9, {"step"}},
  };
  for (const auto& c : cases) {
    g_slider_log.clear();
    // Shown position and value start equal and the state is 0, so the call sees a fresh press and
    // not a ramp under way.
    SliderInput s{0.0f, float(c.value), c.value, 0, 0, 0, &desc};
    ui_step_slider(&s, c.down, c.up, kDt, kLogSounds);
    EXPECT_EQ(s.value, c.want) << c.name;
    EXPECT_EQ(g_slider_log, c.sounds) << c.name;
  }
}

TEST(SliderInput, RampingDownRoundsUpAndLoopsWhenFast) {
  static const SliderDesc desc{100.0f, 600.0f, 3, 4, 30.0f, 1};
  g_slider_log.clear();
  // The slider is already ramping down: speed -20, shown 10.7, value 11, state -1. At that speed
  // one update takes about 20 / 60 = 0.33 off, so the shown position stays between 10 and 11 and
  // has to read as the higher number.
  SliderInput s{-20.0f, 10.7f, 11, -1, 0, 0, &desc};
  ui_step_slider(&s, true, false, kDt, kLogSounds);
  EXPECT_EQ(s.value, 11) << "a shown value of 10.5 reads 11 while ramping down";
  // The count of 30 ends the loop even if the value never reaches 0.
  for (int i = 0; i < 30 && s.value > 0; ++i) ui_step_slider(&s, true, false, kDt, kLogSounds);
  EXPECT_EQ(s.ramp_sound, 77u) << "the loop starts once the ramp is fast";
  // Letting go of both directions ends the ramp: the state returns to 0, the loop is released and
  // its stored value cleared, and a closing step sound follows the release.
  ui_step_slider(&s, false, false, kDt, kLogSounds);
  EXPECT_EQ(s.state, 0);
  EXPECT_EQ(s.ramp_sound, 0u);
  ASSERT_GE(g_slider_log.size(), 2u);
  EXPECT_EQ(g_slider_log[g_slider_log.size() - 2], "release");
  EXPECT_EQ(g_slider_log.back(), "step");
}

TEST(SliderInput, RampStopsAtTheTop) {
  static const SliderDesc desc{1000.0f, 5000.0f, 3, 4, 1e9f, 0};
  SliderInput s{0.0f, 195.0f, 195, 1, 0, 0, &desc};
  // The ramp has only 5 units to go, so most of these updates push against the limit. Exact
  // equality below shows that the position is held at 200 and does not overshoot.
  for (int i = 0; i < 60; ++i) ui_step_slider(&s, false, true, kDt, kLogSounds);
  EXPECT_EQ(s.shown, 200.0f);
  EXPECT_EQ(s.value, 200);
}

}  // namespace
