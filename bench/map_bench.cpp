// The progression map: the walk over the whole map with every challenge
// passed against 0.5% of a 60 Hz frame, and one map frame (update and draw,
// the node models unbound) against 1%. CPU only: the draw queues its
// records, nothing is drawn.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/bench_times.h"
#include "core/math/random.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "data/save/saved_game.h"
#include "frontend/map/draw.h"
#include "frontend/map/graph.h"
#include "frontend/map/screen.h"
#include "play/song/challenges.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/records.h"

namespace {

struct MapWorld {
  uint32_t frame = 0;
  MapWorld() {
    arena_create();
    gfx_init_frame_regions();
    gfx_init_frame_layers(gfx_get_frame_block());
    g_gfx_layers = gfx_get_frame_block()->layers;
    rand_seed_taus88(7, &g_rand_state);
    std::memset(g_save.live.challenge_ranks, 0xCC, sizeof g_save.live.challenge_ranks);
    play_create_challenges();
    fe_map_build();
  }
  void next_frame() {
    gfx_draw_records_frame_step(++frame);
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  }
};

MapWorld& world() {
  static MapWorld w;
  return w;
}

// Each run walks a fresh map: the links' taken flags are cleared first.
void BM_MapWalkEveryChallengePassed(benchmark::State& state) {
  world();
  for (auto _ : state) {
    state.PauseTiming();
    fe_map_build();
    state.ResumeTiming();
    uint64_t known = 0;
    benchmark::DoNotOptimize(fe_map_walk_reachable(&g_map.nodes[0], &known, &g_map_walk));
  }
}
BENCHMARK(BM_MapWalkEveryChallengePassed)->Unit(benchmark::kMicrosecond);

void BM_MapFrame(benchmark::State& state) {
  MapWorld& w = world();
  uint64_t known = 0;
  fe_map_walk_reachable(&g_map.nodes[0], &known, nullptr);
  g_map_walk = MapWalkRecord{};
  fe_map_enter();
  g_map.mode = kMapOverview;
  g_frame_state.dt = 1.0f / 60.0f;
  for (auto _ : state) {
    w.next_frame();
    fe_map_update();
    fe_map_draw();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MapFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  BenchTimes times;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&times);
  bench_print_frame_shares(times, {"BM_MapWalkEveryChallengePassed"}, 0.5);
  bench_print_frame_shares(times, {"BM_MapFrame"}, 1.0);
  return 0;
}
