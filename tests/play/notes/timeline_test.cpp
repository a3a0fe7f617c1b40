/*
 * Checks the strip of marks and bars that play_build_timeline lays out for one frame, together
 * with the lookups and the fading it relies on. The first tests take fading, the search for notes
 * and spans by row, and the size limit of the sets one at a time. The fixture then builds whole
 * strips from a small chart and finds each mark by its offset from the display row. Expected
 * colours go through the same fade function as the strip, so those tests check which source takes
 * a place, while the fade itself is checked on its own.
 */
#include "play/notes/timeline.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/math/vec4.h"
#include "play/notes/judgement.h"
#include "play/notes/note_track.h"
#include "play/level/stage_interface.h"
#include "play/notes/tap_spans.h"

namespace {

TEST(TimelineFade, ByDistanceFromTheShip) {
  struct Case {
    const char* name;
    float offset, fade, factor;
  };
  const Case cases[] = {
      {"18 rows ahead is full", 18, 1, 1},    {"at -2 is full", -2, 1, 1},
      {"30 rows ahead", 30, 1, 0.4f},         {"45 rows ahead is gone", 45, 1, 0},
      {"40 behind -2 is gone", -42, 1, 0},    {"fade halves", 0, 0.5f, 0.5f},
  };
  // The expected value is scaled by color32_scale too, so both sides round each channel alike. The
  // fade argument multiplies the distance factor, which is why 0.5 at offset 0 gives half.
  for (const Case& c : cases)
    EXPECT_EQ(play_fade_colour_by_distance(0xFF80A040u, c.offset, c.fade), color32_scale(0xFF80A040u, c.factor))
        << c.name;
}

JudgedNote timeline_note(float time, int32_t lane) {
  JudgedNote n{};
  n.time = time, n.lane = lane;
  return n;
}

TEST(TimelineNotes, FindAtOrAfterAndExact) {
  std::vector<JudgedNote> items = {timeline_note(2, 0), timeline_note(5, 1), timeline_note(5.5f, 2),
                                   timeline_note(9, 3)};
  const JudgedNotes notes{items.data(), int32_t(items.size()), nullptr};
  struct Case {
    float t;
    int at_or_after, exact;  // indices, -1 none
  };
  // The notes stand in rising time. Row 2 + 2^-17 still finds the note at 2 in both searches, so a
  // tiny rounding error does not skip a note. Row 3 finds the note at 5 only through the
  // at-or-after search, and 9.01 lies past the last note.
  const Case cases[] = {{0, 0, -1}, {2, 0, 0}, {2 + 1.0f / 131072, 0, 0}, {3, 1, -1},
                        {5.5f, 2, 2}, {9, 3, 3}, {9.01f, -1, -1}};
  for (const Case& c : cases) {
    const JudgedNote* a = play_find_note_at_or_after(&notes, c.t);
    const JudgedNote* e = play_find_note_exact(&notes, c.t);
    EXPECT_EQ(a ? int(a - items.data()) : -1, c.at_or_after) << c.t;
    EXPECT_EQ(e ? int(e - items.data()) : -1, c.exact) << c.t;
  }
  const JudgedNotes none{nullptr, 0, nullptr};
  EXPECT_EQ(play_find_note_at_or_after(&none, 1), nullptr);
}

TEST(TimelineTapSpans, LaneOfTheSpanCoveringARow) {
  auto list = std::make_unique<TapSpanList>();
  TapSpan spans[3] = {};
  spans[0].start = 2, spans[0].end = 6, spans[0].lane = 1;
  // Lies inside the first span's rows. At 4.5 both cover the row and the later one's lane 3 wins;
  // at 5.5 only the first still covers it, so the search must be able to fall back to lane 1.
  spans[1].start = 4, spans[1].end = 5, spans[1].lane = 3;
  spans[2].start = 10, spans[2].end = 12, spans[2].lane = 4;
  list->spans = spans;
  list->count = 3;
  struct Case {
    float t;
    int32_t lane;
  };
  // A row within 2^-16 of a span's start or end is in it.
  constexpr float kTol = 1.0f / 65536;
  const Case cases[] = {{1, -1},  {2 - 2 * kTol, -1}, {2 - kTol, 1},       {2, 1},  {4.5f, 3}, {5.5f, 1},
                        {7, -1}, {12, 4},            {12 + kTol, 4}, {12 + 2 * kTol, -1}, {13, -1}};
  for (const Case& c : cases) EXPECT_EQ(play_tap_span_lane_at(list.get(), c.t), c.lane) << c.t;
}

TEST(TimelineSets, TheCountIsAByteSoThe256thIsNotAdded) {
  auto marks = std::make_unique<TimelineMarkSet>();
  auto bars = std::make_unique<TimelineBarSet>();
  marks->count = bars->count = 0;
  // 255 is the largest count a byte can hold. One more entry would wrap the count to 0 and lose
  // the whole set, so the add has to refuse it.
  for (int i = 0; i < 255; ++i) {
    ASSERT_TRUE(play_add_timeline_mark(marks.get(), 0x00FFFFFFu, 0, 1));
    ASSERT_TRUE(play_add_timeline_bar(bars.get(), 0x00FFFFFFu, 0, 1));
  }
  EXPECT_FALSE(play_add_timeline_mark(marks.get(), 0x00FFFFFFu, 0, 1));
  EXPECT_FALSE(play_add_timeline_bar(bars.get(), 0x00FFFFFFu, 0, 1));
  EXPECT_EQ(marks->count, 255);
  EXPECT_EQ(bars->count, 255);
  // Emptied so that there is room again and the refusal below can only come from the colour fading
  // out at offset 45.
  marks->count = 0;
  EXPECT_FALSE(play_add_timeline_mark(marks.get(), 0x00FFFFFFu, 45, 1)) << "faded to nothing";
  EXPECT_EQ(marks->count, 0);
}

// One frame's strip over a small chart: beats every 4 rows, a note at 8 in
// lane 2, a tap span over 13-14 in lane 4, a run from 6 to 30 in lane 1,
// and the stage's lane items at rows 11 and 12.
struct TimelineFixture : ::testing::Test {
  std::vector<JudgedNote> items = {timeline_note(8, 2)};
  // Points into the buffer of items, so items must be declared first, since members are
  // initialised in order of declaration.
  JudgedNotes notes{items.data(), 1, nullptr};
  std::unique_ptr<TapSpanList> spans = std::make_unique<TapSpanList>();
  TapSpan span{};
  NoteRun runs[2] = {};
  NoteTrack track{};
  std::unique_ptr<TimelineMarkSet> marks = std::make_unique<TimelineMarkSet>();
  std::unique_ptr<TimelineBarSet> bars = std::make_unique<TimelineBarSet>();

  // Answers lane 0 at exactly 11 and 12 and -1, no item, for any other value.
  static int32_t lane_at(StageObject*, float amount) { return amount == 11 || amount == 12 ? 0 : -1; }

  void SetUp() override {
    span.start = 13, span.end = 14, span.lane = 4;
    spans->spans = &span;
    spans->count = 1;
    runs[0].start = 6, runs[0].end = 30, runs[0].lane = 1;
    // Far beyond any view the tests build, so it must never produce a bar.
    runs[1].start = 200, runs[1].end = 210, runs[1].lane = 2;
    track.runs = runs;
    track.count = 2;
  }
  void build(float display_row, bool started, StageObject* stage = nullptr) {
    TimelineInputs in{};
    in.display_row = display_row;
    in.rows_per_beat = 4.5f;  // truncated to 4
    in.visible_ahead = 10;
    in.visible_behind = 6;
    in.fade = 1;
    in.started = started;
    in.notes = &notes;
    in.tap_spans = spans.get();
    in.track = &track;
    in.stage = stage;
    play_build_timeline(in, 1, marks.get(), bars.get());
  }
  // The colour of the mark at an offset, 0 when there is none.
  uint32_t colour_at(float offset) const {
    // Offsets are compared exactly, which works because whole and half rows subtract without
    // rounding. The first match is returned, so when two sources share an offset the colour tells
    // which one took it.
    for (uint32_t i = 0; i < marks->count; ++i)
      if (marks->marks[i].offset == offset) return marks->marks[i].colour;
    return 0;
  }
  uint32_t faded(uint32_t colour, float offset) const { return play_fade_colour_by_distance(colour, offset, 1); }
};

TEST_F(TimelineFixture, BeforeTheStartOnlyBeatsAndMarkers) {
  build(4, false);
  struct Case {
    const char* name;
    float offset;
    uint32_t colour;
  };
  // Ahead, the offset is the row minus the display row, so row 8 seen from 4 stands at 4. The
  // mirrored half runs the other way from the marker at -4, so row 8 lands at -4 - (8 - 4) = -8.
  const Case cases[] = {
      {"marker at 0 over the beat at row 4", 0, faded(kTimelineMarker, 0)},
      {"beat at row 8, no note mark", 4, faded(kTimelineBeatAhead, 4)},
      {"row 9 is empty", 5, 0},
      {"marker at -4", -4, faded(kTimelineMarker, -4)},
      {"mirrored beat of row 8", -8, faded(kTimelineBeatMirrored, -8)},
  };
  for (const Case& c : cases) EXPECT_EQ(colour_at(c.offset), c.colour) << c.name;
  EXPECT_EQ(marks->player, 1);
}

TEST_F(TimelineFixture, AfterTheStartNotesSpansAndItemsTakeTheirRows) {
  StageOps ops{};
  ops.lane_at = lane_at;
  StageObject stage{};
  stage.ops = &ops;
  build(4, true, &stage);
  struct Case {
    const char* name;
    float offset;
    uint32_t colour;
  };
  // A note replaces the beat only ahead: row 8 keeps its beat in the mirrored half. The stage's
  // items do the reverse, so row 12 is a beat at 8 but an item at -12. A tap span marks its end
  // row as well as its start row.
  const Case cases[] = {
      {"note at row 8 instead of its beat", 4, faded(kTimelineColours[2], 4)},
      {"tap span at row 13", 9, faded(kTimelineColours[4], 9)},
      {"tap span at row 14", 10, faded(kTimelineColours[4], 10)},
      {"beat at row 12", 8, faded(kTimelineBeatAhead, 8)},
      {"mirrored lane item at row 11", -11, faded(kTimelineColours[0], -11)},
      {"mirrored lane item at row 12 instead of its beat", -12, faded(kTimelineColours[0], -12)},
      {"mirrored beat of row 8", -8, faded(kTimelineBeatMirrored, -8)},
  };
  for (const Case& c : cases) EXPECT_EQ(colour_at(c.offset), c.colour) << c.name;
}

TEST_F(TimelineFixture, WholeAndFractionalDisplayRows) {
  build(8, false);
  EXPECT_NE(colour_at(0), 0u) << "row 8 ahead at offset 0";
  EXPECT_EQ(colour_at(-4), faded(kTimelineMarker, -4)) << "marker; the mirrored beat of row 8 shares the offset";
  // Between rows the strip begins at the next whole row, 8, at offset 0.5. Row 7 would stand at
  // -0.5 ahead and at -4 - (7 - 7.5) = -3.5 in the mirrored half.
  build(7.5f, false);
  EXPECT_EQ(colour_at(-0.5f), 0u) << "row 7 skipped ahead";
  EXPECT_EQ(colour_at(-3.5f), 0u) << "row 7 skipped behind";
  EXPECT_EQ(colour_at(0.5f), faded(kTimelineBeatAhead, 0.5f)) << "row 8";
}

TEST_F(TimelineFixture, RunBarsAreClippedToTheView) {
  // Seen from row 10, the run from 6 to 30 covers offsets -4 to 20 and is cut to 0 and 14.
  build(10, true);
  ASSERT_EQ(bars->count, 1) << "the run at 200 is beyond the view";
  EXPECT_EQ(bars->bars[0].start, 0) << "begun before the display row";
  EXPECT_EQ(bars->bars[0].end, 10 + 4) << "ends at the view's far edge";
  const uint32_t colour = color32_scale(kTimelineColours[1], 0.2f);
  // Each end fades by its offset after clipping, not by where the run really starts or stops.
  EXPECT_EQ(bars->bars[0].start_colour, faded(colour, 0));
  EXPECT_EQ(bars->bars[0].end_colour, faded(colour, 14));
}

}  // namespace
