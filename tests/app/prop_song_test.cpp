// The prop stage's song in the running game: chosen from the song select
// once the songs before it are cleared, it builds its props and, in free play,
// runs to its end on the stepped clock and reaches the song's end screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "data/save/record.h"
#include "support/game_copy.h"
#include "support/save_builder.h"

namespace {

TEST(PropSong, SongSlotThreePlaysToItsEndOnTheStageProps) {
  const GameCopy game;
  SaveRecord record = make_save_record(0);
  for (uint32_t d = 0; d < 6; ++d) reinterpret_cast<uint8_t*>(&record)[kSaveSongProgressOffset + d] = 3;
  std::filesystem::create_directories(game.folder.file("save"));
  game.folder.write("save/SAVE01.SAV", seal_save(record));
  // Free play, the first difficulty, song slot 3: the song runs to its end
  // without being played.
  std::string script = game_script_press_after("flow push front end 19", 30, "Return") +
                       game_script_press_after("flow push front end 24", 20, "Down") +
                       game_script_press_after("flow push front end 24", 30, "Down") +
                       game_script_press_after("flow push front end 24", 40, "Return") +
                       game_script_press_after("flow push front end 21", 20, "Up") +
                       game_script_press_after("flow push front end 21", 30, "Return");
  for (int i = 0; i < 3; ++i)  // down the song rows to slot 3
    script += game_script_press_after("flow push front end 20", 40 + i * 30, "Down");
  script += game_script_press_after("flow push front end 20", 180, "Return") + game_script_quit_after("in game 23", 30);
  const std::string text =
      game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, kGameSteppedClock);
  const char* const steps[] = {"flow push front end 20", "prop stage built", "flow push in game 22",
                               "song bar 80 starts", "in game 23"};
  size_t at = 0;
  for (const char* step : steps) {
    const size_t found = text.find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing after the earlier steps: " << step << "\n" << text;
    at = found;
  }
  // The first difficulty's two movers, all seven channel props, the nine
  // rings and the 72 items.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m,
                                std::regex("prop stage built: movers ([0-9]+), channel props ([0-9]+), rings ([0-9]+), "
                                           "items ([0-9]+)")))
      << text;
  EXPECT_EQ(m[1], "2");
  EXPECT_EQ(m[2], "7");
  EXPECT_EQ(m[3], "9");
  EXPECT_EQ(m[4], "72");
  EXPECT_EQ(text.find("song start refused"), std::string::npos) << text;
}

}  // namespace
