// The dot-matrix grid drawn with every cell lit (a 5 x 40 display and a
// 24 x 96 one) and a timed effect list of 200 entries swept across its whole
// time window, on the recording device. Prints each as a share of a 60 Hz
// frame after the usual table (the target: at most 0.5% each).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/bench_times.h"
#include "bench/recording_renderer.h"
#include "core/memory/arena.h"
#include "env/display/dot_grid.h"
#include "env/sequence/timed_lists.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/records.h"

namespace {

constexpr double kFrameNanoseconds = 1e9 / 60.0;

struct DotGridScene {
  const char* failure = nullptr;
  DrawLayer* layers = nullptr;
  DotGridMaterial material{};
  uint32_t frame = 0;

  DotGridScene() {
    failure = bench_start_recording_renderer();
    if (failure) return;
    gfx_init_frame_regions();
    gfx_init_frame_layers(gfx_get_frame_block());
    g_gfx_layers = layers = gfx_get_frame_block()->layers;
    material.list = &layers[3].lists[GFX_CLASS_MESH_COMMANDS];
  }
  void next_frame() {
    gfx_draw_records_frame_step(++frame);
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    gfx_discard_dynamic_buffers();
  }
};

DotGridScene& scene() {
  static DotGridScene s;
  return s;
}

void BM_DotGridAllLit(benchmark::State& state) {
  DotGridScene& s = scene();
  if (s.failure) {
    state.SkipWithError(s.failure);
    return;
  }
  DotGrid grid{};
  grid.rows = uint32_t(state.range(0)), grid.columns = uint32_t(state.range(1));
  grid.cell_size = 1.0f, grid.gap = 0.25f, grid.cell_value = 1.0f;
  std::vector<uint32_t> bits(env_dot_grid_words(grid.rows, grid.columns), 0xFFFFFFFFu);
  const DotGridOwner owner{&s.material, 1};
  for (auto _ : state) {
    benchmark::DoNotOptimize(env_draw_dot_grid(owner, grid, kIdentityMat34, bits.data(), uint32_t(bits.size())));
    state.PauseTiming();
    s.next_frame();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DotGridAllLit)->Args({5, 40})->Args({24, 96});

void BM_TimedEffectsSweep(benchmark::State& state) {
  ArenaScope scope;
  std::vector<TimedEffectEntry> entries(200);
  for (size_t i = 0; i < entries.size(); ++i)
    entries[i] = TimedEffectEntry{{float(i % 5), 0, float(i)}, {0.1f * float(i), 0.2f, 0.3f}, 0.05f * float(i)};
  TimedEffectDesc desc{};
  desc.entries = entries.data();
  desc.count = uint32_t(entries.size());
  TimedEffectList list;
  env_init_timed_effect_list(&desc, &list);
  float t = 0.0f;
  for (auto _ : state) {
    // One frame further; every entry started or refreshed once it is due.
    const float previous = t;
    t = t >= 10.5f ? 0.0f : t + 1.0f / 60.0f;
    fx_age_batch(&list.batch);
    env_update_timed_effects_window(&list, kIdentityMat34, 0.0f, previous, t);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TimedEffectsSweep);

}  // namespace

int main(int argc, char** argv) {
  arena_create();
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  const char* names[] = {"BM_DotGridAllLit/5/40", "BM_DotGridAllLit/24/96", "BM_TimedEffectsSweep"};
  for (const char* name : names)
    if (const double ns = times.of(name)) std::printf("%s: %.3f%% of a 60 Hz frame\n", name, 100.0 * ns / kFrameNanoseconds);
  benchmark::Shutdown();
  return 0;
}
