// The built game in a folder of the test's own: a copy of the program beside
// a link to the build's archive. A run writes its saves and display settings
// beside the program, so tests that run the game see none of each other's
// (a run on the recording device would leave settings without bloom for the
// next).
#pragma once
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/temp_folder.h"
#include "support/test_paths.h"

struct GameCopy {
  TempFolder folder;
  std::string program;  // the copy's absolute path

  GameCopy() {
    namespace fs = std::filesystem;
    const fs::path built(KELVO_GAME_PATH);
    program = folder.file("kelvostrun");
    fs::copy_file(built, program, fs::copy_options::overwrite_existing);
    const fs::path archive = built.parent_path() / "kelvo.wad";
    std::error_code linked;
    fs::create_hard_link(archive, folder.file("kelvo.wad"), linked);
    if (linked) fs::copy_file(archive, folder.file("kelvo.wad"), fs::copy_options::overwrite_existing);
  }
};

// Runs the copy on the recording device with a KELVO_INPUT script (its lines)
// and KELVO_NOTES for `frames` frames, under `timeout_seconds`, with `env`
// (VAR=value ...) besides; the output.
inline std::string game_run_scripted(const GameCopy& game, const char* lines, const char* frames,
                                     int timeout_seconds = 60, const char* env = "") {
  char path[] = "/tmp/kelvo_input_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "no script file";
  FILE* script = fdopen(fd, "w");
  std::fputs(lines, script);
  std::fclose(script);
  const std::string command = std::string("SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy KELVO_GPU=recording ") +
                              env + " KELVO_NOTES=1 KELVO_FRAMES=" + frames + " KELVO_MSGBOX_ANSWER=no KELVO_INPUT=" + path +
                              " timeout " + std::to_string(timeout_seconds) + " '" + game.program + "' 2>&1";
  FILE* out = popen(command.c_str(), "r");
  std::string text;
  char buffer[512];
  while (out && std::fgets(buffer, sizeof buffer, out)) text += buffer;
  if (out) pclose(out);
  std::remove(path);
  return text;
}
