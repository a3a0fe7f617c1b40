// The curve stage on test-builder charts: the chart walk, the carriers'
// schedule and its edge cases, and the faults it mends. No database is
// bound here, so the carriers have no models: they are neither posed nor
// drawn and sweeps never hit.
#include "stage/curve/stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/math/random.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "play/level/player_level.h"
#include "play/notes/judgement.h"
#include "play/song/chart.h"
#include "play/song/play.h"
#include "stage/curve/assets.h"
#include "stage/row_casts.h"

namespace {

ChartWord slot_a(uint32_t kind, uint32_t lanes) { return chart_make_word(lanes, kind, 0, 0, 0, 0, 0, 0); }
ChartWord note(uint32_t lane) { return chart_make_word(0, 0, 0, 0, lane, kChartEventNote, 0, 0); }

struct CurveTasks {
  std::vector<CarrierTask> by_carrier[kCurveCarriers];
};
void curve_watch(int32_t carrier, const CarrierTask* tasks, int32_t count, void* user) {
  auto* t = static_cast<CurveTasks*>(user);
  t->by_carrier[carrier].assign(tasks, tasks + count);
}

class CurveStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mark_ = g_arena_top;
    scratch_ = arena_scratch_mark();
    g_play = PlayGlobals{};
    play_layout_set_view_edges(nullptr);
    play_layout_set_display_size(1280.0f, 720.0f);
    g_play.player_count = 1;
    g_play.layout.lane_step = 1.0f / 6.0f;
    g_play.layout.rows_ahead = 24.0f;
    g_play.layout.rows_behind = 8.0f;
    rand_seed_taus88(5, &g_rand_state);
    stage_set_curve_task_watch(curve_watch, &tasks_);
  }
  void TearDown() override {
    stage_set_curve_task_watch(nullptr, nullptr);
    g_chart = Chart{};
    g_arena_top = mark_;
    arena_scratch_restore(scratch_);
  }
  CurveStage* build(std::vector<ChartWord>& words, int32_t lanes = 5, int32_t difficulty = 0) {
    g_play.layout.lane_count = lanes;
    play_layout_viewports();
    g_play.difficulty = difficulty;
    g_chart = Chart{words.data(), int32_t(words.size()), lanes, 1};
    desc_.chart = &g_chart;
    g_play.level_desc = &desc_;
    level_ = PlayerLevel{};
    level_.notes = JudgedNotes{notes_, kNotes, &level_};
    play_fill_judged_notes_from_chart(&level_.notes);
    StageObject* object = stage_construct(&level_, &desc_);
    return object->ops == stage_curve_ops() ? reinterpret_cast<CurveStage*>(object) : nullptr;
  }
  static constexpr int32_t kNotes = 64;
  ArenaMark mark_ = nullptr;
  uint8_t* scratch_ = nullptr;
  SongInfo song_{{0, 0, 0, 0}, 3, 8.333333f, 4.0f, 1};
  LevelDescriptor desc_{&song_, nullptr, nullptr, 0, 0, 0.0f, kStageCurve, {-1, -1, -1}};
  PlayerLevel level_{};
  JudgedNote notes_[kNotes] = {};
  CurveTasks tasks_;
};

TEST_F(CurveStageTest, TheChartWalkFilesEachKindAndRefusesLanesPastTheField) {
  std::vector<ChartWord> w(1400, 0u);
  w[28] = note(1);
  w[600] = slot_a(kChartKindItems, 0b00101);
  w[640] = slot_a(kChartKindDodge, 0b00010);
  w[700] = slot_a(kChartKindWindow, 0b10001);
  w[800] = slot_a(kChartKindWindowAt, 3);
  w[820] = slot_a(kChartKindWindowAt, 7);  // lane 7 of three lanes: refused
  CurveStage* s = build(w, 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->body.first_event_row, 28.0f);
  EXPECT_EQ(s->lane_items.count, 2);
  EXPECT_EQ(s->lane_items.items[0].end, 614.0f);
  EXPECT_EQ(s->dodge_items.count, 1);
  EXPECT_EQ(s->body.lane_hazards.count, 1) << "lane 4 of three lanes is no hazard";
  EXPECT_EQ(s->body.sweep_hazards.count, 0);
  EXPECT_EQ(s->body.refused_lanes, 2u);
  EXPECT_EQ(s->body.dodge_times.count, 1);
  for (int32_t i = 0; i < s->base.note_count; ++i) EXPECT_EQ(level_.notes.items[i].extent, 10.0f);
}

TEST_F(CurveStageTest, ANoteBeforeTheFirstEventRowIsStillScheduled) {
  std::vector<ChartWord> w(800, 0u);
  w[10] = slot_a(kChartKindWindowAt, 2);
  w[40] = note(0);
  CurveStage* s = build(w, 5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->body.sweep_hazards.count, 1);
  EXPECT_EQ(tasks_.by_carrier[6].size(), 1u);
}

TEST_F(CurveStageTest, EdgeLanesGoFirstAndMergedWindowsStayWithOneCarrier) {
  std::vector<ChartWord> w(1400, 0u);
  w[28] = note(0);
  w[700] = slot_a(kChartKindItems, 0b10101);  // lanes 0, 2, 4 at once
  w[703] = slot_a(kChartKindItems, 0b00001);  // lane 0 again within 8 rows
  CurveStage* s = build(w, 5);
  ASSERT_NE(s, nullptr);
  // Lane 0 to carrier 0 and lane 4 to carrier 2 first; the middle lane's
  // window, later in the order, merges into carrier 0's (a later carrier of
  // its list may still merge), and so does lane 0's second window.
  ASSERT_EQ(tasks_.by_carrier[0].size(), 1u);
  EXPECT_EQ(tasks_.by_carrier[0][0].lane, 2) << "the carrier goes to the last lane merged";
  EXPECT_EQ(tasks_.by_carrier[0][0].end, 703.0f + 16.0f) << "the stay lasts to the latest window's end";
  ASSERT_EQ(tasks_.by_carrier[2].size(), 1u);
  EXPECT_EQ(tasks_.by_carrier[2][0].lane, 4);
  EXPECT_TRUE(tasks_.by_carrier[4].empty());
}

// A window's stay runs 12 to 16 rows after its item; the next window in the
// lane merges into it while it starts no later than 8 rows after the stay.
TEST_F(CurveStageTest, AWindowUpToEightRowsAfterAStayMergesIntoIt) {
  const struct {
    int32_t gap;  // rows between the two items
    size_t stays;
  } cases[] = {{12, 1}, {13, 2}};
  for (const auto& c : cases) {
    std::vector<ChartWord> w(1400, 0u);
    w[28] = note(0);
    w[700] = slot_a(kChartKindItems, 0b00001);
    w[size_t(700 + c.gap)] = slot_a(kChartKindItems, 0b00001);
    tasks_ = CurveTasks{};
    ASSERT_NE(build(w, 5), nullptr);
    EXPECT_EQ(tasks_.by_carrier[0].size(), c.stays) << c.gap;
    EXPECT_EQ(tasks_.by_carrier[0].back().end, float(700 + c.gap) + 16.0f) << c.gap;
    g_arena_top = mark_;
  }
}

TEST_F(CurveStageTest, SweepCarriersShareKeysAndCarriersBeforeTheirIntroGetNothing) {
  std::vector<ChartWord> w(800, 0u);
  w[28] = note(0);
  w[100] = slot_a(kChartKindWindowAt, 4);
  w[150] = slot_a(kChartKindItems, 0b00001);  // before every item carrier's intro row: carried by none
  CurveStage* s = build(w, 5);
  ASSERT_NE(s, nullptr);
  const CarrierKeyList& a = s->body.carriers[6].keys;
  const CarrierKeyList& b = s->body.carriers[7].keys;
  ASSERT_EQ(a.count, b.count);
  for (int32_t i = 0; i < a.count; ++i) {
    EXPECT_EQ(a.keys[i].time, b.keys[i].time);
    EXPECT_EQ(a.keys[i].state, b.keys[i].state);
  }
  EXPECT_EQ(s->body.uncarried_tasks, 1u);
  EXPECT_EQ(s->lane_items.count, 1) << "an uncarried item still plays";
  for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(s->body.carriers[k].keys.count, 1) << "carrier " << k << " rests all song";
}

TEST_F(CurveStageTest, PlannedMovesFromRest) {
  // An item task from rest: g = 4, h = 4; diff exactly g + h delays to T - h.
  struct Case {
    float free_from, target;
    float moving, arrival;
  };
  const Case cases[] = {
      {0.0f, 8.0f, 0.0f, 4.0f},    // diff = g + h: the delayed arrival at T - h
      {0.0f, 7.5f, 3.5f, 7.5f},    // just below: arrives at T after a move of g
      {0.0f, 2.0f, 0.0f, 2.0f},    // below g: leaves at once
  };
  std::vector<ChartWord> w(200, 0u);
  CurveStage* s = build(w, 5);
  ASSERT_NE(s, nullptr);
  for (const Case& c : cases) {
    CarrierKey keys[8];
    int32_t n = 0;
    stage_curve_plan_move(&s->body, CarrierTask{kTaskItem, 1, 0, 0, c.target}, kCarrierRest, c.target, c.free_from, keys, &n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(keys[0].state, kCarrierMoving);
    EXPECT_FLOAT_EQ(keys[0].time, c.moving) << c.target;
    EXPECT_EQ(keys[1].state, kCarrierPlace);
    EXPECT_FLOAT_EQ(keys[1].time, c.arrival) << c.target;
  }
}

TEST_F(CurveStageTest, ArrivalsKeepAwayFromSweeps) {
  std::vector<ChartWord> w(400, 0u);
  w[28] = note(0);
  w[200] = slot_a(kChartKindWindowAt, 2);
  CurveStage* s = build(w, 5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(stage_curve_delay_past_sweep(&s->body, 198.0f, 210.0f), 204.0f);
  EXPECT_EQ(stage_curve_delay_past_sweep(&s->body, 198.0f, 202.0f), 202.0f) << "its own time when earlier";
  EXPECT_EQ(stage_curve_delay_past_sweep(&s->body, 190.0f, 210.0f), 190.0f);
  EXPECT_EQ(stage_curve_advance_before_sweep(&s->body, 202.0f, 190.0f), 196.0f);
}

TEST_F(CurveStageTest, WithoutSweepsTheRigStaysInTheMiddle) {
  std::vector<ChartWord> w(400, 0u);
  w[28] = note(0);
  CurveStage* s = build(w, 4);
  ASSERT_NE(s, nullptr);
  const LateralCurve& c = s->body.lateral_curve;
  ASSERT_EQ(c.count, 3);
  EXPECT_EQ(c.keys[1].value, 1.5f);
  EXPECT_EQ(c.keys[2].time, 1e30f);
  EXPECT_EQ(s->body.spin_curve.count, 1);
  // A time before 0 poses the rig as at 0.
  Mat34 a, b;
  stage_curve_pose_at(&s->body, -5.0f, &a);
  stage_curve_pose_at(&s->body, 0.0f, &b);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.r[i].w, b.r[i].w);
}

TEST_F(CurveStageTest, StrikeSwingReachesTheAimAtTheHazardAndRestsTwoRowsLater) {
  const float delta = 0.8f, lead = 2.0f;
  EXPECT_EQ(stage_curve_strike_swing(delta, lead, 0.0f), 0.0f);
  EXPECT_NEAR(stage_curve_strike_swing(delta, lead, lead), delta, 1e-5f);
  EXPECT_NEAR(stage_curve_strike_swing(delta, lead, lead + 1.999f), 0.0f, 1e-2f);
  EXPECT_EQ(stage_curve_strike_swing(delta, lead, lead + 5.0f), 0.0f);
}

// The rig's hit shapes sit in its own space and a note's ray runs along the
// rows into the posed rig (the rig stands near_row rows ahead of the note's
// point): a note within reach whose ray meets a shape comes out of the rig
// at the row where it meets it and lunges and tilts the rig; one farther
// across than the reach never lunges it even where its ray would meet a
// shape; one within reach whose ray misses keeps its extent. Writer-built
// spheres across the rig, at lane 1's line and past lane 0's.
TEST_F(CurveStageTest, NotesWithinTheRigsReachWhoseRayMeetsAHitShapeLungeIt) {
  std::vector<ChartWord> w(400, 0u);
  w[28] = note(3);
  const struct {
    const char* name;
    int32_t row, lane;
    bool hit;
  } cases[] = {
      {"within reach, its ray meets a sphere", 120, 1, true},
      {"beyond the reach", 200, 0, false},
      {"within reach, its ray misses", 280, 2, false},
  };
  for (const auto& c : cases) w[size_t(c.row)] = note(uint32_t(c.lane));
  CurveStage* s = build(w);
  ASSERT_NE(s, nullptr);
  const float kReach = 2.738f;
  const Vec4 spheres[] = {{0.0f, 2.2f, 0.0f, 0.7f}, {0.0f, 4.3f, 0.0f, 0.7f}};
  ShapeSphereRecord records[2] = {};
  for (int32_t i = 0; i < 2; ++i) {
    records[i].kind = kShapeSphere;
    records[i].sphere = spheres[i];
  }
  const CurveRigAssets saved = g_curve_assets;
  g_curve_assets.rig_shapes = CollisionShapeList{reinterpret_cast<const uint8_t*>(records), 0, 2};
  g_curve_assets.has_rig_shapes = true;
  s->body.lunge_curve = KeyedCurve{};
  s->body.tilt_curve = KeyedCurve{};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const float t = float(c.row);
    const Vec4 p4 = play_row_lane_to_screen(0, 0.0f, 0.0f, float(c.lane), float(c.lane));
    const Vec4 p{p4.x, p4.y, 0.0f, 1.0f};
    Mat34 r, inverse;
    stage_curve_pose_at(&s->body, t, &r);
    mat34_inverse_orthogonal(&inverse, r);
    const Vec4 q = mat34_transform_point(inverse, p);
    const float a = std::fabs(q.y);
    EXPECT_EQ(a <= kReach, c.lane != 0) << a;
    // The nearest entry of the ray along the rows into a sphere, by hand.
    const Vec4 axis{inverse.r[0].x, inverse.r[1].x, inverse.r[2].x, 0.0f};
    const float length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    float nearest = INFINITY;
    for (const Vec4& sp : spheres) {
      const float ox = q.x - sp.x, oy = q.y - sp.y, oz = q.z - sp.z;
      const float b = (ox * axis.x + oy * axis.y + oz * axis.z) / length;
      const float e = ox * ox + oy * oy + oz * oz - sp.w * sp.w - b * b;
      if (e <= 0.0f && b <= 0.0f) nearest = std::min(nearest, -b - std::sqrt(-e));
    }
    EXPECT_EQ(nearest < INFINITY, c.lane != 2) << "the ray " << (c.lane != 2 ? "meets" : "misses") << " a sphere";
    if (!c.hit) continue;
    const float xs[4] = {p.x + nearest / length, 0.0f, 0.0f, 0.0f};
    float rows[4];
    play_screen_x_to_row(0, xs, rows);
    float row = 0.0f;
    ASSERT_TRUE(stage_raycast_to_row(r, p, &row, 0, g_curve_assets.rig_shapes));
    EXPECT_NEAR(row, rows[0], 1e-3f);
    EXPECT_GT(row, s->body.near_row - 1.5f);
    EXPECT_LT(row, s->body.near_row);
  }
  for (int32_t i = 0; i < level_.notes.count; ++i) level_.notes.items[i].extent = 10.0f;
  stage_curve_judge_note_views(&s->body, level_.notes.items, level_.notes.count);
  const KeyedCurve lunge = s->body.lunge_curve, tilt = s->body.tilt_curve;
  ASSERT_EQ(lunge.count, 1);
  ASSERT_EQ(tilt.count, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const JudgedNote* n = nullptr;
    for (int32_t i = 0; i < level_.notes.count; ++i)
      if (level_.notes.items[i].time == float(c.row)) n = &level_.notes.items[i];
    ASSERT_NE(n, nullptr);
    if (!c.hit) {
      EXPECT_EQ(n->extent, 10.0f);
      continue;
    }
    Mat34 r, inverse;
    const KeyedCurve none{};
    s->body.lunge_curve = none;
    s->body.tilt_curve = none;
    stage_curve_pose_at(&s->body, n->time, &r);
    s->body.lunge_curve = lunge;
    s->body.tilt_curve = tilt;
    float row = 0.0f;
    const Vec4 p4 = play_row_lane_to_screen(0, 0.0f, 0.0f, float(c.lane), float(c.lane));
    ASSERT_TRUE(stage_raycast_to_row(r, Vec4{p4.x, p4.y, 0.0f, 1.0f}, &row, 0, g_curve_assets.rig_shapes));
    EXPECT_EQ(n->extent, row);
    mat34_inverse_orthogonal(&inverse, r);
    const float d = mat34_transform_point(inverse, Vec4{p4.x, p4.y, 0.0f, 1.0f}).y;
    EXPECT_EQ(lunge.keys[0].time, n->time);
    EXPECT_FLOAT_EQ(lunge.keys[0].velocity, 1.0f - 0.75f * std::fabs(d) / kReach);
    EXPECT_EQ(tilt.keys[0].time, n->time);
    EXPECT_FLOAT_EQ(tilt.keys[0].velocity, (d < 0.0f ? 0.1f : -0.1f) * std::fabs(d) / kReach);
    // The rig visibly lunges along the rows after the note leaves it.
    // The rig lunges along the rows as the note's time comes up (the
    // spring is sampled from its next key).
    Mat34 lunged, still;
    stage_curve_pose_at(&s->body, n->time - 0.5f, &lunged);
    stage_curve_lateral_transform(&s->body, n->time - 0.5f, &still);
    EXPECT_GT(lunged.r[0].w - still.r[0].w, 0.05f);
  }
  g_curve_assets = saved;
}

// A note's offset across the rig is the y the general orthogonal inverse
// and point transform give, to the bit: rig poses of both sizes turned and
// shifted, a scale whose reciprocal the refinement moves, signed zeros, points
// on and off the screen plane, and a degenerate row.
TEST_F(CurveStageTest, TheOffsetAcrossTheRigIsTheInverseTransformsToTheBit) {
  std::vector<Mat34> poses;
  for (float scale : {2.0f, 2.5f, 3.3f})
    for (float turn : {0.0f, 0.013f, -0.4f, 2.9f}) {
      const float c = std::cos(turn) * scale, s = std::sin(turn) * scale;
      Mat34 m;
      m.r[0] = Vec4{-0.0f, 0.0f, -scale, -7.5163f};
      m.r[1] = Vec4{s, c, 0.0f, 3.1f * turn};
      m.r[2] = Vec4{c, -s, -0.0f, 0.25f};
      poses.push_back(m);
    }
  Mat34 flat{};
  poses.push_back(flat);
  const Vec4 points[] = {{-7.5163f, 8.4559f, 0.0f, 1.0f}, {-7.5163f, -4.2279f, -0.0f, 1.0f}, {3.0f, 0.1f, 1.7f, 1.0f}};
  for (const Mat34& r : poses)
    for (const Vec4& p : points) {
      Mat34 inverse;
      mat34_inverse_orthogonal(&inverse, r);
      const float general = mat34_transform_point(inverse, p).y;
      const float across = stage_curve_rig_offset_across(r, p);
      EXPECT_EQ(std::memcmp(&general, &across, sizeof general), 0) << general << " " << across;
    }
}

TEST_F(CurveStageTest, AnArmSolveNeverGivesNaN) {
  Mat34 wrist;
  for (const Vec4& target : {Vec4{0, 0, 0, 1}, Vec4{0, 0, 1e6f, 1}, Vec4{0, 1, 6, 1}}) {
    const Vec4 a = stage_curve_solve_arm(target, Vec4{0, 0, 1, 0}, Vec4{0, 1, 0, 0}, -1.0f, 0, &wrist);
    EXPECT_TRUE(std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z) && std::isfinite(a.w));
    for (const Vec4& r : wrist.r) EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z));
  }
}

TEST_F(CurveStageTest, AChartPastTheSixteenBitCountsGetsTheEmptyStage) {
  std::vector<ChartWord> w(70000, slot_a(kChartKindItems, 0b00001));
  const Chart chart{w.data(), int32_t(w.size()), 5, 1};
  EXPECT_FALSE(stage_curve_chart_fits(&chart, 5));
  EXPECT_EQ(build(w, 5), nullptr);
}

// The start burst's carrier flies in over the two seconds before the first
// event row, and each carrier's arrival sparks before its intro row; once
// their time passes they are done, and a rewind before them lets them wait
// again.
TEST_F(CurveStageTest, TheStartBurstAndArrivalSparksFlyBeforeTheirRowsAndRewind) {
  std::vector<ChartWord> w(1400, 0u);
  w[28] = note(1);
  CurveStage* s = build(w, 5);
  ASSERT_NE(s, nullptr);
  const float rps = song_.rows_per_second;
  auto step = [&](float from, float to) {
    g_play.clock.prev_rows = from;
    g_play.clock.now = SongPosition{to, to / rps};
    stage_curve_update_body(&s->body, &level_, to, to < from);
  };
  const CurveCarrier& c = s->body.carriers[0];
  const struct {
    const char* what;
    const FxEvent* event;
    const ParticleBatch* batch;
    float row;
  } kCases[] = {{"start burst", &s->body.start_event, &s->body.flash.batch, 28.0f},
                {"arrival sparks", &c.arrival, &s->body.spark_batch, c.intro_row}};
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.what);
    step(k.row - 30.0f, k.row - 25.0f);
    EXPECT_EQ(k.event->state, 0u) << "more than two seconds early";
    step(k.row - 25.0f, k.row - 1.0f);
    EXPECT_EQ(k.event->state, 1u);
    EXPECT_GE(k.batch->live_count, 1u);
    step(k.row - 1.0f, k.row + 1.0f);
    EXPECT_EQ(k.event->state, 2u);
    step(k.row + 1.0f, k.row - 25.0f);
    EXPECT_EQ(k.event->state, 0u);
  }
}

}  // namespace
