// The prop stage on song 3's first chart: building it (the chart walk, the
// props' schedules, the mover plan and the items' simulation) against one
// pass of the chart queries it rests on (target 50x), and one frame of its
// update and draw against 1% of a 60 Hz frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_times.h"
#include "bench/stage_song_start.h"
#include "core/memory/arena.h"
#include "play/song/chart.h"
#include "play/level/player_level.h"
#include "play/song/play.h"
#include "play/song/stems.h"
#include "play/level/stage_interface.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/records.h"
#include "stage/prop_stage.h"

namespace {

constexpr float kPropRowsPerFrame = 7.3333335f / 60.0f;

void start_prop_song() { bench_start_stage_song(3, 0); }  // its one level so far

// What the build asks of the chart once: the counts, every row's slots and
// event, and the end row of every span.
void BM_PropChartQueries(benchmark::State& state) {
  start_prop_song();
  for (auto _ : state) {
    int32_t sum = chart_count_judged_notes(&g_chart) + chart_count_span_starts(&g_chart);
    for (int32_t r = 0; r < g_chart.row_count; ++r) {
      const ChartWord w = g_chart.words[r];
      sum += int32_t(chart_slot_a_kind(w) + chart_slot_b_kind(w) + chart_event_class(w));
      if (chart_event_class(w) == kChartEventSpanStart) sum += chart_next_span_end_row(r, &g_chart);
    }
    benchmark::DoNotOptimize(sum);
  }
  play_leave_song();
}
BENCHMARK(BM_PropChartQueries);

void BM_PropBuild(benchmark::State& state) {
  start_prop_song();
  PlayerLevel& l = g_play.levels[0];
  for (auto _ : state) {
    const ArenaMark mark = arena_mark();
    StageObject* stage = stage_construct(&l, g_play.level_desc);
    benchmark::DoNotOptimize(stage);
    arena_restore(mark);
  }
  play_leave_song();
}
BENCHMARK(BM_PropBuild);

void BM_PropStageFrame(benchmark::State& state) {
  start_prop_song();
  StageObject* stage = g_play.levels[0].stage;
  std::vector<uint8_t> region(4u << 20);
  std::vector<DrawLayer> layers(kDrawLayers);
  const FrameRegions saved = g_gfx_frame_regions;
  DrawLayer* saved_layers = g_gfx_layers;
  g_gfx_layers = layers.data();
  float rows = 0.0f;
  for (auto _ : state) {
    g_gfx_frame_regions.draw_records_base = region.data();
    g_gfx_frame_regions.draw_records = {region.data(), region.data() + region.size()};
    std::memset(static_cast<void*>(layers.data()), 0, sizeof(DrawLayer) * layers.size());
    rows += kPropRowsPerFrame;
    if (rows > float(g_chart.row_count)) {
      state.PauseTiming();
      stage->ops->reset(stage);
      rows = 0.0f;
      state.ResumeTiming();
    }
    g_play.clock.prev_rows = g_play.clock.now.rows;
    g_play.clock.now.rows = rows;
    stage->ops->update(stage, g_play.level_desc, rows, 0.0f, 0, false);
    stage->ops->draw(stage, 0, g_play.level_desc);
  }
  g_gfx_frame_regions = saved;
  g_gfx_layers = saved_layers;
  play_leave_song();
}
BENCHMARK(BM_PropStageFrame);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  std::printf("BM_PropBuild: %.1fx one pass of its chart queries (target 50x)\n",
              times.ratio("BM_PropBuild", "BM_PropChartQueries"));
  std::printf("BM_PropStageFrame: %.2f%% of a 60 Hz frame (target 1%%)\n",
              100.0 * times.of("BM_PropStageFrame") / (1e9 / 60.0));
  benchmark::Shutdown();
  return 0;
}
