#include "frontend/flows/in_game.h"

#include "frontend/flows/credits/sequence.h"
#include "play/song/play.h"
#include "play/song/section_schedule.h"

#include <gtest/gtest.h>

#include "render/post/screen_effect.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "data/save/saved_game.h"
#include "frontend/pages/caption.h"
#include "frontend/flows/front.h"
#include "frontend/module/strings.h"
#include "frontend/pages/menu_background.h"
#include "frontend/pages/menu_list.h"
#include "frontend/pages/message.h"
#include "frontend/module/game_module.h"
#include "frontend/pages/preview_set.h"
#include "frontend/pages/result.h"
#include "frontend/pages/toggles_page.h"
#include "play/level/player_level.h"
#include "play/level/seams.h"
#include "play/song/challenges.h"
#include "play/song/chart.h"
#include "play/queries.h"
#include "play/song/last_selection.h"
#include "play/song/play.h"
#include "play/scoring/power_tint_state.h"
#include "fx/effects/power_tint.h"
#include "render/frame/params.h"
#include "support/test_paths.h"
#include "../preview_streamer_scope.h"
#include "play/ship/shot_list.h"
#include "play/planner/planner.h"
#include "play/level/stand_ins.h"

namespace {

// What the fake song play and input answer, and what the flow asked of them.
struct FakePlay {
  int32_t end_code = kSongEndNone;
  bool user = true, lost = false, inactive = false, can_rewind = false, rewinding = false, back = false;
  uint32_t pause_presses = 0, rewind_presses = 0;
  int64_t counter = 0;
  int starts = 0, updates = 0, leaves = 0, reversed = 0, resumes = 0;
  bool reversed_keep = false;
  SongResult result{};
  float fraction = 0.25f;
  bool input = false;
};
FakePlay g_fake;

const InGamePlayOps kFakeOps = {
    [] {
      g_fake.starts++;
      arena_alloc(4096, 16);  // what a song takes from the arena
      gfx_set_frame_clear(FrameClear{0x654321u, 0});  // a level scene's own frame values
    },
    [] { g_fake.updates++; },
    [](uint32_t) {},
    [] { g_fake.leaves++; },
    [](bool keep) {
      g_fake.reversed++;
      g_fake.reversed_keep = keep;
    },
    [] { g_fake.resumes++; },
    [] { return g_fake.end_code; },
    [] { return g_fake.user; },
    [](int32_t) { return g_fake.lost; },
    [] { return g_fake.inactive; },
    [](int32_t action) { return action == kActionPause ? g_fake.pause_presses : action == 20 ? g_fake.rewind_presses : 0u; },
    [] { return g_fake.back; },
    [] { return g_fake.can_rewind; },
    [] { return g_fake.rewinding; },
    [](SongResult* out) { *out = g_fake.result; },
    [] { return g_fake.fraction; },
    [] { return g_fake.counter; },
    []() -> int64_t { return 1000; },
    [] { return g_fake.input; },
};

const SongInfo kSong = {{0, 0, 0, 0}, 0, 8.0f, 4.0f, 0};  // two beats a second
const LevelDescriptor kLevel = {&kSong, nullptr, nullptr, 0, 0, 0.0f, 0, {-1, -1, -1}};

struct InGameFlowTest : ::testing::Test {
  ArenaScope arena;
  ArenaMark before{};
  FlowStack* stack = nullptr;

  void SetUp() override {
    g_fake = FakePlay{};
    g_in_game_play = &kFakeOps;
    g_fe_menu_panels = &kFeMenuPanelsNone;
    g_play = PlayGlobals{};
    g_play.level_desc = &kLevel;
    g_play.clock.speed = 1.0f;
    g_flow_flags = 0;
    g_frame_state.dt = 1.0f / 60.0f;
    gfx_set_frame_clear(FrameClear{0x123456u, 0});  // the menus' own setting
    fe_result_reset();
    fe_reset_caption_bars();
    fe_reset_message_boxes();
    save_reset_record(&g_save.live);
    fe_strings_forget_records();  // no string table an earlier test built
    fe_build_flow_top();
    fe_stack_prepare(&g_flow_top);
    stack = &g_in_game_flow->machine.stack;
    before = arena_mark();
    fe_in_game_begin();
  }
  void TearDown() override {
    g_in_game_play = &kInGamePlayGame;
    g_fe_menu_panels = &kFeMenuPanelsText;
    play_set_pause_overlay(false);
    g_play = PlayGlobals{};
    g_play_sections = {nullptr, 0, 0, -1.0f, 0};
    // The credits' shot list is owned by this test's level.
    g_ship_shots = ShipShotList{};
    fe_result_reset();
  }
  void update() { fe_stack_update_top(&g_flow_top); }
  int32_t top() const { return fe_stack_top(stack); }
  int32_t phase() const { return g_in_game_flow->phase; }
};

TEST_F(InGameFlowTest, EnteringStartsTheSongAndShowsThePlayingState) {
  EXPECT_EQ(g_fake.starts, 1);
  EXPECT_EQ(top(), kInGamePlaying);
  EXPECT_EQ(phase(), kInGamePhasePlaying);
  EXPECT_TRUE(g_flow_flags & kFlowMusicOff);
  // Parts of the picture the stage leaves undrawn start black every frame,
  // never from the last frame and its bloom (a picture washed to white).
  EXPECT_EQ(g_gfx_frame_params.clear_flag, 1);
  EXPECT_EQ(g_gfx_frame_params.clear_colour, 0u);
  update();
  EXPECT_EQ(g_fake.updates, 1);
}

TEST_F(InGameFlowTest, PauseComesFromEachCauseOnlyWhileThePlayerControls) {
  struct Case {
    const char* name;
    bool lost, inactive, user;
    uint32_t pause;
    int32_t expected_top;
  };
  const Case cases[] = {
      {"lost controller", true, false, true, 0, kInGamePause},
      {"inactive window", false, true, true, 0, kInGamePause},
      {"pause action", false, false, true, 1, kInGamePause},
      {"nothing", false, false, true, 0, kInGamePlaying},
      {"autoplay ignores a lost controller", true, true, false, 1, kInGamePlaying},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_fake.lost = c.lost;
    g_fake.inactive = c.inactive;
    g_fake.user = c.user;
    g_fake.pause_presses = c.pause;
    update();
    EXPECT_EQ(top(), c.expected_top);
    if (top() == kInGamePause) {
      EXPECT_TRUE(g_play.session_bits & kSessionHaltRequest);  // the song holds
      EXPECT_FALSE(g_flow_flags & kFlowMusicOff);              // menu music plays
      EXPECT_TRUE(play_pause_overlay_shown()) << "the players' levels stand still";
      fe_stack_pop(stack);
      g_play.session_bits = 0;
    }
  }
  g_fake = FakePlay{};
  g_fake.user = true;
  update();
  EXPECT_EQ(top(), kInGamePlaying);
  EXPECT_FALSE(play_pause_overlay_shown()) << "playing again, the levels update";
}

TEST_F(InGameFlowTest, EndCodesLeadToTheirStates) {
  struct Case {
    const char* name;
    int32_t code;
    int32_t mode;
    uint8_t session;
    int32_t expected_top;  // -1: the song ends
    int reversed;
    bool keep;
    uint8_t clock = 0;
  };
  const Case cases[] = {
      {"failed", kSongEndFailed, 0, 0, kInGameFailure, 0, false},
      {"completed", kSongEndCompleted, 0, 0, kInGameResults, 1, false},
      {"completed tutorial", kSongEndCompleted, 0, kSessionTutorial, kInGameTutorialDone, 1, false, kClockCoachKind},
      {"song slot 0 of the main mode shows its results", kSongEndCompleted, 0, kSessionTutorial, kInGameResults, 1,
       false},
      {"completed in attract play", kSongEndCompleted, kPlayModeAutoplay, 0, -1, 0, false},
      {"completed keeping the time", kSongEndCompletedKeep, 0, 0, kInGameResults, 1, true},
      {"credits ended", kSongEndCredits, 0, 0, -1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fe_stop_stack_top(stack);
    fe_stack_push(stack, kInGamePlaying);
    g_in_game_flow->phase = kInGamePhasePlaying;
    g_fake.reversed = 0;
    g_fake.end_code = c.code;
    g_play.play_mode = c.mode;
    g_play.session_bits = c.session;
    g_play.clock_bits = c.clock;
    update();
    EXPECT_EQ(top(), c.expected_top);
    EXPECT_EQ(g_fake.reversed, c.reversed);
    if (c.reversed) {
      EXPECT_EQ(g_fake.reversed_keep, c.keep);
    }
    if (c.expected_top == -1) {
      EXPECT_EQ(phase(), kInGamePhaseEnding);  // ended in the same update
      EXPECT_EQ(g_fake.leaves, 1);
      g_fake.leaves = 0;
    }
  }
}

TEST_F(InGameFlowTest, CountInShowsFourToOneWithinItsBeats) {
  struct Case {
    float a;
    char digit;
  };
  const Case cases[] = {{-0.01f, 0}, {0.0f, '4'}, {0.74f, '4'}, {1.0f, '3'}, {2.2f, '2'},
                        {3.2f, '1'}, {3.74f, '1'}, {4.0f, 0},   {9.0f, 0}};
  for (const Case& c : cases) EXPECT_EQ(fe_count_in_digit(c.a), c.digit) << c.a;
  // Two beats a second at rows_per_second 8, rows_per_beat 4; the audio offset
  // delays the count; the play speed scales it.
  EXPECT_FLOAT_EQ(fe_count_in_beats(1.0f, 8.0f, 4.0f, 0.0f, 1.0f), 2.0f);
  EXPECT_FLOAT_EQ(fe_count_in_beats(1.0f, 8.0f, 4.0f, 0.5f, 1.0f), 1.0f);
  EXPECT_FLOAT_EQ(fe_count_in_beats(1.0f, 8.0f, 4.0f, 0.0f, 0.5f), 1.0f);
  EXPECT_FLOAT_EQ(fe_count_in_beats(1.0f, 8.0f, 0.0f, 0.0f, 1.0f), 0.0f);
}

TEST_F(InGameFlowTest, CountInEndsOnTheSongsBeatPhasePlusFourBeats) {
  g_play.clock.now.rows = 6.0f;  // beat 1.5 of the song: the count-in runs 4.5 beats
  fe_stack_push(stack, kInGamePause);
  fe_stack_replace(stack, kInGameCountIn);
  ASSERT_EQ(top(), kInGameCountIn);
  g_fake.counter = 2240;  // 4.48 beats
  update();
  EXPECT_EQ(top(), kInGameCountIn);
  EXPECT_GT(g_play.tint_value, 0.0f);
  g_fake.counter = 2250;  // 4.5 beats
  update();
  EXPECT_EQ(top(), kInGamePlaying);
  EXPECT_EQ(g_fake.resumes, 1);
}

// The pause takes the power window's tint off the screen; the count-in
// brings it back as the darkening lifts, and whole at its end.
TEST_F(InGameFlowTest, CountInBringsThePowerTintBackAsTheDarkeningLifts) {
  play_publish_power_tint(0.8f, true, 0.0f, 100.0f);
  fe_stack_push(stack, kInGamePause);
  EXPECT_EQ(fx_power_tint_amount(), 0.0f) << "the pause clears the tint";
  fe_stack_replace(stack, kInGameCountIn);
  g_fake.counter = 1000;  // 2 of its 4 beats
  update();
  ASSERT_EQ(top(), kInGameCountIn);
  const float t = 1.0f - g_play.tint_value;
  EXPECT_NEAR(t, 0.5f, 1e-3f);
  EXPECT_NEAR(fx_power_tint_amount(), 0.8f * t, 1e-5f);
  g_fake.counter = 2000;
  update();
  EXPECT_EQ(top(), kInGamePlaying);
  EXPECT_NEAR(fx_power_tint_amount(), 0.8f, 1e-5f);
  play_clear_power_tint();
}

TEST_F(InGameFlowTest, FailureReturnsToPlayWhenTheSongNoLongerFails) {
  g_fake.end_code = kSongEndFailed;
  update();
  ASSERT_EQ(top(), kInGameFailure);
  uint32_t failures = 0;
  std::memcpy(&failures, reinterpret_cast<uint8_t*>(&g_save.live) + kOptionsBlockOffset + kOptionsFailureCount, 4);
  EXPECT_EQ(failures, 1u);
  EXPECT_FLOAT_EQ(g_play.clock.speed, 1.0f / 24.0f);
  // The failure music starts with its full-screen ripple, whose time follows
  // the music's.
  g_screen_effect.control.requested_kind = -1;
  update();
  update();
  EXPECT_EQ(g_screen_effect.control.requested_kind, 1);
  EXPECT_GT(g_screen_effect.control.elapsed, 0.0f);
  g_fake.end_code = kSongEndNone;  // rewound out
  update();
  EXPECT_EQ(top(), kInGamePlaying);
  EXPECT_FLOAT_EQ(g_play.clock.speed, 1.0f);
  EXPECT_NE(g_screen_effect.control.requested_kind, 1) << "the ripple ends with the music";
}

TEST_F(InGameFlowTest, SongOverIgnoresInputForHalfASecondThenOffersRetry) {
  g_fake.end_code = kSongEndFailed;
  update();
  fe_stack_replace(stack, kInGameSongOver);
  ASSERT_EQ(top(), kInGameSongOver);
  int frames = 0;
  while (g_fe_caption_bars[0].pending.kind == kFeTextNonePending && frames < 100) {
    update();
    ++frames;
  }
  // 0.5 s at 60 frames a second: the caption (and the menu's input) from the 30th update on.
  EXPECT_EQ(frames, 30);
  // Retry: the restart bit, back to play, one more retry counted.
  fe_song_over_retry(stack->states[kInGameSongOver]);
  EXPECT_EQ(top(), kInGamePlaying);
  EXPECT_TRUE(g_flow_flags & kFlowRestart);
  uint32_t retries = 0;
  std::memcpy(&retries, reinterpret_cast<uint8_t*>(&g_save.live) + kOptionsBlockOffset + kOptionsRetryCount, 4);
  EXPECT_EQ(retries, 1u);
}

TEST_F(InGameFlowTest, ResultsWaitForThePageThenAnyUnlockMessageThenEndTheSong) {
  // The song select then waits on the next song of the row, in the main
  // mode only and never past the last song.
  struct Case {
    const char* name;
    uint8_t unlocked;
    bool message;
    int32_t mode, song, row;
    uint8_t cursor;  // the song select's cursor for (mode, row) after
    bool credits;    // the credits roll over the song's end
  };
  const Case cases[] = {
      {"nothing unlocked", kNoSongUnlocked, false, 0, 0, 0, 1, false},
      {"song 1 unlocked", 1, true, 0, 3, 2, 4, false},
      {"the last song keeps the cursor and rolls the credits", kNoSongUnlocked, false, 0, 9, 0, 0, true},
      {"the second mode keeps its cursor", kNoSongUnlocked, false, 1, 2, 1, 0, false},
      {"a challenge on the last song rolls no credits", kNoSongUnlocked, false, kPlayModeChallenge, 9, 0, 255, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fe_front_reset();
    g_play.play_mode = c.mode;
    g_play.song_slot = c.song;
    g_play.difficulty = c.row;
    fe_result_reset();
    fe_reset_message_boxes();
    fe_stop_stack_top(stack);
    fe_stack_push(stack, kInGamePlaying);
    g_in_game_flow->phase = kInGamePhasePlaying;
    g_fake.result = SongResult{};
    g_fake.result.unlocked_song = c.unlocked;
    g_fake.result.stats.score = 1234;
    g_fake.end_code = kSongEndCompleted;
    update();
    ASSERT_EQ(top(), kInGameResults);
    EXPECT_EQ(g_result_page.target, kResultPageOpen);
    EXPECT_EQ(g_result_page.result.stats.score, 1234);
    update();
    EXPECT_EQ(top(), kInGameResults);  // the page is not done
    g_result_page.finished = 1;
    update();
    EXPECT_EQ(g_result_page.target, kResultPageClosed);
    if (c.message) {
      EXPECT_EQ(g_fe_message_boxes[0].lines[0].pending.kind, kFeMessageButton);
      update();
      EXPECT_EQ(top(), kInGameResults);  // until it is answered
      g_fe_message_boxes[0].lines[0].answered = 1;
      update();
    }
    const int leaves = g_fake.leaves;
    update();  // the results pop and the song ends, or the last song's credits start
    EXPECT_EQ(fe_song_cursor(c.mode, c.row), c.cursor);
    if (c.credits) {
      EXPECT_EQ(top(), kInGamePlaying);
      EXPECT_EQ(g_fe_credits.state, kCreditsFading);
      kCreditsDriver.end();
      play_install_driver(nullptr);
      continue;
    }
    EXPECT_EQ(phase(), kInGamePhaseEnding);
    EXPECT_EQ(g_fake.leaves, leaves + 1);
  }
}

int g_level_releases = 0;

TEST_F(InGameFlowTest, TheFlowPopsOnceThePageClosedAndGivesBackTheArena) {
  g_level_releases = 0;
  fe_in_game_set_level_release([] { ++g_level_releases; });
  g_in_game_flow->phase = kInGamePhaseEndRequested;
  update();
  EXPECT_EQ(g_fake.leaves, 1);
  EXPECT_EQ(top(), -1);
  EXPECT_EQ(phase(), kInGamePhaseEnding);
  fe_result_open(&g_fake.result);
  fe_result_update_with(ResultPageInput{}, 1.0f / 60.0f);
  update();  // the first update of the ending phase only counts
  update();
  EXPECT_EQ(fe_stack_top(&g_flow_top), kFlowInGame);  // the page is open
  fe_result_close();
  for (int i = 0; i < 30; ++i) fe_result_update_with(ResultPageInput{}, 1.0f / 60.0f);
  ASSERT_TRUE(fe_result_closed());
  update();
  EXPECT_EQ(fe_stack_top(&g_flow_top), -1);
  EXPECT_EQ(phase(), kInGamePhaseReleased);
  EXPECT_EQ(arena_mark(), before);
  EXPECT_EQ(g_level_releases, 1);  // the level package goes once
  EXPECT_EQ(g_gfx_frame_params.clear_flag, 0) << "the menus' frame clear given back";
  EXPECT_EQ(g_gfx_frame_params.clear_colour, 0x123456u);
}

// While the results show, each update of the ending phase applies the
// section colours at the song's position (a schedule of ten steps, the
// position moved to the third).
TEST_F(InGameFlowTest, TheEndingPhaseKeepsApplyingTheSongsSectionColours) {
  play_alloc_section_steps(40.0f, 8.0f, 4.0f);
  play_generate_section_steps(7u);
  ASSERT_GE(g_play_sections.count, 3u);
  g_in_game_flow->phase = kInGamePhaseEndRequested;
  update();
  ASSERT_EQ(phase(), kInGamePhaseEnding);
  fe_result_open(&g_fake.result);
  for (const float position : {40.0f, 16.0f}) {
    g_play_sections.position_override = position;
    update();
    EXPECT_EQ(g_play_sections.current, uint32_t(position / 16.0f)) << position;
    EXPECT_EQ(g_play_sections.position_override, -1.0f) << "the override is spent";
  }
}

// Quitting the game mid-song stops the in-game flow, not the front end's:
// the front end's picture sets close all the same and give their scratch
// back.
TEST_F(InGameFlowTest, QuittingTheGameMidSongClosesTheFrontEndsPictureSets) {
  const PreviewStreamerScope streamer;
  fe_preview_reset(&g_fe_toggles.preview, &g_fe_toggles.fade);
  uint8_t* const top = arena_scratch_mark();
  ASSERT_TRUE(fe_preview_open(&g_fe_toggles.preview, fe_song_preview_set, kFeModePictureIds, 1, 10));
  ASSERT_EQ(fe_stack_top(&g_flow_top), kFlowInGame);
  fe_stop_flows();
  EXPECT_EQ(phase(), kInGamePhaseReleased);
  EXPECT_EQ(g_fe_toggles.preview.state, kFePreviewClosed);
  EXPECT_EQ(arena_scratch_mark(), top);
}

TEST_F(InGameFlowTest, QuittingFromThePauseMenuLeavesTheFlowAtItsArenaMark) {
  g_level_releases = 0;
  fe_in_game_set_level_release([] { ++g_level_releases; });
  fe_stack_push(stack, kInGamePause);
  fe_stop_stack_top(&g_flow_top);
  EXPECT_EQ(g_level_releases, 1);
  EXPECT_EQ(g_fake.leaves, 1);
  EXPECT_EQ(phase(), kInGamePhaseReleased);
  EXPECT_EQ(arena_mark(), before);
  EXPECT_FALSE(g_flow_flags & kFlowMusicOff);
  EXPECT_EQ(g_gfx_frame_params.clear_flag, 0) << "the menus' frame clear given back";
}

// The text the shipped content gives a string id (its first variant).
std::string content_string(uint32_t id) {
  std::ifstream in(std::string(KELVO_TESTS_DIR) + "/../content/strings");
  const std::string name = "name string_" + std::to_string(id);
  std::string line;
  while (std::getline(in, line)) {
    if (line != name || !std::getline(in, line)) continue;
    const size_t open = line.find('"'), close = line.rfind('"');
    return open < close ? line.substr(open + 1, close - open - 1) : std::string();
  }
  return {};
}

// A challenge of the test's own: a fixed rule, and a status line while the
// play stands below it.
bool g_in_game_challenge_failing = true;
const ChallengeOps kInGameTestChallengeOps = {
    [](const Challenge&) { return false; },
    [](const Challenge&, float*) {},
    [](const Challenge&, const ChallengePlay&) { return true; },
    [](const Challenge&, const ChallengePlay&) { return true; },
    [](const Challenge&, const ChallengePlay&, char* buffer, uint32_t size) -> const char* {
      if (!g_in_game_challenge_failing) return nullptr;
      std::snprintf(buffer, size, "Below the floor");
      return buffer;
    },
    [](const Challenge&, const ChallengePlay&, int32_t code) { return code; },
    [](const Challenge&, char* buffer, uint32_t size) {
      std::snprintf(buffer, size, "Keep the floor\n");
      return buffer;
    },
};

std::string caption_pending() {
  const FeTextValue& v = g_fe_caption_bars[0].pending;
  return v.kind == kFeTextLiteral ? std::string(v.text, v.length) : std::string();
}

TEST_F(InGameFlowTest, TheChallengesRuleAndStatusShowUnderThePauseAndSongOver) {
  const Challenge challenge{&kInGameTestChallengeOps, &g_challenge_defs[0], 0, kChallengeNoPlace, 0};
  g_play.challenge = &challenge;
  for (bool failing : {true, false}) {
    SCOPED_TRACE(failing ? "below the floor" : "above it");
    g_in_game_challenge_failing = failing;
    g_fake.pause_presses = 1;
    update();
    g_fake.pause_presses = 0;
    ASSERT_EQ(top(), kInGamePause);
    update();
    EXPECT_EQ(caption_pending(), failing ? "Keep the floor\n\nBelow the floor" : "Keep the floor\n");
    fe_stack_pop(stack);
    EXPECT_EQ(g_fe_caption_bars[0].pending.kind, kFeTextNone) << "the pause takes its caption away";
    g_play.session_bits = 0;
  }
  // The song over says what failed the play after how far it went.
  g_in_game_challenge_failing = true;
  g_fake.end_code = kSongEndFailed;
  update();
  fe_stack_replace(stack, kInGameSongOver);
  for (int frames = 0; g_fe_caption_bars[0].pending.kind != kFeTextLiteral && frames < 100; ++frames) update();
  const std::string text = caption_pending();
  EXPECT_NE(text.find("25%\nBelow the floor"), std::string::npos) << text;
  g_play.challenge = nullptr;
}

TEST_F(InGameFlowTest, ThePauseMenusSecondItemSaysRestartAndRestartsTheSong) {
  ASSERT_EQ(kPauseMenu.count, 4);
  EXPECT_EQ(content_string(kPauseMenu.items[1].text), "Restart");
  EXPECT_EQ(content_string(kPauseMenu.items[0].text), "Resume");
  fe_stack_push(stack, kInGamePause);
  kPauseMenu.items[1].select(stack->states[kInGamePause]);
  EXPECT_EQ(top(), kInGamePlaying);
  EXPECT_TRUE(g_flow_flags & kFlowRestart);
  EXPECT_EQ(phase(), kInGamePhasePlaying) << "the song goes on, from its start";
}

// Over a running credits song the pause offers resume and quit only; the
// flow was built before, so each pause looks again, and a later song's pause
// has all four items back.
TEST_F(InGameFlowTest, ThePauseOverTheCreditsOffersResumeAndQuitOnly) {
  const auto pause_list = [&] {
    return reinterpret_cast<const MenuList*>(reinterpret_cast<uint8_t*>(stack->states[kInGamePause]) +
                                             sizeof(ScreenState));
  };
  struct Case {
    bool credits;
    std::vector<std::string> items;
  } cases[] = {{true, {"Resume", "Quit"}}, {false, {"Resume", "Restart", "Options", "Quit"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.credits ? "credits" : "a song");
    if (c.credits) {
      fe_setup_credits_letters(true, 0);
      g_play.session_bits |= kSessionCredits;
      play_install_driver(&kCreditsDriver);
    }
    ASSERT_EQ(play_credits_running(), c.credits);
    fe_stack_push(stack, kInGamePause);
    std::vector<std::string> items;
    for (int32_t i = 0; i < pause_list()->desc->count; ++i) items.push_back(content_string(pause_list()->desc->items[i].text));
    EXPECT_EQ(items, c.items);
    fe_stack_pop(stack);
    if (c.credits) {
      kCreditsDriver.end();
      play_install_driver(nullptr);
      g_play.session_bits = 0;
    }
  }
}

// A play left before its end, by the pause menu (restart, quit) or the
// song-over menu (retry, quit): a main-mode play that is not the coach's
// counts as not cleared and its skill falls; the coach's play, free play and
// attract play keep the skill.
TEST_F(InGameFlowTest, AMainModePlayLeftBeforeItsEndLowersItsSkill) {
  enum Leave { kPauseRestart, kPauseQuit, kSongOverRetry, kSongOverQuit };
  struct Case {
    const char* name;
    Leave leave;
    int32_t mode;
    uint8_t clock;
    bool lowered;
  };
  const Case cases[] = {
      {"restart from the pause menu", kPauseRestart, kPlayModeCareer, 0, true},
      {"quit from the pause menu", kPauseQuit, kPlayModeCareer, 0, true},
      {"retry from the song-over menu", kSongOverRetry, kPlayModeCareer, 0, true},
      {"quit from the song-over menu", kSongOverQuit, kPlayModeCareer, 0, true},
      {"the coach's play", kPauseQuit, kPlayModeCareer, kClockCoachKind, false},
      {"the coach's play retried", kSongOverRetry, kPlayModeCareer, kClockCoachKind, false},
      {"free play", kPauseQuit, kPlayModeFreePlay, 0, false},
      {"attract play", kPauseRestart, kPlayModeAutoplay, 0, false},
  };
  static PlayerLevel level{};
  const Chart chart = g_chart;
  const int32_t slot = 0, difficulty = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    save_reset_record(&g_save.live);
    g_save.live.skills[slot][difficulty] = SaveSkillEntry{0.6f, -1.0f, 0, {}};
    level.skill = 0.6f;
    level.stats = PlayerStats{};
    level.stats.counters[4] = 8;  // a ratio of 0.8, no bad shots, out of fuel
    level.stats.counters[5] = 2;
    level.stats.fuel_capacity = 100;
    g_play.levels = &level;
    g_play.player_count = 1;
    g_play.song_slot = slot;
    g_play.difficulty = difficulty;
    g_play.play_mode = c.mode;
    g_play.clock_bits = c.clock;
    g_chart.row_count = 100;
    g_play.clock.now.rows = 50.0f;  // half the chart
    fe_stop_stack_top(stack);
    fe_stack_push(stack, kInGamePlaying);
    g_in_game_flow->phase = kInGamePhasePlaying;
    const bool pause = c.leave == kPauseRestart || c.leave == kPauseQuit;
    fe_stack_push(stack, pause ? kInGamePause : kInGameSongOver);
    ScreenState* menu = stack->states[pause ? kInGamePause : kInGameSongOver];
    switch (c.leave) {
      case kPauseRestart: kPauseMenu.items[1].select(menu); break;
      case kPauseQuit: kPauseMenu.items[3].select(menu); break;
      case kSongOverRetry: fe_song_over_retry(menu); break;
      case kSongOverQuit: fe_song_over_quit(menu); break;
    }
    const SaveSkillEntry& e = g_save.live.skills[slot][difficulty];
    EXPECT_EQ(e.value < 0.6f, c.lowered) << e.value;
    EXPECT_EQ(e.flag, c.lowered ? 1 : 0);
    if (c.lowered) {
      EXPECT_FLOAT_EQ(e.second, 0.6f) << "the skill before the change";
    }
  }
  g_chart = chart;
}

TEST(LevelProgress, RaisesEarlierLevelsAndIgnoresLevelsOutsideTheRecord) {
  struct Case {
    const char* name;
    int32_t level, value;
    uint8_t expected[6];
  };
  const Case cases[] = {
      {"level 3 to 4", 3, 4, {4, 4, 4, 4, 0, 0}},
      {"lower earlier levels only rise", 2, 1, {2, 2, 1, 0, 0, 0}},
      {"negative level", -1, 9, {2, 2, 2, 0, 0, 0}},
      {"level past the progress bytes", 6, 9, {2, 2, 2, 0, 0, 0}},
      {"far past", 1000, 9, {2, 2, 2, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveRecord record;
    save_reset_record(&record);
    auto* bytes = reinterpret_cast<uint8_t*>(&record);
    uint8_t* progress = bytes + kSaveSongProgressOffset;
    progress[0] = progress[1] = progress[2] = 2;
    const SaveRecord before = record;
    fe_set_level_progress(c.level, c.value, &record);
    EXPECT_EQ(std::memcmp(progress, c.expected, 6), 0);
    // Nothing else of the record changes.
    const auto* old = reinterpret_cast<const uint8_t*>(&before);
    EXPECT_EQ(std::memcmp(bytes, old, kSaveSongProgressOffset), 0);
    EXPECT_EQ(std::memcmp(progress + 6, old + kSaveSongProgressOffset + 6, sizeof record - kSaveSongProgressOffset - 6), 0);
  }
}

TEST(LastSelection, StoresSongDifficultyAndModeWithinRange) {
  SaveRecord record;
  save_reset_record(&record);
  const uint8_t* options = reinterpret_cast<const uint8_t*>(&record) + kOptionsBlockOffset;
  play_store_last_selection(&record, 1, 2, 7);
  EXPECT_EQ(options[kOptionsLastSong + 6 + 2], 7);
  EXPECT_EQ(options[kOptionsLastDifficulty + 1], 2);
  EXPECT_EQ(options[kOptionsLastMode], 1);
  SaveRecord untouched = record;
  play_store_last_selection(&record, kPlayModeAutoplay, 0, 0);
  play_store_last_selection(&record, 0, 6, 0);  // no such difficulty: only the mode
  EXPECT_EQ(options[kOptionsLastMode], 0);
  options = reinterpret_cast<const uint8_t*>(&untouched) + kOptionsBlockOffset;
  EXPECT_EQ(std::memcmp(&record, &untouched, kOptionsBlockOffset + kOptionsLastMode), 0);
}

// Attract play's step in the flow's update: any input or a window left ends
// the song (back to the menus); the entry played out with the next level
// loaded ends it with the chain flag; otherwise the song plays on. Outside
// attract play input changes nothing.
TEST_F(InGameFlowTest, AttractPlayEndsOnInputAndChainsWhenItsNextLevelIsReady) {
  const AttractEntry& e = kAttractEntries[0];
  struct Case {
    const char* name;
    int32_t mode;
    bool input, inactive;
    float rows;
    uint8_t request;     // the next level asked for (255 none)
    uint8_t loader;      // the menu-background loader's state
    int32_t phase;       // after the update
    uint8_t next_attract;
    int updates;         // of the song
  };
  const float middle = e.start_row + 10.0f, past = e.start_row + e.length_rows + 2.0f;
  const Case cases[] = {
      {"attract play goes on", kPlayModeAutoplay, false, false, middle, kNoLevel, kMenuBgIdle, kInGamePhasePlaying, 0, 1},
      {"a key ends it", kPlayModeAutoplay, true, false, middle, kNoLevel, kMenuBgIdle, kInGamePhaseEnding, 0, 0},
      {"a window left ends it", kPlayModeAutoplay, false, true, middle, kNoLevel, kMenuBgIdle, kInGamePhaseEnding, 0, 0},
      {"played out, the next ready", kPlayModeAutoplay, false, false, past, 0, kMenuBgReady, kInGamePhaseEnding, 1, 0},
      {"played out, the next loading", kPlayModeAutoplay, false, false, past, 0, kMenuBgPreloading,
       kInGamePhasePlaying, 0, 1},
      {"a key in the main mode", 0, true, false, middle, kNoLevel, kMenuBgIdle, kInGamePhasePlaying, 0, 1},
  };
  const MenuBgLoader saved = g_menubg;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fe_stop_stack_top(stack);
    fe_stack_push(stack, kInGamePlaying);
    g_in_game_flow->phase = kInGamePhasePlaying;
    g_in_game_flow->next_attract = 0;
    g_play.play_mode = c.mode;
    g_play.clock.now.rows = c.rows;
    g_fake.input = c.input;
    g_fake.user = c.mode != kPlayModeAutoplay;
    g_fake.inactive = c.inactive && c.mode == kPlayModeAutoplay;
    g_fake.updates = 0;
    g_attract = AttractPlay{c.request, 0, 0, 0.0f};
    g_menubg.state = c.loader;
    update();
    EXPECT_EQ(phase(), c.phase);
    EXPECT_EQ(g_in_game_flow->next_attract, c.next_attract);
    EXPECT_EQ(g_fake.updates, c.updates);
  }
  g_menubg = saved;
  g_attract = AttractPlay{kNoLevel, 0, 0, 0.0f};
}

// The attract ship's planner hears each frame whether the menus' play is
// idle (fading in or out, or within its first rows): no rewinds then, and
// the ones it holds come through once the play has settled.
TEST_F(InGameFlowTest, TheAttractPlannerRewindsOnlyOnceTheMenusPlayHasSettled) {
  const AttractEntry& e = kAttractEntries[0];
  struct Case {
    const char* name;
    float rows;
    bool rewinds;
  };
  const Case cases[] = {
      {"fading in", e.start_row + 4.0f, false},
      {"within its first rows", e.start_row + 10.0f, false},
      {"settled", e.start_row + 40.0f, true},
      {"fading out", e.start_row + e.length_rows - 4.0f, false},
  };
  g_play.play_mode = kPlayModeAutoplay;
  g_fake.user = false;
  g_lane_planner = LanePlanner{};
  g_lane_planner.rewind.mode = kPlanRewindHeld;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fe_stop_stack_top(stack);
    fe_stack_push(stack, kInGamePlaying);
    g_in_game_flow->phase = kInGamePhasePlaying;
    g_play.clock.now.rows = c.rows;
    g_attract = AttractPlay{0, 0, 0, 0.0f};  // the next level asked for already
    update();
    ASSERT_EQ(phase(), kInGamePhasePlaying);
    EXPECT_EQ(play_planner_rewind(0), c.rewinds);
  }
  g_lane_planner = LanePlanner{};
  play_planner_set_front_end(false, false);
  g_attract = AttractPlay{kNoLevel, 0, 0, 0.0f};
}

// A chain whose next level cannot be played (none has a level here) goes back
// to the menus once the song is released, like an interrupted one.
TEST_F(InGameFlowTest, AChainWithoutANextLevelReturnsToTheMenus) {
  g_play.play_mode = kPlayModeAutoplay;
  g_in_game_flow->next_attract = 1;
  fe_in_game_end_song(g_in_game_flow);
  for (int i = 0; i < 3 && fe_stack_top(&g_flow_top) == kFlowInGame; ++i) update();
  EXPECT_NE(fe_stack_top(&g_flow_top), kFlowInGame);
  EXPECT_EQ(g_in_game_flow->phase, kInGamePhaseReleased);
  EXPECT_EQ(g_in_game_flow->next_attract, 0);
  EXPECT_EQ(arena_mark(), before) << "the song's memory is given back";
}

}  // namespace
