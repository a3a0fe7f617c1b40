// Song slot 6 through the real song clock on its curve stage, with a
// seeded script of lane changes and rewinds: the statistics always equal
// the start values plus what every held event applied (notes, bad shots,
// lane items, dodge items, both hazard lists), a rewind to t leaves no
// hazard scored after t, and the rig's pose stays a function of the time.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "play/draw/layout.h"
#include "play/level/stage_interface.h"
#include "play/level_fixture.h"
#include "stage_play_fixture.h"
#include "play/items/pickups.h"
#include "play/scoring/score.h"
#include "play/ship/steering.h"
#include "stage/curve/stage.h"

namespace {

using level_test::g_actions;
using level_test::LevelTest;

constexpr int32_t kCurveSongSlot = 6;

struct CurveTotals {
  int64_t score;
  int32_t fuel;
  int32_t counters[kStatCounters];
  void add(const ScoredEvent& event, bool applied) {
    if (!applied || event.empty()) return;
    score += int64_t(event.part.points) * event.part.multiplier;
    fuel += event.part.fuel_change;
    const int32_t c = kEventTypeRows[event.type].counter;
    if (c != kStatCounters) counters[c] += 1;
  }
};

class CurveStagePlay : public stage_play_test::StagePlayTest {
 protected:
  void start_slot(uint64_t modifiers) {
    ASSERT_TRUE(play_select_song(0, kCurveSongSlot, 0, nullptr));
    play_start_song();
    g_play.play_modifiers = modifiers;
    level().reset();
  }
  CurveStage* stage() { return reinterpret_cast<CurveStage*>(level().stage); }
  void steer(std::mt19937* rng, int32_t* target, int* hold) {
    if (--*hold <= 0) {
      *target = int32_t((*rng)() % uint32_t(g_chart.lane_count));
      *hold = 10 + int((*rng)() % 60);
    }
    const int32_t lane = level().ship->steer.lane;
    const int32_t step = *target > lane ? kActionLaneUp : *target < lane ? kActionLaneDown : -1;
    g_actions.down[kActionLaneUp] = step == kActionLaneUp;
    g_actions.down[kActionLaneDown] = step == kActionLaneDown;
    if (step != -1) g_actions.presses[step] = 1;
  }
  bool totals_match(int64_t start_score, const int32_t* start_counters) {
    const PlayerLevel& l = level();
    CurveTotals t{start_score, int32_t(l.stats.fuel_capacity), {}};
    for (int k = 0; k < kStatCounters; ++k) t.counters[k] = start_counters[k];
    for (int32_t i = 0; i < l.notes.count; ++i)
      t.add(l.notes.items[i].event, l.notes.items[i].event.time < 1e30f);
    for (int32_t i = 0; i < l.bad_shots.count; ++i)
      t.add(ScoredEvent{0.0f, l.bad_shots.items[i].part, l.bad_shots.items[i].type}, true);
    if (l.pickups) {
      t.score += l.pickups->score_given;
      t.fuel += l.pickups->fuel_given;
    }
    const CurveStage* s = stage();
    for (int32_t i = 0; i < s->lane_items.count; ++i)
      t.add(s->lane_items.items[i].scored, s->lane_items.items[i].scored_applied);
    for (int32_t i = 0; i < s->dodge_items.count; ++i)
      t.add(s->dodge_items.items[i].scored, s->dodge_items.items[i].applied);
    for (const CurveHazardArray* a : {&s->body.lane_hazards, &s->body.sweep_hazards})
      for (int32_t i = 0; i < a->count; ++i) t.add(a->items[i].scored, true);
    bool ok = t.score == l.stats.score && t.fuel == l.stats.fuel;
    for (int k = 0; k < kStatCounters; ++k) ok = ok && t.counters[k] == l.stats.counters[k];
    return ok;
  }
};

bool curve_matrices_near(const Mat34& first, const Mat34& second) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j)
      if (std::fabs((&first.r[i].x)[j] - (&second.r[i].x)[j]) > 1e-4f) return false;
  return true;
}

TEST_F(CurveStagePlay, TheSongPlaysToItsEndAndScoresBothHazardLists) {
  start_slot(1);
  level().level_flags |= kLevelNoFuelLoss;
  ASSERT_EQ(level().stage->ops, stage_kind_ops(kStageCurve));
  CurveStage* s = stage();
  ASSERT_GT(s->body.lane_hazards.count, 0);
  ASSERT_GT(s->body.sweep_hazards.count, 0);
  ASSERT_GT(s->lane_items.count, 0);
  ASSERT_GT(s->dodge_items.count, 0);
  // The rig comes in at the first event row of the chart.
  int32_t first_event = 0;
  while (first_event < g_chart.row_count && !(g_chart.words[first_event] >> 18 & 63u)) ++first_event;
  EXPECT_EQ(s->body.first_event_row, float(first_event));
  EXPECT_GT(first_event, 0);
  std::mt19937 rng(61u);
  int32_t target = 0;
  int hold = 0;
  bool played_out = false;
  for (int f = 0; f < 20000 && !played_out; ++f) {
    steer(&rng, &target, &hold);
    frame();
    played_out = play_song_outcome() == 2;
  }
  ASSERT_TRUE(played_out);
  int lane_hits = 0, lane_passes = 0, sweeps_scored = 0;
  for (int32_t i = 0; i < s->body.lane_hazards.count; ++i) {
    lane_hits += s->body.lane_hazards.items[i].scored.type == kEventCurveLaneHit;
    lane_passes += s->body.lane_hazards.items[i].scored.type == kEventCurveLanePassed;
  }
  for (int32_t i = 0; i < s->body.sweep_hazards.count; ++i) sweeps_scored += !s->body.sweep_hazards.items[i].scored.empty();
  EXPECT_EQ(lane_hits + lane_passes, s->body.lane_hazards.count) << "every lane hazard is scored once";
  EXPECT_GT(lane_passes, 0);
  EXPECT_EQ(sweeps_scored, s->body.sweep_hazards.count);
}

// Every level of the song, alternates too, finds a carrier for each task
// and names no lane past its lanes.
TEST_F(CurveStagePlay, EveryLevelCarriesEveryTask) {
  for (int32_t v = 0; v < kSongLevelSlots; ++v) {
    const LevelDescriptor* d = kSongRecords[kCurveSongSlot]->levels[v];
    if (!d) continue;
    const ArenaMark mark = g_arena_top;
    ASSERT_TRUE(play_select_song(0, kCurveSongSlot, v % kDifficulties, nullptr));
    g_play.level_desc = d;
    play_start_song();
    ASSERT_EQ(level().stage->ops, stage_kind_ops(kStageCurve));
    EXPECT_EQ(stage()->body.uncarried_tasks, 0u) << "level " << v;
    EXPECT_EQ(stage()->body.refused_lanes, 0u) << "level " << v;
    EXPECT_EQ(stage()->body.lane_count, d->chart->lane_count) << "level " << v;
    play_leave_song();
    g_arena_top = mark;
  }
}

// The hazard lists' rules on hazards of the test's own, scored through the
// song's level and ship: a lane hazard hits only a ship in its lane within
// the row after its time, else is scored passed two rows after it; two at
// one row are scored each on its own; the undo takes back what was scored
// after the time and leaves the hint two rows behind it.
TEST_F(CurveStagePlay, LaneHazardsHitWithinTheirRowAndPassTwoRowsLater) {
  start_slot(1);
  level().level_flags |= kLevelNoFuelLoss;
  CurveStageBody& body = stage()->body;
  const CurveHazardArray saved = body.lane_hazards;
  CurveHazard items[2];
  const auto hazards = [&](std::initializer_list<uint8_t> lanes) {
    int32_t n = 0;
    for (uint8_t lane : lanes) items[n++] = CurveHazard{100.0f, kEmptyEvent, lane};
    body.lane_hazards = CurveHazardArray{items, uint16_t(n), 0};
  };
  const auto ship_in = [&](int32_t lane) {
    level().ship->steer.lane = lane;
    level().ship->steer.position = float(lane);
  };
  struct Step {
    float x;
    int32_t ship_lane;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    uint8_t type;   // hazard 0's scored type after the steps
    float time;     // and its scored time
  } cases[] = {
      {"in the lane at its row", {{100.0f, 2}}, kEventCurveLaneHit, 100.0f},
      {"in the lane just short of a row later", {{100.99f, 2}}, kEventCurveLaneHit, 100.99f},
      {"entering a row later is too late", {{101.0f, 2}, {101.5f, 2}}, kEmptyEvent.type, kEmptyEvent.time},
      {"passed two rows later", {{101.0f, 2}, {102.0f, 2}}, kEventCurveLanePassed, 102.0f},
      {"another lane passes it", {{100.5f, 1}, {103.0f, 1}}, kEventCurveLanePassed, 102.0f},
      {"before its row nothing", {{99.99f, 2}}, kEmptyEvent.type, kEmptyEvent.time},
  };
  for (const Case& c : cases) {
    hazards({2});
    for (const Step& st : c.steps) {
      ship_in(st.ship_lane);
      stage_curve_score_lane_hazards(&body, &level(), st.x, false);
    }
    EXPECT_EQ(items[0].scored.type, c.type) << c.name;
    EXPECT_EQ(items[0].scored.time, c.time) << c.name;
    if (!items[0].scored.empty()) score_undo_event(&level(), &items[0].scored);
  }

  // Two at one row, the ship in the second's lane: only that one hits; the
  // other passes on its own.
  hazards({1, 3});
  ship_in(3);
  stage_curve_score_lane_hazards(&body, &level(), 100.5f, false);
  EXPECT_TRUE(items[0].scored.empty());
  EXPECT_EQ(items[1].scored.type, kEventCurveLaneHit);
  stage_curve_score_lane_hazards(&body, &level(), 102.0f, false);
  EXPECT_EQ(items[0].scored.type, kEventCurveLanePassed);
  EXPECT_EQ(items[1].scored.type, kEventCurveLaneHit);
  EXPECT_EQ(body.lane_hazards.hint, 2);
  for (CurveHazard& h : items) score_undo_event(&level(), &h.scored);
  body.lane_hazards = saved;
}

TEST_F(CurveStagePlay, TheUndoTakesBackWhatCameAfterTheTimeWithATwoRowLead) {
  start_slot(1);
  level().level_flags |= kLevelNoFuelLoss;
  CurveStageBody& body = stage()->body;
  const CurveHazardArray saved = body.lane_hazards;
  CurveHazard items[2] = {{100.0f, kEmptyEvent, 0}, {110.0f, kEmptyEvent, 0}};
  const int32_t lanes = g_chart.lane_count;
  level().ship->steer.lane = lanes - 1;
  level().ship->steer.position = float(lanes - 1);
  struct Case {
    const char* name;
    float rewind_to;
    bool first_kept, second_kept;
    uint16_t hint;
  } cases[] = {
      {"between the two", 105.0f, true, false, 1},
      {"exactly the first's scored row", 102.0f, true, false, 0},
      {"within the lead of the first", 101.5f, false, false, 0},
      {"past the first's lead", 102.5f, true, false, 1},
      {"exactly the second's scored row", 112.0f, true, true, 1},
  };
  for (const Case& c : cases) {
    body.lane_hazards = CurveHazardArray{items, 2, 0};
    stage_curve_score_lane_hazards(&body, &level(), 113.0f, false);
    ASSERT_EQ(items[0].scored.time, 102.0f);
    ASSERT_EQ(items[1].scored.time, 112.0f);
    const int64_t scored = level().stats.score;
    stage_curve_undo_hazards(&body, &level(), c.rewind_to);
    EXPECT_EQ(!items[0].scored.empty(), c.first_kept) << c.name;
    EXPECT_EQ(!items[1].scored.empty(), c.second_kept) << c.name;
    EXPECT_EQ(body.lane_hazards.hint, c.hint) << c.name;
    if (c.first_kept && c.second_kept) {
      EXPECT_EQ(level().stats.score, scored) << c.name;
    }
    // Forward again from there scores them anew.
    stage_curve_score_lane_hazards(&body, &level(), 113.0f, false);
    EXPECT_EQ(items[0].scored.type, kEventCurveLanePassed) << c.name;
    EXPECT_EQ(items[1].scored.type, kEventCurveLanePassed) << c.name;
    for (CurveHazard& h : items) score_undo_event(&level(), &h.scored);
  }
  body.lane_hazards = saved;
}

// A sweep updated at exactly its row is still hit-tested, not yet passed:
// with the ship away from the sweep carriers it stays unscored there and is
// scored passed at its row once the row is behind.
TEST_F(CurveStagePlay, ASweepAtExactlyItsRowIsNotYetPassed) {
  start_slot(1);
  level().level_flags |= kLevelNoFuelLoss;
  CurveStageBody& body = stage()->body;
  const CurveHazardArray saved = body.sweep_hazards;
  CurveHazard h{100.0f, kEmptyEvent, 1};
  body.sweep_hazards = CurveHazardArray{&h, 1, 0};
  level().ship->steer.position = -40.0f;
  stage_curve_score_sweep_hazards(&body, &level(), 100.0f, false);
  EXPECT_TRUE(h.scored.empty());
  EXPECT_EQ(body.sweep_hazards.hint, 0);
  stage_curve_score_sweep_hazards(&body, &level(), 100.01f, false);
  EXPECT_EQ(h.scored.type, kEventCurveSweepPassed);
  EXPECT_EQ(h.scored.time, 100.0f);
  EXPECT_EQ(body.sweep_hazards.hint, 1);
  score_undo_event(&level(), &h.scored);
  body.sweep_hazards = saved;
}

TEST_F(CurveStagePlay, RewindsUndoEveryHazardExactly) {
  start_slot(2);  // free rewinds
  level().level_flags |= kLevelNoFuelLoss;
  CurveStage* s = stage();
  const int64_t start_score = level().stats.score;
  int32_t start_counters[kStatCounters];
  for (int k = 0; k < kStatCounters; ++k) start_counters[k] = level().stats.counters[k];
  std::mt19937 rng(2026u);
  int32_t target = 0;
  int hold = 0, phase = 120, rewinds = 0, mismatches = 0, pose_checks = 0, hazards_seen = 0;
  bool back_phase = false, was_back = false;
  for (int f = 0; f < 20000 && g_play.clock.song_seconds < 120.0f && play_song_outcome() != 2; ++f) {
    if (--phase <= 0) {
      back_phase = !back_phase;
      phase = back_phase ? 10 + int(rng() % 150) : 60 + int(rng() % 240);
    }
    g_actions.down[kActionRewind] = back_phase;
    steer(&rng, &target, &hold);
    frame();
    const bool back = g_play.went_back();
    rewinds += back && !was_back;
    was_back = back;
    const float t = g_play.clock.now.rows;
    if (back)
      for (const CurveHazardArray* a : {&s->body.lane_hazards, &s->body.sweep_hazards})
        for (int32_t i = 0; i < a->count; ++i)
          if (!a->items[i].scored.empty() && a->items[i].scored.time > t + 1e-3f && ++mismatches < 5)
            ADD_FAILURE() << "hazard scored at " << a->items[i].scored.time << " after " << t;
    if (!totals_match(start_score, start_counters) && ++mismatches < 5) ADD_FAILURE() << "totals at rows " << t;
    // The rig's pose is the same from cold hints.
    if (f % 11 == 0) {
      CurveStageBody copy = s->body;
      copy.lateral_curve.hint = 0;
      copy.lunge_curve.hint = 0;
      copy.tilt_curve.hint = 0;
      Mat34 cold;
      const float row = play_display_row(g_play.clock.now).x;
      stage_curve_pose_at(&copy, row, &cold);
      ++pose_checks;
      if (!curve_matrices_near(cold, s->body.pose) && ++mismatches < 5) ADD_FAILURE() << "rig pose at " << row;
    }
    for (const CurveHazardArray* a : {&s->body.lane_hazards, &s->body.sweep_hazards})
      for (int32_t i = 0; i < a->count; ++i) hazards_seen += !a->items[i].scored.empty();
    if (mismatches > 20) break;
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GE(rewinds, 10);
  EXPECT_GT(pose_checks, 50);
  EXPECT_GT(hazards_seen, 0);
}

}  // namespace
