// The built game in a folder of the test's own: a copy of the program beside
// a link to the build's archive. A run writes its saves and display settings
// beside the program, so tests that run the game see none of each other's
// (a run on the recording device would leave settings without bloom for the
// next).
#pragma once
#include <stdlib.h>
#include <sys/wait.h>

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
    // The default window and the default quality of an unknown processor, as
    // a player who kept them already has in the settings:
    // the first start's display set-up does not come between a script and
    // the main menu.
    fs::create_directories(folder.file("save"));
    const std::string settings = "-2147483648 -2147483648 800 600 0 24 800x600\n";
    folder.write("save/video.set", std::vector<uint8_t>(settings.begin(), settings.end()));
  }
};

// The stepped frame clock for runs whose steps wait on notes: a tenth of a
// second a round, the song clock's longest step.
constexpr const char* kGameSteppedClock = "KELVO_FRAME_SECONDS=0.1";
// Rounds that end a run that went astray. A run that goes as scripted ends
// itself on a note (game_script_quit_after); loads take more rounds on a
// busier machine, so the guard leaves room for many times a quiet run's.
constexpr const char* kGameFrameGuard = "60000";
// Seconds that end a run that hangs without pumping rounds; the tests that
// run the game have a ctest timeout above their runs' (tests/app/game_runs.cmake).
constexpr int kGameHangSeconds = 600;

// A key pressed `rounds` after the `occurrence`-th note containing `anchor`
// and let go three rounds later, as two script lines.
inline std::string game_script_press_after(const char* anchor, int rounds, const char* key, int occurrence = 1) {
  const std::string at = " after " + std::to_string(occurrence) + " \"" + anchor + "\" key ";
  return std::to_string(rounds) + at + "down " + key + "\n" + std::to_string(rounds + 3) + at + "up " + key + "\n";
}

// The engine's hot key (Alt+F4) `rounds` after the `occurrence`-th note
// containing `anchor`: the run ends once its last step is seen.
inline std::string game_script_quit_after(const char* anchor, int rounds, int occurrence = 1) {
  const std::string at =
      std::to_string(rounds) + " after " + std::to_string(occurrence) + " \"" + anchor + "\" key down ";
  return at + "Left Alt\n" + at + "F4\n";
}

// Runs the copy on the recording device with a KELVO_INPUT script (its lines)
// and KELVO_NOTES for `frames` frames, under `timeout_seconds`, with `env`
// (VAR=value ...) besides; the output, and the exit code into `exit_code`
// when given (128 + the signal when a signal ended it).
inline std::string game_run_scripted(const GameCopy& game, const char* lines, const char* frames,
                                     int timeout_seconds = kGameHangSeconds, const char* env = "",
                                     int* exit_code = nullptr) {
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
  const int status = out ? pclose(out) : -1;
  if (exit_code) *exit_code = status == -1 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::remove(path);
  return text;
}
