// Live particles a frame through the particle system on the gl device,
// 1280x720: emitter instances of three compiled descriptors (point sprites,
// quads, point sprites from a 2x2 sprite sheet), spawned, submitted and drawn
// by the particle class each frame (about 100,000 particles alive), waiting
// for the device to finish. The figure is particles per frame and frames per
// second; the target is 100,000 live at 60 frames a second.
// Next to it the same particles drawn directly: per descriptor the class
// draws its first instance (which leaves the descriptor's constants in the
// registers), then every further instance sends only what differs between
// instances (its clip matrix, ring base and salt, precomputed) and the
// chunked draw calls. Both cover the same pixels with the same shaders, so
// the ratio is the cost of the draw path. Also the CPU side alone (spawn,
// submit, the class's submit).
//
// Without a display the benchmark draws offscreen on Mesa's llvmpipe.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "bench/bench_times.h"
#include "bench/gl_bench_device.h"
#include "core/memory/arena.h"
#include "core/math/mat44.h"
#include "core/math/random.h"
#include "fx/particles/emitter_compile.h"
#include "fx/particles/emitter_desc.h"
#include "fx/particles/emitter_instance.h"
#include "fx/particles/system.h"
#include "platform/gpu/gpu.h"
#include "render/draw/builtin_classes.h"
#include "render/device/lifecycle.h"
#include "render/draw/records.h"
#include "render/device/gpu_buffer.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/layer_passes.h"
#include "render/shaders/particle.h"
#include "render/shaders/pack.h"
#include "render/device/state_shadow.h"
#include "render/textures/ref.h"
#include "render/textures/resource.h"
#include "render/textures/table.h"
#include "render/device/vertex_format.h"
#include "render/view/records.h"
#include "support/renderer_state.h"

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720;
constexpr float kRate = 2000.0f;   // particles a second per instance
constexpr float kLife = 1.0f;      // seconds: 2,000 alive per instance
constexpr uint32_t kKinds = 3;     // sprites, quads, sheet sprites
constexpr uint32_t kInstances[kKinds] = {20, 15, 15};
constexpr uint32_t kSpriteTexture = 212;

// A descriptor as an effect author writes one: emitted at kRate for kLife
// seconds, flying out of a cone, growing and fading.
EmitterDesc make_desc(uint32_t kind, float size_scale = 1.0f) {
  EmitterDesc d;
  fx_reset_emitter_desc(&d);
  d.state_word = 0x20984;  // alpha blend, depth test
  d.texture_word = kSpriteTexture;
  d.emit_rate = kRate;
  d.emit_jitter = 0.5f;
  d.max_particles = 4096;
  d.life = {kLife, kLife, 1, 0, 0};
  d.size = {0.6f * size_scale, 1.0f * size_scale, 0.5f, 1.5f, 1, 0, 0};
  d.speed = {2.0f, 4.0f, 1, 0, 0};
  d.cone_cos_min = 0.7f;
  d.gravity[1] = -2.0f;
  const float colours[8] = {1, 0.8f, 0.5f, 0.8f, 1, 1, 1, 0.4f};
  fx_set_colour_block8(&d.colours, colours);
  if (kind == 1) d.flags = 0x10;  // quads
  if (kind == 2) d.atlas_columns = d.atlas_rows = 2;
  fx_compile_emitter_desc(&d);
  return d;
}

struct Scene {
  GpuRuntime* rt = nullptr;
  GpuDevice* dev = nullptr;
  GpuQuery done = {};
  EmitterDesc descs[kKinds] = {};
  ViewRecord view = {};
  std::vector<DrawItem> items;
  std::vector<Mat34> places;
  std::vector<uint32_t> pixels;
  TextureResource* sprite = nullptr;
  TextureRef ref = {};
  bool ok = false;

  uint32_t instance_count() const { return kInstances[0] + kInstances[1] + kInstances[2]; }
  uint32_t kind_of(uint32_t index) const { return index < kInstances[0] ? 0 : index < kInstances[0] + kInstances[1] ? 1 : 2; }

  // 1: sprites about 14 pixels across; 1/30: about half a pixel, so that
  // the frame shows the vertex and draw-path cost without the fill.
  float size_scale = 1.0f;

  bool make() {
    if (!bench_create_gl_device(kWidth, kHeight, &rt, &dev)) return false;
    gpu_create_query(dev, GPU_QUERY_EVENT, &done);
    if (!render_attach_device(dev)) return false;
    gfx_init_frame_regions();
    gfx_init_frame_layers(gfx_get_frame_block());
    g_gfx_layers = gfx_get_frame_block()->layers;
    gfx_clear_draw_classes();
    if (!fx_init_particle_system()) return false;
    mat34_identity(&view.camera);
    gfx_init_view(&view, gfx_persp_params(1.5707964f, float(kWidth) / kHeight, 1.0f, 1000.0f));
    gfx_reset_view_stack(&view);
    for (uint32_t k = 0; k < kKinds; ++k) {
      descs[k] = make_desc(k, size_scale);
      if (descs[k].draw_slot == kNoParticleShader) return false;
    }
    // A soft disc for every descriptor's texture id.
    pixels.resize(32 * 32);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        const float dx = (x - 15.5f) / 16, dy = (y - 15.5f) / 16;
        const uint32_t a = uint32_t(255 * std::max(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy)));
        const uint8_t bytes[4] = {uint8_t(a), 0xff, 0xff, 0xff};
        std::memcpy(&pixels[size_t(y) * 32 + x], bytes, 4);
      }
    sprite = tex_create_from_pixels(TextureRawDesc{32, 32, 1, 128, GPU_FMT_A8R8G8B8}, pixels.data());
    if (!sprite) return false;
    ref.spare = 0xffff;
    ref.table_index = kTexNoIndex;
    ref.object = &sprite->object;
    ref.width = ref.height = 32;
    ref.depth = 1;
    for (const EmitterDesc& d : descs) tex_set_slot_key(d.draw_texture & 0x7ff, &ref, 0);
    // Emitters on a grid in front of the camera.
    for (uint32_t i = 0; i < instance_count(); ++i) {
      Mat34 at;
      mat34_identity(&at);
      at.r[0].w = (float(i % 10) - 4.5f) * 4.0f;
      at.r[1].w = (float(i / 10) - 2.0f) * 3.5f;
      at.r[2].w = 25.0f;
      places.push_back(at);
    }
    ok = bool(done);
    return ok;
  }

  // With `draw` false the frame stops after the class's submit: the CPU
  // side of the particle path without the device.
  void frame(double time, bool draw = true) {
    void* mark = gfx_draw_records_top();
    for (uint32_t i = 0; i < instance_count(); ++i) {
      EmitterInstance* m = fx_spawn_emitter(places[i], &descs[kind_of(i)], i + 1, time);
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
    gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff202020, 1.0f, 0);
    cls->submit(cls, items.data(), uint32_t(items.size()));
    std::stable_sort(items.begin(), items.end(),
                     [](const DrawItem& first, const DrawItem& second) { return first.key.slot() < second.key.slot(); });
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

  // What differs between instances of one descriptor, made before timing.
  struct Direct {
    Mat44 clip;
    float salt[4];
  };
  std::vector<Direct> direct;
  void prepare_direct() {
    for (uint32_t i = 0; i < instance_count(); ++i) {
      Direct d;
      mat44_mul_mat34(view.view_projection, places[i], &d.clip);
      rand_fill_floats_seeded(i + 1, d.salt, 4);
      direct.push_back(d);
    }
  }

  // Per descriptor: the class draws the first instance, the others go
  // straight to the device.
  void direct_frame(double time) {
    void* mark = gfx_draw_records_top();
    auto* c = reinterpret_cast<ParticleDrawClass*>(g_gfx_draw_classes[fx_particle_class_index()]);
    DrawClassRecord* cls = &c->record;
    gpu_begin_scene(dev);
    gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff202020, 1.0f, 0);
    uint32_t first = 0;
    for (uint32_t k = 0; k < kKinds; ++k) {
      const EmitterDesc& d = descs[k];
      const uint32_t slot = d.draw_slot;
      EmitterInstance* m = fx_spawn_emitter(places[first], &d, first + 1, time);
      DrawItem it = {};
      it.set_record(&m->header);
      cls->submit(cls, &it, 1);
      cls->routines[slot](cls, slot, &it, 1);
      ParticleWindow w;
      uint32_t lo = 0, hi = 0;
      int format = 0;
      gfx_particle_shader_key(slot, &lo, &hi);
      const bool quads = fx_particle_path(lo, hi, &format) == ParticlePath::kQuads;
      if (fx_particle_window(d.emit_args[0], d.emit_args[1], d.capacity, time, m->look_back, m->end_time, &w)) {
        ShaderPackRecord* pack = gfx_shader_pack(kParticlePackSlot);
        if (!quads) gfx_device_state(GPU_RS_POINTSPRITEENABLE, 1);
        gfx_set_vertex_decl(*gfx_decl_slot_for_pair(&pack->pairs[slot], format));
        gfx_bind_shader_pair(&pack->pairs[slot]);
        gpu_set_stream_source(dev, 0, (quads ? c->corner_stream : c->index_stream)->vertices, 0, 4);
        if (quads) gpu_set_indices(dev, c->quad_indices->indices);
        gfx_apply_state_word(RenderStateWord{d.draw_state});
        const float seed_args[4] = {float(w.ring_base) * d.capacity_recip, d.capacity_recip, d.capacity, 0};
        gpu_set_vs_constants(dev, 7, seed_args, 1);
        const uint32_t chunk = quads ? kParticleQuadCount : kParticleIndexCount;
        for (uint32_t i = first + 1; i < first + kInstances[k]; ++i) {
          gpu_set_vs_constants(dev, 0, &direct[i].clip.r[0].x, 4);
          gpu_set_vs_constants(dev, 8, direct[i].salt, 1);
          for (uint32_t base = w.first, left = w.count; left;) {
            const uint32_t n = std::min(left, chunk);
            const float batch[4] = {float(w.local_time), float(base), float(1.0 / w.local_time), 0};
            gpu_set_vs_constants(dev, kParticleBatchRegister, batch, 1);
            if (quads)
              gpu_draw_indexed(dev, GPU_PT_TRIANGLELIST, 0, 0, kParticleQuadCount * 4, 0, 2 * n);
            else
              gpu_draw(dev, GPU_PT_POINTLIST, 0, n);
            base += n;
            left -= n;
          }
        }
        gfx_revert_state_word(RenderStateWord{d.draw_state});
        if (!quads) gfx_device_state(GPU_RS_POINTSPRITEENABLE, 0);
      }
      first += kInstances[k];
    }
    gpu_end_scene(dev);
    gpu_issue_query(dev, done, GPU_ISSUE_END);
    while (gpu_query_data(dev, done, nullptr, 0, GPU_GETDATA_FLUSH) == GPU_NOT_READY) {
    }
    gfx_release_draw_records_from(mark);
  }

  void release() {
    if (dev) {
      if (sprite) {
        for (const EmitterDesc& d : descs) tex_clear_slot_key(d.draw_texture & 0x7ff);
        tex_destroy(sprite);
      }
      fx_release_particle_system();
      gfx_clear_draw_classes();
      render_detach_device();
      gpu_release_query(dev, done);
      gpu_release_device(dev);
    }
    gpu_runtime_release(rt);
  }
};

// Particles alive in every frame: each instance's window at a time past
// its first life holds about rate x life particles.
uint64_t live_particles(double time) {
  uint64_t n = 0;
  for (uint32_t k = 0; k < kKinds; ++k) {
    const EmitterDesc d = make_desc(k);
    ParticleWindow w;
    if (fx_particle_window(d.emit_args[0], d.emit_args[1], d.capacity, time, time - d.max_life,
                           std::numeric_limits<double>::infinity(), &w))
      n += uint64_t(w.count) * kInstances[k];
  }
  return n;
}

enum class Way { kParticles, kDirect, kSubmitOnly };

void run(benchmark::State& state, Way way, float size_scale = 1.0f) {
  Scene s;
  s.size_scale = size_scale;
  const ArenaMark mark = arena_mark();
  if (!s.make()) {
    state.SkipWithError("no usable OpenGL device");
    s.release();
    arena_restore(mark);
    return;
  }
  // A few frames first: the driver builds its shader variants on first use.
  s.prepare_direct();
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
void BM_ParticleFrameTinySprites(benchmark::State& state) { run(state, Way::kParticles, 1.0f / 30); }
void BM_DirectDrawsTinySprites(benchmark::State& state) { run(state, Way::kDirect, 1.0f / 30); }
BENCHMARK(BM_ParticleFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectDraws)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpawnAndSubmitOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParticleFrameTinySprites)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectDrawsTinySprites)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  BenchTimes times;
  bench_run_drawing(&argc, argv, &times);
  const double ms = times.of("BM_ParticleFrame/real_time");
  if (ms > 0)
    std::printf("%llu particles alive a frame: %.2f ms a frame, %.1f frames/s (target 60)\n",
                static_cast<unsigned long long>(live_particles(6.0)), ms, 1000.0 / ms);
  const double r = times.ratio("BM_ParticleFrame/real_time", "BM_DirectDraws/real_time");
  if (r > 0) std::printf("the particle path takes %.3fx the time of the direct draws (target 1.15x)\n", r);
  const double tiny = times.of("BM_ParticleFrameTinySprites/real_time");
  const double rt = times.ratio("BM_ParticleFrameTinySprites/real_time", "BM_DirectDrawsTinySprites/real_time");
  if (tiny > 0 && rt > 0)
    std::printf("without the fill (sub-pixel sprites): %.2f ms a frame, %.1f frames/s; %.3fx the direct draws\n", tiny,
                1000.0 / tiny, rt);
  benchmark::Shutdown();
  return 0;
}
