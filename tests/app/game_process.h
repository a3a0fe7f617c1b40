// The built game run as a child process, headless, for the tests that watch
// what it says and how it ends: a copy in a folder of the test's (with the
// archive the test put there), or the build's own.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/game_copy.h"
#include "support/test_paths.h"

struct GameProcessRun {
  int exit_code = -1;  // 128 + the signal when a signal ended it
  std::string text;    // standard output and error
};

// Runs `game` with the headless settings, `env` before it (VAR=value ...),
// stopped as hung after `limit_seconds` without output (runs end on their
// frame limit or their script, however busy the machine).
inline GameProcessRun game_process_run(const std::string& game, const std::string& env,
                                       int limit_seconds = kGameHangSeconds) {
  const std::string command = "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy KELVO_GPU=recording KELVO_MSGBOX_ANSWER=no " +
                              env + " exec '" + game + "'";
  GameProcessRun run;
  run.text = game_run_watched(command, limit_seconds, &run.exit_code);
  return run;
}

// A copy of the game in `folder`, so that it reads the archive there.
inline std::string game_process_copy(const std::string& folder) {
  const std::string game = folder + "/kelvostrun";
  std::filesystem::copy_file(KELVO_GAME_PATH, game, std::filesystem::copy_options::overwrite_existing);
  return game;
}
