// Start-up of the built game on the recording device: from exec to the main
// menu's first frame (the frame after the note that pushes it), on the real
// clock, splash included. Each run is a copy of the program in a folder of
// its own (its saves and display settings stay there), ended by Alt+F4 once
// the menu is up. The figure to read is the minimum: the machine may be
// busy with other work.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kMenuNote = "kelvo: flow push front end 19";

// The program and its archive in a fresh folder; the folder's path.
fs::path copy_game() {
  const fs::path built(KELVO_GAME_PATH);
  char name[] = "/tmp/kelvo_startup_XXXXXX";
  const char* made = mkdtemp(name);
  if (!made) return {};
  const fs::path dir(made);
  fs::copy_file(built, dir / "kelvostrun", fs::copy_options::overwrite_existing);
  std::error_code linked;
  fs::create_hard_link(built.parent_path() / "kelvo.wad", dir / "kelvo.wad", linked);
  if (linked) fs::copy_file(built.parent_path() / "kelvo.wad", dir / "kelvo.wad", fs::copy_options::overwrite_existing);
  const std::string script = std::string("1 after 1 \"flow push front end 19\" key down Left Alt\n") +
                             "1 after 1 \"flow push front end 19\" key down F4\n";
  if (FILE* f = std::fopen((dir / "quit.txt").c_str(), "w")) {
    std::fputs(script.c_str(), f);
    std::fclose(f);
  }
  return dir;
}

// Seconds from exec to the menu's note, or a negative value when the run
// never reached it.
double one_start(const fs::path& dir) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1.0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", 1, 0);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  for (const char* v : {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "KELVO_GPU=recording", "KELVO_NOTES=1",
                        "KELVO_FRAMES=20000", "KELVO_MSGBOX_ANSWER=no"})
    env_text.emplace_back(v);
  env_text.push_back("KELVO_INPUT=" + (dir / "quit.txt").string());
  std::vector<char*> env;
  for (std::string& s : env_text) env.push_back(s.data());
  env.push_back(nullptr);
  const std::string program = (dir / "kelvostrun").string();
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return -1.0;
  }
  double seconds = -1.0;
  FILE* out = fdopen(pipe_fds[0], "r");
  char line[512];
  while (out && std::fgets(line, sizeof line, out)) {
    if (seconds < 0.0 && std::string(line).find(kMenuNote) != std::string::npos)
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (out) std::fclose(out);
  int status = 0;
  waitpid(pid, &status, 0);
  return seconds;
}

void BM_ExecToMainMenu(benchmark::State& state) {
  const fs::path dir = copy_game();
  if (dir.empty()) {
    state.SkipWithError("no folder for the game's copy");
    return;
  }
  for (auto _ : state) {
    const double s = one_start(dir);
    if (s < 0.0) {
      state.SkipWithError("the main menu never came");
      break;
    }
    state.SetIterationTime(s);
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}
BENCHMARK(BM_ExecToMainMenu)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
