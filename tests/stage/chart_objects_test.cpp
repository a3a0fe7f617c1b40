// Chart objects on a started song-0 level: the hit grace at both ends, the
// hit lane of a ship between lanes, the undo when time runs back, skipping
// every due beam, silent songs and the beam's reach to the back edge.
#include "stage/chart_objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "play/draw/layout.h"
#include "play/level_fixture.h"
#include "play/song/play.h"
#include "fx/lanes/variants.h"
#include "fx/shapes/beams.h"
#include "stage/beam_presets.h"

namespace {

using level_test::LevelTest;

// Tests on this fixture lay out their own beams by row and lane instead of using the level's. The
// list only points into storage, so the two change together, through make. A test that edits
// storage directly, as the carried-beam one does, is editing the list's objects.
class ChartObjects : public LevelTest {
 protected:
  void SetUp() override {
    LevelTest::SetUp();
    start(5, 2);
  }
  void make(std::initializer_list<std::pair<float, float>> rows, int32_t lane = 1) {
    storage.assign(rows.size(), ChartObject{});
    // Clears what an earlier make left in the list, cached_index, hum and warning included.
    list = ChartObjectList{};
    // Taken after assign, which may move the buffer. A second make likewise invalidates pointers
    // to the earlier objects.
    list.items = storage.data();
    list.count = int32_t(storage.size());
    list.level = &level();
    int32_t i = 0;
    for (auto r : rows) {
      storage[size_t(i)].start_row = r.first;
      storage[size_t(i)].end_row = r.second;
      storage[size_t(i)].lane = lane;
      ++i;
    }
    stage_reset_chart_objects(&list);
  }
  std::vector<ChartObject> storage;
  ChartObjectList list{};
};

TEST_F(ChartObjects, ABeamHitsOnlyInsideItsGraceAndInTheHitLane) {
  const struct {
    const char* name;
    float time, position;
    int32_t lane;
    bool hit;
  } cases[] = {
      {"in the first 0.75 rows", 100.7f, 1.0f, 1, false},
      {"just after the first grace", 100.8f, 1.0f, 1, true},
      {"in the last 0.75 rows", 109.3f, 1.0f, 1, false},
      {"another lane", 105.0f, 2.0f, 2, false},
      {"between lanes, steered lane 1 at 2.4: lane 2 is tested", 105.0f, 2.4f, 1, false},
      {"between lanes, steered lane 2 at 1.1", 105.0f, 1.1f, 2, false},
      {"steered lane 2 but at 0.8: lane 1 is tested", 105.0f, 0.8f, 2, true},
  };
  for (const auto& c : cases) {
    // A fresh beam for each case, because a hit leaves scored set and the next case would read it.
    make({{100.0f, 110.0f}});
    stage_update_chart_objects(&list, c.time, c.position, c.lane, false);
    EXPECT_EQ(list.items[0].scored.type == kEventBeamHit, c.hit) << c.name;
  }
}

TEST_F(ChartObjects, RunningBackOverAScoredBeamMakesItPendingAgain) {
  make({{90.0f, 98.0f}});
  // Taken before the pass is scored, so the last check covers the pass and its undo together.
  const int32_t score = level().stats.score;
  stage_score_passed_objects(&list, 100.0f);
  ASSERT_EQ(list.items[0].scored.type, kEventBeamPassed);
  // The mark carries the time of the scoring call, 100, not the beam's end row, 98. The undo
  // compares against that time.
  ASSERT_EQ(list.items[0].scored.time, 100.0f);
  stage_update_chart_objects(&list, 100.5f, 0.0f, 0, true);
  EXPECT_FALSE(list.items[0].scored.empty()) << "scored before the new time";
  // Reaching exactly the scored time is enough to undo: 100.5 kept the mark, 100.0 clears it.
  stage_update_chart_objects(&list, 100.0f, 0.0f, 0, true);
  EXPECT_TRUE(list.items[0].scored.empty());
  EXPECT_EQ(level().stats.score, score);
}

TEST_F(ChartObjects, SkipMarksEveryDueBeamAndItsUndoChangesNothing) {
  // A long beam first: the short one after it ends earlier.
  make({{10.0f, 80.0f}, {20.0f, 24.0f}, {200.0f, 210.0f}});
  // At row 30 the first beam still runs to 80, the second ended at 24 and the third has not
  // started. A scan that stopped at the first unfinished beam would miss the second.
  stage_skip_chart_objects(&list, 30.0f);
  EXPECT_TRUE(list.items[0].scored.empty());
  EXPECT_EQ(list.items[1].scored.type, kEventBeamPassed) << "a beam ending before an earlier long one";
  EXPECT_TRUE(list.items[2].scored.empty());
  // Taken after the skip, so what follows measures the undo alone.
  const PlayerStats before = level().stats;
  stage_update_chart_objects(&list, 0.0f, 0.0f, 0, true);
  EXPECT_EQ(level().stats.score, before.score);
  for (int k = 0; k < kStatCounters; ++k) EXPECT_EQ(level().stats.counters[k], before.counters[k]) << k;
}

TEST_F(ChartObjects, SongsWithoutBeamSoundsStaySilent) {
  for (int32_t song : {0, 1, 4, 9}) {
    const BeamSounds s = stage_beam_sounds(song);
    EXPECT_EQ(s.hum, 82u) << song;
    EXPECT_EQ(s.warning, 82u) << song;
  }
  make({{100.0f, 110.0f}});
  // Half-row steps from ten rows before the beam to past its end, with the ship in lane 4, away
  // from the beam's lane 1.
  for (float t = 90.0f; t < 112.0f; t += 0.5f) {
    stage_update_chart_objects(&list, t, 4.0f, 4, false);
    EXPECT_EQ(list.hum, 0u);
    EXPECT_EQ(list.warning, 0u);
  }
}

TEST_F(ChartObjects, ABeamReachesTheBackEdgeAndTheDisplayIndexFollowsTheRow) {
  make({{10.0f, 20.0f}, {30.0f, 40.0f}, {50.0f, 60.0f}});
  stage_extend_to_row_edge(&list, 1, Vec4{5.0f, 1.0f, 0.5f, 1.0f}, Vec4{-2.0f, 0.5f, 0.0f, 0.0f});
  // The conversion takes four rows at a time. All four are the same here, and only the first
  // result is read.
  float rows[4] = {kBeamBackRow, kBeamBackRow, kBeamBackRow, kBeamBackRow}, xs[4];
  play_row_to_screen_x(0, rows, xs);
  EXPECT_FLOAT_EQ(list.items[1].end_point[0], xs[0]);
  EXPECT_FLOAT_EQ(list.items[1].start_point[0], 5.0f);
  stage_extend_to_row_edge(&list, 7, Vec4{}, Vec4{});  // out of range: nothing
  const struct {
    float row;
    int32_t want;
  } finds[] = {{35.0f, 2}, {5.0f, 0}, {50.0f, 2}, {70.0f, 3}, {29.0f, 1}};
  // The index is that of the first beam starting at or after the row: 35 gives 2, 50 still gives
  // 2, and 70, past every start, gives the count, 3. The rows jump back and forth, so an earlier
  // lookup must not limit the next.
  for (const auto& f : finds) {
    stage_find_display_object(&list, f.row);
    EXPECT_EQ(list.cached_index, f.want) << f.row;
  }
}

}  // namespace

namespace {

// A carried beam is re-aimed from its carrier only while it is live at the
// display row and carried by that actor.
TEST_F(ChartObjects, ACarriedBeamFollowsItsActorWhileLive) {
  make({{10.0f, 20.0f}, {15.0f, 30.0f}, {40.0f, 50.0f}});
  storage[0].actor_index = 3;
  storage[1].actor_index = 4;
  storage[2].actor_index = 3;
  const struct {
    const char* name;
    float rows;
    int32_t actor;
    int32_t moved;  // -1 none
  } cases[] = {
      {"actor 3 at row 12", 12.0f, 3, 0},
      {"actor 4 at row 12: its beam not started", 12.0f, 4, -1},
      {"actor 4 at row 25", 25.0f, 4, 1},
      {"actor 3 at row 25: its first beam ended", 25.0f, 3, -1},
      {"actor 3 at row 45", 45.0f, 3, 2},
  };
  for (const auto& c : cases) {
    // Heights go back to zero so that a 7 can only come from this case's call.
    for (ChartObject& o : storage) o.start_point[1] = o.end_point[1] = 0.0f;
    g_play.clock.now.rows = c.rows;
    // Rows and seconds are set together so that the clock's position agrees with itself.
    g_play.clock.now.seconds = c.rows * g_play.clock.seconds_per_row;
    const float d = play_display_row(g_play.clock.now).x;
    // Liveness goes by the display row, which may differ from the clock's. Half a row of slack
    // keeps each case on its intended side of the beams' ends.
    ASSERT_NEAR(d, c.rows, 0.5f) << c.name;
    stage_draw_carried_beam(&list, Vec4{3.0f, 7.0f, 0.0f, 1.0f}, Vec4{-1.0f, 0.0f, 0.0f, 0.0f}, c.actor);
    for (int32_t i = 0; i < 3; ++i)
      EXPECT_EQ(storage[size_t(i)].start_point[1] == 7.0f, i == c.moved) << c.name << " object " << i;
  }
}

// Each lane colour's beam carries that colour's emitters: two where the
// beam leaves its actor, two at its end, the later one a tenth of a second
// on; they show from the longer end emitter's reach before the beam.
TEST(BeamPresets, EachColoursBeamCarriesItsLanesEmitters) {
  // The presets hold pointers into the lane emitter sets, so the sets are built first.
  fx_build_lane_emitters();
  stage_build_beam_presets();
  for (int32_t k = 0; k < kBeamPresets; ++k) {
    const ChartBeamStyle* style = stage_beam_preset(k);
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->inline_emitters[0].desc, &g_lane_emitter_sets[k].first_triple[0]);
    EXPECT_EQ(style->inline_emitters[1].desc, &g_lane_emitter_sets[k].first_triple[1]);
    ASSERT_NE(style->timed, nullptr);
    EXPECT_EQ(style->timed[1].desc, &g_lane_emitter_sets[k].second_triple[1]);
    EXPECT_FLOAT_EQ(style->timed[1].time_offset, 0.1f);
    // The later emitter's delay counts towards its reach: lives of 0.5 and 0.45 seconds would give
    // a lead of 0.55, not 0.5.
    const float lead = std::max(g_lane_emitter_sets[k].second_triple[0].max_life,
                                0.1f + g_lane_emitter_sets[k].second_triple[1].max_life);
    EXPECT_FLOAT_EQ(stage_beam_emitter_lead(style), lead);
    EXPECT_GT(lead, 0.0f);
  }
  EXPECT_EQ(stage_beam_emitter_lead(nullptr), 0.0f);
}

}  // namespace
