/*
 * Builds lane stages from small hand-made or random charts and checks what construction, stepping
 * and undo leave in them. A TestChart gathers chart words and lead segments, its finish() ties the
 * pointers together and publishes the chart in the globals, and the fixture's build() constructs a
 * stage from its descriptor. Stages live in the global arena, so the fixture marks its top and
 * restores it, and loops that build many stages reset it on each turn. The grid exists only during
 * a build, so tests that look into it install an inspector callback beforehand and remove it
 * afterwards, since it points at their local counters.
 */
#include <cmath>
// The lane stage on test-builder charts: its pool, peak intervals, actors'
// events and their undo, and the grid on random charts.
#include "stage/lane/stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "env/scene/layers.h"
#include "audio/sounds/cue_set.h"
#include "play/song/chart.h"
#include "play/level/seams.h"
#include "play/level/player_level.h"
#include "play/song/play.h"
#include "stage/track_grid/grid.h"

namespace {

// A chart with its lead map and descriptor, built row by row.
struct TestChart {
  std::vector<ChartWord> words;
  // Owns the lead bytes that the segments point to, so it has to live as long as the lead map is
  // in use.
  std::vector<std::vector<uint8_t>> lead_values;
  std::vector<LeadSegment> segments;
  LeadMap leads{};
  SongInfo song{{0, 0, 0, 0}, 0, 6.6666665f, 4.0f, 0};
  // The descriptor holds the addresses of this object's own song and leads. A copied or moved
  // TestChart would still point into the old one, so build it in place.
  LevelDescriptor desc{&song, nullptr, &leads, 0, 0, 0.0f, kStageLane, {-1, -1, -1}};
  Chart chart{};

  // The leads pointer stays null until finish(), which sets it once the list of segments is
  // complete.
  void segment(float start, std::vector<uint8_t> leads_of) {
    lead_values.push_back(std::move(leads_of));
    segments.push_back(LeadSegment{start, int32_t(lead_values.back().size()), nullptr});
  }
  // Call this after the last word and segment are added: it takes raw pointers into the vectors,
  // which further growth could invalidate. Overwriting words in place afterwards is fine, and some
  // tests do so to overlay events on a random chart.
  void finish(int32_t lanes) {
    for (size_t i = 0; i < segments.size(); ++i) segments[i].leads = lead_values[i].data();
    leads = LeadMap{segments.data(), int32_t(segments.size())};
    chart = Chart{words.data(), int32_t(words.size()), lanes, 1};
    desc.chart = &chart;
    // The chart and its lane count are also published in the globals, so the most recently
    // finished chart is the current one.
    g_chart = chart;
    g_play.layout.lane_count = lanes;
  }
};

class LaneStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both marks are taken before a test allocates. Tests also compare the scratch mark with its
    // present value to see that a build returned its scratch memory.
    mark_ = g_arena_top;
    scratch_ = arena_scratch_mark();
    g_play = PlayGlobals{};
    // A fixed seed makes draws from the global generator the same on each run.
    rand_seed_taus88(11, &g_rand_state);
    level_ = PlayerLevel{};
  }
  void TearDown() override {
    // The global chart points into a TestChart that is usually a local of the test body and is
    // gone by now.
    g_chart = Chart{};
    g_arena_top = mark_;
    arena_scratch_restore(scratch_);
  }
  LaneStage* build(TestChart* chart) {
    StageObject* stage = stage_construct(&level_, &chart->desc);
    return reinterpret_cast<LaneStage*>(stage);
  }
  ArenaMark mark_ = nullptr;
  uint8_t* scratch_ = nullptr;
  PlayerLevel level_{};
};

TEST_F(LaneStageTest, GridCellsMakeTheirEvents) {
  // Indexed by cell type. Types 0, 1, 14 and 15 give event type 0, types 2 and 3 share event type
  // 1, and the order is not monotonic: type 7 gives 7 but type 8 gives 5.
  const uint8_t expected[16] = {0, 0, 1, 1, 2, 3, 4, 7, 5, 6, 8, 9, 10, 11, 0, 0};
  for (uint8_t t = 0; t < 16; ++t) EXPECT_EQ(stage_grid_event_type(t), expected[t]) << int(t);
  // The boundary is the next multiple of 16 that is at least two rows ahead. Row 14 still reaches
  // 16, but from row 15 that is one row away, so the answer is 32; likewise -1 skips 0 and gives
  // 16.
  const struct {
    int32_t row, boundary;
  } waits[] = {{-17, 0}, {0, 16}, {14, 16}, {15, 32}, {31, 48}, {-1, 16}};
  for (auto w : waits) EXPECT_EQ(stage_grid_wait_boundary(w.row), w.boundary) << w.row;
}

TEST_F(LaneStageTest, PeakIntervalsOpenCloseDropAndStopWhenFull) {
  TestChart c;
  c.words.assign(64, 0u);
  c.segment(0.0f, {12});
  c.finish(3);
  LaneStage* stage = build(&c);
  PeakIntervalList& lane = stage->peak_lanes[0];
  // The arguments are the time in rows and the music level: 1.0 counts as a peak and 0.2, used
  // further down, as its end.
  stage_update_peaks_and_actors(stage, 1.0f, 1.0f);
  EXPECT_EQ(lane.count, 1);
  EXPECT_EQ(lane.new_peak, 1);
  stage_update_peaks_and_actors(stage, 2.0f, 1.0f);
  EXPECT_EQ(lane.count, 1) << "open: no second interval";
  EXPECT_EQ(lane.new_peak, 0);
  // The low level closes the open interval at this time, giving 1 to 3. The next peak at 5 can
  // then open a second one.
  stage_update_peaks_and_actors(stage, 3.0f, 0.2f);
  EXPECT_EQ(lane.intervals[0].end, 3.0f);
  stage_update_peaks_and_actors(stage, 5.0f, 1.0f);
  EXPECT_EQ(lane.count, 2);
  // Rewinds one after another; the second interval starts at 5, the first at 1.
  const struct {
    const char* name;
    float to, from;
    int32_t count;
  } rewinds[] = {
      {"one after its start keeps it", 5.5f, 6.0f, 2},
      {"exactly to its start keeps it", 5.0f, 5.5f, 2},
      {"the interval after the new time is dropped", 4.0f, 5.0f, 1},
      {"one that began before it keeps its end", 2.0f, 4.0f, 1},
      {"exactly to the first one's start keeps it", 1.0f, 2.0f, 1},
  };
  // Each rewind begins where the one before ended, so the cases depend on their order. An interval
  // is dropped when its start lies after the new time: going to 5 keeps the one that starts at 5,
  // going to 4 drops it. An end already recorded is not reopened, even when the new time falls
  // inside the interval.
  for (const auto& r : rewinds) {
    stage_step_actors(stage, r.to, r.from, true);
    EXPECT_EQ(lane.count, r.count) << r.name;
    EXPECT_EQ(lane.intervals[0].end, 3.0f) << r.name;
  }
  // Forward again over the first interval, closed at 3: a peak inside it
  // opens nothing, one at exactly its end opens the next interval.
  const struct {
    const char* name;
    float time;
    int32_t count;
  } peaks[] = {{"inside the closed interval", 2.5f, 1}, {"exactly at its end", 3.0f, 2}};
  // Intervals are half-open for this purpose: with 1 to 3 recorded, 2.5 is covered and 3.0 is not.
  for (const auto& p : peaks) {
    stage_update_peaks_and_actors(stage, p.time, 1.0f);
    EXPECT_EQ(lane.count, p.count) << p.name;
    EXPECT_EQ(lane.intervals[lane.count - 1].start, p.count == 2 ? 3.0f : 1.0f) << p.name;
  }
  // A full lane ignores new peaks and counts them.
  lane.count = kPeakIntervalsPerLane;
  // Closed intervals at 0 ensure that the peak at 10 is refused because the list is full, not
  // because an interval is still open.
  for (auto& i : lane.intervals) i = PeakInterval{0.0f, 0.0f};
  stage_update_peaks_and_actors(stage, 10.0f, 1.0f);
  EXPECT_EQ(lane.count, kPeakIntervalsPerLane);
  EXPECT_GE(stage->refused_peaks, 1u);
}

TEST_F(LaneStageTest, ThePoolGrowsInPlaceOnlyAtTheArenaTop) {
  TestChart c;
  c.words.assign(8, 0u);
  c.segment(0.0f, {12});
  c.finish(3);
  LaneStage* stage = build(&c);
  ASSERT_EQ(stage->actor_count, 0);
  StageActor* a = stage_alloc_actor(stage, 1, 0, kActorWaiting);
  StageActor* b = stage_alloc_actor(stage, 2, 0, kActorAbsent);
  ASSERT_NE(a, nullptr);
  // Actors lie side by side in one array, which is why the pool can grow only while nothing has
  // been allocated behind it.
  EXPECT_EQ(b, a + 1);
  arena_alloc(16, 16);  // something else takes the top
  EXPECT_EQ(stage_alloc_actor(stage, 0, 0, kActorAbsent), nullptr);
  EXPECT_EQ(stage->refused_actors, 1u);
  // Reusing the parked actor needs no new memory, so it works even though the arena top is taken.
  stage->parked_actor = a;
  EXPECT_EQ(stage_alloc_actor(stage, 0, 0, kActorAbsent), a) << "the parked actor is reused";
  // The null result also shows that the call before used up the parked actor, as it is not handed
  // out a second time.
  stage->actor_count = kActorPoolMax;
  EXPECT_EQ(stage_alloc_actor(stage, 0, 0, kActorAbsent), nullptr);
}

TEST_F(LaneStageTest, SceneElementsBecomeActorTypesSortedByWhatTheyCarry) {
  SceneLayer layer{};
  const struct {
    uint8_t flags;
    ActorTypeList list;
  } rows[] = {
      {kActorTypeCarriesChartObjects | kActorTypeLeadCentred, kTypesChartObjects},
      {kActorTypeLeadCentred, kTypesLeadCentred},
      {kActorTypeCarriesNoteGroups | kActorTypeReactsToPeaks, kTypesNoteGroups},
      {kActorTypeCarriesDodgeItems, kTypesDodgeItems},
  };
  layer.element_count = 4;
  for (int i = 0; i < 4; ++i) {
    // The values differ between elements so that a mix-up shows: element 1 gets x = 2 and byte17 =
    // 5, which are expected below as its first pivot coordinate and its item release offset.
    SceneElement& e = layer.elements[i];
    e.x = 1.0f + float(i);
    e.y = 2.0f;
    e.size = 1.5f;
    e.byte16 = 3;
    e.byte17 = uint8_t(4 + i);
    e.byte18 = 1;
    e.flags = rows[i].flags;
    e.position_count = 2;
    e.positions[1][2] = 7.0f;
  }
  const ActorTypeRecord t = stage_actor_type_from_element(layer.elements[1]);
  EXPECT_EQ(t.pivot[0], 2.0f);
  EXPECT_EQ(t.pivot[1], 2.0f);
  EXPECT_EQ(t.scale, 1.5f);
  EXPECT_EQ(t.note_release_offset, 3.0f);
  EXPECT_EQ(t.item_release_offset, 5.0f);
  EXPECT_EQ(t.emitter_set, 1);
  EXPECT_EQ(t.anchor_count, 2);
  EXPECT_EQ(t.anchors[1][2], 7.0f);
  // The layer is a global input to construction. It is set just before the build and cleared right
  // after, because it points to a local of this test.
  stage_set_actor_type_layer(&layer);
  TestChart c;
  c.words.assign(8, 0u);
  c.segment(0.0f, {12});
  c.finish(3);
  LaneStage* stage = build(&c);
  stage_set_actor_type_layer(nullptr);
  EXPECT_EQ(stage->type_count, 4);
  for (int i = 0; i < 4; ++i) {
    const ActorTypeList list = rows[i].list;
    const bool listed = std::find(stage->type_lists[list], stage->type_lists[list] + stage->type_list_counts[list],
                                  uint8_t(i)) != stage->type_lists[list] + stage->type_list_counts[list];
    EXPECT_TRUE(listed) << i;
  }
  // Of the four rows, the chart-object carrier and the lead-centred type stay out of the general
  // list, which leaves two.
  EXPECT_EQ(stage->type_list_counts[kTypesGeneral], 2) << "the carriers of groups and dodge items are general too";
  // An actor carrying a dodge item draws from its list; none drawn from an
  // empty list.
  StageActor* a = stage_alloc_actor(stage, 0, 0, kActorAbsent);
  // Element 3 is the one type flagged for dodge items, so the draw has a single possible result
  // whatever the random state.
  a->carries_dodge_item = 1;
  stage_choose_actor_types(stage);
  EXPECT_EQ(a->type, 3);
  // Emptying the list by hand leaves an actor that carries nothing without a type to draw, and it
  // must get the no-type value rather than an index.
  stage->type_list_counts[kTypesGeneral] = 0;
  StageActor* b = stage_alloc_actor(stage, 0, 0, kActorAbsent);
  stage_choose_actor_types(stage);
  EXPECT_EQ(b->type, kActorNoType);
}

// Gives tests a stage on a blank chart, so that the actors under test are the ones they add by
// hand with their own event lists.
class ActorEvents : public LaneStageTest {
 protected:
  void SetUp() override {
    // The base goes first: it resets the globals and the level that the build below fills.
    LaneStageTest::SetUp();
    c_.words.assign(400, 0u);
    c_.segment(0.0f, {12, 18});
    c_.finish(5);
    stage_ = build(&c_);
  }
  // Allocates an actor and hands it its events, with rows in ascending order. Nothing happens to
  // it until a test advances, updates or undoes it.
  StageActor* actor(std::vector<ActorEvent> events, int32_t state = kActorWaiting, int32_t lane = 2) {
    StageActor* a = stage_alloc_actor(stage_, lane, 0, state);
    stage_actor_take_events(a, events.data(), int32_t(events.size()), stage_->rows_per_second);
    return a;
  }
  ActorContext ctx(float time) { return stage_actor_context(stage_, time); }
  TestChart c_;
  LaneStage* stage_ = nullptr;
};

TEST_F(ActorEvents, RowsAreSignedAndFlyInsStartFourRowsEarly) {
  // The show at -60 must keep its sign when stored, and the fly-in at 2 is moved to 2 - 4 = -2, so
  // both rows are negative.
  StageActor* a = actor({{-60, kActorShow, 0}, {2, kActorFlyIn, 0}, {300, kActorDepart, 0}});
  EXPECT_EQ(a->events[0].row, -60);
  EXPECT_EQ(a->events[1].row, -2);
  EXPECT_EQ(a->modifiers.items[0], &a->event_modifier.base);
  EXPECT_EQ(a->modifiers.count, 7);
}

TEST_F(ActorEvents, PeakHitsNeedRoomAheadAndSpacing) {
  StageActor* a = actor({{10, kActorShow, 0}, {40, kActorDeliver, 0}});
  // Advancing to a row applies the event there. The show at 10 puts the actor in its hovering
  // state, from which the peak hits below are tried.
  stage_actor_advance_to(a, ctx(10), 10);
  ASSERT_EQ(a->state, kActorHovering);
  const struct {
    const char* name;
    float time;
    bool taken;
  } cases[] = {
      {"first", 12.0f, true},
      {"less than 8 rows after the last", 18.0f, false},
      {"8 rows after", 20.0f, true},
      {"next event less than 4 rows ahead", 36.5f, false},
  };
  // Spacing counts from the last accepted hit: 18 is 6 rows after 12 and is refused, and 20 is
  // then accepted because it is 8 rows after 12. At 36.5 the delivery at 40 is only 3.5 rows
  // ahead.
  for (auto c : cases) EXPECT_EQ(stage_actor_try_peak_hit(a, c.time), c.taken) << c.name;
  a->hit_count = 0;
  // Consuming the delivery leaves no next event, so the rule about room ahead no longer limits the
  // hits.
  stage_actor_advance_to(a, ctx(40), 40);
  EXPECT_EQ(stage_actor_next_row(a), kActorNoNextRow);
  for (float t : {50.0f, 60.0f, 70.0f, 80.0f}) EXPECT_TRUE(stage_actor_try_peak_hit(a, t)) << "every event consumed";
  // 90 is 10 rows after the last hit, so spacing is satisfied and the limit of four is what
  // refuses it.
  EXPECT_FALSE(stage_actor_try_peak_hit(a, 90.0f)) << "four hits at most";
  // Undoing to 65 drops the hits at 70 and 80 and keeps those at 50 and 60.
  stage_actor_undo_to(a, ctx(65), 65.0f);
  EXPECT_EQ(a->hit_count, 2);
}

// A lane below 0 wraps to one past the lanes: such an actor takes no lane's
// peak, and lane 0's goes to the actor in lane 0 after it.
TEST_F(ActorEvents, AnActorOffTheLanesTakesNoLanesPeak) {
  // Writes one peak-reacting type straight into the stage, in place of building it from a scene
  // layer.
  stage_->type_count = 1;
  stage_->type_records[0] = ActorTypeRecord{};
  stage_->type_records[0].flags = kActorTypeReactsToPeaks;
  // The pool grows only at the arena top: both actors before their events.
  StageActor* off = stage_alloc_actor(stage_, -1, 0, kActorWaiting);
  StageActor* on = stage_alloc_actor(stage_, 0, 0, kActorWaiting);
  ASSERT_NE(on, nullptr);
  // The departure at 400 leaves ample room after the peak at 12, so the lane alone decides which
  // actor is hit.
  std::vector<ActorEvent> events = {{10, kActorShow, 0}, {400, kActorDepart, 0}};
  for (StageActor* a : {off, on}) {
    stage_actor_take_events(a, events.data(), int32_t(events.size()), stage_->rows_per_second);
    a->type = 0;
    stage_actor_advance_to(a, ctx(10), 10);
    ASSERT_EQ(a->state, kActorHovering);
  }
  ASSERT_GE(off->lane, kStageLanes);
  stage_update_peaks_and_actors(stage_, 12.0f, 1.0f);
  EXPECT_EQ(off->hit_count, 0);
  EXPECT_EQ(on->hit_count, 1);
}

TEST_F(ActorEvents, RewindingShowsALaneChangePartWayAndReturnsWarpsToWaiting) {
  StageActor* a = actor({{10, kActorShow, 0}, {20, kActorLaneUp, 0}, {60, kActorDepart, 0}});
  stage_actor_advance_to(a, ctx(10), 10);
  // The lane number changes at once when the event at 20 is applied; what takes two rows is the
  // movement shown between the lanes.
  stage_actor_advance_to(a, ctx(20), 20);
  EXPECT_EQ(a->lane, 3);
  stage_actor_update(a, ctx(23), 23.0f);
  EXPECT_EQ(a->state, kActorHovering) << "the change is done after 2 rows";
  // At 21 the event at 20 still holds, so lane 3 stays and only the state goes back to the
  // unfinished move.
  stage_actor_undo_to(a, ctx(21), 21.0f);
  EXPECT_EQ(a->state, kActorChangingLane) << "within 2 rows: shown part-way again";
  EXPECT_EQ(a->lane, 3);
  // 15 lies before the lane change, so the lane returns to 2 and the cursor to 1, with just the
  // show still applied.
  stage_actor_undo_to(a, ctx(15), 15.0f);
  EXPECT_EQ(a->lane, 2);
  EXPECT_EQ(a->cursor, 1);
  // Back before the show: warping in, and waiting again beyond 2 seconds.
  const float rps = stage_->rows_per_second;
  // One second before the show the actor is warping in. Three seconds before, it is beyond the
  // two-second lead-in, so it waits and is inactive.
  stage_actor_undo_to(a, ctx(10.0f - rps), 10.0f - rps);
  EXPECT_EQ(a->state, kActorWarping);
  stage_actor_undo_to(a, ctx(10.0f - 3 * rps), 10.0f - 3 * rps);
  EXPECT_EQ(a->state, kActorWaiting);
  EXPECT_EQ(a->active, 0);
}

TEST_F(ActorEvents, ADepartingActorTurnsFromItsHoverToFaceWhereItGoes) {
  StageActor* a = actor({{10, kActorShow, 0}, {60, kActorDepart, 0}});
  stage_actor_advance_to(a, ctx(10), 10);
  stage_actor_update(a, ctx(20), 20.0f);
  // Keeps the hovering pose for comparison, since departing must start from this orientation
  // without a jump.
  const Mat34 hover = a->pose;
  stage_actor_advance_to(a, ctx(60), 60);
  ASSERT_EQ(a->state, kActorDeparting);
  // motion[2] is the sideways distance that the departure covers, and motion[0] is the position it
  // starts from, as the formulas below use them.
  EXPECT_GT(a->motion[2], 0.0f) << "it leaves toward the far side, past the screen edge";
  // At the departure row the hovering orientation is kept.
  stage_actor_update(a, ctx(60), 60.0f);
  for (int r = 0; r < 3; ++r)
    for (float Vec4::*c : {&Vec4::x, &Vec4::y, &Vec4::z}) EXPECT_NEAR(a->pose.r[r].*c, hover.r[r].*c, 1e-5f);
  // From two rows on it faces its motion (2 u distance, 0, -5), up kept.
  for (float rows : {2.0f, 4.0f, 7.0f}) {
    stage_actor_update(a, ctx(60 + rows), 60.0f + rows);
    // The departure lasts 8 rows and u is the share done. The position is motion[0] + u * u *
    // motion[2] across and -5u in depth, and the facing is the derivative of that, scaled to
    // length 1. At 4 rows u = 0.5: a quarter of the distance across, and a depth of -2.5.
    const float u = rows / 8.0f;
    const float dx = 2.0f * u * a->motion[2], len = std::sqrt(dx * dx + 25.0f);
    EXPECT_NEAR(a->pose.r[0].z, dx / len, 1e-4f) << rows;
    EXPECT_NEAR(a->pose.r[2].z, -5.0f / len, 1e-4f) << rows;
    EXPECT_NEAR(a->pose.r[1].y, 1.0f, 1e-4f) << rows;
    EXPECT_NEAR(a->pose.r[0].w, a->motion[0] + u * u * a->motion[2], 1e-3f) << rows;
    EXPECT_NEAR(a->pose.r[2].w, -5.0f * u, 1e-4f) << rows;
  }
  // Eight rows after row 60 the share reaches 1 and the actor is gone.
  stage_actor_update(a, ctx(68), 68.0f);
  EXPECT_EQ(a->state, kActorGone);
}

TEST_F(ActorEvents, TheTumbleIsIdentityForChartObjectCarriers) {
  StageActor* a = actor({{10, kActorShow, 0}, {20, kActorDeliver, 0}});
  // 19.5 is half a row before the delivery at 20, close enough for the tumble to turn the actor
  // away from identity.
  const Mat34 m = stage_actor_tumble(a, 5, 19.5f, 1.0f, stage_->rows_per_second);
  EXPECT_NE(m.r[0].x, 1.0f) << "a delivery just ahead tumbles";
  a->carries_chart_object = 1;
  // The same arguments are used again, so the carrier flag is the one thing that can change the
  // result.
  const Mat34 n = stage_actor_tumble(a, 5, 19.5f, 1.0f, stage_->rows_per_second);
  EXPECT_EQ(n.r[0].x, 1.0f);
  EXPECT_EQ(n.r[1].y, 1.0f);
}

// A random chart of notes, lane items and holds over 2-5 lanes and 1-3 lead
// segments; its lane count.
int32_t random_chart(std::mt19937* rng, TestChart* chart) {
  // Gives 2 to 5 lanes and 40 to 439 rows. The sizes and contents come from the caller's
  // generator, so a seed and the number of earlier charts fix the result.
  const int32_t lanes = 2 + int32_t((*rng)() % 4);
  const int32_t rows = 40 + int32_t((*rng)() % 400);
  uint32_t hold_mask = 0;
  int32_t hold_left = 0;
  for (int32_t r = 0; r < rows; ++r) {
    // One roll of 40 decides a row outside a hold: 0 starts a hold, 1 to 7 place a note, 8 to 15
    // lane items, and the rest leave it empty. A hold runs for 3 to 10 rows, during which the roll
    // is ignored.
    const uint32_t roll = (*rng)() % 40;
    ChartWord w = 0;
    if (hold_left == 0 && roll == 0) {
      hold_mask = 1u << ((*rng)() % uint32_t(lanes));
      hold_left = 3 + int32_t((*rng)() % 8);
    }
    if (hold_left > 0) {
      --hold_left;
      w = chart_make_word(hold_mask, kChartKindHold, 0, 0, 0, 0, 0, 0);
    } else if (roll < 8) {
      w = chart_make_word(0, 0, 0, 0, (*rng)() % uint32_t(lanes), kChartEventNote, 0, 0);
    } else if (roll < 16) {
      // The mask is drawn from 1 to 2^lanes - 1, so at least one lane has an item: with two lanes
      // it is 1, 2 or 3.
      w = chart_make_word(1u + (*rng)() % ((1u << lanes) - 1), kChartKindItems, 0, 0, 0, 0, (*rng)() % uint32_t(lanes),
                          (*rng)() % 3);
    }
    chart->words.push_back(w);
  }
  const int32_t segs = 1 + int32_t((*rng)() % 3);
  for (int32_t s = 0; s < segs; ++s) {
    std::vector<uint8_t> leads;
    const int32_t k = 1 + int32_t((*rng)() % 3);
    for (int32_t j = 0; j < k; ++j) leads.push_back(uint8_t(12 + 6 * j));
    // Segments split the chart evenly with whole-number division: 100 rows in three segments start
    // at 0, 33 and 66. A segment's leads are 12, then 18, then 24, as many as drawn.
    chart->segment(float(s * rows / segs), leads);
  }
  chart->finish(lanes);
  return lanes;
}

// Random charts: notes and lane items over 2-5 lanes and 1-3 lead segments.
TEST_F(LaneStageTest, RandomChartsBuildCleanWithSortedEventsAndReleasedItems) {
  std::mt19937 rng(2024);
  int64_t actors = 0, items = 0, notes = 0, without = 0, holds = 0, carried = 0, released = 0;
  for (int n = 0; n < 300; ++n) {
    SCOPED_TRACE(n);
    // Drops the stage of the previous turn, so 300 builds do not pile up in the arena.
    g_arena_top = mark_;
    TestChart c;
    const int32_t lanes = random_chart(&rng, &c);
    const int32_t rows = c.chart.row_count;
    // The extra element keeps the storage non-empty for a chart without notes; the count passed on
    // leaves it out.
    std::vector<JudgedNote> note_store(size_t(chart_count_judged_notes(&c.chart)) + 1);
    level_.notes = JudgedNotes{note_store.data(), int32_t(note_store.size()) - 1, &level_};
    LaneStage* stage = build(&c);
    EXPECT_EQ(stage->lane_items.count, chart_count_lanes_of_kind(kChartKindItems, rows, c.words.data()));
    for (int32_t i = 0; i < stage->lane_items.count; ++i) {
      const LaneItem& item = stage->lane_items.items[i];
      EXPECT_GT(item.end, item.time);
      EXPECT_LT(item.lane, lanes);
      if (i > 0) {
        EXPECT_LE(stage->lane_items.items[i - 1].time, item.time);
      }
    }
    for (int32_t i = 0; i < stage->chart_objects.count; ++i) {
      const ChartObject& o = stage->chart_objects.items[i];
      EXPECT_GE(o.end_row, o.start_row);
      EXPECT_LT(o.lane, lanes);
      // With no actors at all the index still has to be 0, which the bound of 1 expresses.
      ASSERT_LT(o.actor_index, stage->actor_count > 0 ? stage->actor_count : 1);
      if (stage->actor_count > 0 && stage->actors[o.actor_index].carries_chart_object) ++carried;
      ++holds;
    }
    for (int32_t a = 0; a < stage->actor_count; ++a) {
      const StageActor& actor = stage->actors[a];
      if (&actor == stage->parked_actor) continue;  // taken over, waiting to be reused
      EXPECT_GT(actor.event_count, 0) << "actor " << a;
      // Events may share a row, so the order is checked as non-decreasing.
      for (int32_t e = 1; e < actor.event_count; ++e) EXPECT_LE(actor.events[e - 1].row, actor.events[e].row);
    }
    // A carried note is let go at its actor's lead (the types have no offset).
    for (int32_t i = 0; i < stage->base.note_count; ++i) {
      // 0 means that no release distance was set for the note. 12, 18 and 24 are the leads that
      // random_chart gives its segments.
      const float d = stage->base.notes[i].release_distance;
      if (d != 0.0f) ++released;
      EXPECT_TRUE(d == 0.0f || d == 12.0f || d == 18.0f || d == 24.0f || d == 9.0f || d == 15.0f) << d;
    }
    EXPECT_EQ(arena_scratch_mark(), scratch_) << "the grid's scratch went back";
    actors += stage->actor_count;
    items += stage->lane_items.count;
    notes += chart_count_judged_notes(&c.chart);
    without += stage->items_without_actor;
    // note_store ends with this turn, so the level must not keep pointing to it.
    level_.notes = JudgedNotes{};
  }
  // The totals over all charts keep the checks above from passing on empty lists, and the ratios
  // bound the quality: more than half of the holds carried, and fewer than a quarter of the notes
  // and items left without an actor.
  EXPECT_GT(actors, 300);
  EXPECT_GT(holds, 100);
  EXPECT_GT(carried * 2, holds) << "most holds find a carrier";
  EXPECT_LT(without * 4, items + notes) << "most items find an actor";
  EXPECT_GT(released * 2, notes) << "most notes learn where they are let go";
}

// Random charts with section runs among the notes and lane items: every
// run is recorded and most find an actor; over the set some held runs meet
// an actor whose life begins inside the hold and absorb it.
TEST_F(LaneStageTest, RandomChartsWithSectionRunsHoldThemAndAbsorbCrossingActors) {
  std::mt19937 rng(77);
  int64_t runs = 0;
  struct Seen {
    uint32_t split = 0;
    int64_t carried = 0;
  } seen;
  // The callback captures nothing and gets its counters through the user pointer, so seen must
  // outlive the inspector.
  stage_set_grid_inspector(
      [](const GridBuilder* builder, void* user) {
        Seen* s = static_cast<Seen*>(user);
        s->split += builder->actors_split;
        for (int32_t a = 0; a < builder->stage->actor_count; ++a)
          for (uint32_t k = 0; k < builder->tables[a].count; ++k) s->carried += builder->tables[a].entries[k].kind == kItemSectionRun;
      },
      &seen);
  for (int n = 0; n < 300; ++n) {
    SCOPED_TRACE(n);
    g_arena_top = mark_;
    TestChart c;
    const int32_t lanes = random_chart(&rng, &c);
    // Overlay lane events of 4-12 rows and section runs of 4-12 rows.
    for (size_t r = 30; r + 14 < c.words.size(); r += 60 + rng() % 60) {
      // The words are overwritten in place after finish(), so the chart's pointer and row count
      // stay valid. The loop bound keeps the span's end, at most r + 12, inside the chart.
      const size_t end = r + 4 + rng() % 9;
      c.words[r] = chart_make_word(0, 0, 0, 0, rng() % 4, kChartEventSpanStart, 0, 0);
      for (size_t k = r + 1; k < end; ++k) c.words[k] = chart_make_word(0, 0, 0, 0, 0, kChartEventSpanRow, 0, 0);
      c.words[end] = chart_make_word(0, 0, 0, 0, 0, kChartEventSpanEnd, 0, 0);
    }
    for (size_t r = 20; r + 12 < c.words.size(); r += 24 + rng() % 40) {
      // Sections are laid after the spans and replace whatever span, note or hold rows they meet,
      // so this also covers charts with events that are cut short.
      const uint32_t lane = rng() % uint32_t(lanes);
      for (size_t k = r, end = r + 4 + rng() % 9; k < end; ++k)
        c.words[k] = chart_make_word(0, 0, 0, 0, lane, kChartEventSection, 0, 0);
    }
    LaneStage* stage = build(&c);
    runs += stage->section_runs.count;
    for (int32_t a = 0; a < stage->actor_count; ++a) {
      const StageActor& actor = stage->actors[a];
      if (&actor == stage->parked_actor) continue;
      EXPECT_GT(actor.event_count, 0) << "actor " << a;
      for (int32_t e = 1; e < actor.event_count; ++e) EXPECT_LE(actor.events[e - 1].row, actor.events[e].row);
    }
    EXPECT_EQ(arena_scratch_mark(), scratch_);
  }
  stage_set_grid_inspector(nullptr, nullptr);
  EXPECT_GT(runs, 300);
  EXPECT_GT(seen.carried * 2, runs) << "most runs are held by an actor";
  EXPECT_GT(seen.split, 0u) << "some held runs absorbed a crossing actor";
}

TEST_F(LaneStageTest, ASharePickedAmongEligibleActorsHoversLeadCentred) {
  SceneLayer layer{};
  layer.element_count = 2;
  layer.elements[0].flags = kActorTypeLeadCentred;
  layer.elements[0].size = 1.0f;
  layer.elements[1].size = 1.0f;
  std::mt19937 rng(5);
  int64_t centred = 0;
  // The first pass offers a lead-centred type and the second no layer at all, where no actor may
  // be picked for it.
  for (int pass = 0; pass < 2; ++pass) {
    stage_set_actor_type_layer(pass == 0 ? &layer : nullptr);
    for (int n = 0; n < 40; ++n) {
      g_arena_top = mark_;
      TestChart c;
      random_chart(&rng, &c);
      LaneStage* stage = build(&c);
      for (int32_t a = 0; a < stage->actor_count; ++a) {
        const StageActor& actor = stage->actors[a];
        if (!actor.lead_centred) continue;
        EXPECT_EQ(pass, 0) << "no lead-centred type, none picked";
        EXPECT_GT(actor.lead_index, 0);
        EXPECT_FALSE(actor.carries_chart_object);
        // Element 0 is the lead-centred one, so any other type would mean the actor drew from the
        // wrong list.
        EXPECT_EQ(actor.type, 0) << "drawn from the lead-centred list";
        ++centred;
      }
    }
  }
  stage_set_actor_type_layer(nullptr);
  EXPECT_GT(centred, 0);
}

}  // namespace

namespace {

// Every wait cell of the finished grid, checked for another actor's cell in
// the four rows after it (a wait ends five rows before another actor).
struct WaitGapCheck {
  // Counts wait cells and those with another actor too close, and keeps a description of the first
  // such case for the failure message.
  int64_t waits = 0;
  int64_t overlaps = 0;
  std::string first;
};

void check_wait_gaps(const GridBuilder* builder, void* user) {
  auto* check = static_cast<WaitGapCheck*>(user);
  // stage_grid_cell takes a non-const builder; this function only reads through it.
  GridBuilder* g = const_cast<GridBuilder*>(builder);
  // The rows include the margins before row 0 and after the last row, since actors may wait there
  // too.
  for (int32_t lane = 0; lane < kGridLanes; ++lane)
    for (int32_t slot = 0; slot < kGridSlots; ++slot)
      for (int32_t r = -kGridMarginRows; r < builder->chart_rows + kGridMarginRows; ++r) {
        const GridCell* c = stage_grid_cell(g, r, lane, slot);
        if (!c->actor || c->type != kCellWait) continue;
        ++check->waits;
        // Looks at the four rows after the wait cell and stops at the first foreign actor, so a
        // wait counts at most once. The rows may run past the grid, hence the null check.
        for (int32_t k = 1; k <= 4; ++k) {
          const GridCell* n = stage_grid_cell(g, r + k, lane, slot);
          if (!n || !n->actor || n->actor == c->actor) continue;
          if (++check->overlaps == 1)
            check->first = "lane " + std::to_string(lane) + " slot " + std::to_string(slot) + " row " +
                           std::to_string(r) + ": another actor " + std::to_string(k) + " rows on, cell type " +
                           std::to_string(int(n->type));
          // For the first case it also lists the cells from 12 rows before to 6 after. A cell
          // stores its actor's index plus one, with 0 for none, so the printed number is one less.
          if (check->overlaps == 1)
            for (int32_t q = r - 12; q <= r + 6; ++q) {
              const GridCell* d = stage_grid_cell(g, q, lane, slot);
              if (d) check->first += "\n  " + std::to_string(q) + ": actor " +
                                     std::to_string(int32_t(d->actor) - 1) + " type " +
                                     std::to_string(int(d->type)) + " row " + std::to_string(d->row);
            }
          break;
        }
      }
}

// Dodge items and note groups find carriers and fill their records.
TEST_F(LaneStageTest, DodgeItemsAndNoteGroupsAreCarried) {
  TestChart c;
  for (int32_t r = 0; r < 200; ++r) {
    ChartWord w = 0;
    // Mask 0x5 sets lanes 0 and 2, so the two dodge rows make four items, in order of row and then
    // lane.
    if (r == 60 || r == 100) w = chart_make_word(0x5, kChartKindDodge, 0, 0, 0, 0, 0, 0);
    if (r == 140) w = chart_make_word(0x1, kChartKindGroup, 0, 0, 0, 0, 0, 0);
    c.words.push_back(w);
  }
  c.segment(0.0f, {12});
  c.finish(5);
  LaneStage* stage = build(&c);
  ASSERT_EQ(stage->dodge_items.count, 4);
  const float times[4] = {60, 60, 100, 100};
  const int32_t lanes[4] = {0, 2, 0, 2};
  for (int i = 0; i < 4; ++i) {
    const DodgeItem& d = stage->dodge_items.items[i];
    EXPECT_EQ(d.time, times[i]) << i;
    EXPECT_EQ(d.lane, lanes[i]) << i;
    EXPECT_EQ(d.launch[1], float(lanes[i])) << i;
    EXPECT_TRUE(d.scored.empty()) << i;
    EXPECT_TRUE(d.release_distance == 0.0f || d.release_distance == 12.0f) << i << ": let go at the lead";
  }
  EXPECT_EQ(stage->note_group_count, 1);
  int dodge_carriers = 0, group_carriers = 0;
  for (int32_t a = 0; a < stage->actor_count; ++a) {
    dodge_carriers += stage->actors[a].carries_dodge_item;
    group_carriers += stage->actors[a].carries_note_group;
  }
  // One actor may carry several dodge items, so their number of carriers is only bounded from
  // below, while the single group must have exactly one.
  EXPECT_GE(dodge_carriers, 1);
  EXPECT_EQ(group_carriers, 1);
}

// Section runs: one record per run, joined where a run starts at the end of
// the one before, each held by an actor that lets go at its lead.
TEST_F(LaneStageTest, SectionRunsAreRecordedJoinedAndHeld) {
  TestChart c;
  for (int32_t r = 0; r < 200; ++r) {
    ChartWord w = 0;
    // The runs at 40 and 48 touch but differ in lane, so they stay two records that are joined.
    // The run at 100 stands alone.
    if (r >= 40 && r < 48) w = chart_make_word(0, 0, 0, 0, 2, kChartEventSection, 0, 0);
    if (r >= 48 && r < 56) w = chart_make_word(0, 0, 0, 0, 3, kChartEventSection, 0, 0);
    if (r >= 100 && r < 106) w = chart_make_word(0, 0, 0, 0, 1, kChartEventSection, 0, 0);
    c.words.push_back(w);
  }
  c.segment(0.0f, {12});
  c.finish(5);
  LaneStage* stage = build(&c);
  const struct {
    // end is the first row after the run. In this table the starts flag marks a run with none
    // ending at its row, and the continues flag one with none beginning at its end, so the lone
    // run has both and the joined pair has one each.
    int16_t row, end;
    uint8_t lane, flags;
  } expected[] = {
      {40, 48, 2, kSectionRunStarts},
      {48, 56, 3, kSectionRunContinues},
      {100, 106, 1, kSectionRunStarts | kSectionRunContinues},
  };
  ASSERT_EQ(stage->section_runs.count, 3);
  for (int i = 0; i < 3; ++i) {
    const SectionRun& run = stage->section_runs.items[i];
    EXPECT_EQ(run.row, expected[i].row) << i;
    EXPECT_EQ(run.end, expected[i].end) << i;
    EXPECT_EQ(run.lane, expected[i].lane) << i;
    EXPECT_EQ(run.flags, expected[i].flags) << i;
    EXPECT_EQ(run.release_distance, 12.0f) << i << ": held by an actor at the lead";
  }
  // Each run's actor holds a delivery from the launch row to the run's end.
  int held = 0;
  for (int32_t a = 0; a < stage->actor_count; ++a)
    for (int32_t e = 0; e < stage->actors[a].event_count; ++e) held += stage->actors[a].events[e].type == kActorHoldEnd;
  // Each of the three runs gives one hold-end event, also for the two that are joined.
  EXPECT_EQ(held, 3);
}

// A lane event delivers each of its rows in one lane, the lane served
// longest ago first among equally free ones, and records its tap span and
// one span per delivery.
TEST_F(LaneStageTest, LaneEventsDeliverEachRowInTurnAcrossTheLanes) {
  const struct {
    const char* name;
    bool mirrored;
    int32_t lanes[4];
  } cases[] = {
      {"lanes in turn from the lowest", false, {0, 1, 2, 0}},
      {"mirrored: from the highest", true, {2, 1, 0, 2}},
  };
  for (const auto& c : cases) {
    g_arena_top = mark_;
    TestChart chart;
    for (int32_t r = 0; r < 200; ++r) {
      ChartWord w = 0;
      // The span starts at 60 and ends at 64. Rows 60 to 63 each make a delivery and the end row
      // makes none, hence four spans. The 4 is the event's own lane field, kept in the records,
      // and not one of the chart's three lanes.
      if (r == 60) w = chart_make_word(0, 0, 0, 0, 4, kChartEventSpanStart, 0, 0);
      if (r > 60 && r < 64) w = chart_make_word(0, 0, 0, 0, 4, kChartEventSpanRow, 0, 0);
      if (r == 64) w = chart_make_word(0, 0, 0, 0, 4, kChartEventSpanEnd, 0, 0);
      chart.words.push_back(w);
    }
    chart.segment(0.0f, {12});
    chart.finish(3);
    // Bit 32 of the modifiers turns mirroring on. It has to be set before the build, which chooses
    // the delivery lanes.
    g_play.play_modifiers = c.mirrored ? uint64_t(1) << 32 : 0;
    play_start_cues(&level_, &chart.desc);
    LaneStage* stage = build(&chart);
    const LaneEventList& events = stage->lane_events;
    ASSERT_EQ(events.tap_count, 1) << c.name;
    EXPECT_EQ(events.taps[0].start, 60) << c.name;
    EXPECT_EQ(events.taps[0].end, 64) << c.name;
    EXPECT_EQ(events.taps[0].lane, 4) << c.name;
    EXPECT_EQ(events.taps[0].first_span, 0) << c.name;
    ASSERT_EQ(events.span_count, 4) << c.name;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(events.spans[i].time, float(60 + i)) << c.name << " " << i;
      EXPECT_EQ(events.spans[i].lane, 4) << c.name << " " << i;
      EXPECT_EQ(events.spans[i].lead, 12.0f) << c.name << " " << i;
      // With three lanes the fourth delivery comes back to the first lane used: 0, 1, 2, 0, or 2,
      // 1, 0, 2 when mirrored.
      EXPECT_EQ(events.spans[i].lane_position, float(c.lanes[i])) << c.name << " " << i;
    }
    // Each span sounds as it launches, its lead before its time.
    std::vector<float> launches;
    const CueList& staged = level_.cues.staged;
    for (uint32_t k = 0; k < staged.count; ++k)
      if (staged.entries[k].cue.slot == 65) launches.push_back(staged.entries[k].cue.end);
    // With a lead of 12 the deliveries at 60 to 63 launch at 48 to 51. Comparing the whole list
    // also catches a missing, extra or misordered cue.
    EXPECT_EQ(launches, (std::vector<float>{48, 49, 50, 51})) << c.name;
  }
  g_play.play_modifiers = 0;
}

// A wait never runs into another actor: it ends five rows before the
// other's first cell.
TEST_F(LaneStageTest, NoWaitComesWithinFiveRowsOfAnotherActor) {
  std::mt19937 rng(77);
  WaitGapCheck check;
  stage_set_grid_inspector(check_wait_gaps, &check);
  for (int n = 0; n < 300; ++n) {
    g_arena_top = mark_;
    TestChart c;
    random_chart(&rng, &c);
    // Every other chart gains lane events every 50 rows.
    for (int32_t r = 20; n % 2 && r + 4 < c.chart.row_count; r += 50) {
      // The spans are written over the finished chart's words, four rows each, which leaves its
      // length unchanged.
      c.words[size_t(r)] = chart_make_word(0, 0, 0, 0, 1, kChartEventSpanStart, 0, 0);
      for (int32_t k = 1; k < 3; ++k) c.words[size_t(r + k)] = chart_make_word(0, 0, 0, 0, 1, kChartEventSpanRow, 0, 0);
      c.words[size_t(r + 3)] = chart_make_word(0, 0, 0, 0, 1, kChartEventSpanEnd, 0, 0);
    }
    build(&c);
  }
  stage_set_grid_inspector(nullptr, nullptr);
  // Without enough waits in the grids, finding no overlap would prove nothing.
  EXPECT_GT(check.waits, 1000);
  EXPECT_EQ(check.overlaps, 0) << check.first;
}

}  // namespace

namespace {

// The cue cells the event walk listed against a plain scan of the finished
// grid, row by row, lane, slot.
struct CueCellCheck {
  // Totals over all builds: cue cells found by the scan, and grids whose list differed from it.
  int64_t cues = 0;
  int64_t mismatches = 0;
};

void check_cue_cells(const GridBuilder* builder, void* user) {
  auto* check = static_cast<CueCellCheck*>(user);
  GridBuilder* g = const_cast<GridBuilder*>(builder);
  // Cells are noted by their offset in the builder's array, the same form in which the builder
  // lists them.
  std::vector<uint32_t> want;
  for (int32_t r = -kGridMarginRows; r < builder->chart_rows + kGridMarginRows; ++r)
    for (int32_t lane = 0; lane < kGridLanes; ++lane)
      for (int32_t slot = 0; slot < kGridSlots; ++slot) {
        const GridCell* c = stage_grid_cell(g, r, lane, slot);
        // A cell's row equals the row it lies in when it ends its run, so a run of several
        // approach or delivery cells adds one entry.
        if (c->actor && c->row == r && (c->type == kCellApproach || c->type == kCellDeliver))
          want.push_back(uint32_t(c - builder->cells));
      }
  const std::vector<uint32_t> got(builder->cue_cells, builder->cue_cells + builder->cue_count);
  check->cues += int64_t(want.size());
  // The comparison includes the order, so the right cells in another order also count as a
  // mismatch.
  if (got != want) ++check->mismatches;
}


// The actor cues come from the cells the event walk listed: exactly the
// approach and delivery cells that end their run, in the grid's order.
TEST_F(LaneStageTest, TheListedCueCellsAreThoseAFullScanFinds) {
  std::mt19937 rng(5);
  CueCellCheck check;
  stage_set_grid_inspector(check_cue_cells, &check);
  for (int n = 0; n < 100; ++n) {
    g_arena_top = mark_;
    TestChart c;
    random_chart(&rng, &c);
    build(&c);
  }
  stage_set_grid_inspector(nullptr, nullptr);
  // Requires that the scans found many cue cells, since two empty lists would also agree.
  EXPECT_GT(check.cues, 1000);
  EXPECT_EQ(check.mismatches, 0);
}

}  // namespace
