// The route planner's build on the densest chart (song 0, last difficulty)
// against one pass of the chart queries it rests on (target 20x).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/bench_times.h"
#include "bench/stage_song_start.h"
#include "core/memory/arena.h"
#include "play/planner/planner.h"
#include "play/song/chart.h"

namespace {

void BM_ChartQueries(benchmark::State& state) { bench_slot0_chart_queries(state); }
BENCHMARK(BM_ChartQueries);

void BM_InitPlanner(benchmark::State& state) {
  bench_start_stage_song(0);
  const PlanChart chart = g_lane_planner.chart;
  const float rps = g_lane_planner.rows_per_second;
  uint32_t seed = 1;
  for (auto _ : state) {
    const ArenaMark mark = arena_mark();
    LanePlanner planner;
    play_init_planner(&planner, &kPlannerAutoplayParams, chart, rps, seed++);
    benchmark::DoNotOptimize(planner.route);
    arena_restore(mark);
  }
  play_leave_song();
}
BENCHMARK(BM_InitPlanner);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  std::printf("BM_InitPlanner: %.1fx one pass of its chart queries (target 20x)\n",
              times.ratio("BM_InitPlanner", "BM_ChartQueries"));
  benchmark::Shutdown();
  return 0;
}
