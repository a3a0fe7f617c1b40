// PlayerLevel::draw_timeline (building and queueing the strip's two sets) on
// the densest chart (song 0, last difficulty) at rows across the song,
// against 1% of a 60 Hz frame (target: at most 0.2 of it).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/bench_times.h"
#include "core/memory/arena.h"
#include "play/song/chart.h"
#include "play/draw/layout.h"
#include "play/level/player_level.h"
#include "play/song/play.h"
#include "play/song/stems.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/records.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/layer_passes.h"

namespace {

// Times one level's draw_timeline as the song position sweeps the chart. The library may call the
// benchmark function several times, so the setup puts the play state back at each call. Each pass
// then drops what it queued, so memory and lists don't grow. main divides the time by this
// constant, about 166,667 ns, so the target of 0.2 is about 33,333 ns.
constexpr double kFrameShareNs = 1e9 / 60.0 * 0.01;

void start_densest_for_strip() {
  static bool arena = false;
  // The arena outlives the calls and is made once; the rest is set afresh.
  if (!arena) arena_create();
  arena = true;
  g_play = PlayGlobals{};
  g_play.play_mode = 1;
  play_set_song_stems(nullptr);
  play_select_song(0, 0, 5, nullptr);
  play_start_song();
  g_play.levels[0].reset();
  play_layout_set_display_size(1280.0f, 720.0f);
  play_layout_viewports();
  gfx_init_frame_regions();
  gfx_init_frame_layers(gfx_get_frame_block());
  g_gfx_layers = gfx_get_frame_block()->layers;
}

void BM_DrawTimeline(benchmark::State& state) {
  start_densest_for_strip();
  PlayerLevel& l = g_play.levels[0];
  l.level_flags |= kLevelStarted;  // notes, spans and lane items take their rows
  const float rows = float(g_chart.row_count);
  float at = 0.0f;
  uint32_t queued = 0;
  for (auto _ : state) {
    // Taken before drawing, so that the release below frees just this pass's records.
    void* mark = gfx_draw_records_top();
    l.draw_timeline(1.0f, play_song_position_at(at));
    for (const DrawRecord* r = g_gfx_layers[16].lists[GFX_CLASS_FUNCTION_COMMANDS].first; r; r = r->next) ++queued;
    // The lists link the records, so they are emptied before the memory is released.
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    gfx_release_draw_records_from(mark);
    // A fractional step also times positions between rows; past the last row it starts over.
    at += 0.37f;
    if (at > rows) at = 0.0f;
  }
  benchmark::DoNotOptimize(queued);
  state.counters["queued"] = benchmark::Counter(double(queued), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DrawTimeline);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  if (const double t = times.of("BM_DrawTimeline"))
    std::printf("draw_timeline vs 1%% of a 60 Hz frame: %.3f\n", t / kFrameShareNs);
  benchmark::Shutdown();
  return 0;
}
