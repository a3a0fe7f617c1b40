// Every chart of song slots 0 and 9 can be met: the built game on the
// stepped clock plays each difficulty with a script made from its chart
// (tests/support/chart_play_script.h) and ends at a correct ratio of 1 and
// the top medal, which the save keeps.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data/save/record.h"
#include "support/chart_play_script.h"
#include "support/game_copy.h"
#include "support/save_builder.h"

// Named apart: the folder's tests compile as one unit.
namespace chart_plays {

constexpr int kTopMedal = 5;

// The main mode from a save whose unlocked row of every difficulty is the
// song's (the songs before it cleared): difficulty `difficulty`, the
// song `song` rows down the list, its chart played, the results page passed,
// then the hot key once the menus are back. The output of the run.
std::string play_chart(const GameCopy& game, int song, int difficulty) {
  SaveRecord record = make_save_record(0);
  for (uint32_t d = 0; d < 6; ++d) reinterpret_cast<uint8_t*>(&record)[kSaveSongProgressOffset + d] = uint8_t(song);
  std::filesystem::create_directories(game.folder.file("save"));
  game.folder.write("save/SAVE01.SAV", seal_save(record));
  const ChartPlay chart = chart_play_read("song" + std::to_string(song) + "_d" + std::to_string(difficulty) + ".chart");
  // The difficulty menu opens on row 1: up to row 0, then down.
  std::string script = game_script_press_after("flow push front end 19", 30, "Return") +
                       game_script_press_after("flow push front end 24", 30, "Return") +
                       game_script_press_after("flow push front end 23", 20, "Escape") +
                       game_script_press_after("flow replace front end 21", 40, "Up");
  for (int d = 0; d < difficulty; ++d) script += game_script_press_after("flow replace front end 21", 48 + d * 8, "Down");
  script += game_script_press_after("flow replace front end 21", 100, "Return");
  for (int i = 0; i < song; ++i) script += game_script_press_after("flow push front end 20", 20 + i * 8, "Down");
  script += game_script_press_after("flow push front end 20", 110, "Return") + chart_play_script(chart, difficulty, false) +
            game_script_press_after("in game 23", 30, "Return") + game_script_press_after("in game 23", 60, "Return") +
            game_script_press_after("in game 23", 90, "Return") + game_script_quit_after("flow pop 1", 30) +
            // The last song's results roll the credits: the run ends as they begin.
            game_script_quit_after("in game flow replace by 22", 5);
  return game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, kGameSteppedClock);
}

SaveResult saved_result(const GameCopy& game, int song, int difficulty) {
  SaveResult result{};
  const std::vector<uint8_t> save = game.folder.read("save/SAVE01.SAV");
  const size_t at = offsetof(SaveRecord, results) + sizeof(SaveResult) * size_t(song * 6 + difficulty);
  if (save.size() >= kSaveMinSize && at + sizeof result <= save.size()) std::memcpy(&result, &save[at], sizeof result);
  return result;
}

// The failures a run noted, one a line, for the message of a play that
// missed.
std::string failures(const std::string& text) {
  std::string out;
  for (const char* what : {"play failure:", "song result:"})
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      out += text.substr(at, text.find('\n', at) - at) + "\n";
  return out;
}

// On the stepped clock the music stream waits for its reads, so a loaded
// machine plays the same as a quiet one: one play a chart.
void play_every_difficulty(int song) {
  for (int difficulty = 0; difficulty < 6; ++difficulty) {
    const GameCopy game;
    const std::string text = play_chart(game, song, difficulty);
    const SaveResult result = saved_result(game, song, difficulty);
    const std::string missed = failures(text);
    EXPECT_NE(text.find("flow replace in game 23"), std::string::npos)
        << "song " << song << " difficulty " << difficulty << " reached no results\n" << text;
    EXPECT_NE(text.find("song result: correct ratio 1.0000, medal 5"), std::string::npos)
        << "song " << song << " difficulty " << difficulty << "\n" << missed;
    EXPECT_EQ(result.best_medal, kTopMedal) << "song " << song << " difficulty " << difficulty;
    EXPECT_EQ(result.played, 1);
  }
}

TEST(ChartPlays, EveryChartOfTheFirstSongPlaysToAllCorrectAndTheTopMedal) { play_every_difficulty(0); }

TEST(ChartPlays, EveryChartOfThePathStagesSongPlaysToAllCorrectAndTheTopMedal) { play_every_difficulty(9); }

}  // namespace chart_plays
