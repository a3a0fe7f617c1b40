// The stage props' model set, build, reset and group pose, and the
// schedules the chart walk hands them, on the fixture's linear mapping.
#include <cmath>
#include <cstring>

#include "env/props/stage_props_fixture.h"

namespace {

Vec4 props_translation_of(const Mat34& m) { return Vec4{m.r[0].w, m.r[1].w, m.r[2].w, 0}; }

TEST_F(StagePropsTest, TheGroupScaleFollowsThePlayersAndTheWindowShape) {
  const struct {
    int32_t players;
    float aspect;
    float scale;
  } cases[] = {{1, 16.0f / 9.0f, 1.6f}, {1, 4.0f / 3.0f, 1.2f}, {2, 16.0f / 9.0f, 0.592f}, {2, 4.0f / 3.0f, 0.592f}};
  for (const auto& c : cases) {
    play_.player_count = c.players;
    play_.display_aspect = c.aspect;
    EXPECT_NEAR(env_prop_scale(&play_), c.scale, 1e-5f) << c.players << " " << c.aspect;
  }
  EXPECT_NEAR(env_prop_aim_scale(&play_), 0.2368f, 1e-5f);
}

TEST_F(StagePropsTest, TheAnchorPathStandsEasesAndHolds) {
  create();
  props_.main_stack.count = 0;  // the pose without the sway
  const struct {
    float row;
    float ahead, height;
  } cases[] = {{100, 24, 0}, {303, 24, 0}, {368, 26, 2.25f}, {432, 28, 4.5f}, {1200, 28, 4.5f}};
  for (const auto& c : cases) {
    const Vec4 t = props_translation_of(env_prop_transform(&props_, c.row));
    EXPECT_NEAR(t.x, c.ahead / 10, 1e-5f) << c.row;
    EXPECT_NEAR(t.y, 2.0f / 5, 1e-5f) << "the middle lane, " << c.row;
    EXPECT_NEAR(t.z, c.height, 1e-5f) << c.row;
  }
  // The linear part is the anchor basis times the group scale.
  const Mat34 m = env_prop_transform(&props_, 100);
  EXPECT_NEAR(m.r[0].z, -1.6f, 1e-5f);
  EXPECT_NEAR(m.r[2].x, 1.6f, 1e-5f);
  // The cursor walks back from the last segment to the first.
  EXPECT_EQ(env_anchor_segment(0, 500), 2);
  EXPECT_EQ(env_anchor_segment(2, 100), 0);
  EXPECT_EQ(env_anchor_segment(1, 432), 2);
}

TEST_F(StagePropsTest, TheDifficultyNamesItsMoversAndScheduleRows) {
  const struct {
    int32_t difficulty;
    int32_t movers;
    int32_t from956;
  } cases[] = {{0, 2, 1}, {1, 4, 2}, {3, 7, 4}, {5, 8, 4}, {9, 2, 1}};
  for (const auto& c : cases) {
    play_.difficulty = c.difficulty;
    props_.play = &play_;
    EXPECT_EQ(env_prop_schedule_count(&props_), c.movers) << c.difficulty;
    EXPECT_EQ(env_count_schedule_rows_from(c.difficulty, 956.0f), c.from956) << c.difficulty;
  }
}

TEST_F(StagePropsTest, WithoutRowsTheModelsBindNullAndNothingHasHeightOrSpin) {
  create();
  for (const PropModelSlot& s : props_.slots) {
    EXPECT_EQ(s.model, nullptr);
    EXPECT_FALSE(s.has_shapes);
    EXPECT_NE(s.batch.slots, nullptr) << "the batch is still made";
  }
  EXPECT_EQ(props_.main_height, 0.0f);
  EXPECT_EQ(props_.main_spin_node, kPropNoNode);
  EXPECT_EQ(props_.mover_spin_node, kPropNoNode);
  EXPECT_EQ(props_.main_event.time, kPropNoTime);
  EXPECT_EQ(props_.main_stack.count, 6);
  const float rate = std::fabs(props_.main_spin_rate);
  EXPECT_GE(rate, 3 * kMathPi / 4 - 1e-4f);
  EXPECT_LE(rate, 3 * kMathPi / 4 + kMathPi / 6 + 1e-4f);
  for (int32_t k = 0; k < 2; ++k) {
    EXPECT_GE(std::fabs(props_.movers[k].spin_rate), kMathPi - 1e-4f);
    EXPECT_EQ(props_.movers[k].stack.count, 6);
  }
}

TEST_F(StagePropsTest, RatiosSpreadTheLaunchesAndAZeroCountLaunchesNothing) {
  props_fixture::g_judged_rows.push_back(895);  // before the ring stretch
  for (int32_t r = 896; r < 956; r += 4) props_fixture::g_judged_rows.push_back(r);  // 15 rows
  props_fixture::g_judged_rows.push_back(955);  // its last row counts
  for (int32_t r = 956; r < 1300; r += 4) props_fixture::g_judged_rows.push_back(r);  // 86 rows
  create();
  EXPECT_NEAR(props_.schedule->ring_ratio, 9.0f / 16.0f, 1e-6f);
  EXPECT_NEAR(props_.schedule->item_ratio, 72.0f / 85.0f, 1e-6f) << "less the one schedule row from 956";
  props_fixture::g_judged_rows.clear();
  create();
  EXPECT_EQ(props_.schedule->ring_ratio, kPropNoTime);
  float d = 0;
  props_.schedule->cursor = 2;  // both movers in
  EXPECT_EQ(env_schedule_prop_event(&props_, &d, 2, 900), 1) << "no ring passes an infinite ratio";
  EXPECT_EQ(props_.rings[0].event.time, kPropNoTime);
}

TEST_F(StagePropsTest, ScheduleRowsBecomeAppearancesWithTheAimDistance) {
  create();
  float d = 0;
  EXPECT_EQ(env_schedule_prop_event(&props_, &d, 1, 500), 1);
  EXPECT_EQ(d, 20.0f);
  EXPECT_EQ(env_schedule_prop_event(&props_, &d, 1, 548), 0) << "the first note at or after row 544";
  EXPECT_NEAR(d, 12.0f - 7.022f * 0.4f * 1.6f / 0.1f, 1e-3f);
  EXPECT_EQ(env_schedule_prop_event(&props_, &d, 3, 600), 1) << "the next schedule row is 1124";
  EXPECT_EQ(env_schedule_prop_event(&props_, &d, 3, 1124), 0);
  const PropListNode* n = props_.schedule->lanes[1].head.next;
  EXPECT_FLOAT_EQ(n->w[0], 548.0f / 8 - 0.5f);
  EXPECT_FLOAT_EQ(n->w[1], 548.0f / 8);
  EXPECT_EQ(n->w[3], float(kTimedAppearance));
  // A lane past the playfield's lists is refused.
  const uint32_t refused = props_.refused;
  EXPECT_EQ(env_schedule_prop_event(&props_, &d, 5, 1200), 1);
  EXPECT_EQ(props_.refused, refused + 1);
}

TEST_F(StagePropsTest, TimedEntriesAscendAndEqualStartsKeepTheirOrder) {
  create();
  const TimedEntry entries[] = {{7, kTimedBeam, 2.0f, 3.0f}, {-1, kTimedLaneItem, 1.0f, 1.0f}, {8, kTimedBeam, 2.0f, 4.0f},
                                {-1, kTimedSpecial, 0.5f, 0.7f}, {9, kTimedBeam, 2.0f, 2.5f}};
  for (const TimedEntry& e : entries) ASSERT_TRUE(env_insert_timed_entry(&props_, e, 0));
  const float want[][2] = {{0.5f, -1}, {1.0f, -1}, {2.0f, 7}, {2.0f, 8}, {2.0f, 9}};
  const PropList& l = props_.schedule->lanes[0];
  const PropListNode* n = l.head.next;
  for (const auto& w : want) {
    ASSERT_NE(n, &l.head);
    EXPECT_EQ(n->w[0], w[0]);
    EXPECT_EQ(n->w[2], w[1]);
    n = n->next;
  }
  EXPECT_EQ(n, &l.head);
  EXPECT_FALSE(env_insert_timed_entry(&props_, entries[0], 5));
  EXPECT_FALSE(env_insert_timed_entry(&props_, entries[0], -1));
}

TEST_F(StagePropsTest, HeldEventsTraceTheChannelPropsInSixRowPhases) {
  props_fixture::g_span_ends = {118};
  create();
  PropPathPoint points[64];
  int32_t count = 0;
  PropPathNote note{};
  ASSERT_TRUE(env_build_prop_item_path(&props_, &note, points, &count, 64, 2u, 76));
  EXPECT_EQ(note.start, 76.0f);
  EXPECT_EQ(note.end, 118.0f);
  EXPECT_EQ(note.lane, 2);
  EXPECT_EQ(count, 42);
  for (int32_t k = 0; k < kChannelProps; ++k) {
    EXPECT_LT(props_.channel_props[k].event.time, kPropNoTime) << k;
  }
  EXPECT_EQ(points[5].row, 81.0f);
  // Points past the room are refused; the path ends at the last row
  // without a later span end.
  props_fixture::g_span_ends.clear();
  count = 0;
  const uint32_t refused = props_.refused;
  env_build_prop_item_path(&props_, &note, points, &count, 10, 0u, 1390);
  EXPECT_EQ(note.end, 1399.0f);
  EXPECT_EQ(count, 9);
  EXPECT_EQ(props_.refused, refused);
  count = 60;
  env_build_prop_item_path(&props_, &note, points, &count, 64, 0u, 1380);
  EXPECT_EQ(count, 64);
  EXPECT_EQ(props_.refused, refused + 15);
}

TEST_F(StagePropsTest, HeldEventsBeforeRow76BringTheMainPropForward) {
  props_fixture::g_span_ends = {60};
  create();
  props_.main_stack.count = 0;  // the pose without the sway
  PropPathPoint points[32];
  int32_t count = 0;
  PropPathNote note{};
  env_build_prop_item_path(&props_, &note, points, &count, 32, 1u, 40);
  ASSERT_EQ(count, 20);
  // Without shapes every cast keeps the ray's start: the prop's plane, 24
  // rows ahead less the scaled start.
  // A missed cast leaves the ray's start: every point on the prop's plane.
  for (int32_t k = 0; k < count; ++k) EXPECT_NEAR(points[k].screen_row, 24.0f, 1e-4f) << "point " << k;
  EXPECT_LT(props_.main_event.time, kPropNoTime);
  EXPECT_NEAR(props_.main_stack.fade_start, props_.main_event.time * 8.0f, 1e-3f);
  EXPECT_EQ(props_.main_stack.fade_duration, 8.0f);
}

TEST_F(StagePropsTest, ChannelPropsNearUprightGetTheTwoKeyStart) {
  create();
  // Prop 1 spins at 0.1745 rad/s; at 2 s it stands 0.35 rad (< 45 degrees)
  // off upright, at 5 s 0.87 rad (past 45 degrees).
  props_.channel_props[1].event.time = 2.0f;
  props_.channel_props[3].event.time = 5.0f / 3.0f * 3.0f;  // 0.5236 x 5 = 2.618 rad
  env_key_prop_rotation_channels(&props_, 100.0f, 200.0f);
  EXPECT_EQ(env_list_count(&props_.schedule->channel_keys[1]), 2);
  EXPECT_EQ(env_list_count(&props_.schedule->channel_keys[3]), 1);
  EXPECT_EQ(env_list_count(&props_.schedule->channel_keys[2]), 0) << "never traced";
  // The two-key start reaches the steady spin at t + 15.
  RotationChannel c;
  env_list_to_rotation_channel(&props_.schedule->channel_keys[1], &c);
  const float a = kChannelPropRows[1].angle;
  EXPECT_NEAR(env_sample_rotation_channel(&c, 17.0f), math_wrap_angle(a * 17.0f), 1e-4f);
  EXPECT_NEAR(env_sample_rotation_channel(&c, 30.0f), math_wrap_angle(a * 30.0f), 1e-4f);
  EXPECT_NEAR(env_sample_rotation_channel(&c, 2.0f), kMathPi / 4, 1e-4f) << "45 degrees off upright";
}

TEST_F(StagePropsTest, TheFirstChannelPropRestsThenSpinsInStep) {
  create();
  props_.channel_props[0].event.time = 1.0f;
  env_key_prop_rotation_channels(&props_, 80.0f, 160.0f);  // A = 10 s, B = 20 s
  RotationChannel c;
  env_list_to_rotation_channel(&props_.schedule->channel_keys[0], &c);
  ASSERT_EQ(c.count, 4);
  EXPECT_NEAR(env_sample_rotation_channel(&c, 1.0f), -kMathPi / 4, 1e-5f);
  EXPECT_NEAR(env_sample_rotation_channel(&c, 10.0f), 0.0f, 1e-5f);
  EXPECT_NEAR(env_sample_rotation_channel(&c, 15.0f), 0.0f, 1e-5f);
  const float late = c.keys[3].time + 4.0f;
  EXPECT_NEAR(env_sample_rotation_channel(&c, late), math_wrap_angle(0.34906584f * late), 1e-3f);
  // A first channel prop traced after row A turns at rate 0, not by a
  // division by a negative span.
  create();
  props_.channel_props[0].event.time = 12.0f;
  env_key_prop_rotation_channels(&props_, 80.0f, 160.0f);
  EXPECT_EQ(props_.schedule->channel_keys[0].head.next->w[2], 0.0f);
}

TEST_F(StagePropsTest, ResettingTwiceLeavesWhatResettingOnceLeaves) {
  create();
  props_.main_event.state = 2;
  props_.rings[3].event.state = 1;
  props_.items[5].event.state = 2;
  props_.movers[1].event.state = 2;
  props_.movers[5].event.state = 2;  // past difficulty 0's two movers
  props_.previous_valid = 1;
  env_reset_stage_props(&props_);
  std::vector<uint8_t> once(sizeof props_);
  std::memcpy(once.data(), &props_, sizeof props_);
  env_reset_stage_props(&props_);
  EXPECT_EQ(std::memcmp(once.data(), &props_, sizeof props_), 0);
  EXPECT_EQ(props_.main_event.state, 0u);
  EXPECT_EQ(props_.rings[3].event.state, 0u);
  EXPECT_EQ(props_.items[5].event.state, 0u);
  EXPECT_EQ(props_.movers[1].event.state, 0u);
  EXPECT_EQ(props_.movers[5].event.state, 2u) << "movers past the schedule count are never reset";
  EXPECT_EQ(props_.previous_valid, 0);
}

}  // namespace

namespace {

TEST_F(StagePropsTest, ALaneLineThatMissesTheSphereLaunchesNothing) {
  create();
  Vec4 p{};
  float row = -1;
  // Lane 1's line runs along x at y = 0.2, z = x: a sphere centred off it.
  EXPECT_FALSE(env_lane_sphere_entry(&props_, Vec4{5, 4, 0, 1}, 1.0f, 1, &p, &row));
  EXPECT_EQ(row, -1.0f) << "untouched";
  ASSERT_TRUE(env_lane_sphere_entry(&props_, Vec4{5, 0.2f, 0, 1}, 1.0f, 1, &p, &row));
  EXPECT_LT(p.x, 5.0f) << "the nearer root";
  EXPECT_NEAR(row, p.x * 10, 1e-4f);
  // The props' own sphere missed: the item stays unlaunched and is counted.
  for (int32_t r = 956; r < 1300; r += 4) props_fixture::g_judged_rows.push_back(r);
  create();
  props_.schedule->cursor = 2;
  props_.player = 0;
  play_.row_lane_to_screen = [](int32_t, float r0, float r1, float l0, float l1) {
    return Vec4{r0 / 10, l0 * 50, r1 / 10, l1 * 50};  // lanes far beyond the sphere
  };
  float d = 0;
  EXPECT_EQ(env_schedule_prop_event(&props_, &d, 4, 960), 1);
  EXPECT_EQ(props_.items[0].event.time, kPropNoTime);
  EXPECT_EQ(props_.schedule->items_left, kPropItems);
  EXPECT_GT(props_.refused, 0u);
}

}  // namespace

namespace {

// Rows 900-932 hold nine judged notes for the nine rings, rows 956-1244
// seventy-three, one of them the schedule row 1124: every other row
// launches, the rings in chain order, the items up to the 72nd and no
// further.
TEST_F(StagePropsTest, LaunchesRunOutAtTheNinthRingAndTheSeventySecondItem) {
  for (int32_t r = 900; r <= 932; r += 4) props_fixture::g_judged_rows.push_back(r);
  for (int32_t r = 956; r <= 1244; r += 4) props_fixture::g_judged_rows.push_back(r);
  create();
  props_.schedule->cursor = 2;  // both movers in: no appearances
  EXPECT_EQ(props_.schedule->ring_ratio, 1.0f);
  EXPECT_EQ(props_.schedule->item_ratio, 1.0f);
  float d = 0;
  for (int32_t g = 0; g < kPropRings; ++g) {
    const int32_t row = 900 + 4 * g;
    ASSERT_EQ(env_schedule_prop_event(&props_, &d, 2, row), 0) << "ring " << g;
    EXPECT_FLOAT_EQ(props_.rings[g].event.time, float(row) / 8) << g;
    EXPECT_EQ(env_list_count(&props_.schedule->ring_keys[g]), 2) << "a settling key and a steady one";
    if (g + 1 < kPropRings) {
      EXPECT_EQ(props_.rings[g + 1].event.time, kPropNoTime) << "the chain fills in order";
    }
  }
  EXPECT_EQ(props_.schedule->rings_left, 0);
  EXPECT_EQ(env_schedule_prop_event(&props_, &d, 2, 936), 1) << "a tenth ring row is a plain note";
  int32_t launched = 0;
  for (int32_t r = 956; r <= 1244; r += 4) {
    if (r == 1124) continue;  // the schedule's own row
    ASSERT_EQ(env_schedule_prop_event(&props_, &d, 2, r), 0) << "row " << r;
    EXPECT_FLOAT_EQ(props_.items[launched].event.time, float(r) / 8);
    ++launched;
  }
  EXPECT_EQ(launched, kPropItems);
  EXPECT_EQ(props_.schedule->items_left, 0);
  const uint32_t refused = props_.refused;
  EXPECT_EQ(env_schedule_prop_event(&props_, &d, 2, 1244), 1) << "no 73rd item";
  EXPECT_EQ(d, 20.0f);
  EXPECT_EQ(props_.refused, refused);
}

}  // namespace
