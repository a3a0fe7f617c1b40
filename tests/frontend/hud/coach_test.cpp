// The tutorial coach: the lane planner on small charts, the steps' hints,
// the scripted prompts, the rewind and power coaching, the springs and the
// song-over prompts, with the play replaced by fake services.
#include "frontend/hud/coach.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "data_tables/play/song_tables.h"
#include "play/items/pickups.h"
#include "play/level/player_level.h"
#include "ui/panels/anchored_rect.h"

namespace {

// ---- Charts ------------------------------------------------------------------------------

ChartWord ct_event(uint32_t kind, uint32_t lane) { return (kind << 21) | (lane << 18); }

struct CtChart {
  std::vector<ChartWord> words;
  Chart chart{};
  CtChart(int32_t rows, int32_t lanes) : words(size_t(rows), 0u) { chart = {words.data(), rows, lanes, 1}; }
  void note(int32_t row, int32_t lane) { words[size_t(row)] |= 1u << lane; }
  void event(int32_t row, uint32_t kind, uint32_t lane) { words[size_t(row)] |= ct_event(kind, lane); }
  std::vector<uint8_t> plan() const {
    std::vector<uint8_t> path(words.size(), 0u);
    hud_plan_tutorial_path(chart, path.data());
    return path;
  }
};

TEST(CoachPlan, NoEventsLeaveNoAdvice) {
  CtChart c(64, 3);
  for (int32_t r = 0; r < 64; r += 4) c.note(r, r / 4 % 3);
  for (uint8_t b : c.plan()) EXPECT_EQ(b, kCoachPathEnd);
}

TEST(CoachPlan, LaneEventsMarkTheirRowAndKeepTheLane) {
  CtChart c(40, 3);
  c.event(5, 3, 2);
  c.event(9, 4, 0);
  c.event(30, 1, 1);  // a lane target equal to the starting lane (3 / 2)
  const std::vector<uint8_t> path = c.plan();
  EXPECT_EQ(path[5], 0xF2);
  EXPECT_EQ(path[9], 0xF0);
  // After the lane events the plan goes on from lane 1, where it started.
  for (int32_t r = 10; r <= 30; ++r) EXPECT_EQ(path[size_t(r)] & 15, 1) << r;
  EXPECT_EQ(path[31], kCoachPathEnd);
}

TEST(CoachPlan, MovesTowardTheEventLaneAndDodges) {
  struct Case {
    const char* name;
    int32_t lanes;
    std::vector<int32_t> notes;  // row x 8 + lane
    int32_t event_row, event_lane;
    int32_t check_row, advised;  // the advice at check_row
  };
  const Case cases[] = {
      {"free lanes: up to lane 2", 3, {}, 20, 2, 20, 2},
      {"free lanes: down to lane 0", 5, {}, 20, 0, 20, 0},
      {"a note in lane 1 at row 12: the plan leaves it", 3, {12 * 8 + 1}, 20, 1, 12, 0},
  };
  for (const Case& k : cases) {
    CtChart c(32, k.lanes);
    for (int32_t n : k.notes) c.note(n / 8, n % 8);
    c.event(k.event_row, 1, uint32_t(k.event_lane));
    const std::vector<uint8_t> path = c.plan();
    const int32_t advised = path[size_t(k.check_row)] & 15;
    if (k.notes.empty()) {
      EXPECT_EQ(advised, k.advised) << k.name;
    } else {
      // Dodging: never advised into the occupied lane at that row.
      EXPECT_NE(advised, k.notes[0] % 8) << k.name;
      EXPECT_NE(advised, kCoachNoLane) << k.name;
    }
  }
}

TEST(CoachPlan, SearchReportsDirectAndFailedPlans) {
  // Lane 1 of 3 with notes in both neighbours two rows apart: direct plan.
  CtChart c(32, 3);
  c.note(10, 0);
  c.note(12, 2);
  const CoachPlan direct = hud_path_search(c.chart, 0, 0, 1, 30, 1, 1, 3, 4);
  EXPECT_EQ(direct.lane, 1);
  EXPECT_EQ(direct.direct, 1);
  EXPECT_EQ(direct.end, 4 + 10);
  // Its own lane occupied inside the scanned limit: no plan.
  CtChart blocked(32, 3);
  blocked.note(2, 1);
  EXPECT_EQ(hud_path_search(blocked.chart, 0, 0, 1, 30, 1, 8, 3, 4).lane, -1);
  // The fallback still answers where the first search plans directly.
  EXPECT_EQ(hud_path_fallback(c.chart, 1, 0, 1, 0, 1, 30).lane, 1);
}

TEST(CoachPlan, DenseChartsEndWithoutExhaustingTheStack) {
  // Every lane full at every row: nothing can be planned; and a long chart
  // of alternating walls forces deep searches that the depth limit ends.
  CtChart full(300, 5);
  for (int32_t r = 0; r < 300; ++r)
    for (int32_t l = 0; l < 5; ++l) full.note(r, l);
  for (int32_t r = 10; r < 300; r += 10) full.event(r, 1, uint32_t(r / 10 % 5));
  for (uint8_t b : full.plan()) EXPECT_TRUE(b == kCoachPathEnd || (b & 15) < 5);
  CtChart walls(4000, 5);
  for (int32_t r = 0; r < 4000; ++r)
    for (int32_t l = 0; l < 5; ++l)
      if (l != r / 3 % 5) walls.note(r, l);
  for (int32_t r = 7; r < 4000; r += 7) walls.event(r, 1, uint32_t(r % 5));
  const std::vector<uint8_t> path = walls.plan();
  EXPECT_EQ(path.size(), 4000u);
  // No room at all (an empty chart) writes nothing.
  Chart empty{nullptr, 0, 3, 1};
  hud_plan_tutorial_path(empty, nullptr);
}

// ---- The frame, with fake services --------------------------------------------------------

struct CtLog {
  std::vector<int32_t> shown;
  bool close_answer = false;
  int32_t closes = 0, holds = 0;
  int32_t note_lane = -1;
  float note_offset = 0.0f;
  bool anchor = true;
};
CtLog g_ct;

const CoachServices kCtServices = {
    [](int32_t text) { g_ct.shown.push_back(text); },
    [] { return g_ct.close_answer; },
    [] { ++g_ct.closes; },
    [] { ++g_ct.holds; },
    nullptr,
    [](int32_t kind, Vec4* out) {
      *out = Vec4{float(kind), 2, 3, 2};
      return g_ct.anchor;
    },
    [](float, float* offset) {
      *offset = g_ct.note_offset;
      return g_ct.note_lane;
    },
    [](float row, float lane) { return Vec4{row, lane, 0, 1}; },
};

struct CoachFixture : ::testing::Test {
  std::unique_ptr<PlayerLevel> level = std::make_unique<PlayerLevel>();
  PickupState pickups{};
  TutorialCoach coach{};
  CtChart chart{1600, 2};
  std::vector<uint8_t> path = std::vector<uint8_t>(1600);
  CoachFrame frame{};

  void SetUp() override {
    g_ct = CtLog{};
    level->pickups = &pickups;
    level->stats.fuel = level->stats.fuel_capacity = 10;
    level->charges = 3;
    frame.rows_per_second = 100.0f / 60.0f * 4.0f;
    frame.frame_dt = 0.1f;
    frame.chart = &chart.chart;
    hud_setup_tutorial(&coach, &chart.chart, path.data(), nullptr, frame.rows_per_second, 32.0f, level.get());
  }
  void TearDown() override { g_ct = CtLog{}; }
  void at(float row) {
    frame.row = row;
    hud_update_tutorial(&coach, level.get(), frame, kCtServices);
  }
  // Frames at every row from `from` to `to`.
  void run(float from, float to) {
    for (float r = from; r <= to; r += 1.0f) at(r);
  }
  bool showed(int32_t text) const {
    for (int32_t t : g_ct.shown)
      if (t == text) return true;
    return false;
  }
};

TEST_F(CoachFixture, ResetLocksTheFeaturesAndIdlesTheAids) {
  EXPECT_EQ(level->level_flags & 0x3E, 0x3E);
  EXPECT_EQ(coach.hud_state, kCoachHudIdle);
  EXPECT_EQ(coach.rewind_hint_row, kCoachNoRow);
  EXPECT_EQ(coach.panel_clock, 200.0);
  EXPECT_FLOAT_EQ(coach.fire_timer, 0.1f);
  EXPECT_FLOAT_EQ(coach.prompts[0].release_lead, frame.rows_per_second * 10.0f + 4.0f);
  EXPECT_FLOAT_EQ(coach.prompts[1].release_lead, 52.0f);
  for (const CoachMarker& m : coach.markers) EXPECT_EQ(m.alpha, 0.0f);
}

TEST_F(CoachFixture, FirstHintFollowsTheShareOfCaughtNotesBeforeRow236) {
  struct Case {
    int32_t caught, missed;
    bool shown;
  };
  const Case cases[] = {{20, 0, false}, {3, 17, true}, {4, 16, false}, {0, 0, false}};
  for (const Case& k : cases) {
    SetUp();
    run(0, 200);
    level->stats.counters[0] = k.caught;
    level->stats.counters[3] = k.missed;
    run(201, 240);
    EXPECT_EQ(showed(371), k.shown) << k.caught << " caught, " << k.missed << " missed";
    EXPECT_EQ(coach.steps[0].checks, 1);
  }
}

TEST_F(CoachFixture, StepHintsShowOnceAndCloseWithThePopup) {
  frame.alternate_input = true;
  run(0, 330);
  // Step 1 always speaks at row 320 and highlights the fuel pod.
  EXPECT_TRUE(showed(279));
  EXPECT_EQ(coach.hud_kind, 3);
  EXPECT_EQ(coach.hud_state, kCoachHudShow);
  EXPECT_EQ(coach.hud_position.x, 3.0f);
  g_ct.close_answer = true;
  at(331);
  EXPECT_EQ(coach.steps[1].shown, 0);
  EXPECT_EQ(coach.hud_state, kCoachHudFollow);
  g_ct.close_answer = false;
  g_ct.shown.clear();
  run(332, 400);
  EXPECT_FALSE(showed(279));
  EXPECT_EQ(coach.hud_state, kCoachHudIdle);
  // Each step is checked at most four times.
  for (const CoachStepProgress& s : coach.steps) EXPECT_LE(s.checks, kCoachChecks);
}

TEST_F(CoachFixture, ScriptedPromptsReleaseTheirFeatureThenSpeak) {
  g_ct.close_answer = false;
  run(0, 530);
  EXPECT_TRUE(level->level_flags & 0x02);
  run(531, 540);
  EXPECT_FALSE(level->level_flags & 0x02) << "released before row 608";
  EXPECT_FALSE(showed(273));
  run(541, 602);
  EXPECT_TRUE(showed(273));
  EXPECT_EQ(coach.prompts[0].state, 2);
  EXPECT_EQ(coach.targets[0].row, 608.0f);
  g_ct.close_answer = true;
  at(603);
  EXPECT_EQ(coach.prompts[0].state, 3);
  EXPECT_EQ(coach.highlight.target, kCoachClosing);
  g_ct.close_answer = false;
  run(604, 992);
  EXPECT_FALSE(level->level_flags & 0x04);
  EXPECT_TRUE(showed(274));
}

TEST_F(CoachFixture, RewindHintsInTheirWindowsOrForcedAtRow1376) {
  // A miss outside every window: no hint; inside one: hint 271.
  run(0, 300);
  level->stats.counters[3] += 1;
  at(301);
  EXPECT_FALSE(showed(271));
  run(302, 399);
  level->stats.counters[5] += 1;
  at(400);
  EXPECT_TRUE(showed(271));
  EXPECT_EQ(coach.rewind_hint_row, 400.0f);
  EXPECT_EQ(coach.hud_kind, 2);
  EXPECT_FALSE(level->level_flags & 0x08);
  // While shown and not rewinding the song is held; rewinding closes it.
  const int32_t holds = g_ct.holds;
  at(401);
  EXPECT_GT(g_ct.holds, holds);
  frame.level_rewinding = true;
  at(402);
  EXPECT_EQ(coach.rewind_hint_shown, 0);
  EXPECT_GE(g_ct.closes, 1);
  frame.level_rewinding = false;
  // The player rewound failures away: no more rewind hints this song.
  frame.went_back = true;
  level->stats.counters[5] -= 1;
  at(403);
  frame.went_back = false;
  EXPECT_EQ(coach.rewind_hint_suppressed, 1);
  g_ct.shown.clear();
  level->stats.counters[3] += 5;
  run(700, 710);
  EXPECT_FALSE(showed(271));
}

TEST_F(CoachFixture, ForcedRewindHintWithoutFailures) {
  frame.alternate_input = true;
  g_ct.close_answer = true;  // every other pop-up is answered at once
  run(0, 1380);
  EXPECT_TRUE(showed(568));
  EXPECT_EQ(coach.rewind_hint_row, 1376.0f);
}

TEST_F(CoachFixture, SpringsFollowTheClosedFormAndStandStillWhileHeld) {
  // One step of x' = e^-k (x + (k x + v)): the critically damped solution
  // x(n) = e^-kn (x0 + (k x0 + v0) n) sampled at whole steps.
  HudSpring3 s{1.0f, 0.0f, 0.5f};
  const double k = 7.0 / 12.0;
  for (int n = 1; n <= 20; ++n) {
    hud_coach_spring_step(&s);
    const double closed = std::exp(-k * n) * (1.0 + (k * 1.0 + 0.5) * n);
    EXPECT_NEAR(s.value, closed, 1e-5) << n;
  }
  coach.pointer = {0.25f, 1.0f, 2.5f};
  frame.held = true;
  const double clock = coach.panel_clock;
  at(10);
  EXPECT_EQ(coach.pointer.value, 0.25f);
  EXPECT_EQ(coach.panel_clock, clock);
  frame.held = false;
  at(11);
  EXPECT_NE(coach.pointer.value, 0.25f);
  EXPECT_GT(coach.panel_clock, clock);
}

TEST_F(CoachFixture, MissesPointAndMarkersFadeInOverAFrame) {
  at(0);
  level->stats.counters[3] = 1;
  at(1);
  EXPECT_EQ(coach.pointer_frames, kCoachPointerFrames);
  EXPECT_EQ(coach.pointer.target, 1.0f);
  // A fire marker placed in a frame reaches alpha 25 x dt (capped at 1).
  g_ct.note_lane = 1;
  frame.frame_dt = 0.02f;
  at(2);
  EXPECT_TRUE(coach.markers[kCoachFireMarker].visible);
  EXPECT_NEAR(coach.markers[kCoachFireMarker].alpha, 0.5f, 1e-6);
  EXPECT_EQ(coach.catch_arrow.target, 1.0f);
  g_ct.note_lane = -1;
  at(3);
  EXPECT_FALSE(coach.markers[kCoachFireMarker].visible);
  EXPECT_EQ(coach.catch_arrow.target, kCoachClosing);
}

TEST_F(CoachFixture, ZeroCapacityGivesNoFuelHint) {
  level->stats.fuel = level->stats.fuel_capacity = 0;
  at(0);
  EXPECT_EQ(pickups.fuel_first, 0);
  EXPECT_EQ(pickups.harm_hold, 2);
  level->stats.fuel_capacity = 10;
  level->stats.fuel = 4;
  at(1);
  EXPECT_EQ(pickups.fuel_first, 2);
}

TEST_F(CoachFixture, SongOverPromptsRefillChargesWhenChosen) {
  struct Case {
    uint8_t charges, state;
    bool alternate;
    int32_t next, state_after;
    uint8_t charges_after;
  };
  const Case cases[] = {
      {3, 0, false, 380, 1, 3}, {3, 1, true, 569, 1, 3}, {3, 3, false, -1, 3, 3},
      {0, 0, false, 382, 3, 10}, {0, 4, true, -1, 4, 0}, {0, 2, true, 571, 3, 10},
  };
  for (const Case& k : cases) {
    level->charges = k.charges;
    uint8_t state = k.state;
    EXPECT_EQ(hud_tutorial_next_prompt(&state, level.get(), k.alternate), k.next) << int(k.charges) << int(k.state);
    EXPECT_EQ(state, k.state_after);
    EXPECT_EQ(level->charges, k.charges_after);
  }
  level->charges = 0;
  EXPECT_EQ(hud_tutorial_retry_prompt(level.get(), false), 382);
  EXPECT_EQ(level->charges, kCoachRefillCharges);
  EXPECT_EQ(hud_tutorial_retry_prompt(level.get(), true), 570);
}

TEST_F(CoachFixture, AidsShowFromAFadeOfATenthAndScaleWithIt) {
  CoachDrawFrame f{};
  f.row = 100.0f;
  f.rows_per_second = 10.0f;
  f.audio_offset = 0.5f;
  f.lane_point = [](float row, float lane) { return Vec4{row, lane, 0, 1}; };
  CoachAid aids[kCoachMaxAids];
  // Every fade closed (or below a tenth): nothing.
  coach.pointer.value = 0.1f;
  coach.catch_arrow.value = 0.09f;
  coach.highlight.value = kCoachClosing;
  coach.lane_arrow.value = -0.25f;
  coach.target_count = 2;
  coach.hud_kind = 2;
  coach.hud_state = kCoachHudFind;
  EXPECT_EQ(hud_coach_aids(coach, f, aids), 0);
  // Shown: the pointer 6 x fade, the catch arrow 1.5 x, the targets at
  // their rows from the song row plus the audio offset, the HUD's kind 2 at
  // 3 x spring, the lane arrow 6 x the signed fade beyond a quarter.
  coach.panel_clock = 0.0;  // the pulse at its middle: 1.025
  coach.pointer = {0.5f, 1, 0};
  coach.catch_arrow = {1.0f, 1, 0};
  coach.highlight = {1.0f, 1, 0};
  coach.targets[0] = {110.0f, 1, 0};
  coach.targets[1] = {120.0f, 0, 1};
  coach.hud_state = kCoachHudShow;
  coach.hud_spring = {0.5f, 1, 0};
  coach.lane_arrow = {-1.25f, -1.25f, 0};
  coach.lane_arrow_position = {1, 2, 0, 1};
  ASSERT_EQ(hud_coach_aids(coach, f, aids), 6);
  EXPECT_EQ(aids[0].model, kCoachPointer);
  EXPECT_FLOAT_EQ(aids[0].scale, 3.0f);
  EXPECT_FLOAT_EQ(aids[1].scale, 1.5f);
  EXPECT_EQ(aids[2].model, kCoachHighlight);
  EXPECT_FLOAT_EQ(aids[2].at.x, 5.0f);  // row 110 against 100 + 0.5 x 10
  EXPECT_FLOAT_EQ(aids[3].at.y, 0.0f);
  EXPECT_FLOAT_EQ(aids[2].scale, 5.0f * 1.025f);
  EXPECT_FALSE(aids[4].on_track);
  EXPECT_FLOAT_EQ(aids[4].scale, 3.0f * 0.5f * 1.025f);
  EXPECT_EQ(aids[5].model, kCoachLaneArrow);
  EXPECT_FLOAT_EQ(aids[5].scale, -6.0f);
  EXPECT_FLOAT_EQ(aids[5].at.y, -1.0f);
}

TEST_F(CoachFixture, LabelsFollowTheMarkersAndMirrorFromTheRightEdge) {
  // A 1280x720 screen for this test; the metrics go back after it.
  struct Restore {
    UiScreenMetrics before = g_ui_screen;
    ~Restore() { g_ui_screen = before; }
  } restore;
  ui_compute_screen_metrics(&g_ui_screen, 1280.0f, 720.0f, 0, 0, 16.0f / 9.0f);
  coach.markers[1] = {Vec4{0.5f, 0.25f, 0.0f, 1.0f}, 0.4f, 1};
  coach.markers[kCoachFireMarker] = {Vec4{-0.5f, 0.0f, 0.0f, 1.0f}, 1.0f, 1};
  const Mat44 identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  CoachLabel plain[kCoachMarkers], mirrored[kCoachMarkers];
  ASSERT_EQ(hud_coach_labels(coach, identity, false, plain), 2);
  ASSERT_EQ(hud_coach_labels(coach, identity, true, mirrored), 2);
  EXPECT_EQ(plain[0].marker, 1);
  EXPECT_EQ(plain[0].alpha, 0.4f);
  EXPECT_STREQ(hud_coach_marker_label(plain[1].marker), "{Icon_Shoot}");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(mirrored[i].at.x, -plain[i].at.x);
    EXPECT_EQ(mirrored[i].at.y, plain[i].at.y);
    EXPECT_NE(mirrored[i].at.anchor, plain[i].at.anchor);
  }
  EXPECT_LT(plain[1].at.x, plain[0].at.x) << "further left on the screen";
  // Behind the camera (w <= 0): no label; a marker faded out: none either.
  const Mat44 behind = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, -1}}};
  EXPECT_EQ(hud_coach_labels(coach, behind, false, plain), 0);
  coach.markers[1].alpha = 0.0f;
  EXPECT_EQ(hud_coach_labels(coach, identity, false, plain), 1);
}

}  // namespace
