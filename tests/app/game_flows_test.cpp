// The built game driven by keys from boot into a song: main menu, play menu,
// the tutorial offer declined, difficulty 0, song slot 0, a pause and its
// count-in back into the song, each screen change read from the notes. Each
// key waits on the note of the screen it is for, on the stepped clock, so
// that loads of any length keep the order.
#include <gtest/gtest.h>

#include <string>

#include "data/save/record.h"
#include "support/game_copy.h"
#include "support/save_builder.h"

namespace {

TEST(GameFlows, KeysLeadFromTheMainMenuIntoSongSlotZeroAndBackFromAPause) {
  const GameCopy game;
  const std::string text = game_run_scripted(
      game,
      (game_script_press_after("flow push front end 19", 30, "Return") +    // main menu: play
       game_script_press_after("flow push front end 24", 30, "Return") +    // play menu: the main mode
       game_script_press_after("flow push front end 23", 20, "Escape") +    // the tutorial offer: no
       game_script_press_after("flow replace front end 21", 70, "Return") + // difficulty 0
       game_script_press_after("flow push front end 20", 30, "Return") +    // song slot 0
       game_script_press_after("flow push in game 22", 40, "Escape") +      // pause
       game_script_press_after("flow push in game 20", 20, "Return") +      // resume
       game_script_quit_after("flow pop in game 21", 30))
          .c_str(),
      kGameFrameGuard, kGameHangSeconds, kGameSteppedClock);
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
  const std::string text = game_run_scripted(
      game,
      (game_script_press_after("flow push front end 19", 30, "Return") +
       game_script_press_after("flow push front end 24", 30, "Return") +
       game_script_press_after("flow push front end 23", 20, "Escape") +
       game_script_press_after("flow replace front end 21", 70, "Return") +
       game_script_press_after("flow push front end 20", 30, "Return") +
       game_script_press_after("flow replace in game 19", 30, "Down") +  // song over: quit
       game_script_press_after("flow replace in game 19", 40, "Return") +
       game_script_press_after("flow pop 1", 30, "Escape") +  // song select
       game_script_press_after("flow pop 1", 60, "Escape") +  // difficulty
       game_script_press_after("flow pop 1", 90, "Escape") +  // play menu
       game_script_quit_after("flow pop front end 24", 30))
          .c_str(),
      kGameFrameGuard, kGameHangSeconds, kGameSteppedClock);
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

// A saved game that has cleared the songs before the last at every
// difficulty: the song select offers the last row, song slot 9 on the path
// stage, and it starts.
TEST(GameFlows, OnceTheSongsBeforeItAreClearedTheSongSelectOffersThePathStagesSong) {
  const GameCopy game;
  SaveRecord record = make_save_record(0);
  for (uint32_t d = 0; d < 6; ++d) reinterpret_cast<uint8_t*>(&record)[kSaveSongProgressOffset + d] = 9;
  std::filesystem::create_directories(game.folder.file("save"));
  game.folder.write("save/SAVE01.SAV", seal_save(record));
  std::string script = game_script_press_after("flow push front end 19", 30, "Return") +
                       game_script_press_after("flow push front end 24", 30, "Return") +
                       game_script_press_after("flow push front end 23", 20, "Escape") +
                       game_script_press_after("flow replace front end 21", 70, "Return");
  for (int i = 0; i < 9; ++i)  // down the song rows to the last
    script += game_script_press_after("flow push front end 20", 20 + i * 8, "Down");
  script += game_script_press_after("flow push front end 20", 110, "Return") +
            game_script_quit_after("flow push in game 22", 30);
  const std::string text =
      game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, kGameSteppedClock);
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
