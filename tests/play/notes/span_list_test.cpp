#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "../level_fixture.h"
#include "play/song/chart.h"
#include "play/notes/span_list.h"
#include "fx/lanes/variants.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/records.h"

namespace {
using level_test::LevelTest;

Vec4 position(const Mat34& matrix) { return Vec4{matrix.r[0].w, matrix.r[1].w, matrix.r[2].w, 0.0f}; }
Vec4 v_mid(const Vec4& first, const Vec4& second) { return Vec4{(first.x + second.x) * 0.5f, (first.y + second.y) * 0.5f, (first.z + second.z) * 0.5f, 0.0f}; }
float distance(const Vec4& first, const Vec4& second) {
  const Vec4 d = vec4_minus(first, second);
  return std::sqrt(vec4_dot3(d, d));
}

SpanPathInput input(Vec4 arrival, Vec4 launch, float lead, float speed_gain = 1.2f, float wobble = 1.0f) {
  SpanPathInput in{};
  in.arrival = arrival;
  in.launch = launch;
  in.heading = Vec4{0.6f, 0.0f, 0.8f, 0.0f};
  in.lead = lead;
  in.speed = distance(launch, arrival) * speed_gain / lead;
  in.wobbles[0] = {1.0f * wobble, 0.18f, 0.3f};
  in.wobbles[1] = {-2.0f * wobble, 0.25f, -1.0f};
  in.wobbles[2] = {4.0f * wobble, 0.22f, 2.0f};
  return in;
}

// How far a path strays from the line between its two ends.
float widest_swing(const SpanPath& path, int32_t n, const Vec4& from, const Vec4& to) {
  const Vec4 d = vec4_minus(to, from);
  const float length = std::sqrt(vec4_dot3(d, d));
  float widest = 0.0f;
  for (int32_t k = 0; k < n; ++k) {
    const Vec4 v = vec4_minus(position(path.nodes[k]), from);
    const float along = vec4_dot3(v, d) / length;
    widest = std::fmax(widest, std::sqrt(std::fmax(vec4_dot3(v, v) - along * along, 0.0f)));
  }
  return widest;
}

// Built paths start at the arrival point and end within 1.5 of the launch
// point by a curve; wobbles too strong to come back from leave a calm
// homing curve; one that cannot get there within 64 nodes at any budget is
// a straight line rather than an endless rebuild.
TEST(SpanPaths, EndAtTheLaunchPointOrFlyStraight) {
  struct Case {
    const char* what;
    SpanPathInput in;
    bool straight;
  };
  const Case cases[] = {
      {"short lead", input({0, 0, 0, 0}, {20, 5, 0, 0}, 12.0f, 1.2f, 0.02f), false},
      {"long lead", input({-3, 2, 0, 0}, {40, -10, 0, 0}, 40.0f, 1.2f, 0.01f), false},
      {"strong wobble", input({0, 0, 0, 0}, {20, 5, 0, 0}, 8.0f, 1.2f, 3.0f), false},
      // A delivery of the playfield: from 20 rows ahead to the judgement
      // line, with wobbles of the drawn ranges.
      {"playfield wobble", input({-7.5f, -4.2f, 0, 0}, {19.4f, 3.9f, 0, 0}, 21.5f, 1.2f, 1.0f), false},
      {"no speed", input({0, 0, 0, 0}, {20, 5, 0, 0}, 8.0f, 0.0f), true},
      {"too slow", input({0, 0, 0, 0}, {200, 0, 0, 0}, 8.0f, 0.05f), true},
  };
  for (const Case& c : cases) {
    SpanPath path{};
    const int32_t n = play_build_span_path_fitted(c.in, &path);
    ASSERT_GE(n, 2) << c.what;
    ASSERT_LE(n, kSpanPathNodes) << c.what;
    EXPECT_LT(distance(position(path.nodes[0]), c.in.arrival), 1e-4f) << c.what;
    EXPECT_LE(distance(position(path.nodes[n - 1]), c.in.launch), c.straight ? 1e-3f : 1.5f) << c.what;
    EXPECT_EQ(n == 9, c.straight) << c.what;
    if (!c.straight) {
      EXPECT_GT(widest_swing(path, n, c.in.arrival, c.in.launch), 1.0f) << c.what;
    }
  }
}

TEST(SpanPaths, BudgetZeroOrNoLeadBuildsNothing) {
  SpanPath path{};
  EXPECT_EQ(play_build_span_path(input({0, 0, 0, 0}, {20, 5, 0, 0}, 8.0f), 0, &path), -1);
  SpanPathInput in = input({0, 0, 0, 0}, {20, 5, 0, 0}, 8.0f);
  in.lead = 0.0f;
  EXPECT_EQ(play_build_span_path(in, 48, &path), -1);
}

TEST(SpanPaths, PoseBlendsNeighbourNodes) {
  SpanPath path{};
  path.node_count = play_build_span_path_fitted(input({0, 0, 0, 0}, {20, 5, 0, 0}, 8.0f), &path);
  const Mat34 first = play_span_pose(path, 0.0f);
  EXPECT_LT(distance(position(first), position(path.nodes[0])), 1e-4f);
  const Mat34 last = play_span_pose(path, float(path.node_count - 1));
  EXPECT_EQ(std::memcmp(&last, &path.nodes[path.node_count - 1], sizeof(Mat34)), 0);
  const Mat34 half = play_span_pose(path, 0.5f);
  const Vec4 mid = v_mid(position(path.nodes[0]), position(path.nodes[1]));
  EXPECT_LT(distance(position(half), mid), 1e-4f);
}

class SpanLists : public LevelTest {
 protected:
  // A list of our own: span i arrives at row 10 i from lane i mod 5.
  SpanList* own_list(int32_t count) {
    SpanList* list = play_start_span_list(&level());
    spans_.assign(size_t(count), Span{});
    for (int32_t i = 0; i < count; ++i)
      spans_[size_t(i)] = Span{10.0f * float(i), i % 5, 8.0f + float(i % 7), float((i + 2) % 5), 0, nullptr};
    list->spans = spans_.data();
    list->count = count;
    play_reset_span_list(list);
    return list;
  }
  std::vector<Span> spans_;
};

// More spans in flight than records: the least recently used record is
// taken over, and a rebuilt path is the same path.
TEST_F(SpanLists, TakenOverPathsRebuildTheSame) {
  start(0);
  SpanList* list = own_list(120);
  std::vector<SpanPath> first;
  for (int32_t i = 0; i < 120; ++i) first.push_back(*play_span_path(list, i));
  EXPECT_EQ(list->spans[0].path, nullptr);  // taken over
  EXPECT_NE(list->spans[119].path, nullptr);
  for (int32_t i : {0, 5, 119}) {
    const SpanPath* p = play_span_path(list, i);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->node_count, first[size_t(i)].node_count) << i;
    EXPECT_EQ(std::memcmp(p->nodes, first[size_t(i)].nodes, sizeof(Mat34) * size_t(p->node_count)), 0) << i;
    EXPECT_EQ(list->used, p);  // most recently used first
  }
  EXPECT_EQ(play_span_path(list, 120), nullptr);
  EXPECT_EQ(play_span_path(list, -1), nullptr);
  play_leave_song();
}

TEST_F(SpanLists, AnAspectChangeForgetsEveryPath) {
  start(0);
  SpanList* list = own_list(4);
  play_update_spans(list, 1.5f);
  play_span_path(list, 2);
  play_update_spans(list, 1.5f + 0x1p-18f);
  EXPECT_NE(list->spans[2].path, nullptr);
  play_update_spans(list, 1.6f);
  EXPECT_EQ(list->spans[2].path, nullptr);
  EXPECT_EQ(list->used, nullptr);
  play_leave_song();
}

TEST_F(SpanLists, SortedByLaunchRowTiesInListOrder) {
  start(0);
  SpanList* list = own_list(3);
  spans_[0] = Span{20.0f, 0, 4.0f, 0.0f, 0, nullptr};   // launch 16
  spans_[1] = Span{12.0f, 1, 2.0f, 0.0f, 0, nullptr};   // launch 10
  spans_[2] = Span{18.0f, 2, 2.0f, 0.0f, 0, nullptr};   // launch 16
  Span* order[3];
  play_sort_spans(order, list);
  EXPECT_EQ(order[0], &spans_[1]);
  EXPECT_EQ(order[1], &spans_[0]);
  EXPECT_EQ(order[2], &spans_[2]);
  EXPECT_EQ(play_compare_span_launch(&spans_[0], &spans_[2]), 0);
  EXPECT_LT(play_compare_span_launch(&spans_[1], &spans_[0]), 0);
  play_leave_song();
}

// The stage hands over no more spans than the chart has span rows.
TEST_F(SpanLists, SpansBeyondTheChartsSpanRowsAreRefused) {
  start(0);
  const int32_t rows = chart_count_span_rows(&g_chart);
  std::vector<Span> many(size_t(rows + 5), Span{});
  play_attach_spans(&level(), many.data(), rows + 5);
  EXPECT_EQ(level().span_list->count, rows);
  play_leave_song();
}

// A delivery flies from its launch (time - lead) until its arrival; it
// starts at the path's last node and lands on node 0.
TEST_F(SpanLists, InFlightFromLaunchUntilArrival) {
  start(0);
  SpanList* list = own_list(2);
  spans_[0] = Span{20.0f, 1, 8.0f, 3.0f, 0, nullptr};
  spans_[1] = Span{40.0f, 2, 0.0f, 3.0f, 0, nullptr};  // no lead: never flies
  SpanPose poses[2];
  struct Case {
    float rows;
    int32_t count;
  };
  const Case cases[] = {{11.9f, 0}, {12.0f, 1}, {16.0f, 1}, {19.99f, 1}, {20.0f, 0}, {40.0f, 0}};
  for (const Case& c : cases) EXPECT_EQ(play_collect_span_poses(list, c.rows, poses, 2), c.count) << c.rows;
  ASSERT_EQ(play_collect_span_poses(list, 12.0f, poses, 2), 1);
  const SpanPath* path = play_span_path(list, 0);
  EXPECT_LT(distance(position(poses[0].pose), position(path->nodes[path->node_count - 1])), 1e-4f);
  EXPECT_EQ(play_collect_span_poses(list, 16.0f, poses, 0), 0);
  play_leave_song();
}

// A span's four flight emitters start one by one as the launch comes within
// each one's life, the earliest lead_max before it, and stop at the arrival;
// a span without lead never flies.
TEST_F(SpanLists, FlightEmittersStartWithinTheirLeadBeforeTheLaunch) {
  start(0);
  SpanList* list = own_list(2);
  spans_[0] = Span{40.0f, 1, 8.0f, 3.0f, 0, nullptr};  // launch at row 32
  spans_[1] = Span{40.0f, 2, 0.0f, 3.0f, 0, nullptr};
  const float lives[4] = {1.0f, 0.5f, 0.0f, 0.25f};  // seconds
  LaneColourSet saved[kLaneCopies];
  for (int32_t c = 0; c < kLaneCopies; ++c) {
    saved[c] = g_lane_colour_sets[c];
    for (int32_t k = 0; k < 4; ++k) g_lane_colour_sets[c].emitters[k].max_life = lives[k];
  }
  EXPECT_FLOAT_EQ(play_span_flight_lead(), 1.0f);
  // Instances come from the frame's draw-record region.
  const FrameRegions saved_regions = g_gfx_frame_regions;
  DrawLayer* const saved_layers = g_gfx_layers;
  std::vector<uint8_t> region(1 << 16);
  std::vector<DrawLayer> layers(kDrawLayers);
  g_gfx_frame_regions.draw_records_base = region.data();
  g_gfx_frame_regions.draw_records = {region.data(), region.data() + region.size()};
  g_gfx_layers = layers.data();
  constexpr float kSecondsPerRow = 0.125f;
  const struct {
    const char* name;
    float rows;
    int32_t emitters;
  } cases[] = {
      {"before the longest lead", 23.9f, 0},
      {"a second before the launch: the longest-lived", 24.0f, 1},
      {"half a second before", 28.0f, 2},
      {"a quarter second before", 30.0f, 3},
      {"at the launch: all four", 32.0f, 4},
      {"in flight", 39.9f, 4},
      {"arrived", 40.0f, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(play_spawn_span_flight_emitters(list, kSecondsPerRow, c.rows, 1.0f), c.emitters) << c.name;
  EXPECT_EQ(play_spawn_span_flight_emitters(list, 0.0f, 32.0f, 1.0f), 0) << "no clock";
  g_gfx_frame_regions = saved_regions;
  g_gfx_layers = saved_layers;
  for (int32_t c = 0; c < kLaneCopies; ++c) g_lane_colour_sets[c] = saved[c];
  play_leave_song();
}

}  // namespace

namespace {

// A span keeps one launch burst in its lane colour's batch for the two
// seconds before its launch and none outside them; a change of lane colours
// empties the batches and starts the bursts again.
TEST_F(SpanLists, LaunchSparksLiveTheTwoSecondsBeforeTheLaunch) {
  start(0);
  SpanList* list = own_list(2);
  const float spr = g_play.clock.seconds_per_row;
  ASSERT_GT(spr, 0.0f);
  const float launch_rows = 32.0f;
  spans_[0] = Span{40.0f, 1, 8.0f, 3.0f, 0, nullptr};  // launch at row 32
  spans_[1] = Span{90.0f, 7, 8.0f, 3.0f, 0, nullptr};  // no such lane: never sparks
  const float two_seconds = 2.0f / spr;
  struct Case {
    const char* what;
    float rows;
    bool spark;
  };
  const Case cases[] = {
      {"before the window", launch_rows - two_seconds - 0.5f, false},
      {"just inside", launch_rows - two_seconds + 0.25f, true},
      {"half way", launch_rows - 0.5f * two_seconds, true},
      {"at the launch", launch_rows, false},
      {"flying", launch_rows + 2.0f, false},
  };
  float previous = 0.0f;
  uint32_t first_handle = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    play_update_span_sparks(list, c.rows, previous, 0);
    previous = c.rows;
    EXPECT_EQ(list->spans[0].spark != 0, c.spark);
    EXPECT_EQ(list->spans[1].spark, 0u);
    uint32_t live = 0;
    for (const ParticleBatch& b : list->sparks) live += b.live_count;
    EXPECT_EQ(live, c.spark ? 1u : 0u) << "one burst, kept while the span wants it";
    if (c.spark && !first_handle) first_handle = list->spans[0].spark;
    if (c.spark) {
      EXPECT_EQ(list->spans[0].spark, first_handle) << "the same burst, refreshed";
    }
  }
  // Inside the window again: a burst in the batch of the lane's colour.
  play_update_span_sparks(list, launch_rows - 1.0f, launch_rows - 1.1f, 0);
  const ParticleBatch& batch = list->sparks[list->lane_colours[1] % 5];
  EXPECT_EQ(batch.live_count, 1u);
  // Other colours: every batch emptied, the burst started anew.
  list->lane_colours[1] = uint8_t(list->lane_colours[1] + 1);
  play_update_span_sparks(list, launch_rows - 0.9f, launch_rows - 1.0f, 0);
  uint32_t live = 0;
  for (const ParticleBatch& b : list->sparks) live += b.live_count;
  EXPECT_EQ(live, 1u);
  EXPECT_NE(list->spans[0].spark, 0u);
  play_leave_song();
}

}  // namespace
