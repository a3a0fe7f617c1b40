// The visibility cursor moving by one cell of a 16,384-byte set in which 2%
// of the bytes change from cell to cell, next to copying the set's bytes
// out of every cell stored whole: target at most 0.5x.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_times.h"
#include "core/memory/arena.h"
#include "core/math/random.h"
#include "env/scene/visibility.h"
#include "tools/pvs_writer/pvs_writer.h"

namespace {

constexpr uint16_t kBenchSetSize = 16384;
constexpr uint32_t kBenchCells = 64;

// Cells that toggle bit 0 of 2% of the bytes at random places each time.
std::vector<uint8_t> bench_visibility_file() {
  PvsCells in;
  in.rate = 1.0f;
  in.set_size = kBenchSetSize;
  std::vector<uint8_t> cell(kBenchSetSize, 1);
  RandState r{};
  rand_seed_taus88(0x5EED, &r);
  for (uint32_t c = 0; c < kBenchCells; ++c) {
    in.cells.push_back(cell);
    for (uint32_t k = 0; k < kBenchSetSize / 50; ++k) cell[rand_next(&r) % kBenchSetSize] ^= 1;
  }
  std::vector<uint8_t> out;
  std::string error;
  pvs_write_file(in, &out, &error);
  return out;
}

void BM_PvsStepOneCell(benchmark::State& state) {
  ArenaScope scope;
  std::vector<uint8_t> file = bench_visibility_file();
  SceneVisibility vis = {};
  env_pvs_alloc_block(&vis, kBenchSetSize);
  if (!env_pvs_take_file(&vis, file.data(), file.size())) {
    state.SkipWithError("the file was refused");
    return;
  }
  double t = 0.5;
  double dt = 1.0;
  for (auto _ : state) {
    t += dt;
    if (t > kBenchCells - 1 || t < 1) dt = -dt;
    env_pvs_step(&vis, t);
    benchmark::DoNotOptimize(vis.state->bytes()[0]);
  }
}
BENCHMARK(BM_PvsStepOneCell)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same cells stored whole, one copied out per step: what a file that
// kept every cell would cost.
void BM_CopySetBytes(benchmark::State& state) {
  std::vector<uint8_t> cells(size_t(kBenchCells) * kBenchSetSize, 1), to(kBenchSetSize);
  uint32_t c = 0;
  for (auto _ : state) {
    std::memcpy(to.data(), cells.data() + size_t(c) * kBenchSetSize, kBenchSetSize);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    c = (c + 1) % kBenchCells;
  }
}
BENCHMARK(BM_CopySetBytes)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  arena_create();
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  auto median_ratio = [&times](const std::string& first, const std::string& second) {
    const double median = times.ratio(first + "_median", second + "_median");
    return median > 0 ? median : times.ratio(first, second);
  };
  const double ratio = median_ratio("BM_PvsStepOneCell/real_time", "BM_CopySetBytes/real_time");
  if (ratio > 0) std::printf("visibility step by one cell: %.2fx copying the set (target <= 0.5x)\n", ratio);
  benchmark::Shutdown();
  return 0;
}
