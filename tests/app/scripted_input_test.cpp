// The game run unattended with scripted keys: Alt+F4 at frame 50 ends the
// run there, through the engine's key listener, with exit code 0.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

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

}  // namespace
