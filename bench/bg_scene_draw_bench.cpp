// The background scene's draw of 10,000 placed mesh instances in ten runs,
// every other one hidden by its visibility byte, against submitting the
// 5,000 visible ones directly: their parts placed at their nodes from a list
// known beforehand and handed to the mesh-part submission (target: at most
// 1.2x). Both sides submit through one material type that writes each part
// into a draw record of its own, as a real type takes what it draws.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_times.h"
#include "core/memory/arena.h"
#include "core/math/mat34.h"
#include "core/threads/static_init.h"
#include "env/scene/background.h"
#include "env/scene/background_draw.h"
#include "render/draw/items.h"
#include "render/draw/model_submit.h"

namespace {

constexpr uint32_t kInstances = 10000;
constexpr uint32_t kRuns = 10;
constexpr uint32_t kPerRun = kInstances / kRuns;
constexpr uint16_t kBenchMaterialType = 9;

// What the bench's material type keeps of each part it is handed.
struct alignas(16) BenchDrawRecord {
  Mat34 world, previous_world;
  uint32_t words[4];
};
std::vector<BenchDrawRecord> g_bench_records(kInstances);
uint32_t g_bench_record_count = 0;

int bench_take_part_run(const MaterialTypeRecord*, void*, void* arguments) {
  const auto* a = static_cast<const PartRunArguments*>(arguments);
  for (uint32_t i = 0; i < a->count; ++i) {
    const MeshPart& p = a->first[i];
    BenchDrawRecord& r = g_bench_records[g_bench_record_count++ % kInstances];
    r.world = p.world;
    r.previous_world = p.previous_world;
    r.words[0] = p.part_value;
    r.words[1] = p.material_word0;
    r.words[2] = p.material_word1;
    r.words[3] = p.caller_flags;
  }
  return int(a->count);
}
const MaterialTypeRecord kBenchType{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, bench_take_part_run,
                                    kBenchMaterialType, 0};

Mat34 bench_placement(float x_value, float y_value, float z_value) {
  Mat34 m;
  mat34_identity(&m);
  m.r[0] = Vec4{0.8f, -0.6f, 0.0f, x_value};
  m.r[1] = Vec4{0.6f, 0.8f, 0.0f, y_value};
  m.r[2].w = z_value;
  return m;
}

// The scene's draw share: its nodes' two world matrices, ten runs of a
// thousand placements each, and a visibility block letting every other
// instance through.
struct DrawScene {
  std::vector<Mat34> worlds, previous;
  std::vector<uint16_t> nodes;
  std::vector<PlacedPartRun> runs;
  std::vector<uint8_t> block;
  BgScene scene = {};

  DrawScene() : worlds(kInstances), previous(kInstances), nodes(kInstances), runs(kRuns) {
    for (uint32_t n = 0; n < kInstances; ++n) {
      worlds[n] = bench_placement(float(n % 100), float(n / 100), 2.0f);
      previous[n] = bench_placement(float(n % 100) - 0.1f, float(n / 100), 2.0f);
      nodes[n] = uint16_t(n);
    }
    for (uint32_t r = 0; r < kRuns; ++r) {
      PlacedPartRun& run = runs[r];
      run = PlacedPartRun{};
      run.first = uint16_t(r * kPerRun);
      run.count = uint16_t(kPerRun);
      run.part_class = 2;
      run.part.asset_type = kBenchMaterialType;
      run.part.part_value = r;
      run.part.skin = -1;
      run.part.world = bench_placement(0.0f, 0.0f, 0.5f * float(r));
    }
    block.resize(sizeof(PvsState) + kInstances + 16);
    auto* state = reinterpret_cast<PvsState*>(block.data());
    for (uint32_t i = 0; i < kInstances; ++i) state->bytes()[i] = i % 2 ? 0x00 : 0x11;
    scene.nodes.count = uint16_t(kInstances);
    scene.worlds = worlds.data();
    scene.previous_worlds = previous.data();
    scene.meshes = PlacedMeshes{uint16_t(kRuns), uint16_t(kInstances), runs.data(), nodes.data()};
    scene.visibility.state = state;
    scene.visibility.set_size = kInstances;
  }
};

void BM_SceneDraw(benchmark::State& state) {
  DrawScene d;
  uint32_t submitted = 0;
  for (auto _ : state) {
    submitted = env_scene_draw(&d.scene, 1.0f, 0.0f);
    benchmark::DoNotOptimize(g_bench_records.data());
    benchmark::ClobberMemory();
  }
  if (submitted != kInstances / 2) state.SkipWithError("not half the instances submitted");
  state.counters["submitted"] = double(submitted);
}
BENCHMARK(BM_SceneDraw)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The visible instances known beforehand (their runs and nodes): each
// one's part placed at its node, the two products as any submission of a
// placed part makes them, and the parts handed over run by run.
void BM_SubmitVisibleDirectly(benchmark::State& state) {
  DrawScene d;
  std::vector<uint16_t> visible;
  std::vector<uint32_t> run_ends;
  for (uint32_t r = 0; r < kRuns; ++r) {
    for (uint32_t i = 0; i < d.runs[r].count; ++i)
      if ((d.runs[r].first + i) % 2 == 0) visible.push_back(uint16_t(d.runs[r].first + i));
    run_ends.push_back(uint32_t(visible.size()));
  }
  std::vector<MeshPart> parts(visible.size());
  for (auto _ : state) {
    uint32_t first = 0;
    for (uint32_t r = 0; r < kRuns; ++r) {
      const PlacedPartRun& run = d.runs[r];
      for (uint32_t i = first; i < run_ends[r]; ++i) {
        MeshPart& p = parts[i];
        p = run.part;
        mat34_mul(d.worlds[visible[i]], run.part.world, &p.world);
        mat34_mul(d.previous[visible[i]], run.part.world, &p.previous_world);
        p.caller_flags = 255;
      }
      gfx_submit_mesh_parts(run_ends[r] - first, parts.data() + first, 0, nullptr, 0);
      first = run_ends[r];
    }
    benchmark::DoNotOptimize(g_bench_records.data());
    benchmark::ClobberMemory();
  }
  state.counters["submitted"] = double(parts.size());
}
BENCHMARK(BM_SubmitVisibleDirectly)->Unit(benchmark::kMicrosecond)->UseRealTime();

// For comparison only: the same parts already placed, only handed over.
void BM_SubmitPlacedParts(benchmark::State& state) {
  DrawScene d;
  std::vector<MeshPart> parts;
  std::vector<uint32_t> run_ends;
  for (uint32_t r = 0; r < kRuns; ++r) {
    const PlacedPartRun& run = d.runs[r];
    for (uint32_t i = 0; i < run.count; ++i) {
      const uint32_t n = run.first + i;
      if (n % 2) continue;
      MeshPart p = run.part;
      mat34_mul(d.worlds[n], run.part.world, &p.world);
      mat34_mul(d.previous[n], run.part.world, &p.previous_world);
      p.caller_flags = 255;
      parts.push_back(p);
    }
    run_ends.push_back(uint32_t(parts.size()));
  }
  for (auto _ : state) {
    uint32_t first = 0;
    for (uint32_t end : run_ends) {
      gfx_submit_mesh_parts(end - first, parts.data() + first, 0, nullptr, 0);
      first = end;
    }
    benchmark::DoNotOptimize(g_bench_records.data());
    benchmark::ClobberMemory();
  }
  state.counters["submitted"] = double(parts.size());
}
BENCHMARK(BM_SubmitPlacedParts)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  core_run_static_initialisers();
  gfx_register_material_type(&kBenchType);
  BenchTimes times;
  bench_run_drawing(&argc, argv, &times);
  double ratio = times.ratio("BM_SceneDraw/real_time_median", "BM_SubmitVisibleDirectly/real_time_median");
  if (ratio <= 0) ratio = times.ratio("BM_SceneDraw/real_time", "BM_SubmitVisibleDirectly/real_time");
  if (ratio > 0) std::printf("scene draw, 10,000 instances half visible: %.2fx submitting them directly (target <= 1.2x)\n", ratio);
  double placed = times.ratio("BM_SceneDraw/real_time_median", "BM_SubmitPlacedParts/real_time_median");
  if (placed <= 0) placed = times.ratio("BM_SceneDraw/real_time", "BM_SubmitPlacedParts/real_time");
  if (placed > 0) std::printf("  (%.2fx handing over parts placed beforehand)\n", placed);
  benchmark::Shutdown();
  return 0;
}
