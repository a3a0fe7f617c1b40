// The open skies' per-frame work against plain loops of what they must at
// least do: a 100-segment lit planet's mesh with its scattering against a
// loop of the same exponentials (target: at most 1.5x); a 65,535-point
// cloud band half in view, culled and written, against copying all its
// points (target: at most 1x); and 400 flyby objects drawn (collected,
// sorted, culled, posed and submitted) against submitting their instance
// records directly (target: at most 1.3x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_times.h"
#include "bench/env_pass_bench.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/trig.h"
#include "core/math/random.h"
#include "env/sky/cloud_band.h"
#include "env/sky/cloud_band_draw.h"
#include "env/flyby/field.h"
#include "env/sky/planet_mesh.h"
#include "env/sky/planet_ring_scatter.h"
#include "render/draw/layer_passes.h"
#include "core/anim/model_instances.h"
#include "core/threads/static_init.h"
#include "render/draw/items.h"
#include "render/draw/model_submit.h"
#include "render/view/records.h"
#include "support/one_node_model.h"
#include "tools/adb_writer/adb_writer.h"

namespace {

// ---- A lit planet ---------------------------------------------------------------

struct PlanetBench {
  const PlanetDesc& desc = kPlanetDescs[0];
  const PlanetKind* kind = nullptr;
  PlanetCap cap{};
  Vec4 camera{0.2f, 0.1f, 3.0f, 0}, sun{1, 0, 0, 0};
  std::vector<PlanetLitVertex> out;
  bool ready() {
    env_register_planet_kinds();
    kind = env_planet_kind(0);
    if (!kind || !planet_build_cap(desc, kind->atmosphere, false, camera, 100, &cap)) return false;
    out.resize(planet_vertex_room(cap));
    return true;
  }
};

void BM_LitPlanet100(benchmark::State& state) {
  PlanetBench b;
  if (!b.ready()) {
    state.SkipWithError("no planet");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        planet_build_body_vertices_lit(b.cap, b.desc, *b.kind, b.camera, b.sun, b.out.data(), uint32_t(b.out.size())));
    benchmark::ClobberMemory();
  }
  state.counters["vertices"] = double(b.cap.vertex_count);
}
BENCHMARK(BM_LitPlanet100)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same planet with the four-lane path, the one a processor without AVX2 takes.
void BM_LitPlanet100FourLanes(benchmark::State& state) {
  PlanetBench b;
  if (!b.ready()) {
    state.SkipWithError("no planet");
    return;
  }
  planet_ring_choose_lanes(4);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        planet_build_body_vertices_lit(b.cap, b.desc, *b.kind, b.camera, b.sun, b.out.data(), uint32_t(b.out.size())));
    benchmark::ClobberMemory();
  }
  planet_ring_choose_lanes(8);
}
BENCHMARK(BM_LitPlanet100FourLanes)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PlanetExpLoop(benchmark::State& state) {
  PlanetBench b;
  if (!b.ready()) {
    state.SkipWithError("no planet");
    return;
  }
  // One four-lane exponential per view sample of every vertex.
  const uint32_t calls = b.cap.vertex_count * b.desc.view_samples;
  Vec4 sum{0, 0, 0, 0};
  for (auto _ : state) {
    Vec4 x{-0.1f, -0.2f, -0.3f, 0};
    for (uint32_t i = 0; i < calls; i++) {
      Vec4 e = vec4_exp(x);
      sum.x += e.x;
      x.x -= 1e-6f;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_PlanetExpLoop)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- A full cloud band ---------------------------------------------------------

struct BandBench {
  CloudBandSettings settings{};
  CloudBand band{};
  EnvDrawCommand command{};
  ViewRecord view{};
  std::vector<EnvPointVertex> out;
  bool ready() {
    settings.material = env_default_material();
    settings.material.alpha_low = settings.material.alpha_high = 255;
    settings.material.glint_threshold = 1e9f;
    settings.shape = BandShapeBlock{100, 120, -0.3f, 0.3f, {0, 1, 0}, 0.5f, 1.5f, 0, 0, -1000};
    settings.density = 1e6f;  // held to 65,535 points
    if (!env_start_cloud_band(&band, &settings, 77)) return false;
    // Looking along +z with a wide view: about half the band in front.
    mat34_identity(&view.camera);
    gfx_init_view(&view, gfx_persp_params(3.0f, 1.0f, 1.0f, 1000.0f));
    gfx_reset_view_stack(&view);
    command.data = &band.header;
    command.band = band.shape.band.frame;
    command.curve = Vec4{0, 0, 0, 1};
    command.normal = Vec4{0, 0, 1, 0};
    command.brightness = 1.0f;
    out.resize(band.point_count);
    return true;
  }
};

void BM_BandCullAndWrite(benchmark::State& state) {
  ArenaScope scope;
  BandBench b;
  if (!b.ready()) {
    state.SkipWithError("no band");
    return;
  }
  const EnvPassGeometry* g = env_cloud_band_pass_geometry();
  uint64_t written = 0;
  for (auto _ : state) {
    const uint64_t n = bench_env_cull_and_write(g, &b.command, b.out.data());
    if (n) written = n;
    benchmark::DoNotOptimize(b.out.data());
    benchmark::ClobberMemory();
  }
  state.counters["points"] = double(written);
  state.counters["of"] = double(b.band.point_count);
  gfx_reset_view_stack(nullptr);
}
BENCHMARK(BM_BandCullAndWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The band's points, every one of them, copied: what a draw without the
// cells' cull would at least move.
void BM_CopyBandPoints(benchmark::State& state) {
  ArenaScope scope;
  BandBench b;
  if (!b.ready()) {
    state.SkipWithError("no band");
    return;
  }
  std::vector<CloudPoint> copy(b.band.point_count);
  for (auto _ : state) {
    std::memcpy(copy.data(), b.band.points, size_t(b.band.point_count) * sizeof(CloudPoint));
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.counters["points"] = double(b.band.point_count);
  gfx_reset_view_stack(nullptr);
}
BENCHMARK(BM_CopyBandPoints)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- 400 flyby objects -----------------------------------------------------------

// Both sides hand their instances to the model submission: a one-part
// model per flyby entry whose material type writes each instance's matrices
// into a draw record of its own, as a real type takes what it draws. The
// direct side's batches are the ones the field's draw handed over, kept
// from one draw beforehand.
constexpr uint16_t kFlybyBenchMaterialType = 11;

struct alignas(16) FlybyBenchRecord {
  Mat34 world, previous_world;
};
struct FlybyBenchBatch {
  const uint8_t* model;
  uint32_t first, count;
};
std::vector<FlybyBenchRecord> g_flyby_bench_records(4096);
uint32_t g_flyby_bench_written = 0;
// While set, the type also keeps what it is handed: the direct side's input.
std::vector<ModelInstanceRecord>* g_flyby_bench_kept = nullptr;
std::vector<FlybyBenchBatch>* g_flyby_bench_batches = nullptr;

int flyby_bench_take_instances(const MaterialTypeRecord*, void*, void* arguments) {
  const auto* a = static_cast<const InstancePartArguments*>(arguments);
  for (uint32_t i = 0; i < a->count; i++) {
    FlybyBenchRecord& r = g_flyby_bench_records[g_flyby_bench_written++ % g_flyby_bench_records.size()];
    r.world = a->current[size_t(i) * a->matrix_stride];
    r.previous_world = a->previous[size_t(i) * a->matrix_stride];
  }
  if (g_flyby_bench_kept) {
    g_flyby_bench_batches->push_back({a->model, uint32_t(g_flyby_bench_kept->size()), a->count});
    g_flyby_bench_kept->insert(g_flyby_bench_kept->end(), a->instances, a->instances + a->count);
  }
  return int(a->count);
}
const MaterialTypeRecord kFlybyBenchType{nullptr, nullptr, nullptr, nullptr, flyby_bench_take_instances,
                                         flyby_bench_take_instances, nullptr, kFlybyBenchMaterialType, 0};

Bytes flyby_bench_model() {
  const ModelSource m = test_one_node_model(kFlybyBenchMaterialType);
  Bytes row;
  std::string error;
  model_row_write(m, &row, &error);
  return row;
}

struct FlybyBench {
  FlybyField field{};
  ViewRecord view{};
  Bytes rows[kFlybyModels];
  FlybyModelInfo models[kFlybyModels];
  bool ready() {
    core_run_static_initialisers();
    gfx_register_material_type(&kFlybyBenchType);
    rand_seed_taus88(99, &g_rand_state);
    for (uint32_t i = 0; i < kFlybyModels; i++) {
      rows[i] = flyby_bench_model();
      models[i] = FlybyModelInfo{rows[i].data(), 1, 1.0f};
    }
    // A camera at (0, 20, 60) looking back along -z over the lanes.
    view.camera = Mat34{{{-1, 0, 0, 0}, {0, 1, 0, 20}, {0, 0, -1, 60}}};
    gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 1.0f, 1000.0f));
    gfx_reset_view_stack(&view);
    return env_flyby_start(&field, &kFlybyParams, models, 0.0f,
                           env_flyby_view_from_camera(view.camera, 1.0f, Vec4{0, 0, -1, 60}));
  }
};

void BM_FlybyDraw(benchmark::State& state) {
  ArenaScope scope;
  FlybyBench b;
  if (!b.ready()) {
    state.SkipWithError("no field");
    return;
  }
  uint32_t n = 0;
  for (auto _ : state) {
    n = env_flyby_draw(b.field, 0.0f, nullptr, nullptr);
    benchmark::DoNotOptimize(g_flyby_bench_records.data());
    benchmark::ClobberMemory();
  }
  state.counters["objects"] = double(b.field.count);
  state.counters["drawn"] = double(n);
  gfx_reset_view_stack(nullptr);
}
BENCHMARK(BM_FlybyDraw)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FlybySubmitDirectly(benchmark::State& state) {
  ArenaScope scope;
  FlybyBench b;
  if (!b.ready()) {
    state.SkipWithError("no field");
    return;
  }
  std::vector<ModelInstanceRecord> records;
  std::vector<FlybyBenchBatch> batches;
  g_flyby_bench_kept = &records;
  g_flyby_bench_batches = &batches;
  env_flyby_draw(b.field, 0.0f, nullptr, nullptr);
  g_flyby_bench_kept = nullptr;
  g_flyby_bench_batches = nullptr;
  for (auto _ : state) {
    for (const FlybyBenchBatch& batch : batches)
      gfx_submit_model_instances(0, nullptr, batch.model, records.data() + batch.first, batch.count, 255);
    benchmark::DoNotOptimize(g_flyby_bench_records.data());
    benchmark::ClobberMemory();
  }
  state.counters["drawn"] = double(records.size());
  gfx_reset_view_stack(nullptr);
}
BENCHMARK(BM_FlybySubmitDirectly)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
  const double planet = median_ratio("BM_LitPlanet100/real_time", "BM_PlanetExpLoop/real_time");
  if (planet > 0) std::printf("lit planet, 100 segments: %.2fx its exponentials (target <= 1.5x)\n", planet);
  const double band = median_ratio("BM_BandCullAndWrite/real_time", "BM_CopyBandPoints/real_time");
  if (band > 0) std::printf("65,535-point band cull and write: %.2fx copying its points (target <= 1x)\n", band);
  const double flyby = median_ratio("BM_FlybyDraw/real_time", "BM_FlybySubmitDirectly/real_time");
  if (flyby > 0) std::printf("flyby objects drawn: %.2fx submitting their records directly (target <= 1.3x)\n", flyby);
  benchmark::Shutdown();
  return 0;
}
