// Lane items on a started song-0 level: hits in the ship's lane, passes
// elsewhere, the undo of exactly what was applied, approach cues grouped by
// 2-row slots and the time lookups.
#include "play/items/lane_items.h"
#include "play/items/pickups.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio/sounds/cue_set.h"
#include "../level_fixture.h"
#include "play/ship/steering.h"

namespace {

using level_test::LevelTest;

// Rows per second for these tests: half a second is about 3.33 rows, and the 0.35-second fade
// checked in the drawing test is about 2.33 rows.
constexpr float kItemRps = 6.6666665f;

class LaneItems : public LevelTest {
 protected:
  // The base set-up replaces g_play, so it has to come before start() and before the list takes
  // the level's address as its owner.
  void SetUp() override {
    LevelTest::SetUp();
    start();
    list.items = storage.data();
    list.owner = &level();
  }
  // Items at the given times, alternating lanes 0, 1, 2, ...; end = time + 14.
  void make(std::initializer_list<float> times, bool mark = false) {
    // Resizing may move the storage, so list.items has to be taken again afterwards or it could
    // point at freed memory.
    storage.resize(times.size());
    list.items = storage.data();
    list.count = 0;
    for (float t : times) {
      play_init_lane_item(list.count, &list, t, list.count % 3, t + 14.0f, mark);
      ++list.count;
    }
  }
  void ship_in(int32_t lane) {
    level().ship->steer.lane = lane;
    level().ship->steer.position = float(lane);
  }
  // One frame of the item step from the previous time to t.
  void step(float time, bool reversed = false) {
    // The frame's start is wherever the clock stood, so a test that cares about its first frame
    // sets now.rows beforehand. The reversed flag is passed on as given and is not worked out from
    // the two times.
    g_play.clock.prev_rows = g_play.clock.now.rows;
    g_play.clock.now.rows = time;
    play_update_lane_items(&list, time, kItemRps, reversed);
  }
  int32_t fuel() { return level().stats.fuel; }

  std::vector<LaneItem> storage = std::vector<LaneItem>(8);
  LaneItemList list{};
};

TEST_F(LaneItems, TheShipIsHitOnlyInTheLaneWithinTheReach) {
  const struct {
    const char* name;
    float enter_at;  // rows at which the ship enters lane 0
    bool hit;
  } cases[] = {
      {"in the lane on the first frame after its time", 20.05f, true},
      {"entering 3 rows after its time", 23.0f, true},
      {"entering 3.25 rows after its time", 23.3f, false},
  };
  for (auto c : cases) {
    make({20.0f});
    ship_in(1);
    // Puts the clock back from the previous case's end near row 26, so the first step does not
    // begin with a jump backwards.
    g_play.clock.now.rows = 19.0f;
    // Stopping before row 26 keeps the item clear of row 32, where a pass would be scored (20 +
    // 12). Entering at 23.0 hits and at 23.3 does not, which brackets the reach.
    for (float t = 19.0f; t < 26.0f; t += 0.05f) {
      if (t >= c.enter_at) ship_in(0);
      step(t);
    }
    EXPECT_EQ(list.items[0].state == kLaneItemHit || list.items[0].scored.type == 13, c.hit) << c.name;
  }
}

TEST_F(LaneItems, AHitScoresNoPassAndRewindingBeforeItUndoesItButSpendsThePickupOnce) {
  make({20.0f}, true);
  ship_in(0);
  g_play.clock.now.rows = 19.0f;
  list.items[0].pickup_armed = 1;  // came into view armed
  const int32_t fuel_before = fuel();
  step(20.05f);
  step(20.1f);
  ASSERT_EQ(list.items[0].state, kLaneItemHit);
  EXPECT_EQ(list.items[0].pickup_spent, 1);
  EXPECT_LT(fuel(), fuel_before);
  // Row 40 is beyond 20 + 12, so an unscored item would become a pass of type 14 here; the hit has
  // to keep its type 13.
  play_settle_lane_items(&list, 40.0f);
  EXPECT_EQ(list.items[0].scored.type, 13) << "settling scores only unscored items";
  step(19.5f, true);
  EXPECT_EQ(list.items[0].state, kLaneItemPending);
  EXPECT_TRUE(list.items[0].scored.empty());
  // The harmful pickup stays: only the hit is taken back.
  ASSERT_NE(level().pickups, nullptr);
  // fuel_given is the pickup's own signed change, negative for a loss. The fuel the hit cost is
  // back, while the pickup's loss remains.
  EXPECT_EQ(fuel(), fuel_before + level().pickups->fuel_given);
  // Hit again: no second pickup (it stays spent, never armed again).
  step(20.05f);
  step(20.1f);
  EXPECT_EQ(list.items[0].state, kLaneItemHit);
  EXPECT_EQ(list.items[0].pickup_armed, 0);
}

TEST_F(LaneItems, PassesScoreTwelveRowsLaterAndUndoOnlyWhatWasApplied) {
  const struct {
    const char* name;
    // Lambdas without captures convert to plain function pointers, so they can share this column
    // with the functions named directly.
    void (*close)(LaneItemList*);
    bool applied;
  } cases[] = {
      {"settled", [](LaneItemList* items) { play_settle_lane_items(items, 40.0f); }, true},
      {"fired at the end", play_fire_pending_lane_items, true},
      {"skipped", [](LaneItemList* items) { play_skip_passed_lane_items(items, 40.0f); }, false},
      {"cancelled", play_cancel_lane_items, false},
  };
  for (auto c : cases) {
    make({20.0f});
    ship_in(2);
    const PlayerStats before = level().stats;
    c.close(&list);
    // All four ways of closing leave type 14, so the event type alone does not tell whether the
    // statistics were changed; counters[8] does.
    EXPECT_EQ(list.items[0].scored.type, 14) << c.name;
    EXPECT_EQ(level().stats.counters[8] != before.counters[8], c.applied) << c.name;
    // Back before the pass: what was applied is undone, nothing else.
    step(25.0f, true);
    // Row 10 is before the item's time of 20, so the item has to be pending again. Skipped and
    // cancelled passes must not be subtracted here, or the score or counter would fall below its
    // starting value.
    step(10.0f, true);
    EXPECT_EQ(level().stats.score, before.score) << c.name;
    EXPECT_EQ(level().stats.counters[8], before.counters[8]) << c.name;
    EXPECT_EQ(list.items[0].state, kLaneItemPending) << c.name;
  }
}

TEST_F(LaneItems, APassLeftUnscoredReopensAsPassedOnTheWayBack) {
  storage.resize(1);
  list.items = storage.data();
  play_init_lane_item(0, &list, 20.0f, 0, 24.0f, false);  // ends before time + 12
  list.count = 1;
  ship_in(2);
  g_play.clock.now.rows = 19.0f;
  for (float t = 19.0f; t < 40.0f; t += 0.5f) step(t);
  ASSERT_EQ(list.items[0].state, kLaneItemDone);
  EXPECT_TRUE(list.items[0].scored.empty());
  // Row 26 is 6 rows after the item's time and out of reach, so the item reopens as passed. Row 23
  // is only 3 rows after it, still within reach, so it becomes pending.
  step(26.0f, true);
  EXPECT_EQ(list.items[0].state, kLaneItemPassed);
  step(23.0f, true);
  EXPECT_EQ(list.items[0].state, kLaneItemPending);
}

TEST_F(LaneItems, ApproachCuesGroupEndsByTwoRowSlots) {
  const struct {
    const char* name;
    std::vector<float> ends;
    // One value per slot, set by how many ends fall in it: one end gives 0, two give 1, three give
    // 2 and five give 3.
    std::vector<uint8_t> variations;
  } cases[] = {
      {"three in one slot", {30.2f, 30.4f, 30.9f}, {2}},
      {"five in one slot", {30.0f, 30.1f, 30.2f, 30.3f, 30.6f}, {3}},
      {"two slots", {30.0f, 33.2f, 33.4f}, {0, 1}},
  };
  for (const auto& c : cases) {
    storage.resize(c.ends.size());
    list.items = storage.data();
    list.count = int32_t(c.ends.size());
    for (int32_t i = 0; i < list.count; ++i) play_init_lane_item(i, &list, c.ends[i] - 14.0f, 0, c.ends[i], false);
    CueSet set{};
    uint8_t* scratch = arena_scratch_mark();
    snd_init_cue_set(&set, 0, kItemRps, 0);
    play_schedule_lane_items(&list, &set, 0);
    std::vector<uint8_t> got;
    for (uint32_t i = 0; i < set.staged_pushes; ++i) {
      got.push_back(set.staging[i].sequence);
      EXPECT_EQ(set.staging[i].slot, 56) << c.name;
      // Each start must be a multiple of 2. For example 33.2 and 33.4 halve to 16.6 and 16.7, both
      // round to 17, and so share the slot at row 34.
      EXPECT_EQ(set.staging[i].start, 2.0f * std::nearbyint(set.staging[i].start / 2.0f)) << c.name;
    }
    EXPECT_EQ(got, c.variations) << c.name;
    arena_scratch_restore(scratch);
  }
}

TEST_F(LaneItems, LookupsFindTheFirstItemAtOrAfterATime) {
  std::vector<float> times;
  // The spacing is 4 rows except for one step of 5, from 80 to 85, so a lookup cannot rely on
  // perfectly even times.
  for (int i = 0; i < 37; ++i) times.push_back(float(4 * i + (i > 20 ? 1 : 0)));
  storage.resize(times.size());
  list.items = storage.data();
  list.count = int32_t(times.size());
  for (int32_t i = 0; i < list.count; ++i) play_init_lane_item(i, &list, times[i], i % 5, times[i] + 14.0f, false);
  // The range runs from before the first item to past the last one at 145, where no item is left
  // and the lookup has to return null.
  for (float x = -3.0f; x < 160.0f; x += 0.5f) {
    const LaneItem* want = nullptr;
    for (int32_t i = 0; i < list.count && !want; ++i)
      if (list.items[i].time >= x) want = &list.items[i];
    EXPECT_EQ(play_find_lane_item_from(&list, x), want) << x;
    const LaneItem* at = play_find_item_at_time(&list, x);
    // Half-row steps are exact in binary, so the equality is reliable: 8.0 finds item 2 and 8.5
    // finds nothing.
    EXPECT_EQ(at, want && want->time == x ? want : nullptr) << x;
  }
  EXPECT_EQ(play_find_item_at_time(&list, 8.0f - 1.0f / 131072.0f), &list.items[2]) << "within 2^-16 before it";
  LaneItemList empty{};
  EXPECT_EQ(play_find_item_at_time(&empty, 0.0f), nullptr);
  // Small lists start in the middle.
  list.count = 5;
  EXPECT_EQ(play_find_lane_item_from(&list, 0.5f), &list.items[1]);
}

TEST_F(LaneItems, DrawingTakesLiveItemsFrozenAtTheirEndAndFadingWhereHit) {
  make({20.0f, 30.0f, 40.0f, 200.0f});
  list.items[1].state = kLaneItemHit;
  list.items[1].scored = ScoredEvent{31.0f, {0, 1, 0}, 13};
  list.items[2].state = kLaneItemDone;
  // The two times differ on purpose of the checks: row offsets follow d, while the fade of a hit
  // item follows t.
  const float d = 32.0f, t = 32.25f;
  LaneItemDraw draws[8];
  const int32_t n = play_collect_lane_item_draws(&list, d, t, kItemRps, draws, 8);
  ASSERT_EQ(n, 2) << "done items and those not yet in view are left out";
  EXPECT_EQ(draws[0].item, &list.items[0]);
  EXPECT_FALSE(draws[0].frozen);
  EXPECT_FLOAT_EQ(draws[0].row_offset, 20.0f - 34.0f + (34.0f - d));
  EXPECT_EQ(draws[1].item, &list.items[1]);
  // The offset is the item's time minus the hit's time, 30 - 31 = -1. Following d instead would
  // give -2.
  EXPECT_FLOAT_EQ(draws[1].row_offset, -1.0f) << "stays where it was hit";
  EXPECT_NEAR(draws[1].alpha, 1.0f - (t - 31.0f) / (0.35f * kItemRps), 1e-6f);
  // Past its end it freezes, and half a second later it is gone.
  EXPECT_EQ(play_collect_lane_item_draws(&list, 34.5f, 34.5f, kItemRps, draws, 8), 2);
  EXPECT_TRUE(draws[0].frozen);
  EXPECT_FLOAT_EQ(draws[0].row_offset, 20.0f - 34.0f);
  // With the hit item done as well, the last count depends only on the first item, whose half
  // second after row 34 ends at about 37.33.
  list.items[1].state = kLaneItemDone;
  EXPECT_EQ(play_collect_lane_item_draws(&list, 34.0f + 0.5f * kItemRps + 0.01f, 38.0f, kItemRps, draws, 8), 0);
  LaneItemList empty{};
  EXPECT_EQ(play_collect_lane_item_draws(&empty, 0.0f, 0.0f, kItemRps, draws, 8), 0);
}

}  // namespace
