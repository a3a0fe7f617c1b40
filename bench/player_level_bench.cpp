// One PlayerLevel::update on the densest chart (song 0, last difficulty),
// playing forwards with presses and running backwards, against 1% of a
// 60 Hz frame.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/bench_times.h"
#include "core/memory/arena.h"
#include "play/song/chart.h"
#include "play/level/player_level.h"
#include "play/ship/steering.h"
#include "play/song/play.h"
#include "play/song/stems.h"

namespace {

// Both benchmarks drive a real level by hand. start_densest wipes the play globals, installs a
// scripted action source and starts the song; step then sets the song clock itself and runs one
// level update. Forward play laps the chart from row 0, while rewinding first needs a whole
// forward pass to walk back over. Resets and replays between laps run with timing paused, and main
// turns the measured times into shares of a frame.
constexpr float kRowsPerFrame = 6.6666665f / 60.0f;

// The && tests the action first, so n counts only fire queries: the 3rd, 6th and 9th press. Being
// static, n carries on from one benchmark into the next.
uint32_t fire_every_third(int32_t action, int32_t) {
  static uint32_t n = 0;
  return action == kActionFire && (++n % 3) == 0;
}
bool none(int32_t, int32_t) { return false; }
float no_axis(int32_t, int32_t) { return 0.0f; }
bool no_flag(int32_t) { return false; }
bool no_option() { return false; }
int32_t no_lane(int32_t) { return 0; }
const PlayActionSource kBenchActions = {fire_every_third, none, no_axis, no_flag, no_flag,
                                        no_option,        no_flag, no_lane, no_flag, nullptr};

// Both benchmarks call this in one process, so the arena is created on the first call only.
void start_densest() {
  static bool arena = false;
  if (!arena) arena_create();
  arena = true;
  g_play = PlayGlobals{};
  g_play.play_mode = 1;
  g_play_actions = &kBenchActions;
  play_set_song_stems(nullptr);
  play_select_song(0, 0, 5, nullptr);
  play_start_song();
  g_play.play_modifiers = 2;  // free rewinds, fuel loss on
  g_play.levels[0].reset();
}

float song_rows() { return float(g_chart.row_count); }

// prev_rows has to take the old position before now.rows is overwritten, or the clock would show
// no movement.
void step(PlayerLevel& level, float rows, bool back) {
  g_play.clock.prev_rows = g_play.clock.now.rows;
  g_play.clock.now.rows = rows;
  play_put_flag(&g_play.song_bits, kSongWentBack, back);
  // Aim at the next note's lane now and then so catches happen.
  // The ship takes the lane as a forced lane and springs to it.
  level.ship->forced_lane = int32_t(rows / 8.0f) % g_chart.lane_count;
  level.update(g_play.level_desc, play_song_position_at(rows), back, back);
}

void BM_LevelForward(benchmark::State& state) {
  start_densest();
  PlayerLevel& l = g_play.levels[0];
  float rows = 0.0f;
  for (auto _ : state) {
    rows += kRowsPerFrame;
    if (rows > song_rows()) {
      state.PauseTiming();
      l.reset();
      rows = 0.0f;
      state.ResumeTiming();
    }
    step(l, rows, false);
  }
  play_leave_song();
}
BENCHMARK(BM_LevelForward);

void BM_LevelRewinding(benchmark::State& state) {
  start_densest();
  PlayerLevel& l = g_play.levels[0];
  float rows = 0.0f;
  auto play_through = [&] {
    l.reset();
    for (rows = 0.0f; rows < song_rows(); rows += kRowsPerFrame) step(l, rows, false);
  };
  play_through();
  for (auto _ : state) {
    rows -= kRowsPerFrame;
    // The iteration that falls below row 0 makes no step; it replays the song untimed, which
    // leaves rows at the chart's end again.
    if (rows < 0.0f) {
      state.PauseTiming();
      play_through();
      state.ResumeTiming();
      continue;
    }
    step(l, rows, true);
  }
  play_leave_song();
}
BENCHMARK(BM_LevelRewinding);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  const double frame_ns = 1e9 / 60.0;
  for (const char* name : {"BM_LevelForward", "BM_LevelRewinding"})
    std::printf("%s: %.2f%% of a 60 Hz frame (target 1%%)\n", name, 100.0 * times.of(name) / frame_ns);
  benchmark::Shutdown();
  return 0;
}
