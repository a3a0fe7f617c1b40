// Start-up of the built game on the recording device, on the real clock,
// splash included: exec to the main menu's first frame (the frame whose
// update pushes it draws it), split at the loading slideshow's end (the
// frame its clock reaches its length): exec to that end, and that end to the
// menu (target: 0.1 s, the start-up package being in by then); with the
// processor time of all the game's threads up to the menu. Each run is a
// copy of the program in a folder of its own (its saves and display
// settings stay there), ended by Alt+F4 once the menu is up. The figures to
// read are the minima: the machine may be busy with other work.
#include <benchmark/benchmark.h>
#include <signal.h>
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

#include "bench/game_process.h"


namespace {

namespace fs = std::filesystem;

constexpr const char* kMenuNote = "kelvo: flow push front end 19";
constexpr const char* kSlideshowEndNote = "kelvo: slideshow shown to its end";

struct StartTimes {
  double slideshow_end = -1.0;  // seconds from exec
  double menu = -1.0;           // seconds from exec
  double cpu = 0.0;             // processor seconds up to the menu
};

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

// The times of one start; negative ones were never reached.
StartTimes one_start(const fs::path& dir) {
  StartTimes times;
  const auto start = std::chrono::steady_clock::now();
  int notes_fd = -1;
  const pid_t pid =
      spawn_game((dir / "kelvostrun").string(), {"KELVO_FRAMES=20000", "KELVO_INPUT=" + (dir / "quit.txt").string()},
                 &notes_fd);
  if (pid < 0) return times;
  const auto since_start = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  FILE* out = fdopen(notes_fd, "r");
  char line[512];
  while (out && std::fgets(line, sizeof line, out)) {
    const std::string text(line);
    if (times.slideshow_end < 0.0 && text.find(kSlideshowEndNote) != std::string::npos) times.slideshow_end = since_start();
    if (times.menu < 0.0 && text.find(kMenuNote) != std::string::npos) {
      times.menu = since_start();
      times.cpu = process_cpu_seconds(pid);
    }
  }
  if (out) std::fclose(out);
  int status = 0;
  waitpid(pid, &status, 0);
  return times;
}

void BM_ExecToMainMenu(benchmark::State& state) {
  const fs::path dir = copy_game();
  if (dir.empty()) {
    state.SkipWithError("no folder for the game's copy");
    return;
  }
  for (auto _ : state) {
    const StartTimes t = one_start(dir);
    if (t.menu < 0.0 || t.slideshow_end < 0.0) {
      state.SkipWithError(t.menu < 0.0 ? "the main menu never came" : "the slideshow never ended");
      break;
    }
    state.SetIterationTime(t.menu);
    state.counters["to_slideshow_end_s"] = t.slideshow_end;
    state.counters["slideshow_end_to_menu_s"] = t.menu - t.slideshow_end;
    state.counters["cpu_s"] = t.cpu;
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
