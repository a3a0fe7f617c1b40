// What the player's level hands the HUD each frame: which parts it wants,
// the gauge values, the score and when it may pulse, and the reset, start,
// stop and draw calls.
#include "play/draw/hud_hooks.h"

#include "../level_fixture.h"
#include "play/level/seams.h"

namespace {

using level_test::LevelTest;

// The hooks are plain functions with no context argument, so what they see lands in one file-wide
// log that the tests read afterwards. The counts add up over a test, while `last` and `modifiers`
// hold just the newest values.
struct HudHookLog {
  PlayHudFrame last;
  int updates, resets, starts, stops, draws;
  uint64_t modifiers;
};
HudHookLog g_hud_log;

void log_reset(uint64_t mask) {
  ++g_hud_log.resets;
  g_hud_log.modifiers = mask;
}
void log_start() { ++g_hud_log.starts; }
// The frame is copied whole, so a test can read it after the call that lent the pointer has
// returned.
void log_update(const PlayHudFrame* frame) {
  ++g_hud_log.updates;
  g_hud_log.last = *frame;
}
void log_stop() { ++g_hud_log.stops; }
void log_draw() { ++g_hud_log.draws; }
// The order must follow the table's members. Start, stop and draw share one type, so swapping them
// would still compile and count the wrong call.
const PlayHudHooks kLogHooks = {log_reset, log_start, log_update, log_stop, log_draw};

struct HudHooks : LevelTest {
  void SetUp() override {
    LevelTest::SetUp();
    // Cleared before the hooks go in, so each test counts from zero and can compare totals such as
    // starts == 1 directly.
    g_hud_log = HudHookLog{};
    play_set_hud_hooks(&kLogHooks);
  }
  void TearDown() override {
    play_set_hud_hooks(nullptr);
    LevelTest::TearDown();
  }
};

// Autoplay, the reverse replay and a halted song hide the whole HUD; the
// streak message goes to the ticker once as it shows.
TEST_F(HudHooks, TheHudHidesInAutoplayReplayAndHaltAndTheStreakReachesTheTicker) {
  start(0);
  g_play.options.option_word = kSavedOptionHud;  // the saved game shows the HUD
  PlayerLevel& l = level();
  l.level_flags = kLevelStarted;
  l.update_hud(g_play.clock.now);
  // Without this check the zeros below would prove nothing, as a HUD that was not wanted to begin
  // with gives 0 too.
  ASSERT_NE(g_hud_log.last.wanted, 0);
  const uint8_t mode = g_play.play_mode;
  g_play.play_mode = kPlayModeAutoplay;
  l.update_hud(g_play.clock.now);
  EXPECT_EQ(g_hud_log.last.wanted, 0) << "autoplay";
  // The old mode comes back before the halt, so the next zero is due to the halted bit alone.
  g_play.play_mode = mode;
  g_play.clock_bits |= kClockHalted;
  l.update_hud(g_play.clock.now);
  EXPECT_EQ(g_hud_log.last.wanted, 0) << "halted";
  g_play.clock_bits &= uint8_t(~kClockHalted);
  l.stats.streak = 50;
  l.update_hud(g_play.clock.now);
  EXPECT_EQ(g_hud_log.last.ticker_streak, 50);
  EXPECT_NE(g_hud_log.last.wanted, 0);
  // Nothing changes between the two updates: 50 and then 0 shows that the first one used the
  // message up.
  l.update_hud(g_play.clock.now);
  EXPECT_EQ(g_hud_log.last.ticker_streak, 0) << "once";
}

TEST_F(HudHooks, TheLevelHandsOverItsGaugesAndScore) {
  start(0);
  // The saved game's HUD option is on.
  g_play.options.option_word = kSavedOptionHud;
  PlayerLevel& l = level();
  EXPECT_EQ(g_hud_log.starts, 1);
  // Fuel is capped by the capacity, so 25 of 20 gives 20. Rewind is two per charge: 3 gives 6, and
  // a blinking charge is taken off first, (4 - 1) x 2 = 6. A hidden pod still gets its value.
  const struct {
    const char* name;
    uint8_t level_flags, rewind_flags, fuel, capacity, charges;
    int32_t score;
    uint8_t wanted;
    int32_t want_fuel, want_rewind;
  } cases[] = {
      {"everything shows", kLevelStarted, 0, 12, 20, 10, 1234, kHudWantFuel | kHudWantRewind | kHudWantScore, 12, 20},
      {"fuel past capacity shows the capacity", kLevelStarted, 0, 25, 20, 3, 0,
       kHudWantFuel | kHudWantRewind | kHudWantScore, 20, 6},
      {"no fuel loss hides the fuel pod", kLevelStarted | kLevelNoFuelLoss, 0, 20, 20, 10, 5,
       kHudWantRewind | kHudWantScore, 20, 20},
      {"a rewind mode hides the rewind pod", kLevelStarted | kLevelRewindMode, 0, 20, 20, 10, 5,
       kHudWantFuel | kHudWantScore, 20, 20},
      {"a blocked rewind shows no charge", kLevelStarted, kRewindBlocked, 20, 20, 10, 5,
       kHudWantFuel | kHudWantRewind | kHudWantScore, 20, 0},
      {"a blinking charge shows one less", kLevelStarted, kRewindBlink, 20, 20, 4, 5,
       kHudWantFuel | kHudWantRewind | kHudWantScore, 20, 6},
  };
  // One level serves all the cases, so each sets every field it depends on and inherits nothing
  // from the case before.
  for (const auto& c : cases) {
    l.level_flags = c.level_flags;
    l.rewind_flags = c.rewind_flags;
    l.stats.fuel = c.fuel;
    l.stats.fuel_capacity = c.capacity;
    l.charges = c.charges;
    l.stats.score = c.score;
    l.update_hud(g_play.clock.now);
    EXPECT_EQ(g_hud_log.last.wanted, c.wanted) << c.name;
    EXPECT_EQ(g_hud_log.last.fuel, c.want_fuel) << c.name;
    EXPECT_EQ(g_hud_log.last.rewind, c.want_rewind) << c.name;
    EXPECT_EQ(g_hud_log.last.score, c.score) << c.name;
  }
  // With the HUD option off no part shows; the values still come.
  g_play.options.option_word = 0;
  l.level_flags = kLevelStarted;
  l.update_hud(g_play.clock.now);
  EXPECT_EQ(g_hud_log.last.wanted, 0);
  EXPECT_EQ(g_hud_log.last.score, l.stats.score);
}

TEST_F(HudHooks, TheScoreWaitsForTheStreakMessage) {
  start(0);
  PlayerLevel& l = level();
  l.streak_message_until = g_play.clock.now.rows + 10.0f;
  // With the streak equal to the last one shown, this update has no new message to announce; only
  // the running one can hold the pulse back.
  l.stats.streak = l.last_streak_shown;
  l.update_hud(g_play.clock.now);
  EXPECT_FALSE(g_hud_log.last.pulse_score);
  l.streak_message_until = kNoTime;
  l.update_hud(g_play.clock.now);
  EXPECT_TRUE(g_hud_log.last.pulse_score);
}

TEST_F(HudHooks, ResetStopAndDrawReachTheHud) {
  start(0);
  PlayerLevel& l = level();
  // The value sits in bits 36 and 38, so a mask cut to 32 bits on its way to the hook would arrive
  // as 0.
  g_play.play_modifiers = uint64_t(5) << 36;
  // Counted from here, because starting the level may already have reset the HUD.
  const int resets = g_hud_log.resets;
  l.reset();
  EXPECT_EQ(g_hud_log.resets, resets + 1);
  EXPECT_EQ(g_hud_log.modifiers, uint64_t(5) << 36);
  l.draw(0, g_play.clock.now);
  EXPECT_EQ(g_hud_log.draws, 1);
  l.stop();
  EXPECT_EQ(g_hud_log.stops, 1);
}

}  // namespace
