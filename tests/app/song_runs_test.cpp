// The built game driven from boot through whole songs on the stepped frame
// clock (a tenth of a second a frame, the song clock's longest step): a free
// play of song slot 0 to its end, the results and back to the main menu; then
// a play of the main mode that runs out of fuel, rewinds out once, runs out
// again and quits from the song-over menu. Each step waits on the note of the
// screen before it, so that loads of any length keep the order. Both runs
// give the arena back to the mark it had before the song and leave the
// stacks at depth 1; the save holds what the runs did. The main mode's
// song slot 0 played from its own chart by a script, as no lane planner
// plays it: cleared, its results are kept and it unlocks the next song. And a
// minute idle in the main menu starts attract play, which a key ends.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "data/save/record.h"
#include "frontend/flows/in_game.h"
#include "play/song/last_selection.h"
#include "support/chart_play_script.h"
#include "support/game_copy.h"

namespace {

constexpr const char* kSteppedClock = kGameSteppedClock;
constexpr const char* kFrameGuard = kGameFrameGuard;
constexpr int kRunSeconds = kGameHangSeconds;
std::string press_after(const char* anchor, int rounds, const char* key) {
  return game_script_press_after(anchor, rounds, key);
}

// From the main menu into the play menu, and from the last pop of the
// in-game flow back out to the main menu, then the engine's hot key.
std::string into_play_menu() { return press_after("flow push front end 19", 30, "Return"); }
std::string back_to_main_menu_and_quit() {
  return press_after("flow pop 1", 30, "Escape") + press_after("flow pop 1", 60, "Escape") +
         press_after("flow pop 1", 90, "Escape") + game_script_quit_after("flow pop front end 24", 120);
}

size_t notes_counted(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void expect_in_order(const std::string& text, const std::vector<const char*>& steps) {
  size_t at = 0;
  for (const char* step : steps) {
    const size_t found = text.find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing after the earlier steps: " << step << "\n" << text;
    at = found;
  }
}

// The song's memory notes: the arena top as the song starts and as it has
// given everything back are the same; the stacks end at depth 1.
void expect_memory_given_back(const std::string& text) {
  const std::regex note(
      "flow memory (as the song starts|after the song): arena top ([0-9]+), depths (-?[0-9]+) (-?[0-9]+) (-?[0-9]+)");
  std::vector<std::smatch> found;
  for (std::sregex_iterator it(text.begin(), text.end(), note), end; it != end; ++it) found.push_back(*it);
  ASSERT_EQ(found.size(), 2u) << text;
  EXPECT_EQ(found[0][1], "as the song starts");
  EXPECT_EQ(found[1][1], "after the song");
  EXPECT_EQ(found[0][2], found[1][2]) << "the arena is back at its mark";
  EXPECT_EQ(found[0][3], "2");
  EXPECT_EQ(found[1][3], "2");
  EXPECT_EQ(found[0][4], found[1][4]) << "the front end is where it was";
  EXPECT_EQ(found[1][5], "0") << "the flow's own stack is empty";
  // The in-game flow popped itself, and everything the front end pushed it
  // popped again, but the main menu: both stacks at depth 1.
  EXPECT_EQ(notes_counted(text, "flow push front end") - notes_counted(text, "flow pop front end"), 1u) << text;
  EXPECT_EQ(notes_counted(text, "flow push 1\n"), notes_counted(text, "flow pop 1\n")) << text;
}

uint32_t options_word(const std::vector<uint8_t>& save, uint32_t offset) {
  uint32_t v = 0;
  if (save.size() >= kOptionsBlockOffset + offset + 4) std::memcpy(&v, &save[kOptionsBlockOffset + offset], 4);
  return v;
}
uint8_t options_byte(const std::vector<uint8_t>& save, uint32_t offset) {
  return save.size() > kOptionsBlockOffset + offset ? save[kOptionsBlockOffset + offset] : 0xFF;
}
// The saved result of a song and difficulty (an empty one when the save is short).
SaveResult save_result(const std::vector<uint8_t>& save, int32_t song, int32_t difficulty) {
  SaveResult r{};
  const size_t at = offsetof(SaveRecord, results) + size_t(song * kSaveDifficulties + difficulty) * sizeof(SaveResult);
  if (save.size() >= at + sizeof r) std::memcpy(&r, &save[at], sizeof r);
  return r;
}
SaveSkillEntry save_skill(const std::vector<uint8_t>& save, int32_t slot, int32_t difficulty) {
  SaveSkillEntry e{};
  const size_t at = offsetof(SaveRecord, skills) + size_t(slot * kSaveDifficulties + difficulty) * sizeof(SaveSkillEntry);
  if (save.size() >= at + sizeof e) std::memcpy(&e, &save[at], sizeof e);
  return e;
}

TEST(SongRuns, AFreePlayToTheEndAndAFailedPlayLeaveTheSaveAndTheMemoryAsTheyWere) {
  const GameCopy game;
  // Free play: the play menu's third item; difficulty 0 one up from the new
  // game's row 1; song slot 0 the new game's choice. Two presses on the
  // results: the tally, then the page.
  const std::string first = game_run_scripted(
      game,
      (into_play_menu() + press_after("flow push front end 24", 20, "Down") +
       press_after("flow push front end 24", 30, "Down") + press_after("flow push front end 24", 40, "Return") +
       press_after("flow push front end 21", 20, "Up") + press_after("flow push front end 21", 30, "Return") +
       press_after("flow push front end 20", 30, "Return") + press_after("in game 23", 30, "Return") + press_after("in game 23", 60, "Return") + back_to_main_menu_and_quit())
          .c_str(),
      kFrameGuard, kRunSeconds, kSteppedClock);
  expect_in_order(first, {"flow push front end 19", "flow push front end 24", "flow push front end 21",
                          "flow push front end 20", "flow push 1\n", "flow push in game 22", "in game 23",
                          "flow pop 1\n", "flow pop front end 20", "flow pop front end 21", "flow pop front end 24"});
  EXPECT_EQ(first.find("in game 18"), std::string::npos) << "free play never runs out of fuel\n" << first;
  expect_memory_given_back(first);
  const std::vector<uint8_t> after_first = game.folder.read("save/SAVE01.SAV");
  ASSERT_GE(after_first.size(), kSaveMinSize);
  EXPECT_EQ(options_byte(after_first, kOptionsLastMode), 1u);
  EXPECT_EQ(options_byte(after_first, kOptionsLastDifficulty + 1), 0u);
  EXPECT_EQ(options_byte(after_first, kOptionsLastSong + kSaveDifficulties), 0u);
  EXPECT_EQ(options_word(after_first, kOptionsFailureCount), 0u);
  // Free play keeps no results: no clear, medal or score of song 0.
  const SaveResult free_play = save_result(after_first, 0, 0);
  EXPECT_EQ(free_play.played, 0);
  EXPECT_EQ(free_play.best_medal, 0);
  EXPECT_EQ(free_play.lowest_score, kSaveNoScore);

  // The main mode (the play menu opens on free play now: two up), the
  // tutorial declined when it is offered; rewind held from the failure until
  // the song plays on.
  const std::string second = game_run_scripted(
      game,
      (into_play_menu() + press_after("flow push front end 24", 20, "Up") +
       press_after("flow push front end 24", 30, "Up") + press_after("flow push front end 24", 40, "Return") +
       press_after("flow push front end 23", 20, "Escape") + press_after("front end 21", 20, "Up") +
       press_after("front end 21", 30, "Return") +
       press_after("flow push front end 20", 30, "Return") + "10 after 1 \"in game 18\" key down N\n" +
       "1 after 1 \"replace in game 22\" key up N\n" + press_after("in game 19", 30, "Down") +
       press_after("in game 19", 40, "Return") + back_to_main_menu_and_quit())
          .c_str(),
      kFrameGuard, kRunSeconds, kSteppedClock);
  expect_in_order(second, {"flow push front end 24", "front end 21", "flow push front end 20", "flow push 1\n", "flow push in game 22",
                           "flow replace in game 18", "flow replace in game 22", "flow replace in game 18",
                           "flow replace in game 19", "flow pop in game 19", "flow pop 1\n", "flow pop front end 24"});
  expect_memory_given_back(second);
  const std::vector<uint8_t> after_second = game.folder.read("save/SAVE01.SAV");
  ASSERT_GE(after_second.size(), kSaveMinSize);
  EXPECT_EQ(options_byte(after_second, kOptionsLastMode), 0u);
  EXPECT_EQ(options_byte(after_second, kOptionsLastDifficulty), 0u);
  EXPECT_EQ(options_word(after_second, kOptionsFailureCount), 2u) << "two failures, the rewind between them";
  EXPECT_EQ(options_word(after_second, kOptionsRetryCount), 0u);
}

// The main mode (the play menu's first item on a new save), the tutorial
// offer declined, difficulty 0 once its list has opened, song slot 0 played
// by the chart's script to the end. Not being the coach's play, it shows its
// results (the tally, the page, the message of the song it unlocked), then
// the menus come back. The save holds the clear: its medal, best score and
// raised skill, difficulty 0's next song playable, no failure.
TEST(SongRuns, TheMainModePlayedFromItsChartClearsSongSlotZeroAndTheSaveKeepsTheClear) {
  const ChartPlay chart = chart_play_read("song0_d0.chart");
  ASSERT_EQ(chart.level.lanes, 2);
  ASSERT_GT(chart.rows_per_second, 0.0);
  const GameCopy game;
  const std::string text = game_run_scripted(
      game,
      (into_play_menu() + press_after("flow push front end 24", 30, "Return") +
       press_after("flow push front end 23", 20, "Escape") + press_after("front end 21", 40, "Up") +
       press_after("front end 21", 70, "Return") + press_after("flow push front end 20", 30, "Return") +
       chart_play_script(chart) + press_after("in game 23", 30, "Return") + press_after("in game 23", 60, "Return") +
       press_after("in game 23", 90, "Return") + back_to_main_menu_and_quit())
          .c_str(),
      kFrameGuard, kRunSeconds, kSteppedClock);
  EXPECT_EQ(text.find("pad: the input script"), std::string::npos) << "the whole script is read\n" << text;
  expect_in_order(text, {"flow push front end 24", "flow push front end 23", "front end 21", "flow push front end 20",
                         "flow push 1\n", "flow push in game 22", "song bar 0 starts", "song bar 99 starts",
                         "flow replace in game 23", "flow pop in game 23", "flow pop 1\n", "flow pop front end 20",
                         "flow pop front end 21", "flow pop front end 24"});
  EXPECT_EQ(text.find("in game 18"), std::string::npos) << "the ship never runs out of fuel\n" << text;
  expect_memory_given_back(text);
  const std::vector<uint8_t> save = game.folder.read("save/SAVE01.SAV");
  ASSERT_GE(save.size(), kSaveMinSize);
  EXPECT_EQ(int8_t(save[kSaveSongProgressOffset]), 1) << "difficulty 0's first level is playable";
  const SaveResult result = save_result(save, 0, 0);
  EXPECT_EQ(result.played, 1);
  EXPECT_GE(result.best_medal, 1) << "the medal its correct ratio earned";
  EXPECT_LT(result.lowest_score, kSaveNoScore);
  EXPECT_GT(save_skill(save, 0, 0).value, 0.5f) << "the clear raised the skill from its first estimate";
  EXPECT_EQ(save[offsetof(SaveRecord, last_skill_song)], 0) << "the clear is the skill's reference";
  EXPECT_EQ(options_byte(save, kOptionsLastMode), 0u);
  EXPECT_EQ(options_byte(save, kOptionsLastDifficulty), 0u);
  EXPECT_EQ(options_byte(save, kOptionsLastSong), 0u);
  EXPECT_EQ(options_word(save, kOptionsFailureCount), 0u);
}

// A minute idle in the main menu starts attract play of a song with a level;
// a key then ends it and the main menu comes back, the arena at its mark.
TEST(SongRuns, AMinuteIdleInTheMainMenuStartsAttractPlayAndAKeyEndsIt) {
  const GameCopy game;
  const std::string text =
      game_run_scripted(game, (press_after("flow push in game 22", 100, "Space") +
                               game_script_quit_after("flow push front end 19", 40, 2))
                                  .c_str(),
                        kFrameGuard, kRunSeconds, kSteppedClock);
  expect_in_order(text, {"flow push front end 19", "flow push 1\n", "flow push in game 22", "flow pop 1\n",
                         "flow push front end 19"});
  // No screen of the menus was opened: the idle main menu made way for the song.
  EXPECT_EQ(text.find("flow push front end 24"), std::string::npos) << text;
  const size_t started = text.find("flow push 1\n");
  ASSERT_NE(started, std::string::npos);
  EXPECT_NE(text.find("flow memory as the song starts", started), std::string::npos);
  const std::regex note("flow memory (as the song starts|after the song): arena top ([0-9]+)");
  std::vector<std::string> tops;
  for (std::sregex_iterator it(text.begin(), text.end(), note), end; it != end; ++it) tops.push_back((*it)[2]);
  ASSERT_EQ(tops.size(), 2u) << text;
  EXPECT_EQ(tops[0], tops[1]);
}

}  // namespace
