// Song 0 through the in-game flow with the real song play (stand-in stems,
// substituted counter): the flow's screens as the song runs to its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/math/random.h"
#include "core/system/frame_state.h"
#include "core/system/main_window.h"
#include "data/save/saved_game.h"
#include "frontend/pages/menu_list.h"
#include "frontend/pages/message.h"
#include "frontend/module/game_module.h"
#include "frontend/flows/in_game.h"
#include "frontend/pages/result.h"
#include "frontend/flows/credits/letters.h"
#include "frontend/flows/credits/sequence.h"
#include "frontend/flows/credits/text.h"
#include "flows/credit_models_stand_in.h"
#include "frontend/flows/ending/sequence.h"
#include "frontend/module/sequence_drivers.h"
#include "play/level_fixture.h"
#include "play/song/drivers.h"
#include "play/scoring/score.h"
#include "play/ship/shot_list.h"

namespace in_game_song_test {

class InGameSong : public level_test::LevelTest {
 protected:
  void SetUp() override {
    LevelTest::SetUp();
    g_fe_menu_panels = &kFeMenuPanelsNone;
    g_main_window.flags |= kWindowActive;
    g_flow_flags = 0;
    fe_result_reset();
    save_reset_record(&g_save.live);
    fe_build_flow_top();
    fe_stack_prepare(&g_flow_top);
    before_ = arena_mark();
  }
  void TearDown() override {
    if (fe_stack_top(&g_flow_top) != -1) fe_stop_stack_top(&g_flow_top);
    g_fe_menu_panels = &kFeMenuPanelsText;
    fe_result_reset();
    // The credits' shot list is owned by this test's level.
    g_ship_shots = ShipShotList{};
    LevelTest::TearDown();
  }
  int32_t in_game_top() const { return fe_stack_top(&g_in_game_flow->machine.stack); }
  // One frame of the game: the flows, then the pages.
  void game_frame(ResultPageInput page_input = {}) {
    level_test::g_fake_ns += static_cast<int64_t>(double(level_test::kDt) * 1e9);
    g_frame_state.frame_count += 1;
    g_frame_state.dt = level_test::kDt;
    fe_stack_update_top(&g_flow_top);
    fe_result_update_with(page_input, level_test::kDt);
    std::memset(level_test::g_actions.presses, 0, sizeof(level_test::g_actions.presses));
    const int32_t top = fe_stack_top(&g_flow_top) == kFlowInGame ? in_game_top() : -2;
    if (seen_.empty() || seen_.back() != top) seen_.push_back(top);
  }
  ArenaMark before_ = nullptr;
  std::vector<int32_t> seen_;
};

std::string trail(const std::vector<int32_t>& seen) {
  std::string text;
  for (int32_t id : seen) text += std::to_string(id) + " ";
  return text;
}

// A player who never runs dry: the song plays to its end, then the tutorial's
// closing message (the coach's play, play kind 1) or the results (song 0 of
// the main mode from the song select, with the message of the song it
// unlocked, and the second mode) show and are answered, and the flow returns
// with the arena at its mark.
TEST_F(InGameSong, ASongPlayedToItsEndShowsItsLastScreenAndReturns) {
  struct Case {
    int32_t mode;
    int32_t kind;
    const char* trail;
  };
  const Case cases[] = {{0, 1, "22 24 -1 -2 "}, {0, 0, "22 23 -1 -2 "}, {1, 0, "22 23 -1 -2 "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", kind " << c.kind);
    seen_.clear();
    fe_reset_message_boxes();
    ASSERT_TRUE(play_select_song(c.kind, 0, 0, nullptr));
    g_play.play_mode = c.mode;
    fe_in_game_begin();
    ASSERT_EQ(in_game_top(), kInGamePlaying);
    for (int i = 0; i < 60 * 400 && fe_stack_top(&g_flow_top) != -1; ++i) {
      if (g_play.play_active()) level().stats.fuel = level().stats.fuel_capacity;
      if (in_game_top() == kInGameTutorialDone || in_game_top() == kInGameResults)
        g_fe_message_boxes[0].lines[0].answered = 1;
      game_frame({false, in_game_top() == kInGameResults, false});
    }
    EXPECT_EQ(trail(seen_), c.trail);
    EXPECT_EQ(fe_stack_top(&g_flow_top), -1);
    EXPECT_EQ(g_in_game_flow->machine.stack.depth, 0);
    EXPECT_EQ(arena_mark(), before_);
    EXPECT_FALSE(g_play.play_active());
  }
  // The tutorial, and the main mode's clear, opened the first level.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&g_save.live)[kSaveSongProgressOffset], 1);
}

// A run that fails, rewinds out once, fails again and quits from the
// song-over menu.
TEST_F(InGameSong, AFailedRunRewindsOutOnceThenQuitsFromTheSongOverMenu) {
  ASSERT_TRUE(play_select_song(0, 0, 0, nullptr));
  g_play.play_mode = 0;
  fe_in_game_begin();
  int failures = 0;
  bool rewound = false;
  for (int i = 0; i < 60 * 400 && fe_stack_top(&g_flow_top) != -1; ++i) {
    const int32_t top = in_game_top();
    // Rewind while the first failure winds down, until play resumes.
    level_test::g_actions.down[kActionRewind] = top == kInGameFailure && failures == 1 && !rewound;
    if (top == kInGamePlaying && failures == 1) rewound = true;
    game_frame();
    if (in_game_top() == kInGameFailure && top != kInGameFailure) ++failures;
    if (in_game_top() == kInGameSongOver && g_play.play_active())
      fe_song_over_quit(g_in_game_flow->machine.stack.states[kInGameSongOver]);
  }
  EXPECT_EQ(failures, 2);
  EXPECT_TRUE(rewound);
  EXPECT_EQ(trail(seen_), "22 18 22 18 19 -1 -2 ");
  EXPECT_EQ(fe_stack_top(&g_flow_top), -1);
  EXPECT_EQ(arena_mark(), before_);
}


// The credits over song 0 (credits mode): the letters fly for their whole
// length, the held fire shoots them at 2500 points each, and at the end the
// credits go back to the menus; in the challenge mode they play backwards
// behind the results instead.
TEST_F(InGameSong, TheCreditsRunTheirLengthScoreTheirHitsAndEndAsTheModeSays) {
  const PlayDriverHooks hooks = {nullptr, fe_credits_driver, fe_ending_driver};
  play_set_driver_hooks(&hooks);
  fe_credits_prepare();
  const CreditModelsStandIn models;
  struct Case {
    int32_t mode;
    const char* trail;
  };
  const Case cases[] = {{0, "22 -1 -2 "}, {2, "22 23 -1 -2 "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    seen_.clear();
    fe_reset_message_boxes();
    ASSERT_TRUE(play_select_song(2, 0, 0, nullptr));
    g_play.play_mode = c.mode;
    fe_in_game_begin();
    ASSERT_EQ(g_play.driver, &kCreditsDriver);
    int32_t best_score = 0;
    bool reversed = false;
    for (int i = 0; i < 60 * 300 && fe_stack_top(&g_flow_top) != -1; ++i) {
      level_test::g_actions.down[kActionFire] = true;
      if (in_game_top() == kInGameResults) g_fe_message_boxes[0].lines[0].answered = 1;
      if (g_play.play_active() && g_play.levels) best_score = std::max(best_score, level().stats.score);
      reversed = reversed || g_fe_credits.state == kCreditsReversing;
      game_frame({false, in_game_top() == kInGameResults, false});
    }
    level_test::g_actions.down[kActionFire] = false;
    EXPECT_EQ(trail(seen_), c.trail);
    EXPECT_GT(g_fe_credit_letters.appeared, 100u);
    EXPECT_GT(g_fe_credit_letters.hit, 10u);
    // From the song's start score, 2500 a letter hit.
    EXPECT_EQ(g_fe_credits.start_score, kStartScores[kSongRecords[0]->song_index * 6]);
    EXPECT_EQ(best_score, g_fe_credits.start_score + int32_t(g_fe_credit_letters.hit) * 2500);
    EXPECT_EQ(reversed, c.mode == 2);
    EXPECT_EQ(g_fe_credits.state, kCreditsIdle);
    EXPECT_EQ(arena_mark(), before_);
  }
  play_set_driver_hooks(nullptr);
}

// The ending (play kind 4: its own level in song 0's world): played out it
// runs forward, rewinds itself and ends the song; skipped through its dialog
// it ends at once (opened by the window losing the focus). Either way it
// goes back to the menus without results, and the saved game is marked as
// having seen it and keeps nothing else of the play.
// The ending is a film: whatever the menus drew from the generator before
// it (which depends on when packages arrived), it starts from the same
// draws, and afterwards the generator goes on from where it was.
TEST_F(InGameSong, TheEndingStartsFromTheSameDrawsWhateverRanBeforeIt) {
  const PlayDriverHooks hooks = {nullptr, fe_credits_driver, fe_ending_driver};
  play_set_driver_hooks(&hooks);
  struct Seen {
    uint32_t ship_seed;
    RandState after;
  } seen[2] = {};
  const uint32_t befores[2] = {7, 90210};
  RandState left[2] = {};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    fe_reset_message_boxes();
    g_save.live.option_bits = 0;
    fe_ending_set_guided(false);
    rand_seed_taus88(befores[run], &g_rand_state);
    ASSERT_TRUE(play_select_song(4, 0, 0, nullptr));
    fe_in_game_begin();
    int frames = 0;
    for (; frames < 30; ++frames) game_frame({false, false, false});
    ASSERT_TRUE(g_fe_ending.active);
    seen[run] = Seen{g_ship_shots.ship.seed, g_rand_state};
    // Skipped: the window loses the focus and the skip is answered.
    g_main_window.flags &= ~kWindowActive;
    for (; frames < 60 * 200 && fe_stack_top(&g_flow_top) != -1; ++frames) {
      if (g_fe_ending.prompt == kEndingPromptSkip) {
        g_main_window.flags |= kWindowActive;
        g_fe_message_boxes[0].lines[0].answered = 1;
        g_fe_message_boxes[0].lines[0].answer = 0;
      }
      if (in_game_top() == kInGameResults) g_fe_message_boxes[0].lines[0].answered = 1;
      game_frame({false, in_game_top() == kInGameResults, false});
    }
    ASSERT_EQ(fe_stack_top(&g_flow_top), -1);
    left[run] = g_rand_state;
  }
  EXPECT_EQ(seen[0].ship_seed, seen[1].ship_seed);
  EXPECT_EQ(seen[0].after.s1, seen[1].after.s1);
  EXPECT_EQ(seen[0].after.s2, seen[1].after.s2);
  EXPECT_EQ(seen[0].after.s3, seen[1].after.s3);
  // Once it is left, each goes on from its own draws, not the ending's.
  EXPECT_FALSE(left[0].s1 == left[1].s1 && left[0].s2 == left[1].s2 && left[0].s3 == left[1].s3);
  g_play.ending_level = 0;
  play_set_driver_hooks(nullptr);
}

TEST_F(InGameSong, TheEndingPlaysOutOrIsSkippedAndMarksTheSave) {
  const PlayDriverHooks hooks = {nullptr, fe_credits_driver, fe_ending_driver};
  play_set_driver_hooks(&hooks);
  struct Case {
    bool skip;
    int min_frames;
  };
  const Case cases[] = {{false, 60 * 40}, {true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.skip ? "skipped" : "played out"));
    seen_.clear();
    fe_reset_message_boxes();
    g_save.live.option_bits = 0;
    // The plain form: no opening message waits for an answer.
    fe_ending_set_guided(false);
    const SaveRecord before = g_save.live;
    ASSERT_TRUE(play_select_song(4, 0, 0, nullptr));
    ASSERT_TRUE(g_play.level_desc->song->flags & kSongFlagEnding);
    fe_in_game_begin();
    ASSERT_EQ(g_play.driver, &kEndingDriver);
    bool rewound = false;
    int frames = 0;
    for (; frames < 60 * 200 && fe_stack_top(&g_flow_top) != -1; ++frames) {
      // The window losing the focus opens the skip dialog.
      if (c.skip && frames == 300) g_main_window.flags &= ~kWindowActive;
      if (c.skip && g_fe_ending.prompt == kEndingPromptSkip) {
        g_main_window.flags |= kWindowActive;
        g_fe_message_boxes[0].lines[0].answered = 1;
        g_fe_message_boxes[0].lines[0].answer = 0;
      }
      if (in_game_top() == kInGameResults) g_fe_message_boxes[0].lines[0].answered = 1;
      rewound = rewound || (g_fe_ending.active && g_fe_ending.rewinding);
      game_frame({false, in_game_top() == kInGameResults, false});
    }
    EXPECT_EQ(trail(seen_), "22 -1 -2 ");
    EXPECT_EQ(rewound, !c.skip) << frames << " frames";
    EXPECT_GE(frames, c.min_frames);
    EXPECT_TRUE(g_save.live.option_bits & kEndingSeenBit);
    EXPECT_EQ(std::memcmp(g_save.live.results, before.results, sizeof before.results), 0)
        << "the song's results are left alone";
    EXPECT_FALSE(g_fe_ending.active);
    EXPECT_EQ(arena_mark(), before_);
  }
  g_play.ending_level = 0;
  play_set_driver_hooks(nullptr);
}

}  // namespace in_game_song_test
