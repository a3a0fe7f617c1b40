// The lane stage on the densest chart (song 0, last difficulty): building
// its grid against one pass of the chart queries it rests on (target 20x),
// and one frame of its update and draw, and of the whole level's with its
// hazards, against 1% of a 60 Hz frame.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/bench_times.h"
#include "bench/stage_song_start.h"
#include "core/memory/arena.h"

#include <cstring>
#include <vector>

#include "render/device/dynamic_buffers.h"
#include "render/draw/records.h"
#include "play/song/chart.h"
#include "play/level/player_level.h"
#include "play/song/play.h"
#include "play/song/stems.h"
#include "play/level/stage_interface.h"
#include "stage/lane/stage.h"

namespace {

constexpr float kStageRowsPerFrame = 6.6666665f / 60.0f;

void start_lane_stage_song() { bench_start_stage_song(0); }

// The queries a build makes of the chart once: counts, lead lookups per row.
void BM_ChartQueries(benchmark::State& state) {
  start_lane_stage_song();
  for (auto _ : state) {
    const int32_t sum = bench_chart_queries_pass();
    benchmark::DoNotOptimize(sum);
  }
  play_leave_song();
}
BENCHMARK(BM_ChartQueries);

void BM_BuildGrid(benchmark::State& state) {
  start_lane_stage_song();
  PlayerLevel& l = g_play.levels[0];
  for (auto _ : state) {
    const ArenaMark mark = arena_mark();
    StageObject* stage = stage_construct(&l, g_play.level_desc);
    benchmark::DoNotOptimize(stage);
    arena_restore(mark);
  }
  play_leave_song();
}
BENCHMARK(BM_BuildGrid);

// A frame's layer table and draw-record region, so that the draw submits
// what a frame would (no device: the quads' vertices are not streamed).
struct BenchDrawFrame {
  std::vector<uint8_t> region = std::vector<uint8_t>(4u << 20);
  std::vector<DrawLayer> layers = std::vector<DrawLayer>(kDrawLayers);
  FrameRegions saved = g_gfx_frame_regions;
  DrawLayer* saved_layers = g_gfx_layers;
  BenchDrawFrame() { g_gfx_layers = layers.data(); }
  ~BenchDrawFrame() {
    g_gfx_frame_regions = saved;
    g_gfx_layers = saved_layers;
  }
  void begin() {
    g_gfx_frame_regions.draw_records_base = region.data();
    g_gfx_frame_regions.draw_records = {region.data(), region.data() + region.size()};
    std::memset(static_cast<void*>(layers.data()), 0, sizeof(DrawLayer) * layers.size());
  }
};

void BM_StageFrame(benchmark::State& state) {
  start_lane_stage_song();
  PlayerLevel& l = g_play.levels[0];
  StageObject* stage = l.stage;
  BenchDrawFrame frame;
  float rows = 0.0f;
  for (auto _ : state) {
    frame.begin();
    bench_stage_advance(state, stage, kStageRowsPerFrame, &rows);
  }
  play_leave_song();
}
BENCHMARK(BM_StageFrame);

// The whole level a frame with every hazard of the chart live: the ship
// (pulled by the dodge items), the judged notes and the stage with its
// beams, fans and dodge items, then the level's drawing.
void BM_LevelFrameWithHazards(benchmark::State& state) {
  start_lane_stage_song();
  PlayerLevel& l = g_play.levels[0];
  BenchDrawFrame frame;
  float rows = 0.0f;
  for (auto _ : state) {
    frame.begin();
    rows += kStageRowsPerFrame;
    if (rows > float(g_chart.row_count)) {
      state.PauseTiming();
      l.reset();
      rows = 0.0f;
      state.ResumeTiming();
    }
    g_play.clock.prev_rows = g_play.clock.now.rows;
    const SongPosition now = play_song_position_at(rows);
    g_play.clock.now = now;
    l.update(g_play.level_desc, now, false, false);
    l.draw(0, now);
  }
  play_leave_song();
}
BENCHMARK(BM_LevelFrameWithHazards);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  std::printf("BM_BuildGrid: %.1fx one pass of its chart queries (target 20x)\n",
              times.ratio("BM_BuildGrid", "BM_ChartQueries"));
  std::printf("BM_StageFrame: %.2f%% of a 60 Hz frame (target 1%%)\n", 100.0 * times.of("BM_StageFrame") / (1e9 / 60.0));
  std::printf("BM_LevelFrameWithHazards: %.2f%% of a 60 Hz frame (target 1%%)\n",
              100.0 * times.of("BM_LevelFrameWithHazards") / (1e9 / 60.0));
  benchmark::Shutdown();
  return 0;
}
