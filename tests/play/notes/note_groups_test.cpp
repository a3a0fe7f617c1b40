// Note groups on a started song-0 level: groups counted from a chart, the
// fan's gap, one failure however many segments touch, the rewind of hits
// and events, settling and skipping, layouts that would divide by zero, the
// segment-box test and the hold sounds' loop starts.
#include "play/notes/note_groups.h"
#include "play/draw/note_groups.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/voices/samples.h"
#include "audio/sounds/events.h"
#include "audio/sounds/slots.h"
#include "../level_fixture.h"
#include "play/song/chart.h"
#include "play/song/play.h"

namespace {

using level_test::LevelTest;

// The kind and lane go into the word's first pair of fields here and into its second pair in
// slot_b, with the rest left zero. OR-ing the two therefore gives one row that holds both entries,
// as in slot_a(4, 2) | slot_b(4, 1).
ChartWord slot_a(uint32_t kind, uint32_t lane) { return chart_make_word(lane, kind, 0, 0, 0, 0, 0, 0); }
ChartWord slot_b(uint32_t kind, uint32_t lane) { return chart_make_word(0, 0, lane, kind, 0, 0, 0, 0); }

// Tests call build to count and allocate the groups from a chart, then lay a group out with a
// build or place call, then sweep frames over it. The list, the chart words and the level's
// counters carry over from one case to the next within a test.
class NoteGroups : public LevelTest {
 protected:
  void SetUp() override {
    LevelTest::SetUp();
    start(5, 2);
    // Saved after start, so TearDown gives back the chart of the started level rather than
    // whatever was there before it.
    saved_chart_ = g_chart;
    g_play.layout.rows_ahead = 24.0f;
    g_play.layout.rows_behind = 8.0f;
  }
  void TearDown() override {
    // Put back before the base class tears down, because g_chart still points into words_, which
    // dies with the fixture.
    g_chart = saved_chart_;
    LevelTest::TearDown();
  }
  void build(std::vector<ChartWord> words) {
    // The words move into the member first because the chart keeps a bare pointer to them; a
    // pointer into the parameter would dangle once build returns.
    words_ = std::move(words);
    g_chart = Chart{words_.data(), int32_t(words_.size()), 5, 1};
    play_build_note_groups(&list, &level());
  }
  // Frames of `step` rows from `from` to `to` with the ship at lane
  // position p; counts the new failures.
  int sweep(float from, float to, float position, float step = 0.1f) {
    level().ship_lane_position = position;
    // Counters run on through the level, so a sweep reports the difference from this starting
    // value and earlier hits are not counted again.
    const int32_t before = level().stats.counters[kEventTypeRows[kEventFanHit].counter];
    g_play.clock.now.rows = from;
    // With the went-back flag set the update would undo events instead of testing for touches.
    g_play.song_bits &= uint8_t(~kSongWentBack);
    // The step accumulates in a float, so the last frame may end up to one step short of the end
    // row; choose an end with some margin past what is to be tested.
    for (float t = from + step; t <= to; t += step) {
      // Each frame starts where the last one ended, so the frames cover the range without gaps.
      g_play.clock.prev_rows = g_play.clock.now.rows;
      g_play.clock.now.rows = t;
      play_update_note_groups(&list);
    }
    return level().stats.counters[kEventTypeRows[kEventFanHit].counter] - before;
  }
  NoteGroupList list{};
  std::vector<ChartWord> words_;
  Chart saved_chart_{};
};

// Fans give 20 segments per row. Runs and slides give two per row, and successive rows of the same
// kind and lane join: three rows of kind 5 in lane 3, then one in lane 2, give {6, 2}. A single
// slide row counts when a slide in another lane follows, but not before another kind or at the
// chart's end, so slides in lanes 1 and 2 give just {2}.
TEST_F(NoteGroups, GroupsAreCountedFromTheChartRows) {
  const struct {
    const char* name;
    std::vector<ChartWord> words;
    std::vector<int32_t> counts;
  } cases[] = {
      {"a fan", {slot_a(4, 2)}, {20}},
      {"a fan in each slot", {slot_a(4, 2) | slot_b(4, 1)}, {20, 20}},
      {"a slide followed by another kind makes none", {slot_a(6, 1), slot_a(1, 1)}, {}},
      {"two slide rows in one lane make one group", {slot_a(6, 1), slot_a(6, 1), 0}, {4}},
      {"a slide ended by a lane change after one row", {slot_a(6, 1), slot_a(6, 2)}, {2}},
      {"a run of three rows", {slot_a(5, 3), slot_a(5, 3), slot_a(5, 3), slot_a(5, 2)}, {6, 2}},
      {"nothing", {0, 0}, {}},
  };
  for (const auto& c : cases) {
    build(c.words);
    // An assert rather than an expect, because the loop below indexes the groups and must not run
    // past a shorter list.
    ASSERT_EQ(list.count, int32_t(c.counts.size())) << c.name;
    for (size_t i = 0; i < c.counts.size(); ++i) EXPECT_EQ(list.groups[i].count, c.counts[i]) << c.name;
  }
}

TEST_F(NoteGroups, AShipInTheGapIsUntouchedAndOneLaneOffFailsOnce) {
  const struct {
    const char* name;
    int32_t gap;
    float ship;
    int failures;
  } cases[] = {
      {"in the gap lane", 2, 2.0f, 0},
      {"one lane above", 2, 3.0f, 1},
      {"one lane below", 2, 1.0f, 1},
      {"gap lane 0, ship in lane 1", 0, 1.0f, 1},
      {"gap lane 4, ship in it", 4, 4.0f, 0},
  };
  for (const auto& c : cases) {
    // Building from the chart provides the group and its segments; the next call fills in where
    // and when they move.
    build({slot_a(4, uint32_t(c.gap))});
    play_build_note_group(0, &list, RowLane{10.0f, float(c.gap)}, 100.0f, c.gap);
    EXPECT_EQ(sweep(50.0f, 115.0f, c.ship), c.failures) << c.name;
    int32_t touched = 0;
    // An untouched segment holds a huge hit time, so a value below 1e29 means a real row was
    // written. The number touched may be large while the failures stay at one.
    for (int32_t k = 0; k < list.groups[0].count; ++k) touched += list.groups[0].segments[k].hit_time < 1e29f;
    EXPECT_EQ(touched > 0, c.failures > 0) << c.name;
  }
}

TEST_F(NoteGroups, RewindingPastAHitClearsItAndTheGroupPassesLater) {
  build({slot_a(4, 2)});
  play_build_note_group(0, &list, RowLane{10.0f, 2.0f}, 100.0f, 2);
  const int32_t score = level().stats.score;
  ASSERT_EQ(sweep(50.0f, 100.0f, 3.0f), 1);
  // Copied before the rewind, which empties the event and its time with it.
  const float hit = list.groups[0].scored.time;
  g_play.song_bits |= kSongWentBack;
  // One row before the hit, so the hit lies in the future again and the update must take back the
  // event, its score and the segment hit times.
  g_play.clock.now.rows = hit - 1.0f;
  play_update_note_groups(&list);
  g_play.song_bits &= uint8_t(~kSongWentBack);
  EXPECT_TRUE(list.groups[0].scored.empty());
  EXPECT_EQ(level().stats.score, score);
  for (int32_t k = 0; k < list.groups[0].count; ++k) EXPECT_GE(list.groups[0].segments[k].hit_time, 1e29f) << k;
  // Settling at the done time can score a pass only because no hit is left on the group.
  play_settle_note_groups(&list, list.groups[0].done_time);
  EXPECT_EQ(list.groups[0].scored.type, kEventFanPassed);
}

// The ship is in lane 3 beside gap lane 2, which fails once with steps of 0.1 row. Here some
// 55,000 frames of 0.0009 row cross the same 50 rows without a failure, so skipped spans are not
// saved up for a later frame.
TEST_F(NoteGroups, AFrameOfLessThanAThousandthOfARowTestsNothing) {
  build({slot_a(4, 2)});
  play_build_note_group(0, &list, RowLane{10.0f, 2.0f}, 100.0f, 2);
  EXPECT_EQ(sweep(50.0f, 50.05f, 3.0f, 0.0005f), 0);
  EXPECT_EQ(sweep(50.0f, 100.0f, 3.0f, 0.0009f), 0);
}

// Layouts that would divide by zero leave the segments never live; the
// group still passes at its done time.
TEST_F(NoteGroups, StartsOnATargetRowNeverGoLive) {
  const struct {
    const char* name;
    int kind;
    RowLane start;
  } cases[] = {
      {"fan starting on row 0", 4, {0.0f, 2.0f}},
      {"fan starting on row -4", 4, {-4.0f, 2.0f}},
      {"run starting on row -4", 5, {-4.0f, 2.0f}},
      {"slide starting on row -4", 6, {-4.0f, 2.0f}},
  };
  for (const auto& c : cases) {
    // Two rows of the kind, since a lone slide row at the chart's end would make no group and
    // leave groups[0] without an entry.
    build({slot_a(uint32_t(c.kind), 2), slot_a(uint32_t(c.kind), 2)});
    if (c.kind == 4) play_build_note_group(0, &list, c.start, 100.0f, 2);
    if (c.kind == 5) play_place_note_group_run(0, &list, c.start, 3.0f, 100.0f, 2);
    if (c.kind == 6) play_place_note_group_slide(0, &list, c.start, 3.0f, 100.0f, 1, 3);
    for (int32_t k = 0; k < list.groups[0].count; ++k) EXPECT_GT(list.groups[0].segments[k].start, 1e29f) << c.name;
    EXPECT_EQ(sweep(50.0f, 110.0f, 2.0f), 0) << c.name;
  }
}

// Done times are deliberately out of order: 80, 40, 300. Skipping to 80 marks the first, so a done
// time equal to the target is due, and also the second, so the scan cannot stop at the first later
// time.
TEST_F(NoteGroups, SkipMarksEveryDueGroupAndItsUndoChangesNothing) {
  build({slot_a(4, 1), slot_a(4, 2), slot_a(4, 3)});
  list.groups[0].done_time = 80.0f;
  list.groups[1].done_time = 40.0f;
  list.groups[2].done_time = 300.0f;
  play_skip_passed_note_groups(&list, 80.0f);
  EXPECT_EQ(list.groups[0].scored.type, kEventFanPassed);
  EXPECT_EQ(list.groups[1].scored.type, kEventFanPassed) << "an earlier done time after a later one";
  EXPECT_TRUE(list.groups[2].scored.empty());
  // Taken after the skip, so the comparison covers the revert alone: it must not subtract points
  // or counts that the skip's marks never added.
  const PlayerStats before = level().stats;
  play_revert_note_groups(&list, 0.0f);
  EXPECT_EQ(level().stats.score, before.score);
  for (int k = 0; k < kStatCounters; ++k) EXPECT_EQ(level().stats.counters[k], before.counters[k]) << k;
}

TEST_F(NoteGroups, CheckpointsKeepEventsAndSegmentHits) {
  build({slot_a(4, 2)});
  play_build_note_group(0, &list, RowLane{10.0f, 2.0f}, 100.0f, 2);
  // Saved while nothing is hit, so the restore has to clear both the group's event and the hit
  // times that the sweep writes.
  play_save_note_groups(&list);
  ASSERT_EQ(sweep(50.0f, 100.0f, 3.0f), 1);
  play_restore_note_groups(&list);
  EXPECT_TRUE(list.groups[0].scored.empty());
  for (int32_t k = 0; k < list.groups[0].count; ++k) EXPECT_GE(list.groups[0].segments[k].hit_time, 1e29f) << k;
}

// The result is the fraction of d at which the segment from o first meets the box, rows -3.3 to
// -0.7 and lanes 1.75 to 2.25, or -1 for no meeting. From lane 1 with a lane step of 2, the faces
// lie at 0.75 / 2 = 0.375 and 1.25 / 2 = 0.625, and the smaller is returned.
TEST(NoteGroupBox, TheSmallestParameterWins) {
  const struct {
    const char* name;
    RowLane o, d;
    float want;
  } cases[] = {
      {"starting inside", {-2.0f, 2.0f}, {1.0f, 0.0f}, 0.0f},
      {"crossing the near row face", {-5.0f, 2.0f}, {4.0f, 0.0f}, (5.0f - 3.3f) / 4.0f},
      {"crossing a lane face", {-2.0f, 1.0f}, {0.0f, 2.0f}, 0.375f},
      {"missing beside", {-5.0f, 4.0f}, {4.0f, 0.0f}, -1.0f},
      {"too short", {-5.0f, 2.0f}, {1.0f, 0.0f}, -1.0f},
      {"parallel to a face", {-5.0f, 2.0f}, {1.0f / 2048.0f, 0.0f}, -1.0f},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(play_segment_box_hit(c.o, c.d, -3.3f, -0.7f, 1.75f, 2.25f), c.want, 1e-5f) << c.name;
}

TEST(NoteGroupHolds, LoopStartsAndHoldingRuns) {
  const struct {
    float a, b, c, want;
  } starts[] = {
      {10.0f, 12.0f, 4.0f, 8.0f}, {12.0f, 12.0f, 4.0f, 12.0f}, {15.9f, 12.0f, 4.0f, 12.0f},
      {17.0f, 12.0f, 4.0f, 16.0f}, {3.0f, 12.0f, 4.0f, 0.0f},
  };
  // The result is the last point at or before a on a grid of step c through b. The grid also runs
  // back below b: with b = 12 and c = 4, a = 10 gives 8 and a = 3 gives 0.
  for (const auto& s : starts) EXPECT_FLOAT_EQ(play_hold_loop_start(s.a, s.b, s.c), s.want) << s.a;
  NoteSegment segments[4] = {};
  for (int i = 0; i < 4; ++i) {
    // Ends fall at 20, 20.5, 21 and 21.5. The group holds from the first end to half a row past
    // the last, 20 to 22 with both limits included, and 20.6 picks segment 1, whose end at 20.5
    // has just passed.
    segments[i].end = 20.0f + 0.5f * float(i);
    segments[i].lane = uint8_t(i);
  }
  NoteGroup run{segments, 4, kEmptyEvent, 0, 0, kNoteGroupSlide, 3, kEmptyEvent, 0, 0};
  EXPECT_FALSE(play_note_group_holds_at(run, 19.9f));
  EXPECT_TRUE(play_note_group_holds_at(run, 20.0f));
  EXPECT_TRUE(play_note_group_holds_at(run, 22.0f));
  EXPECT_FALSE(play_note_group_holds_at(run, 22.1f));
  EXPECT_EQ(play_note_group_hold_lane(run, 20.6f), 1);
  EXPECT_EQ(play_note_group_hold_lane(run, 21.9f), 3) << "past the last segment: the last";
  // The segments stay the same, so the changed answer comes from the kind alone.
  run.kind = kNoteGroupFan;
  EXPECT_FALSE(play_note_group_holds_at(run, 20.0f)) << "fans do not hold";
}

}  // namespace

namespace {

// What the drawing shows: segments live at the display row and not hit
// before it, at their current point, in their lane's colour class.
TEST(NoteGroupDraws, LiveUntouchedSegmentsAtTheirCurrentPoint) {
  NoteSegment segments[3] = {};
  for (int i = 0; i < 3; ++i) {
    segments[i] = NoteSegment{{-2.0f, 1.0f, 0.0f}, {-1.0f, 0.5f, 0.0f}, 10.0f, 20.0f, kSegmentUntouched,
                              kSegmentUntouched, uint8_t(i)};
  }
  segments[1].hit_time = 14.0f;
  segments[2].start = 16.0f;
  NoteGroup group{segments, 3, kEmptyEvent, 0, 25, kNoteGroupFan, 1, kEmptyEvent, 0, 0};
  NoteGroupList list{};
  list.groups = &group;
  list.count = 1;
  NoteSegmentDraw out[4];
  const struct {
    float d;
    int32_t count;
  } cases[] = {{9.0f, 0}, {12.0f, 2}, {15.0f, 1}, {17.0f, 2}, {20.0f, 0}};
  // At 12 segments 0 and 1 are live. At 15 segment 1 is gone, hit at 14, and segment 2 has not
  // started; at 17 it has, which makes two again. At 20 nothing is drawn, as the end row is
  // excluded.
  for (const auto& c : cases) EXPECT_EQ(play_collect_note_segment_draws(&list, c.d, out, 4), c.count) << c.d;
  ASSERT_EQ(play_collect_note_segment_draws(&list, 12.0f, out, 4), 2);
  // A segment's position is where it stands at its end, and velocity is applied for the rows still
  // to go: 20 - 12 = 8, so row -2 - 1 * 8 and lane 1 + 0.5 * 8.
  EXPECT_FLOAT_EQ(out[0].at.row, -2.0f - 8.0f);
  EXPECT_FLOAT_EQ(out[0].at.lane, 1.0f + 4.0f);
  EXPECT_EQ(play_collect_note_segment_draws(&list, 12.0f, out, 1), 1) << "held to the room given";
}

}  // namespace

namespace {

// Sliding runs standing in lanes 0-3 over rows 3-5 leave lane 4 free there;
// each lane's array marks the lanes a ship in it would meet, as run
// lengths.
TEST(NoteGroupLaneBlocks, StandingSlidesLeaveOneLaneFree) {
  // This test starts no level, so it clears the globals and sets the lane count itself.
  g_play = PlayGlobals{};
  g_play.layout.lane_count = 5;
  NoteSegment segments[4] = {};
  for (int i = 0; i < 4; ++i)
    segments[i] = NoteSegment{{-2.0f, float(i), 0.0f}, {0.0f, 0.0f, 0.0f}, 3.0f, 6.0f, kSegmentUntouched,
                              kSegmentUntouched, uint8_t(i)};
  NoteGroup slide{segments, 4, kEmptyEvent, 0, 10, kNoteGroupSlide, 3, kEmptyEvent, 0, 0};
  NoteGroup fan = slide;
  fan.kind = kNoteGroupFan;  // fans never block
  NoteGroup groups[2] = {slide, fan};
  NoteGroupList list{};
  list.groups = groups;
  list.count = 2;
  constexpr int32_t kRows = 8;
  std::vector<uint8_t> bytes(kNoteGroupLanes * kNoteGroupLanes * kRows), free_lane(kRows);
  LaneBlockTable table{};
  for (int k = 0; k < kNoteGroupLanes; ++k) table.lanes[k] = bytes.data() + k * kNoteGroupLanes * kRows;
  table.free_lane = free_lane.data();
  table.rows = kRows;
  // The buffers start at zero, so the 255 expected for unblocked entries has to be written by this
  // call.
  play_note_group_lane_blocks(&list, &table);
  for (int32_t j = 0; j < kRows; ++j) {
    // Start 3 is included and end 6 is not. The entries for rows 3, 4 and 5 read 2, 1 and 0, the
    // number of blocked rows that still follow.
    const bool blocked = j >= 3 && j <= 5;
    EXPECT_EQ(free_lane[size_t(j)], blocked ? 4 : 255) << j;
    // A ship in lane 4 meets lane 3's segment: rows 3-5 mark it, counting down.
    EXPECT_EQ(table.lanes[4][j * kNoteGroupLanes + 3], blocked ? 5 - j : 255) << j;
    EXPECT_EQ(table.lanes[4][j * kNoteGroupLanes + 4], 255) << j;
    EXPECT_EQ(table.lanes[0][j * kNoteGroupLanes + 0], blocked ? 5 - j : 255) << j;
  }
}

}  // namespace

namespace {

// Two runs holding in two lanes at once play both hold sounds 3 dB down; a
// frame that advanced too little leaves them as they are.
TEST_F(NoteGroups, TwoRunsHoldingAtOncePlayBothHoldSoundsQuieter) {
  snd_reset_samples();
  snd_events_init(1);
  snd_reset_slots();
  snd_register_sample_info(nullptr, 240 * 48000, 48000, false, true);
  static const uint8_t def[] = {0, 1, 0, 0, 0x01, 0, 0, 0};
  ASSERT_TRUE(snd_bind_slot(49, snd_event_for_definition(def, sizeof def, 8, 0), 1.0f, 1.0f));
  // The second row repeats both lanes, so it extends the two runs instead of adding groups, which
  // gives two and not four.
  build({slot_a(5, 1) | slot_b(5, 3), slot_a(5, 1) | slot_b(5, 3)});
  ASSERT_EQ(list.count, 2);
  play_place_note_group_run(0, &list, RowLane{10.0f, 1.0f}, 0.0f, 40.0f, 1);
  play_place_note_group_run(1, &list, RowLane{10.0f, 3.0f}, 0.0f, 40.0f, 3);
  // Taken from the placed segment rather than written as a number; the assert below confirms that
  // half a row later lies inside the hold.
  const float r = std::nearbyint(list.groups[0].segments[0].end);
  ASSERT_TRUE(play_note_group_holds_at(list.groups[0], r + 0.5f));
  sweep(r + 0.1f, r + 0.5f, 0.0f);
  for (int lane : {1, 3}) {
    const int32_t inst = snd_instance_of(list.holds[lane].handle);
    ASSERT_GE(inst, 0) << lane;
    // 3 dB down is a factor of 10^(-3/20), about 0.7079458.
    EXPECT_NEAR(g_snd_instances[inst].gain, 0.7079458f, 1e-6f) << lane;
  }
  // The ship is in lane 0 during the sweep, yet no sound starts there: the holds follow the runs'
  // lanes, not the ship's.
  EXPECT_EQ(list.holds[0].handle, 0u);
  const uint32_t before = list.holds[1].handle;
  // One frame of 0.0004 row, below the thousandth of a row that an update needs.
  sweep(r + 0.5f, r + 0.5005f, 0.0f, 0.0004f);
  EXPECT_EQ(list.holds[1].handle, before);
  // Clears the slot binding so that it does not reach later tests.
  snd_reset_slots();
}

}  // namespace

namespace {

// Where a segment crosses row -4, the row the runs aim at.
float lane_at_row_minus_4(const NoteSegment& segment) {
  // Solves position + back * velocity = -4 for the row; from row -2 at velocity -1, back is 2. The
  // row velocity must not be zero.
  const float back = (segment.position[0] + 4.0f) / -segment.velocity[0];
  return segment.position[1] + back * segment.velocity[1];
}

// A run's segments all head for its lane, half a row apart; a slide's
// step from its first lane to its last.
TEST_F(NoteGroups, RunsHeadForTheirLanesAndSlidesStepAcross) {
  build({slot_a(5, 3), slot_a(5, 3), slot_a(6, 1), slot_a(6, 1), slot_a(6, 1)});
  ASSERT_EQ(list.count, 2);
  play_place_note_group_run(0, &list, RowLane{12.0f, 1.0f}, 2.0f, 60.0f, 3);
  play_place_note_group_slide(1, &list, RowLane{12.0f, 0.0f}, 2.0f, 80.0f, 0, 4);
  const NoteGroup& run = list.groups[0];
  ASSERT_EQ(run.count, 4);
  for (int32_t i = 0; i < run.count; ++i) {
    // The run starts in lane 1, so reaching lane 3 at row -4 shows that the aim comes from the
    // lane argument, not from the start.
    EXPECT_NEAR(lane_at_row_minus_4(run.segments[i]), 3.0f, 1e-4f) << i;
    EXPECT_FLOAT_EQ(run.segments[i].velocity[0], -1.0f) << i;
    if (i > 0) {
      EXPECT_FLOAT_EQ(run.segments[i].end - run.segments[i - 1].end, 0.5f) << i;
    }
  }
  EXPECT_EQ(run.done_time, 60.0f);
  const NoteGroup& slide = list.groups[1];
  ASSERT_EQ(slide.count, 6);
  for (int32_t i = 0; i < slide.count; ++i) {
    // The divisor is the count less one, so the six segments reach both end lanes: 0, 0.8, 1.6,
    // 2.4, 3.2, 4. Rounded, their stored lanes are 0, 1, 2, 2, 3, 4.
    const float want = 4.0f * float(i) / 5.0f;
    EXPECT_NEAR(lane_at_row_minus_4(slide.segments[i]), want, 1e-3f) << i;
    EXPECT_EQ(slide.segments[i].lane, uint8_t(std::nearbyint(want))) << i;
  }
  EXPECT_EQ(slide.lane, 4);
  // A slide is done half a row per segment after its given time, 80 + 3 = 83, while the run above
  // is done at exactly its given 60.
  EXPECT_EQ(slide.done_time, std::nearbyint(80.0f + 0.5f * 6.0f));
}

}  // namespace
