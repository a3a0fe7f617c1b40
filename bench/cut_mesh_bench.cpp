// Building the cut-mesh sky of set 1 (placement, cuts, T-junctions, the
// per-panel buffers, looks) against uploading an uncut sphere of as many
// vertices in one vertex and one index buffer, on the OpenGL device.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_times.h"
#include "bench/gl_bench_device.h"
#include "core/memory/arena.h"
#include "core/threads/static_init.h"
#include "env/field/cut_mesh.h"
#include "render/device/lifecycle.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/gpu_buffer.h"
#include "render/device/vertex_format.h"
#include "support/renderer_state.h"

namespace {

struct CutDevice {
  GpuRuntime* rt = nullptr;
  GpuDevice* dev = nullptr;
  bool make() { return bench_create_gl_device(64, 64, &rt, &dev) && render_attach_device(dev); }
  // Teardown runs in reverse of make(): the renderer lets go of the device before the device is
  // released, and the runtime goes last. The null checks cover a make() that stopped early.
  ~CutDevice() {
    if (dev) {
      render_detach_device();
      gpu_release_device(dev);
    }
    if (rt) gpu_runtime_release(rt);
  }
};

// Stays 0 when the cut-mesh benchmark did not run or found no device; the sphere then falls back
// to 600 vertices.
uint32_t g_cut_vertices = 0;  // vertices of the last cut sky, for the sphere

void BM_CutMeshBuildSet1(benchmark::State& state) {
  // Declared before the device, so it is destroyed after it: the arena memory holding the sky
  // outlasts the device's teardown.
  ArenaScope scope;
  CutDevice d;
  if (!d.make()) {
    state.SkipWithError("no OpenGL device");
    return;
  }
  CutMesh* sky = static_cast<CutMesh*>(arena_alloc(sizeof(CutMesh), 16));
  std::memset(sky, 0, sizeof *sky);
  env_cut_mesh_create(&kCutMeshPanelKindConfig, sky, &kCutMeshSets[1]);
  uint32_t seed = 1;
  // Creation stays outside the timing; each pass rebuilds the same sky with the next seed, so the
  // time averages over different cuts.
  for (auto _ : state) env_cut_mesh_reset(sky, 0.0f, seed++);
  // The vertex count of one build, for the comparison.
  uint8_t* scratch = arena_scratch_mark();
  CutPanelTable* table = arena_scratch_array<CutPanelTable>(1);
  CutMeshData mesh;
  env_cut_mesh_alloc(&mesh, kCutMaxVertices, kCutMaxEdges, kCutMaxTriangles);
  env_cut_mesh(1, sky->ranges, table, kCutMeshParts, kCutMeshSets[1], &mesh);
  // The counts must be read before the scratch restore below, as the table comes from scratch
  // memory.
  g_cut_vertices = mesh.vertex_count;
  state.counters["vertices"] = double(mesh.vertex_count);
  state.counters["panels"] = double(table->count);
  arena_scratch_restore(scratch);
  // Must come before the return, while the device is still attached.
  env_cut_mesh_stop(sky);
}
BENCHMARK(BM_CutMeshBuildSet1)->Unit(benchmark::kMicrosecond);

// A latitude-longitude sphere of at least as many vertices as the cut sky,
// built and uploaded into one vertex and one index buffer each time.
void BM_UncutSphereUpload(benchmark::State& state) {
  CutDevice d;
  if (!d.make()) {
    state.SkipWithError("no OpenGL device");
    return;
  }
  const uint32_t want = g_cut_vertices ? g_cut_vertices : 600;
  // Rounds up to whole rings and adds one: 600 vertices give 25 + 1 = 26 rings, so 624 vertices.
  // The extra ring also keeps rings - 1 above zero for the division below.
  const uint32_t segments = 24, rings = (want + segments - 1) / segments + 1;
  std::vector<float> verts;
  std::vector<uint16_t> idx;
  for (auto _ : state) {
    // Clearing keeps the capacity, so later passes refill the vectors without allocating.
    verts.clear();
    idx.clear();
    for (uint32_t r = 0; r < rings; ++r) {
      const float q = float(r) * 3.14159265f / float(rings - 1);
      for (uint32_t s = 0; s < segments; ++s) {
        const float p = float(s) * 6.2831853f / float(segments);
        verts.insert(verts.end(), {std::sin(q) * std::cos(p), std::cos(q), -std::sin(q) * std::sin(p)});
      }
    }
    for (uint32_t r = 0; r + 1 < rings; ++r)
      for (uint32_t s = 0; s < segments; ++s) {
        // The modulo joins the last segment to the first: in ring 0, s = 23 gives a = 23 and b =
        // 0. Indices are 16-bit, so rings * segments must not exceed 65,536.
        const uint16_t a = uint16_t(r * segments + s), b = uint16_t(r * segments + (s + 1) % segments);
        idx.insert(idx.end(), {a, uint16_t(a + segments), b, b, uint16_t(a + segments), uint16_t(b + segments)});
      }
    const uint32_t vb_bytes = uint32_t(verts.size() * 4), ib_bytes = uint32_t(idx.size() * 2);
    GpuBuffer* vb = gfx_create_vertex_buffer(vb_bytes, nullptr, nullptr);
    // Sized by index count, unlike the vertex buffer, while the lock below takes bytes.
    GpuBuffer* ib = gfx_create_index_buffer(uint32_t(idx.size()), nullptr, nullptr);
    if (void* p = gfx_lock_buffer(vb, 0, vb_bytes)) {
      std::memcpy(p, verts.data(), vb_bytes);
      gfx_unlock_buffer(vb);
    }
    if (void* p = gfx_lock_buffer(ib, 0, ib_bytes)) {
      std::memcpy(p, idx.data(), ib_bytes);
      gfx_unlock_buffer(ib);
    }
    // Released inside the loop, so each pass times creation, filling and release together.
    gfx_release_buffer(vb);
    gfx_release_buffer(ib);
  }
  state.counters["vertices"] = double(rings * segments);
}
BENCHMARK(BM_UncutSphereUpload)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  core_run_static_initialisers();
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  if (const double r = times.ratio("BM_CutMeshBuildSet1", "BM_UncutSphereUpload"))
    std::printf("cut-mesh build of set 1 vs uploading an uncut sphere of as many vertices: %.1fx the time\n", r);
  benchmark::Shutdown();
  return 0;
}
