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
  // Without the script the frame limit would outlast the time limit.
  const std::string command = std::string("SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy KELVO_GPU=recording ") +
                              "KELVO_FRAMES=100000 KELVO_MSGBOX_ANSWER=no KELVO_INPUT=" + path + " timeout 60 '" +
                              game.program + "' 2>&1";
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
  const int status = pclose(out);
  std::remove(path);
  ASSERT_TRUE(WIFEXITED(status)) << text;
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
}

TEST(ScriptedInput, PointerLinesMoveThePointerAndClick) {
  const GameCopy game;
  // A click in the middle of the window, a held button moved away (no new
  // click), then a click near the top-left corner.
  const std::string text = game_run_scripted(game,
                                        "100 pointer move 640 360\n101 pointer down left\n103 pointer move 300 200\n"
                                        "104 pointer up left\n106 pointer move 100 50\n107 pointer down left\n"
                                        "108 pointer up left\n109 pointer down extra1\n110 pointer up extra1\n",
                                        "160");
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

}  // namespace
