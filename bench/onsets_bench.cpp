// Onset detection over a song's row mix (240 s at 60 frames a second, four
// bands, a kick every beat at 100 BPM over the low floor a mix of kick and
// snare has between its hits) against one plain pass that reads the same
// band bytes. Prints the ratio (target <= 3x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "audio/music/files.h"
#include "audio/music/onsets.h"
#include "bench_times.h"
#include "core/memory/arena.h"
#include "support/music_file_builder.h"

namespace {

constexpr uint8_t kFps = 60;
constexpr uint8_t kBands = 4;
constexpr uint32_t kFrames = 240 * kFps;

const std::vector<uint8_t>& row_mix_file() {
  static const std::vector<uint8_t> file = [] {
    std::mt19937 rng(11);
    std::vector<uint8_t> bands(size_t(kFrames) * kBands);
    for (uint32_t k = 0; k < kFrames; ++k) {
      const bool kick = k % 36 < 3;  // 100 BPM at 60 frames a second
      for (uint32_t b = 0; b < kBands; ++b) bands[size_t(k) * kBands + b] = uint8_t(kick ? 230 + rng() % 20 : rng() % 16);
    }
    return music_fixture::spectrum_file(0.0f, kFps, kBands, bands);
  }();
  return file;
}

void BM_DetectOnsets(benchmark::State& state) {
  SpectrumView s;
  music_read_spectrum_file(row_mix_file().data(), row_mix_file().size(), &s);
  for (auto _ : state) {
    ArenaScope scope;
    music_detect_onsets(&s, 6.6666665f, 0);
    benchmark::DoNotOptimize(g_onset_rows.count);
  }
}
BENCHMARK(BM_DetectOnsets);

void BM_PlainPass(benchmark::State& state) {
  SpectrumView s;
  music_read_spectrum_file(row_mix_file().data(), row_mix_file().size(), &s);
  for (auto _ : state) {
    uint32_t sum = 0;
    for (uint32_t k = 0; k < s.frames; ++k) sum += s.data[size_t(k) * s.bands];
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_PlainPass);

}  // namespace

int main(int argc, char** argv) {
  arena_create();
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  const double r = times.ratio("BM_DetectOnsets", "BM_PlainPass");
  if (r > 0) std::printf("onset detection / plain pass: %.2fx (target <= 3x)\n", r);
  benchmark::Shutdown();
  return 0;
}
