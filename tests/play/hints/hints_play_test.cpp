// The hints during a song play: the rewind reminder and the instant pop-up.
#include <gtest/gtest.h>

#include "../level_fixture.h"
#include "play/hints/hints.h"
#include "play/level/stand_ins.h"

namespace hints_play_test {

using level_test::g_actions;
using level_test::LevelTest;

// Turns the hints option on in the global save record for each test. TearDown resets that whole
// record, so neither the option nor a changed controller family reaches later tests.
class HintsPlay : public LevelTest {
 protected:
  void SetUp() override {
    LevelTest::SetUp();
    g_save.live.option_bits = uint16_t(g_save.live.option_bits | (1u << 10));  // the hints option
  }
  void TearDown() override {
    g_save.live = SaveRecord{};
    LevelTest::TearDown();
  }
};

TEST_F(HintsPlay, RewindReminderIsOfferedOncePerSavedGame) {
  struct Case {
    const char* name;
    bool coach;
    uint8_t family;
    int32_t id;
  } cases[] = {
      {"a play, first family", false, 0, 383},
      {"a play, second family", false, 1, 572},
      {"the coach's play", true, 0, 380},
      {"the coach's play, second family", true, 1, 569},
  };
  for (const Case& c : cases) {
    g_save.live.first_player_controller_family = c.family;
    // The once-only state is kept in the hint record, so each case needs an empty one; otherwise
    // the first case's reminder would use up the others'.
    play_store_live_hint_record(HintRecord{});
    start();
    if (c.coach) g_play.clock_bits |= kClockCoachKind;
    // Asking for the string does not use the reminder up; taking it does, after which the string
    // is -1.
    EXPECT_EQ(play_rewind_hint_string(), c.id) << c.name;
    EXPECT_TRUE(play_take_rewind_reminder()) << c.name;
    EXPECT_EQ(play_rewind_hint_string(), -1) << c.name << ": once";
    EXPECT_FALSE(play_take_rewind_reminder()) << c.name;
  }
  // With the record emptied again, only the cleared option can account for the -1.
  play_store_live_hint_record(HintRecord{});
  g_save.live.option_bits = uint16_t(g_save.live.option_bits & ~(1u << 10));
  EXPECT_EQ(play_rewind_hint_string(), -1) << "the hints option off";
}

TEST_F(HintsPlay, DodgePopupFiresOnceAndClosesByFireAfterItsSecond) {
  play_store_live_hint_record(HintRecord{});
  start(3);
  PlayerStats& stats = level().stats;
  stats.counters[10] = 2;  // passed
  stats.counters[11] = 2;  // hit: below the difficulty's count of 5
  play_update_hints();
  EXPECT_EQ(play_hint_popup().text, 0);
  stats.counters[11] = 3;  // 2 passed of 5 <= 0.6 of them
  play_update_hints();
  EXPECT_EQ(play_hint_popup().text, 11);
  EXPECT_EQ(play_hint_popup().second_text, 275);
  // The flag is set on opening, before the player has closed anything.
  EXPECT_TRUE(play_live_hint_record().flags & 0x08);
  // Fire inside the first second does not close it; the song stops meanwhile.
  g_play.clock.frame_dt = 0.5f;
  g_actions.presses[kActionFire] = 1;
  play_update_hints();
  EXPECT_EQ(play_hint_popup().text, 11);
  EXPECT_TRUE(g_play.stop_resume_request());
  g_actions.presses[kActionFire] = 0;
  // With the step that ignored the press, these make three of 0.5 s, so the first second is over
  // and only a new press is lacking.
  play_update_hints();
  play_update_hints();
  EXPECT_EQ(play_hint_popup().text, 11) << "waits for a new press";
  g_actions.presses[kActionFire] = 1;
  play_update_hints();
  EXPECT_EQ(play_hint_popup().text, 0);
  EXPECT_FALSE(g_play.stop_resume_request());
  g_actions.presses[kActionFire] = 0;
  // Never again in this saved game.
  stats.counters[11] = 4;
  // 2 passed of 6 is still under 0.6, so only the flag in the hint record keeps the pop-up shut.
  play_update_hints();
  EXPECT_EQ(play_hint_popup().text, 0);
}

TEST_F(HintsPlay, PopupClosesAtOnceWithoutFuelAndNeverOpensInAutoplay) {
  play_store_live_hint_record(HintRecord{});
  start(3);
  PlayerStats& stats = level().stats;
  stats.counters[11] = 5;
  g_play.play_mode = kPlayModeAutoplay;
  play_update_hints();
  EXPECT_EQ(play_hint_popup().text, 0) << "nobody would close it";
  // Autoplay must leave the flag unset, or the hint would be spent before the mode change below.
  EXPECT_EQ(play_live_hint_record().flags, 0);
  g_play.play_mode = 1;
  stats.fuel = 0;
  play_update_hints();
  EXPECT_EQ(play_hint_popup().text, 0) << "shown and closed in one step";
  // The text is already back to 0, so the flag is the only sign that the pop-up opened in that
  // step.
  EXPECT_TRUE(play_live_hint_record().flags & 0x08);
}

}  // namespace hints_play_test
