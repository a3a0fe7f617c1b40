// The built game's sound device: it mixes headless into a WAV copy, and
// without a device it says so and ends with exit code 255.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/game_copy.h"
#include "support/test_paths.h"

namespace {

struct GameRun {
  int code;
  std::string text;
};

GameRun run_game(const std::string& env) {
  const GameCopy game;
  const std::string command =
      "SDL_VIDEODRIVER=offscreen KELVO_GPU=recording KELVO_FRAMES=10 KELVO_MSGBOX_ANSWER=no " + env + " exec '" +
      game.program + "'";
  GameRun r{-1, ""};
  r.text = game_run_watched(command, kGameHangSeconds, &r.code);
  return r;
}

TEST(GameAudio, TheMixReachesTheWavCopyHeadless) {
  const std::string wav = "/tmp/kelvo_game_audio_" + std::to_string(getpid()) + ".wav";
  const GameRun r = run_game("SDL_AUDIODRIVER=dummy KELVO_AUDIO=null KELVO_AUDIO_WAV=" + wav);
  EXPECT_EQ(r.code, 0) << r.text;
  FILE* f = std::fopen(wav.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char head[12] = {};
  EXPECT_EQ(std::fread(head, 1, 12, f), 12u);
  std::fclose(f);
  std::remove(wav.c_str());
  EXPECT_EQ(std::string(head, 4), "RIFF");
  EXPECT_EQ(std::string(head + 8, 4), "WAVE");
}

TEST(GameAudio, TheStartUpBindsEverySoundSlot) {
  // The run ends a few rounds after the start-up package is complete, however
  // long it takes to arrive on a busy machine (the sanitizer build).
  const GameCopy game;
  int exit_code = -1;
  const std::string text =
      game_run_scripted(game, game_script_quit_after("start-up package complete", 5).c_str(), kGameFrameGuard,
                        kGameHangSeconds, "KELVO_AUDIO=null KELVO_FRAME_SECONDS=0.1", &exit_code);
  EXPECT_EQ(exit_code, 0) << text;
  EXPECT_NE(text.find("kelvo: sound slots bound 82"), std::string::npos) << text;
}

TEST(GameAudio, NoDeviceEndsWithTheMessageAndCode255) {
  const GameRun r = run_game("SDL_AUDIODRIVER=no_such_driver");
  EXPECT_EQ(r.code, 255) << r.text;
  EXPECT_NE(r.text.find("Cannot find an audio device."), std::string::npos) << r.text;
}

}  // namespace
