// A reset of the spinning sky's point field (11 rows of 2,556 items, their
// attractors, cells and lists) next to a plain loop that draws the same
// thirteen words per item and writes the same 24-byte items into one array:
// the cost of the field's generation as a ratio (target: at most 2x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/bench_times.h"
#include "core/arena.h"
#include "core/random.h"
#include "env/scroll_field.h"
#include "env/spinning_sky.h"

namespace {

const FieldViewShape kBenchShape{16.0f / 9.0f, 0.4227f};

void BM_FieldReset(benchmark::State& state) {
  ArenaScope scope;
  auto* field = static_cast<ScrollField*>(arena_alloc(sizeof(ScrollField), 16));
  *field = ScrollField{};
  env_start_field(field, 0x5EEDu, &kScrollFieldDescs[kFieldSpinningSky], kSpinningSkyCamera, kBenchShape, 500.0);
  if (!field->cells) {
    state.SkipWithError("no field");
    return;
  }
  uint32_t seed = 1;
  for (auto _ : state) {
    field->seed = seed++;
    env_reset_field(field);
    benchmark::DoNotOptimize(field->cells);
  }
}
BENCHMARK(BM_FieldReset)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PlainItemWrites(benchmark::State& state) {
  FieldLayout lay{};
  env_layout_field(kSpinningSkyCamera, kBenchShape, &lay, kScrollFieldDescs[kFieldSpinningSky]);
  const uint32_t rows = 11, per_row = uint32_t(lay.items_per_row);
  std::vector<FieldItem> items(size_t(rows) * per_row);
  uint32_t seed = 1;
  for (auto _ : state) {
    FieldItem* out = items.data();
    for (uint32_t r = 0; r < rows; ++r) {
      RandState s{};
      env_field_row_state(uint16_t(r), seed, &s);
      for (uint32_t i = 0; i < per_row; ++i) {
        uint32_t w[13];
        rand_fill(w, &s, 13);
        *out++ = FieldItem{float(w[9]), float(w[10]), float(w[11]), float(w[2]), w[4], uint16_t(r), uint8_t(w[8] & 3), 0};
      }
    }
    ++seed;
    benchmark::DoNotOptimize(items.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PlainItemWrites)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  arena_create();
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  const double ratio = times.ratio("BM_FieldReset/real_time", "BM_PlainItemWrites/real_time");
  if (ratio > 0) std::printf("point field reset: %.2fx the plain item writes (target <= 2x)\n", ratio);
  benchmark::Shutdown();
  return 0;
}
