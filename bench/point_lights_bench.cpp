// Point-light selection for drawn objects against a plain loop of the same
// tests: 2,000 objects among 512 lights (the first 256 selectable, as the
// sets hold 8-bit indices), each object reached by a few of them.
// Target: at most 1.5x the time of the plain loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/bench_times.h"
#include "core/memory/arena.h"
#include "core/math/mat34.h"
#include "core/threads/static_init.h"
#include "render/lighting/point_lights.h"

namespace {

constexpr uint32_t kObjects = 2000;
constexpr uint32_t kLights = 512;
constexpr uint32_t kSelectable = 256;

struct Object {
  Vec4 sphere;
  Mat34 box;
};

// Lights on a 16 x 32 grid of spacing 10, radius 8; objects scattered over it.
void fill_lights(PointLightFrame* frame) {
  frame->count = kLights;
  for (uint32_t i = 0; i < kLights; i++) {
    const float r = 8.0f;
    frame->lights[i].position = Vec4{float(i % 16) * 10.0f, float(i / 16) * 10.0f, 0.0f, 1.0f / r};
    frame->lights[i].colour = Vec4{1, 1, 1, r * r};
  }
}

std::vector<Object> objects() {
  std::vector<Object> v(kObjects);
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return float(seed >> 8) / float(1u << 24);
  };
  for (Object& o : v) {
    const Vec4 c = {next() * 150.0f, next() * 150.0f, next() * 4.0f - 2.0f, 0};
    mat34_from_uniform_scale_translation(&o.box, Vec4{1, 1, 1, 1}, c);
    o.sphere = Vec4{c.x, c.y, c.z, 1.7320508f};
  }
  return v;
}

void BM_SelectPointLights(benchmark::State& state) {
  ArenaScope scope;
  PointLightFrame frame;
  gfx_init_point_light_frame(&frame);
  fill_lights(&frame);
  const std::vector<Object> in = objects();
  uint32_t sum = 0;
  for (auto _ : state) {
    for (uint8_t* table : frame.set_tables) table[0] = 0;
    for (const Object& o : in) sum += gfx_select_point_lights(o.sphere, &frame, o.box);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_SelectPointLights);

// The same tests by hand: the object's sphere gap and its box's nearest
// point to each selectable light, counting the lights in reach.
void BM_PlainLightLoop(benchmark::State& state) {
  ArenaScope scope;
  PointLightFrame frame;
  gfx_init_point_light_frame(&frame);
  fill_lights(&frame);
  const std::vector<Object> in = objects();
  uint32_t sum = 0;
  for (auto _ : state) {
    for (const Object& o : in) {
      Mat34 t, inv;
      mat34_mul(frame.matrix, o.box, &t);
      mat34_inverse(&inv, t);
      const Vec4 c = mat34_transform_point(frame.matrix, o.sphere);
      uint32_t n = 0;
      for (uint32_t j = 0; j < kSelectable && n < 7; j++) {
        const PointLight& l = frame.lights[j];
        const float dx = l.position.x - c.x, dy = l.position.y - c.y, dz = l.position.z - c.z;
        const float gap = std::max(std::sqrt(dx * dx + dy * dy + dz * dz) - o.sphere.w, 0.0f);
        Vec4 b = mat34_transform_point(inv, l.position);
        b = Vec4{std::clamp(b.x, -1.0f, 1.0f), std::clamp(b.y, -1.0f, 1.0f), std::clamp(b.z, -1.0f, 1.0f), 1};
        const Vec4 p = mat34_transform_point(t, b);
        const float ex = l.position.x - p.x, ey = l.position.y - p.y, ez = l.position.z - p.z;
        const float d2 = std::max(gap * gap, ex * ex + ey * ey + ez * ez);
        n += d2 < l.colour.w;
      }
      sum += n;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_PlainLightLoop);

}  // namespace

int main(int argc, char** argv) {
  core_run_static_initialisers();
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  if (const double r = times.ratio("BM_SelectPointLights", "BM_PlainLightLoop"))
    std::printf("point-light selection vs a plain loop of its tests: %.2fx the time (target at most 1.5x)\n", r);
  benchmark::Shutdown();
  return 0;
}
