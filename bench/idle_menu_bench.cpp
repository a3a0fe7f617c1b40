// The idle main menu of the built game on the recording device, on the real
// clock: the share of one core that all the game's threads take over 20 s
// of the menu standing still (target: under 5%), from 3 s after the menu
// came, with the main thread's and the audio thread's parts. Processor
// time, so a busy machine changes it little; the figure to read is the
// minimum. A copy of the game with a player's display settings, so that the
// first start's display set-up does not stand over the menu.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/game_process.h"
#include "support/game_copy.h"


namespace {

constexpr const char* kMenuNote = "kelvo: flow push front end 19";
constexpr double kSettleSeconds = 3.0;
constexpr double kMeasureSeconds = 20.0;
// A menu that never comes: far beyond a start-up on a busy machine.
constexpr double kMenuLimitSeconds = 120.0;

struct IdleShares {
  double all = -1.0, main = 0.0, audio = 0.0;  // per cent of one core
};

IdleShares idle_menu() {
  IdleShares out;
  const GameCopy game;
  int notes_fd = -1;
  const pid_t pid = spawn_game(game.program, {"KELVO_FRAMES=100000"}, &notes_fd);
  if (pid < 0) return out;
  // The notes are read to their end on a thread of their own, so that the
  // game never waits on a full pipe while it is measured.
  std::atomic<bool> menu{false};
  std::thread reader([&menu, fd = notes_fd] {
    FILE* notes = fdopen(fd, "r");
    char line[512];
    while (notes && std::fgets(line, sizeof line, notes))
      if (std::string(line).find(kMenuNote) != std::string::npos) menu.store(true);
    if (notes) std::fclose(notes);
  });
  using Clock = std::chrono::steady_clock;
  const auto sleep = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };
  const Clock::time_point start = Clock::now();
  while (!menu.load() && std::chrono::duration<double>(Clock::now() - start).count() < kMenuLimitSeconds) sleep(0.05);
  if (menu.load()) {
    sleep(kSettleSeconds);
    const ThreadCpu before = process_thread_cpu(pid, "SDLAudio");
    const Clock::time_point from = Clock::now();
    sleep(kMeasureSeconds);
    const ThreadCpu after = process_thread_cpu(pid, "SDLAudio");
    const double wall = std::chrono::duration<double>(Clock::now() - from).count();
    out.main = 100.0 * (after.main - before.main) / wall;
    out.audio = 100.0 * (after.named - before.named) / wall;
    out.all = out.main + out.audio + 100.0 * (after.other - before.other) / wall;
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  reader.join();
  return out;
}

void BM_IdleMainMenu(benchmark::State& state) {
  for (auto _ : state) {
    const IdleShares s = idle_menu();
    if (s.all < 0.0) {
      state.SkipWithError("the main menu never came");
      break;
    }
    // The time column is the share: a millisecond per per cent of a core.
    state.SetIterationTime(s.all / 1000.0);
    state.counters["core_pct"] = s.all;
    state.counters["main_thread_pct"] = s.main;
    state.counters["audio_thread_pct"] = s.audio;
  }
}
BENCHMARK(BM_IdleMainMenu)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
