// Song frames of the built game, one song slot (and so one stage kind) at a
// time: free play on the recording device with a stepped clock of a 60 Hz
// frame plays the slot's first chart from its first bar to its end screen.
// The figure is the processor time of all the game's threads from bar 1 to
// the last bar noted, divided by the frames of those bars (target: 1 ms).
// Processor time, not the wall clock: a busy machine adds little to it.
// Arguments after the benchmark's own: the slots to run (all ten unless
// given), e.g. `bench_song_frames_bench --benchmark_repetitions=3 3 6`.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/threads/static_init.h"
#include "data_tables/play/song_tables.h"
#include "bench/game_process.h"
#include "support/game_copy.h"
#include "support/song_select_script.h"


namespace {

constexpr const char* kFrameSeconds = "0.016666668";
constexpr double kFramesPerSecond = 60.0;

struct SongFrames {
  double cpu_seconds = 0.0;
  int bars = 0;  // bars measured
  bool ended_early = false;
  std::string failure;
};

// One play of song slot `slot` in a fresh copy of the game.
SongFrames play_song(int slot) {
  SongFrames out;
  const GameCopy game;
  game_save_songs_cleared(game, slot);
  const std::string script = game_script_free_play_song(slot) + game_script_quit_after("in game 23", 1);
  const std::string script_path = game.folder.file("script.txt");
  game.folder.write("script.txt", std::vector<uint8_t>(script.begin(), script.end()));
  int notes_fd = -1;
  const pid_t pid = spawn_game(game.program,
                               {"KELVO_FRAMES=200000", std::string("KELVO_FRAME_SECONDS=") + kFrameSeconds,
                                "KELVO_INPUT=" + script_path},
                               &notes_fd);
  if (pid < 0) return {0.0, 0, false, "the game did not start"};
  FILE* notes = fdopen(notes_fd, "r");
  char line[512];
  int first_bar = -1, last_bar = -1;
  double first_cpu = 0.0, last_cpu = 0.0;
  bool ended = false;
  std::string last_note;
  while (notes && std::fgets(line, sizeof line, notes)) {
    if (std::strncmp(line, "kelvo: song b", 13) != 0) last_note = line;
    int bar = 0;
    // Bars counted again from the start belong to another play (the
    // menus' attract play): the song's own end there.
    if (!ended && std::sscanf(line, "kelvo: song bar %d starts", &bar) == 1 && bar < last_bar) ended = true;
    if (!ended && std::sscanf(line, "kelvo: song bar %d starts", &bar) == 1 && bar >= 1) {
      const double cpu = process_cpu_seconds(pid);
      if (first_bar < 0) first_bar = bar, first_cpu = cpu;
      last_bar = bar, last_cpu = cpu;
    }
    if (std::string(line).find("in game 23") != std::string::npos || std::string(line).find("flow pop 1") != std::string::npos)
      ended = true;
  }
  if (notes) std::fclose(notes);
  int status = 0;
  waitpid(pid, &status, 0);
  if (last_bar <= first_bar) {
    out.failure = "no bars were noted; the last note: " + last_note;
    return out;
  }
  // A run that ended before the song's end screen still measured its bars.
  if (!ended) out.ended_early = true;
  out.cpu_seconds = last_cpu - first_cpu;
  out.bars = last_bar - first_bar;
  return out;
}

// The stage kind of a slot's first level, for the report.
const char* stage_kind_name(int slot) {
  const LevelDescriptor* d = kSongRecords[slot] ? kSongRecords[slot]->levels[0] : nullptr;
  if (!d) return "none";
  switch (d->stage_kind) {
    case kStageLane: return "lane";
    case kStageProp: return "prop";
    case kStageCurve: return "curve";
    case kStagePath: return "path";
  }
  return "?";
}

void BM_SongFrame(benchmark::State& state) {
  const int slot = int(state.range(0));
  const LevelDescriptor* d = kSongRecords[slot] ? kSongRecords[slot]->levels[0] : nullptr;
  const float rows_per_second = d && d->song ? d->song->rows_per_second : 0.0f;
  if (!(rows_per_second > 0.0f)) {
    state.SkipWithError("the slot has no song");
    return;
  }
  for (auto _ : state) {
    const SongFrames f = play_song(slot);
    if (!f.failure.empty()) {
      state.SkipWithError(f.failure.c_str());
      break;
    }
    const double bar_rows = 4.0 * double(d->song->rows_per_beat);
    const double frames = f.bars * bar_rows / double(rows_per_second) * kFramesPerSecond;
    state.SetIterationTime(f.cpu_seconds / frames);
    state.counters["frames"] = frames;
    if (f.ended_early) state.counters["no_end_screen"] = 1;
  }
  state.SetLabel(std::string("stage kind ") + stage_kind_name(slot));
}

}  // namespace

int main(int argc, char** argv) {
  // The save builder's checksum table.
  core_run_static_initialisers();
  benchmark::Initialize(&argc, argv);
  std::vector<int> slots;
  for (int i = 1; i < argc; ++i) slots.push_back(std::atoi(argv[i]));
  if (slots.empty())
    for (int s = 0; s < kSongSlots; ++s) slots.push_back(s);
  for (int s : slots)
    if (s >= 0 && s < kSongSlots)
      benchmark::RegisterBenchmark("BM_SongFrame", BM_SongFrame)
          ->Arg(s)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
