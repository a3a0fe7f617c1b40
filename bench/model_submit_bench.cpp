// Posed model instances through the model submission against the plain
// products that pose them: 1,000 instances of a 20-node model (current and
// previous frame), parts handed to a material type that does nothing.
// Target: at most 1.5x the time of the plain products.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_times.h"
#include "core/memory/arena.h"
#include "core/math/mat34.h"
#include "core/threads/static_init.h"
#include "render/draw/items.h"
#include "render/draw/model_submit.h"
#include "tools/adb_writer/adb_writer.h"

namespace {

// Measures what model submission costs beyond the matrix products it cannot avoid. chain_model
// writes a model row whose nodes form a single chain, instances supplies the world matrices, and
// count_parts stands at the far end as the material callback. The plain benchmark walks chains of
// equal length for the same instances, and main prints the ratio of the two.
constexpr uint32_t kInstances = 1000;
constexpr uint32_t kNodes = 20;
constexpr uint16_t kMaterialType = 7;

// context is the address of the benchmark's parts counter, handed in through
// gfx_submit_model_instances. Adding the count is the only work done for a part.
int count_parts(const MaterialTypeRecord*, void* context, void* arguments) {
  *static_cast<uint32_t*>(context) += static_cast<InstancePartArguments*>(arguments)->count;
  return 0;
}
const MaterialTypeRecord kType{nullptr, nullptr, nullptr, nullptr, count_parts, count_parts, nullptr, kMaterialType, 0};

Bytes chain_model() {
  ModelSource m;
  for (uint32_t i = 0; i < kNodes; ++i) {
    m.nodes.push_back({0.99f, -0.1f, 0, 0.5f, 0.1f, 0.99f, 0, 0.25f, 0, 0, 1, 0.125f});
    // Parent numbers are shifted by one: node 5 stores 5 and hangs from node 4, while 0 marks the
    // root.
    m.parents.push_back(static_cast<uint16_t>(i));  // node i hangs from node i - 1
    m.parts.push_back({static_cast<uint16_t>(i), 0, 0, -1, i});
  }
  m.levels = {{0, kNodes, 0, 1}};
  m.groups = {{0, 0}};
  m.geometry = {AssetKey{1, 1}};
  ModelSourceMaterial material;
  material.asset_type = kMaterialType;
  m.materials = {material};
  Bytes row;
  std::string error;
  model_row_write(m, &row, &error);
  return row;
}

std::vector<ModelInstanceRecord> instances() {
  std::vector<ModelInstanceRecord> v(kInstances);
  for (uint32_t i = 0; i < kInstances; ++i) {
    mat34_identity(&v[i].world);
    // Spreads the instances along x, so instance 5 stands at x = 5, with the previous frame's
    // matrix equal to the current one.
    v[i].world.r[0].w = static_cast<float>(i);
    v[i].previous_world = v[i].world;
    v[i].pose = nullptr;
  }
  return v;
}

void BM_SubmitPosedInstances(benchmark::State& state) {
  core_run_static_initialisers();
  // The type must be registered before the first submission, and its number must equal the
  // asset_type in the model's material. kType has static storage, so its address stays valid.
  gfx_register_material_type(&kType);
  const Bytes row = chain_model();
  const std::vector<ModelInstanceRecord> in = instances();
  uint32_t parts = 0;
  for (auto _ : state) {
    // parts is never reset between iterations; being unsigned it may wrap, and it serves only to
    // keep the work observable.
    gfx_submit_model_instances(0, &parts, row.data(), in.data(), kInstances, 0);
    benchmark::DoNotOptimize(parts);
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_SubmitPosedInstances);

// The same products by hand: each instance's chain of 20 nodes, twice.
void BM_PlainProducts(benchmark::State& state) {
  const std::vector<ModelInstanceRecord> in = instances();
  Mat34 local;
  mat34_identity(&local);
  local.r[0] = Vec4{0.99f, -0.1f, 0, 0.5f};
  local.r[1] = Vec4{0.1f, 0.99f, 0, 0.25f};
  // Each chain needs 21 slots, the world matrix and 20 nodes, so two chains for 1,000 instances
  // take 42,000 matrices.
  std::vector<Mat34> out(2 * (kNodes + 1) * kInstances);
  for (auto _ : state) {
    Mat34* o = out.data();
    for (const ModelInstanceRecord& r : in) {
      for (const Mat34* world : {&r.world, &r.previous_world}) {
        o[0] = *world;
        // Each product starts from the one just written, so a chain's 20 multiplications must run
        // in order.
        for (uint32_t n = 0; n < kNodes; ++n) mat34_mul(o[n], local, &o[n + 1]);
        o += kNodes + 1;
      }
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_PlainProducts);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  if (const double r = times.ratio("BM_SubmitPosedInstances", "BM_PlainProducts"))
    std::printf("posed instances vs plain mat34_mul: %.2fx the time (target at most 1.5x)\n", r);
  benchmark::Shutdown();
  return 0;
}
