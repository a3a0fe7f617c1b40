// The frame budget of the seeded backdrops: one 60 Hz frame's window step of
// the scatter sphere with the open sky's six full bands, and of the model
// stream, each with its music step, against a budget of 1% of the frame
// (167 us). A frame usually generates no cell or one per band; the sweep
// over many frames takes those in their share.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "bench/bench_times.h"
#include "core/memory/arena.h"
#include "env/field/model_stream.h"
#include "env/sky/scatter_sphere.h"

namespace {

constexpr double kFrameBudgetMicros = 1e6 / 60.0 * 0.01;

void BM_SphereFrameOpenSky(benchmark::State& state) {
  ArenaScope scope;
  auto* sphere = static_cast<ScatterSphere*>(arena_alloc(sizeof(ScatterSphere), 16));
  env_sphere_start(sphere, &kOpenSkySphere, nullptr, kOpenSkySphereSlots, kOpenSkySphereModels, 0x5EEDu, 0.0f);
  uint32_t cells = 0;
  for (uint32_t n = 0; n < sphere->band_count; ++n) cells += sphere->rings[n].used;
  float t = 0.0f;
  for (auto _ : state) {
    t += 1.0f / 60.0f;
    env_sphere_music_step(sphere);
    env_sphere_update(sphere, t, false);
    benchmark::DoNotOptimize(sphere->rings[0].first);
  }
  state.counters["cells"] = double(cells);
}
BENCHMARK(BM_SphereFrameOpenSky)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SphereFrameTurningWorld(benchmark::State& state) {
  ArenaScope scope;
  auto* sphere = static_cast<ScatterSphere*>(arena_alloc(sizeof(ScatterSphere), 16));
  env_sphere_start(sphere, &kTurningWorldSphere, nullptr, kTurningWorldSphereSlots, kTurningWorldSphereModels, 0x5EEDu,
                   0.0f);
  float t = 0.0f;
  for (auto _ : state) {
    t += 1.0f / 60.0f;
    env_sphere_music_step(sphere);
    env_sphere_update(sphere, t, false);
    benchmark::DoNotOptimize(sphere->rings[0].first);
  }
}
BENCHMARK(BM_SphereFrameTurningWorld)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_StreamFrame(benchmark::State& state) {
  ArenaScope scope;
  auto* stream = static_cast<ModelStream*>(arena_alloc(sizeof(ModelStream), 16));
  env_stream_start(stream, &kModelStreamDesc, kModelStreamEntries, nullptr, 0x5EEDu, 0.0f);
  float t = 0.0f;
  for (auto _ : state) {
    t += 1.0f / 60.0f;
    env_stream_update_meters(stream);
    env_stream_advance(stream, t);
    benchmark::DoNotOptimize(stream->rings[0].first);
  }
}
BENCHMARK(BM_StreamFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  arena_create();
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  for (const char* name : {"BM_SphereFrameOpenSky/real_time", "BM_SphereFrameTurningWorld/real_time",
                           "BM_StreamFrame/real_time"}) {
    const double us = times.of(name);
    if (us > 0)
      std::printf("%s: %.1f us a frame, %.2f%% of a 60 Hz frame (target <= 1%%)\n", name, us,
                  us / (kFrameBudgetMicros * 100.0) * 100.0);
  }
  benchmark::Shutdown();
  return 0;
}
