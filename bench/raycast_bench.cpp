// The grid walk against a cast over every polygon of the same terrain (64 x
// 64 squares, two triangles each), for the same seeded rays. Prints the
// ratio after the usual table (target: at most 0.2x the time).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench/bench_times.h"
#include "core/math/raycast.h"
#include "core/math/shape_check.h"
#include "tools/model_builder/shape_lists.h"

namespace {

// Times the same ray cast over two builds of one terrain, which differ only in the mesh's grid
// flag. terrain_block writes the mesh with the model builder and checks it into a shape list,
// ray_pairs makes the rays, and run_casts sends them all through the list in each iteration. Fixed
// seeds give both benchmarks equal heights and equal rays, so their ratio compares the two
// searches alone.
constexpr int kSide = 64;
constexpr int kRays = 256;

// list is filled from the bytes in storage, so the two are kept and moved together.
struct CastBlock {
  std::unique_ptr<Vec4[]> storage;
  CollisionShapeList list{};
};

CastBlock terrain_block(bool grid) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> height(0.0f, 2.0f);
  model_builder::ShapeMeshSource m;
  m.grid = grid, m.cell_size = 1.0f, m.tile_bits = 7;
  for (int z = 0; z <= kSide; ++z)
    for (int x = 0; x <= kSide; ++x) m.vertices.push_back({float(x), height(rng), float(z)});
  // Vertices are numbered row by row, 65 to a row: x = 3, z = 2 is 2 * 65 + 3 = 133. The highest
  // number is 4,224, well within 16 bits.
  auto v = [](int x_value, int z_value) { return uint16_t(z_value * (kSide + 1) + x_value); };
  for (int z = 0; z < kSide; ++z)
    for (int x = 0; x < kSide; ++x) {
      m.polygons.push_back({0, {v(x, z), v(x, z + 1), v(x + 1, z + 1)}});
      m.polygons.push_back({0, {v(x, z), v(x + 1, z + 1), v(x + 1, z)}});
    }
  model_builder::ShapeListSource src;
  src.meshes = {m};
  src.records.resize(1);
  src.records[0].kind = kShapeMeshInstance;
  Bytes bytes;
  std::string error;
  CastBlock b;
  // A failed write returns an empty list, whose null base makes run_casts skip the benchmark.
  if (!model_builder::shape_block_write(src, &bytes, &error)) return b;
  // Allocated as Vec4 to give the block that type's alignment. The + 1 covers a last partial 16
  // bytes: 100 bytes take 7 elements.
  b.storage.reset(new Vec4[bytes.size() / 16 + 1]);
  std::memcpy(b.storage.get(), bytes.data(), bytes.size());
  core_check_shape_block(reinterpret_cast<uint8_t*>(b.storage.get()), bytes.size(), &b.list);
  return b;
}

std::vector<Vec4> ray_pairs() {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<Vec4> out;
  for (int i = 0; i < kRays; ++i) {
    // Origins start at height 3 or more, above the highest possible terrain of 2. Braces fix the
    // order of the random draws from left to right.
    out.push_back(Vec4{u(rng) * kSide, 3 + u(rng), u(rng) * kSide, 100});
    // y is at most -0.3, so rays always point down and the length divided by below is never zero.
    Vec4 d{u(rng) * 2 - 1, -0.3f - u(rng), u(rng) * 2 - 1, 0};
    const float len = std::sqrt(vec4_dot3(d, d));
    out.push_back(Vec4{d.x / len, d.y / len, d.z / len, 0});
  }
  return out;
}

void run_casts(benchmark::State& state, bool grid) {
  const CastBlock b = terrain_block(grid);
  if (!b.list.base) return state.SkipWithError("terrain did not build");
  const std::vector<Vec4> rays = ray_pairs();
  for (auto _ : state) {
    float sum = 0;
    // Rays lie in pairs, origin then direction, hence the step of 2.
    for (size_t i = 0; i < rays.size(); i += 2) {
      float t = 0;
      Vec4 n;
      if (play_raycast_shapes(b.list, rays[i], rays[i + 1], &t, &n)) sum += t;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRays);
}

void BM_GridWalk(benchmark::State& state) { run_casts(state, true); }
void BM_AllPolygons(benchmark::State& state) { run_casts(state, false); }
BENCHMARK(BM_GridWalk);
BENCHMARK(BM_AllPolygons);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  if (const double r = times.ratio("BM_GridWalk", "BM_AllPolygons"))
    std::printf("grid walk vs the all-polygon cast: %.3fx the time\n", r);
  benchmark::Shutdown();
  return 0;
}
