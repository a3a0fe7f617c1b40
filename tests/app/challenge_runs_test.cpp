// The built game plays a challenge from the progression map: a saved game
// with challenges 3 and 2 passed, the play menu's map item, the cursor over
// the two to challenge 0, its song played by the chart's script to the end,
// its result ranked and kept in the saved game, and the map then grows the
// stretch the pass opened.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data/save/record.h"
#include "support/chart_play_script.h"
#include "support/game_copy.h"
#include "support/save_builder.h"
#include "support/song_select_script.h"

namespace {

TEST(ChallengeRuns, AChallengeChosenOnTheMapIsPlayedRankedAndKept) {
  const ChartPlay chart = chart_play_read("song0_d0.chart");
  const GameCopy game;
  game_save_challenges_passed(game, {3, 2});
  const std::string script =
      game_script_press_after("flow push front end 19", 30, "Return") +
      game_script_press_after("flow push front end 24", 30, "Down") +
      game_script_press_after("flow push front end 24", 40, "Return") +
      // The map first grows the stretch the saved ranks opened, then the
      // cursor glides along the row to challenge 0 and the view closes in.
      game_script_press_after("map reveal grown", 2, "Right") +
      game_script_press_after("map reveal grown", 10, "Right") +
      game_script_press_after("map reveal grown", 18, "Right") +
      game_script_press_after("map reveal grown", 30, "Return") +
      game_script_press_after("map close view", 10, "Return") + chart_play_script(chart) +
      game_script_press_after("in game 23", 30, "Return") + game_script_press_after("in game 23", 60, "Return") +
      game_script_press_after("in game 23", 90, "Return") +
      // Back on the map, the stretch the pass opened grows.
      game_script_quit_after("map reveal grown", 5, 2);
  const std::string text =
      game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, kGameSteppedClock);
  EXPECT_NE(text.find("map models bound 13, level bone 4"), std::string::npos) << "the level model's core turns";
  // The ships' models come with the package, after the load's binding: bound
  // then, the menu ship draws on the cursor.
  EXPECT_NE(text.find("models bound on arrival "), std::string::npos);
  const size_t result = text.find("challenge 0 result: passed 1, rank ");
  ASSERT_NE(result, std::string::npos) << text;
  const int rank = std::stoi(text.substr(result + std::string("challenge 0 result: passed 1, rank ").size()));
  EXPECT_GE(rank, 1);
  EXPECT_LE(rank, 12);
  const size_t first_reveal = text.find("map reveal grown");
  EXPECT_NE(text.find("map reveal grown", first_reveal + 1), std::string::npos) << "the map shows what opened\n" << text;
  EXPECT_EQ(text.find("in game 18"), std::string::npos) << "the ship never runs out of fuel\n" << text;
  const std::vector<uint8_t> save = game.folder.read("save/SAVE01.SAV");
  ASSERT_GE(save.size(), kSaveMinSize);
  EXPECT_EQ(save[offsetof(SaveRecord, challenge_ranks) + 0], uint8_t(rank)) << "family 0's nibble";
  EXPECT_EQ(save[offsetof(SaveRecord, challenge_ranks) + 3], 0x05);
  uint64_t mask = 0;
  std::memcpy(&mask, save.data() + offsetof(SaveRecord, unlocked_levels), sizeof mask);
  EXPECT_EQ(mask, 0u) << "challenge 0 opens only challenges";
}

// A shot of the map when asked for (KELVO_MAP_SHOT names the PNG, the OpenGL
// device draws it): the overview after the saved ranks' reveal, or with
// KELVO_MAP_CLOSE the close view on challenge 0.
TEST(ChallengeRuns, TheMapsShotWhenAskedFor) {
  const char* shot = std::getenv("KELVO_MAP_SHOT");
  if (!shot) GTEST_SKIP() << "no KELVO_MAP_SHOT";
  const GameCopy game;
  game_save_challenges_passed(game, {3, 2});
  std::string script = game_script_press_after("flow push front end 19", 30, "Return") +
                       game_script_press_after("flow push front end 24", 30, "Down") +
                       game_script_press_after("flow push front end 24", 40, "Return");
  if (std::getenv("KELVO_MAP_CLOSE"))
    script += game_script_press_after("map reveal grown", 2, "Right") +
              game_script_press_after("map reveal grown", 10, "Right") +
              game_script_press_after("map reveal grown", 18, "Right") +
              game_script_press_after("map reveal grown", 30, "Return") + game_script_quit_after("map close view", 30);
  else
    script += game_script_quit_after("map reveal grown", 20);
  const std::string env = std::string(kGameSteppedClock) + " KELVO_GPU=gl KELVO_SCREENSHOT=" + shot;
  const std::string text = game_run_scripted(game, script.c_str(), "3000", kGameHangSeconds, env.c_str());
  std::fputs(text.c_str(), stderr);
  EXPECT_NE(text.find("map reveal grown"), std::string::npos) << text;
}

}  // namespace
