// The path stage on test-builder charts: its curve, key searches, chart
// pass, schedules and poses, and the faults it mends. No database is bound
// here, so every asset binds null: parts keep swing 0 at row 16.
#include "stage/path/stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/scalar.h"
#include "core/math/random.h"
#include "play/song/chart.h"
#include "play/notes/judgement.h"
#include "play/draw/layout.h"
#include "play/level/player_level.h"
#include "play/song/play.h"
#include "play/notes/span_list.h"
#include "play/notes/tap_spans.h"
#include "render/lighting/level_lights.h"

namespace {

// chart_make_word takes slot A's lane and kind, then slot B's lane and kind, then an event's
// parameter and class. Each helper fills one of these groups and leaves the rest 0, so words can
// be combined on a row.
ChartWord fan(uint32_t lane) { return chart_make_word(lane, kChartKindGroup, 0, 0, 0, 0, 0, 0); }
ChartWord run_a(uint32_t kind, uint32_t lane) { return chart_make_word(lane, kind, 0, 0, 0, 0, 0, 0); }
ChartWord event(uint32_t cls, uint32_t param) { return chart_make_word(0, 0, 0, 0, param, cls, 0, 0); }

// Every row starts as an empty word. The built chart points into this vector, so a PathChart must
// outlive the stage made from it.
struct PathChart {
  std::vector<ChartWord> words;
  explicit PathChart(int32_t rows) : words(size_t(rows), 0u) {}
  // ORs into the row, so different fields can share it, but the same field set twice would mix:
  // lanes 1 and 2 would read as 3. The row is not range checked. Returning the chart allows
  // chained calls.
  PathChart& at(int32_t row, ChartWord width) {
    words[size_t(row)] |= width;
    return *this;
  }
};

class PathStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both marks are taken before anything is built, so going back to them releases all that a
    // test took from the arena and scratch memory.
    mark_ = g_arena_top;
    scratch_ = arena_scratch_mark();
    // Clears the layout along with everything else, so it has to come before the layout fields
    // below, and the viewports are worked out only once those are set.
    g_play = PlayGlobals{};
    play_layout_set_view_edges(nullptr);
    play_layout_set_display_size(1280.0f, 720.0f);
    g_play.player_count = 1;
    g_play.layout.lane_count = 5;
    g_play.layout.lane_step = 1.0f / 6.0f;
    g_play.layout.rows_ahead = 24.0f;
    g_play.layout.rows_behind = 8.0f;
    play_layout_viewports();
    // The build draws random numbers, so a fixed seed gives each test the same starting state.
    rand_seed_taus88(5, &g_rand_state);
  }
  void TearDown() override {
    // The chart's words belong to a test's local PathChart, so the global must not keep pointing
    // at them.
    g_chart = Chart{};
    g_arena_top = mark_;
    arena_scratch_restore(scratch_);
  }
  // Sets the globals, fills the judged notes from the chart and only then constructs the stage,
  // which works on those notes. Tests that build in a loop restore the arena and scratch marks
  // after each case, and must be done with the stage by then.
  PathStage* build(PathChart& path_chart, int32_t lanes = 5, int32_t difficulty = 0) {
    g_play.layout.lane_count = lanes;
    g_play.difficulty = difficulty;
    g_chart = Chart{path_chart.words.data(), int32_t(path_chart.words.size()), lanes, 1};
    desc_.chart = &g_chart;
    g_play.level_desc = &desc_;
    level_ = PlayerLevel{};
    level_.notes = JudgedNotes{notes_, kNotes, &level_};
    play_fill_judged_notes_from_chart(&level_.notes);
    return reinterpret_cast<PathStage*>(stage_construct(&level_, &desc_));
  }
  // Capacity of the note array; the fullest chart here places 26 note events.
  static constexpr int32_t kNotes = 64;
  ArenaMark mark_ = nullptr;
  uint8_t* scratch_ = nullptr;
  SongInfo song_{{0, 0, 0, 0}, 9, 9.0f, 4.0f, 0};
  LevelDescriptor desc_{&song_, nullptr, nullptr, 0, 0, 0.0f, kStagePath, {-1, -1, -1}};
  PlayerLevel level_{};
  JudgedNote notes_[kNotes] = {};
};

// A path object filled by hand with just enough for the curve and pose functions, so those tests
// need no chart or build. The node rows 100 and 40 are the two ends the curve moves between.
PathObject curve_object(int32_t difficulty) {
  PathObject p{};
  p.difficulty = difficulty;
  p.rows_per_second = 9.0f;
  p.parts[0].node_row = 100.0f;
  p.parts[1].node_row = 40.0f;
  p.head.flash.sizes = &kPathFlashSizes;
  return p;
}

// Reads the angle of a turn about z from the first column of the matrix.
float turn_angle(const Mat34& matrix) { return std::atan2(matrix.r[1].x, matrix.r[0].x); }

TEST_F(PathStageTest, TheCurveBlendsBetweenItsKeys) {
  const PathObject p = curve_object(0);
  struct Case {
    const char* what;
    float t, position, angle;
  };
  // The blend covers the 16 rows from 1184 to 1200. At 1192 it is half done: the position is 40 +
  // 60 * 0.5 = 70, and half of the quarter turn is left, -pi/4. The check after the loop expects
  // about 89.4, since 40 * 2 * exp(-1) is 29.4 above 60.
  const Case cases[] = {
      {"before every key", -50.0f, 40.0f, -kMathPi / 2},
      {"before row 1184", 1000.0f, 40.0f, -kMathPi / 2},
      {"halfway at row 1192", 1192.0f, 70.0f, -kMathPi / 4},
      {"from row 1200 on", 1200.0f, 100.0f, 0.0f},
      {"still at row 2248", 2248.0f, 100.0f, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(stage_path_position_at(&p, c.t), c.position, 1e-3f) << c.what;
    Mat34 m;
    stage_path_rotation_at(&p, c.t, &m);
    EXPECT_NEAR(turn_angle(m), c.angle, 1e-5f) << c.what;
  }
  // One second past row 2248 it has relaxed toward row 60.
  EXPECT_NEAR(stage_path_position_at(&p, 2248.0f + 9.0f), 60.0f + 40.0f * 2.0f * std::exp(-1.0f), 1e-3f);
}

// A hint says where a search begins and must never change its answer. All the searches follow one
// rule: the last key at or before the time, with times before the first key giving key 0.
TEST_F(PathStageTest, KeySearchesAgreeFromEveryHint) {
  const PathKey* keys = stage_path_curve_keys(5);
  PathPartKey part[4];
  HeadKey head[4];
  float times[4];
  // The same rows go into every key type, so one expected index serves all the searches.
  for (int i = 0; i < 4; ++i) {
    part[i] = PathPartKey{0, keys[i].row, nullptr, 0, 0};
    head[i] = HeadKey{0, keys[i].row, 0};
    times[i] = keys[i].row;
  }
  const struct {
    float t;
    int32_t key;
  } cases[] = {{-2e30f, 0}, {0.0f, 0}, {1192.0f, 1}, {1200.0f, 1}, {1208.0f, 2}, {5000.0f, 2}, {2e30f, 3}};
  for (const auto& c : cases)
    for (int32_t hint = -1; hint <= 4; ++hint) {
      EXPECT_EQ(stage_find_path_key(hint, keys, 4, c.t), c.key) << c.t << " " << hint;
      EXPECT_EQ(stage_find_part_key(hint, part, 4, c.t), c.key);
      EXPECT_EQ(stage_find_head_key(hint, head, 4, c.t), c.key);
      EXPECT_EQ(stage_find_head_key_scalar(hint, head, 4, c.t), c.key);
      EXPECT_EQ(stage_find_time_index(hint, times, 4, c.t), c.key);
    }
  // An empty list also answers 0, whatever the hint, so a caller must check the count before using
  // the index.
  EXPECT_EQ(stage_find_part_key(3, part, 0, 1.0f), 0);
  // Passing times + 1 leaves the two middle keys, and the result counts from there: 1203 is nearer
  // the second, 1195 nearer the first.
  EXPECT_EQ(stage_find_nearest_time(times + 1, 2, 1203.0f), 1);
  EXPECT_EQ(stage_find_nearest_time(times + 1, 2, 1195.0f), 0);
}

// Both sides are computed in uint32_t and wrap modulo 2^32, so the expected values hold for a seed
// of any size.
TEST_F(PathStageTest, NumberedBonesHashTheirTwoDigitsOnFromTheSeed) {
  // "07" from seed s: ('0' + 33 s) then ('7' + 33 (...)).
  const uint32_t s = kPathHeadBoneSeed;
  EXPECT_EQ(stage_numbered_bone_hash(s, 7), uint32_t('7') + 33u * (uint32_t('0') + 33u * s));
  EXPECT_EQ(stage_numbered_bone_hash(s, 12), uint32_t('2') + 33u * (uint32_t('1') + 33u * s));
}

TEST_F(PathStageTest, TargetsStayInDescendingTimeAndLaterEqualsComeFirst) {
  PathTargetEntry room[6];
  // The list grows downward: first starts one past the end of the room and moves down by one with
  // each insertion, which is why five entries leave it at room + 1.
  PathTargets t{room + 6, 0, room};
  const float times[] = {5.0f, 9.0f, 5.0f, 1.0f, 7.0f};
  // The slot holds the insertion index here, only so that the two entries at time 5 can be told
  // apart afterwards.
  for (int i = 0; i < 5; ++i) stage_path_insert_target(&t, PathTargetEntry{nullptr, times[i], uint8_t(i), 0});
  ASSERT_EQ(t.count, 5);
  EXPECT_EQ(t.first, room + 1);
  const float expected[] = {9, 7, 5, 5, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(t.first[i].time, expected[i]);
  EXPECT_EQ(t.first[2].slot, 2);  // the later 5 before the earlier one
  EXPECT_EQ(t.first[3].slot, 0);
  // Takes the sixth and last place. The next insertion finds no room and leaves the count at 6.
  stage_path_insert_target(&t, PathTargetEntry{nullptr, 3.0f, 9, 0});
  stage_path_insert_target(&t, PathTargetEntry{nullptr, 4.0f, 9, 0});  // full: refused
  EXPECT_EQ(t.count, 6);
}

struct WatchedTargets {
  std::vector<PathTargetEntry> entries;
};
// Copies the entries so that the test can read them after the build returns. Their group pointers
// are copied as they are, so they must be read before the arena is rolled back.
void watch_targets(const PathTargets& targets, void* user) {
  auto* out = static_cast<WatchedTargets*>(user);
  out->entries.assign(targets.first, targets.first + targets.count);
}

// Targets are kept in descending time, so the back entry is the earliest group and the front entry
// the latest. Each case checks how many groups the runs make, and the slot and lane they get.
TEST_F(PathStageTest, RunsFollowTheirSlotsAndLanes) {
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, ChartWord>> rows;
    bool swap;
    int32_t groups;          // target entries
    int32_t slot;            // of the first entry
    int32_t last_lane;       // of the first group, -1 unchecked
    int32_t first_lane = -1;  // of the latest group, -1 unchecked
  };
  // A slide takes the lane of what follows it. In the last case the slide on rows 10 and 11 in
  // lane 2 gets lane 3 from the next slide, that one gets lane 4 from the kind-5 row, and that row
  // is the third group.
  const Case cases[] = {
      {"a kind-5 run of three rows is one group", {{10, run_a(5, 1)}, {11, run_a(5, 1)}, {12, run_a(5, 1)}}, false, 1,
       0, 1},
      {"a lone sliding row makes nothing", {{10, run_a(6, 2)}, {11, run_a(5, 0)}}, false, 1, 0, -1},
      {"a slide followed by a kind-5 row hands on its lane",
       {{10, run_a(6, 2)}, {11, run_a(6, 2)}, {12, run_a(5, 4)}}, false, 2, 0, 4},
      {"slot B runs start below", {{10, chart_make_word(0, 0, 3, 5, 0, 0, 0, 0)}}, false, 1, 1, 3},
      {"swapped, slot A runs start below", {{10, run_a(5, 1)}}, true, 1, 1, 1},
      {"a row of a run is not started again", {{10, run_a(5, 1)}, {11, run_a(5, 1)}, {13, run_a(5, 1)}}, false, 2, 0,
       1},
      {"swapped, a run's last row starts nothing", {{10, run_a(5, 1)}, {11, run_a(5, 1)}, {13, run_a(5, 3)}}, true, 2, 1,
       1, 3},
      {"a run's last row starts nothing: the next run keeps its group",
       {{10, run_a(5, 1)}, {11, run_a(5, 1)}, {13, run_a(5, 3)}}, false, 2, 0, 1, 3},
      {"a run starts on the row after the last one's end", {{10, run_a(5, 1)}, {11, run_a(5, 1)}, {12, run_a(5, 2)}},
       false, 2, 0, 1},
      {"a slide's last row starts nothing before the next slide",
       {{10, run_a(6, 2)}, {11, run_a(6, 2)}, {12, run_a(6, 3)}, {13, run_a(6, 3)}, {14, run_a(5, 4)}}, false, 3, 0, 3,
       4},
  };
  for (const Case& c : cases) {
    PathChart chart(40);
    // A note ahead of every run gives the object the same first event row in all cases.
    chart.at(1, event(kChartEventNote, 1));
    for (const auto& [row, w] : c.rows) chart.at(row, w);
    // Bit 32 swaps the two slots, so a slot A run comes out as slot 1. It has to be set before the
    // build, which reads it.
    g_play.play_modifiers = c.swap ? uint64_t(1) << 32 : 0;
    WatchedTargets seen;
    stage_set_path_target_watch(watch_targets, &seen);
    PathStage* stage = build(chart);
    // The watch points at a local of this loop pass, so it is removed as soon as the build is
    // done.
    stage_set_path_target_watch(nullptr, nullptr);
    ASSERT_EQ(int32_t(seen.entries.size()), c.groups) << c.what;
    const PathTargetEntry& last = seen.entries.back();  // the earliest
    EXPECT_EQ(last.slot, c.slot) << c.what;
    if (c.last_lane >= 0) { EXPECT_EQ(last.group->lane, c.last_lane) << c.what; }
    if (c.first_lane >= 0) { EXPECT_EQ(seen.entries.front().group->lane, c.first_lane) << c.what; }
    EXPECT_NE(stage->path.built, 0) << c.what;
    // Comes last because the checks above still read lanes through group pointers.
    g_arena_top = mark_;
    arena_scratch_restore(scratch_);
  }
}

TEST_F(PathStageTest, SpansStepThroughTheLanesAndUnclosedOnesEndAtTheLastRow) {
  struct Case {
    const char* what;
    int32_t start, end_event;  // -1: no end row
    int32_t end, spans;
  };
  // The end row is not counted: rows 5 to 11 give six spans, at 5 to 10. Without an end event the
  // span closes on row 39, the last of 40, so a start at 30 gives nine and a start at 39 gives a
  // tap with no spans.
  const Case cases[] = {{"closed 6 rows on", 5, 11, 11, 6}, {"never closed", 30, -1, 39, 9}, {"on the last row", 39, -1, 39, 0}};
  for (const Case& c : cases) {
    PathChart chart(40);
    chart.at(c.start, event(kChartEventSpanStart, 2));
    if (c.end_event >= 0) chart.at(c.end_event, event(kChartEventSpanEnd, 2));
    PathStage* stage = build(chart);
    const LaneEventList& e = stage->lane_events;
    ASSERT_EQ(e.tap_count, 1) << c.what;
    EXPECT_EQ(e.taps[0].start, float(c.start)) << c.what;
    EXPECT_EQ(e.taps[0].end, float(c.end)) << c.what;
    EXPECT_EQ(e.taps[0].lane, 2) << c.what;
    ASSERT_EQ(e.span_count, c.spans) << c.what;
    for (int32_t i = 0; i < c.spans; ++i) {
      EXPECT_EQ(e.spans[i].time, float(c.start + i)) << c.what;
      EXPECT_EQ(e.spans[i].lead, 10.0f);
      // Only the step from one span to the next is checked, not the first lane; after lane 4 it
      // wraps to 0.
      if (i) { EXPECT_EQ(int32_t(e.spans[i].lane_position), (int32_t(e.spans[i - 1].lane_position) + 1) % 5) << c.what; }
    }
    g_arena_top = mark_;
    arena_scratch_restore(scratch_);
  }
}

TEST_F(PathStageTest, TheObjectIsBuiltAtTheFirstRowThatNeedsItAndNotWithoutOne) {
  {
    PathChart chart(30);
    // The fan at row 4 comes before the note at row 20, so the object belongs to row 4.
    chart.at(4, fan(2)).at(20, event(kChartEventNote, 1));
    PathStage* stage = build(chart);
    ASSERT_NE(stage->path.built, 0);
    EXPECT_EQ(stage->path.head.flash.modifiers.fade_start, 4.0f);
    // The event is stored in seconds and turned back into rows, so this compares with a tolerance,
    // unlike the fade start above.
    EXPECT_NEAR(stage_path_event_row(&stage->path), 4.0f, 1e-4f);
    g_arena_top = mark_;
    arena_scratch_restore(scratch_);
  }
  PathChart empty(30);
  PathStage* stage = build(empty);
  EXPECT_EQ(stage->path.built, 0);
  StageObject* object = &stage->base.object;
  // Without the object the per-frame operations do nothing harmful.
  object->ops->update(object, &desc_, 3.0f, 0.0f, 0, false);
  object->ops->draw(object, 0, &desc_);
  object->ops->reset(object);
  // With no object the answers are -1 and null, which callers have to expect.
  EXPECT_EQ(object->ops->lane_at(object, 4.0f), -1);
  EXPECT_EQ(object->ops->lane_items(object), nullptr);
}

TEST_F(PathStageTest, UnboundPartsKeepSwingZeroAtRowSixteen) {
  PathChart chart(10);
  chart.at(2, event(kChartEventNote, 0));
  PathStage* stage = build(chart);
  for (const PathPart& part : stage->path.parts) {
    EXPECT_EQ(part.swing, 0.0f);
    EXPECT_EQ(part.node_row, 16.0f);
  }
  // A note that nothing blocks keeps the chart pass's extent.
  EXPECT_EQ(notes_[0].extent, 10.0f);
}

// The part keys of a chart, as values (the groups' addresses aside).
std::vector<PathPartKey> part_keys(const PathObject& path, int32_t third_index) {
  // Copied by value, so the list stays usable after the arena is rolled back, as long as the group
  // pointers in it are not followed.
  return std::vector<PathPartKey>(path.parts[third_index].keys.keys, path.parts[third_index].keys.keys + path.parts[third_index].keys.count);
}

// The comparison is strict, so a key exactly at the given time is not counted.
int32_t count_kind(const std::vector<PathPartKey>& keys, int32_t kind, float after = -1e30f) {
  int32_t n = 0;
  for (const PathPartKey& k : keys) n += k.kind == kind && k.time > after;
  return n;
}

// Only a four-lane chart gives each part an extra strike, 5 to 12 rows ahead of its own row. For a
// part at row 1200 that is between 1188 and 1195, far past this 40-row chart, so it does not come
// from a chart row.
TEST_F(PathStageTest, FourLanesGiveEveryPartAStrikeBeforeItsRow) {
  for (int32_t lanes : {4, 5}) {
    PathChart chart(40);
    chart.at(1, event(kChartEventNote, 1));
    PathStage* stage = build(chart, lanes);
    for (int32_t k = 0; k < kPathParts; ++k) {
      const float r = stage_path_part_row(&stage->path, k);
      int32_t early = 0;
      for (const PathPartKey& key : part_keys(stage->path, k))
        if (key.kind == kPartStrike && key.time < r) {
          ++early;
          EXPECT_GE(key.time, r - 12.0f);
          EXPECT_LE(key.time, r - 5.0f);
        }
      EXPECT_EQ(early, lanes == 4 ? 1 : 0) << lanes << " lanes, part " << k;
    }
    g_arena_top = mark_;
    arena_scratch_restore(scratch_);
  }
}

TEST_F(PathStageTest, NearFansMergeIntoOneActionAndStrikesKeepClear) {
  // The two gaps sit on either side of the merging limit: fans at 1300 and 1308 become one group
  // action, while 1300 and 1309 stay two.
  for (int32_t gap : {8, 9}) {
    PathChart chart(1400);
    chart.at(1, event(kChartEventNote, 1)).at(1300, fan(1)).at(1300 + gap, fan(3));
    PathStage* stage = build(chart);
    // Part 0 takes both fans (its row is 1200 at difficulty 0).
    EXPECT_EQ(count_kind(part_keys(stage->path, 0), kPartHoldGroup), gap <= 8 ? 1 : 2) << gap;
    for (int32_t k = 0; k < kPathParts; ++k) {
      const std::vector<PathPartKey> keys = part_keys(stage->path, k);
      const float r = stage_path_part_row(&stage->path, k);
      for (size_t i = 0; i + 1 < keys.size(); ++i) {
        // Equal times are allowed, since a hold and the blend after it can share a row.
        EXPECT_LE(keys[i].time, keys[i + 1].time) << "part " << k << " key " << i;
        if (keys[i].kind != kPartStrike || keys[i].time < r) continue;
        EXPECT_LT(keys[i].time, 2224.0f);
        // Looks two keys on because the key right after a strike may be the hold that ends it. A
        // strike at 1300 therefore needs that second key at 1318 or later.
        if (i + 2 < keys.size()) { EXPECT_GE(keys[i + 2].time, keys[i].time + 18.0f) << "part " << k; }
      }
    }
    g_arena_top = mark_;
    arena_scratch_restore(scratch_);
  }
}

TEST_F(PathStageTest, TheSameChartAndSeedGiveTheSameSchedules) {
  PathChart chart(1400);
  chart.at(1, event(kChartEventNote, 2)).at(300, fan(1)).at(320, run_a(5, 2)).at(321, run_a(5, 2));
  // Steps of 37 rows spread 25 notes over rows 400 to 1288, with lanes that vary with the row.
  for (int32_t r = 400; r < 1300; r += 37) chart.at(r, event(kChartEventNote, uint32_t(r % 5)));
  chart.at(1250, fan(4)).at(1260, run_a(6, 1)).at(1261, run_a(6, 1)).at(1262, run_a(6, 3));
  auto snapshot = [&]() {
    // Each build must begin from the same random state; otherwise the second would draw other
    // numbers and its schedules would differ.
    rand_seed_taus88(5, &g_rand_state);
    PathStage* stage = build(chart);
    std::vector<uint8_t> bytes;
    auto add = [&bytes](const void* pointer, size_t count) {
      const uint8_t* b = static_cast<const uint8_t*>(pointer);
      bytes.insert(bytes.end(), b, b + count);
    };
    const PathObject& p = stage->path;
    // The raw bytes include the group pointers. They can match only because the arena returns to
    // the same mark after each build, so the second build gets the same addresses.
    for (const PathPart& part : p.parts) add(part.keys.keys, sizeof(PathPartKey) * part.keys.count);
    add(p.head_keys.keys, sizeof(HeadKey) * p.head_keys.count);
    add(p.fire_times.times, sizeof(float) * p.fire_times.count);
    for (const PathArm& arm : p.arms) add(arm.curve.keys, sizeof(CurveKey) * arm.curve.count);
    for (int32_t i = 0; i < level_.notes.count; ++i) add(&notes_[i].extent, sizeof(float));
    g_arena_top = mark_;
    arena_scratch_restore(scratch_);
    return bytes;
  };
  const std::vector<uint8_t> a = snapshot();
  const std::vector<uint8_t> b = snapshot();
  // Two empty snapshots would also be equal, so this makes sure that something was recorded.
  EXPECT_GT(a.size(), 100u);
  EXPECT_EQ(a, b);
}

TEST_F(PathStageTest, FireTimesOfAnEvenLaneCountAreBeatRowsAndAlwaysAdvance) {
  struct Case {
    const char* what;
    int32_t lanes;
    float rows_per_beat;
    int32_t beat;
  };
  // Beats are rounded to whole rows. 0.2 rounds to 0, which would never advance, so the step is
  // held at 1 row.
  const Case cases[] = {{"four lanes, beats of 4 rows", 4, 4.0f, 4},
                        {"a beat rounding to no rows moves one row", 4, 0.2f, 1}};
  for (const Case& c : cases) {
    PathObject p = curve_object(0);
    p.lane_count = c.lanes;
    p.rows_per_beat = c.rows_per_beat;
    // 10/9 of a second at 9 rows per second is row 10, the earliest row a fire time may have.
    p.head.event.time = 10.0f / 9.0f;
    JudgedNote notes[2] = {};
    notes[0].time = 501.0f;
    notes[0].lane = 2;
    stage_path_build_fire_times(&p, 1234u, notes, 2);
    // An empty list would skip the loop and pass without checking anything.
    ASSERT_GT(p.fire_times.count, 0) << c.what;
    for (uint16_t i = 0; i < p.fire_times.count; ++i) {
      const float t = p.fire_times.times[i];
      // The rows are whole numbers that a float holds exactly, so the remainder can be compared
      // with 0 directly.
      EXPECT_EQ(std::fmod(t, float(c.beat)), 0.0f) << c.what << " " << t;
      EXPECT_GE(t, 10.0f) << c.what;
      if (i) { EXPECT_GT(t, p.fire_times.times[i - 1]) << c.what; }
    }
    g_arena_top = mark_;
  }
}

// The angle grows with the distance to the nearest fire time and stops growing at one row. Half a
// row away gives half of -1.0471976, and 60 rows away gives no more than one row does.
TEST_F(PathStageTest, TheFireAngleIsZeroOnAFireTimeAndFullARowAway) {
  PathObject p = curve_object(0);
  // One rest key at row 0 covers every time tested, so only the fire times affect the result.
  HeadKey keys[1] = {{kHeadRest, 0.0f, 0.0f}};
  float times[1] = {100.0f};
  p.head_keys = HeadKeyList{keys, 1, 0};
  p.fire_times = FireTimeList{times, 1, 0};
  const struct {
    float t, angle;
  } cases[] = {{100.0f, 0.0f}, {100.5f, -1.0471976f * 0.5f}, {101.0f, -1.0471976f}, {40.0f, -1.0471976f}};
  for (const auto& c : cases) {
    stage_path_head_pose(&p, c.t);
    EXPECT_NEAR(p.fire_angle, c.angle, 1e-6f) << c.t;
  }
}

// Both helpers read a turn about x from the same elements. What differs is the matrix they are
// given: the elbow comes from the pose's second matrix, the shoulder from its first.
float elbow_of(const Mat34& matrix) { return std::atan2(matrix.r[2].y, matrix.r[1].y); }
float shoulder_of(const Mat34& matrix) { return std::atan2(matrix.r[2].y, matrix.r[1].y); }

TEST_F(PathStageTest, AStrikeSwingsThroughItsAnglesAndComesBack) {
  PathObject p = curve_object(0);
  const PathPartDef& def = kPathPartDefs[1];
  const float r = stage_path_part_row(&p, 1);
  // The hold and the blend share row r + 16. Just before it the strike is still running and nears
  // the hold's angles; exactly on it the search picks the later key, so the blend's 0.5 and 0.6
  // apply.
  PathPartKey keys[3] = {{kPartStrike, r, nullptr, 0.1f, 0.2f},
                         {kPartHold, r + 16.0f, nullptr, 0.3f, 0.4f},
                         {kPartBlend, r + 16.0f, nullptr, 0.5f, 0.6f}};
  p.parts[1].keys = PathPartKeyList{keys, 3, 0};
  // The elbow arrives in 3 rows and the shoulder in 6, so at row 3 the shoulder is halfway from
  // 0.2 to angles[3]. The tolerance covers the last sample, which stops just short of row 16.
  const struct {
    const char* what;
    float d, elbow, shoulder;
  } cases[] = {
      {"at the start, the key's angles", 0.0f, 0.1f, 0.2f},
      {"elbow at a4 after 3 rows", 3.0f, def.angles[4], 0.2f + (def.angles[3] - 0.2f) * 0.5f},
      {"shoulder at a3 by row 6", 6.0f, def.angles[4], def.angles[3]},
      {"back at the next key's angles at row 16", 15.999f, 0.3f, 0.4f},
      {"a blend with no later key has arrived", 16.0f, 0.5f, 0.6f},
  };
  for (const auto& c : cases) {
    Mat34 a, b;
    stage_path_part_pose(&p, r + c.d, &a, &b, 1);
    EXPECT_NEAR(elbow_of(b), c.elbow, 2e-3f) << c.what;
    EXPECT_NEAR(shoulder_of(a), c.shoulder, 2e-3f) << c.what;
  }
}

// The fan at row 9 is the first event, so the sequence has to be loaded for that row. The second
// half of the test changes state by hand to show what reset and update each do.
TEST_F(PathStageTest, TheBuildLoadsTheSequenceAtTheEventAndEachFrameLightsTheObject) {
  PathChart chart(40);
  chart.at(9, fan(1)).at(20, event(kChartEventNote, 1));
  PathStage* stage = build(chart);
  ASSERT_NE(stage->path.built, 0);
  const FxSequence& seq = stage->path.sequence;
  ASSERT_EQ(seq.def, &kPathStageSequence);
  EXPECT_EQ(seq.def->key.ns, kPathNamespace);
  EXPECT_EQ(seq.def->key.name, kPathSequence);
  // It arrives where the object stands at its first event row, at that time.
  EXPECT_FLOAT_EQ(seq.arrival, stage->path.head.event.time);
  Mat34 at;
  stage_path_frame_at(&stage->path, 9.0f, &at);
  // The w column holds the translation, so this compares where the sequence stands and not how it
  // is turned.
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(seq.base.r[i].w, at.r[i].w) << i;
  // The flash carries the object's sizes and its burst's composite.
  EXPECT_EQ(stage->path.head.flash.sizes, &kPathFlashSizes);
  EXPECT_NE(stage->path.head.flash.batch.effect, nullptr);
  // A restart sends every event back to waiting.
  seq.events[0].state = 2;
  StageObject* object = &stage->base.object;
  object->ops->reset(object);
  EXPECT_EQ(seq.events[0].state, 0u);
  // Starts with every light off, so that the bits found below were set by this one update.
  g_gfx_light_slots.enable_mask = 0;
  object->ops->update(object, &desc_, 3.0f, 0.0f, 0, false);
  for (uint32_t slot : kPathLightSlots) EXPECT_TRUE(g_gfx_light_slots.enable_mask >> slot & 1u) << slot;
}

}  // namespace
