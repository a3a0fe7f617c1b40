// The open skies' per-frame work against plain loops of what they must at
// least do: a 100-segment lit planet's mesh with its scattering against a
// loop of the same exponentials (target: at most 1.5x); a 65,535-point
// cloud band half in view, culled and written, against copying its visible
// points (target: at most 1x); and 400 flyby objects collected, sorted and
// posed against writing their instance records directly (target: at most
// 1.3x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_times.h"
#include "bench/env_pass_bench.h"
#include "core/arena.h"
#include "core/frame_state.h"
#include "core/math_trig.h"
#include "core/random.h"
#include "env/cloud_band.h"
#include "env/cloud_band_draw.h"
#include "env/flyby_field.h"
#include "env/planet_mesh.h"
#include "render/draw/layer_passes.h"
#include "render/view/records.h"

namespace {

// ---- A lit planet ---------------------------------------------------------------

struct PlanetBench {
  const PlanetDesc& desc = g_planet_descs[0];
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

void BM_CopyBandPoints(benchmark::State& state) {
  ArenaScope scope;
  BandBench b;
  if (!b.ready()) {
    state.SkipWithError("no band");
    return;
  }
  uint32_t visible = 0;
  {
    uint8_t* mark = arena_scratch_mark();
    EnvPassTotals totals{};
    EnvPassFrame frame{};
    void* cull = nullptr;
    if (env_cloud_band_pass_geometry()->cull(&b.command, &totals, &frame, &cull))
      for (uint32_t p = 0; p < kEnvPointPasses; ++p) visible += totals.points[p];
    arena_scratch_restore(mark);
  }
  std::vector<EnvPointVertex> source(visible, EnvPointVertex{1, 2, 3, 4, 5});
  for (auto _ : state) {
    std::memcpy(b.out.data(), source.data(), size_t(visible) * sizeof(EnvPointVertex));
    benchmark::DoNotOptimize(b.out.data());
    benchmark::ClobberMemory();
  }
  state.counters["points"] = double(visible);
  gfx_reset_view_stack(nullptr);
}
BENCHMARK(BM_CopyBandPoints)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- 400 flyby objects -----------------------------------------------------------

// An instance record as the model submission takes it.
struct alignas(16) BenchInstance {
  uint32_t flags[4];
  Mat34 a, b;
};

struct FlybyBench {
  FlybyField field{};
  std::vector<const FlybyObject*> live;
  std::vector<BenchInstance> records;
  bool ready() {
    rand_seed_taus88(99, &g_rand_state);
    Mat34 cam{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    if (!env_flyby_start(&field, &g_flyby_params, nullptr, 0.0f, env_flyby_view_from_camera(cam, 0.75f, Vec4{0, 0, -1, 0})))
      return false;
    live.resize(field.capacity);
    records.resize(field.capacity);
    return true;
  }
};

void BM_FlybyCollectAndPose(benchmark::State& state) {
  ArenaScope scope;
  FlybyBench b;
  if (!b.ready()) {
    state.SkipWithError("no field");
    return;
  }
  uint32_t n = 0;
  for (auto _ : state) {
    n = env_flyby_collect(b.field, 0.0f, b.live.data(), uint32_t(b.live.size()));
    for (uint32_t i = 0; i < n; i++) {
      const FlybyObject& o = *b.live[i];
      float age = -o.spawn_time;
      BenchInstance& r = b.records[i];
      r.flags[0] = 255;
      env_flyby_pose(o, age, env_flyby_position(b.field, o, age), &r.a);
      r.b = r.a;
    }
    benchmark::DoNotOptimize(b.records.data());
    benchmark::ClobberMemory();
  }
  state.counters["objects"] = double(n);
}
BENCHMARK(BM_FlybyCollectAndPose)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FlybyRecordsDirect(benchmark::State& state) {
  ArenaScope scope;
  FlybyBench b;
  if (!b.ready()) {
    state.SkipWithError("no field");
    return;
  }
  // Each object's pose already made: only the records are written.
  std::vector<Mat34> poses(b.field.count);
  for (uint32_t i = 0; i < b.field.count; i++) {
    const FlybyObject& o = b.field.objects[i];
    env_flyby_pose(o, -o.spawn_time, env_flyby_position(b.field, o, -o.spawn_time), &poses[i]);
  }
  for (auto _ : state) {
    for (uint32_t i = 0; i < b.field.count; i++) {
      BenchInstance& r = b.records[i];
      r.flags[0] = 255;
      r.a = poses[i];
      r.b = poses[i];
    }
    benchmark::DoNotOptimize(b.records.data());
    benchmark::ClobberMemory();
  }
  state.counters["objects"] = double(b.field.count);
}
BENCHMARK(BM_FlybyRecordsDirect)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  arena_create();
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  auto median_ratio = [&times](const std::string& a, const std::string& b) {
    const double median = times.ratio(a + "_median", b + "_median");
    return median > 0 ? median : times.ratio(a, b);
  };
  const double planet = median_ratio("BM_LitPlanet100/real_time", "BM_PlanetExpLoop/real_time");
  if (planet > 0) std::printf("lit planet, 100 segments: %.2fx its exponentials (target <= 1.5x)\n", planet);
  const double band = median_ratio("BM_BandCullAndWrite/real_time", "BM_CopyBandPoints/real_time");
  if (band > 0) std::printf("65,535-point band cull and write: %.2fx copying its points (target <= 1x)\n", band);
  const double flyby = median_ratio("BM_FlybyCollectAndPose/real_time", "BM_FlybyRecordsDirect/real_time");
  if (flyby > 0) std::printf("flyby objects collected and posed: %.2fx writing their records (target <= 1.3x)\n", flyby);
  benchmark::Shutdown();
  return 0;
}
