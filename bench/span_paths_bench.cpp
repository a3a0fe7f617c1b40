// 96 delivery paths built from scratch against 96 x 64 bare frame builds
// (mat34_from_direction_up), the floor of what a 64-node path costs. Prints
// the ratio after the usual table (the target: at most 3x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/bench_times.h"
#include "core/memory/arena.h"
#include "core/math/rotation.h"
#include "play/notes/span_list.h"

namespace {

constexpr int kPaths = 96;

// Inputs whose paths arrive: gentle wobbles, launches 20-40 units away.
std::vector<SpanPathInput> path_inputs() {
  std::vector<SpanPathInput> in(kPaths);
  for (int i = 0; i < kPaths; ++i) {
    SpanPathInput& p = in[size_t(i)];
    p.arrival = Vec4{0, 0, 0, 0};
    p.launch = Vec4{20.0f + float(i % 20), float(i % 7) - 3.0f, 0, 0};
    p.heading = Vec4{0.6f, 0.0f, 0.8f, 0.0f};
    p.lead = 12.0f + float(i % 5);
    p.speed = p.launch.x * 1.2f / p.lead;
    p.wobbles[0] = {0.02f, 0.18f, 0.1f * float(i)};
    p.wobbles[1] = {-0.03f, 0.25f, 0.2f};
    p.wobbles[2] = {0.04f, 0.22f, -0.3f};
  }
  return in;
}

void BM_SpanPaths(benchmark::State& state) {
  const std::vector<SpanPathInput> in = path_inputs();
  SpanPath path{};
  for (auto _ : state) {
    for (const SpanPathInput& p : in) benchmark::DoNotOptimize(play_build_span_path_fitted(p, &path));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SpanPaths);

void BM_DirectionFrames(benchmark::State& state) {
  Mat34 out[64];
  float t = 0.0f;
  for (auto _ : state) {
    for (int i = 0; i < kPaths; ++i)
      for (int n = 0; n < 64; ++n)
        mat34_from_direction_up(Vec4{0.6f, 0.1f * float(n & 3) + t, 0.8f, 0}, Vec4{0, 0, 1, 0}, &out[n]);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    t += 1e-6f;
  }
}
BENCHMARK(BM_DirectionFrames);

}  // namespace

int main(int argc, char** argv) {
  arena_create();
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  if (const double r = times.ratio("BM_SpanPaths", "BM_DirectionFrames"))
    std::printf("96 delivery paths vs 96 x 64 direction frames: %.2fx the time\n", r);
  benchmark::Shutdown();
  return 0;
}
