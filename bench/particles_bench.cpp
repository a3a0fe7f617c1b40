// Live particles a frame through the particle system on the gl device,
// 1280x720: emitter instances spawned, submitted and drawn by the particle
// class each frame (point sprites and quads, about 100,000 particles alive),
// waiting for the device to finish. The figure is particles per frame and
// frames per second; the target is 100,000 live at 60 frames a second.
// Next to it the same draw calls issued directly (one declaration, shader
// pair and stream per kind, the batch constant and the draw calls per
// instance) and the CPU side alone (spawn, submit, the class's submit).
// The direct draws send none of the descriptor and instance constants, so
// their particles fall on no pixels: they are a lower bound of the draw
// cost, not yet the like-for-like figure the 1.15x target asks for.
//
// Without a display the benchmark draws offscreen on Mesa's llvmpipe.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "bench/bench_times.h"
#include "bench/gl_bench_device.h"
#include "core/arena.h"
#include "fx/emitter_desc.h"
#include "fx/emitter_instance.h"
#include "fx/particle_system.h"
#include "platform/gpu/gpu.h"
#include "render/builtin_classes.h"
#include "render/device.h"
#include "render/draw_records.h"
#include "render/gpu_buffer.h"
#include "render/dynamic_buffers.h"
#include "render/layer_passes.h"
#include "render/particle_shaders.h"
#include "render/shader_pack.h"
#include "render/state_shadow.h"
#include "render/vertex_format.h"
#include "render/views.h"
#include "support/renderer_state.h"

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720;
constexpr float kRate = 2000.0f;   // particles a second per instance
constexpr float kLife = 1.0f;      // seconds: 2,000 alive per instance
constexpr uint32_t kCapacity = 4096;
constexpr uint32_t kSpriteInstances = 34;
constexpr uint32_t kQuadInstances = 16;

// Slot 0 draws point sprites, slot 1 quads.
uint64_t g_keys[kParticlePairCount];

EmitterDesc make_desc(uint8_t slot) {
  EmitterDesc d = {};
  d.max_life = kLife;
  d.capacity = kCapacity;
  d.capacity_recip = 1.0f / kCapacity;
  d.emit_args[0] = kRate;
  d.emit_args[1] = kLife;
  d.emit_args[2] = 1.0f / kRate;
  d.emit_args[4] = std::numeric_limits<float>::infinity();
  d.draw_slot = d.draw_slot_reduced = slot;
  d.alpha_ref = -1;
  d.time_scale = 1.0f;
  return d;
}

struct Scene {
  GpuRuntime* rt = nullptr;
  GpuDevice* dev = nullptr;
  GpuQuery done = {};
  EmitterDesc sprites = {}, quads = {};
  ViewRecord view = {};
  std::vector<DrawItem> items;
  bool ok = false;

  bool make() {
    if (!bench_create_gl_device(kWidth, kHeight, &rt, &dev)) return false;
    gpu_create_query(dev, GPU_QUERY_EVENT, &done);
    if (!render_attach_device(dev)) return false;
    gfx_init_frame_regions();
    gfx_init_frame_layers(gfx_get_frame_block());
    g_gfx_layers = gfx_get_frame_block()->layers;
    gfx_clear_draw_classes();
    for (uint64_t& k : g_keys) k = 1ull << 63;
    g_keys[0] = 0;
    g_keys[1] = 1u << 2;
    gfx_set_particle_shader_keys(g_keys, kParticlePairCount);
    if (!fx_init_particle_system()) return false;
    mat34_identity(&view.camera);
    gfx_init_view(&view, gfx_persp_params(1.5707964f, float(kWidth) / kHeight, 1.0f, 1000.0f));
    gfx_reset_view_stack(&view);
    sprites = make_desc(0);
    quads = make_desc(1);
    ok = bool(done);
    return ok;
  }

  // With `draw` false the frame stops after the class's submit: the CPU
  // side of the particle path without the device.
  void frame(double t, bool draw = true) {
    void* mark = gfx_draw_records_top();
    Mat34 at;
    mat34_identity(&at);
    for (uint32_t i = 0; i < kSpriteInstances + kQuadInstances; ++i) {
      at.r[2].w = 20.0f + float(i);
      EmitterInstance* m = fx_spawn_emitter(at, i < kSpriteInstances ? &sprites : &quads, i + 1, t);
      if (m) fx_submit_emitter(m, 0);
    }
    const int cls_index = fx_particle_class_index();
    items.clear();
    for (DrawRecord* r = g_gfx_layers[0].lists[cls_index].first; r; r = r->next) {
      DrawItem it = {};
      it.set_record(r);
      items.push_back(it);
    }
    DrawClassRecord* cls = g_gfx_draw_classes[cls_index];
    gpu_begin_scene(dev);
    gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET, 0xff202020, 1.0f, 0);
    cls->submit(cls, items.data(), uint32_t(items.size()));
    for (size_t i = 0; draw && i < items.size();) {
      size_t j = i;
      while (j < items.size() && items[j].key.slot() == items[i].key.slot()) ++j;
      cls->routines[items[i].key.slot()](cls, items[i].key.slot(), &items[i], uint32_t(j - i));
      i = j;
    }
    gpu_end_scene(dev);
    gpu_issue_query(dev, done, GPU_ISSUE_END);
    while (gpu_query_data(dev, done, nullptr, 0, GPU_GETDATA_FLUSH) == GPU_NOT_READY) {
    }
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    gfx_release_draw_records_from(mark);
  }

  // The same windows drawn straight from the class's streams.
  void direct_frame(double t) {
    auto* c = reinterpret_cast<ParticleDrawClass*>(g_gfx_draw_classes[fx_particle_class_index()]);
    ShaderPackRecord* pack = gfx_shader_pack(kParticlePackSlot);
    gpu_begin_scene(dev);
    gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET, 0xff202020, 1.0f, 0);
    ParticleWindow w;
    if (pack && pack->pairs &&
        fx_particle_window(kRate, kLife, kCapacity, t, t - kLife, std::numeric_limits<double>::infinity(), &w)) {
      for (uint32_t slot : {0u, 1u}) {
        const bool quads = slot == 1;
        GpuVertexDecl* decl = gfx_decl_slot_for_pair(&pack->pairs[slot], quads ? kFmtParticleCorners : kFmtParticleIndex);
        if (!decl || !*decl) continue;
        if (!quads) gfx_device_state(GPU_RS_POINTSPRITEENABLE, 1);
        gfx_set_vertex_decl(*decl);
        gfx_bind_shader_pair(&pack->pairs[slot]);
        gpu_set_stream_source(dev, 0, (quads ? c->corner_stream : c->index_stream)->vertices, 0, 4);
        if (quads) gpu_set_indices(dev, c->quad_indices->indices);
        const uint32_t chunk = quads ? kParticleQuadCount : kParticleIndexCount;
        const uint32_t instances = quads ? kQuadInstances : kSpriteInstances;
        for (uint32_t i = 0; i < instances; ++i)
          for (uint32_t base = w.first, left = w.count; left;) {
            const uint32_t n = std::min(left, chunk);
            const float batch[4] = {float(w.local_time), float(base), 0, 0};
            gpu_set_vs_constants(dev, kParticleBatchRegister, batch, 1);
            if (quads)
              gpu_draw_indexed(dev, GPU_PT_TRIANGLELIST, 0, 0, kParticleQuadCount * 4, 0, 2 * n);
            else
              gpu_draw(dev, GPU_PT_POINTLIST, 0, n);
            base += n;
            left -= n;
          }
        if (!quads) gfx_device_state(GPU_RS_POINTSPRITEENABLE, 0);
      }
    }
    gpu_end_scene(dev);
    gpu_issue_query(dev, done, GPU_ISSUE_END);
    while (gpu_query_data(dev, done, nullptr, 0, GPU_GETDATA_FLUSH) == GPU_NOT_READY) {
    }
  }

  void release() {
    if (dev) {
      fx_release_particle_system();
      gfx_clear_draw_classes();
      gfx_set_particle_shader_keys(nullptr, 0);
      gfx_release_vertex_formats();
      gfx_release_dynamic_buffers();
      gfx_resources_destroy();
      g_gfx_device.device = nullptr;
      gpu_release_query(dev, done);
      gpu_release_device(dev);
    }
    gpu_runtime_release(rt);
  }
};

// Particles alive in every frame: each instance's window at a time past
// its first life holds rate x life particles.
uint64_t live_particles(double t) {
  ParticleWindow w;
  if (!fx_particle_window(kRate, kLife, kCapacity, t, t - kLife, std::numeric_limits<double>::infinity(), &w))
    return 0;
  return uint64_t(w.count) * (kSpriteInstances + kQuadInstances);
}

enum class Way { kParticles, kDirect, kSubmitOnly };

void run(benchmark::State& state, Way way) {
  Scene s;
  const ArenaMark mark = arena_mark();
  if (!s.make()) {
    state.SkipWithError("no usable OpenGL device");
    s.release();
    arena_restore(mark);
    return;
  }
  // A few frames first: the driver builds its shader variants on first use.
  double t = 5.0;
  for (int i = 0; i < 8; ++i, t += 1.0 / 60.0) way == Way::kDirect ? s.direct_frame(t) : s.frame(t, way == Way::kParticles);
  for (auto _ : state) {
    if (way == Way::kDirect)
      s.direct_frame(t);
    else
      s.frame(t, way == Way::kParticles);
    t += 1.0 / 60.0;
  }
  const double live = double(live_particles(t));
  state.counters["live"] = live;
  state.counters["particles/s"] = benchmark::Counter(live * double(state.iterations()), benchmark::Counter::kIsRate);
  s.release();
  arena_restore(mark);
}
void BM_ParticleFrame(benchmark::State& state) { run(state, Way::kParticles); }
void BM_DirectDraws(benchmark::State& state) { run(state, Way::kDirect); }
void BM_SpawnAndSubmitOnly(benchmark::State& state) { run(state, Way::kSubmitOnly); }
BENCHMARK(BM_ParticleFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectDraws)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpawnAndSubmitOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench_draw_offscreen_without_display();
  arena_create();
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  const double ms = times.of("BM_ParticleFrame/real_time");
  if (ms > 0)
    std::printf("%llu particles alive a frame: %.2f ms a frame, %.1f frames/s (target 60)\n",
                static_cast<unsigned long long>(live_particles(6.0)), ms, 1000.0 / ms);
  const double r = times.ratio("BM_ParticleFrame/real_time", "BM_DirectDraws/real_time");
  if (r > 0) std::printf("the particle path takes %.3fx the time of the bare draw calls (no constants: a lower bound)\n", r);
  benchmark::Shutdown();
  return 0;
}
