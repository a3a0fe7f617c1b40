// The tumbling items' drift run ahead of the song in uneven pieces gives the
// same keys, byte for byte, as the whole song's drift in one go, and a pose
// the cover check allows never changes once the drift goes on.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/math/random.h"
#include "core/math/scalar.h"
#include "env/props/item_drift.h"
#include "env/props/stage_props_fixture.h"

namespace item_drift_reference {

// The drift as one loop over the whole song, kept as the yardstick for the
// stepped one's order of steps: every item from the start, every pair
// tested each step.
using State = PropItemState;

Vec4 column(const Mat34& m, int32_t c) { return Vec4{(&m.r[0].x)[c], (&m.r[1].x)[c], (&m.r[2].x)[c], 0.0f}; }
Vec4 scaled(const Vec4& v, float s) { return Vec4{v.x * s, v.y * s, v.z * s, 0.0f}; }
Vec4 added(const Vec4& a, const Vec4& b) { return Vec4{a.x + b.x, a.y + b.y, a.z + b.z, 0.0f}; }
Vec4 normalised(const Vec4& v) {
  const float l = std::sqrt(vec4_dot3(v, v));
  return l > 0.0f ? scaled(v, 1.0f / l) : v;
}

void push_pair(State& a, State& b, float now, bool b_active) {
  const Vec4 di = column(a.frame, 2), dj = column(b.frame, 2);
  const float c = di.x * dj.x + di.y * dj.y + di.z * dj.z;
  if (c >= kPropItemConstants.cone_cos) env_prop_item_push_pair(a, b, c, now, b_active);
}

std::vector<std::vector<Vec4>> whole_song_keys(StageProps* props) {
  const PropItemConstants& k = kPropItemConstants;
  const float steps = float(k.steps_per_second);
  const float end = std::ceil(props->play->song_seconds * steps) / steps;
  const uint32_t w = rand_next(&g_rand_state);
  RandState rs{w * 1664525u + 1285438434u, w * 389569705u + 1634122615u, w * uint32_t(-1354167659) - 82961939u};
  std::vector<std::vector<Vec4>> keys(kPropItems);
  std::vector<State> live;
  int32_t sevens = 0;
  for (int32_t i = 0; i < kPropItems; ++i) {
    const bool light = i >= 1 && float(sevens) / float(i) < k.light_share;
    if (light) ++sevens;
    if (!(props->items[i].event.time < kPropNoTime)) continue;
    const float t = std::floor(props->items[i].event.time * steps + 0.5f) / steps;
    keys[i].assign(size_t(math_round_to_int((end - t) * steps) + 1), Vec4{});
    State s{};
    env_prop_item_launch(props, i, t, light, &rs, &s);
    live.push_back(s);
  }
  const int32_t n = int32_t(live.size());
  if (n == 0) return keys;
  const float t0 = live[0].time;
  const int32_t last_step = int32_t(std::floor((end - t0) * steps + 0.5f));
  for (int32_t a = 0; a <= last_step; ++a) {
    const float now = t0 + float(a) / steps;
    int32_t active = 1;
    while (active < n && live[active].time - k.tolerance <= now) ++active;
    int32_t reach = active;
    while (reach < n && !(now < live[reach].time - k.ramp_seconds)) ++reach;
    // Item i turns after its pairs, so every pair sees the step's first directions.
    for (int32_t i = 0; i < active; ++i) {
      for (int32_t j = i + 1; j < reach; ++j) push_pair(live[i], live[j], now, live[j].time < now);
      env_prop_item_turn(live[i]);
      const int32_t key = math_round_to_int((now - live[i].time) * steps);
      if (key >= 0 && key < int32_t(keys[live[i].item].size()))
        keys[live[i].item][size_t(key)] = env_mat34_to_euler(live[i].frame);
    }
  }
  return keys;
}

}  // namespace item_drift_reference

namespace {

// Launches a second or so apart from 20 s, crowded on a few directions so
// that pairs push; item 5 never launches.
void crowd_items(StageProps* props) {
  for (int32_t k = 0; k < kPropItems; ++k) {
    props->items[k].event.time = k == 5 ? kPropNoTime : 20.0f + 1.1f * float(k) + 0.013f * float(k % 3);
    const float a = 0.9f * float(k % 4);
    props->schedule->launch_points[k] = Vec4{2.4f + 0.3f * std::cos(a), 0.4f + 0.3f * std::sin(a), 1.0f, 1.0f};
  }
}

TEST_F(StagePropsTest, TheDriftRunInPiecesMakesTheWholeSongsKeysByteForByte) {
  create();
  crowd_items(&props_);
  const RandState seed = g_rand_state;
  const std::vector<std::vector<Vec4>> reference = item_drift_reference::whole_song_keys(&props_);
  g_rand_state = seed;
  env_start_prop_items(&props_);
  // Uneven pieces: short and long reaches, a few steps at a time or all.
  std::mt19937 rng(81u);
  struct Probe {
    int32_t item;
    float seconds;
    Mat34 pose;
  };
  std::vector<Probe> probes;
  Mat34 id;
  mat34_identity(&id);
  float reach = 0.0f;
  bool finished = false;
  for (int guard = 0; !finished && guard < 100000; ++guard) {
    reach += float(rng() % 40) / 60.0f;
    finished = env_advance_prop_items(&props_, reach, rng() % 3 == 0 ? -1 : 1 + int32_t(rng() % 4));
    // Whatever the cover check allows now must read only final keys (it
    // speaks for the items launched by then).
    const float t = reach - float(rng() % 30) / 30.0f;
    const int32_t item = int32_t(rng() % kPropItems);
    if (props_.items[item].event.time <= t && env_prop_items_cover(&props_, t)) {
      Probe p{item, t, {}};
      env_item_pose(&props_, item, t, id, &p.pose);
      probes.push_back(p);
    }
  }
  ASSERT_TRUE(finished);
  int32_t launched = 0;
  for (int32_t k = 0; k < kPropItems; ++k) {
    const PropItem& it = props_.items[k];
    ASSERT_EQ(size_t(it.key_count), reference[size_t(k)].size()) << k;
    if (!it.keys) continue;
    ++launched;
    EXPECT_EQ(it.ready, it.key_count) << k;
    EXPECT_EQ(std::memcmp(it.keys, reference[size_t(k)].data(), reference[size_t(k)].size() * sizeof(Vec4)), 0) << k;
  }
  EXPECT_EQ(launched, kPropItems - 1);
  ASSERT_GT(probes.size(), 100u);
  int32_t moved = 0;
  for (const Probe& p : probes) {
    Mat34 now;
    env_item_pose(&props_, p.item, p.seconds, id, &now);
    moved += std::memcmp(&now, &p.pose, sizeof(Mat34)) != 0;
  }
  EXPECT_EQ(moved, 0) << "of " << probes.size() << " covered poses";
}

TEST_F(StagePropsTest, TheCoverCheckHoldsBackUntilTheDriftHasRunPastATime) {
  create();
  crowd_items(&props_);
  env_start_prop_items(&props_);
  const float launch = props_.items[0].event.time;
  EXPECT_TRUE(env_prop_items_cover(&props_, launch - 1.0f)) << "nothing launched yet";
  EXPECT_FALSE(env_prop_items_cover(&props_, launch));
  env_advance_prop_items(&props_, launch + 1.0f / 30, -1);
  EXPECT_TRUE(env_prop_items_cover(&props_, launch)) << "its first two keys";
  EXPECT_FALSE(env_prop_items_cover(&props_, launch + 2.0f / 30));
  EXPECT_FALSE(env_prop_items_cover(&props_, 175.0f)) << "the last intervals hold the last key";
  // Before the launch the sample is the launch turn, whatever the drift has made.
  Mat34 before, after, id;
  mat34_identity(&id);
  env_item_pose(&props_, 40, launch + 10.0f, id, &before);
  env_advance_prop_items(&props_, launch + 60.0f, -1);
  env_item_pose(&props_, 40, launch + 10.0f, id, &after);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof(Mat34)), 0);
  EXPECT_FALSE(env_advance_prop_items(&props_, 100.0f, 5)) << "five steps only";
  EXPECT_TRUE(env_advance_prop_items(&props_, kPropNoTime, -1));
  EXPECT_TRUE(env_prop_items_cover(&props_, 175.0f));
}

}  // namespace
