// The game run unattended with scripted input: Alt+F4 at frame 50 ends the
// run there, through the engine's key listener, with exit code 0; scripted
// mouse moves and clicks reach the menus' pointer through the window.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "support/game_copy.h"
#include "support/test_paths.h"

namespace {

TEST(ScriptedInput, AltF4AtFrameFiftyEndsTheRun) {
  const GameCopy game;
  char path[] = "/tmp/kelvo_input_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* script = fdopen(fd, "w");
  std::fputs("# the engine's hot key\n50 key down Left Alt\n50 key down F4\n", script);
  std::fclose(script);
  // Without the script the frame limit would outlast the hang guard.
  const std::string command = std::string("SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy KELVO_GPU=recording ") +
                              "KELVO_FRAMES=100000 KELVO_MSGBOX_ANSWER=no KELVO_INPUT=" + path + " exec '" + game.program +
                              "'";
  int code = -1;
  const std::string text = game_run_watched(command, kGameHangSeconds, &code);
  std::remove(path);
  EXPECT_EQ(code, 0) << text;
}

TEST(ScriptedInput, PointerLinesMoveThePointerAndClick) {
  const GameCopy game;
  // A click in the middle of the window, a held button moved away (no new
  // click), then a click near the top-left corner, once the main menu is up
  // (after the loading slideshow).
  std::string script;
  const char* const lines[] = {"10 pointer move 640 360", "11 pointer down left",  "13 pointer move 300 200",
                               "14 pointer up left",      "16 pointer move 100 50", "17 pointer down left",
                               "18 pointer up left",      "19 pointer down extra1", "20 pointer up extra1"};
  for (const char* line : lines) {
    const std::string l = line;
    const size_t space = l.find(' ');
    script += l.substr(0, space) + " after 1 \"flow push front end 19\"" + l.substr(space) + "\n";
  }
  script += game_script_quit_after("flow push front end 19", 60);
  const std::string text = game_run_scripted(game, script.c_str(), kGameFrameGuard);
  const std::regex click("pointer click at (-?[0-9]+),(-?[0-9]+) on nothing");
  std::vector<std::pair<int, int>> clicks;
  for (std::sregex_iterator it(text.begin(), text.end(), click), end; it != end; ++it)
    clicks.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
  ASSERT_EQ(clicks.size(), 2u) << "only left presses click\n" << text;
  // The middle of a window whose size the platform chose: virtual units
  // across a 720-unit height.
  EXPECT_GT(clicks[0].first, 200);
  EXPECT_GT(clicks[0].second, 200);
  EXPECT_LT(clicks[1].first, clicks[0].first);
  EXPECT_LT(clicks[1].second, clicks[0].second);
}

// The hang guard of the game runs counts silence, not the whole run: a run
// that goes on talking past the guard is never cut, however long it takes,
// and a silent one is stopped with a line saying so.
TEST(ScriptedInput, TheHangGuardStopsOnlyASilentRun) {
  int code = -1;
  const std::string talking =
      game_run_watched("for i in 1 2 3 4 5 6 7 8 9 10 11 12; do echo step; sleep 0.25; done", 2, &code);
  EXPECT_EQ(code, 0) << talking;
  EXPECT_EQ(talking.find("hung"), std::string::npos) << talking;
  const std::string silent = game_run_watched("echo start; exec sleep 60", 1, &code);
  EXPECT_EQ(code, 128 + SIGKILL) << silent;
  EXPECT_NE(silent.find("stopped as hung"), std::string::npos) << silent;
  EXPECT_EQ(silent.find("start"), 0u) << "what it said before is kept";
}

}  // namespace
