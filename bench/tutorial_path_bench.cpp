// The tutorial coach's lane path planned on song 0's densest chart
// (difficulty 5) against one pass of the chart queries (target 20x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/bench_times.h"
#include "bench/stage_song_start.h"
#include "frontend/hud/coach.h"
#include "play/song/chart.h"

namespace {

void BM_ChartQueries(benchmark::State& state) { bench_slot0_chart_queries(state); }
BENCHMARK(BM_ChartQueries);

void BM_PlanTutorialPath(benchmark::State& state) {
  bench_start_stage_song(0);
  std::vector<uint8_t> path(size_t(g_chart.row_count > 0 ? g_chart.row_count : 1));
  for (auto _ : state) {
    hud_plan_tutorial_path(g_chart, path.data());
    benchmark::DoNotOptimize(path.data());
  }
  play_leave_song();
}
BENCHMARK(BM_PlanTutorialPath);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  std::printf("BM_PlanTutorialPath: %.1fx one pass of its chart queries (target 20x)\n",
              times.ratio("BM_PlanTutorialPath", "BM_ChartQueries"));
  benchmark::Shutdown();
  return 0;
}
