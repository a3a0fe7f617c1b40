// The built game, run headless on the archive that the build compiles from
// content/: it mounts the archive, loads the global database, completes the
// start-up package and runs its frames.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "support/test_paths.h"

namespace {

TEST(GameStartup, TheGameCompletesTheStartupPackageOfItsOwnArchive) {
  const std::string command =
      "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy KELVO_GPU=recording KELVO_FRAMES=20 KELVO_NOTES=1 "
      "KELVO_MSGBOX_ANSWER=no timeout 60 '" KELVO_GAME_PATH "' 2>&1";
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
  const int status = pclose(out);
  ASSERT_TRUE(WIFEXITED(status)) << text;
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  EXPECT_NE(text.find("kelvo: start-up package complete"), std::string::npos) << text;
}

}  // namespace
