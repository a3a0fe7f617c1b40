// The built game on the stepped clock (a tenth of a second a frame): the
// main mode's song slot 0 played from its chart with the number keys in
// place of the step keys, 1 for lane 0 and 2 for lane 1. The keyboard has
// no frets, but its number keys pick lanes as frets would: the ship reaches
// every note, never runs out of fuel, and the save keeps the clear.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "data/save/record.h"
#include "support/chart_play_script.h"
#include "support/game_copy.h"

// Named apart: the folder's tests compile as one unit.
namespace number_keys_run {

constexpr const char* kSteppedClock = "KELVO_FRAME_SECONDS=0.1";
constexpr const char* kFrameGuard = "9000";
constexpr int kRunSeconds = 280;

// A key pressed `rounds` after the first note containing `anchor` and let go
// three rounds later.
std::string press_after(const char* anchor, int rounds, const char* key) {
  const std::string at = std::string(" after 1 \"") + anchor + "\" key ";
  return std::to_string(rounds) + at + "down " + key + "\n" + std::to_string(rounds + 3) + at + "up " + key + "\n";
}

// Every tap of `from` in the script becomes a tap of `to` (the arrows held
// to escape a dodge item stay arrows: a picked lane steers no way).
std::string swap_key(std::string script, const std::string& from, const std::string& to) {
  for (const char* verb : {"key tap "}) {
    const std::string old_command = verb + from + "\n", new_command = verb + to + "\n";
    for (size_t at = script.find(old_command); at != std::string::npos; at = script.find(old_command, at + 1))
      script.replace(at, old_command.size(), new_command);
  }
  return script;
}

TEST(SongResults, TheNumberKeysPickTheLanesOfTheMainModesFirstSongToItsClear) {
  const ChartPlay chart = chart_play_read("song0_d0.chart");
  ASSERT_EQ(chart.level.lanes, 2);
  const std::string arrows = chart_play_script(chart);
  const std::string numbers = swap_key(swap_key(arrows, "Up", "1"), "Down", "2");
  ASSERT_EQ(numbers.find("key tap Up"), std::string::npos);
  ASSERT_NE(numbers.find("key tap 2"), std::string::npos);
  const GameCopy game;
  // Main mode, the tutorial declined, difficulty 0, song slot 0; the
  // results page's tally and page, then the message of the song it unlocked.
  const std::string text = game_run_scripted(
      game,
      (press_after("flow push front end 19", 30, "Return") + press_after("flow push front end 24", 30, "Return") +
       press_after("flow push front end 23", 20, "Escape") + press_after("front end 21", 40, "Up") +
       press_after("front end 21", 70, "Return") + press_after("flow push front end 20", 30, "Return") + numbers +
       press_after("in game 23", 30, "Return") + press_after("in game 23", 60, "Return") +
       press_after("in game 23", 90, "Return") + "30 after 1 \"flow pop 1\" key down Left Alt\n" +
       "30 after 1 \"flow pop 1\" key down F4\n")
          .c_str(),
      kFrameGuard, kRunSeconds, kSteppedClock);
  ASSERT_NE(text.find("song bar 99 starts"), std::string::npos) << text;
  EXPECT_EQ(text.find("in game 18"), std::string::npos) << "the ship never runs out of fuel\n" << text;
  EXPECT_NE(text.find("flow pop in game 23"), std::string::npos) << "the results were shown\n" << text;
  const std::vector<uint8_t> save = game.folder.read("save/SAVE01.SAV");
  ASSERT_GE(save.size(), kSaveMinSize);
  SaveResult result{};
  std::memcpy(&result, &save[offsetof(SaveRecord, results)], sizeof result);
  EXPECT_EQ(result.played, 1);
  EXPECT_GE(result.best_medal, 1) << "most notes caught in their lanes\n" << text;
  EXPECT_LT(result.lowest_score, kSaveNoScore);
}

}  // namespace number_keys_run
