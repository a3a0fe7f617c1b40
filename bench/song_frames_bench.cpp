// Song frames of the built game, one song slot (and so one stage kind) at a
// time: free play on the recording device with a stepped clock of a 60 Hz
// frame plays the slot's first chart from its first bar to its end screen.
// The figure is the processor time of all the game's threads from bar 1 to
// the song's last bar, divided by the frames drawn between those two notes
// (each bar note names its frame; target: 1 ms). A bar noted again (the
// music restarted after a seek, the results' replay) neither starts nor
// moves the stretch.
// Processor time, not the wall clock: a busy machine adds little to it.
// With KELVO_BENCH_CALLGRIND=N in the environment the game runs under
// valgrind's callgrind, instrumented only from bar 1 to bar 1 + N, and the
// figure is the instructions of those bars per frame (a count the machine's
// load does not touch; the toggles land a few frames late, about 1% over
// 16 bars); the run then ends. KELVO_BENCH_CALLGRIND_KEEP=folder keeps the
// dumps there for callgrind_annotate.
// Arguments after the benchmark's own: the slots to run (all ten unless
// given), e.g. `bench_song_frames_bench --benchmark_repetitions=3 3 6`.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <csignal>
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
// Hint pop-ups a play may meet (more than a chart brings up).
constexpr int kHintPopUps = 8;

// Runs callgrind_control with `command` on the game's process.
void callgrind_control(const std::string& command, pid_t pid) {
  const std::string line = "callgrind_control " + command + " " + std::to_string(pid) + " > /dev/null 2>&1";
  if (std::system(line.c_str()) != 0) std::fprintf(stderr, "callgrind_control %s failed\n", command.c_str());
}

// The instructions of the dumps callgrind wrote beside `out` (out.1, ...):
// the sum of their totals.
double callgrind_instructions(const std::string& out) {
  double sum = 0.0;
  for (int k = 1; k < 10; ++k) {
    std::ifstream in(out + "." + std::to_string(k));
    if (!in) break;
    // The dump's totals line (its header's summary may read 0).
    std::string line;
    double totals = 0.0;
    while (std::getline(in, line))
      if (line.rfind("totals:", 0) == 0) totals = std::atof(line.c_str() + 7);
    sum += totals;
  }
  return sum;
}

// With KELVO_BENCH_CALLGRIND_KEEP=folder, the dumps of slot N go there as
// callgrind.slotN.K (for callgrind_annotate); the game's folder goes away.
void keep_callgrind_dumps(const std::string& out, int slot) {
  const char* folder = std::getenv("KELVO_BENCH_CALLGRIND_KEEP");
  if (!folder || !*folder) return;
  for (int k = 1; k < 10; ++k) {
    std::ifstream in(out + "." + std::to_string(k), std::ios::binary);
    if (!in) break;
    std::ofstream copy(std::string(folder) + "/callgrind.slot" + std::to_string(slot) + "." + std::to_string(k),
                       std::ios::binary);
    copy << in.rdbuf();
  }
}

struct SongFrames {
  double cpu_seconds = 0.0;
  int bars = 0;  // bars measured
  unsigned frames = 0;  // frames drawn over them
  double instructions = 0.0;  // under callgrind: instructions over them
  bool ended_early = false;
  std::string failure;
};

// One play of song slot `slot` in a fresh copy of the game.
SongFrames play_song(int slot) {
  SongFrames out;
  const GameCopy game;
  game_save_songs_cleared(game, slot);
  // A hint pop-up holds the song until fire closes it, which it takes
  // after its first second: fire at 1.5 s, and again at 3 s.
  std::string script = game_script_free_play_song(slot);
  for (int k = 1; k <= kHintPopUps; ++k)
    script += game_script_press_after("hint pop-up", 90, "Space", k) + game_script_press_after("hint pop-up", 180, "Space", k);
  script += game_script_quit_after("in game 23", 1);
  const std::string script_path = game.folder.file("script.txt");
  game.folder.write("script.txt", std::vector<uint8_t>(script.begin(), script.end()));
  const char* callgrind = std::getenv("KELVO_BENCH_CALLGRIND");
  const int callgrind_bars = callgrind ? std::atoi(callgrind) : 0;
  const std::string callgrind_out = game.folder.file("callgrind.out");
  std::vector<std::string> launcher;
  if (callgrind_bars > 0)
    launcher = {"/usr/bin/valgrind", "--tool=callgrind", "--instr-atstart=no", "--callgrind-out-file=" + callgrind_out};
  int notes_fd = -1;
  const pid_t pid = spawn_game(game.program,
                               {"KELVO_FRAMES=200000", std::string("KELVO_FRAME_SECONDS=") + kFrameSeconds,
                                "KELVO_INPUT=" + script_path},
                               &notes_fd, launcher);
  if (pid < 0) {
    out.failure = "the game did not start";
    return out;
  }
  FILE* notes = fdopen(notes_fd, "r");
  char line[512];
  int first_bar = -1, last_bar = -1;
  unsigned first_frame = 0, last_frame = 0;
  double first_cpu = 0.0, last_cpu = 0.0;
  bool ended = false;
  std::string last_note;
  while (notes && std::fgets(line, sizeof line, notes)) {
    if (std::strncmp(line, "kelvo: song b", 13) != 0) last_note = line;
    int bar = 0;
    unsigned frame = 0;
    // Only a bar past the last one moves the stretch's end: a bar noted
    // again belongs to a restart of the music or to the replay behind
    // the results.
    if (!ended && std::sscanf(line, "kelvo: song bar %d starts in frame %u", &bar, &frame) == 2 && bar >= 1 &&
        bar > last_bar) {
      const double cpu = process_cpu_seconds(pid);
      if (first_bar < 0) {
        first_bar = bar, first_cpu = cpu, first_frame = frame;
        if (callgrind_bars > 0) callgrind_control("-i on", pid);
      }
      last_bar = bar, last_cpu = cpu, last_frame = frame;
      if (callgrind_bars > 0 && bar >= first_bar + callgrind_bars) {
        callgrind_control("-i off", pid);
        callgrind_control("-d", pid);
        kill(pid, SIGKILL);
        ended = true;
      }
    }
    const std::string text(line);
    if (text.find("in game 23") != std::string::npos || text.find("song outcome") != std::string::npos ||
        text.find("flow pop 1") != std::string::npos)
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
  out.frames = last_frame - first_frame;
  if (callgrind_bars > 0) {
    out.instructions = callgrind_instructions(callgrind_out);
    keep_callgrind_dumps(callgrind_out, slot);
  }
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
    if (f.frames == 0) {
      state.SkipWithError("no frames between the bars");
      break;
    }
    state.SetIterationTime(f.cpu_seconds / double(f.frames));
    state.counters["frames"] = f.frames;
    state.counters["bars"] = f.bars;
    if (f.instructions > 0.0) state.counters["instructions_per_frame"] = f.instructions / double(f.frames);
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
