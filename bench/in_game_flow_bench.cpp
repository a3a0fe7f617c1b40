// The in-game flow's frame (its playing state, then the song play) against
// the song play's update alone, on song 0 played by a player who never runs
// dry; target: at most 1.05 times.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/bench_times.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/system/main_window.h"
#include "frontend/pages/menu_list.h"
#include "frontend/flows/stack.h"
#include "frontend/flows/in_game.h"
#include "play/song/play.h"
#include "play/song/stems.h"

namespace {

void prepare_song_play() {
  static bool arena = false;
  if (!arena) arena_create();
  arena = true;
  g_play = PlayGlobals{};
  g_play.play_mode = 1;
  g_frame_state.dt = 1.0f / 60.0f;
  g_main_window.flags |= kWindowActive;
  g_fe_menu_panels = &kFeMenuPanelsNone;
  play_set_song_stems(nullptr);
  play_select_song(0, 0, 0, nullptr);
}

// Keeps the player's fuel up; a song at its end starts again untimed.
void keep_playing(benchmark::State& state) {
  g_play.levels[0].stats.fuel = g_play.levels[0].stats.fuel_capacity;
  if (g_play.result == 0) return;
  state.PauseTiming();
  fe_restart_song();
  state.ResumeTiming();
}

void BM_SongUpdateAlone(benchmark::State& state) {
  prepare_song_play();
  play_start_song();
  for (auto _ : state) {
    play_update_song();
    keep_playing(state);
  }
  play_leave_song();
}
BENCHMARK(BM_SongUpdateAlone);

void BM_InGameFlowFrame(benchmark::State& state) {
  prepare_song_play();
  const ArenaMark mark = arena_mark();
  fe_build_flow_top();
  fe_stack_prepare(&g_flow_top);
  fe_in_game_begin();
  for (auto _ : state) {
    fe_stack_update_top(&g_flow_top);
    keep_playing(state);
  }
  fe_stop_stack_top(&g_flow_top);
  arena_restore(mark);
}
BENCHMARK(BM_InGameFlowFrame);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  std::printf("in-game flow frame / song update: %.3fx (target 1.05x)\n",
              times.ratio("BM_InGameFlowFrame", "BM_SongUpdateAlone"));
  benchmark::Shutdown();
  return 0;
}
