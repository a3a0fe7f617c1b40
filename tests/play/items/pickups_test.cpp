/*
 * Checks the pickup code in three layers: the plain chance and weighted-draw functions, the
 * effects on a started level, and the message lists that report them. The level tests share one
 * path: start() prepares the level, a give or apply call changes fuel, charges or score and may
 * add a message, and the test reads the level's fields and the newest text. Song time is the
 * shared state to watch, because messages, shields and rewind blocks are placed and ended by rows.
 * Tests of timed effects therefore set the clock by hand and then call play_update_pickups.
 */
#include "play/items/pickups.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "core/system/frame_state.h"
#include "../level_fixture.h"
#include "play/scoring/power_windows.h"

namespace {
using level_test::LevelTest;

class Pickups : public LevelTest {
 protected:
  // Call this only after start(), since the pointer is followed without a check.
  PickupState& state() { return *level().pickups; }
  // The newest message's text (the clock moves on after each pickup: among
  // messages of one time the newest goes first).
  int32_t last_text(const PickupMessageList& list) {
    // Reading a text has a side effect: song time moves on by one row, even when the list is empty
    // and the result is -1.
    g_play.clock.now.rows += 1.0f;
    return list.count ? list.items[list.count - 1].text : -1;
  }
  // Texts handed out by n rewards (or harms).
  int8_t multiplier_ = 1;
  // Returns the distinct texts seen over that many random draws, so a test can check that a kind
  // never turned up or did turn up. Draws that leave the plain message list empty add nothing.
  std::set<int32_t> texts(int value, bool harm) {
    std::set<int32_t> out;
    for (int i = 0; i < value; ++i) {
      // Emptying the list first ensures that the text read below belongs to this draw and not to
      // an earlier one.
      state().messages.count = 0;
      if (harm) play_give_harm_pickup(&state());
      else play_give_reward_pickup(&state(), 10);
      if (state().messages.count) out.insert(last_text(state().messages));
      // Undoes any multiplier change the draw made, so every later draw is made under the same
      // condition.
      level().stats.multiplier = multiplier_;
    }
    return out;
  }
};

TEST(PickupChance, TheSkillFactorFallsFromThreeToAHalf) {
  const struct {
    float skill, chance;
  } cases[] = {{0.0f, 3.0f}, {0.25f, 2.0f}, {0.5f, 1.0f}, {0.75f, 0.75f}, {1.0f, 0.5f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(play_pickup_chance(1.0f, c.skill), c.chance) << c.skill;
  // The factor multiplies the base chance and the result is not capped at 1: 2 * 3 = 6.
  EXPECT_FLOAT_EQ(play_pickup_chance(2.0f, 0.0f), 6.0f);
}

TEST(PickupChance, AWeightedDrawTakesTheFirstEntryItsSumReaches) {
  // The running sums are 1.5, 3.0 and 4.0. A value equal to a sum still takes that entry, so 1.5
  // gives 7 and 1.6 gives 8; a value past the total, such as 9.0, takes the last entry.
  const PickupWeight list[] = {{7, 1.5f}, {8, 1.5f}, {9, 1.0f}};
  const struct {
    float x;
    int32_t kind;
  } cases[] = {{0.0f, 7}, {1.5f, 7}, {1.6f, 8}, {3.0f, 8}, {3.5f, 9}, {9.0f, 9}};
  for (const auto& c : cases) EXPECT_EQ(play_pick_weighted(list, 3, c.x), c.kind) << c.x;
  EXPECT_EQ(play_pick_weighted(list, 0, 0.0f), -1);
  uint32_t seed = 0;
  EXPECT_FLOAT_EQ(play_pickup_next_unit(&seed), float(1013904223u) / 4294967296.0f);
}

TEST_F(Pickups, RewardEffectsFollowTheirTable) {
  start(0);
  PlayerLevel& l = level();
  const struct {
    const char* name;
    int32_t kind;
    uint8_t charges, fuel;
    uint8_t charges_after, fuel_after;
  } cases[] = {
      {"rewind charges at 8 rise to 10", kRewardRewindCharges, 8, 20, 10, 20},
      {"fuel rises by 6", kRewardFuel, 10, 10, 10, 16},
      {"fuel stops at capacity", kRewardFuel, 10, 17, 10, 20},
      {"fuel above capacity counts as capacity", kRewardFuel, 10, 23, 10, 20},
  };
  for (const auto& c : cases) {
    // Both fields are set in every case, so no case depends on what the one before left behind.
    l.charges = c.charges;
    l.stats.fuel = c.fuel;
    play_apply_reward_pickup(&state(), c.kind, 10);
    EXPECT_EQ(l.charges, c.charges_after) << c.name;
    EXPECT_EQ(l.stats.fuel, c.fuel_after) << c.name;
    EXPECT_EQ(last_text(state().messages), kRewardTextFirst + c.kind) << c.name;
  }
  const int32_t count = state().messages.count;
  // The two counts are the first indexes past their tables, so they test the upper bound exactly.
  play_apply_reward_pickup(&state(), kRewardKinds, 10);
  play_apply_harmful_pickup(&state(), kHarmKinds);
  EXPECT_EQ(state().messages.count, count) << "kinds outside the tables do nothing";
}

TEST_F(Pickups, ModeZeroGivesPowerEvenAfterFiveAndLowFuelAlwaysGivesFuel) {
  start(0);
  state().mode = kPickupOnlyPower;
  for (int i = 0; i < 7; ++i) play_give_reward_pickup(&state(), 10);
  EXPECT_EQ(state().power_given, 7);
  g_play.clock.now.rows += 1.0f;
  EXPECT_EQ(play_power_charges(), 7);
  state().mode = kPickupNormal;
  level().stats.fuel = 2;  // 10 % of 20
  play_give_reward_pickup(&state(), 10);
  EXPECT_EQ(last_text(state().messages), kRewardTextFirst + kRewardFuel);
  // Full fuel: fuel_first has no effect.
  level().stats.fuel = 20;
  state().fuel_first = 2;
  // Rewards are drawn at random, so the absence of fuel is checked over forty draws and not just
  // one.
  EXPECT_EQ(texts(40, false).count(kRewardTextFirst + kRewardFuel), 0u);
}

TEST_F(Pickups, AMultiplierBonusAtTwentyBecomesAScoreBonus) {
  start(0);
  // Both need the value: the level's own multiplier serves the first draw, and multiplier_ is what
  // texts() puts back after each one.
  level().stats.multiplier = multiplier_ = 20;
  level().charges = 10;
  const std::set<int32_t> given = texts(60, false);
  EXPECT_EQ(given.count(kRewardTextFirst + kRewardMultiplier), 0u);
  EXPECT_EQ(given.count(kRewardTextFirst + kRewardScore), 1u);
}

TEST_F(Pickups, InPlayTypesOneAndTwoAHarmOnlyCostsFuelOrScore) {
  start(0, 1);
  for (const std::set<int32_t>& given : {texts(60, true)})
    for (int32_t t : given) EXPECT_TRUE(t == kHarmTextFirst + kHarmLoseFuel || t == kHarmTextFirst + kHarmScoreLoss) << t;
}

TEST_F(Pickups, HarmEffectsFollowTheirTable) {
  start(0);
  PlayerLevel& l = level();
  l.stats.fuel_capacity = 2;
  l.stats.fuel = 1;
  play_apply_harmful_pickup(&state(), kHarmLoseFuel);
  EXPECT_EQ(l.stats.fuel, 0);
  l.charges = 0;
  play_apply_harmful_pickup(&state(), kHarmLoseCharge);
  EXPECT_EQ(l.charges, 0);
  const int32_t score = l.stats.score;
  play_apply_harmful_pickup(&state(), kHarmScoreLoss);
  EXPECT_EQ(l.stats.score, score + 5000);
  EXPECT_EQ(state().fuel_given, -1);
  EXPECT_EQ(state().score_given, 5000);
  const int32_t plain = state().messages.count;
  play_apply_harmful_pickup(&state(), kHarmRewindBlock);
  // A rewind block reports in harm_messages, so the plain list must keep its length.
  EXPECT_EQ(state().messages.count, plain);
  EXPECT_EQ(last_text(state().harm_messages), kHarmTextFirst + kHarmRewindBlock);
}

TEST_F(Pickups, ARewindBlockBlocksExceptInFramesThatWentBack) {
  start(0);
  g_play.clock.now.rows = 100.0f;
  play_apply_harmful_pickup(&state(), kHarmRewindBlock);
  const struct {
    const char* name;
    float now;
    bool went_back, blocked;
  } cases[] = {{"inside", 110.0f, false, true}, {"inside, going back", 110.0f, true, false},
               {"after its 32 rows", 133.0f, false, false}};
  for (const auto& c : cases) {
    // Cleared before each case, so a positive value afterwards can only come from this update.
    level().rewind_block = 0;
    g_play.clock.now.rows = c.now;
    g_play.song_bits = c.went_back ? kSongWentBack : 0;
    play_update_pickups(&state());
    EXPECT_EQ(level().rewind_block > 0, c.blocked) << c.name;
  }
}

// The shield's effect holds from its start to start + 32, both ends
// counted; it counts as active (no second one offered) only before its end.
TEST_F(Pickups, AShieldCoversItsThirtyTwoRows) {
  start(0);
  g_play.clock.now.rows = 100.0f;
  play_apply_reward_pickup(&state(), kRewardShield, 100);
  const struct {
    const char* name;
    float now;
    bool effect, active;
  } cases[] = {
      {"a row before", 99.0f, false, false},        {"at its start", 100.0f, true, true},
      {"a row before its end", 131.0f, true, true}, {"at start + 32", 132.0f, true, false},
      {"past its end", 132.5f, false, false},
  };
  for (const auto& c : cases) {
    g_play.clock.now.rows = c.now;
    // The update returns the shield in effect, or null. At row 132 the two answers differ: the
    // effect still holds, but the search for an active shield already finds none.
    EXPECT_EQ(play_update_pickups(&state()) != nullptr, c.effect) << c.name;
    EXPECT_EQ(play_find_active_shield(&state(), c.now) != nullptr, c.active) << c.name;
  }
  // Inside its window the shield sounds the level's timed tone over it, once.
  g_play.clock.now.rows = 110.0f;
  play_update_pickups(&state());
  EXPECT_EQ(level().tone.start, 100.0f);
  EXPECT_EQ(level().tone.end, 132.0f);
  // The seed serves as the mark of a start: if the next update began the tone again, the check
  // below expects it would show as a different seed.
  const uint32_t seed = level().tone.seed;
  g_play.clock.now.rows = 111.0f;
  play_update_pickups(&state());
  EXPECT_EQ(level().tone.seed, seed) << "not started again";
}

TEST_F(Pickups, AFullTimedTableRefusesAndAFullMessageListDropsItsOldest) {
  start(0);
  for (int i = 0; i < kTimedPickupEntries; ++i) EXPECT_NE(play_insert_timed_pickup(&state(), float(i)), nullptr);
  EXPECT_EQ(play_insert_timed_pickup(&state(), 500.0f), nullptr);
  EXPECT_EQ(state().timed_count, kTimedPickupEntries);
  PickupMessageList& list = state().messages;
  list.count = 0;
  // Three more than the list holds, in rising time order: texts 0, 1 and 2 are pushed out, so the
  // first one left is 3.
  for (int i = 0; i < kPickupMessageRoom + 3; ++i) play_insert_pickup_message(&list, {i, 0, 0, 0, float(i)});
  EXPECT_EQ(list.count, kPickupMessageRoom);
  EXPECT_EQ(list.items[0].text, 3);
  EXPECT_EQ(list.items[list.count - 1].text, kPickupMessageRoom + 2);
}

TEST_F(Pickups, MessagesLeaveAfterEightRowsOrWhenTimeGoesBackPastThem) {
  start(0);
  PickupMessageList& list = state().messages;
  list.count = 0;
  for (float t : {10.0f, 12.0f, 14.0f}) play_insert_pickup_message(&list, {0, 0, 0, 0, t});
  play_insert_pickup_message(&list, {1, 0, 0, 0, 11.0f});
  EXPECT_EQ(list.items[1].text, 1) << "kept sorted by time";
  // The list holds rows 10, 11, 12 and 14. Dropping before 11.5 leaves 12 and 14; trimming to 12.0
  // then removes 14 and keeps the message exactly at the limit.
  play_drop_old_pickup_messages(&list, 11.5f);
  EXPECT_EQ(list.count, 2);
  play_trim_pickup_messages(&list, 12.0f);
  EXPECT_EQ(list.count, 1);
  EXPECT_EQ(list.items[0].time, 12.0f);
}

TEST_F(Pickups, TheSameSongAndDifficultyRepeatTheirDraws) {
  rand_seed_taus88(5, &g_rand_state);
  start(3);
  const RandState a = state().rand_a, b = state().rand_b;
  const uint32_t seed = state().seed;
  // A second reset must restore both generators to the same state, while the separate seed has to
  // come out different.
  play_reset_pickup_state(&state());
  EXPECT_EQ(std::memcmp(&a, &state().rand_a, sizeof a), 0);
  EXPECT_EQ(std::memcmp(&b, &state().rand_b, sizeof b), 0);
  EXPECT_NE(seed, state().seed);
}

}  // namespace

namespace {

TEST(PickupMessagesShown, NewestFirstRisingAndFadingOverEightRows) {
  PickupMessageList list{};
  // No level prepares this list, so its room is set by hand before the first insert.
  list.room = kPickupMessageRoom;
  for (const PickupMessage& m : {PickupMessage{1, 0, 0, 0, 1.0f}, PickupMessage{2, 0, 0, 0, 4.0f},
                                 PickupMessage{3, 0, 0, 0, 10.0f}, PickupMessage{4, 0, 0, 0, 13.0f}})
    play_insert_pickup_message(&list, m);
  ShownPickupMessage shown[4];
  const struct {
    float now;
    int32_t count, first_text;
    float first_alpha;
  } cases[] = {{10.0f, 2, 3, 1.0f}, {12.0f, 1, 3, 0.75f}, {13.0f, 2, 4, 1.0f}, {0.5f, 0, 0, 0.0f}};
  // A message shows from its own row until it is 8 rows old. At row 12 the one from row 4 is just
  // gone, and the one from row 10 has alpha 1 - 2/8 = 0.75 and height 1.5 * 0.25 = 0.375.
  for (const auto& c : cases) {
    const int32_t n = play_shown_pickup_messages(&list, c.now, shown, 4);
    ASSERT_EQ(n, c.count) << c.now;
    // With nothing shown, shown[0] would still hold an entry from an earlier case.
    if (n == 0) continue;
    EXPECT_EQ(shown[0].text, c.first_text) << c.now;
    EXPECT_FLOAT_EQ(shown[0].alpha, c.first_alpha) << c.now;
    EXPECT_FLOAT_EQ(shown[0].y, 1.5f * (1.0f - c.first_alpha)) << c.now;
  }
}

}  // namespace
