/*
 * Runs lists of timed effects and timed models against a clock, given to each update as the
 * previous and the current time. An entry whose time the clock has just passed starts a slot in
 * the list's particle batch, and the handle kept for it lets later frames find that slot. Effects
 * are refreshed while the clock stays past their time; models show and fly first, then leave a
 * burst. Each frame ages the batch before the window update. The fixture sets the shared random
 * state and camera and puts them back afterwards.
 */
#include "env/sequence/timed_lists.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/anim/model_instances.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "render/view/cameras.h"

struct TimedListsTest : ::testing::Test {
  void SetUp() override {
    saved_rand = g_rand_state;
    saved_camera = g_game_camera;
    // Fixed numbers make the seeds drawn by the lists the same on each run.
    g_rand_state = RandState{12345, 67890, 424242};
    g_game_camera.cur.transform = kIdentityMat34;
  }
  void TearDown() override {
    g_rand_state = saved_rand;
    g_game_camera = saved_camera;
  }
  // The slot a handle names; null when it is stale.
  static const BatchSlot* slot_of(const ParticleBatch& batch, GenHandle handle) {
    uint16_t index;
    // A handle may still resolve to an index outside the live range, so both checks are needed
    // before the slot is read.
    if (!core_handle_resolve(batch.ids, handle, &index) || index >= batch.live_count) return nullptr;
    return &batch.slots[index];
  }
  // One frame of the owner: age the batch, then the window update.
  void effect_frame(TimedEffectList* list, float origin, float previous, float current) {
    // Ageing has to come before the update: the update then refreshes the slots of entries that
    // are still running, while a slot it passes over keeps its added age.
    fx_age_batch(&list->batch);
    env_update_timed_effects_window(list, kIdentityMat34, origin, previous, current);
  }
  ArenaScope arena_scope;
  RandState saved_rand{};
  GameCamera saved_camera{};
};

namespace {

// Place, angles and time of each entry. The times must rise, as a table out of order starts empty.
// Only the second entry is turned, which the orientation test uses.
const TimedEffectEntry kEffectEntries[3] = {
    {{1, 2, 3}, {0, 0, 0}, 2.0f},
    {{0, 0, 5}, {0.5f, 0.25f, 1.0f}, 3.0f},
    {{4, 0, 0}, {0, 0, 0}, 6.0f},
};
TimedEffectDesc effect_desc() {
  TimedEffectDesc d{};
  d.entries = kEffectEntries;
  d.count = 3;
  d.cue = 52;
  d.list_id1 = 7;
  d.list_id2 = 9;
  return d;
}

}  // namespace

TEST_F(TimedListsTest, EffectEntryStartsInTheFrameThatPassesItsTimeThenIsRefreshed) {
  const TimedEffectDesc desc = effect_desc();
  TimedEffectList list;
  env_init_timed_effect_list(&desc, &list);
  ASSERT_EQ(list.count, 3u);
  // With origin 10 the first entry is due at 12, and this window ends just short of it.
  effect_frame(&list, 10, 11.5f, 11.9f);
  EXPECT_EQ(list.batch.live_count, 0u);
  effect_frame(&list, 10, 11.9f, 12.25f);
  ASSERT_EQ(list.batch.live_count, 1u);
  const BatchSlot* s = slot_of(list.batch, list.states[0].handle);
  ASSERT_NE(s, nullptr);
  // The slot starts with the time already past, 12.25 - 12, and not at 0, so the effect does not
  // depend on where the frame boundary fell.
  EXPECT_FLOAT_EQ(s->time, 0.25f);
  // The fourth column of factor1 holds the entry's place: 1 in row 0 and 3 in row 2.
  EXPECT_FLOAT_EQ(s->factor1.r[0].w, 1.0f);
  EXPECT_FLOAT_EQ(s->factor1.r[2].w, 3.0f);
  effect_frame(&list, 10, 12.25f, 12.5f);
  EXPECT_EQ(list.batch.live_count, 1u) << "refreshed, not started again";
  // Goes through the handle again, since a slot pointer is only good for the frame in which it was
  // looked up.
  s = slot_of(list.batch, list.states[0].handle);
  ASSERT_NE(s, nullptr);
  EXPECT_FLOAT_EQ(s->time, 0.5f);
  EXPECT_FLOAT_EQ(s->previous_time, 0.25f);
}

TEST_F(TimedListsTest, RunningBackPastAnEntryLetsItAgeOutUntilTheClockPassesItAgain) {
  const TimedEffectDesc desc = effect_desc();
  TimedEffectList list;
  env_init_timed_effect_list(&desc, &list);
  effect_frame(&list, 10, 11.9f, 13.5f);  // entries at 12 and 13
  ASSERT_EQ(list.batch.live_count, 2u);
  // The seeds are kept now because the second slot will be gone by the time they are compared.
  const uint32_t first_seed = slot_of(list.batch, list.states[0].handle)->seed;
  const uint32_t second_seed = slot_of(list.batch, list.states[1].handle)->seed;
  // At 12.5 the entry due at 13 lies ahead again and is no longer refreshed, while the one due at
  // 12 still is. The two frames after this one give the abandoned slot time to age out.
  effect_frame(&list, 10, 13.5f, 12.5f);  // back before the second entry
  effect_frame(&list, 10, 12.5f, 12.4f);
  effect_frame(&list, 10, 12.4f, 12.3f);
  EXPECT_EQ(list.batch.live_count, 1u);
  EXPECT_NE(slot_of(list.batch, list.states[0].handle), nullptr);
  EXPECT_EQ(slot_of(list.batch, list.states[1].handle), nullptr);
  effect_frame(&list, 10, 12.3f, 12.9f);
  EXPECT_EQ(list.batch.live_count, 1u) << "not before its time";
  effect_frame(&list, 10, 12.9f, 13.1f);
  ASSERT_EQ(list.batch.live_count, 2u);
  const BatchSlot* again = slot_of(list.batch, list.states[1].handle);
  ASSERT_NE(again, nullptr);
  // The seed belongs to the entry and not to the pass, so a replayed stretch looks the same each
  // time.
  EXPECT_EQ(again->seed, second_seed) << "the same seed on every pass";
  EXPECT_EQ(slot_of(list.batch, list.states[0].handle)->seed, first_seed);
  EXPECT_NE(first_seed, second_seed);
}

TEST_F(TimedListsTest, OrientedCarriersKeepTheParentsAxesAtTheEntrysPlace) {
  TimedEffectDesc desc = effect_desc();
  desc.orient = 1;
  TimedEffectList list;
  env_init_timed_effect_list(&desc, &list);
  Mat34 parent = kIdentityMat34;
  // Scales the axes only; the fourth column, the parent's position, is set on its own below.
  for (Vec4& row : parent.r) row.x *= 2, row.y *= 2, row.z *= 2;  // scaled by 2
  parent.r[0].w = 10;
  fx_age_batch(&list.batch);
  env_update_timed_effects_window(&list, parent, 0, 2.5f, 3.5f);  // the turned entry at 3
  const BatchSlot* s = slot_of(list.batch, list.states[1].handle);
  ASSERT_NE(s, nullptr);
  Mat34 product;
  // The slot keeps its transform as two factors, so only their product can be compared with the
  // parent. With orient set, the entry's own angles must not show in it.
  mat34_mul(s->factor1, s->factor2, &product);
  for (int r = 0; r < 3; ++r) {
    EXPECT_NEAR(product.r[r].x, parent.r[r].x, 1e-5f) << r;
    EXPECT_NEAR(product.r[r].y, parent.r[r].y, 1e-5f) << r;
    EXPECT_NEAR(product.r[r].z, parent.r[r].z, 1e-5f) << r;
  }
  EXPECT_NEAR(product.r[0].w, 10.0f, 1e-5f);
  // The entry stands at z = 5 and the parent scales by 2, which gives 10.
  EXPECT_NEAR(product.r[2].w, 10.0f, 1e-5f) << "the parent applied to the entry's place";
}

TEST_F(TimedListsTest, ScriptPairsAndCuesFollowTheEntries) {
  TimedEffectDesc desc = effect_desc();
  TimedEffectList list;
  env_init_timed_effect_list(&desc, &list);
  TimedIdTime id_times[4];
  // Writing starts at index 1 of 4, so the three pairs fill 1 to 3. The result is the new fill
  // count, 4, and not the number of pairs added.
  EXPECT_EQ(env_collect_effect_id_times(&list, id_times, 1, 4, 100.0f), 4u);
  EXPECT_EQ(id_times[1].id, 7u);
  // Offset 100 plus the third entry's time, 6.
  EXPECT_FLOAT_EQ(id_times[3].time, 106.0f);
  // From index 2 only two places are left for three pairs. The list is not split, and the count
  // comes back unchanged.
  EXPECT_EQ(env_collect_effect_id_times(&list, id_times, 2, 4, 100.0f), 2u) << "no room: nothing";
  TimedTimeId time_ids[3];
  EXPECT_EQ(env_collect_effect_time_ids(&list, time_ids, 0, 3, 1.0f), 3u);
  EXPECT_FLOAT_EQ(time_ids[0].time, 3.0f);
  EXPECT_EQ(time_ids[2].id, 9u);
  desc.list_id1 = 0;
  EXPECT_EQ(env_collect_effect_id_times(&list, id_times, 0, 4, 0.0f), 0u) << "list id 0 adds no pairs";
}

TEST_F(TimedListsTest, TablesOutOfTimeOrderStartEmpty) {
  const TimedEffectEntry backwards[2] = {{{0, 0, 0}, {0, 0, 0}, 3.0f}, {{0, 0, 0}, {0, 0, 0}, 2.0f}};
  TimedEffectDesc desc = effect_desc();
  desc.entries = backwards;
  desc.count = 2;
  EXPECT_FALSE(env_timed_effects_in_order(desc));
  TimedEffectList list;
  env_init_timed_effect_list(&desc, &list);
  EXPECT_EQ(list.count, 0u);
  // The window covers both times, so only the empty count keeps the entries from starting.
  env_update_timed_effects_window(&list, kIdentityMat34, 0, 0, 10);
  EXPECT_EQ(list.batch.live_count, 0u);
  // A NaN compares false with any time, so a table that holds one cannot pass as ordered.
  const TimedModelEntry models[2] = {{{0, 0, 0}, {0, 0, 0}, 1, 0, 5}, {{0, 0, 0}, {0, 0, 0}, 1, 0, NAN}};
  TimedModelDesc model_desc{};
  model_desc.entries = models;
  model_desc.count = 2;
  EXPECT_FALSE(env_timed_models_in_order(model_desc));
  EXPECT_TRUE(env_timed_effects_in_order(effect_desc()));
}

namespace {

// After the place and angles come the speed, the show time and the time of the burst.
const TimedModelEntry kModelEntries[2] = {
    {{0, 0, 0}, {0, 0, 0}, 2.0f, 5.0f, 8.0f},
    {{1, 1, 1}, {0.3f, 0.2f, 0.1f}, 1.0f, 6.0f, 9.0f},
};
TimedModelDesc model_desc() {
  TimedModelDesc d{};
  d.entries = kModelEntries;
  d.count = 2;
  d.min_spin = 1.0f, d.max_spin = 2.0f;
  d.list_id1 = 3;
  return d;
}

}  // namespace

TEST_F(TimedListsTest, ModelShowsFromItsShowTimeAndBurstsTwelveSecondsAfterItsTime) {
  const TimedModelDesc desc = model_desc();
  TimedModelGroup list;
  env_init_timed_model_list(&desc, &list);
  ASSERT_EQ(list.count, 2u);
  // The seed of the first entry is one step on from the list's seed. The instance and the pose
  // below both take it, so they describe the same flight as the burst.
  const uint32_t seed = env_timed_seed_step(list.seed);
  ModelInstanceRecord instance;
  const struct {
    float clock;
    // The lead of 12 seconds applies to both times: the entry shows from 5 + 12 = 17 and bursts at
    // 8 + 12 = 20.
    bool shown;
  } cases[] = {{16.9f, false}, {17.0f, true}, {19.9f, true}};
  for (const auto& c : cases) {
    env_update_timed_models_window(&list, c.clock - 0.1f, c.clock);
    EXPECT_EQ(env_timed_model_instance(kModelEntries[0], &list, &instance, seed), c.shown) << c.clock;
  }
  fx_age_batch(&list.batch);
  // The clock passes 20 by 0.1 in this window, and that is the age the burst starts with.
  env_update_timed_models_window(&list, 19.9f, 20.1f);
  ASSERT_EQ(list.batch.live_count, 1u);
  EXPECT_FALSE(env_timed_model_instance(kModelEntries[0], &list, &instance, seed)) << "gone once it burst";
  const BatchSlot* s = slot_of(list.batch, list.bursts[0]);
  ASSERT_NE(s, nullptr);
  EXPECT_NEAR(s->time, 0.1f, 1e-5f);
  // The burst starts at the end pose (3 seconds at speed 2 along the model's
  // flight axis) and moves on with it.
  Mat34 pose;
  Vec4 v;
  // The pose takes the entry's own time, without the lead of 12: 8 is the moment of the burst, 3
  // seconds after the show time of 5.
  env_timed_model_pose(seed, &list, &pose, &v, kModelEntries[0], 8.0f);
  EXPECT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 2.0f, 1e-5f);
  EXPECT_NEAR(s->factor1.r[0].w, 3 * v.x, 1e-5f);
  EXPECT_NEAR(s->factor1.r[2].w, 3 * v.z, 1e-5f);
  // The burst takes over the model's velocity, so it drifts on where the model stopped.
  EXPECT_NEAR(s->velocity[0], v.x, 1e-5f);
}

TEST_F(TimedListsTest, ModelPoseIsTheSameForTheSameSeedAndSpinsWithinItsRates) {
  const TimedModelDesc desc = model_desc();
  TimedModelGroup list;
  env_init_timed_model_list(&desc, &list);
  Mat34 a, b, start;
  Vec4 va, vb;
  env_timed_model_pose(77, &list, &a, &va, kModelEntries[1], 7.5f);
  env_timed_model_pose(77, &list, &b, &vb, kModelEntries[1], 7.5f);
  // Compared bit by bit: the pose follows from the seed, entry and time alone, with no state
  // carried from one call to the next.
  for (int r = 0; r < 3; ++r) EXPECT_EQ(std::memcmp(&a.r[r], &b.r[r], sizeof(Vec4)), 0);
  env_timed_model_pose(77, &list, &start, &va, kModelEntries[1], 6.0f);
  // Between show time and 1.5 s later the model turned by rate x 1.5, the
  // rate in [1, 2]: the angle between the two orientations says it.
  const float trace = a.r[0].x * start.r[0].x + a.r[0].y * start.r[0].y + a.r[0].z * start.r[0].z +
                      a.r[1].x * start.r[1].x + a.r[1].y * start.r[1].y + a.r[1].z * start.r[1].z +
                      a.r[2].x * start.r[2].x + a.r[2].y * start.r[2].y + a.r[2].z * start.r[2].z;
  // The trace of one rotation times the transpose of the other is 1 + 2 cos(angle). Rounding can
  // push the cosine slightly past 1, where acos gives NaN, hence the limits. The largest turn, 2 x
  // 1.5 = 3, stays below pi, so the angle is not folded back.
  const float angle = std::acos(std::fmax(-1.0f, std::fmin(1.0f, (trace - 1) * 0.5f)));
  EXPECT_GE(angle, 1.5f - 1e-3f);
  EXPECT_LE(angle, 3.0f + 1e-3f);
}

TEST_F(TimedListsTest, SpawnFiresEveryBurstFullyAgedAndPairsAddTheLead) {
  const TimedModelDesc desc = model_desc();
  TimedModelGroup list;
  env_init_timed_model_list(&desc, &list);
  // No window update comes first: the bursts start whatever the clock says, already at their full
  // age.
  env_spawn_timed_models(&list);
  ASSERT_EQ(list.batch.live_count, 2u);
  EXPECT_EQ(slot_of(list.batch, list.bursts[1])->time, kTimedBurstAge);
  TimedIdTime pairs[2];
  ASSERT_EQ(env_collect_model_id_times(&list, pairs, 0, 2), 2u);
  // The second entry's time of 9 plus the lead of 12.
  EXPECT_FLOAT_EQ(pairs[1].time, 21.0f);
  TimedTimeId none[2];
  EXPECT_EQ(env_collect_model_time_ids(&list, none, 0, 2), 0u) << "list id 2 is 0";
  // The count returned covers the two bursts; without a model row no model instance is added.
  EXPECT_EQ(env_draw_timed_models(&list, nullptr), 2u) << "no model row: bursts only";
}

TEST_F(TimedListsTest, AnEntryStartsInTheFrameWhoseClockReachesItsTimeAndNotTheFrameAfter) {
  // The effect entry at 2 with origin 10 (time 12), and the model entry at 8
  // (its burst when the clock reaches 20), each from a fresh list.
  const struct {
    const char* what;
    float previous, current;
    bool started;
  } effects[] = {
      {"the clock reaches the time exactly", 11.9f, 12.0f, true},
      {"the previous frame stood at the time", 12.0f, 12.25f, false},
      {"still short of it", 11.5f, 11.999f, false},
  };
  const TimedEffectDesc desc = effect_desc();
  for (const auto& c : effects) {
    TimedEffectList list;
    env_init_timed_effect_list(&desc, &list);
    // The window is open at its start and closed at its end: a time of 12 counts in 11.9 to 12.0
    // but not in 12.0 to 12.25. Otherwise two neighbouring frames could both start the entry, or
    // neither.
    effect_frame(&list, 10, c.previous, c.current);
    EXPECT_EQ(list.batch.live_count, c.started ? 1u : 0u) << c.what;
    if (const BatchSlot* s = c.started ? slot_of(list.batch, list.states[0].handle) : nullptr) {
      // An entry reached exactly starts at age 0.
      EXPECT_FLOAT_EQ(s->time, c.current - 12.0f) << c.what;
    }
  }
  const struct {
    const char* what;
    float previous, current;
    bool burst;
  } models[] = {
      {"the clock reaches 20 exactly", 19.9f, 20.0f, true},
      {"the previous frame stood at 20", 20.0f, 20.1f, false},
  };
  const TimedModelDesc model = model_desc();
  for (const auto& c : models) {
    TimedModelGroup list;
    env_init_timed_model_list(&model, &list);
    env_update_timed_models_window(&list, c.previous, c.current);
    EXPECT_EQ(list.batch.live_count, c.burst ? 1u : 0u) << c.what;
  }
  // The model shows up to, not at, its time.
  TimedModelGroup list;
  env_init_timed_model_list(&model, &list);
  ModelInstanceRecord instance;
  const uint32_t seed = env_timed_seed_step(list.seed);
  env_update_timed_models_window(&list, 19.9f, 20.0f);
  // At 20.0 the burst has taken over, so showing the model as well would draw both in one frame.
  EXPECT_FALSE(env_timed_model_instance(kModelEntries[0], &list, &instance, seed));
}

TEST_F(TimedListsTest, AModelFliesAlongTheThirdColumnOfItsTurnedFrame) {
  // V = (c1 c2, -s1, -c1 s2) x speed: the third column of the quarter-turned
  // Euler rotation; the pose moves along it from the entry's place.
  const struct {
    TimedModelEntry entry;
    // Expected velocity, with the speed already in it. Here c1 and s1 belong to angles[1] and c2
    // and s2 to angles[2]; angles[0] has no part in it. For 0.5 at speed 2 that gives 2 cos 0.5 =
    // 1.755 and -2 sin 0.5 = -0.959.
    float v[3];
  } cases[] = {
      {{{0, 0, 0}, {0, 0, 0}, 2.0f, 5.0f, 8.0f}, {2.0f, 0.0f, 0.0f}},
      {{{1, 1, 1}, {0.3f, 0.2f, 0.1f}, 1.0f, 6.0f, 9.0f}, {0.975170f, -0.198669f, -0.0978434f}},
      {{{0, 0, 0}, {0.9f, 0.5f, 0.0f}, 2.0f, 6.0f, 9.0f}, {1.755165f, -0.958851f, 0.0f}},
      {{{0, 2, 0}, {0.0f, 0.0f, 0.7f}, 1.0f, 6.0f, 9.0f}, {0.764842f, 0.0f, -0.644218f}},
  };
  const TimedModelDesc desc = model_desc();
  TimedModelGroup list;
  env_init_timed_model_list(&desc, &list);
  for (const auto& c : cases) {
    Mat34 pose;
    Vec4 v;
    // Taken 1.5 seconds after the show time, so the offset from the entry's place is 1.5 times the
    // velocity: 3 along x for the first case.
    env_timed_model_pose(5, &list, &pose, &v, c.entry, c.entry.show_time + 1.5f);
    EXPECT_NEAR(v.x, c.v[0], 1e-5f) << c.entry.angles[0];
    EXPECT_NEAR(v.y, c.v[1], 1e-5f) << c.entry.angles[0];
    EXPECT_NEAR(v.z, c.v[2], 1e-5f) << c.entry.angles[0];
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(pose.r[r].w, c.entry.position[r] + 1.5f * c.v[r], 1e-4f) << r;
  }
}
