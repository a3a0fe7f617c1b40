// The built game driven by keys from boot into a song: main menu, play menu,
// the tutorial offer declined, difficulty 0, song slot 0, a pause and its
// count-in back into the song, each screen change read from the notes.
#include <gtest/gtest.h>

#include <string>

#include "data/save/record.h"
#include "support/game_copy.h"
#include "support/save_builder.h"

namespace {

TEST(GameFlows, KeysLeadFromTheMainMenuIntoSongSlotZeroAndBackFromAPause) {
  const GameCopy game;
  const std::string text = game_run_scripted(game,
                                    "120 key down Return\n124 key up Return\n"  // main menu: play
                                    "200 key down Return\n204 key up Return\n"  // play menu: the main mode
                                    "300 key down Escape\n304 key up Escape\n"  // the tutorial offer: no
                                    "400 key down Return\n404 key up Return\n"  // difficulty 0
                                    "500 key down Return\n504 key up Return\n"  // song slot 0
                                    "900 key down Escape\n904 key up Escape\n"  // pause
                                    "1000 key down Return\n1004 key up Return\n",  // resume
                                    "1300", 120);
  // Each screen change in order; a later one is looked for after the earlier.
  const char* const steps[] = {
      "flow push front end 19",      "flow push front end 24",    "flow push front end 23",
      "flow replace front end 21",   "flow push front end 20",    "flow push 1\n",
      "flow push in game 22",        "flow push in game 20",      "flow replace in game 21",
      "flow pop in game 21",
  };
  size_t at = 0;
  for (const char* step : steps) {
    const size_t found = text.find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing after the earlier steps: " << step << "\n" << text;
    at = found;
  }
  EXPECT_EQ(text.find("song start refused"), std::string::npos) << text;
  EXPECT_EQ(text.find("in game flow"), std::string::npos) << "each change is noted once, by the flow stack\n" << text;
}

// Without a shot fired the fuel runs out: the failure, the song-over menu's
// quit back to the song select, then back out to the main menu.
TEST(GameFlows, AnUnplayedSongFailsAndItsQuitLeadsBackToTheMainMenu) {
  const GameCopy game;
  const std::string text = game_run_scripted(game,
                                             "120 key down Return\n124 key up Return\n"
                                             "200 key down Return\n204 key up Return\n"
                                             "300 key down Escape\n304 key up Escape\n"
                                             "400 key down Return\n404 key up Return\n"
                                             "500 key down Return\n504 key up Return\n"
                                             "2500 key down Down\n2504 key up Down\n"        // song over: quit
                                             "2560 key down Return\n2564 key up Return\n"
                                             "2700 key down Escape\n2704 key up Escape\n"    // song select
                                             "2780 key down Escape\n2784 key up Escape\n"    // difficulty
                                             "2860 key down Escape\n2864 key up Escape\n",   // play menu
                                             "2950", 150);
  const char* const steps[] = {
      "flow push 1\n",          "flow replace in game 18",   "flow replace in game 19",   "flow pop in game 19",
      "flow pop 1\n",         "flow pop front end 20",      "flow pop front end 21",      "flow pop front end 24",
  };
  size_t at = 0;
  for (const char* step : steps) {
    const size_t found = text.find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing after the earlier steps: " << step << "\n" << text;
    at = found;
  }
}

// A saved game that has cleared the first song at every difficulty: the
// song select offers the last row, song slot 9 on the path stage, and it
// starts.
TEST(GameFlows, OnceTheFirstSongIsClearedTheSongSelectOffersThePathStagesSong) {
  const GameCopy game;
  SaveRecord record = make_save_record(0);
  for (uint32_t d = 0; d < 6; ++d) reinterpret_cast<uint8_t*>(&record)[kSaveSongProgressOffset + d] = 1;
  std::filesystem::create_directories(game.folder.file("save"));
  game.folder.write("save/SAVE01.SAV", seal_save(record));
  std::string script =
      "120 key down Return\n124 key up Return\n"
      "200 key down Return\n204 key up Return\n"
      "300 key down Escape\n304 key up Escape\n"
      "400 key down Return\n404 key up Return\n";
  for (int i = 0; i < 9; ++i) {  // down the song rows to the last
    const int f = 480 + i * 16;
    script += std::to_string(f) + " key down Down\n" + std::to_string(f + 4) + " key up Down\n";
  }
  script += "660 key down Return\n664 key up Return\n";
  const std::string text = game_run_scripted(game, script.c_str(), "1100", 150);
  const char* const steps[] = {"flow push front end 20", "flow push 1\n", "flow push in game 22"};
  size_t at = 0;
  for (const char* step : steps) {
    const size_t found = text.find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing after the earlier steps: " << step << "\n" << text;
    at = found;
  }
  EXPECT_EQ(text.find("song start refused"), std::string::npos) << text;
}

}  // namespace
