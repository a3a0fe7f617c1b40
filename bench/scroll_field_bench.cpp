// A reset of the spinning sky's point field (11 rows of 2,556 items, their
// attractors, cells and lists) next to a plain loop that draws the same
// thirteen words per item and writes the same 24-byte items into one array:
// the cost of the field's generation as a ratio (target: at most 2x). And
// the field's cull and point write for one view against copying the same
// vertex bytes (target: at most 1.5x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_times.h"
#include "bench/env_pass_bench.h"
#include "core/memory/arena.h"
#include "core/math/random.h"
#include "env/field/scroll.h"
#include "env/sky/spinning.h"
#include "render/draw/layer_passes.h"
#include "render/view/cameras.h"
#include "render/view/records.h"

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

// What the field keeps of an item: its vertex and its origin, 24 bytes.
struct PlainItem {
  FieldItem item;
  FieldItemOrigin origin;
};
static_assert(sizeof(PlainItem) == kFieldItemBytes, "an item and its origin");

void BM_PlainItemWrites(benchmark::State& state) {
  FieldLayout lay{};
  env_layout_field(kSpinningSkyCamera, kBenchShape, &lay, kScrollFieldDescs[kFieldSpinningSky]);
  const uint32_t rows = 11, per_row = uint32_t(lay.items_per_row);
  std::vector<PlainItem> items(size_t(rows) * per_row);
  uint32_t seed = 1;
  for (auto _ : state) {
    PlainItem* out = items.data();
    for (uint32_t r = 0; r < rows; ++r) {
      RandState s{};
      env_field_row_state(uint16_t(r), seed, &s);
      for (uint32_t i = 0; i < per_row; ++i) {
        uint32_t w[13];
        rand_fill(w, &s, 13);
        *out++ = PlainItem{FieldItem{float(w[9]), float(w[10]), float(w[11]), float(w[2]), w[4]},
                           FieldItemOrigin{uint16_t(r), uint8_t(w[8] & 3), 0}};
      }
    }
    ++seed;
    benchmark::DoNotOptimize(items.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PlainItemWrites)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The field seen from the kind's own camera: its visible cells culled and
// the points of the four passes written.
struct FieldDrawBench {
  ScrollField* field = nullptr;
  EnvDrawCommand command{};
  ViewRecord view{};
  std::vector<EnvPointVertex> out;
  bool ready() {
    field = static_cast<ScrollField*>(arena_alloc(sizeof(ScrollField), 16));
    *field = ScrollField{};
    env_start_field(field, 0x5EEDu, &kScrollFieldDescs[kFieldSpinningSky], kSpinningSkyCamera, kBenchShape, 500.0);
    if (!field->cells) return false;
    view.camera = kSpinningSkyCamera;
    gfx_init_view(&view, gfx_persp_params(0.8f, 16.0f / 9.0f, 1.0f, 4096.0f));
    gfx_reset_view_stack(&view);
    g_cam_main_view = view;
    command.data = &field->header;
    command.visibility = 1.0f;
    out.resize(size_t(field->layout.items_per_row) * 11);
    return true;
  }
};

void BM_FieldCullAndWrite(benchmark::State& state) {
  ArenaScope scope;
  FieldDrawBench b;
  if (!b.ready()) {
    state.SkipWithError("no field");
    return;
  }
  const EnvPassGeometry* g = env_field_pass_geometry();
  uint64_t written = 0;
  for (auto _ : state) {
    const uint64_t n = bench_env_cull_and_write(g, &b.command, b.out.data());
    if (n) written = n;
    benchmark::DoNotOptimize(b.out.data());
    benchmark::ClobberMemory();
  }
  state.counters["points"] = double(written);
  gfx_reset_view_stack(nullptr);
}
BENCHMARK(BM_FieldCullAndWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CopyPointBytes(benchmark::State& state) {
  ArenaScope scope;
  FieldDrawBench b;
  if (!b.ready()) {
    state.SkipWithError("no field");
    return;
  }
  // The same vertices, already made, copied.
  std::vector<EnvPointVertex> source(b.out.size(), EnvPointVertex{1, 2, 3, 4, 5});
  uint32_t visible = 0;
  {
    EnvPassTotals totals{};
    EnvPassFrame frame{};
    void* cull = nullptr;
    uint8_t* mark = arena_scratch_mark();
    if (env_field_pass_geometry()->cull(&b.command, &totals, &frame, &cull))
      for (uint32_t p = 0; p < kEnvPointPasses; ++p) visible += totals.points[p];
    arena_scratch_restore(mark);
  }
  for (auto _ : state) {
    std::memcpy(b.out.data(), source.data(), size_t(visible) * sizeof(EnvPointVertex));
    benchmark::DoNotOptimize(b.out.data());
    benchmark::ClobberMemory();
  }
  state.counters["points"] = double(visible);
  gfx_reset_view_stack(nullptr);
}
BENCHMARK(BM_CopyPointBytes)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  arena_create();
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  // With repetitions, the medians' ratio (the machine may be busy).
  auto median_ratio = [&times](const std::string& first, const std::string& second) {
    const double median = times.ratio(first + "_median", second + "_median");
    return median > 0 ? median : times.ratio(first, second);
  };
  const double ratio = median_ratio("BM_FieldReset/real_time", "BM_PlainItemWrites/real_time");
  if (ratio > 0) std::printf("point field reset: %.2fx the plain item writes (target <= 2x)\n", ratio);
  const double draw = median_ratio("BM_FieldCullAndWrite/real_time", "BM_CopyPointBytes/real_time");
  if (draw > 0) std::printf("point field cull and write: %.2fx copying the vertex bytes (target <= 1.5x)\n", draw);
  benchmark::Shutdown();
  return 0;
}
