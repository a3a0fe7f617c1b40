// The three measures a stage kind's benchmark takes on one song: one pass of
// the chart queries its build rests on, the build itself (a stage kind's
// multiple of that pass), and one frame of its update and draw (target 1% of
// a 60 Hz frame).
// A program registers them under its own prefix and prints both ratios.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_times.h"
#include "bench/stage_song_start.h"
#include "core/memory/arena.h"
#include "play/level/player_level.h"
#include "play/level/stage_interface.h"
#include "play/song/chart.h"
#include "play/song/play.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/records.h"

struct StageSongBench {
  const char* prefix;  // "Path" names BM_PathChartQueries, BM_PathBuild, BM_PathStageFrame
  int32_t song, difficulty;
  float rows_per_frame;  // the song's rows a 60 Hz frame
  float build_target = 50.0f;  // the build's bound, in passes of the chart queries
  int32_t level_slot = -1;  // a level by its slot (the alternates); -1: the difficulty's
};

// What the build asks of the chart once: the counts, every row's slots and
// event, and the end row of every span.
inline void bench_stage_chart_queries(benchmark::State& state, StageSongBench b) {
  bench_start_stage_song(b.song, b.difficulty);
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

inline void bench_stage_build(benchmark::State& state, StageSongBench b) {
  bench_start_stage_song(b.song, b.difficulty, b.level_slot);
  PlayerLevel& l = g_play.levels[0];
  for (auto _ : state) {
    const ArenaMark mark = arena_mark();
    StageObject* stage = stage_construct(&l, g_play.level_desc);
    benchmark::DoNotOptimize(stage);
    arena_restore(mark);
  }
  play_leave_song();
}

inline void bench_stage_frame(benchmark::State& state, StageSongBench b) {
  bench_start_stage_song(b.song, b.difficulty, b.level_slot);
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
    bench_stage_advance(state, stage, b.rows_per_frame, &rows);
  }
  g_gfx_frame_regions = saved;
  g_gfx_layers = saved_layers;
  play_leave_song();
}

// Registers the three, runs them and prints the build's and the frame's
// figures against their targets.
inline int bench_stage_song_main(int argc, char** argv, StageSongBench b) {
  const std::string p = std::string("BM_") + b.prefix;
  benchmark::RegisterBenchmark((p + "ChartQueries").c_str(), bench_stage_chart_queries, b);
  benchmark::RegisterBenchmark((p + "Build").c_str(), bench_stage_build, b);
  benchmark::RegisterBenchmark((p + "StageFrame").c_str(), bench_stage_frame, b);
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  std::printf("%sBuild: %.1fx one pass of its chart queries (target %.0fx)\n", p.c_str(),
              times.ratio((p + "Build").c_str(), (p + "ChartQueries").c_str()), double(b.build_target));
  std::printf("%sStageFrame: %.2f%% of a 60 Hz frame (target 1%%)\n", p.c_str(),
              100.0 * times.of((p + "StageFrame").c_str()) / (1e9 / 60.0));
  benchmark::Shutdown();
  return 0;
}
