// The environment draw class on the gl device, 1280x720: one command of
// four point passes (50,000 points each) and 2,000 glint crosses a frame,
// written into the dynamic vertex buffer and drawn, waiting for the device
// to finish. Next to it the CPU side alone: the glint crosses built for
// 10,000 points. The figures are points and crosses per second; the draw
// class has no speed target of its own, the figures watch its cost.
//
// Without a display the benchmark draws offscreen on Mesa's llvmpipe.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_times.h"
#include "bench/gl_bench_device.h"
#include "core/memory/arena.h"
#include "env/scene/draw.h"
#include "env/env_test_geometry.h"
#include "render/device/lifecycle.h"
#include "render/draw/records.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/layer_passes.h"
#include "render/shaders/families.h"
#include "render/view/records.h"
#include "support/renderer_state.h"

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720;
constexpr uint32_t kPassPoints = 50000;
constexpr uint32_t kGlints = 2000;

struct Scene {
  GpuRuntime* rt = nullptr;
  GpuDevice* dev = nullptr;
  GpuQuery done = {};
  ViewRecord view = {};
  EnvTestGeometry geometry = {};
  bool ok = false;

  bool make() {
    if (!bench_create_gl_device(kWidth, kHeight, &rt, &dev)) return false;
    gpu_create_query(dev, GPU_QUERY_EVENT, &done);
    if (!render_attach_device(dev)) return false;
    gfx_init_frame_regions();
    gfx_init_frame_layers(gfx_get_frame_block());
    g_gfx_layers = gfx_get_frame_block()->layers;
    gfx_register_proshade_pack();
    gfx_clear_draw_classes();
    env_forget_draw_type();
    if (!env_register_draw_type_once()) return false;
    env_set_slot_geometry(kEnvSlotCloudBands, env_test_pass_geometry());
    mat34_identity(&view.camera);
    gfx_init_view(&view, gfx_persp_params(1.5707964f, float(kWidth) / kHeight, 1.0f, 1000.0f));
    gfx_reset_view_stack(&view);
    env_test_geometry_init(&geometry, kEnvSlotCloudBands);
    for (uint32_t& t : geometry.totals) t = kPassPoints;
    geometry.glints = kGlints;
    ok = bool(done);
    return ok;
  }

  void frame() {
    void* mark = gfx_draw_records_top();
    DrawLayer& layer = g_gfx_layers[0];
    env_queue_draw_command(&layer, 127, Vec4{0, 0, 10, 5}, &geometry.header);
    DrawItem item = {};
    item.set_record(layer.lists[g_env_draw_type.record.index].first);
    DrawClassRecord* cls = &g_env_draw_type.record;
    gfx_discard_dynamic_buffers();
    gpu_begin_scene(dev);
    gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET, 0xff202020, 1.0f, 0);
    cls->submit(cls, &item, 1);
    cls->routines[item.key.slot()](cls, item.key.slot(), &item, 1);
    gpu_end_scene(dev);
    gpu_issue_query(dev, done, GPU_ISSUE_END);
    while (gpu_query_data(dev, done, nullptr, 0, GPU_GETDATA_FLUSH) == GPU_NOT_READY) {
    }
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    gfx_release_draw_records_from(mark);
  }
};

Scene& scene() {
  static Scene s;
  static const bool made = s.make();
  (void)made;
  return s;
}

void env_point_passes(benchmark::State& state) {
  Scene& s = scene();
  if (!s.ok) {
    state.SkipWithError("no OpenGL device");
    return;
  }
  for (auto _ : state) s.frame();
  state.counters["points/s"] =
      benchmark::Counter(double(state.iterations()) * 4 * kPassPoints, benchmark::Counter::kIsRate);
}
BENCHMARK(env_point_passes)->Unit(benchmark::kMillisecond)->UseRealTime();

void env_glint_quads(benchmark::State& state) {
  ViewRecord view = {};
  mat34_identity(&view.camera);
  gfx_init_view(&view, gfx_persp_params(1.5707964f, 16.0f / 9.0f, 1.0f, 1000.0f));
  std::vector<EnvGlintPoint> points(10000);
  for (uint32_t i = 0; i < points.size(); ++i)
    points[i] = EnvGlintPoint{float(i % 100) * 0.1f - 5.0f, float(i / 100) * 0.1f - 5.0f, 10.0f, 0.3f, 0xFFC0A080u};
  std::vector<EnvGlintVertex> out(points.size() * kEnvGlintVertices);
  for (auto _ : state) {
    benchmark::DoNotOptimize(env_build_glint_quads(out.data(), points.data(), uint32_t(points.size()), view));
    benchmark::ClobberMemory();
  }
  state.counters["crosses/s"] =
      benchmark::Counter(double(state.iterations()) * double(points.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(env_glint_quads)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  bench_draw_offscreen_without_display();
  arena_create();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
