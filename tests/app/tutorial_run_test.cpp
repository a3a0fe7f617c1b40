// The tutorial as the offer starts it, in the built game on the stepped
// clock: the coach sets up, a player who fires at nothing is shown the
// first hint at row 236, the scripted prompts and the fuel hint are
// answered with fire, the rewind hint waits for a rewind, and the song-over
// screen gives the coach's prompt. Each key waits on the note before it.
#include <gtest/gtest.h>

#include <string>

#include "support/game_copy.h"

namespace {

// Fire a second and a half after the pop-up opened (it answers after one).
std::string tr_answer(const char* hint, int occurrence) { return game_script_press_after(hint, 15, "Space", occurrence); }

// One play of the tutorial that fires at nothing: the first hint, the fuel
// hint, and the rewind hint answered by holding the rewind for two seconds.
std::string tr_play(int occurrence) {
  const std::string rewind = " after " + std::to_string(occurrence) + " \"tutorial hint 271\" key ";
  return tr_answer("tutorial hint 371", occurrence) + tr_answer("tutorial hint 279", occurrence) + "20" + rewind +
         "down N\n" + "40" + rewind + "up N\n";
}

// The first song over gives the saved game's one rewind reminder; its retry
// plays the tutorial again, and the second song over gives the coach's prompt.
TEST(TutorialRun, TheCoachHintsAtMissesWaitsForARewindAndPromptsAtTheSongOver) {
  const GameCopy game;
  const std::string script =
      game_script_press_after("flow push front end 19", 30, "Return") +  // main menu: play
      game_script_press_after("flow push front end 24", 30, "Return") +  // the main mode
      game_script_press_after("flow push front end 23", 20, "Return") +  // the tutorial offer: yes
      tr_play(1) + game_script_press_after("flow replace in game 19", 40, "Return") +  // retry
      tr_play(2) + game_script_quit_after("tutorial prompt", 30);
  const std::string text = game_run_scripted(game, script.c_str(), "12000", kGameHangSeconds, kGameSteppedClock);
  size_t at = 0;
  for (const char* step :
       {"flow push front end 23", "tutorial coach set up", "flow push in game 22", "tutorial hint 371",
        "tutorial hint 279", "tutorial hint 271", "rewinds 1", "flow replace in game 19", "flow replace in game 22",
        "tutorial hint 371", "tutorial hint 271", "flow replace in game 19", "tutorial prompt 380"}) {
    const size_t found = text.find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing after the earlier steps: " << step << "\n" << text;
    at = found;
  }
  EXPECT_EQ(text.find("tutorial hint 372"), std::string::npos) << "the keyboard's texts\n" << text;
  EXPECT_EQ(text.find("tutorial hint 371", text.find("tutorial hint 279")), text.find("tutorial hint 371", text.find("flow replace in game 22")))
      << "hint 371 once a play\n" << text;
}

}  // namespace
