/*
 * Checks what a rewind costs in charges and how controller state turns into lane steps, rewinds,
 * power and fire. The charge tests begin a rewind on a started level, step only its charge use
 * with the clock running backwards, end it and compare charges and stats; one test instead holds
 * the rewind action through whole frames. The polling tests write g_actions and call the poll
 * functions directly, one call for each frame. Since g_actions, g_chart and g_play are shared
 * globals, a test that runs several cases sets what it needs again for each.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../level_fixture.h"
#include "play/level/stand_ins.h"

namespace {
using level_test::g_actions;
using level_test::LevelTest;

class Rewind : public LevelTest {
 protected:
  // Runs the level's charge use for `seconds` of reversed song time.
  void reverse_for(float seconds) {
    g_play.clock.rate = -1.0f;
    g_play.clock.frame_dt = level_test::kDt;
    // Rounded rather than cut off, because the quotient can fall just below a whole number and
    // lose a frame.
    const int frames = int(std::lround(seconds / level_test::kDt));
    for (int i = 0; i < frames; ++i) level().update_rewind_charges();
  }
};

TEST_F(Rewind, ChargesTakenDuringARewindAndAtItsEnd) {
  struct Case {
    const char* what;
    uint64_t modifiers;
    float seconds;
    int charges_during, charges_after, used_after;
    bool free_end;
  };
  // A level starts with 10 charges, and one goes for every 2 s of rewinding. 5 s takes two on the
  // way, at 2 s and 4 s, and one at the end for the last second: 10 - 3 = 7. 2.2 s takes one at 2
  // s, and the end 0.2 s later costs nothing. Play type 2 counts the same three as used but keeps
  // all 10.
  const Case cases[] = {
      {"5 s: two during, one at the end", 0, 5.0f, 8, 7, 3, false},
      {"released 0.2 s after a charge: free end", 0, 2.2f, 9, 9, 1, true},
      {"1 s: one at the end", 0, 1.0f, 10, 9, 1, false},
      {"play type 2: none taken, all counted", 2, 5.0f, 10, 10, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start(0, c.modifiers);
    // A free end is recognised by rewind_end_frame being 0, so the frame count is first moved away
    // from 0.
    g_frame_state.frame_count = 1000;
    PlayerLevel& l = level();
    l.begin_rewind();
    EXPECT_EQ(l.stats.rewind_used, 1);
    reverse_for(c.seconds);
    EXPECT_EQ(l.charges, c.charges_during);
    EXPECT_NEAR(l.stats.rewind_seconds, c.seconds, 1e-3f);
    l.end_rewind();
    EXPECT_EQ(l.charges, c.charges_after);
    EXPECT_EQ(l.stats.rewind_charges_used, c.used_after);
    EXPECT_EQ(l.rewind_end_frame == 0, c.free_end);
    EXPECT_FALSE(l.rewind_flags & kRewindActive);
    play_leave_song();
  }
}

TEST_F(Rewind, ARewindBegunSoonAfterAnEndGetsItsChargeBack) {
  struct Case {
    uint32_t frames_later;
    float rate;
    uint64_t modifiers;
    int charges;
  };
  // The 1 s rewind costs one charge at its end, 10 to 9. Beginning again 29 frames later at rate
  // 0.5 returns it; 30 frames is too late, and at rate 1 even 10 frames does not return it. Under
  // play type 2 no charge was taken, so 10 stays 10.
  const Case cases[] = {{29, 0.5f, 0, 10}, {30, 0.5f, 0, 9}, {10, 1.0f, 0, 9}, {10, 0.5f, 2, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames_later << " frames, rate " << c.rate);
    start(0, c.modifiers);
    PlayerLevel& l = level();
    g_frame_state.frame_count = 1000;
    l.begin_rewind();
    reverse_for(1.0f);
    l.end_rewind();
    g_frame_state.frame_count += c.frames_later;
    // This has to come before the second begin, as reverse_for left the rate at -1.
    g_play.clock.rate = c.rate;
    l.begin_rewind();
    EXPECT_EQ(l.charges, c.charges);
    play_leave_song();
  }
}

TEST_F(Rewind, AvailabilityAndTheGauge) {
  start(0);
  PlayerLevel& l = level();
  EXPECT_TRUE(l.rewind_available());
  l.rewind_flags |= kRewindBlocked;
  EXPECT_FALSE(l.rewind_available());
  EXPECT_EQ(l.rewind_gauge_units(), 0);
  g_play.result = 1;  // failed: a blocked level may rewind
  EXPECT_TRUE(l.rewind_available());
  // The block is lifted first, so that the refusal below can only come from having no charges.
  l.rewind_flags &= uint8_t(~kRewindBlocked);
  l.charges = 0;
  EXPECT_FALSE(l.rewind_available());  // no charges, also after a failure
  l.charges = 4;
  // A charge is worth two units: 4 charges give 8, and the value 0.4 is 8 out of 20.
  EXPECT_EQ(l.rewind_gauge_units(), 8);
  EXPECT_FLOAT_EQ(l.rewind_gauge_value(), 0.4f);
  l.rewind_flags |= kRewindBlink;
  // The blink flag hides one charge's worth, 8 - 2 = 6.
  EXPECT_EQ(l.rewind_gauge_units(), 6);
  g_play.play_modifiers = 1;  // play type 1 forbids it
  EXPECT_FALSE(l.rewind_available());
}

// Through the song clock: no rewind before 0.5 s; the lock at 0.9 s ends it.
TEST_F(Rewind, TheClockStartsRewindsFromHalfASecondAndTheLockEndsThem) {
  start(0);
  g_actions.down[kActionRewind] = true;
  for (int i = 0; i < 20; ++i) frame();
  EXPECT_FALSE(g_play.rewinding());
  // Let go here, so that the hold further down is a new one and not the one already refused.
  g_actions.down[kActionRewind] = false;
  for (int i = 0; i < 60; ++i) frame();
  g_actions.down[kActionRewind] = true;
  frame();
  frame();
  EXPECT_TRUE(g_play.rewinding());
  EXPECT_TRUE(level().rewind_flags & kRewindActive);
  // The limit of 600 frames keeps the loop from running for ever if the lock does not come; the
  // assertion after it then reports that.
  for (int i = 0; i < 600 && !g_play.locked(); ++i) frame();
  ASSERT_TRUE(g_play.locked());
  frame();
  EXPECT_FALSE(g_play.rewinding());
  EXPECT_FALSE(level().rewind_flags & kRewindActive);
  EXPECT_LT(level().charges, 10);
}

class Polls : public LevelTest {};

TEST_F(Polls, HoldingLaneUpStepsAtOnceThenAfterHalfASecondThenEveryFifth) {
  start(0);
  g_chart.lane_count = 5;
  PlayInputState& in = level().input;
  LaneState lane = {0, 0, 0, 0};
  LaneRepeat rep = {255, 0.0f};
  // With frames of 0.01 s, frame numbers are hundredths of a second: the repeats come at 0.5, 0.7
  // and 0.9 s.
  g_play.clock.frame_dt = 0.01f;
  g_actions.down[kActionLaneUp] = true;
  g_actions.presses[kActionLaneUp] = 1;
  std::vector<std::pair<int, int32_t>> changes;  // (frame, lane)
  for (int f = 0; f < 150; ++f) {
    uint8_t out = 0;
    lane.changed = 0;
    play_poll_lane(&in, &out, &lane, &rep);
    // The press lasts for one poll only; left set, it would count as a new press on every frame
    // and hide the repeat.
    g_actions.presses[kActionLaneUp] = 0;
    if (lane.changed) changes.push_back({f, lane.lane});
  }
  // The action is held for 150 frames, yet there are only four steps: they lead from lane 0 to
  // lane 4, the top one of five.
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[0], std::make_pair(0, 1));
  // One frame of slack, because adding up 0.01f does not reach 0.5 exactly.
  EXPECT_NEAR(changes[1].first, 50, 1);
  EXPECT_NEAR(changes[2].first, 70, 1);
  EXPECT_NEAR(changes[3].first, 90, 1);
  EXPECT_EQ(changes[3].second, 4);
  EXPECT_EQ(in.press_steps, 1);
  EXPECT_EQ(in.repeat_steps, 3);
  // Two quick taps step twice; a new up press beats a held down.
  lane.lane = 0;
  // A new repeat state keeps the long hold above from adding steps to the taps.
  rep = {255, 0.0f};
  g_actions.down[kActionLaneUp] = true;
  for (int tap = 0; tap < 2; ++tap) {
    uint8_t out;
    g_actions.presses[kActionLaneUp] = 1;
    play_poll_lane(&in, &out, &lane, &rep);
  }
  EXPECT_EQ(lane.lane, 2);
  g_actions.down[kActionLaneDown] = true;
  g_actions.presses[kActionLaneUp] = 1;
  uint8_t out;
  play_poll_lane(&in, &out, &lane, &rep);
  EXPECT_EQ(lane.lane, 3);
}

TEST_F(Polls, FretsPickTheHighestLaneCappedByTheChart) {
  start(0);
  g_actions.frets = true;
  PlayInputState& in = level().input;
  LaneState lane = {0, 0, 0, 0};
  LaneRepeat rep = {255, 0.0f};
  struct Case {
    int lanes;
    std::vector<int> frets;
    int expect;  // 255: no fret
  };
  // The lane is the highest held fret, at most lane_count - 1: fret 4 on three lanes gives 2.
  const Case cases[] = {{5, {1, 3}, 3}, {3, {4}, 2}, {5, {}, 255}, {4, {0}, 0}};
  for (const Case& c : cases) {
    g_chart.lane_count = c.lanes;
    // The frets stay down in g_actions from one case to the next, so all are released first.
    for (int f = 0; f < 5; ++f) g_actions.down[kActionFret0 + f] = false;
    for (int f : c.frets) g_actions.down[kActionFret0 + f] = true;
    uint8_t out = 0;
    play_poll_lane(&in, &out, &lane, &rep);
    EXPECT_EQ(out, c.expect);
  }
}

// A controller without frets (the keyboard) may have keys bound to the fret
// actions: a held one picks its lane, highest first, capped by the chart;
// with none held the lane steps as before.
TEST_F(Polls, FretBindingsOfAControllerWithoutFretsPickTheLaneElseItSteps) {
  start(0);
  g_actions.frets = false;
  PlayInputState& in = level().input;
  g_play.clock.frame_dt = 0.01f;
  struct Case {
    const char* what;
    int lanes;
    std::vector<int> frets;
    bool step_up;
    int32_t lane;
    uint8_t out;
  };
  // Each case begins in lane 2, so a step up gives 3. With nothing held the output is still the
  // current lane, where a controller with frets gives 255.
  const Case cases[] = {
      {"key 4 on five lanes", 5, {3}, false, 3, 3},
      {"keys 1 and 2: the higher", 5, {0, 1}, false, 1, 1},
      {"key 5 on a two-lane chart", 2, {4}, false, 1, 1},
      {"key 1 wins over a step", 5, {0}, true, 0, 0},
      {"no key: the step", 5, {}, true, 3, 3},
      {"nothing held: the lane stays", 5, {}, false, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_chart.lane_count = c.lanes;
    LaneState lane = {2, 0, 0, 0};
    LaneRepeat rep = {255, 0.0f};
    for (int f = 0; f < 5; ++f) g_actions.down[kActionFret0 + f] = false;
    for (int f : c.frets) g_actions.down[kActionFret0 + f] = true;
    g_actions.down[kActionLaneUp] = c.step_up;
    g_actions.presses[kActionLaneUp] = c.step_up ? 1 : 0;
    uint8_t out = 0;
    play_poll_lane(&in, &out, &lane, &rep);
    EXPECT_EQ(lane.lane, c.lane);
    EXPECT_EQ(out, c.out);
  }
}

TEST_F(Polls, TheRewindAxisHoldsAfterTwoFramesAndReleasesAfterTen) {
  start(0);
  g_actions.axes_flag = true;
  PlayInputState& in = level().input;
  const float script[] = {0.2f, 0.2f, 0.1f, 0.1f, 0.2f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f,
                          0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
  // Held from the second frame at 0.15 or more; the tenth frame in a row
  // below releases it (index 14), the frame at 0.2 (index 4) restarts the count.
  const bool held[] = {false, true, true, true, true, true, true, true, true,
                       true,  true, true, true, true, false, false, false, false};
  // Without the restart at index 4, the low frames at 2 and 3 would count too and the release
  // would come at index 12 instead of 14.
  for (size_t i = 0; i < sizeof script / sizeof script[0]; ++i) {
    g_actions.axes[kAxisRewind] = script[i];
    EXPECT_EQ(play_poll_rewind_input(&in), held[i]) << i;
  }
  // Pressed once per hold; the latch clears with the hold.
  g_actions.axes_flag = false;
  // With the axes off, the button alone decides whether the rewind is held.
  g_actions.down[kActionRewind] = true;
  play_update_tilt_gesture(&in);
  EXPECT_TRUE(play_poll_rewind_pressed(&in));
  EXPECT_FALSE(play_poll_rewind_pressed(&in));
  // The input freeze: rewind and power read false, the latch clears.
  g_play.input_freeze = 2;
  g_actions.presses[kActionPower] = 1;
  EXPECT_FALSE(play_poll_rewind_held(&in));
  EXPECT_FALSE(play_power_input_pressed(&in));
  play_update_tilt_gesture(&in);
  EXPECT_EQ(in.rewind_latch, 0);
  g_play.input_freeze = 0;
  // The press set during the freeze is still there: the freeze hid it and did not use it up.
  EXPECT_TRUE(play_power_input_pressed(&in));
}

TEST_F(Polls, TiltNeedsFiveFramesEachWay) {
  start(0);
  g_actions.axes_flag = true;
  PlayInputState& in = level().input;
  g_actions.axes[kAxisTilt] = -0.9f;
  // Four frames are one too few. The fifth gives state 1 and the next one state 2, so a tilt just
  // made differs from one being held.
  for (int i = 0; i < 4; ++i) play_update_tilt_gesture(&in);
  EXPECT_EQ(in.tilt_state, 0);
  play_update_tilt_gesture(&in);
  EXPECT_EQ(in.tilt_state, 1);
  play_update_tilt_gesture(&in);
  EXPECT_EQ(in.tilt_state, 2);
  g_actions.axes[kAxisTilt] = 0.5f;
  for (int i = 0; i < 5; ++i) play_update_tilt_gesture(&in);
  EXPECT_EQ(in.tilt_state, 0);
  // Fire: a press is a new press; held follows the button.
  g_actions.presses[kActionFire] = 3;
  g_actions.down[kActionFire] = true;
  EXPECT_TRUE(play_poll_fire_press(&in));
  EXPECT_TRUE(play_poll_fire_held(&in));
}

}  // namespace
