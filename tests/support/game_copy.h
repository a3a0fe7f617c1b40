// The built game in a folder of the test's own: a copy of the program beside
// a link to the build's archive. A run writes its saves and display settings
// beside the program, so tests that run the game see none of each other's
// (a run on the recording device would leave settings without bloom for the
// next).
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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
    set_window(800, 600);
  }
  // The window the settings keep, as the video options write it.
  void set_window(int width, int height) const {
    const std::string size = std::to_string(width) + " " + std::to_string(height);
    const std::string settings =
        "-2147483648 -2147483648 " + size + " 0 24 " + std::to_string(width) + "x" + std::to_string(height) + "\n";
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
// Seconds without a line of output that end a run as hung. A run that goes
// on writing its notes is never cut, however busy the machine; the tests that
// run the game have a ctest timeout above their runs' (tests/app/game_runs.cmake).
constexpr int kGameHangSeconds = 900;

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

// Runs `command` through the shell in a process group of its own, with no
// input, its standard output and error into the returned text. When `idle_seconds` pass
// without any output the group is killed as hung (a line says so); the exit
// code goes into `exit_code` (128 + the signal when a signal ended it, -1
// when the run could not start).
inline std::string game_run_watched(const std::string& command, int idle_seconds, int* exit_code) {
  if (exit_code) *exit_code = -1;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "no pipe";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return "the run could not start";
  }
  std::string text;
  char buffer[4096];
  using Clock = std::chrono::steady_clock;
  Clock::time_point last = Clock::now();
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, 1000);
    if (ready > 0) {
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n == 0) break;
      if (n > 0) {
        text.append(buffer, size_t(n));
        last = Clock::now();
      }
      continue;
    }
    if (Clock::now() - last > std::chrono::seconds(idle_seconds)) {
      kill(-pid, SIGKILL);
      text += "(no output for " + std::to_string(idle_seconds) + " s: the run was stopped as hung)\n";
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (exit_code) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return text;
}

// Runs the copy on the recording device with a KELVO_INPUT script (its lines)
// and KELVO_NOTES for `frames` frames, stopped as hung after
// `timeout_seconds` without output, with `env` (VAR=value ...) besides; the
// output, and the exit code into `exit_code` when given (128 + the signal
// when a signal ended it).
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
                              " exec '" + game.program + "'";
  const std::string text = game_run_watched(command, timeout_seconds, exit_code);
  std::remove(path);
  return text;
}
