// The stage props' motion: the mover planner over the lanes' timed entries,
// the tumbling items' simulation and sampling, the channels, the per-frame
// events and the build's ray test.
#include <cmath>
#include <cstring>
#include <vector>

#include "env/props/item_drift.h"
#include "env/props/stage_props_fixture.h"

namespace {

void put(StageProps* props, int32_t lane, uint8_t type, float start, float end, int16_t value = -1) {
  ASSERT_TRUE(env_insert_timed_entry(props, TimedEntry{value, type, start, end}, lane));
}

float last_to(const IntervalChannel& c) { return c.count ? c.keys[c.count - 1].to : 0.0f; }

TEST_F(StagePropsTest, SimultaneousEntriesAreServedEdgeLanesFirst) {
  play_.difficulty = 5;
  create();
  for (int32_t lane = 4; lane >= 0; --lane) put(&props_, lane, kTimedAppearance, 1.0f, 1.5f);
  env_plan_movers(&props_);
  ASSERT_EQ(props_.mover_count, 5);
  const float order[] = {0, 4, 1, 3, 2};
  for (int32_t i = 0; i < 5; ++i) {
    ASSERT_EQ(props_.movers[i].lane.count, 1) << i;
    EXPECT_EQ(props_.movers[i].lane.keys[0].to, order[i]) << i;
    EXPECT_EQ(props_.movers[i].event.time, 1.5f) << "its first lane key's start";
  }
}

TEST_F(StagePropsTest, AnAppearanceSendsTwoMoversOnTheLineToEitherSide) {
  play_.difficulty = 5;
  create();
  put(&props_, 1, kTimedAppearance, 0.5f, 1.0f);
  put(&props_, 3, kTimedAppearance, 0.5f, 1.0f);
  put(&props_, 2, kTimedBeam, 5.0f, 6.0f, 0);
  put(&props_, 2, kTimedBeam, 5.0f, 6.0f, 1);
  put(&props_, 2, kTimedAppearance, 10.0f, 10.5f);
  env_plan_movers(&props_);
  ASSERT_EQ(props_.mover_count, 3);
  EXPECT_EQ(last_to(props_.movers[0].lane), 2.0f);
  EXPECT_EQ(last_to(props_.movers[1].lane), 2.0f);
  EXPECT_EQ(last_to(props_.movers[0].height), 6.0f);
  EXPECT_EQ(last_to(props_.movers[1].height), -6.0f);
  EXPECT_EQ(props_.movers[0].event_count, 1);
  EXPECT_EQ(props_.movers[1].event_count, 1);
  EXPECT_EQ(props_.movers[1].events[0].index, 1);
}

// Of movers equally far from a beam's lane, the one free the longest goes;
// of two free equally long, the first.
TEST_F(StagePropsTest, OfEquallyNearMoversTheOneFreeLongestTakesTheBeam) {
  const struct {
    const char* name;
    bool first_busy;
    int32_t taker;
  } cases[] = {{"the first busy until 4 s", true, 1}, {"both free all along", false, 0}};
  for (const auto& c : cases) {
    play_.difficulty = 5;
    create();
    put(&props_, 0, kTimedAppearance, 0.5f, 1.0f);
    put(&props_, 2, kTimedAppearance, 0.5f, 1.0f);
    if (c.first_busy) put(&props_, 0, kTimedBeam, 2.0f, 4.0f, 0);
    put(&props_, 1, kTimedBeam, 6.0f, 7.0f, 1);
    env_plan_movers(&props_);
    ASSERT_EQ(props_.mover_count, 2) << c.name;
    const PropMover& taker = props_.movers[c.taker];
    EXPECT_EQ(last_to(taker.lane), 1.0f) << c.name;
    ASSERT_GE(taker.event_count, 1) << c.name;
    EXPECT_EQ(taker.events[taker.event_count - 1].index, 1) << c.name;
    EXPECT_EQ(last_to(props_.movers[1 - c.taker].lane), c.taker == 1 ? 0.0f : 2.0f) << c.name;
  }
}

// Making room at a lane, row by row of its table: one mover on the line
// goes to -A, one off it further out on its side, and of two with the first
// off the line the second goes to the other side.
TEST_F(StagePropsTest, MakingRoomSendsEachMoverToItsSide) {
  play_.difficulty = 5;
  create();
  put(&props_, 1, kTimedAppearance, 0.5f, 1.0f);
  put(&props_, 1, kTimedSpecial, 3.0f, 3.5f);     // one on the line: to -3
  put(&props_, 1, kTimedAppearance, 6.0f, 6.5f);  // one off the line at -3: to -6
  put(&props_, 1, kTimedSpecial, 9.0f, 9.5f);     // the first off at -6, the second on: -3 and +3
  env_plan_movers(&props_);
  ASSERT_EQ(props_.mover_count, 2);
  const auto heights = [](const IntervalChannel& c) {
    std::vector<float> to;
    for (int32_t i = 0; i < c.count; ++i) to.push_back(c.keys[i].to);
    return to;
  };
  EXPECT_EQ(heights(props_.movers[0].height), (std::vector<float>{0.0f, -3.0f, -6.0f, -3.0f}));
  EXPECT_EQ(heights(props_.movers[1].height), (std::vector<float>{0.0f, 3.0f}));
}

TEST_F(StagePropsTest, AMoverAlreadyAtTheLaneAimedAndOnTheLineTakesTheItemWithoutALaneKey) {
  play_.difficulty = 5;
  create();
  put(&props_, 1, kTimedAppearance, 0.5f, 1.0f);
  put(&props_, 1, kTimedLaneItem, 5.0f, 5.0f);
  put(&props_, 1, kTimedLaneItem, 10.0f, 10.0f);
  env_plan_movers(&props_);
  const PropMover& m = props_.movers[0];
  EXPECT_EQ(m.lane.count, 1) << "the appearance's key only";
  EXPECT_EQ(m.angle.count, 2) << "turned once to carry";
  EXPECT_FLOAT_EQ(last_to(m.angle), kMathPi);
  // The turn ends a margin before the item and lasts at least its minimum.
  EXPECT_LE(m.angle.keys[1].end, 5.0f - 0.1f + 1e-6f);
  EXPECT_GE(m.angle.keys[1].end - m.angle.keys[1].start, 0.25f - 1e-6f);
}

TEST_F(StagePropsTest, AKeyThatCannotLeadIsStretchedFromTheMargins) {
  play_.difficulty = 5;
  create();
  put(&props_, 0, kTimedAppearance, 0.5f, 1.0f);
  put(&props_, 0, kTimedBeam, 2.0f, 4.0f, 0);  // busy on lane 0 until 4 s
  put(&props_, 1, kTimedBeam, 4.3f, 5.0f, 1);  // the next lane 0.3 s later
  env_plan_movers(&props_);
  const PropMover& m = props_.movers[0];
  ASSERT_EQ(m.lane.count, 2);
  const IntervalKey& k = m.lane.keys[1];
  EXPECT_EQ(k.to, 1.0f);
  // Led from 4.1 s it would last 0.1 s; a quarter second taken from the two
  // margins in proportion.
  EXPECT_NEAR(k.start, 4.025f, 1e-5f);
  EXPECT_NEAR(k.end, 4.275f, 1e-5f);
}

TEST_F(StagePropsTest, EntriesWithoutAFreeMoverAndANinthAppearanceAreSkipped) {
  play_.difficulty = 5;
  create();
  put(&props_, 0, kTimedBeam, 0.1f, 0.2f, 0);  // before any mover
  for (int32_t i = 0; i < 9; ++i) put(&props_, i % 5, kTimedAppearance, 1.0f + float(i), 1.5f + float(i));
  env_plan_movers(&props_);
  EXPECT_EQ(props_.mover_count, 8);
  EXPECT_EQ(props_.refused, 2u);
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(props_.movers[i].event_count, 0);
}

// Items launched every half second from 10 s, item 3 never.
void launch_items(StageProps* props) {
  for (int32_t k = 0; k < kPropItems; ++k) {
    props->items[k].event.time = k == 3 ? kPropNoTime : 10.0f + 0.5f * float(k) + 0.01f;
    const float a = 0.3f * float(k);
    props->schedule->launch_points[k] = Vec4{2.4f + std::cos(a), 0.4f + std::sin(a), 1.0f, 1.0f};
  }
}

TEST_F(StagePropsTest, ItemsGetTheirKeysModelsAndTheLastKeyAroundThem) {
  create();
  launch_items(&props_);
  env_simulate_prop_items(&props_);
  const float end = std::ceil(175.0f * 30) / 30;
  int32_t sevens = 0;
  for (int32_t k = 0; k < kPropItems; ++k) {
    const PropItem& it = props_.items[k];
    if (k == 3) {
      EXPECT_EQ(it.keys, nullptr) << "left out";
      continue;
    }
    EXPECT_FLOAT_EQ(it.event.time, std::floor((10.0f + 0.5f * float(k) + 0.01f) * 30 + 0.5f) / 30) << k;
    EXPECT_EQ(it.key_count, int32_t(std::nearbyint((end - it.event.time) * 30)) + 1) << k;
    if (it.model == kPropModelItemLight) {
      EXPECT_EQ(k % 5, 1) << k;
      ++sevens;
    }
  }
  EXPECT_EQ(sevens, 15);
  // Before the launch: turned to face its launch point from the group's
  // centre, before any step; in the last two intervals: the last key;
  // between keys: the slerp of its neighbours.
  Mat34 last, r;
  env_euler_to_mat34(props_.items[0].keys[props_.items[0].key_count - 1], &last);
  env_sample_item_rotation(&props_, 0, 0.0f, &r);
  const float t0 = props_.items[0].event.time;
  const Vec4 local = mat34_point_to_local_scaled(env_prop_transform(&props_, t0 * play_.rows_per_second),
                                                 props_.schedule->launch_points[0]);
  const float len = std::sqrt(local.x * local.x + local.y * local.y + local.z * local.z);
  EXPECT_NEAR(r.r[0].z, local.x / len, 1e-5f) << "before the launch";
  EXPECT_NEAR(r.r[1].z, local.y / len, 1e-5f);
  EXPECT_NEAR(r.r[2].z, local.z / len, 1e-5f);
  env_sample_item_rotation(&props_, 0, end - 1.0f / 60, &r);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.r[i].x, last.r[i].x, 1e-6f) << "the last intervals";
  Mat34 a, b;
  env_euler_to_mat34(props_.items[0].keys[10], &a);
  env_euler_to_mat34(props_.items[0].keys[11], &b);
  env_sample_item_rotation(&props_, 0, props_.items[0].event.time + 10.0f / 30, &r);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.r[i].z, a.r[i].z, 1e-4f);
  env_sample_item_rotation(&props_, 0, props_.items[0].event.time + 10.5f / 30, &r);
  EXPECT_LT(std::fabs(r.r[0].z - (a.r[0].z + b.r[0].z) / 2), 1e-3f) << "half way";
}

// An item launched after the song's end has no keys to make, and keys
// that would not fit the arena are not made: both items are left out and
// counted, the others keep theirs.
TEST_F(StagePropsTest, ItemsWithoutKeysOrRoomForThemAreLeftOut) {
  create();
  launch_items(&props_);
  props_.items[5].event.time = 180.0f;  // the song ends at 175 s
  uint32_t refused = props_.refused;
  env_start_prop_items(&props_);
  EXPECT_EQ(props_.items[5].keys, nullptr);
  EXPECT_EQ(props_.items[5].key_count, 0);
  EXPECT_EQ(props_.refused, refused + 1);
  ASSERT_NE(props_.items[0].keys, nullptr);
  ASSERT_NE(props_.items[1].keys, nullptr);
  const size_t first_two = sizeof(Vec4) * size_t(props_.items[0].key_count + props_.items[1].key_count);

  // Room for the build's scratch, the first two items' keys and the drift's
  // state, not for a third item's keys.
  create();
  launch_items(&props_);
  const size_t scratch = (sizeof(PropItemState) + sizeof(Mat34)) * kPropItems + 256;
  const size_t room = scratch + first_two + (48u << 10);
  ASSERT_GT(arena_free_bytes(), room);
  g_arena_top = g_arena.scratch_end - room;
  refused = props_.refused;
  env_start_prop_items(&props_);
  int32_t keyed = 0;
  for (int32_t k = 0; k < kPropItems; ++k) keyed += props_.items[k].keys != nullptr;
  EXPECT_EQ(keyed, 2);
  EXPECT_NE(props_.items[0].keys, nullptr);
  EXPECT_NE(props_.items[1].keys, nullptr);
  EXPECT_EQ(props_.refused, refused + uint32_t(kPropItems - 1 - 2)) << "every other launched item";
  EXPECT_NE(props_.item_sim, nullptr) << "the two drift on";
}

TEST_F(StagePropsTest, OneSeedGivesByteIdenticalItemKeys) {
  std::vector<Vec4> first;
  for (int run = 0; run < 2; ++run) {
    rand_seed_taus88(11, &g_rand_state);
    create();
    launch_items(&props_);
    env_simulate_prop_items(&props_);
    const PropItem& it = props_.items[40];
    if (run == 0) {
      first.assign(it.keys, it.keys + it.key_count);
    } else {
      ASSERT_EQ(size_t(it.key_count), first.size());
      EXPECT_EQ(std::memcmp(first.data(), it.keys, first.size() * sizeof(Vec4)), 0);
    }
    g_arena_top = mark_;
    arena_scratch_restore(scratch_);
  }
}

TEST_F(StagePropsTest, EulerTriplesComeBackFromTheirRotation) {
  const Vec4 cases[] = {{0.3f, -0.4f, 1.1f, 0}, {-2.0f, 0.9f, -0.2f, 0}, {1.0f, 0.0f, 3.0f, 0}};
  for (const Vec4& a : cases) {
    Mat34 m;
    env_euler_to_mat34(a, &m);
    const Vec4 back = env_mat34_to_euler(m);
    EXPECT_NEAR(back.x, a.x, 1e-5f);
    EXPECT_NEAR(back.y, a.y, 1e-5f);
    EXPECT_NEAR(back.z, a.z, 1e-5f);
  }
}

TEST_F(StagePropsTest, ChannelsHoldJumpAndKeepSpinning) {
  IntervalKey keys[] = {{1.0f, 1.0f, 0.0f, 5.0f}, {2.0f, 4.0f, 5.0f, 9.0f}};
  IntervalChannel c{keys, 2, 0};
  const struct {
    float t, value;
  } interval[] = {{1.0f, 5.0f}, {1.5f, 5.0f}, {2.0f, 5.0f}, {2.5f, 5.5f}, {3.0f, 7.0f}, {4.0f, 9.0f}, {0.5f, 0.0f}, {9.0f, 9.0f}};
  for (const auto& c2 : interval) EXPECT_NEAR(env_sample_interval_channel(&c, c2.t), c2.value, 1e-5f) << c2.t;
  RotationKey one[] = {{2.0f, 0.5f, 1.0f}};
  RotationChannel r{one, 1, 0};
  EXPECT_NEAR(env_sample_rotation_channel(&r, 0.0f), 0.5f, 1e-6f) << "held before its time";
  EXPECT_NEAR(env_sample_rotation_channel(&r, 3.0f), 1.5f, 1e-6f) << "spinning on";
  RotationKey same[] = {{2.0f, 0.5f, 1.0f}, {2.0f, 1.0f, 0.0f}, {5.0f, 1.0f, 0.0f}};
  RotationChannel s{same, 3, 0};
  for (float t : {1.0f, 2.0f, 3.0f}) EXPECT_TRUE(std::isfinite(env_sample_rotation_channel(&s, t))) << t;
  // The blend across no time takes u = 1: before the pair the first key
  // holds, at their time the second starts.
  EXPECT_NEAR(env_sample_rotation_channel(&s, 1.0f), 0.5f, 1e-6f);
  EXPECT_NEAR(env_rotation_key_blend(same[0], same[1], 1.0f), 0.5f, 1e-6f);
  EXPECT_NEAR(env_sample_rotation_channel(&s, 2.0f), 1.0f, 1e-6f);
  // A blend built as the ring builder builds it lands on its second key.
  const float w = -0.5235988f, t0 = 30.0f, phi = 0.7f;
  const float theta1 = math_wrap_angle(w * t0) + 20 * w;
  const RotationKey k0{t0, phi, (theta1 - phi) * 2 / 20 - w}, k1{t0 + 20, theta1, w};
  EXPECT_NEAR(env_rotation_key_blend(k0, k1, t0 + 20), math_wrap_angle(theta1), 1e-4f);
}

TEST_F(StagePropsTest, ARewindPutsEventsBackToWaitingAndTheyFireAgain) {
  create();
  props_.main_event.time = 2.0f;
  // A mover the plan gave no keys: timed like the main prop, never polled.
  props_.mover_count = 1;
  props_.movers[0].lane.count = 0;
  props_.movers[0].event.time = 2.0f;
  StagePropFrame f{};
  auto at = [&](float seconds, float previous_seconds, bool back) {
    f.song_seconds = seconds;
    f.previous_rows = previous_seconds * 8.0f;
    f.back = back;
    env_update_stage_props(&props_, f);
  };
  at(1.0f, 0.9f, false);
  EXPECT_EQ(props_.main_event.state, 1u) << "within the lead: active";
  at(2.5f, 2.4f, false);
  EXPECT_EQ(props_.main_event.state, 2u);
  at(-1.0f, 2.5f, true);
  EXPECT_EQ(props_.main_event.state, 0u) << "waiting again";
  at(1.2f, 1.1f, false);
  EXPECT_EQ(props_.main_event.state, 1u) << "fires again";
  // Nothing unlaunched is ever polled.
  EXPECT_EQ(props_.rings[0].event.state, 0u);
  EXPECT_EQ(props_.items[0].event.state, 0u);
  EXPECT_EQ(props_.movers[0].event.state, 0u) << "a mover without keys";
}

struct CastLog {
  int32_t calls = 0;
};
CastLog g_casts;
bool counting_cast(const Mat34&, const Vec4&, float* row, int32_t player, const CollisionShapeList&) {
  ++g_casts.calls;
  EXPECT_EQ(player, 0) << "rows map with player 0's mapping";
  *row = 30.0f + float(g_casts.calls);
  return true;
}

TEST_F(StagePropsTest, TheRayTestCastsWhatHasAppearedAndStopsAtAnUnlaunchedRing) {
  play_.raycast_to_row = counting_cast;
  create();
  for (PropModelSlot& s : props_.slots) s.has_shapes = true;
  props_.main_event.time = 1.0f;
  props_.channel_props[2].event.time = 3.0f;
  props_.channel_props[4].event.time = 50.0f;  // later than the note
  props_.rings[0].event.time = 4.0f;
  props_.rings[1].event.time = 4.5f;
  props_.rings[3].event.time = 5.0f;  // after the unlaunched ring 2: never reached
  g_casts.calls = 0;
  EXPECT_EQ(env_prop_blocking_row(&props_, 1, 80), 31.0f) << "the nearest: the first cast";
  EXPECT_EQ(g_casts.calls, 1 + 1 + 2) << "main, one channel prop, rings 0 and 1";
  play_.raycast_to_row = nullptr;
  EXPECT_EQ(env_prop_blocking_row(&props_, 1, 80), 100.0f);
}

}  // namespace
