// The prop stage on test-builder charts: the kind's wiring, the chart
// walk's lanes, holds, notes and note groups, and the operations it leaves
// empty. No database is bound, so the props draw and cast nothing.
#include "stage/prop/stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/math/random.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "play/draw/layout.h"
#include "play/level/player_level.h"
#include "play/notes/judgement.h"
#include "play/song/chart.h"
#include "play/song/play.h"

namespace {

ChartWord prop_note(uint32_t lane) { return chart_make_word(0, 0, 0, 0, lane, kChartEventNote, 0, 0); }
ChartWord prop_slot(uint32_t kind, uint32_t lanes) { return chart_make_word(lanes, kind, 0, 0, 0, 0, 0, 0); }

class PropStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mark_ = g_arena_top;
    scratch_ = arena_scratch_mark();
    g_play = PlayGlobals{};
    play_layout_set_view_edges(nullptr);
    play_layout_set_display_size(1280.0f, 720.0f);
    g_play.player_count = 1;
    g_play.layout.lane_count = 3;
    g_play.layout.lane_step = 1.0f / 4.0f;
    g_play.layout.rows_ahead = 24.0f;
    g_play.layout.rows_behind = 8.0f;
    play_layout_viewports();
    rand_seed_taus88(5, &g_rand_state);
  }
  void TearDown() override {
    g_chart = Chart{};
    g_arena_top = mark_;
    arena_scratch_restore(scratch_);
  }
  PropStage* build(std::vector<ChartWord>& words, int32_t lanes = 3) {
    g_play.layout.lane_count = lanes;
    g_chart = Chart{words.data(), int32_t(words.size()), lanes, 1};
    desc_.chart = &g_chart;
    g_play.level_desc = &desc_;
    level_ = PlayerLevel{};
    level_.notes = JudgedNotes{notes_, kNotes, &level_};
    play_fill_judged_notes_from_chart(&level_.notes);
    return reinterpret_cast<PropStage*>(stage_construct(&level_, &desc_));
  }
  static constexpr int32_t kNotes = 64;
  ArenaMark mark_ = nullptr;
  uint8_t* scratch_ = nullptr;
  SongInfo song_{{0, 0, 0, 0}, 6, 8.0f, 4.0f, 0};
  LevelDescriptor desc_{&song_, nullptr, nullptr, 0, 0, 0.0f, kStageProp, {-1, -1, -1}};
  PlayerLevel level_{};
  JudgedNote notes_[kNotes] = {};
};

TEST_F(PropStageTest, KindOneIsThePropStage) {
  EXPECT_EQ(stage_kind_ops(kStageProp), stage_prop_ops());
  std::vector<ChartWord> words(200, 0u);
  PropStage* s = build(words);
  EXPECT_EQ(s->base.object.ops, stage_prop_ops());
  EXPECT_EQ(s->base.kind, kStageProp);
  EXPECT_EQ(s->props.play, &s->services);
  EXPECT_EQ(s->props.schedule, nullptr) << "the build's schedule went with its scratch";
}

TEST_F(PropStageTest, MaskLanesPastTheChartAndHoldsInABusyLaneAreSkipped) {
  std::vector<ChartWord> words(700, 0u);
  words[100] = prop_slot(kChartKindItems, 0b11001);  // lanes 0, 3 and 4 of three
  for (int32_t r = 200; r < 210; ++r) words[size_t(r)] = prop_slot(kChartKindHold, 0b10);
  for (int32_t r = 300; r < 305; ++r) words[size_t(r)] = prop_slot(kChartKindHold, 0b110);
  PropStage* s = build(words);
  ASSERT_EQ(s->lane_items.count, 3) << "the count takes every lane of the mask";
  EXPECT_EQ(s->lane_items.items[0].lane, 0);
  EXPECT_EQ(s->refused, 2u) << "lanes 3 and 4";
  ASSERT_EQ(s->chart_objects.count, 3);
  EXPECT_EQ(s->chart_objects.items[0].lane, 1);
  EXPECT_EQ(s->chart_objects.items[0].start_row, 200.0f);
  EXPECT_EQ(s->chart_objects.items[0].end_row, 209.0f);
  EXPECT_EQ(s->chart_objects.items[1].lane, 1);
  EXPECT_EQ(s->chart_objects.items[2].lane, 2);
  // The item releases from the movers' reach.
  EXPECT_GT(s->lane_items.items[0].end, 104.0f);
  EXPECT_EQ(stage_prop_ops()->lane_items(&s->base.object), &s->lane_items);
}

TEST_F(PropStageTest, PlainNotesStandAtTheRayDistanceAndScheduledNotesAtTheirOwn) {
  std::vector<ChartWord> words(1200, 0u);
  words[100] = prop_note(0);
  words[560] = prop_note(1);  // difficulty 0's first schedule row is 544
  PropStage* s = build(words);
  ASSERT_EQ(level_.notes.count, 2);
  // At 8 rows a second the note at row 100 shows from row 20: its ray is
  // cast once play comes near that, not at the build.
  const JudgedNote& plain = level_.notes.items[0];
  EXPECT_NE(plain.release_distance, 100.0f) << "cast at the build";
  stage_prop_cover(s, 12.0f, false);
  EXPECT_NE(plain.release_distance, 100.0f) << "cast at row 12";
  stage_prop_cover(s, 20.0f, false);
  EXPECT_EQ(plain.release_distance, 100.0f) << "nothing blocks without shapes";
  EXPECT_EQ(plain.extent, 100.0f);
  EXPECT_LT(level_.notes.items[1].release_distance, 20.0f) << "an appearance's aim distance";
  EXPECT_EQ(s->props.mover_count, 1);
}

TEST_F(PropStageTest, RetireAndFirePendingLeaveTheItemsAlone) {
  std::vector<ChartWord> words(300, 0u);
  words[100] = prop_slot(kChartKindItems, 0b1);
  PropStage* s = build(words);
  const int32_t state = s->lane_items.items[0].state;
  stage_prop_ops()->retire_actors(&s->base.object);
  stage_prop_ops()->fire_pending(&s->base.object);
  EXPECT_EQ(s->lane_items.items[0].state, state);
}

// Two players each build their own props over the same chart: each group
// serves its own player, both take the two-player scale, and the second
// build leaves the first's lane items as they were.
TEST_F(PropStageTest, TwoPlayersEachGetTheirOwnPropsAtTheTwoPlayerScale) {
  g_play.player_count = 2;
  play_layout_viewports();
  std::vector<ChartWord> words(700, 0u);
  words[100] = prop_slot(kChartKindItems, 0b1);
  PropStage* first = build(words);
  const float first_end = first->lane_items.items[0].end;
  PlayerLevel second_level{};
  second_level.player = 1;
  JudgedNote second_notes[kNotes] = {};
  second_level.notes = JudgedNotes{second_notes, kNotes, &second_level};
  play_fill_judged_notes_from_chart(&second_level.notes);
  auto* second = reinterpret_cast<PropStage*>(stage_construct(&second_level, &desc_));
  ASSERT_NE(first, second);
  EXPECT_EQ(first->props.player, 0);
  EXPECT_EQ(second->props.player, 1);
  for (const PropStage* s : {first, second}) {
    EXPECT_EQ(s->services.player_count, 2);
    EXPECT_NEAR(env_prop_scale(&s->services), 0.592f, 1e-5f);
    ASSERT_EQ(s->lane_items.count, 1);
  }
  EXPECT_EQ(first->lane_items.items[0].end, first_end);
  EXPECT_EQ(second->lane_items.items[0].end, first_end) << "the same release row for the same chart";
}

// What a build fixes for the play, as bytes: the movers' channels and
// beams, the channel props' and rings' keys and times, the items' launches,
// the notes' distances and the lane items.
std::vector<uint8_t> prop_build_bytes(const PropStage& s, const JudgedNotes& notes) {
  std::vector<uint8_t> out;
  auto put = [&out](const void* p, size_t n) {
    if (n) out.insert(out.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  };
  auto put_value = [&put](const auto& v) { put(&v, sizeof v); };
  const StageProps& p = s.props;
  put_value(p.mover_count);
  for (int32_t i = 0; i < p.mover_count; ++i) {
    const PropMover& m = p.movers[i];
    for (const IntervalChannel* c : {&m.lane, &m.angle, &m.height}) {
      put_value(c->count);
      put(c->keys, sizeof(IntervalKey) * c->count);
    }
    put_value(m.event_count);
    put(m.events, sizeof(PropEvent) * m.event_count);
    put_value(m.event.time);
  }
  for (int32_t k = 0; k < kChannelProps; ++k) {
    const ChannelProp& c = p.channel_props[k];
    put_value(c.channel.count);
    put(c.channel.keys, sizeof(RotationKey) * c.channel.count);
    put_value(c.event.time);
    put_value(c.launch_point);
  }
  for (int32_t k = 0; k < kPropRings; ++k) {
    const PropRing& r = p.rings[k];
    put_value(r.channel.count);
    put(r.channel.keys, sizeof(RotationKey) * r.channel.count);
    put_value(r.event.time);
    put_value(r.launch_point);
  }
  for (int32_t k = 0; k < kPropItems; ++k) put_value(p.items[k].event.time);
  put_value(p.main_event.time);
  for (int32_t i = 0; i < notes.count; ++i) {
    put_value(notes.items[i].release_distance);
    put_value(notes.items[i].extent);
  }
  for (int32_t i = 0; i < s.lane_items.count; ++i) {
    put_value(s.lane_items.items[i].end);
    put_value(s.lane_items.items[i].lane);
    put_value(s.lane_items.items[i].seed);
  }
  return out;
}

// Song-length chart: held spans before row 76 and in rows 76-117, notes
// every four rows over the rings' and the items' stretches, one item row.
// Two builds from one seed give the same bytes; another seed moves them.
TEST_F(PropStageTest, OneChartAndSeedBuildTheSameChannelsEventsAndLaunches) {
  std::vector<ChartWord> words(1400, 0u);
  for (int32_t r = 40; r < 60; ++r) words[size_t(r)] = prop_slot(kChartKindHold, 0b10);
  for (int32_t r = 80; r < 100; ++r) words[size_t(r)] = prop_slot(kChartKindHold, 0b1);
  words[300] = prop_slot(kChartKindItems, 0b100);
  for (int32_t r = 120; r < 1396; r += 4) words[size_t(r)] = prop_note(uint32_t(r / 4 % 3));
  static JudgedNote many[512];
  g_play.layout.lane_count = 3;
  g_chart = Chart{words.data(), int32_t(words.size()), 3, 1};
  desc_.chart = &g_chart;
  g_play.level_desc = &desc_;
  const PropStage* s = nullptr;
  auto build_with = [&](uint32_t seed) {
    rand_seed_taus88(seed, &g_rand_state);
    level_ = PlayerLevel{};
    std::fill(std::begin(many), std::end(many), JudgedNote{});
    level_.notes = JudgedNotes{many, 512, &level_};
    play_fill_judged_notes_from_chart(&level_.notes);
    s = reinterpret_cast<const PropStage*>(stage_construct(&level_, &desc_));
    return prop_build_bytes(*s, level_.notes);
  };
  const std::vector<uint8_t> first = build_with(5);
  const std::vector<uint8_t> second = build_with(5);
  EXPECT_GT(s->props.rings[0].channel.count, 0) << "the chart reaches the rings";
  EXPECT_LT(s->props.items[0].event.time, kPropNoTime) << "and the items";
  EXPECT_GT(s->props.mover_count, 0);
  ASSERT_EQ(first.size(), second.size());
  EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size()), 0);
  EXPECT_NE(build_with(6), first) << "the seed reaches the build";
}

}  // namespace

namespace {

// A tap span across the first three channel props' rows: each row's
// delivery launches from its prop's point, so it flies that point's screen
// row ahead of its arrival, and each prop's event is its first launch.
TEST_F(PropStageTest, SpanDeliveriesLaunchFromTheChannelPropsAtTheirEventTimes) {
  std::vector<ChartWord> words(400, 0u);
  words[80] = chart_make_word(0, 0, 0, 0, 1, kChartEventSpanStart, 0, 0);
  for (int32_t r = 81; r < 90; ++r) words[size_t(r)] = chart_make_word(0, 0, 0, 0, 1, kChartEventSpanRow, 0, 0);
  words[90] = chart_make_word(0, 0, 0, 0, 1, kChartEventSpanEnd, 0, 0);
  PropStage* s = build(words);
  ASSERT_EQ(s->lane_events.span_count, 10);
  const float spr = 1.0f / song_.rows_per_second;
  // Rows 80-81 are the first prop's, 82-87 the second's, 88-89 the third's.
  const int32_t first_rows[] = {80, 82, 88, 90};
  for (int32_t k = 0; k < 3; ++k) {
    float launch = 1e30f;
    for (int32_t i = 0; i < s->lane_events.span_count; ++i) {
      const Span& span = s->lane_events.spans[i];
      if (span.time < float(first_rows[k]) || span.time >= float(first_rows[k + 1])) continue;
      EXPECT_GT(span.lead, 0.0f) << i;
      EXPECT_LT(span.lead, g_play.layout.rows_ahead) << "launched on the playfield: " << i;
      launch = std::min(launch, span.time - span.lead);
    }
    EXPECT_NEAR(s->props.channel_props[k].event.time, launch * spr, 1e-4f) << "prop " << k;
  }
}

}  // namespace

namespace {

// A ring launches where a lane's line passes through its sphere. The sphere
// grows with the window's width and so does the lines' depth, but the rings'
// height does not: a 4:3 window launches fewer of them, and the notes they
// leave stay plain.
TEST_F(PropStageTest, ANarrowWindowLaunchesFewerRings) {
  const struct {
    float width, height;
  } windows[] = {{1280, 720}, {800, 600}};
  int32_t launched[2] = {};
  for (int w = 0; w < 2; ++w) {
    play_layout_set_display_size(windows[w].width, windows[w].height);
    g_play.layout.lane_count = 5;
    g_play.layout.lane_step = 1.0f / 6.0f;
    play_layout_viewports();
    rand_seed_taus88(5, &g_rand_state);
    std::vector<ChartWord> words(1000, 0u);
    words[544] = prop_note(0);  // difficulty 0's first mover appears
    for (int32_t r = 896; r < 956; r += 4) words[size_t(r)] = prop_note(uint32_t(r / 4 % 5));
    PropStage* s = build(words, 5);
    for (int32_t g = 0; g < kPropRings; ++g) launched[w] += s->props.rings[g].event.time < kPropNoTime;
  }
  EXPECT_EQ(launched[0], kPropRings);
  EXPECT_LT(launched[1], launched[0]) << launched[1];
}

}  // namespace
