// Binding 150 models of 20 parts (3,000 meshes: the index-buffer pool holds
// 3,072, so 200 models of 20 meshes each cannot all be ready at once) from a
// database that the model tool built (bench_models.h): the owners of the
// vertex-format, mesh, material instance and model rows run as the global
// load runs them, checking every row and making and filling each mesh's
// vertex and index buffers. Next to it, the
// same 3,000 buffer pairs created and filled by direct device calls. Both
// release what they made before the next round.
//
// Without a display the benchmark draws offscreen on Mesa's llvmpipe.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_models.h"
#include "bench/bench_times.h"
#include "bench/gl_bench_device.h"
#include "platform/gpu/gpu.h"
#include "render/device/gpu_buffer.h"
#include "render/mesh/mesh_records.h"
#include "render/mesh/model_records.h"
#include "support/renderer_state.h"

namespace {

constexpr uint32_t kModels = 150;
constexpr uint32_t kPartsPerModel = 20;

// Model i: 20 parts of boxes and spheres on 4 nodes, two materials.
std::string description() {
  std::string s;
  for (uint32_t i = 0; i < kModels; ++i) {
    s += "model m" + std::to_string(i) + "\n";
    s += "  material a type 165 asset 1 1 word 1 state 0x030014 0x10000000\n  material b type 165 asset 1 1 word 1 state 0x030014 0x10000000\n";
    s += "  node n0\n  node n1 parent n0 at 1 0 0\n  node n2 parent n1 at 0 1 0\n  node n3 parent n0 at 0 0 1\n";
    for (uint32_t p = 0; p < kPartsPerModel; ++p) {
      const std::string node = "n" + std::to_string(p % 4), mat = p % 2 ? "a" : "b";
      if (p % 3 == 0) s += "  sphere " + node + " " + mat + " 0.5 segments 8\n";
      else s += "  box " + node + " " + mat + " 1 " + std::to_string(1 + p % 5) + " 1\n";
    }
    s += "end\n";
  }
  return s;
}

struct Scene {
  GpuRuntime* rt = nullptr;
  GpuDevice* dev = nullptr;
  GpuQuery done = {};
  BenchModelRows db;
  bool ok = false;

  bool make() {
    if (!bench_create_gl_device(64, 64, &rt, &dev)) return false;
    gpu_create_query(dev, GPU_QUERY_EVENT, &done);
    if (!render_attach_device(dev) || !done) return false;
    std::string error;
    if (db.make(description(), "bench.model", &error)) return true;
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  // Until the device has taken every upload.
  void wait() {
    gpu_issue_query(dev, done, GPU_ISSUE_END);
    while (gpu_query_data(dev, done, nullptr, 0, GPU_GETDATA_FLUSH) == GPU_NOT_READY) {
    }
  }
};

Scene* scene() {
  static Scene s;
  static bool made = false;
  if (!made) {
    made = true;
    s.ok = s.make();
  }
  return s.ok ? &s : nullptr;
}

void BM_BindModels(benchmark::State& state) {
  Scene* s = scene();
  if (!s) return state.SkipWithError("no OpenGL device or database");
  for (auto _ : state) {
    gfx_reset_mesh_records();
    gfx_reset_model_records();
    s->db.bind();
    s->wait();
  }
  if (gfx_count_ready_meshes() != kModels * kPartsPerModel || gfx_count_bound_models() != kModels)
    state.SkipWithError(("not every mesh became ready: " + std::to_string(gfx_count_ready_meshes()) + " meshes, " + std::to_string(gfx_count_bound_models()) + " models").c_str());
  gfx_reset_mesh_records();
  state.SetItemsProcessed(int64_t(state.iterations()) * kModels);
}
BENCHMARK(BM_BindModels)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same buffers, by the device's own calls: create, lock, copy, unlock.
void BM_DirectBuffers(benchmark::State& state) {
  Scene* s = scene();
  if (!s) return state.SkipWithError("no OpenGL device or database");
  const model_builder::Tables& t = s->db.tables;
  const auto& meshes = t.tables[2].rows;
  const auto& indices = t.tables[1].rows;
  std::vector<GpuVertexBuffer> vbs(meshes.size());
  std::vector<GpuIndexBuffer> ibs(indices.size());
  for (auto _ : state) {
    for (size_t i = 0; i < meshes.size(); ++i) {
      const uint8_t* row = meshes[i].data();
      uint32_t offset, bytes, index_count;
      std::memcpy(&offset, row + 144, 4);
      std::memcpy(&bytes, row + 148, 4);
      gpu_create_vertex_buffer(s->dev, bytes, GPU_USAGE_WRITEONLY, GPU_POOL_DEFAULT, &vbs[i]);
      void* p = nullptr;
      if (!gpu_failed(gpu_lock_vertex_buffer(s->dev, vbs[i], 0, bytes, 0, &p)) && p) {
        std::memcpy(p, row + offset, bytes);
        gpu_unlock_vertex_buffer(s->dev, vbs[i]);
      }
      std::memcpy(&index_count, indices[i].data(), 4);
      gpu_create_index_buffer(s->dev, index_count * 2, GPU_USAGE_WRITEONLY, GPU_FMT_INDEX16, GPU_POOL_DEFAULT, &ibs[i]);
      if (!gpu_failed(gpu_lock_index_buffer(s->dev, ibs[i], 0, index_count * 2, 0, &p)) && p) {
        std::memcpy(p, indices[i].data() + 4, index_count * 2);
        gpu_unlock_index_buffer(s->dev, ibs[i]);
      }
    }
    s->wait();
    for (size_t i = 0; i < meshes.size(); ++i) {
      gpu_release_vertex_buffer(s->dev, vbs[i]);
      gpu_release_index_buffer(s->dev, ibs[i]);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kModels);
}
BENCHMARK(BM_DirectBuffers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  BenchTimes times;
  bench_run_drawing(&argc, argv, &times);
  const double bound = times.of("BM_BindModels/real_time"), direct = times.of("BM_DirectBuffers/real_time");
  if (bound > 0 && direct > 0)
    std::printf("%u models of %u parts: %.2f ms to bind, %.2f ms by direct device calls: %.2fx the time "
                "(target 1.3x)\n",
                kModels, kPartsPerModel, bound, direct, bound / direct);
  benchmark::Shutdown();
  return 0;
}
