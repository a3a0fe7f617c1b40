// The prop stage on song 3's first chart (its one level so far): building
// it (the chart walk, the props' schedules, the mover plan and the items'
// start) against one pass of the chart queries it rests on (target 50x),
// and one frame of its update and draw against 1% of a 60 Hz frame. The
// items' drift and the plain notes' rays run in play, a few steps a frame,
// so the slow frames of a freshly built stage's first pass through the song
// are measured too, beside a second pass that finds every key made.
#include <algorithm>
#include <ctime>

#include "bench/stage_song_benches.h"

namespace {

constexpr float kPropRowsPerFrame = 7.3333335f / 60.0f;

// The thread's own processor time: a loaded machine's waits stay out of a
// single frame's figure (its page faults do not).
double thread_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

struct PassFrames {
  double slowest = 0.0, p999 = 0.0;  // nanoseconds
};
PassFrames g_passes[2];

void bench_prop_first_pass_frames(benchmark::State& state) {
  bench_start_stage_song(3, 0);
  PlayerLevel& l = g_play.levels[0];
  std::vector<uint8_t> region(4u << 20);
  std::vector<DrawLayer> layers(kDrawLayers);
  const FrameRegions saved = g_gfx_frame_regions;
  DrawLayer* saved_layers = g_gfx_layers;
  g_gfx_layers = layers.data();
  std::vector<double> frames[2];
  for (auto _ : state) {
    const ArenaMark mark = arena_mark();
    StageObject* stage = stage_construct(&l, g_play.level_desc);
    for (std::vector<double>& pass : frames) {
      stage->ops->reset(stage);
      float rows = 0.0f;
      while (rows + kPropRowsPerFrame < float(g_chart.row_count)) {
        g_gfx_frame_regions.draw_records_base = region.data();
        g_gfx_frame_regions.draw_records = {region.data(), region.data() + region.size()};
        std::memset(static_cast<void*>(layers.data()), 0, sizeof(DrawLayer) * layers.size());
        const double start = thread_ns();
        bench_stage_advance(state, stage, kPropRowsPerFrame, &rows);
        pass.push_back(thread_ns() - start);
      }
    }
    arena_restore(mark);
  }
  for (int p = 0; p < 2; ++p) {
    std::sort(frames[p].begin(), frames[p].end());
    if (frames[p].empty()) continue;
    g_passes[p] = PassFrames{frames[p].back(), frames[p][frames[p].size() * 999 / 1000]};
  }
  state.counters["first_p999_us"] = g_passes[0].p999 / 1000.0;
  state.counters["later_p999_us"] = g_passes[1].p999 / 1000.0;
  g_gfx_frame_regions = saved;
  g_gfx_layers = saved_layers;
  play_leave_song();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("BM_PropFirstPassFrames", bench_prop_first_pass_frames)
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  const int r = bench_stage_song_main(argc, argv, StageSongBench{"Prop", 3, 0, kPropRowsPerFrame});
  const double frame = 1e9 / 60.0;
  const char* names[2] = {"first pass (the drift running)", "later pass (every key made)"};
  for (int p = 0; p < 2; ++p)
    if (g_passes[p].slowest > 0.0)
      std::printf("BM_PropFirstPassFrames, %s: 99.9%% of frames within %.2f%%, the slowest %.2f%% of a 60 Hz frame\n",
                  names[p], 100.0 * g_passes[p].p999 / frame, 100.0 * g_passes[p].slowest / frame);
  return r;
}
